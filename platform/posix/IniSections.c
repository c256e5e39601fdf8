/* See IniSections.h. */
#include "platform/posix/IniSections.h"

#include <string.h>

static int IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

void IniScanStart(IniScan* scan, const char* text, size_t length)
{
    scan->text = text;
    scan->length = length;
    scan->at = 0;
    scan->pastFirstHeader = 0;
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

int IniNextHeader(IniScan* scan, IniHeader* header)
{
    while (scan->at < scan->length) {
        const size_t start = scan->at;
        const size_t end = IniPieceEnd(scan->text, scan->length, start);
        const IniPieceKind kind = IniPieceKindOf(scan->text, start, end);
        scan->at = end;
        if (kind == INI_PIECE_HEADER && (scan->pastFirstHeader || scan->text[start] == '[')) {
            scan->pastFirstHeader = 1;
            header->start = start;
            header->end = end;
            ReadName(scan->text, header);
            return 1;
        }
        if (!scan->pastFirstHeader && kind != INI_PIECE_BLANK && kind != INI_PIECE_COMMENT)
            return -1;
    }
    return 0;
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
