/* Preloaded (LD_PRELOAD) into a host, a kill point: the process kills itself
 * with SIGKILL right after the Nth call (counted from 1) that changes
 * something under one directory: write, pwrite, ftruncate, fallocate, fsync
 * or fdatasync on a descriptor of a file there or of the directory itself,
 * rename or unlink of a name there.
 *   PLENK_KILL_UNDER  the directory, absolute and without links, as
 *                     /proc/self/fd names it
 *   PLENK_KILL_AFTER  N
 * Without both, every call goes through untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void* Next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

#include "UnderDirectory.h"

#define KILL_UNDER "PLENK_KILL_UNDER"

/* Called after each call: counts those under the directory. */
static void Passed(int under)
{
    static int calls;
    const char* after = getenv("PLENK_KILL_AFTER");
    if (!under || after == NULL)
        return;
    if (__atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) == atoi(after))
        kill(getpid(), SIGKILL);
}

#define FORWARD(type, name, parameters, arguments, under)   \
    type name parameters                                    \
    {                                                       \
        type (*real) parameters;                            \
        type result;                                        \
        void* found = Next(#name);                          \
        memcpy(&real, &found, sizeof real);                 \
        result = real arguments;                            \
        Passed(under);                                      \
        return result;                                      \
    }

FORWARD(ssize_t, write, (int fd, const void* bytes, size_t count), (fd, bytes, count), DescriptorIsUnder(KILL_UNDER, fd))
FORWARD(ssize_t, pwrite, (int fd, const void* bytes, size_t count, off_t offset), (fd, bytes, count, offset),
        DescriptorIsUnder(KILL_UNDER, fd))
FORWARD(ssize_t, pwrite64, (int fd, const void* bytes, size_t count, off64_t offset), (fd, bytes, count, offset),
        DescriptorIsUnder(KILL_UNDER, fd))
FORWARD(int, ftruncate, (int fd, off_t length), (fd, length), DescriptorIsUnder(KILL_UNDER, fd))
FORWARD(int, ftruncate64, (int fd, off64_t length), (fd, length), DescriptorIsUnder(KILL_UNDER, fd))
FORWARD(int, fallocate, (int fd, int mode, off_t offset, off_t length), (fd, mode, offset, length),
        DescriptorIsUnder(KILL_UNDER, fd))
FORWARD(int, fallocate64, (int fd, int mode, off64_t offset, off64_t length), (fd, mode, offset, length),
        DescriptorIsUnder(KILL_UNDER, fd))
FORWARD(int, fsync, (int fd), (fd), DescriptorIsUnder(KILL_UNDER, fd))
FORWARD(int, fdatasync, (int fd), (fd), DescriptorIsUnder(KILL_UNDER, fd))
FORWARD(int, rename, (const char* from, const char* to), (from, to), PathIsUnder(KILL_UNDER, from) || PathIsUnder(KILL_UNDER, to))
FORWARD(int, renameat, (int fromFd, const char* from, int toFd, const char* to), (fromFd, from, toFd, to),
        PathIsUnder(KILL_UNDER, from) || PathIsUnder(KILL_UNDER, to) || DescriptorIsUnder(KILL_UNDER, fromFd) || DescriptorIsUnder(KILL_UNDER, toFd))
FORWARD(int, unlink, (const char* path), (path), PathIsUnder(KILL_UNDER, path))
FORWARD(int, unlinkat, (int fd, const char* path, int flags), (fd, path, flags), PathIsUnder(KILL_UNDER, path) || DescriptorIsUnder(KILL_UNDER, fd))
