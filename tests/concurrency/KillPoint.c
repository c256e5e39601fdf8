/* Preloaded (LD_PRELOAD) into a host, a kill point: the process kills itself
 * with SIGKILL right after the Nth call (counted from 1) that changes
 * something under one directory: write, pwrite, ftruncate, fallocate, fsync
 * or fdatasync on a descriptor of a file there or of the directory itself,
 * rename (renameat2 too) or unlink of a name there.
 *   PLENK_KILL_UNDER   the directory, absolute and without links, as
 *                      /proc/self/fd names it
 *   PLENK_KILL_AFTER   N
 *   PLENK_KILL_BEFORE  N: kills right before the Nth call instead, which
 *                      then never runs
 *   PLENK_KILL_LOG     a file (not under the directory) that gets one line a
 *                      counted call, "N CALL PATH" (a rename: "N rename FROM
 *                      TO", an exchange of the two "N exchange FROM TO"),
 *                      written before the call and any kill, and a copy of each
 *                      line the host writes to its standard output, "= LINE",
 *                      and of each try of a lock on a file there, uncounted,
 *                      "- flock PATH taken|refused": what a whole run does,
 *                      where a kill landed, and that a host waits for a lock
 * Without the directory and a kill or a log, every call goes through
 * untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void* Next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

#include "UnderDirectory.h"

#define KILL_UNDER "PLENK_KILL_UNDER"

/* The path /proc/self/fd gives the descriptor, into `path` (empty when none). */
static void PathOf(int fd, char* path, size_t size)
{
    char link[64];
    ssize_t length;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    length = readlink(link, path, size - 1);
    path[length > 0 ? length : 0] = '\0';
}

/* Appends to the log, when there is one, with the real write. */
static void Log(const char* text, size_t length)
{
    static int file = -1;
    const char* path = getenv("PLENK_KILL_LOG");
    ssize_t (*real)(int, const void*, size_t);
    void* found = Next("write");
    if (path == NULL || *path == '\0')
        return;
    if (__atomic_load_n(&file, __ATOMIC_SEQ_CST) < 0) {
        int opened = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int none = -1;
        if (opened < 0)
            return;
        if (!__atomic_compare_exchange_n(&file, &none, opened, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            close(opened);
    }
    memcpy(&real, &found, sizeof real);
    real(__atomic_load_n(&file, __ATOMIC_SEQ_CST), text, length);
}

static int Wanted(const char* variable, int call)
{
    const char* value = getenv(variable);
    return value != NULL && *value != '\0' && atoi(value) == call;
}

/* Called around each call: counts those under the directory, logs them, and
 * kills where asked. Returns the call's number, 0 when it is not counted. */
static int Counted(int under, const char* name, const char* first, const char* second)
{
    static int calls;
    char line[8300];
    int call;
    if (!under)
        return 0;
    call = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    snprintf(line, sizeof line, "%d %s %s%s%s\n", call, name, first, second[0] != '\0' ? " " : "", second);
    Log(line, strlen(line));
    if (Wanted("PLENK_KILL_BEFORE", call))
        kill(getpid(), SIGKILL);
    return call;
}

static void Passed(int call)
{
    if (call > 0 && Wanted("PLENK_KILL_AFTER", call))
        kill(getpid(), SIGKILL);
}

static int DescriptorCounted(int fd, const char* name)
{
    char path[4096];
    PathOf(fd, path, sizeof path);
    return Counted(PathIsUnder(KILL_UNDER, path), name, path, "");
}

static int NamesCounted(const char* from, const char* to, int fromFd, int toFd, const char* name)
{
    char fromPath[4096] = "", toPath[4096] = "";
    int under;
    if (fromFd >= 0)
        PathOf(fromFd, fromPath, sizeof fromPath);
    if (toFd >= 0)
        PathOf(toFd, toPath, sizeof toPath);
    under = PathIsUnder(KILL_UNDER, from) || PathIsUnder(KILL_UNDER, to) || PathIsUnder(KILL_UNDER, fromPath) || PathIsUnder(KILL_UNDER, toPath);
    return Counted(under, name, from != NULL ? from : "", to != NULL ? to : "");
}

#define FORWARD(type, name, parameters, arguments, counted) \
    type name parameters                                    \
    {                                                       \
        type (*real) parameters;                            \
        type result;                                        \
        void* found = Next(#name);                          \
        int call = counted;                                 \
        memcpy(&real, &found, sizeof real);                 \
        result = real arguments;                            \
        Passed(call);                                       \
        return result;                                      \
    }

/* The host's own lines are copied to the log, so that it tells which of the
 * host's requests made each call. */
ssize_t write(int fd, const void* bytes, size_t count)
{
    ssize_t (*real)(int, const void*, size_t);
    ssize_t result;
    void* found = Next("write");
    int call = fd == STDOUT_FILENO ? 0 : DescriptorCounted(fd, "write");
    memcpy(&real, &found, sizeof real);
    if (fd == STDOUT_FILENO && getenv("PLENK_KILL_UNDER") != NULL) {
        char line[4096];
        size_t length = count < sizeof line - 3 ? count : sizeof line - 3;
        line[0] = '=';
        line[1] = ' ';
        memcpy(line + 2, bytes, length);
        if (length == 0 || line[length + 1] != '\n')
            line[2 + length++] = '\n';
        Log(line, length + 2);
    }
    result = real(fd, bytes, count);
    Passed(call);
    return result;
}

FORWARD(ssize_t, pwrite, (int fd, const void* bytes, size_t count, off_t offset), (fd, bytes, count, offset),
        DescriptorCounted(fd, "pwrite"))
FORWARD(ssize_t, pwrite64, (int fd, const void* bytes, size_t count, off64_t offset), (fd, bytes, count, offset),
        DescriptorCounted(fd, "pwrite"))
FORWARD(int, ftruncate, (int fd, off_t length), (fd, length), DescriptorCounted(fd, "ftruncate"))
FORWARD(int, ftruncate64, (int fd, off64_t length), (fd, length), DescriptorCounted(fd, "ftruncate"))
FORWARD(int, fallocate, (int fd, int mode, off_t offset, off_t length), (fd, mode, offset, length),
        DescriptorCounted(fd, "fallocate"))
FORWARD(int, fallocate64, (int fd, int mode, off64_t offset, off64_t length), (fd, mode, offset, length),
        DescriptorCounted(fd, "fallocate"))
FORWARD(int, fsync, (int fd), (fd), DescriptorCounted(fd, "fsync"))
FORWARD(int, fdatasync, (int fd), (fd), DescriptorCounted(fd, "fdatasync"))
FORWARD(int, rename, (const char* from, const char* to), (from, to), NamesCounted(from, to, -1, -1, "rename"))
FORWARD(int, renameat, (int fromFd, const char* from, int toFd, const char* to), (fromFd, from, toFd, to),
        NamesCounted(from, to, fromFd, toFd, "rename"))
FORWARD(int, renameat2, (int fromFd, const char* from, int toFd, const char* to, unsigned int flags),
        (fromFd, from, toFd, to, flags),
        NamesCounted(from, to, fromFd, toFd, (flags & RENAME_EXCHANGE) != 0 ? "exchange" : "rename"))
FORWARD(int, unlink, (const char* path), (path), NamesCounted(path, NULL, -1, -1, "unlink"))
FORWARD(int, unlinkat, (int fd, const char* path, int flags), (fd, path, flags), NamesCounted(path, NULL, fd, -1, "unlink"))

int flock(int fd, int operation)
{
    int (*real)(int, int);
    int result;
    char path[4096];
    char line[4200];
    void* found = Next("flock");
    memcpy(&real, &found, sizeof real);
    result = real(fd, operation);
    if ((operation & LOCK_EX) != 0 && getenv("PLENK_KILL_UNDER") != NULL) {
        const int error = errno;
        PathOf(fd, path, sizeof path);
        if (PathIsUnder(KILL_UNDER, path)) {
            snprintf(line, sizeof line, "- flock %s %s\n", path, result == 0 ? "taken" : "refused");
            Log(line, strlen(line));
        }
        errno = error;
    }
    return result;
}
