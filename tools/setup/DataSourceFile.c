/* See DataSourceFile.h. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "tools/setup/DataSourceFile.h"

#include "tools/setup/FileExposure.h"

#include "platform/posix/IniSections.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define TEXT_OF(number) #number
#define LOCK_SECONDS_TEXT_OF(number) TEXT_OF(number)
#define LOCK_SECONDS_TEXT LOCK_SECONDS_TEXT_OF(DATA_SOURCE_FILE_LOCK_SECONDS)

/* A temporary file beside the target is named ".<name of the target>" with
 * this and six random characters after it. */
static const char TemporarySuffix[] = ".plenk-";
#define TEMPORARY_RANDOM_LENGTH 6

typedef struct {
    const char* bytes;
    size_t length;
} TextPiece;

typedef struct {
    /* The file as the request names it, and the file that name finally
     * names, in whose directory the lock and any temporary file live. */
    const char* path;
    char target[PATH_MAX];
    char directory[PATH_MAX];
    const char* baseName; /* in target */
    int directoryFd;      /* holds the lock */

    int fd; /* the old file, read-only; -1 when it is missing */
    struct stat status;
    char* text;
    size_t length;

    /* The new text as the pieces it is made of, in order: stretches of the
     * old text and the section, so that the rename commit writes the kept
     * bytes straight from the old text. Only the in-place commit joins them
     * into newText, with room for the longer of the two texts. */
    TextPiece* pieces;
    size_t pieceCount;
    size_t pieceCapacity;
    size_t newLength;
    char* newText;

    /* The failure: what went wrong, as a clause about the file, and the
     * system's error where there is one (0 when the clause says it all). */
    char failure[PATH_MAX + 160];
    int error;
    int damaged;          /* the old bytes could not be written back */
    int directoryMissing; /* and so the file too */
} Request;

static int Fail(Request* request, const char* what, int error)
{
    snprintf(request->failure, sizeof request->failure, "%s", what);
    request->error = error;
    return 0;
}

/* A failure whose clause names the directory (with a %s). */
static int FailInDirectory(Request* request, const char* what, int error)
{
    snprintf(request->failure, sizeof request->failure, what, request->directory);
    request->error = error;
    return 0;
}

/* ---- lock ---- */

/* The file that the path finally names, and its directory. A symbolic link
 * stays a link: the file it names is read and replaced. */
static int Resolve(Request* request)
{
    struct stat link;
    char* slash;
    size_t length = strlen(request->path);
    if (length == 0 || length >= sizeof request->target)
        return Fail(request, "its name could not be resolved", ENAMETOOLONG);
    memcpy(request->target, request->path, length + 1);
    if (lstat(request->path, &link) == 0 && S_ISLNK(link.st_mode)
        && realpath(request->path, request->target) == NULL)
        return Fail(request, "its symbolic link could not be resolved", errno);
    slash = strrchr(request->target, '/');
    if (slash == NULL) {
        memcpy(request->directory, ".", 2);
        request->baseName = request->target;
    } else {
        size_t directoryLength = slash == request->target ? 1 : (size_t)(slash - request->target);
        memcpy(request->directory, request->target, directoryLength);
        request->directory[directoryLength] = '\0';
        request->baseName = slash + 1;
    }
    return 1;
}

static double SecondsSince(const struct timespec* start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

/* Waits a bounded time: the caller may hold the installer's configuration
 * lock, which every connect of its process takes too. */
static int Lock(Request* request)
{
    struct timespec start;
    struct timespec pause = {0, 1000000};
    if (!Resolve(request))
        return 0;
    request->directoryFd = open(request->directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    request->directoryMissing = request->directoryFd < 0 && errno == ENOENT;
    if (request->directoryFd < 0)
        return FailInDirectory(request, "its directory %s could not be opened for the lock", errno);
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (flock(request->directoryFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return FailInDirectory(request, "its directory %s could not be locked", errno);
        if (SecondsSince(&start) >= DATA_SOURCE_FILE_LOCK_SECONDS)
            return FailInDirectory(request, "another writer held the lock on its directory %s for " LOCK_SECONDS_TEXT
                                            " seconds",
                                   0);
        nanosleep(&pause, NULL);
        if (pause.tv_nsec < 64000000)
            pause.tv_nsec *= 2;
    }
    return 1;
}

static int IsTemporaryOfTarget(const Request* request, const char* entry)
{
    size_t baseLength = strlen(request->baseName);
    size_t suffixLength = sizeof TemporarySuffix - 1;
    return entry[0] == '.' && strncmp(entry + 1, request->baseName, baseLength) == 0
        && strncmp(entry + 1 + baseLength, TemporarySuffix, suffixLength) == 0
        && strlen(entry + 1 + baseLength + suffixLength) == TEMPORARY_RANDOM_LENGTH;
}

/* Under the lock no other request has a temporary file open: any that is
 * there was left by a request that was killed. Best effort: a directory
 * that the account may not write keeps them. */
static void RemoveStaleTemporaryFiles(Request* request)
{
    struct dirent* entry;
    struct stat status;
    int listFd = dup(request->directoryFd);
    DIR* directory = listFd < 0 ? NULL : fdopendir(listFd);
    if (directory == NULL) {
        if (listFd >= 0)
            close(listFd);
        return;
    }
    while ((entry = readdir(directory)) != NULL) {
        if (IsTemporaryOfTarget(request, entry->d_name)
            && fstatat(request->directoryFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode))
            unlinkat(request->directoryFd, entry->d_name, 0);
    }
    closedir(directory);
}

/* ---- read ---- */

static int Read(Request* request)
{
    size_t capacity;
    request->fd = open(request->target, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (request->fd < 0) {
        if (errno != ENOENT)
            return Fail(request, "it could not be opened for reading", errno);
        request->text = malloc(1); /* missing: empty */
        return request->text != NULL ? 1 : Fail(request, "it could not be read", ENOMEM);
    }
    if (fstat(request->fd, &request->status) != 0)
        return Fail(request, "it could not be read", errno);
    if (!S_ISREG(request->status.st_mode))
        return Fail(request, "it is no regular file", 0);
    capacity = (size_t)request->status.st_size + 1;
    request->text = malloc(capacity);
    if (request->text == NULL)
        return Fail(request, "it could not be read", ENOMEM);
    for (;;) {
        ssize_t count;
        if (request->length == capacity) {
            char* larger = realloc(request->text, capacity * 2);
            if (larger == NULL)
                return Fail(request, "it could not be read", ENOMEM);
            request->text = larger;
            capacity *= 2;
        }
        count = read(request->fd, request->text + request->length, capacity - request->length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Fail(request, "it could not be read", errno);
        if (count == 0)
            return 1;
        request->length += (size_t)count;
    }
}

/* ---- build ---- */

/* Whether the line [start, end) holds nothing that the reader takes for
 * text: 0 when it does, 1 when it is blank, 2 when it holds a comment. */
static int IgnorableLine(const char* text, size_t start, size_t end)
{
    int comment = 0;
    while (start < end) {
        size_t pieceEnd = IniPieceEnd(text, end, start);
        IniPieceKind kind = IniPieceKindOf(text, start, pieceEnd);
        if (kind == INI_PIECE_COMMENT)
            comment = 1;
        else if (kind != INI_PIECE_BLANK)
            return 0;
        start = pieceEnd;
    }
    return comment ? 2 : 1;
}

/* Where the comment lines directly before the header at `header` start: they
 * belong to that header's section. Blank lines between them stay with them;
 * blank lines before the first of them stay with the section above. Looks no
 * further back than `floor`, the end of the section's own header. */
static size_t CommentsBefore(const char* text, size_t floor, size_t header)
{
    size_t keepFrom = header;
    size_t lineEnd = header;
    if (header == 0 || text[header - 1] != '\n')
        return header; /* a header split off a long line */
    while (lineEnd > floor) {
        size_t lineStart = lineEnd - 1;
        int kind;
        while (lineStart > floor && text[lineStart - 1] != '\n')
            --lineStart;
        if (lineStart == floor && floor > 0 && text[floor - 1] != '\n')
            break; /* the rest of the header's own line */
        kind = IgnorableLine(text, lineStart, lineEnd);
        if (kind == 0)
            break;
        if (kind == 2)
            keepFrom = lineStart;
        lineEnd = lineStart;
    }
    return keepFrom;
}

static int Append(Request* request, const char* bytes, size_t count)
{
    if (count == 0)
        return 1;
    if (request->pieceCount == request->pieceCapacity) {
        size_t capacity = request->pieceCapacity == 0 ? 8 : request->pieceCapacity * 2;
        TextPiece* larger = realloc(request->pieces, capacity * sizeof *larger);
        if (larger == NULL)
            return Fail(request, "there was no memory for its new text", ENOMEM);
        request->pieces = larger;
        request->pieceCapacity = capacity;
    }
    request->pieces[request->pieceCount].bytes = bytes;
    request->pieces[request->pieceCount].length = count;
    ++request->pieceCount;
    request->newLength += count;
    return 1;
}

static char LastNewByte(const Request* request)
{
    const TextPiece* last = &request->pieces[request->pieceCount - 1];
    return last->bytes[last->length - 1];
}

/* The pieces joined, with room for the old text's length. */
static int Join(Request* request)
{
    size_t at = 0;
    size_t i;
    request->newText = malloc((request->newLength > request->length ? request->newLength : request->length) + 1);
    if (request->newText == NULL)
        return Fail(request, "there was no memory for its new text", ENOMEM);
    for (i = 0; i < request->pieceCount; ++i) {
        memcpy(request->newText + at, request->pieces[i].bytes, request->pieces[i].length);
        at += request->pieces[i].length;
    }
    return 1;
}

/* Whether unixODBC's reader takes the text for a file at all; `readFrom`
 * is where what follows stops mattering to that: the end of the first
 * header (the length when there is none). */
static int ReaderReads(const char* text, size_t length, size_t* readFrom)
{
    IniScan scan;
    IniHeader header;
    int found;
    IniScanStart(&scan, text, length, 1);
    found = IniNextHeader(&scan, &header);
    *readFrom = found == INI_SCAN_HEADER ? header.end : length;
    return found != INI_SCAN_REFUSED;
}

/* Whether the reader takes the new text, where it takes the old one: a new
 * text that begins with the old one up to the old first header's end does;
 * otherwise the pieces are joined to find out. */
static int NewTextReads(Request* request, size_t oldReadFrom)
{
    size_t ignored;
    if (request->pieceCount == 0)
        return 1;
    if (request->pieces[0].bytes == request->text && request->pieces[0].length >= oldReadFrom)
        return 1;
    return Join(request) && ReaderReads(request->newText, request->newLength, &ignored);
}

/* The new text, in one scan of the old one: up to each section of the name
 * copied, the first replaced by `section` (or appended after the rest), and
 * every one of them dropped up to the comments before the next header. */
static int Build(Request* request, const char* name, size_t nameLength, const char* section,
                 size_t sectionLength)
{
    IniScan scan;
    IniHeader header;
    int found;
    int inSection = 0; /* within a section of the name */
    int placed = section == NULL;
    size_t copiedTo = 0; /* the old text is handled up to here */
    size_t sectionBody = 0;
    size_t oldReadFrom;

    IniScanStart(&scan, request->text, request->length, 1);
    while ((found = IniNextHeader(&scan, &header)) == INI_SCAN_HEADER) {
        if (inSection) {
            copiedTo = CommentsBefore(request->text, sectionBody, header.start);
            inSection = 0;
        }
        if (IniHeaderNames(request->text, &header, name, nameLength)) {
            if (!Append(request, request->text + copiedTo, header.start - copiedTo))
                return 0;
            if (!placed) {
                if (!Append(request, section, sectionLength))
                    return 0;
                placed = 1;
            }
            inSection = 1;
            copiedTo = header.start;
            sectionBody = header.end;
        }
    }
    if (found == INI_SCAN_REFUSED && section != NULL)
        return Fail(request, "the installer reads none of its sections, as it has text before the first one", 0);
    if (!inSection && !Append(request, request->text + copiedTo, request->length - copiedTo))
        return 0;
    if (!placed) {
        if (request->newLength > 0 && LastNewByte(request) != '\n' && !Append(request, "\n", 1))
            return 0;
        if (!Append(request, section, sectionLength))
            return 0;
    }
    if (ReaderReads(request->text, request->length, &oldReadFrom) && !NewTextReads(request, oldReadFrom)) {
        if (request->error == ENOMEM)
            return 0;
        return Fail(request, "without the data source it would have text before its first section, which the installer "
                             "does not read",
                    0);
    }
    return 1;
}

static int Unchanged(const Request* request)
{
    size_t at = 0;
    size_t i;
    if (request->fd < 0 || request->newLength != request->length)
        return 0;
    for (i = 0; i < request->pieceCount; ++i) {
        const TextPiece* piece = &request->pieces[i];
        if (piece->bytes != request->text + at && memcmp(piece->bytes, request->text + at, piece->length) != 0)
            return 0;
        at += piece->length;
    }
    return 1;
}

/* ---- commit ---- */

static int WriteAt(int fd, const char* bytes, size_t count, size_t offset, size_t* written)
{
    *written = 0;
    while (*written < count) {
        ssize_t step = pwrite(fd, bytes + *written, count - *written, (off_t)(offset + *written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            return 0;
        if (step == 0) {
            errno = EIO;
            return 0;
        }
        *written += (size_t)step;
    }
    return 1;
}

/* A write past a file-size limit raises SIGXFSZ, which would end the host
 * before the old bytes are written back: the request's writes run with it
 * blocked, and one that they raised is taken before it is unblocked. */
typedef struct {
    sigset_t previousMask;
    int wasPending;
} FileSizeSignalGuard;

static void BlockFileSizeSignal(FileSizeSignalGuard* guard)
{
    sigset_t only;
    sigset_t pending;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &only, &guard->previousMask);
    sigpending(&pending);
    guard->wasPending = sigismember(&pending, SIGXFSZ) == 1;
}

static void UnblockFileSizeSignal(const FileSizeSignalGuard* guard)
{
    sigset_t only;
    sigset_t pending;
    struct timespec none = {0, 0};
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    sigpending(&pending);
    if (!guard->wasPending && sigismember(&pending, SIGXFSZ) == 1)
        sigtimedwait(&only, NULL, &none);
    pthread_sigmask(SIG_SETMASK, &guard->previousMask, NULL);
}

/* Whether a new file can stand in for the old one: a hard link would be
 * cut off, and extended attributes other than the access ACL, which the
 * new file takes over, would be lost. A file that the account may not write
 * is not replaced either: the in-place commit then refuses, as any writer
 * would. */
static int OldFileAllowsRename(const Request* request)
{
    if (request->fd < 0)
        return 1;
    if (request->status.st_nlink != 1 || faccessat(AT_FDCWD, request->target, W_OK, AT_EACCESS) != 0)
        return 0;
    return OnlyCarriedAttributes(request->fd);
}

/* The new text into a file of its own, piece after piece. */
static int WritePieces(const Request* request, int fd)
{
    size_t at = 0;
    size_t written;
    size_t i;
    for (i = 0; i < request->pieceCount; ++i) {
        if (!WriteAt(fd, request->pieces[i].bytes, request->pieces[i].length, at, &written))
            return 0;
        at += written;
    }
    return 1;
}

/* By a temporary file beside the target, renamed over it. 1 when committed,
 * 0 on failure, -1 when the directory or the old file's owner rules this
 * commit out and nothing was written. */
static int CommitByRename(Request* request)
{
    char temporary[PATH_MAX];
    struct stat created;
    int fd;
    mode_t mode = request->fd >= 0 ? (request->status.st_mode & 07777) : 0600;
    int length = snprintf(temporary, sizeof temporary, "%s/.%s%sXXXXXX", request->directory, request->baseName,
                          TemporarySuffix);
    if (length < 0 || (size_t)length >= sizeof temporary)
        return -1;
    fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0) {
        if (request->fd < 0)
            return Fail(request, "it could not be created", errno);
        return -1;
    }
    if (request->fd >= 0 && fstat(fd, &created) == 0
        && (created.st_uid != request->status.st_uid || created.st_gid != request->status.st_gid)
        && fchown(fd, request->status.st_uid, request->status.st_gid) != 0) {
        close(fd);
        unlink(temporary);
        return -1;
    }
    /* Not the ACL that the directory's default ACL gave the new file. */
    if (!CarryAccessAcl(request->fd, fd)) {
        int error = errno;
        close(fd);
        unlink(temporary);
        if (request->fd >= 0)
            return -1;
        return Fail(request, "it could not be created without the directory's default ACL", error);
    }
    if (!WritePieces(request, fd))
        Fail(request, "its new text could not be written to a temporary file beside it", errno);
    else if (fchmod(fd, mode) != 0)
        Fail(request, "the temporary file beside it could not take the old mode", errno);
    else if (fsync(fd) != 0)
        Fail(request, "the temporary file beside it could not be synced", errno);
    else {
        int closed = close(fd);
        fd = -1;
        if (closed != 0)
            Fail(request, "the temporary file beside it could not be closed", errno);
        else if (rename(temporary, request->target) != 0)
            Fail(request, "the temporary file beside it could not be renamed over it", errno);
        else {
            /* The new text is in place; a directory that cannot be synced
             * only leaves the rename to the file system's own time. */
            fsync(request->directoryFd);
            return 1;
        }
    }
    if (fd >= 0)
        close(fd);
    unlink(temporary);
    return 0;
}

/* Writes back the old bytes over the `written` bytes from `first` on, and
 * cuts off what the write added past the old end. */
static int RollBack(Request* request, int fd, size_t first, size_t written)
{
    size_t oldBytes = first >= request->length ? 0 : request->length - first;
    size_t restored;
    if (written > oldBytes && ftruncate(fd, (off_t)request->length) != 0)
        return 0;
    if (!WriteAt(fd, request->text + first, written < oldBytes ? written : oldBytes, first, &restored))
        return 0;
    return fsync(fd) == 0;
}

/* In the old file itself: the room for a longer text made sure of first, the
 * text from the first changed byte on written at once, a shorter one padded
 * with newlines (blank lines) to the old length until that write has
 * landed, then cut to its length. */
static int CommitInPlace(Request* request)
{
    struct stat opened;
    size_t first = 0;
    size_t total;
    size_t written = 0;
    const char* what = NULL;
    int error = 0;
    int fd;
    if (request->newText == NULL && !Join(request))
        return 0;
    fd = open(request->target, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(request, "it could not be opened for writing", errno);
    if (fstat(fd, &opened) != 0 || opened.st_dev != request->status.st_dev
        || opened.st_ino != request->status.st_ino) {
        close(fd);
        return Fail(request, "another program replaced it while it was read", 0);
    }
    while (first < request->newLength && first < request->length && request->newText[first] == request->text[first])
        ++first;
    total = request->newLength > request->length ? request->newLength : request->length;
    if (request->newLength < request->length)
        memset(request->newText + request->newLength, '\n', request->length - request->newLength);
    /* KEEP_SIZE: the file never holds NUL bytes that the text does not. */
    if (request->newLength > request->length
        && fallocate(fd, FALLOC_FL_KEEP_SIZE, (off_t)request->length, (off_t)(request->newLength - request->length))
               != 0
        && errno != EOPNOTSUPP && errno != ENOSYS) {
        error = errno;
        close(fd);
        return Fail(request, "there was no room for its new text", error);
    }
    if (!WriteAt(fd, request->newText + first, total - first, first, &written)) {
        what = "its new text could not be written in place";
        error = errno;
    } else if (fsync(fd) != 0) {
        what = "its new text could not be synced";
        error = errno;
    }
    if (what != NULL) {
        if (!RollBack(request, fd, first, written)) {
            request->damaged = 1;
            what = "its new text could not be written in place, nor its old bytes written back";
        }
        close(fd);
        return Fail(request, what, error);
    }
    if (request->newLength < request->length && ftruncate(fd, (off_t)request->newLength) == 0)
        fsync(fd);
    close(fd);
    return 1;
}

static int Commit(Request* request)
{
    FileSizeSignalGuard guard;
    int committed;
    BlockFileSizeSignal(&guard);
    committed = OldFileAllowsRename(request) ? CommitByRename(request) : -1;
    if (committed < 0)
        committed = CommitInPlace(request);
    UnblockFileSizeSignal(&guard);
    return committed;
}

/* ---- release ---- */

static void Release(Request* request)
{
    if (request->fd >= 0)
        close(request->fd);
    if (request->directoryFd >= 0)
        close(request->directoryFd); /* and with it the lock */
    free(request->text);
    free(request->pieces);
    free(request->newText);
}

static void Describe(const Request* request, char* message, size_t messageSize)
{
    char errorText[256] = "";
    const char* outcome = request->damaged ? "may be damaged" : "was not changed";
    if (request->error != 0)
        snprintf(message, messageSize, "The data source file %s %s: %s: %s.", request->path, outcome, request->failure,
                 strerror_r(request->error, errorText, sizeof errorText));
    else
        snprintf(message, messageSize, "The data source file %s %s: %s.", request->path, outcome, request->failure);
}

DataSourceFileOutcome ChangeDataSourceFile(const char* path, const char* name, size_t nameLength,
                                           const char* section, size_t sectionLength, char* message,
                                           size_t messageSize)
{
    Request request;
    DataSourceFileOutcome outcome = DATA_SOURCE_FILE_REFUSED;
    memset(&request, 0, sizeof request);
    request.path = path;
    request.directoryFd = -1;
    request.fd = -1;
    if (Lock(&request)) {
        RemoveStaleTemporaryFiles(&request);
        if (Read(&request)) {
            if (request.fd < 0 && section == NULL)
                outcome = DATA_SOURCE_FILE_UNCHANGED; /* nothing to remove, nothing to create */
            else if (FileExposureAllowsWrite(request.path, request.target, request.fd, &request.status, section,
                                             sectionLength, request.failure, sizeof request.failure)
                     && Build(&request, name, nameLength, section, sectionLength))
                outcome = Unchanged(&request) ? DATA_SOURCE_FILE_UNCHANGED
                        : Commit(&request)    ? DATA_SOURCE_FILE_CHANGED
                                              : DATA_SOURCE_FILE_REFUSED;
        }
    }
    if (outcome == DATA_SOURCE_FILE_REFUSED && request.directoryMissing && section == NULL)
        outcome = DATA_SOURCE_FILE_UNCHANGED; /* nothing to remove */
    if (outcome == DATA_SOURCE_FILE_REFUSED)
        Describe(&request, message, messageSize);
    Release(&request);
    return outcome;
}
