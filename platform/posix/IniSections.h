/* Where unixODBC's reader finds the sections of an ini file (odbcinst.ini,
 * odbc.ini): the one rule that the driver presence test and the driver setup
 * library's writer share, so that neither disagrees with the reader or with
 * the other.
 *
 * The reader takes a file in pieces of at most INI_PIECE_LENGTH bytes (fgets
 * into a buffer of 1000): a piece ends after a newline or at that length, and
 * a longer line goes on as pieces of its own. A piece is text up to its first
 * NUL. Before the first header only blank and comment pieces may stand, and
 * the first header starts its piece; anything else there leaves the reader
 * with no file at all. After it, a piece whose first non-blank byte is '[' is
 * a header. Its name runs to the first ']', or to the end of the piece's
 * text, without the blanks around it, and is compared without regard to
 * ASCII case. Blanks are what the C library's isspace takes for blank in the
 * C locale.
 *
 * Plain C, with no state of its own: the C setup library and the C++ tag
 * library both compile it. */
#ifndef PLENK_PLATFORM_POSIX_INI_SECTIONS_H
#define PLENK_PLATFORM_POSIX_INI_SECTIONS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INI_PIECE_LENGTH 999

typedef enum {
    INI_PIECE_BLANK,   /* nothing but blanks, or a NUL first */
    INI_PIECE_COMMENT, /* '#' or ';' first */
    INI_PIECE_HEADER,  /* '[' first */
    INI_PIECE_OTHER    /* a key, or any other text */
} IniPieceKind;

/* The end of the piece that starts at `start` (start < length). */
size_t IniPieceEnd(const char* text, size_t length, size_t start);

/* What the reader takes the piece [start, end) for. */
IniPieceKind IniPieceKindOf(const char* text, size_t start, size_t end);

/* A header as the scan finds it. */
typedef struct {
    size_t start;      /* the piece's first byte */
    size_t end;        /* the byte after the piece */
    size_t nameStart;  /* the name, trimmed */
    size_t nameLength;
} IniHeader;

/* The headers of a text, in file order. The text may come in parts, through
 * a buffer that holds the file from some offset on: a scan that needs bytes
 * beyond the buffer says so, and the caller moves the bytes from
 * IniScanKept() on to the front of the buffer, reads more after them and
 * tells the scan with IniScanMoved(). The bytes kept are fewer than
 * INI_PIECE_LENGTH. */
typedef struct {
    const char* text;
    size_t length;
    int ended;          /* no bytes follow the buffer's */
    size_t at;          /* where the scan goes on */
    size_t lineStart;   /* a piece boundary of the line that `at` is in */
    int pastFirstHeader;
    size_t keep;        /* with INI_SCAN_MORE: the first byte still needed */
} IniScan;

#define INI_SCAN_REFUSED (-1) /* the reader takes the text for no file at all */
#define INI_SCAN_END 0
#define INI_SCAN_HEADER 1
#define INI_SCAN_MORE 2 /* only where the text has not ended */

void IniScanStart(IniScan* scan, const char* text, size_t length, int ended);

/* The next header. Before the first header only blank and comment pieces
 * may stand: anything else refuses the text. */
int IniNextHeader(IniScan* scan, IniHeader* header);

/* The next header that carries `name` (of `nameLength` bytes), as
 * IniNextHeader and IniHeaderNames find it: the headers between are passed
 * over, most of them without finding their piece's end or their name. */
int IniNextHeaderNamed(IniScan* scan, IniHeader* header, const char* name, size_t nameLength);

/* After INI_SCAN_MORE: the offset from which the buffer must be kept. */
size_t IniScanKept(const IniScan* scan);

/* The buffer now holds the bytes from the kept offset on at its start, and
 * `length` bytes in all. */
void IniScanMoved(IniScan* scan, const char* text, size_t length, int ended);

/* Whether the header carries `name` (of `nameLength` bytes). */
int IniHeaderNames(const char* text, const IniHeader* header, const char* name, size_t nameLength);

#ifdef __cplusplus
}
#endif

#endif
