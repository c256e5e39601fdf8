/*
 * Writes bytes and lines straight to the Windows standard handles, without a buffer of its own, so
 * output leaves in the order of the calls. A failed page write yields an error code, which
 * AppendWindowsError can turn into words for an error line.
 */
#include "tools/wintaghost/Console.h"

bool WriteOut(const char* bytes, size_t length, DWORD& error) {
    void* out = GetStdHandle(kStandardOutput);
    while (length != 0) {
        // The limit of 65,536 bytes a call keeps the cast to DWORD exact: 70,000 bytes go as
        // 65,536 and then 4,464.
        const DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
        DWORD written = 0;
        // A call that succeeds but takes nothing also counts as failure, or the loop would never
        // end.
        if (WriteFile(out, bytes, chunk, &written, nullptr) == 0 || written == 0) {
            error = GetLastError();
            return false;
        }
        // A call may take only part of the chunk, so the position moves by what was written.
        bytes += written;
        length -= written;
    }
    return true;
}

void ErrorLine(const Text& line) {
    Text withEnd;
    withEnd.Append(line);
    // Text and line end go out in one write.
    withEnd.Append("\r\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(kStandardError), withEnd.Data(), static_cast<DWORD>(withEnd.Length()), &written, nullptr);
}

void ErrorLine(const char* line) {
    const Text text(line);
    ErrorLine(text);
}

void AppendWindowsError(Text& text, DWORD error) {
    switch (error) {
        case 2: text.Append("the file does not exist"); break;
        case 3: text.Append("the path does not exist"); break;
        case 5: text.Append("access is denied"); break;
        case 32: text.Append("another program has the file open"); break;
        case 109: text.Append("the pipe has been ended"); break;
        case 193: text.Append("not a valid Win32 application (a DLL of the other bitness?)"); break;
        case 126: text.Append("the module or one it needs was not found"); break;
        default: text.Append("Windows error"); break;
    }
    text.Append(" (");
    text.AppendNumber(error);
    text.Append(")");
}
