// The version library, loaded around each use, and the comparison of the file
// versions it reports.
#ifndef PLENK_INSTALLER_VERSION_API_H
#define PLENK_INSTALLER_VERSION_API_H

#include "platform/Platform.h"

// Loads the version library and resolves its three functions into the places
// given. Returns its handle, which the caller releases, or null when the
// library or any of the three functions cannot be had.
platform::HMODULE LoadVersionApi(platform::GetFileVersionInfoSizeAFunction* getFileVersionInfoSize,
                                 platform::GetFileVersionInfoAFunction* getFileVersionInfo,
                                 platform::VerQueryValueAFunction* verQueryValue);

// '<', '=' or '>' as a's file version is lower than, the same as, or higher
// than b's, from the most significant of the four parts down.
char CompareFileVersions(const platform::VS_FIXEDFILEINFO* a, const platform::VS_FIXEDFILEINFO* b);

#endif
