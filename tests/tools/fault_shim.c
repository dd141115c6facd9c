/* Faults at the system-call boundary for mxmux's signal and flush cases,
 * preloaded (LD_PRELOAD) by mxmux_signals.sh:
 *   MX_SHIM_FSYNC_FAIL=1      fsync fails with EIO, as a disk that lost pages does
 *   MX_SHIM_FSYNC_SLEEP=S     the first fsync sleeps S seconds first
 *   MX_SHIM_RENAME_SLEEP=S    the first rename that succeeded sleeps S seconds before returning
 *   MX_SHIM_SKIP=N            the sleeps come at the call after N others instead (a later part's)
 *   MX_SHIM_MARK=FILE         created when a sleep begins, so the test knows where mxmux is */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

/* The build hides symbols by default; these must replace libc's. */
#define SHIM_EXPORT __attribute__((visibility("default")))

/* calls: this kind's calls so far, this one's included once it returns. */
static void pause_here(const char* variable, int* calls) {
    const char* seconds = getenv(variable);
    const char* skip = getenv("MX_SHIM_SKIP");
    if ((*calls)++ != (skip ? atoi(skip) : 0) || !seconds) return;
    const char* mark = getenv("MX_SHIM_MARK");
    if (mark) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    struct timespec left = {atoi(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

SHIM_EXPORT int fsync(int fd) {
    static int (*real)(int);
    static int calls;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    pause_here("MX_SHIM_FSYNC_SLEEP", &calls);
    if (getenv("MX_SHIM_FSYNC_FAIL")) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

static int renames;

SHIM_EXPORT int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    int rc = real(from, to);
    if (rc == 0) pause_here("MX_SHIM_RENAME_SLEEP", &renames);
    return rc;
}

SHIM_EXPORT int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static int (*real)(int, const char*, int, const char*, unsigned);
    if (!real) real = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    int rc = real(fromDir, from, toDir, to, flags);
    if (rc == 0) pause_here("MX_SHIM_RENAME_SLEEP", &renames);
    return rc;
}
