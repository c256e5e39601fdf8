/*
 * Writes the program's messages straight to the Win32 standard handles, without stdio. PrintLine
 * and ErrorLine hand their arguments to WriteTexts, which writes the pieces one by one, and
 * RegistryErrorLine words its message through ErrorLine.
 */
#include "tools/plenk-driver/Console.h"

#include "tools/plenk-driver/Win32.h"

static void Write(HANDLE stream, const char* text)
{
    DWORD written = 0;
    WriteFile(stream, text, (DWORD)strlen(text), &written, 0);
}

static void WriteTexts(HANDLE stream, const char* first, __builtin_va_list texts)
{
    const char* text;
    /* Callers must end the list with (char*)0: a bare 0 is passed as an int, which need not be as
       wide as the pointer read here. */
    for (text = first; text != 0; text = __builtin_va_arg(texts, const char*))
        Write(stream, text);
    Write(stream, "\r\n");
}

void PrintLine(const char* first, ...)
{
    __builtin_va_list texts;
    __builtin_va_start(texts, first);
    WriteTexts(GetStdHandle(STD_OUTPUT_HANDLE), first, texts);
    __builtin_va_end(texts);
}

void ErrorLine(const char* first, ...)
{
    HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    __builtin_va_list texts;
    Write(stream, "plenk-driver: ");
    __builtin_va_start(texts, first);
    WriteTexts(stream, first, texts);
    __builtin_va_end(texts);
}

void RegistryErrorLine(const char* action, const char* key, long error)
{
    char number[12];
    char* digits = number + sizeof number - 1;
    unsigned long rest = (unsigned long)error;
    *digits = '\0';
    /* Digits are filled in from the end, and the loop runs at least once, so 0 prints as "0". The
       largest 32-bit value takes ten digits and fits. */
    do {
        *--digits = (char)('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && digits > number);
    if (error == ERROR_ACCESS_DENIED)
        ErrorLine("could not ", action, " HKEY_LOCAL_MACHINE\\", key,
                  ": access is denied (run plenk-driver from a command prompt opened as administrator)", (char*)0);
    else
        ErrorLine("could not ", action, " HKEY_LOCAL_MACHINE\\", key, ": Windows error ", digits, (char*)0);
}
