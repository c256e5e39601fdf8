/* See DataSourceFile.h. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "tools/setup/DataSourceFile.h"

#include "tools/setup/FileExposure.h"
#include "tools/setup/InPlaceCommit.h"

#include "platform/posix/IniSections.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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
    int directoryFd;      /* for the commit by rename; -1 when it cannot be opened */

    int fd;      /* the old file, read-only, and the lock on it */
    int created; /* this request made the file, empty, to lock it */
    struct stat status;
    char* text;
    size_t length;

    /* The new text as the pieces it is made of, in order: stretches of the
     * old text and the section, so that the rename commit writes the kept
     * bytes straight from the old text. newText joins them where the
     * reader's verdict on the new text needs it whole. */
    TextPiece* pieces;
    size_t pieceCount;
    size_t pieceCapacity;
    size_t newLength;
    char* newText;

    /* The data source's sections in the old text, for the in-place commit,
     * and the section that replaces them. */
    InPlaceSection* sections;
    size_t sectionCount;
    size_t sectionCapacity;
    const char* section;
    size_t sectionLength;

    /* The failure: what went wrong, as a clause about the file, and the
     * system's error where there is one (0 when the clause says it all). */
    char failure[PATH_MAX + 160];
    int error;
    int damaged; /* the old bytes could not be written back */
} Request;

/* What a step found where it cannot go on with the file it holds. */
#define STEP_FAILED 0
#define STEP_DONE 1
#define STEP_FILE_MISSING 2  /* a REMOVE that finds no file */
#define STEP_FILE_CHANGED 3  /* another program changed or replaced the file since it was read */

/* How often a request reads again a file that another program changed, and
 * locks again a file that another request replaced, before it gives up. */
#define REREAD_LIMIT 8
#define RELOCK_LIMIT 1000

static int Fail(Request* request, const char* what, int error)
{
    snprintf(request->failure, sizeof request->failure, "%s", what);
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

/* The lock descriptors of the requests in flight, each stored plus one (0:
 * a free slot), so that a child forked while they run can close its copies:
 * a copy would keep the parent's lock for as long as the child lives, as a
 * lock belongs to the open file description that every copy shares. */
#define IN_FLIGHT_CAPACITY 64
static int InFlightLocks[IN_FLIGHT_CAPACITY];
static pthread_once_t ForkHandlerOnce = PTHREAD_ONCE_INIT;

/* In the child, which has only the forking thread: close is
 * async-signal-safe, and the slots are read, not changed. No prepare handler:
 * one that waited for the requests would make the host's fork wait. */
static void CloseInFlightLocksInChild(void)
{
    size_t i;
    for (i = 0; i < IN_FLIGHT_CAPACITY; ++i) {
        int stored = __atomic_load_n(&InFlightLocks[i], __ATOMIC_SEQ_CST);
        if (stored > 0)
            close(stored - 1);
    }
}

static void RegisterForkHandler(void)
{
    pthread_atfork(NULL, NULL, CloseInFlightLocksInChild);
}

/* The slot taken, or -1 when all are taken. */
static int RegisterInFlight(int fd)
{
    int i;
    pthread_once(&ForkHandlerOnce, RegisterForkHandler);
    for (i = 0; i < IN_FLIGHT_CAPACITY; ++i) {
        int expected = 0;
        if (__atomic_compare_exchange_n(&InFlightLocks[i], &expected, fd + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return i;
    }
    return -1;
}

static void UnregisterInFlight(int fd)
{
    int i;
    for (i = 0; i < IN_FLIGHT_CAPACITY; ++i) {
        int expected = fd + 1;
        if (__atomic_compare_exchange_n(&InFlightLocks[i], &expected, 0, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return;
    }
}

/* Gives the lock back on the description itself, so that no copy of it
 * (a child forked before the slot was taken) keeps it; then closes it. */
static void Unlock(int fd)
{
    flock(fd, LOCK_UN);
    UnregisterInFlight(fd);
    close(fd);
}

static int SameFile(const struct stat* one, const struct stat* other)
{
    return one->st_dev == other->st_dev && one->st_ino == other->st_ino;
}

/* Whether the path still names the file that was read, as it was read. */
static int StillAsRead(const struct stat* read, const struct stat* now)
{
    return SameFile(read, now) && read->st_size == now->st_size && read->st_mtim.tv_sec == now->st_mtim.tv_sec
        && read->st_mtim.tv_nsec == now->st_mtim.tv_nsec && read->st_ctim.tv_sec == now->st_ctim.tv_sec
        && read->st_ctim.tv_nsec == now->st_ctim.tv_nsec;
}

/* Opens the file to lock it, never blocking on a FIFO or a device: a missing
 * one is made, empty and for its owner only, by an ADD, which removes it
 * again if it fails. */
static int OpenForLock(Request* request, int adding)
{
    request->created = 0;
    for (;;) {
        request->fd = open(request->target, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (request->fd >= 0 || errno != ENOENT)
            break;
        if (!adding)
            return STEP_FILE_MISSING;
        request->fd = open(request->target, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        if (request->fd >= 0) {
            request->created = 1;
            break;
        }
        if (errno != EEXIST)
            return Fail(request, "it could not be created", errno);
    }
    if (request->fd < 0 && errno == ENXIO)
        return Fail(request, "it is no regular file", 0); /* a socket */
    if (request->fd < 0)
        return Fail(request, "it could not be opened for reading", errno);
    /* Past the registry's capacity a child may keep a copy of the
     * description, but the lock is given back on it when the request ends. */
    RegisterInFlight(request->fd);
    /* The owner's alone: not the ACL that the directory's default ACL gave it. */
    if (request->created && !CarryAccessAcl(-1, request->fd))
        return Fail(request, "it could not be created without the directory's default ACL", errno);
    if (fstat(request->fd, &request->status) != 0)
        return Fail(request, "it could not be read", errno);
    if (!S_ISREG(request->status.st_mode))
        return Fail(request, "it is no regular file", 0);
    return STEP_DONE;
}

/* An exclusive flock on a read-only descriptor of the file itself: only an
 * account that may read the file can hold it. Then the path must still name
 * the locked file: a request that committed by rename meanwhile put a new
 * one there, which is locked instead. Waits a bounded time overall, from
 * `start`: the caller may hold the installer's configuration lock, which
 * every connect of its process takes too. */
static int Lock(Request* request, int adding, const struct timespec* start)
{
    struct timespec pause = {0, 1000000};
    int relocks;
    if (!Resolve(request))
        return STEP_FAILED;
    for (relocks = 0;; ++relocks) {
        struct stat named;
        int opened = OpenForLock(request, adding);
        if (opened != STEP_DONE)
            return opened;
        while (flock(request->fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return Fail(request, "it could not be locked", errno);
            if (SecondsSince(start) >= DATA_SOURCE_FILE_LOCK_SECONDS)
                return Fail(request, "another writer held its lock for " LOCK_SECONDS_TEXT " seconds", 0);
            nanosleep(&pause, NULL);
            if (pause.tv_nsec < 64000000)
                pause.tv_nsec *= 2;
        }
        if (lstat(request->target, &named) == 0 && SameFile(&named, &request->status)) {
            /* As it stands now, under the lock. */
            if (fstat(request->fd, &request->status) != 0)
                return Fail(request, "it could not be read", errno);
            return STEP_DONE;
        }
        Unlock(request->fd);
        request->fd = -1;
        request->created = 0;
        if (relocks >= RELOCK_LIMIT || SecondsSince(start) >= DATA_SOURCE_FILE_LOCK_SECONDS)
            return Fail(request, "other writers kept replacing it while its lock was taken", 0);
    }
}

static int IsTemporaryOfTarget(const Request* request, const char* entry)
{
    size_t baseLength = strlen(request->baseName);
    size_t suffixLength = sizeof TemporarySuffix - 1;
    return entry[0] == '.' && strncmp(entry + 1, request->baseName, baseLength) == 0
        && strncmp(entry + 1 + baseLength, TemporarySuffix, suffixLength) == 0
        && strlen(entry + 1 + baseLength + suffixLength) == TEMPORARY_RANDOM_LENGTH;
}

/* Once the path names the locked file, no other request has a temporary
 * file of it open: any that is there was left by a request that was killed.
 * (A request that still held the lock of a file replaced since would find
 * another request's.) Best effort: a directory that the account may not
 * list or write keeps them. */
static void RemoveStaleTemporaryFiles(Request* request)
{
    long entries[1024]; /* aligned for the records */
    ssize_t got;
    struct stat status;
    request->directoryFd = open(request->directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (request->directoryFd < 0)
        return;
    while ((got = getdents64(request->directoryFd, entries, sizeof entries)) > 0) {
        size_t at = 0;
        while (at < (size_t)got) {
            const struct dirent64* entry = (const struct dirent64*)(const void*)((const char*)entries + at);
            if (IsTemporaryOfTarget(request, entry->d_name)
                && fstatat(request->directoryFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(status.st_mode))
                unlinkat(request->directoryFd, entry->d_name, 0);
            at += entry->d_reclen;
        }
    }
}

/* ---- read ---- */

/* The whole locked file, from its start. */
static int Read(Request* request)
{
    size_t capacity;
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

/* Room in `*array` (of elements of `size` bytes) for one more than `count`. */
static int MakeRoom(Request* request, void** array, size_t* capacity, size_t count, size_t size)
{
    size_t larger;
    void* grown;
    if (count < *capacity)
        return 1;
    larger = *capacity == 0 ? 8 : *capacity * 2;
    grown = realloc(*array, larger * size);
    if (grown == NULL)
        return Fail(request, "there was no memory for its new text", ENOMEM);
    *array = grown;
    *capacity = larger;
    return 1;
}

static int Append(Request* request, const char* bytes, size_t count)
{
    void* pieces = request->pieces;
    if (count == 0)
        return 1;
    if (!MakeRoom(request, &pieces, &request->pieceCapacity, request->pieceCount, sizeof *request->pieces))
        return 0;
    request->pieces = pieces;
    request->pieces[request->pieceCount].bytes = bytes;
    request->pieces[request->pieceCount].length = count;
    ++request->pieceCount;
    request->newLength += count;
    return 1;
}

/* A section of the name, from its header on; its end is set once found. */
static int NoteSection(Request* request, const IniHeader* header)
{
    void* sections = request->sections;
    if (!MakeRoom(request, &sections, &request->sectionCapacity, request->sectionCount, sizeof *request->sections))
        return 0;
    request->sections = sections;
    request->sections[request->sectionCount].header = header->start;
    request->sections[request->sectionCount].body = header->end;
    request->sections[request->sectionCount].end = request->length;
    ++request->sectionCount;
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

    request->section = section;
    request->sectionLength = sectionLength;
    IniScanStart(&scan, request->text, request->length, 1);
    /* Within a section of the name the next header of any name ends it;
     * outside, only the next one of the name matters. */
    while ((found = inSection ? IniNextHeader(&scan, &header)
                              : IniNextHeaderNamed(&scan, &header, name, nameLength)) == INI_SCAN_HEADER) {
        if (inSection) {
            copiedTo = CommentsBefore(request->text, sectionBody, header.start);
            request->sections[request->sectionCount - 1].end = copiedTo;
            inSection = 0;
        }
        if (IniHeaderNames(request->text, &header, name, nameLength)) {
            if (!NoteSection(request, &header) || !Append(request, request->text + copiedTo, header.start - copiedTo))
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

/* Whether the file is mounted on its own (a bind mount from the same file
 * system, which shares its directory's device): the root of a mount, or on
 * another mount than its directory. Told before any temporary file is
 * written, as a rename could never replace it. */
static int MountedOnItsOwn(const Request* request)
{
    struct statx file;
    struct statx directory;
    if (statx(request->fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) != 0)
        return 0;
    if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return (file.stx_mask & STATX_MNT_ID) != 0
        && statx(request->directoryFd, "", AT_EMPTY_PATH, STATX_MNT_ID, &directory) == 0
        && (directory.stx_mask & STATX_MNT_ID) != 0 && directory.stx_mnt_id != file.stx_mnt_id;
}

/* Whether a new file can stand in for the old one: a hard link would be
 * cut off, and extended attributes other than the access ACL, which the
 * new file takes over, would be lost. A file
 * that the account may not write is not replaced either: the in-place
 * commit then refuses, as any writer would. A file on another device than
 * its directory is mounted there on its own (a container's bind mount of
 * the one file), and a rename could not replace it. */
static int OldFileAllowsRename(const Request* request)
{
    struct stat directory;
    if (request->directoryFd < 0 || fstat(request->directoryFd, &directory) != 0
        || directory.st_dev != request->status.st_dev || MountedOnItsOwn(request))
        return 0;
    if (request->status.st_nlink != 1 || faccessat(AT_FDCWD, request->target, W_OK, AT_EACCESS) != 0)
        return 0;
    return OnlyCarriedAttributes(request->fd);
}

/* The new text into a file of its own, piece after piece. */
static int WritePieces(const Request* request, int fd)
{
    size_t at = 0;
    size_t i;
    for (i = 0; i < request->pieceCount; ++i) {
        if (!WriteAllAt(fd, request->pieces[i].bytes, request->pieces[i].length, at))
            return 0;
        at += request->pieces[i].length;
    }
    return 1;
}

/* What CommitByRename found when it did not commit. */
#define COMMIT_IN_PLACE 4 /* the directory or the old file rules a rename out; nothing written */

/* Whether the file swapped out by an exchange is the one that was read
 * (the exchange itself changed its change time). */
static int SwappedOutAsRead(const struct stat* read, const struct stat* swapped)
{
    return SameFile(read, swapped) && read->st_size == swapped->st_size
        && read->st_mtim.tv_sec == swapped->st_mtim.tv_sec && read->st_mtim.tv_nsec == swapped->st_mtim.tv_nsec;
}

/* Puts the temporary file in the target's place. Exchanged with it where
 * the file system can, so that a file that a writer taking no lock renamed
 * there after the last check is seen, and put back: the request then reads
 * again. Elsewhere a rename, which leaves that moment open. */
static int Replace(Request* request, const char* temporary)
{
    struct stat swapped;
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, request->target, RENAME_EXCHANGE) == 0) {
        if (lstat(temporary, &swapped) == 0 && SwappedOutAsRead(&request->status, &swapped)) {
            unlink(temporary);
            return STEP_DONE;
        }
        if (renameat2(AT_FDCWD, temporary, AT_FDCWD, request->target, RENAME_EXCHANGE) == 0) {
            unlink(temporary);
            return STEP_FILE_CHANGED;
        }
        /* Cannot happen where the first exchange could: the new text stays. */
        unlink(temporary);
        return STEP_DONE;
    }
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        if (rename(temporary, request->target) == 0)
            return STEP_DONE;
    }
    /* A file mounted on its own where the device check could not tell (a
     * bind mount from the same file system). */
    if (errno == EBUSY || errno == EXDEV)
        return COMMIT_IN_PLACE;
    return Fail(request, "the temporary file beside it could not be renamed over it", errno);
}

/* By a temporary file beside the target, renamed over it. */
static int CommitByRename(Request* request)
{
    char temporary[PATH_MAX];
    struct stat created;
    struct stat named;
    int fd;
    int result = STEP_FAILED;
    mode_t mode = request->status.st_mode & 07777;
    int length = snprintf(temporary, sizeof temporary, "%s/.%s%sXXXXXX", request->directory, request->baseName,
                          TemporarySuffix);
    if (length < 0 || (size_t)length >= sizeof temporary)
        return COMMIT_IN_PLACE;
    fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return COMMIT_IN_PLACE;
    if (fstat(fd, &created) == 0
        && (created.st_uid != request->status.st_uid || created.st_gid != request->status.st_gid)
        && fchown(fd, request->status.st_uid, request->status.st_gid) != 0) {
        close(fd);
        unlink(temporary);
        return COMMIT_IN_PLACE;
    }
    /* Not the ACL that the directory's default ACL gave the new file. */
    if (!CarryAccessAcl(request->fd, fd)) {
        int error = errno;
        close(fd);
        unlink(temporary);
        if (request->fd >= 0)
            return COMMIT_IN_PLACE;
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
        else if (lstat(request->target, &named) != 0 || !StillAsRead(&request->status, &named))
            result = STEP_FILE_CHANGED; /* an unlocked writer: read it again */
        else if ((result = Replace(request, temporary)) == STEP_DONE) {
            /* The new text is in place; a directory that cannot be synced
             * only leaves the rename to the file system's own time. */
            fsync(request->directoryFd);
            return STEP_DONE;
        }
    }
    if (fd >= 0)
        close(fd);
    unlink(temporary);
    return result;
}

/* In the old file itself (InPlaceCommit.h), opened without blocking, and
 * only while the path names the very file that was read, unchanged. */
static int CommitInPlace(Request* request)
{
    struct stat opened;
    InPlaceResult result;
    int fd = open(request->target, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0 && errno == ENXIO)
        return Fail(request, "it is no regular file", 0); /* a FIFO without a reader, a socket */
    if (fd < 0)
        return Fail(request, "it could not be opened for writing", errno);
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        return Fail(request, "it is no regular file", 0);
    }
    if (!StillAsRead(&request->status, &opened)) {
        close(fd);
        return STEP_FILE_CHANGED; /* replaced or written since it was read: read it again */
    }
    if (!CommitSectionsInPlace(fd, request->text, request->length, request->sections, request->sectionCount,
                               request->section, request->sectionLength, &result)) {
        close(fd);
        request->damaged = result.damaged;
        return Fail(request, result.failure, result.error);
    }
    close(fd);
    return STEP_DONE;
}

/* chattr +a: neither commit can change the file (no rename over it, no
 * write but at its end), and the system's own error would not say why. */
static int AppendOnly(const Request* request)
{
    int flags = 0;
    return ioctl(request->fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

static int Commit(Request* request)
{
    FileSizeSignalGuard guard;
    int committed;
    if (AppendOnly(request))
        return Fail(request, "it is append-only (chattr +a), which lets no program change what it holds", 0);
    BlockFileSizeSignal(&guard);
    committed = OldFileAllowsRename(request) ? CommitByRename(request) : COMMIT_IN_PLACE;
    if (committed == COMMIT_IN_PLACE)
        committed = CommitInPlace(request);
    UnblockFileSizeSignal(&guard);
    return committed;
}

/* ---- release ---- */

/* A file that a failed ADD made to lock is removed again, while it is still
 * the empty file it made. */
static void RemoveCreatedFile(const Request* request)
{
    struct stat named;
    struct stat held;
    if (request->created && fstat(request->fd, &held) == 0 && held.st_size == 0
        && lstat(request->target, &named) == 0 && SameFile(&named, &held))
        unlink(request->target);
}

static void Release(Request* request, int failed)
{
    if (request->fd >= 0) {
        if (failed)
            RemoveCreatedFile(request);
        Unlock(request->fd);
    }
    if (request->directoryFd >= 0)
        close(request->directoryFd);
    free(request->text);
    free(request->pieces);
    free(request->sections);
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

static void StartRequest(Request* request, const char* path)
{
    memset(request, 0, sizeof *request);
    request->path = path;
    request->directoryFd = -1;
    request->fd = -1;
}

/* One locked read, build and commit. */
static int Change(Request* request, const char* name, size_t nameLength, const char* section, size_t sectionLength,
                  int holdsPassword, const struct timespec* start, DataSourceFileOutcome* outcome)
{
    int step = Lock(request, section != NULL, start);
    if (step == STEP_FILE_MISSING) {
        *outcome = DATA_SOURCE_FILE_UNCHANGED; /* nothing to remove, nothing to create */
        return STEP_DONE;
    }
    if (step != STEP_DONE)
        return step;
    RemoveStaleTemporaryFiles(request);
    if (!Read(request)
        || !FileExposureAllowsWrite(request->path, request->target, request->fd, &request->status,
                                    section != NULL && holdsPassword, request->failure, sizeof request->failure)
        || !Build(request, name, nameLength, section, sectionLength))
        return STEP_FAILED;
    if (Unchanged(request) && !request->created) {
        *outcome = DATA_SOURCE_FILE_UNCHANGED;
        return STEP_DONE;
    }
    step = Commit(request);
    if (step == STEP_DONE)
        *outcome = DATA_SOURCE_FILE_CHANGED;
    return step;
}

DataSourceFileOutcome ChangeDataSourceFile(const char* path, const char* name, size_t nameLength,
                                           const char* section, size_t sectionLength, int holdsPassword,
                                           char* message, size_t messageSize)
{
    Request request;
    struct timespec start;
    DataSourceFileOutcome outcome = DATA_SOURCE_FILE_REFUSED;
    int rereads;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (rereads = 0;; ++rereads) {
        int step;
        StartRequest(&request, path);
        step = Change(&request, name, nameLength, section, sectionLength, holdsPassword, &start, &outcome);
        if (step != STEP_FILE_CHANGED)
            break;
        if (rereads >= REREAD_LIMIT) {
            Fail(&request, "another program kept changing it while it was read", 0);
            break;
        }
        Release(&request, 1);
    }
    if (outcome == DATA_SOURCE_FILE_REFUSED)
        Describe(&request, message, messageSize);
    Release(&request, outcome == DATA_SOURCE_FILE_REFUSED);
    return outcome;
}
