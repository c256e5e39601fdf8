// The locks around each of the library's installer requests: on Windows a
// machine-wide one first, which keeps apart the requests of every host
// process (the installer writes a data source value by value and takes no
// lock of its own), then the process-wide one, which keeps apart the
// threads of one process (the installer's configuration mode is one per
// process). Together they wait at most kInstallerWaitMilliseconds, so no tag
// waits longer however many queue before it.
#ifndef PLENK_INSTALLER_INSTALLER_LOCKS_H
#define PLENK_INSTALLER_INSTALLER_LOCKS_H

#include "platform/Platform.h"

inline constexpr platform::DWORD kInstallerWaitMilliseconds = 30000;

struct HeldInstallerLocks {
    platform::HANDLE machine = nullptr;  // null on Linux, which has none
    platform::HANDLE process = nullptr;
};

// TRUE with both held; FALSE with neither, after posting an installer record
// that says why, as the refusal of `request`.
platform::BOOL AcquireInstallerLocks(platform::WORD request, HeldInstallerLocks* held);
void ReleaseInstallerLocks(const HeldInstallerLocks& held);

#if defined(PLENK_TEST_HOOKS)
// Back to the state of a freshly loaded library: no lock made yet.
void ForgetInstallerLocksForTesting();
#endif

#endif
