// Windows' machine-wide installer lock: a named mutex in the global
// namespace, so that services and interactive sessions meet in one, which
// only the accounts that may write ODBC.INI may wait for and release.
#ifndef PLENK_INSTALLER_MACHINE_INSTALLER_LOCK_H
#define PLENK_INSTALLER_MACHINE_INSTALLER_LOCK_H

#include "platform/Platform.h"

#if defined(PLENK_MACHINE_INSTALLER_LOCK_NAME)
// Waits at most `milliseconds` and sets `*held`; FALSE, after posting an
// installer record that says why, when the lock cannot be had: made or
// opened, owned by an account that may not write ODBC.INI, or released in time.
platform::BOOL AcquireMachineInstallerLock(platform::WORD request, platform::DWORD milliseconds,
                                           platform::HANDLE* held);

// The access list of ODBC.INI's key in this process's registry view (or of
// the nearest key above it), as a security descriptor in a block of its own;
// null when it cannot be read.
platform::HLOCAL ReadDataSourcesSecurity();

#if defined(PLENK_TEST_HOOKS)
// Back to the state of a freshly loaded library: no lock made or opened yet.
void ForgetMachineInstallerLockForTesting();
#endif
#endif

#endif
