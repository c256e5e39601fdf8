/* Preloaded (LD_PRELOAD) into a host, a write cut short: the Nth write to a
 * file under one directory (write, pwrite, pwrite64, counted from 1) lands
 * only up to its Kth page boundary of the file, as a buffered write does when
 * a fatal signal arrives while it copies, and the process then kills itself
 * with SIGKILL. K 0 lands nothing of it. A write that has fewer than K page
 * boundaries inside it goes through whole, and the process goes on.
 *   PLENK_CUT_UNDER  the directory, absolute and without links, as
 *                    /proc/self/fd names it
 *   PLENK_CUT_WRITE  N
 *   PLENK_CUT_PAGE   K
 * Without all three, every call goes through untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define PAGE 4096

#include "UnderDirectory.h"

/* The bytes of a write of `count` at `offset` that land: all of them (as
 * (size_t)-1) unless it is the write to cut and has the page boundary. */
static size_t Landing(int fd, size_t count, off_t offset)
{
    static int writes;
    const char* which = getenv("PLENK_CUT_WRITE");
    const char* page = getenv("PLENK_CUT_PAGE");
    long boundary;
    if (which == NULL || page == NULL || !DescriptorIsUnder("PLENK_CUT_UNDER", fd))
        return (size_t)-1;
    if (__atomic_add_fetch(&writes, 1, __ATOMIC_SEQ_CST) != atoi(which))
        return (size_t)-1;
    if (atol(page) == 0)
        return 0;
    boundary = (long)(offset / PAGE + atol(page)) * PAGE;
    if (boundary >= (long)offset + (long)count)
        return (size_t)-1;
    return (size_t)(boundary - (long)offset);
}

static void* Next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

typedef ssize_t (*PwriteCall)(int, const void*, size_t, off_t);

static ssize_t CutPwrite(const char* name, int fd, const void* bytes, size_t count, off_t offset)
{
    PwriteCall real;
    void* found = Next(name);
    size_t landing = Landing(fd, count, offset);
    memcpy(&real, &found, sizeof real);
    if (landing == (size_t)-1)
        return real(fd, bytes, count, offset);
    if (landing > 0 && real(fd, bytes, landing, offset) != (ssize_t)landing)
        _exit(99);
    kill(getpid(), SIGKILL);
    _exit(99);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset)
{
    return CutPwrite("pwrite", fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset)
{
    return CutPwrite("pwrite64", fd, bytes, count, offset);
}

ssize_t write(int fd, const void* bytes, size_t count)
{
    ssize_t (*real)(int, const void*, size_t);
    void* found = Next("write");
    off_t offset;
    size_t landing;
    memcpy(&real, &found, sizeof real);
    if (!DescriptorIsUnder("PLENK_CUT_UNDER", fd))
        return real(fd, bytes, count);
    offset = lseek(fd, 0, SEEK_CUR);
    landing = Landing(fd, count, offset < 0 ? 0 : offset);
    if (landing == (size_t)-1)
        return real(fd, bytes, count);
    if (landing > 0 && real(fd, bytes, landing) != (ssize_t)landing)
        _exit(99);
    kill(getpid(), SIGKILL);
    _exit(99);
}
