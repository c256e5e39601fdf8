// The installer library's exported functions, reached through the one
// installer module this library selects on first use and keeps.
#ifndef PLENK_INSTALLER_INSTALLER_ENTRY_H
#define PLENK_INSTALLER_INSTALLER_ENTRY_H

#include "platform/Platform.h"

// The installer library's exported function `name` (at most 117 characters),
// looked up afresh on every call; null after the user has been told by
// message box that the library or the function cannot be had.
platform::FARPROC GetInstallerEntry(const char* name);

// The same function of the module already selected, or null, and nobody told:
// for the installer's record functions, which a request's refusal uses once
// SQLConfigDataSource has been found.
platform::FARPROC FindInstallerEntry(const char* name);

#if defined(PLENK_TEST_HOOKS)
// The cached module, and a way back to the state of a freshly loaded library.
platform::HMODULE InstallerModuleForTesting();
void ForgetInstallerModuleForTesting();
#endif

#endif
