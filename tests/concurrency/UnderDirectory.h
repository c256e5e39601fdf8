/* For the preloaded shims (KillPoint.c, CutWrite.c): whether a path, or the
 * file that a descriptor names, is the directory that an environment
 * variable names or lies under it. The directory is given absolute and
 * without links, as /proc/self/fd names it. */
#ifndef PLENK_TESTS_CONCURRENCY_UNDER_DIRECTORY_H
#define PLENK_TESTS_CONCURRENCY_UNDER_DIRECTORY_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static inline int PathIsUnder(const char* variable, const char* path)
{
    const char* directory = getenv(variable);
    size_t length;
    if (directory == NULL || *directory == '\0' || path == NULL)
        return 0;
    length = strlen(directory);
    return strncmp(path, directory, length) == 0 && (path[length] == '\0' || path[length] == '/');
}

static inline int DescriptorIsUnder(const char* variable, int fd)
{
    char link[64];
    char path[4096];
    ssize_t length;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    return PathIsUnder(variable, path);
}

#endif
