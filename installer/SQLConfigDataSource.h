// The ODBC installer's SQLConfigDataSource, as this library provides it: the
// installer's published signature, bound to the installer library on first
// use rather than when this library is loaded.
#ifndef PLENK_INSTALLER_SQL_CONFIG_DATA_SOURCE_H
#define PLENK_INSTALLER_SQL_CONFIG_DATA_SOURCE_H

#include "platform/Platform.h"

// The installer's published request codes.
inline constexpr platform::WORD ODBC_ADD_SYS_DSN = 4;
inline constexpr platform::WORD ODBC_REMOVE_SYS_DSN = 6;

// Forwards all four arguments unchanged to the installer's own function and
// returns its result; FALSE, after telling the user by message box, when the
// installer library or its function cannot be had.
platform::BOOL WINAPI SQLConfigDataSource(platform::HWND parent, platform::WORD request, const char* driver,
                                          const char* attributes);

#endif
