// taghost's standard output (the page) and standard error (its lines).
#ifndef PLENK_TOOLS_WINTAGHOST_CONSOLE_H
#define PLENK_TOOLS_WINTAGHOST_CONSOLE_H

#include "tools/wintaghost/Text.h"

// Writes the bytes to standard output; false with the Windows error in
// `error` when they cannot all be written.
bool WriteOut(const char* bytes, size_t length, DWORD& error);
// One line on standard error, with a Windows line end.
void ErrorLine(const Text& line);
void ErrorLine(const char* line);
// A Windows error code as text: its number, and a word for the usual ones.
void AppendWindowsError(Text& text, DWORD error);

#endif
