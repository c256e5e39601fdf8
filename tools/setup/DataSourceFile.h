/* The data source file (odbc.ini) as the setup library changes it: one
 * request at a time across threads and processes, one read, and at most one
 * commit that either lands whole or leaves the file byte for byte and mode
 * for mode as it was.
 *
 * The protocol, one step a function in DataSourceFile.c:
 *   lock     an exclusive flock on a read-only descriptor of the file that
 *            the name finally names, so that only an account that may read
 *            it can hold the lock; then the path must still name the locked
 *            file (after another request's rename it names a new one, which
 *            is locked instead). An ADD that finds no file makes it, empty,
 *            mode 0600, and removes it again when it fails; a REMOVE that
 *            finds none is done. Waited for at most
 *            DATA_SOURCE_FILE_LOCK_SECONDS. Then a temporary file that a
 *            killed request left there is removed
 *   read     the whole file once; only a regular file, opened without
 *            blocking
 *   check    that the file may take the change: no password where every
 *            account reads it, nothing planted by another account
 *            (FileExposure.h)
 *   build    the new text: only the sections of the data source change
 *   commit   by rename where the directory and the old file allow it, else
 *            in place with the old bytes written back on any failure (also
 *            where the rename finds the file mounted on its own); either
 *            only while the path names the file read, unchanged (else a
 *            writer that takes no lock changed it, and it is read again a
 *            bounded number of times); the rename exchanges the two files
 *            where it can, so that a file renamed there after that check is
 *            put back
 *   release  the lock and the memory
 * Every descriptor is close-on-exec, and a child forked while a request
 * runs closes its copy of the lock's descriptor.
 * Only the sections of the data source change; every other byte stays. A
 * section runs from its header to the next header, less the comment lines
 * directly before that header, which belong to it; headers are found as
 * unixODBC's reader finds them (platform/posix/IniSections.h). */
#ifndef PLENK_TOOLS_SETUP_DATA_SOURCE_FILE_H
#define PLENK_TOOLS_SETUP_DATA_SOURCE_FILE_H

#include <stddef.h>

#define DATA_SOURCE_FILE_LOCK_SECONDS 30

/* What a change did. */
typedef enum {
    DATA_SOURCE_FILE_CHANGED,   /* committed */
    DATA_SOURCE_FILE_UNCHANGED, /* nothing to change, nothing written */
    DATA_SOURCE_FILE_REFUSED    /* nothing written; the message says why */
} DataSourceFileOutcome;

/* Replaces the sections named `name` (compared without regard to case) by
 * `section`: the first one in its place, or `section` appended after the
 * rest when there is none; any further one is removed. With `section` NULL
 * every section of that name is removed, and a missing file stays missing.
 * A missing file is created for an ADD, mode 0600. A section that
 * `holdsPassword` is not written to a file that every account may read. On
 * refusal `message` holds a reason that names the file and the system's
 * error text, and never the name or the section's text. */
DataSourceFileOutcome ChangeDataSourceFile(const char* path, const char* name, size_t nameLength,
                                           const char* section, size_t sectionLength, int holdsPassword,
                                           char* message, size_t messageSize);

#endif
