// Preloaded into a child process: counts the file operations it makes under one folder (open, write,
// fsync, truncate, rename, link, symlink, unlink, mkdir; a duplicated descriptor counts as its
// original) and, at the chosen one, kills the process
// before the operation runs or fails it with an error. Nothing outside the folder is touched.
//
//   VELKO_FAULT_DIR     the folder (absolute); unset: nothing is counted
//   VELKO_FAULT_AT      the 1-based operation to act on; 0 or unset: count only
//   VELKO_FAULT_ACTION  kill (SIGKILL), eio or enospc (that one call fails, later ones run)
//   VELKO_FAULT_LOG     appends "<n> <operation> <path>" for every counted operation, in the order they
//                       ran: a write, flush or truncate names the path its descriptor was opened by, a
//                       rename or link "<from> -> <to>"
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// Descriptors from this number up are never tracked, so operations on them run uncounted.
#define TRACKED_FDS 4096

static const char* folder;
// Length without trailing slashes: "/tmp/a/" gives 6, so the slash in "/tmp/a/x" is found at index
// 6.
static size_t folder_length;
static long fault_at;
static int fault_errno;  // 0: kill
static int log_fd = -1;
// Atomic, so that two threads never get the same operation number.
static atomic_long counted;
// Kept apart from the path, so a descriptor still counts when copying its path failed.
static atomic_char tracked[TRACKED_FDS];
// The table owns these strings: track() puts in a copy and frees the one it replaces.
static char* _Atomic opened_as[TRACKED_FDS];  // the path each tracked descriptor was opened by

// Log lines go out through this pointer, past the write() below, so logging never counts itself.
static ssize_t (*real_write)(int, const void*, size_t);

// Runs when the library is loaded, before the program's main, so folder, fault and log are settled
// before main makes its first call.
__attribute__((constructor)) static void arm(void) {
    real_write = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    folder = getenv("VELKO_FAULT_DIR");
    // inside() compares the start of absolute paths, so a relative folder could not match and
    // turns counting off.
    if (folder && folder[0] != '/') folder = NULL;
    folder_length = folder ? strlen(folder) : 0;
    while (folder_length > 1 && folder[folder_length - 1] == '/') --folder_length;
    const char* at = getenv("VELKO_FAULT_AT");
    // Numbering starts at 1, so 0, also the result for text that is no number, never matches an
    // operation.
    fault_at = at ? strtol(at, NULL, 10) : 0;
    const char* action = getenv("VELKO_FAULT_ACTION");
    // Any other action, or none, leaves 0 and so means kill.
    fault_errno = action && strcmp(action, "eio") == 0 ? EIO : action && strcmp(action, "enospc") == 0 ? ENOSPC : 0;
    const char* log = getenv("VELKO_FAULT_LOG");
    if (log) {
        // Opened through the real function, so the log is neither counted nor tracked, even when
        // it lies under the folder.
        int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        // Appending keeps what earlier processes logged; close-on-exec keeps the descriptor out of
        // programs this one executes.
        log_fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
}

// The prefix must end at a slash or at the end of the path: "/tmp/a" takes in itself and
// "/tmp/a/x" but not "/tmp/ab". Equal prefixes mean the path is at least that long, so the index
// stays within the string.
static int inside(const char* path) {
    return folder && path && strncmp(path, folder, folder_length) == 0 &&
           (path[folder_length] == '/' || path[folder_length] == '\0');
}

// An absolute path ignores dirfd, as the kernel does. A relative one counts only through a tracked
// folder descriptor; AT_FDCWD is negative, so paths relative to the working directory are not
// counted.
static int inside_at(int dirfd, const char* path) {
    if (path && path[0] == '/') return inside(path);
    return dirfd >= 0 && dirfd < TRACKED_FDS && tracked[dirfd];
}

static int fd_tracked(int fd) { return fd >= 0 && fd < TRACKED_FDS && tracked[fd]; }

// Gives "" for an unknown path, never NULL. The string belongs to the table and is valid only
// until the descriptor is tracked anew or closed.
static const char* path_of(int fd) {
    const char* path = fd >= 0 && fd < TRACKED_FDS ? opened_as[fd] : NULL;
    return path ? path : "";
}

// `path` as the log names it: absolute, a relative one joined to the folder its descriptor names.
static void full_path(int dirfd, const char* path, char* out, size_t size) {
    if (!path) path = "";
    if (path[0] == '/' || dirfd < 0 || dirfd >= TRACKED_FDS || !opened_as[dirfd])
        snprintf(out, size, "%s", path);
    else
        snprintf(out, size, "%s/%s", opened_as[dirfd], path);
}

// Counts one operation; nonzero when it is to fail (errno set). Never returns for a kill.
static int fault(const char* operation, const char* path) {
    // The count goes up before the real call, so an operation the kernel then refuses has a number
    // too.
    const long n = atomic_fetch_add(&counted, 1) + 1;
    if (log_fd >= 0) {
        char line[4200];
        int length = snprintf(line, sizeof line, "%ld %s %s\n", n, operation, path ? path : "");
        // snprintf returns the length it wanted, which can exceed the buffer, so the write is
        // capped at 4199 bytes. This comes before the fault, so the log also names the operation
        // the process died at.
        if (length > 0) real_write(log_fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    }
    // Equality, not "from here on": after an error the next operations run normally.
    if (n != fault_at) return 0;
    // SIGKILL cannot be caught, so no exit handler runs and no buffered output is flushed.
    if (fault_errno == 0) raise(SIGKILL);
    // Set last, because writing the log line may change errno.
    errno = fault_errno;
    return 1;
}

// A NULL path forgets the descriptor. Negative numbers are ignored, so callers can pass the result
// of a failed open.
static void track(int fd, const char* path) {
    if (fd < 0 || fd >= TRACKED_FDS) return;
    tracked[fd] = path != NULL;
    // The new copy is made before the old string is swapped out and freed.
    free(atomic_exchange(&opened_as[fd], path ? strdup(path) : NULL));
}

// Looks up the next definition after this library on first use; a plain call by name would come
// back to the wrapper itself.
#define NEXT(name)                          \
    static __typeof__(&name) real_##name;    \
    if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

// Every open variant ends here and goes on to the real openat, which with AT_FDCWD behaves as open
// does.
static int open_common(int dirfd, const char* path, int flags, mode_t mode) {
    typedef int (*openat_t)(int, const char*, int, ...);
    static openat_t real;
    if (!real) real = (openat_t)dlsym(RTLD_NEXT, "openat");
    const int counted_here = inside_at(dirfd, path);
    char full[4096];
    full_path(dirfd, path, full, sizeof full);
    // Before the real call, so a failed or killed open neither creates nor truncates the file.
    if (counted_here && fault("open", full)) return -1;
    const int fd = real(dirfd, path, flags, mode);
    // Folders opened under the root are tracked too, which is how later *at calls with relative
    // names are recognised.
    if (counted_here) track(fd, full);
    return fd;
}

// The mode argument exists only when a file may be created; reading it otherwise would be
// undefined.
static mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_common(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_common(AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_common(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_of(flags, args);
    va_end(args);
    return open_common(dirfd, path, flags, mode);
}
// glibc's fortified headers call these for an open without a mode, so there is none to pass on.
int __open_2(const char* path, int flags) { return open_common(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_common(AT_FDCWD, path, flags, 0); }
int creat(const char* path, mode_t mode) { return open_common(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return open_common(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

int close(int fd) {
    NEXT(close);
    // Forgotten before the real close: once the number is free, another thread may open and track
    // it, and clearing it afterwards would wipe that new entry.
    track(fd, NULL);
    return real_close(fd);
}

// A duplicate names the same file as its original, and is counted as it is.
static int follow_duplicate(int original, int fd) {
    // The duplicate gets its own copy of the path, so it stays counted after the original is
    // closed.
    if (fd >= 0 && fd_tracked(original)) track(fd, path_of(original));
    return fd;
}

int dup(int fd) {
    NEXT(dup);
    return follow_duplicate(fd, real_dup(fd));
}
static int fcntl_common(int fd, int command, void* argument) {
    NEXT(fcntl);
    const int result = real_fcntl(fd, command, argument);
    // Only these two commands return a new descriptor; other results are plain values and must not
    // be tracked.
    return command == F_DUPFD || command == F_DUPFD_CLOEXEC ? follow_duplicate(fd, result) : result;
}
int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    return fcntl_common(fd, command, argument);
}
// A second name for the same body, so duplicates made through it are followed too.
int fcntl64(int fd, int command, ...) __attribute__((alias("fcntl")));

ssize_t write(int fd, const void* buffer, size_t size) {
    // One call is one operation whatever its size; a chosen one writes nothing at all, never a
    // part.
    if (fd_tracked(fd) && fault("write", path_of(fd))) return -1;
    return real_write(fd, buffer, size);
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    NEXT(pwrite);
    if (fd_tracked(fd) && fault("write", path_of(fd))) return -1;
    return real_pwrite(fd, buffer, size, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
    NEXT(pwrite64);
    if (fd_tracked(fd) && fault("write", path_of(fd))) return -1;
    return real_pwrite64(fd, buffer, size, offset);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
    NEXT(writev);
    if (fd_tracked(fd) && fault("write", path_of(fd))) return -1;
    return real_writev(fd, iov, count);
}
int fsync(int fd) {
    NEXT(fsync);
    if (fd_tracked(fd) && fault("fsync", path_of(fd))) return -1;
    return real_fsync(fd);
}
int fdatasync(int fd) {
    NEXT(fdatasync);
    // Logged as "fsync", so the log does not tell the two kinds of flush apart.
    if (fd_tracked(fd) && fault("fsync", path_of(fd))) return -1;
    return real_fdatasync(fd);
}
int ftruncate(int fd, off_t length) {
    NEXT(ftruncate);
    if (fd_tracked(fd) && fault("truncate", path_of(fd))) return -1;
    return real_ftruncate(fd, length);
}
int ftruncate64(int fd, off_t length) {
    NEXT(ftruncate64);
    if (fd_tracked(fd) && fault("truncate", path_of(fd))) return -1;
    return real_ftruncate64(fd, length);
}

// Counts a rename or link as "<from> -> <to>".
static int fault_move(const char* operation, int from_dir, const char* from, int to_dir, const char* to) {
    // Two paths of at most 4095 characters, " -> " and the final zero need 8195 bytes, so the
    // joined text fits.
    char full_from[4096], full_to[4096], both[8200];
    full_path(from_dir, from, full_from, sizeof full_from);
    full_path(to_dir, to, full_to, sizeof full_to);
    snprintf(both, sizeof both, "%s -> %s", full_from, full_to);
    return fault(operation, both);
}

int rename(const char* from, const char* to) {
    NEXT(rename);
    // Either end under the folder is enough, so moves into and out of it count, each as one
    // operation.
    if ((inside(from) || inside(to)) && fault_move("rename", AT_FDCWD, from, AT_FDCWD, to)) return -1;
    return real_rename(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    NEXT(renameat);
    if ((inside_at(from_dir, from) || inside_at(to_dir, to)) && fault_move("rename", from_dir, from, to_dir, to))
        return -1;
    return real_renameat(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    NEXT(renameat2);
    if ((inside_at(from_dir, from) || inside_at(to_dir, to)) && fault_move("rename", from_dir, from, to_dir, to))
        return -1;
    return real_renameat2(from_dir, from, to_dir, to, flags);
}
int link(const char* from, const char* to) {
    NEXT(link);
    // Only the new name decides: a link adds an entry there and leaves the source's folder
    // unchanged.
    if (inside(to) && fault_move("link", AT_FDCWD, from, AT_FDCWD, to)) return -1;
    return real_link(from, to);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    NEXT(linkat);
    if (inside_at(to_dir, to) && fault_move("link", from_dir, from, to_dir, to)) return -1;
    return real_linkat(from_dir, from, to_dir, to, flags);
}
int symlink(const char* target, const char* path) {
    NEXT(symlink);
    // The target is just text stored in the link, so neither the check nor the log looks at it.
    if (inside(path) && fault("symlink", path)) return -1;
    return real_symlink(target, path);
}
int symlinkat(const char* target, int dirfd, const char* path) {
    NEXT(symlinkat);
    char full[4096];
    full_path(dirfd, path, full, sizeof full);
    if (inside_at(dirfd, path) && fault("symlink", full)) return -1;
    return real_symlinkat(target, dirfd, path);
}
int unlink(const char* path) {
    NEXT(unlink);
    if (inside(path) && fault("unlink", path)) return -1;
    return real_unlink(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
    NEXT(unlinkat);
    if (inside_at(dirfd, path) && fault("unlink", path)) return -1;
    return real_unlinkat(dirfd, path, flags);
}
int rmdir(const char* path) {
    NEXT(rmdir);
    // Counted as "unlink", the same name a folder removed through unlinkat gets.
    if (inside(path) && fault("unlink", path)) return -1;
    return real_rmdir(path);
}
int mkdir(const char* path, mode_t mode) {
    NEXT(mkdir);
    // inside() accepts the folder's own path, so creating the folder itself is counted as well.
    if (inside(path) && fault("mkdir", path)) return -1;
    return real_mkdir(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    NEXT(mkdirat);
    if (inside_at(dirfd, path) && fault("mkdir", path)) return -1;
    return real_mkdirat(dirfd, path, mode);
}
