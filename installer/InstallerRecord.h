// A record in the installer's own error list, where the host reads why a
// request failed (SQLInstallerError), for refusals that are the library's own.
#ifndef PLENK_INSTALLER_INSTALLER_RECORD_H
#define PLENK_INSTALLER_INSTALLER_RECORD_H

#include "platform/Platform.h"

// The installer's published error codes.
inline constexpr platform::DWORD ODBC_ERROR_REQUEST_FAILED = 11;
inline constexpr platform::DWORD ODBC_ERROR_CREATE_DSN_FAILED = 18;
inline constexpr platform::DWORD ODBC_ERROR_REMOVE_DSN_FAILED = 20;

// Posts `text` through the installer's SQLPostInstallerError, with the error
// code of the request that was refused; nothing when the installer has no
// such function.
void PostInstallerRecord(platform::WORD request, const char* text);

#endif
