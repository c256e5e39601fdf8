/* A FUSE file system of one file, the disk image, that logs every write to
 * it (offset and bytes) and every fsync, in order, before answering. A loop
 * device over that file turns the block layer's writes into writes here and
 * its cache flushes into fsyncs, so the log is what a disk saw.
 *
 *   powercut_recorder IMAGE LOG MOUNTPOINT
 *
 * serves IMAGE, changed in place, as MOUNTPOINT/disk and appends to LOG. It
 * returns once the file system is mounted and serves it from the background
 * until it is unmounted. One thread answers every request, so the log's
 * order is the order of the answers. */
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BlockLog.h"

static const char DiskPath[] = "/disk";

static int Image = -1;
static int Log = -1;

static int WriteAll(int file, const void* bytes, size_t length)
{
    const char* next = bytes;
    while (length > 0) {
        ssize_t written = write(file, next, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        next += written;
        length -= (size_t)written;
    }
    return 0;
}

static int Append(uint32_t kind, uint64_t offset, const char* bytes, uint64_t length)
{
    struct BlockLogRecord record;
    memset(&record, 0, sizeof record);
    record.kind = kind;
    record.offset = offset;
    record.length = length;
    int failed = WriteAll(Log, &record, sizeof record);
    if (failed == 0 && length > 0)
        failed = WriteAll(Log, bytes, length);
    return failed;
}

static int GetAttributes(const char* path, struct stat* status, struct fuse_file_info* file)
{
    (void)file;
    memset(status, 0, sizeof *status);
    if (strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0700;
        status->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, DiskPath) != 0)
        return -ENOENT;
    struct stat image;
    if (fstat(Image, &image) != 0)
        return -errno;
    status->st_mode = S_IFREG | 0600;
    status->st_nlink = 1;
    status->st_size = image.st_size;
    return 0;
}

static int ReadDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* file, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)file;
    (void)flags;
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    fill(buffer, DiskPath + 1, NULL, 0, 0);
    return 0;
}

static int Open(const char* path, struct fuse_file_info* file)
{
    if (strcmp(path, DiskPath) != 0)
        return -ENOENT;
    /* Past the kernel's page cache: each write of the loop device arrives
     * here as it was issued. */
    file->direct_io = 1;
    return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void)path;
    (void)file;
    ssize_t got = pread(Image, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int Write(const char* path, const char* bytes, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void)path;
    (void)file;
    size_t done = 0;
    while (done < size) {
        ssize_t written = pwrite(Image, bytes + done, size - done, offset + (off_t)done);
        if (written < 0)
            return -errno;
        done += (size_t)written;
    }
    int failed = Append(BLOCK_LOG_WRITE, (uint64_t)offset, bytes, size);
    return failed != 0 ? failed : (int)size;
}

static int Sync(const char* path, int dataOnly, struct fuse_file_info* file)
{
    (void)path;
    (void)dataOnly;
    (void)file;
    return Append(BLOCK_LOG_FLUSH, 0, NULL, 0);
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* file)
{
    (void)path;
    (void)size;
    (void)file;
    return -EPERM;
}

static const struct fuse_operations Operations = {
    .getattr = GetAttributes,
    .readdir = ReadDirectory,
    .open = Open,
    .read = Read,
    .write = Write,
    .fsync = Sync,
    .truncate = Truncate,
};

int main(int argc, char** argv)
{
    if (argc != 4) {
        fputs("usage: powercut_recorder IMAGE LOG MOUNTPOINT\n", stderr);
        return 2;
    }
    Image = open(argv[1], O_RDWR);
    Log = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (Image < 0 || Log < 0) {
        perror("powercut_recorder");
        return 2;
    }
    /* Single-threaded (-s), in the background once mounted. */
    char* fuseArguments[] = {argv[0], "-s", "-o", "fsname=powercut", argv[3], NULL};
    return fuse_main(5, fuseArguments, &Operations, NULL);
}
