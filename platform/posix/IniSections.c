/* See IniSections.h. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* memrchr */
#endif
#include "platform/posix/IniSections.h"

#include <string.h>

static int IsBlank(char c)
{
    /* ' ', or '\t' '\n' '\v' '\f' '\r', which follow one another */
    return c == ' ' || (unsigned char)(c - '\t') <= '\r' - '\t';
}

static char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

size_t IniPieceEnd(const char* text, size_t length, size_t start)
{
    const size_t span = length - start < INI_PIECE_LENGTH ? length - start : INI_PIECE_LENGTH;
    const char* newline = (const char*)memchr(text + start, '\n', span);
    return newline != NULL ? (size_t)(newline - text) + 1 : start + span;
}

/* The first byte that is not blank, or `end`. */
static size_t SkipBlanks(const char* text, size_t at, size_t end)
{
    while (at < end && IsBlank(text[at]))
        ++at;
    return at;
}

IniPieceKind IniPieceKindOf(const char* text, size_t start, size_t end)
{
    const size_t first = SkipBlanks(text, start, end);
    if (first == end || text[first] == '\0')
        return INI_PIECE_BLANK;
    if (text[first] == '[')
        return INI_PIECE_HEADER;
    if (text[first] == '#' || text[first] == ';')
        return INI_PIECE_COMMENT;
    return INI_PIECE_OTHER;
}

void IniScanStart(IniScan* scan, const char* text, size_t length, int ended)
{
    scan->text = text;
    scan->length = length;
    scan->ended = ended;
    scan->at = 0;
    scan->lineStart = 0;
    scan->pastFirstHeader = 0;
    scan->keep = 0;
}

size_t IniScanKept(const IniScan* scan)
{
    return scan->keep;
}

void IniScanMoved(IniScan* scan, const char* text, size_t length, int ended)
{
    /* The kept offset is a piece boundary of the line being scanned, so it
     * serves as that line's start. */
    scan->at -= scan->keep;
    scan->lineStart = 0;
    scan->keep = 0;
    scan->text = text;
    scan->length = length;
    scan->ended = ended;
}

static int NeedMore(IniScan* scan, size_t keep)
{
    scan->keep = keep;
    return INI_SCAN_MORE;
}

/* Where the piece that starts at `start` ends, or 0 when that cannot be told
 * from the bytes at hand. */
static size_t WholePieceEnd(const IniScan* scan, size_t start)
{
    const size_t end = IniPieceEnd(scan->text, scan->length, start);
    if (!scan->ended && end == scan->length && scan->text[end - 1] != '\n' && end - start < INI_PIECE_LENGTH)
        return 0;
    return end;
}

static void ReadName(const char* text, IniHeader* header)
{
    size_t nameEnd;
    size_t at = SkipBlanks(text, header->start, header->end) + 1; /* after '[' */
    at = SkipBlanks(text, at, header->end);
    nameEnd = at;
    while (nameEnd < header->end && text[nameEnd] != ']' && text[nameEnd] != '\0')
        ++nameEnd;
    while (nameEnd > at && IsBlank(text[nameEnd - 1]))
        --nameEnd;
    header->nameStart = at;
    header->nameLength = nameEnd - at;
}

static int Found(IniScan* scan, IniHeader* header, size_t start, size_t end)
{
    scan->pastFirstHeader = 1;
    scan->at = end;
    if (scan->text[end - 1] == '\n')
        scan->lineStart = end;
    header->start = start;
    header->end = end;
    ReadName(scan->text, header);
    return INI_SCAN_HEADER;
}

/* Before the first header every piece is looked at: only blank and comment
 * ones may stand there, and the header starts its piece. */
static int FirstHeader(IniScan* scan, IniHeader* header)
{
    while (scan->at < scan->length || !scan->ended) {
        size_t start = scan->at;
        size_t end;
        IniPieceKind kind;
        if (start == scan->length)
            return NeedMore(scan, start);
        end = WholePieceEnd(scan, start);
        if (end == 0)
            return NeedMore(scan, start);
        kind = IniPieceKindOf(scan->text, start, end);
        if (kind == INI_PIECE_HEADER && scan->text[start] == '[')
            return Found(scan, header, start, end);
        if (kind != INI_PIECE_BLANK && kind != INI_PIECE_COMMENT)
            return INI_SCAN_REFUSED;
        scan->at = end;
        if (scan->text[end - 1] == '\n')
            scan->lineStart = end;
    }
    return INI_SCAN_END;
}

/* Moves the scan on to the byte at `found`, where no '[' lies between: the
 * start of its line is the last newline's end, or stays where it was. */
static void MoveTo(IniScan* scan, size_t found)
{
    /* Most headers start their line: then no search back is needed. */
    if (found > scan->at && scan->text[found - 1] == '\n') {
        scan->lineStart = found;
    } else {
        const char* newline = (const char*)memrchr(scan->text + scan->at, '\n', found - scan->at);
        if (newline != NULL)
            scan->lineStart = (size_t)(newline - scan->text) + 1;
    }
    scan->at = found;
}

/* After it only the '[' bytes are looked at closely: one starts a header
 * when the bytes before it are blank back to the start of its piece, which is
 * found from the last newline before it. */
int IniNextHeader(IniScan* scan, IniHeader* header)
{
    if (!scan->pastFirstHeader)
        return FirstHeader(scan, header);
    for (;;) {
        const char* bracket = (const char*)memchr(scan->text + scan->at, '[', scan->length - scan->at);
        const size_t found = bracket != NULL ? (size_t)(bracket - scan->text) : scan->length;
        size_t pieceStart;
        size_t end;
        MoveTo(scan, found);
        pieceStart = scan->lineStart + (found - scan->lineStart) / INI_PIECE_LENGTH * INI_PIECE_LENGTH;
        if (bracket == NULL) {
            if (scan->ended)
                return INI_SCAN_END;
            /* The piece that the next bytes may continue is kept. */
            scan->lineStart = pieceStart;
            return NeedMore(scan, pieceStart);
        }
        if (SkipBlanks(scan->text, pieceStart, found) == found) {
            end = WholePieceEnd(scan, pieceStart);
            if (end == 0) {
                scan->lineStart = pieceStart;
                return NeedMore(scan, pieceStart);
            }
            return Found(scan, header, pieceStart, end);
        }
        scan->at = found + 1;
    }
}

/* Whether a byte ends a header's name or is blank. */
static const unsigned char kNameStops[256] = {
    ['\0'] = 1, [']'] = 1, [' '] = 1, ['\t'] = 1, ['\n'] = 1, ['\v'] = 1, ['\f'] = 1, ['\r'] = 1,
};

/* Whether the header whose name may start at `bytes`, just after a '[' that
 * starts its line, may carry `name` (1 <= nameLength < INI_PIECE_LENGTH - 1),
 * from the nameLength + 1 bytes there alone, which the caller has at hand.
 * Where the first of them ends a name or is blank, the whole rule decides.
 * Otherwise the name starts at the first of them, and they lie in the
 * header's piece (its first INI_PIECE_LENGTH bytes hold them, and a newline
 * is blank). So it cannot match:
 * - where the last of them neither ends the name nor is blank: the name is
 *   then shorter (something before it ended the name) or longer (it runs on
 *   past it), never of the name's length;
 * - where one of the others differs from the name's byte: a name of that
 *   length would be those bytes. They are compared from the last, as names
 *   of one file tend to differ at their ends. */
static int MayName(const char* bytes, const char* name, size_t nameLength)
{
    size_t i = nameLength;
    if (kNameStops[(unsigned char)bytes[0]])
        return 1;
    if (!kNameStops[(unsigned char)bytes[nameLength]])
        return 0;
    while (i > 0) {
        --i;
        if (LowerAscii(bytes[i]) != LowerAscii(name[i]))
            return 0;
    }
    return 1;
}

int IniNextHeaderNamed(IniScan* scan, IniHeader* header, const char* name, size_t nameLength)
{
    const int quick = nameLength >= 1 && nameLength < INI_PIECE_LENGTH - 1;
    for (;;) {
        int found;
        /* Headers that start their line and cannot carry the name are passed
         * over with no piece bookkeeping: the line's start is the '[' itself,
         * and the scan goes on after it as after any other '['. */
        if (quick && scan->pastFirstHeader) {
            const char* text = scan->text;
            const size_t length = scan->length;
            /* A '[' before this one has the name's bytes and the one after
             * them at hand. */
            const size_t wholeNamesBefore = length > nameLength + 1 ? length - nameLength - 1 : 0;
            size_t from = scan->at;
            size_t lineStart = scan->lineStart;
            for (;;) {
                const char* bracket = (const char*)memchr(text + from, '[', length - from);
                size_t at;
                if (bracket == NULL)
                    break;
                at = (size_t)(bracket - text);
                if (at == 0 || bracket[-1] != '\n' || at >= wholeNamesBefore
                    || MayName(bracket + 1, name, nameLength)) {
                    scan->at = from;
                    scan->lineStart = lineStart;
                    MoveTo(scan, at);
                    from = at;
                    lineStart = scan->lineStart;
                    break;
                }
                lineStart = at;
                from = at + 1;
            }
            scan->at = from;
            scan->lineStart = lineStart;
        }
        found = IniNextHeader(scan, header);
        if (found != INI_SCAN_HEADER || IniHeaderNames(scan->text, header, name, nameLength))
            return found;
    }
}

int IniHeaderNames(const char* text, const IniHeader* header, const char* name, size_t nameLength)
{
    size_t i;
    if (header->nameLength != nameLength)
        return 0;
    for (i = 0; i < nameLength; ++i) {
        if (LowerAscii(text[header->nameStart + i]) != LowerAscii(name[i]))
            return 0;
    }
    return 1;
}
