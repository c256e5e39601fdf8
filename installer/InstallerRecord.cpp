/*
 * Reports a refusal through the installer module already selected, so that reporting never selects
 * one or shows a message box.
 */
#include "installer/InstallerRecord.h"

#include "installer/InstallerEntry.h"
#include "installer/SQLConfigDataSource.h"

using namespace platform;

void PostInstallerRecord(WORD request, const char* text) {
    auto post = reinterpret_cast<SQLPostInstallerErrorFunction>(FindInstallerEntry("SQLPostInstallerError"));
    // Null also before any module is selected; the text is then lost.
    if (post == nullptr) return;
    // Any other request gets the general code, 11.
    const DWORD code = request == ODBC_ADD_SYS_DSN      ? ODBC_ERROR_CREATE_DSN_FAILED
                       : request == ODBC_REMOVE_SYS_DSN ? ODBC_ERROR_REMOVE_DSN_FAILED
                                                        : ODBC_ERROR_REQUEST_FAILED;
    post(code, text);
}
