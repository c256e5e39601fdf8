// What a tag cannot do without, made bare, for the floor beside a tag
// through the library: unixODBC's two environment variables, the driver
// file's system calls, and the installer's entry looked up for each call.
#ifndef PLENK_BENCH_FLOOR_H
#define PLENK_BENCH_FLOOR_H

#include <string>

using InstallerFunction = int (*)(void*, unsigned short, const char*, const char*);

// $ODBCSYSINI/odbcinst.ini, formed once by the caller.
std::string DriverFilePath();

// The two getenv of unixODBC's rule (ODBCSYSINI, ODBCINSTINI).
void LookUpDriverFileVariables();

// Open for reading and writing (full access), one read, close: no scan.
void ReadDriverFileBare(const std::string& path);

InstallerFunction LookUpInstaller(void* module);

#endif
