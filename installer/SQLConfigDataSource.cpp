#include "installer/SQLConfigDataSource.h"

#include "installer/InstallerEntry.h"
#include "installer/InstallerLocks.h"
#include "installer/InstallerRecord.h"
#include "installer/PriorState.h"

using namespace platform;

// Finding the installer and telling the user that it is missing stay outside
// the locks: a message box waits for the user.
BOOL WINAPI SQLConfigDataSource(HWND parent, WORD request, const char* driver, const char* attributes) {
    auto installerFunction = reinterpret_cast<SQLConfigDataSourceFunction>(GetInstallerEntry("SQLConfigDataSource"));
    if (installerFunction == nullptr) return FALSE;
    HeldInstallerLocks held;
    if (!AcquireInstallerLocks(request, &held)) return FALSE;
#if defined(PLENK_MACHINE_INSTALLER_LOCK_NAME)
    PriorStateNote note;
    if (!RecordPriorState(request, attributes, &note)) {
        ReleaseInstallerLocks(held);
        return FALSE;
    }
#endif
    BOOL result = installerFunction(parent, request, driver, attributes);
#if defined(PLENK_MACHINE_INSTALLER_LOCK_NAME)
    // A failed request is undone whole: the installer removes the old data
    // source before it writes the new one.
    if (result == FALSE) {
        RestorePriorState(request, &note);
    } else if (!ClearPriorState(request)) {
        result = FALSE;
    }
    // After the request, whose start clears the installer's records.
    if (note.text[0] != '\0') PostInstallerRecord(request, note.text);
#endif
    ReleaseInstallerLocks(held);
    return result;
}
