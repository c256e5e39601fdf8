/* See FileExposure.h. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "tools/setup/FileExposure.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char AccessAclAttribute[] = "system.posix_acl_access";

/* Whether an account other than root and the host's own may change what a
 * directory holds. `holdsFile`: the directory of the file itself, where the
 * sticky bit does not help (another account may still make the entry before
 * the first write). Above it the sticky bit keeps others from moving the
 * entry below, which belongs to root or the host as its own check says. */
static int OthersMayWrite(const struct stat* directory, int holdsFile)
{
    uid_t host = geteuid();
    if (directory->st_uid != 0 && directory->st_uid != host)
        return 1;
    if ((directory->st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return 0;
    return holdsFile || (directory->st_mode & S_ISVTX) == 0;
}

/* The first directory, from the one that holds `file` up to the root, that
 * accounts other than root and the host's may write; 0 when none. A
 * directory that cannot be examined counts as written by others. */
static int NameExposed(char exposed[PATH_MAX], const char* directory)
{
    snprintf(exposed, PATH_MAX, "%s", directory);
    return 1;
}

static int FindExposedDirectory(const char* file, char exposed[PATH_MAX])
{
    char directory[PATH_MAX];
    char resolved[PATH_MAX];
    const char* slash = strrchr(file, '/');
    size_t length = slash == NULL ? 1 : slash == file ? 1 : (size_t)(slash - file);
    struct stat status;
    int holdsFile = 1;
    if (length >= sizeof directory)
        return NameExposed(exposed, file);
    memcpy(directory, slash == NULL ? "." : file, length);
    directory[length] = '\0';
    if (realpath(directory, resolved) == NULL)
        return NameExposed(exposed, directory);
    for (;;) {
        char* last;
        if (stat(resolved, &status) != 0 || OthersMayWrite(&status, holdsFile))
            return NameExposed(exposed, resolved);
        if (strcmp(resolved, "/") == 0)
            return 0;
        last = strrchr(resolved, '/');
        if (last == resolved)
            last[1] = '\0';
        else
            *last = '\0';
        holdsFile = 0;
    }
}

/* What keeps a file from being written where others may write its
 * directory: a link, a file replaced since it was locked, a file of another
 * account, a file with other names. */
typedef enum { PLANT_NONE, PLANT_LINK, PLANT_REPLACED, PLANT_FOREIGN_OWNER, PLANT_HARD_LINKS } PlantSign;

static PlantSign SignOfPlanting(const char* path, int fd, const struct stat* status)
{
    struct stat entry;
    const int named = lstat(path, &entry) == 0;
    if (named && S_ISLNK(entry.st_mode))
        return PLANT_LINK;
    if (fd < 0)
        return PLANT_NONE;
    if (!named || entry.st_dev != status->st_dev || entry.st_ino != status->st_ino)
        return PLANT_REPLACED;
    if (status->st_uid != 0 && status->st_uid != geteuid())
        return PLANT_FOREIGN_OWNER;
    if (status->st_nlink != 1)
        return PLANT_HARD_LINKS;
    return PLANT_NONE;
}

/* Where others may write the directory: whether the file is the host's or
 * root's own, under this name alone. The directories are walked only for a
 * file that shows a sign of planting, to tell whether it counts. */
static int PlantedFileAllowsWrite(const char* path, const char* target, int fd, const struct stat* status,
                                  char* failure, size_t failureSize)
{
    char exposed[PATH_MAX];
    const PlantSign sign = SignOfPlanting(path, fd, status);
    if (sign == PLANT_NONE)
        return 1;
    if (!FindExposedDirectory(path, exposed)
        && (strcmp(path, target) == 0 || !FindExposedDirectory(target, exposed)))
        return 1;
    switch (sign) {
    case PLANT_LINK:
        snprintf(failure, failureSize,
                 "it is a symbolic link, and accounts other than root and the host's may write %s: make it a file of "
                 "its own, owned by the host's account or root",
                 exposed);
        break;
    case PLANT_REPLACED:
        snprintf(failure, failureSize, "another program replaced it while it was read");
        break;
    case PLANT_FOREIGN_OWNER:
        snprintf(failure, failureSize,
                 "it belongs to another account (%lu), and accounts other than root and the host's may write %s: "
                 "give it to the host's account or root",
                 (unsigned long)status->st_uid, exposed);
        break;
    default: /* PLANT_HARD_LINKS */
        snprintf(failure, failureSize,
                 "it has other names (hard links), and accounts other than root and the host's may write %s: make "
                 "it a file of its own",
                 exposed);
        break;
    }
    return 0;
}

int FileExposureAllowsWrite(const char* path, const char* target, int fd, const struct stat* status,
                            int writesPassword, char* failure, size_t failureSize)
{
    if (!PlantedFileAllowsWrite(path, target, fd, status, failure, failureSize))
        return 0;
    /* A rename commit gives the new file the old one's mode and ACL, and a
     * new file is the owner's alone: the old mode says it all. */
    if (writesPassword && fd >= 0 && (status->st_mode & S_IROTH) != 0) {
        snprintf(failure, failureSize,
                 "every account may read it, and the data source holds a password: give the file to the host's "
                 "account or group first (mode 0600 owned by the host's account, or 0660 owned by root and the "
                 "host's group; see \"The rights of the host's account\" in PLENK's docs/linux.md)");
        return 0;
    }
    return 1;
}

int CarryAccessAcl(int fromFd, int toFd)
{
    char stackBuffer[1024];
    char* acl = stackBuffer;
    ssize_t size = -1;
    int carried;
    if (fromFd >= 0) {
        size = fgetxattr(fromFd, AccessAclAttribute, stackBuffer, sizeof stackBuffer);
        if (size < 0 && errno == ERANGE) {
            ssize_t needed = fgetxattr(fromFd, AccessAclAttribute, NULL, 0);
            if (needed < 0)
                return 0;
            acl = malloc((size_t)needed + 1);
            if (acl == NULL) {
                errno = ENOMEM;
                return 0;
            }
            size = fgetxattr(fromFd, AccessAclAttribute, acl, (size_t)needed);
        }
        if (size < 0 && errno != ENODATA && errno != ENOTSUP && errno != ENOSYS) {
            if (acl != stackBuffer)
                free(acl);
            return 0;
        }
    }
    if (size >= 0)
        carried = fsetxattr(toFd, AccessAclAttribute, acl, (size_t)size, 0) == 0;
    else
        carried = fremovexattr(toFd, AccessAclAttribute) == 0 || errno == ENODATA || errno == ENOTSUP
               || errno == ENOSYS;
    if (acl != stackBuffer)
        free(acl);
    return carried;
}

int OnlyCarriedAttributes(int fd)
{
    char names[256];
    ssize_t length = flistxattr(fd, names, sizeof names);
    ssize_t at = 0;
    if (length < 0)
        return errno == ENOTSUP || errno == ENOSYS;
    while (at < length) {
        if (strcmp(names + at, AccessAclAttribute) != 0)
            return 0;
        at += (ssize_t)strlen(names + at) + 1;
    }
    return 1;
}
