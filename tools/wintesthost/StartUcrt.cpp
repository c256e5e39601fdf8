// Start-up of the test host on vcruntime140.dll over ucrtbase.dll, the
// run-time of Visual C++ 2015 and later. ucrtbase has no __getmainargs: the
// arguments are parsed by _configure_narrow_argv and read through
// __p___argc and __p___argv. Nor does any DLL of it export operator new and
// delete: Microsoft's compiler links them statically, over malloc and free,
// as here.
#include "tools/wintesthost/HostRuntime.h"

extern "C" {
__declspec(dllimport) int __cdecl _configure_narrow_argv(int mode);
__declspec(dllimport) int* __cdecl __p___argc();
__declspec(dllimport) char*** __cdecl __p___argv();
__declspec(dllimport) void* __cdecl malloc(size_t size);
__declspec(dllimport) void __cdecl free(void* block);
}

constexpr int kUnexpandedArguments = 1;  // _crt_argv_unexpanded_arguments

void* operator new(size_t size) { return malloc(size != 0 ? size : 1); }
void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }

// Entry point (/entry:HostStart): no C run-time start-up.
extern "C" void __cdecl HostStart() {
    _configure_narrow_argv(kUnexpandedArguments);
    ExitProcess(static_cast<unsigned int>(RunHost(*__p___argc(), *__p___argv())));
}
