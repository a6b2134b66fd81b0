// Preloaded into a child process: every listing of the folder named by VELKO_FOLDER_FAULT_DIR (its
// canonical path) meets one read that fails with EIO, after VELKO_FOLDER_FAULT_AFTER entries, as a
// read of a damaged or remote folder can; the reads after it go on where the listing was. The
// folder is recognised by its descriptor, however the listing was opened.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static DIR* listing;  // the listing of the folder under way, if any
static long handed;
static int failed;

static int is_target(DIR* dir) {
    const char* target = getenv("VELKO_FOLDER_FAULT_DIR");
    if (!target) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(dir));
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return strcmp(path, target) == 0;
}

static int fails_now(DIR* dir) {
    if (dir != listing) {
        if (!is_target(dir)) return 0;
        listing = dir;
        handed = 0;
        failed = 0;
    }
    const char* after = getenv("VELKO_FOLDER_FAULT_AFTER");
    if (failed || handed++ < (after ? atol(after) : 0)) return 0;
    failed = 1;
    errno = EIO;
    return 1;
}

int closedir(DIR* dir) {
    static int (*real)(DIR*);
    if (!real) real = (int (*)(DIR*))dlsym(RTLD_NEXT, "closedir");
    if (dir == listing) listing = NULL;
    return real(dir);
}

struct dirent* readdir(DIR* dir) {
    static struct dirent* (*real)(DIR*);
    if (!real) real = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
    return fails_now(dir) ? NULL : real(dir);
}

struct dirent64* readdir64(DIR* dir) {
    static struct dirent64* (*real)(DIR*);
    if (!real) real = (struct dirent64 * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir64");
    return fails_now(dir) ? NULL : real(dir);
}
