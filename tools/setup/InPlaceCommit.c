/* See InPlaceCommit.h. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "tools/setup/InPlaceCommit.h"

#include "platform/posix/IniSections.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static const char FailureNoRoom[] = "there was no room for its new text";
static const char FailureNoMemory[] = "there was no memory for its new text";
static const char FailureWrite[] = "its new text could not be written in place";
static const char FailureSync[] = "its new text could not be synced";
static const char FailureDamaged[] = "its new text could not be written in place, nor its old bytes written back";

static const char Comment = ';';

typedef struct {
    int fd;
    const char* text;
    size_t length;
    const InPlaceSection* sections;
    size_t count;
    size_t appendedAt; /* where the appended bytes start; the old length when none */
    int appended;      /* bytes were written past the old end */
    int touched;       /* bytes of the old sections were written */
    InPlaceResult* result;
} Commit;

static int Failed(Commit* commit, const char* failure, int error)
{
    commit->result->failure = failure;
    commit->result->error = error;
    return 0;
}

int WriteAllAt(int fd, const char* bytes, size_t count, size_t offset)
{
    size_t written = 0;
    while (written < count) {
        ssize_t step = pwrite(fd, bytes + written, count - written, (off_t)(offset + written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            return 0;
        if (step == 0) {
            errno = EIO;
            return 0;
        }
        written += (size_t)step;
    }
    return 1;
}

static int Write(Commit* commit, const char* bytes, size_t count, size_t offset)
{
    if (count == 0 || WriteAllAt(commit->fd, bytes, count, offset))
        return 1;
    return Failed(commit, FailureWrite, errno);
}

static int Sync(Commit* commit)
{
    if (fsync(commit->fd) == 0)
        return 1;
    return Failed(commit, FailureSync, errno);
}

/* Whether the reader takes the piece for anything but blank or comment. */
static int PieceCounts(const char* text, size_t start, size_t end)
{
    IniPieceKind kind = IniPieceKindOf(text, start, end);
    return kind == INI_PIECE_HEADER || kind == INI_PIECE_OTHER;
}

/* text[start, end) into `copy`, each piece that counts commented; the
 * stretch that differs from the text is [*first, *last), empty when none. */
static void Commented(const char* text, size_t start, size_t end, char* copy, size_t* first, size_t* last)
{
    size_t at = start;
    *first = end;
    *last = end;
    memcpy(copy, text + start, end - start);
    while (at < end) {
        size_t pieceEnd = IniPieceEnd(text, end, at);
        if (PieceCounts(text, at, pieceEnd)) {
            copy[at - start] = Comment;
            if (*first == end)
                *first = at;
            *last = at + 1;
        }
        at = pieceEnd;
    }
    if (*first == end)
        *first = *last = start;
}

/* The bodies of every section, synced, then their headers, synced. */
static int TakeOut(Commit* commit, char* scratch)
{
    size_t i;
    int wrote = 0;
    for (i = 0; i < commit->count; ++i) {
        const InPlaceSection* section = &commit->sections[i];
        size_t first;
        size_t last;
        Commented(commit->text, section->body, section->end, scratch, &first, &last);
        commit->touched = 1;
        if (!Write(commit, scratch + (first - section->body), last - first, first))
            return 0;
        wrote = wrote || last > first;
    }
    if (wrote && !Sync(commit))
        return 0;
    wrote = 0;
    for (i = 0; i < commit->count; ++i) {
        const InPlaceSection* section = &commit->sections[i];
        if (!PieceCounts(commit->text, section->header, section->body))
            continue;
        if (!Write(commit, &Comment, 1, section->header))
            return 0;
        wrote = 1;
    }
    return !wrote || Sync(commit);
}

/* Whether `section` can go into the bytes of the old one: the same length,
 * each newline where the old one has it, and no NUL in the old one, so that
 * no piece of the file starts or ends elsewhere, whatever part of the write
 * lands. */
static int SameShape(const Commit* commit, const InPlaceSection* old, const char* section, size_t sectionLength)
{
    size_t i;
    if (old->end - old->header != sectionLength)
        return 0;
    for (i = 0; i < sectionLength; ++i) {
        char was = commit->text[old->header + i];
        if (was == '\0' || (was == '\n') != (section[i] == '\n'))
            return 0;
    }
    return 1;
}

static int Overwrite(Commit* commit, const InPlaceSection* old, const char* section, size_t sectionLength)
{
    size_t first = 0;
    size_t last = sectionLength;
    while (first < last && section[first] == commit->text[old->header + first])
        ++first;
    while (last > first && section[last - 1] == commit->text[old->header + last - 1])
        --last;
    if (first == last)
        return 1;
    commit->touched = 1;
    return Write(commit, section + first, last - first, old->header + first) && Sync(commit);
}

/* Past the old end, commented, synced; its header opened, synced; its body
 * opened, synced. */
static int Append(Commit* commit, const char* section, size_t sectionLength, char* scratch)
{
    size_t lead = commit->length > 0 && commit->text[commit->length - 1] != '\n' ? 1 : 0;
    size_t headerEnd = IniPieceEnd(section, sectionLength, 0);
    size_t first;
    size_t last;
    size_t at;
    scratch[0] = '\n';
    Commented(section, 0, sectionLength, scratch + lead, &first, &last);
    commit->appendedAt = commit->length + lead;
    /* Commented, what lands of it reads as nothing: a write that runs out of
     * room is cut off again, with no room reserved before. */
    commit->appended = 1;
    if (!WriteAllAt(commit->fd, scratch, lead + sectionLength, commit->length))
        return Failed(commit, errno == ENOSPC || errno == EDQUOT ? FailureNoRoom : FailureWrite, errno);
    if (!Sync(commit))
        return 0;
    at = commit->appendedAt;
    if (!Write(commit, section, 1, at) || !Sync(commit))
        return 0;
    return Write(commit, section + headerEnd, sectionLength - headerEnd, at + headerEnd) && Sync(commit);
}

/* The old bytes back, each section's header before its body, and the file
 * cut back to its old length. */
static int RollBack(Commit* commit)
{
    size_t i;
    if (commit->appended && ftruncate(commit->fd, (off_t)commit->length) != 0)
        return 0;
    for (i = 0; commit->touched && i < commit->count; ++i) {
        const InPlaceSection* section = &commit->sections[i];
        if (!WriteAllAt(commit->fd, commit->text + section->header, section->body - section->header, section->header)
            || !WriteAllAt(commit->fd, commit->text + section->body, section->end - section->body, section->body))
            return 0;
    }
    return fsync(commit->fd) == 0;
}

static size_t Longest(const InPlaceSection* sections, size_t count, size_t atLeast)
{
    size_t longest = atLeast;
    size_t i;
    for (i = 0; i < count; ++i) {
        if (sections[i].end - sections[i].body > longest)
            longest = sections[i].end - sections[i].body;
    }
    return longest;
}

int CommitSectionsInPlace(int fd, const char* text, size_t length, const InPlaceSection* sections, size_t count,
                          const char* section, size_t sectionLength, InPlaceResult* result)
{
    Commit commit;
    char* scratch;
    int done;
    commit.fd = fd;
    commit.text = text;
    commit.length = length;
    commit.sections = sections;
    commit.count = count;
    commit.appendedAt = length;
    commit.appended = 0;
    commit.touched = 0;
    commit.result = result;
    result->failure = NULL;
    result->error = 0;
    result->damaged = 0;
    scratch = malloc(Longest(sections, count, section != NULL ? sectionLength + 1 : 0) + 1);
    if (scratch == NULL)
        return Failed(&commit, FailureNoMemory, ENOMEM);
    if (section != NULL && count > 0 && SameShape(&commit, &sections[0], section, sectionLength)) {
        done = Overwrite(&commit, &sections[0], section, sectionLength);
        commit.sections = sections + 1;
        commit.count = count - 1;
        done = done && TakeOut(&commit, scratch);
        commit.sections = sections;
        commit.count = count;
    } else {
        done = (section == NULL || Append(&commit, section, sectionLength, scratch)) && TakeOut(&commit, scratch);
    }
    free(scratch);
    if (!done && !RollBack(&commit)) {
        result->failure = FailureDamaged;
        result->damaged = 1;
    }
    return done;
}
