/*
 * Binds the version functions at run time, so a missing library is a null result the caller can
 * handle, and orders version records already read through them.
 */
#include "installer/VersionApi.h"

using namespace platform;

HMODULE LoadVersionApi(GetFileVersionInfoSizeAFunction* getFileVersionInfoSize,
                       GetFileVersionInfoAFunction* getFileVersionInfo, VerQueryValueAFunction* verQueryValue) {
    HMODULE versionLibrary = LoadLibraryA(PLENK_VERSION_LIBRARY_NAME);
    if (versionLibrary == nullptr) return nullptr;
    *getFileVersionInfoSize =
        reinterpret_cast<GetFileVersionInfoSizeAFunction>(GetProcAddress(versionLibrary, "GetFileVersionInfoSizeA"));
    *getFileVersionInfo =
        reinterpret_cast<GetFileVersionInfoAFunction>(GetProcAddress(versionLibrary, "GetFileVersionInfoA"));
    *verQueryValue = reinterpret_cast<VerQueryValueAFunction>(GetProcAddress(versionLibrary, "VerQueryValueA"));
    // Callers test only the returned handle, so a partial set must fail; the load reference is
    // dropped here because null leaves them nothing to free.
    if (*getFileVersionInfoSize == nullptr || *getFileVersionInfo == nullptr || *verQueryValue == nullptr) {
        FreeLibrary(versionLibrary);
        return nullptr;
    }
    return versionLibrary;
}

char CompareFileVersions(const VS_FIXEDFILEINFO* a, const VS_FIXEDFILEINFO* b) {
    // Each DWORD packs two parts, the higher in its upper word, so one unsigned comparison orders
    // both: 3.10 (0x0003000A) exceeds 3.9 (0x00030009).
    if (a->dwFileVersionMS != b->dwFileVersionMS) return a->dwFileVersionMS > b->dwFileVersionMS ? '>' : '<';
    if (a->dwFileVersionLS != b->dwFileVersionLS) return a->dwFileVersionLS > b->dwFileVersionLS ? '>' : '<';
    return '=';
}
