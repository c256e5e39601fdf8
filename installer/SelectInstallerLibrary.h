// Which copy of the ODBC installer library this library uses: the one in the
// system directory only when it is strictly newer than the one the normal
// library search finds, and otherwise that one.
#ifndef PLENK_INSTALLER_SELECT_INSTALLER_LIBRARY_H
#define PLENK_INSTALLER_SELECT_INSTALLER_LIBRARY_H

#include "platform/Platform.h"

// The chosen copy, loaded, with exactly one load reference that the caller
// owns; null when no copy loads. On its way a very small system copy without
// version information is moved aside to the quarantine name. Shows nothing.
platform::HMODULE SelectInstallerLibrary();

#endif
