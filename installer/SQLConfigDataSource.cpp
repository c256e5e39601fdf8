#include "installer/SQLConfigDataSource.h"

#include "installer/InstallerEntry.h"

using namespace platform;

BOOL WINAPI SQLConfigDataSource(HWND parent, WORD request, const char* driver, const char* attributes) {
    auto installerFunction = reinterpret_cast<SQLConfigDataSourceFunction>(GetInstallerEntry("SQLConfigDataSource"));
    if (installerFunction == nullptr) return FALSE;
    return installerFunction(parent, request, driver, attributes);
}
