/* What the tag's installer requests cannot do without on real files, made
 * bare: the floor beside the driver setup library's own requests.
 *
 * Per request: the directory of the data source file opened and locked
 * (flock; its descriptor serves the directory's fsync too), one read of
 * odbcinst.ini (the installer must find the driver's Setup entry), one read
 * of odbc.ini and one scan of it for the data source's section, and only
 * where the text changes one commit: a temporary file beside odbc.ini,
 * written (the unchanged bytes straight from the read buffer), fsynced,
 * renamed over odbc.ini, the directory fsynced (or, in place, the writes and
 * syncs of the in-place commit). Nothing is parsed beyond
 * section headers; no request is checked.
 *
 * Plain C, so that the floor program (GoalFloor.c) starts as a bare C
 * program does. */
#ifndef PLENK_BENCH_FLOOR_REQUEST_H
#define PLENK_BENCH_FLOOR_REQUEST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The paths of one configuration directory, formed once by the caller. */
typedef struct {
    char directory[4096];
    char driverFile[4200];
    char dataSourceFile[4200];
    char temporaryFile[4200];
} FloorFiles;

/* A read buffer kept between requests, grown as needed. */
typedef struct {
    char* bytes;
    size_t length;
    size_t capacity;
} FloorBuffer;

void FloorFilesIn(FloorFiles* files, const char* directory);

/* The tag's ADD: the driver presence test's read of odbcinst.ini, then the
 * addition request, which replaces a section of the name in its place.
 * `section` is the whole text of the section it writes ("[name]\n...\n\n"). */
int FloorTagAdd(const FloorFiles* files, const char* name, const char* section, size_t sectionLength,
                FloorBuffer* buffer);

/* The tag's ADD of a new name where the file is committed in place: the same
 * reads and scan, then the in-place commit's writes and syncs of an appended
 * section (tools/setup/InPlaceCommit.h). A name that is there, or a file
 * that does not end in a newline, fails it. */
int FloorTagAddInPlace(const FloorFiles* files, const char* name, const char* section, size_t sectionLength,
                       FloorBuffer* buffer);

/* The tag's REMOVE: the presence test's read, then the removal request. */
int FloorTagRemove(const FloorFiles* files, const char* name, FloorBuffer* buffer);

/* The commit alone: `text` becomes odbc.ini, durably. Used to lay a file
 * down before a measurement, so that none of its dirty pages is left for
 * the measured request's fsync to write. */
int FloorCommitText(const FloorFiles* files, const char* text, size_t length);

void FloorBufferFree(FloorBuffer* buffer);

#ifdef __cplusplus
}
#endif

#endif
