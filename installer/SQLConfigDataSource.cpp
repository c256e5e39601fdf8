#include "installer/SQLConfigDataSource.h"

#include "installer/InstallerEntry.h"
#include "installer/InstallerLocks.h"

using namespace platform;

// Finding the installer and telling the user that it is missing stay outside
// the locks: a message box waits for the user.
BOOL WINAPI SQLConfigDataSource(HWND parent, WORD request, const char* driver, const char* attributes) {
    auto installerFunction = reinterpret_cast<SQLConfigDataSourceFunction>(GetInstallerEntry("SQLConfigDataSource"));
    if (installerFunction == nullptr) return FALSE;
    HeldInstallerLocks held;
    if (!AcquireInstallerLocks(request, &held)) return FALSE;
    const BOOL result = installerFunction(parent, request, driver, attributes);
    ReleaseInstallerLocks(held);
    return result;
}
