// Start-up of the test host on msvcrt.dll and msvcr71.dll to msvcr120.dll:
// the arguments come from the run-time's __getmainargs.
#include "tools/wintesthost/HostRuntime.h"

extern "C" {
struct HostStartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards,
                                                HostStartupInfo* startupInfo);
}

// Entry point (/entry:HostStart): no C run-time start-up.
extern "C" void __cdecl HostStart() {
    int argc = 0;
    char** argv = nullptr;
    char** environment = nullptr;
    HostStartupInfo startupInfo = {0};
    __getmainargs(&argc, &argv, &environment, 0, &startupInfo);
    ExitProcess(static_cast<unsigned int>(RunHost(argc, argv)));
}
