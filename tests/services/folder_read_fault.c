// Preloaded into a child process: in the first listing of the folder named by
// VELKO_FOLDER_FAULT_DIR (its canonical path), the read after VELKO_FOLDER_FAULT_AFTER entries fails
// once with EIO, as a read of a damaged or remote folder can; every later read goes on where the
// listing was. The folder is recognised by its descriptor, however the listing was opened.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static DIR* watched;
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
    if (failed) return 0;
    if (watched != dir) {
        if (!is_target(dir)) return 0;
        watched = dir;
        handed = 0;
    }
    const char* after = getenv("VELKO_FOLDER_FAULT_AFTER");
    if (handed++ < (after ? atol(after) : 0)) return 0;
    failed = 1;
    errno = EIO;
    return 1;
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
