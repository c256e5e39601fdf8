/*
 * Adds, replaces or removes one section of odbc.ini with little beyond the system calls this
 * takes. A tag call first reads the driver file and checks write access, then locks the directory,
 * reads both files into the caller's buffer, scans it for the section and commits. The usual
 * commit gathers slices of that buffer into a temporary file and renames it; the in-place one
 * writes to the existing file. Requests give 1 on success and 0 on failure, and the lock lasts
 * until the directory's descriptor is closed.
 */
#include "FloorRequest.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

/* The two environment variables of unixODBC's rule, read on every call. */
static const char* volatile gVariable;

void FloorFilesIn(FloorFiles* files, const char* directory)
{
    snprintf(files->directory, sizeof files->directory, "%s", directory);
    snprintf(files->driverFile, sizeof files->driverFile, "%s/odbcinst.ini", directory);
    snprintf(files->dataSourceFile, sizeof files->dataSourceFile, "%s/odbc.ini", directory);
    /* In the same directory as odbc.ini, because rename cannot move a file across file systems. */
    snprintf(files->temporaryFile, sizeof files->temporaryFile, "%s/.odbc.ini.floor", directory);
}

/* The buffer must start zeroed or come from an earlier call, since realloc is given its pointer.
   The bytes get no terminating null, so readers must go by length. */
static int ReadWhole(const char* path, int flags, FloorBuffer* buffer)
{
    struct stat status;
    ssize_t got;
    const int file = open(path, flags | O_CLOEXEC);
    if (file < 0)
        return 0;
    if (fstat(file, &status) != 0) {
        close(file);
        return 0;
    }
    /* The extra byte keeps the allocation non-empty for an empty file: size 0 asks for 1 byte,
       size 100 for 101. If realloc fails, the old block still belongs to the buffer. */
    if ((size_t)status.st_size + 1 > buffer->capacity) {
        char* grown = realloc(buffer->bytes, (size_t)status.st_size + 1);
        if (grown == NULL) {
            close(file);
            return 0;
        }
        buffer->bytes = grown;
        buffer->capacity = (size_t)status.st_size + 1;
    }
    got = read(file, buffer->bytes, (size_t)status.st_size + 1);
    close(file);
    if (got < 0)
        return 0;
    buffer->length = (size_t)got;
    return 1;
}

/* One pass over the headers: each '[' that starts a line (the only bytes
 * looked at one by one), its name compared where it lies. Gives the first
 * section of that name, from its header to the next header, and goes on to
 * the end, as a request that must find every section of the name does.
 * Returns 0 when there is none. */
static int FindSection(const char* text, size_t length, const char* name, size_t* start, size_t* end)
{
    const size_t nameLength = strlen(name);
    size_t position = 0;
    int found = 0;
    for (;;) {
        const char* bracket = memchr(text + position, '[', length - position);
        size_t header;
        if (bracket == NULL)
            break;
        header = (size_t)(bracket - text);
        position = header + 1;
        /* A '[' inside a line, as in a value, is no header. */
        if (header > 0 && text[header - 1] != '\n')
            continue;
        /* found is 0 before a match, 1 while the section's end is open and 2 once it is known.
           This test comes before the match below, or a header would end its own section. In
           "[a]\nx=1\n[b]\n", the name "a" gives start 0 and end 8. */
        if (found == 1) {
            *end = header;
            found = 2;
        }
        /* The bound is tested first, so neither the ']' nor the name is read past the text. Case
           is ignored, and a later section of the same name changes nothing. */
        if (header + 1 + nameLength < length && text[header + 1 + nameLength] == ']'
            && strncasecmp(text + header + 1, name, nameLength) == 0 && found == 0) {
            *start = header;
            found = 1;
        }
    }
    if (found == 1)
        *end = length;
    return found != 0;
}

/* The pieces are written in array order. The file is synced before the rename so that odbc.ini
   never names contents not yet on disk; the directory's sync then makes the rename itself durable. */
static int Commit(const FloorFiles* files, int directory, const struct iovec* pieces, int count)
{
    const int file = open(files->temporaryFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return 0;
    if (writev(file, pieces, count) < 0 || fsync(file) != 0) {
        close(file);
        return 0;
    }
    close(file);
    return rename(files->temporaryFile, files->dataSourceFile) == 0 && fsync(directory) == 0;
}

/* Waits until the lock is granted. It is on the directory because a rename gives odbc.ini a new
   inode, and a lock on the old one would no longer exclude anyone opening the new file. */
static int LockDirectory(const FloorFiles* files)
{
    const int directory = open(files->directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0 && flock(directory, LOCK_EX) != 0) {
        close(directory);
        return -1;
    }
    return directory;
}

/* Both requests begin alike: the lock, the driver file, the data sources. */
static int BeginRequest(const FloorFiles* files, FloorBuffer* buffer)
{
    const int directory = LockDirectory(files);
    if (directory < 0)
        return -1;
    /* Both reads share one buffer, so the order matters: afterwards it holds odbc.ini, which the
       callers scan. */
    if (!ReadWhole(files->driverFile, O_RDONLY, buffer) || !ReadWhole(files->dataSourceFile, O_RDONLY, buffer)) {
        close(directory);
        return -1;
    }
    return directory;
}

/* A name that is not there counts as success, and nothing is written. */
static int RemoveRequest(const FloorFiles* files, const char* name, FloorBuffer* buffer)
{
    size_t start = 0;
    size_t end = 0;
    int done = 1;
    const int directory = BeginRequest(files, buffer);
    if (directory < 0)
        return 0;
    if (FindSection(buffer->bytes, buffer->length, name, &start, &end)) {
        struct iovec pieces[2] = {{buffer->bytes, start}, {buffer->bytes + end, buffer->length - end}};
        done = Commit(files, directory, pieces, 2);
    }
    close(directory);
    return done;
}

static int AddRequest(const FloorFiles* files, const char* name, const char* section, size_t sectionLength,
                      FloorBuffer* buffer)
{
    size_t start = 0;
    size_t end = 0;
    int done;
    const int directory = BeginRequest(files, buffer);
    if (directory < 0)
        return 0;
    if (FindSection(buffer->bytes, buffer->length, name, &start, &end)) {
        /* The slices point into the read buffer, which must not be reused or grown until the
           commit returns. */
        struct iovec pieces[3] = {{buffer->bytes, start},
                                  {(void*)section, sectionLength},
                                  {buffer->bytes + end, buffer->length - end}};
        done = Commit(files, directory, pieces, 3);
    } else {
        static const char newline[] = "\n";
        /* Without this newline a header appended to an unfinished last line would not start a
           line, and FindSection would miss it. When none is needed, the piece has length 0 and
           adds nothing. */
        const int needsNewline = buffer->length > 0 && buffer->bytes[buffer->length - 1] != '\n';
        struct iovec pieces[3] = {{buffer->bytes, buffer->length},
                                  {(void*)newline, needsNewline ? 1u : 0u},
                                  {(void*)section, sectionLength}};
        done = Commit(files, directory, pieces, 3);
    }
    close(directory);
    return done;
}

/* The driver presence test: the environment, then odbcinst.ini read, and
 * the right to write it asked (the driver key is opened with full access). */
static int PresenceTest(const FloorFiles* files, FloorBuffer* buffer)
{
    /* The values go unused, as the paths come from files; storing them through a volatile pointer
       makes each store one the compiler must keep. */
    gVariable = getenv("ODBCSYSINI");
    gVariable = getenv("ODBCINSTINI");
    return ReadWhole(files->driverFile, O_RDONLY, buffer) && access(files->driverFile, W_OK) == 0;
}

/* A short write counts as failure. */
static int WriteAt(int file, const char* bytes, size_t count, size_t offset)
{
    return pwrite(file, bytes, count, (off_t)offset) == (ssize_t)count;
}

/* In the old file, the writes and syncs of the in-place commit of a new
 * section: appended with the first byte of each line ';', synced, its header
 * opened, synced, its body opened, synced. */
static int AppendInPlace(const FloorFiles* files, const char* section, size_t sectionLength, size_t length)
{
    char commented[1024];
    const char* header = memchr(section, '\n', sectionLength);
    /* Offset of the first byte after the header line: 4 for "[a]\nx=1\n\n". */
    const size_t body = header == NULL ? sectionLength : (size_t)(header - section) + 1;
    size_t at;
    int done;
    const int file = open(files->dataSourceFile, O_WRONLY | O_CLOEXEC);
    if (file < 0 || sectionLength > sizeof commented) {
        if (file >= 0)
            close(file);
        return 0;
    }
    memcpy(commented, section, sectionLength);
    for (at = 0; at < sectionLength;) {
        const char* newline = memchr(section + at, '\n', sectionLength - at);
        /* A blank line keeps its newline, since a ';' there would join it to the next line.
           "[a]\nx=1\n\n" becomes ";a]\n;=1\n\n". */
        if (section[at] != '\n')
            commented[at] = ';';
        if (newline == NULL)
            break;
        at = (size_t)(newline - section) + 1;
    }
    /* Each sync puts one stage on disk before the next begins. With length 100 and body 4, the
       commented section goes to offset 100, then '[' alone to 100, then the real body to 104. A
       failure stops the chain there. */
    done = WriteAt(file, commented, sectionLength, length) && fsync(file) == 0 && WriteAt(file, section, 1, length)
        && fsync(file) == 0 && WriteAt(file, section + body, sectionLength - body, length + body) && fsync(file) == 0;
    close(file);
    return done;
}

int FloorTagAddInPlace(const FloorFiles* files, const char* name, const char* section, size_t sectionLength,
                       FloorBuffer* buffer)
{
    size_t start = 0;
    size_t end = 0;
    int done;
    int directory;
    /* The directory is opened only if the presence test passed, so a failure here leaves no
       descriptor to close. */
    if (!PresenceTest(files, buffer) || (directory = BeginRequest(files, buffer)) < 0)
        return 0;
    /* New names only: the end of the file is where they go. */
    done = !FindSection(buffer->bytes, buffer->length, name, &start, &end) && buffer->length > 0
        && buffer->bytes[buffer->length - 1] == '\n' && AppendInPlace(files, section, sectionLength, buffer->length);
    /* Held until now so that the end of file found by the read stays the place to append, for
       others that take the same lock. */
    close(directory);
    return done;
}

/* odbcinst.ini is read twice: here before the lock is taken, then again under it. */
int FloorTagAdd(const FloorFiles* files, const char* name, const char* section, size_t sectionLength,
                FloorBuffer* buffer)
{
    return PresenceTest(files, buffer) && AddRequest(files, name, section, sectionLength, buffer);
}

int FloorTagRemove(const FloorFiles* files, const char* name, FloorBuffer* buffer)
{
    return PresenceTest(files, buffer) && RemoveRequest(files, name, buffer);
}

/* Takes the lock but reads nothing, so odbc.ini need not exist yet. */
int FloorCommitText(const FloorFiles* files, const char* text, size_t length)
{
    struct iovec piece = {(void*)text, length};
    int done;
    const int directory = LockDirectory(files);
    if (directory < 0)
        return 0;
    done = Commit(files, directory, &piece, 1);
    close(directory);
    return done;
}

void FloorBufferFree(FloorBuffer* buffer)
{
    free(buffer->bytes);
    /* Back to the zeroed state, so the buffer can be used again or freed twice. */
    buffer->bytes = NULL;
    buffer->length = buffer->capacity = 0;
}
