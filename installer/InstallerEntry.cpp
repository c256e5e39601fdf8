#include "installer/InstallerEntry.h"

#include "installer/SelectInstallerLibrary.h"

using namespace platform;

namespace {

constexpr char kCaption[] = "ODBC Installer Error";
constexpr char kNotInstalled[] = "The ODBC installer DLL (ODBCCP32.DLL) is not installed on this system.";
constexpr char kMissingFunctionFormat[] =
    "The program %s, or one of its DLLs attempted to call the function %s which is not supported in the "
    "loaded ODBC installer DLL (%s).  Press OK to proceed.";

constexpr DWORD kModuleNameSize = MAX_PATH + 1;
// The format's fixed characters, two full module names and a function name
// of up to 117 characters.
constexpr UINT kMessageSize = 784;

// Empty until a selection first finds a copy; from then on set for as long as
// this library stays loaded, and never released.
HMODULE InstallerModule = nullptr;

// The first fill takes no lock: threads that find the module empty at once
// each select, the first to store its result wins, and the others give their
// reference back. Once set, reading it is a single load.
HMODULE AcquireInstallerModule() {
    HMODULE module = __atomic_load_n(&InstallerModule, __ATOMIC_ACQUIRE);
    if (module != nullptr) return module;
    HMODULE selected = SelectInstallerLibrary();
    if (selected == nullptr) return nullptr;
    if (__atomic_compare_exchange_n(&InstallerModule, &module, selected, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        return selected;
    }
    FreeLibrary(selected);
    return module;
}

void ShowInstallerError(const char* text) { MessageBoxA(nullptr, text, kCaption, MB_ICONINFORMATION); }

// The name as the buffer holds it; empty when the platform cannot tell it.
void TakeModuleFileName(HMODULE module, char (&fileName)[kModuleNameSize]) {
    if (GetModuleFileNameA(module, fileName, kModuleNameSize) == 0) fileName[0] = '\0';
    fileName[kModuleNameSize - 1] = '\0';
}

}  // namespace

FARPROC GetInstallerEntry(const char* name) {
    HMODULE module = AcquireInstallerModule();
    if (module == nullptr) {
        ShowInstallerError(kNotInstalled);
        return nullptr;
    }
    FARPROC entry = GetProcAddress(module, name);
    if (entry != nullptr) return entry;

    char installerName[kModuleNameSize] = "";
    char programName[kModuleNameSize] = "";
    TakeModuleFileName(module, installerName);
    TakeModuleFileName(GetModuleHandleW(nullptr), programName);
    char text[kMessageSize] = "";
    if (wsprintfA(text, kMessageSize, kMissingFunctionFormat, programName, name, installerName) < 0) {
        text[0] = '\0';
    }
    ShowInstallerError(text);
    return nullptr;
}

FARPROC FindInstallerEntry(const char* name) {
    HMODULE module = __atomic_load_n(&InstallerModule, __ATOMIC_ACQUIRE);
    return module == nullptr ? nullptr : GetProcAddress(module, name);
}

#if defined(PLENK_TEST_HOOKS)
HMODULE InstallerModuleForTesting() { return __atomic_load_n(&InstallerModule, __ATOMIC_ACQUIRE); }
void ForgetInstallerModuleForTesting() { __atomic_store_n(&InstallerModule, nullptr, __ATOMIC_RELEASE); }
#endif
