// The few system functions the Windows test host calls. There are no Windows
// headers or C run-time start-up in this build, so they are declared here,
// and the host is linked against the system's msvcrt.dll and kernel32.dll.
#ifndef PLENK_TOOLS_WINTESTHOST_HOST_RUNTIME_H
#define PLENK_TOOLS_WINTESTHOST_HOST_RUNTIME_H

typedef decltype(sizeof 0) size_t;

extern "C" {
// kernel32
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* fileName);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* buffer, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

// msvcrt
struct HostStartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards,
                                                HostStartupInfo* startupInfo);
__declspec(dllimport) int __cdecl _stricmp(const char* left, const char* right);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) char* __cdecl strchr(const char* text, int character);
__declspec(dllimport) int __cdecl strncmp(const char* left, const char* right, size_t count);
__declspec(dllimport) long __cdecl atol(const char* text);
__declspec(dllimport) int __cdecl _snprintf(char* buffer, size_t size, const char* format, ...);

// The heap that msvcrt's operator new and malloc draw from, walked entry by entry.
struct _HEAPINFO {
    int* _pentry;
    size_t _size;
    int _useflag;
};
__declspec(dllimport) int __cdecl _heapwalk(_HEAPINFO* entry);
}

constexpr unsigned long kStandardOutput = static_cast<unsigned long>(-11);
constexpr int kHeapOk = -2;
constexpr int kUsedEntry = 1;

#endif
