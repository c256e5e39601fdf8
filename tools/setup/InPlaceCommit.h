/* The commit in the old file itself, where no new file can stand in for it.
 * It writes no byte of any other data source: nothing is moved, padded or
 * rewritten, so that a reader, a kill or a write cut short mid-commit finds
 * every other data source as it was. It relies on how unixODBC's reader
 * takes the file (platform/posix/IniSections.h): a piece that begins with
 * ';' is skipped; of two sections of one name the first wins; a key before
 * any header of its own joins the section above.
 *
 *   take out  a section: the first byte of each of its body's pieces turned
 *             into ';', synced, then its header's, synced. Every newline stays
 *             where it is, so no other line changes; the body goes first, as
 *             its keys would otherwise join the section above
 *   append    a section: after the last byte (and a newline where the file
 *             lacks its last one), with the first byte of each of its pieces
 *             ';', synced; then its header opened, synced; then its body,
 *             synced. Its keys never stand open below another header
 *   replace   a section of the very shape of the old one (each newline where
 *             the old one has it, no NUL in the old one) goes into its bytes,
 *             synced: no line start of the file moves. Any other is appended
 *             and the old one then taken out, so that readers find the old one
 *             until the new one is whole (meanwhile the name stands twice)
 *
 * The file grows only by bytes written at its end, never through a hole. On
 * any failure the old bytes are written back (headers first) and what was
 * appended is cut off. Commented lines stay where a section was taken out,
 * and every later commit keeps them as it keeps any comment: none can tell
 * them from an administrator's own. */
#ifndef PLENK_TOOLS_SETUP_IN_PLACE_COMMIT_H
#define PLENK_TOOLS_SETUP_IN_PLACE_COMMIT_H

#include <stddef.h>

/* A section of the data source in the old text. */
typedef struct {
    size_t header; /* its header piece's first byte */
    size_t body;   /* the byte after its header piece */
    size_t end;    /* the byte after its last line */
} InPlaceSection;

typedef struct {
    const char* failure; /* the clause about the file, on failure */
    int error;           /* the system's error, 0 when the clause says it all */
    int damaged;         /* the old bytes could not be written back */
} InPlaceResult;

/* Into the open file `fd`, which holds `text` (`length` bytes): every one of
 * `sections` (in file order) is taken out, and `section` (NULL for none) takes
 * the first one's place as above, or is appended where there is none. 1 when
 * committed, else 0 with `result` saying why. */
int CommitSectionsInPlace(int fd, const char* text, size_t length, const InPlaceSection* sections, size_t count,
                          const char* section, size_t sectionLength, InPlaceResult* result);

/* All `count` bytes at `offset`, however many writes that takes (the rename
 * commit's temporary file too). 0 with errno set when one fails. */
int WriteAllAt(int fd, const char* bytes, size_t count, size_t offset);

#endif
