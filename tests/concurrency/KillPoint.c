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

static int IsUnder(const char* path)
{
    const char* directory = getenv("PLENK_KILL_UNDER");
    size_t length;
    if (directory == NULL || *directory == '\0' || path == NULL)
        return 0;
    length = strlen(directory);
    return strncmp(path, directory, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

static int DescriptorIsUnder(int fd)
{
    char link[64];
    char path[4096];
    ssize_t length;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    return IsUnder(path);
}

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

FORWARD(ssize_t, write, (int fd, const void* bytes, size_t count), (fd, bytes, count), DescriptorIsUnder(fd))
FORWARD(ssize_t, pwrite, (int fd, const void* bytes, size_t count, off_t offset), (fd, bytes, count, offset),
        DescriptorIsUnder(fd))
FORWARD(ssize_t, pwrite64, (int fd, const void* bytes, size_t count, off64_t offset), (fd, bytes, count, offset),
        DescriptorIsUnder(fd))
FORWARD(int, ftruncate, (int fd, off_t length), (fd, length), DescriptorIsUnder(fd))
FORWARD(int, ftruncate64, (int fd, off64_t length), (fd, length), DescriptorIsUnder(fd))
FORWARD(int, fallocate, (int fd, int mode, off_t offset, off_t length), (fd, mode, offset, length),
        DescriptorIsUnder(fd))
FORWARD(int, fallocate64, (int fd, int mode, off64_t offset, off64_t length), (fd, mode, offset, length),
        DescriptorIsUnder(fd))
FORWARD(int, fsync, (int fd), (fd), DescriptorIsUnder(fd))
FORWARD(int, fdatasync, (int fd), (fd), DescriptorIsUnder(fd))
FORWARD(int, rename, (const char* from, const char* to), (from, to), IsUnder(from) || IsUnder(to))
FORWARD(int, renameat, (int fromFd, const char* from, int toFd, const char* to), (fromFd, from, toFd, to),
        IsUnder(from) || IsUnder(to) || DescriptorIsUnder(fromFd) || DescriptorIsUnder(toFd))
FORWARD(int, unlink, (const char* path), (path), IsUnder(path))
FORWARD(int, unlinkat, (int fd, const char* path, int flags), (fd, path, flags), IsUnder(path) || DescriptorIsUnder(fd))
