#include "tests/unit/StandInRegistry.h"

#include "tools/plenk-driver/DriverRegistry.h"

/* What a caller's buffer holds where no call wrote: the registry writes only
 * the stored bytes, and whatever the buffer held before stays after them. On
 * a real stack that is seldom all NULs, so here it is never one. */
#define UNWRITTEN_BYTE '~'

static struct HKEY__* const kTheKey = (struct HKEY__*)(__INTPTR_TYPE__)0x5ee;

static const char* valueName;
static DWORD valueType;
static const char* valueBytes;
static DWORD valueCount;
static const char* variableName;
static const char* variableValue;

void StoreStandInValue(const char* name, unsigned long type, const char* bytes, unsigned long count)
{
    valueName = name;
    valueType = type;
    valueBytes = bytes;
    valueCount = count;
}

void SetStandInVariable(const char* name, const char* value)
{
    variableName = name;
    variableValue = value;
}

void ClearStandIn(void)
{
    valueName = 0;
    variableName = 0;
}

HKEY StandInKey(void) { return kTheKey; }

/* Whether the first length characters of text are all of name. */
static BOOL IsName(const char* text, __SIZE_TYPE__ length, const char* name)
{
    return name != 0 && length == strlen(name) && strncmp(text, name, length) == 0;
}

static void FillUnwritten(unsigned char* data, DWORD from, DWORD to)
{
    for (; from < to; ++from)
        data[from] = UNWRITTEN_BYTE;
}

/* A value larger than the buffer: ERROR_MORE_DATA, the size it needs, and
 * the buffer's contents undefined. Otherwise the stored bytes, no more, and
 * no terminator added to a text that was stored without one. */
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, unsigned char* data,
                      DWORD* dataSize)
{
    DWORD given;
    DWORD i;
    if (key != kTheKey || reserved != 0 || name == 0 || !IsName(name, strlen(name), valueName))
        return ERROR_FILE_NOT_FOUND;
    if (type != 0)
        *type = valueType;
    if (data == 0) {
        if (dataSize != 0)
            *dataSize = valueCount;
        return ERROR_SUCCESS;
    }
    given = *dataSize;
    *dataSize = valueCount;
    if (valueCount > given) {
        FillUnwritten(data, 0, given);
        return ERROR_MORE_DATA;
    }
    for (i = 0; i < valueCount; ++i)
        data[i] = (unsigned char)valueBytes[i];
    FillUnwritten(data, valueCount, given);
    return ERROR_SUCCESS;
}

/* Each %NAME% of the variable replaced by its value, anything else copied;
 * the count of characters of the expansion with its terminator, written
 * only when it fits in size. */
DWORD ExpandEnvironmentStringsA(const char* source, char* destination, DWORD size)
{
    DWORD count = 0;
    const char* at = source;
    while (*at != '\0') {
        const char* piece = at;
        __SIZE_TYPE__ pieceLength = 1;
        __SIZE_TYPE__ i;
        const char* end = *at == '%' ? strchr(at + 1, '%') : 0;
        if (end != 0 && IsName(at + 1, (__SIZE_TYPE__)(end - at - 1), variableName)) {
            piece = variableValue;
            pieceLength = strlen(variableValue);
            at = end + 1;
        } else {
            ++at;
        }
        for (i = 0; i < pieceLength; ++i, ++count)
            if (count < size)
                destination[count] = piece[i];
    }
    if (count < size)
        destination[count] = '\0';
    return count + 1;
}

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result)
{
    (void)root;
    (void)subKey;
    (void)options;
    (void)access;
    (void)result;
    return ERROR_FILE_NOT_FOUND;
}

LONG RegCloseKey(HKEY key)
{
    (void)key;
    return ERROR_SUCCESS;
}

HANDLE GetCurrentProcess(void) { return (HANDLE)(__INTPTR_TYPE__)-1; }

BOOL IsWow64Process(HANDLE process, BOOL* wow64)
{
    (void)process;
    *wow64 = 0;
    return 1;
}
