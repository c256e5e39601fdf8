#include "installer/SQLConfigDataSource.h"

#include "installer/InstallerEntry.h"

using namespace platform;

namespace {

// The installer's configuration mode is one per process: it sets the mode
// around the driver's ConfigDSN and resets it afterwards, and unixODBC before
// 2.3.13 does so without a lock of its own. Two calls at once would write one
// tag's data source into the other's file, or corrupt the installer's state,
// so the forwarded calls take turns. Finding the installer and telling the
// user that it is missing stay outside: a message box waits for the user.
SRWLOCK InstallerCallLock = SRWLOCK_INIT;

}  // namespace

BOOL WINAPI SQLConfigDataSource(HWND parent, WORD request, const char* driver, const char* attributes) {
    auto installerFunction = reinterpret_cast<SQLConfigDataSourceFunction>(GetInstallerEntry("SQLConfigDataSource"));
    if (installerFunction == nullptr) return FALSE;
    AcquireSRWLockExclusive(&InstallerCallLock);
    const BOOL result = installerFunction(parent, request, driver, attributes);
    ReleaseSRWLockExclusive(&InstallerCallLock);
    return result;
}
