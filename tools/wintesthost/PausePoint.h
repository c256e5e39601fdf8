// A pause at a known point of the library's registry writes, so that a test
// ends the host exactly there: the library's Nth call of one of the registry
// functions it imports from advapi32 (RegCreateKeyExA, RegSetValueExA,
// RegDeleteValueA, RegDeleteTreeA) first creates the file MARKER, then waits
// for ever, before the call is made. The library itself is not changed: its
// import address table entry for that function is pointed at a counting
// wrapper in this host.
#ifndef PLENK_TOOLS_WINTESTHOST_PAUSE_POINT_H
#define PLENK_TOOLS_WINTESTHOST_PAUSE_POINT_H

// False when `function` is not one of those, or the library does not import
// it from advapi32.dll.
bool ArmPausePoint(void* library, const char* function, long call, const char* marker);

// Creates the file MARKER, then waits for ever.
[[noreturn]] void PauseForEver(const char* marker);

#endif
