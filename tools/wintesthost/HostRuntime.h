// The few system functions the Windows test host calls. There are no Windows
// headers or C run-time start-up in this build, so they are declared here,
// and the host is linked against kernel32.dll and the C run-time it is built
// on (msvcrt.dll, one of msvcr71.dll to msvcr120.dll, or vcruntime140.dll
// over ucrtbase.dll), all of which export these C functions.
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

struct StartupInfo {
    unsigned long size;
    char* reserved;
    char* desktop;
    char* title;
    unsigned long x, y, width, height, columns, rows, fillAttribute, flags;
    unsigned short showWindow;
    unsigned short reservedSize;
    unsigned char* reservedBytes;
    void* standardInput;
    void* standardOutput;
    void* standardError;
};
struct ProcessInformation {
    void* process;
    void* thread;
    unsigned long processId;
    unsigned long threadId;
};
__declspec(dllimport) int __stdcall CreateProcessA(const char* applicationName, char* commandLine,
                                                   void* processAttributes, void* threadAttributes,
                                                   int inheritHandles, unsigned long creationFlags, void* environment,
                                                   const char* currentDirectory, StartupInfo* startupInfo,
                                                   ProcessInformation* processInformation);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
__declspec(dllimport) int __stdcall GetExitCodeProcess(void* process, unsigned long* exitCode);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) void* __stdcall CreateEventA(void* attributes, int manualReset, int initialState,
                                                   const char* name);
__declspec(dllimport) void* __stdcall CreateSemaphoreA(void* attributes, long initialCount, long maximumCount,
                                                       const char* name);
__declspec(dllimport) int __stdcall ReleaseSemaphore(void* semaphore, long count, long* previousCount);
__declspec(dllimport) void* __stdcall CreateFileA(const char* fileName, unsigned long access, unsigned long share,
                                                  void* security, unsigned long disposition, unsigned long flags,
                                                  void* templateFile);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) int __stdcall VirtualProtect(void* address, size_t size, unsigned long protection,
                                                   unsigned long* oldProtection);

// the C run-time
__declspec(dllimport) int __cdecl _stricmp(const char* left, const char* right);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) char* __cdecl strchr(const char* text, int character);
__declspec(dllimport) int __cdecl strncmp(const char* left, const char* right, size_t count);
__declspec(dllimport) long __cdecl atol(const char* text);

// The heap that msvcrt's operator new and malloc draw from, walked entry by
// entry with msvcrt.dll's _heapwalk, looked up at run time.
struct _HEAPINFO {
    int* _pentry;
    size_t _size;
    int _useflag;
};
typedef int(__cdecl* HeapWalkFunction)(_HEAPINFO* entry);
}

constexpr unsigned long kStandardInput = static_cast<unsigned long>(-10);
constexpr unsigned long kStandardOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kStandardError = static_cast<unsigned long>(-12);
constexpr unsigned long kUseStandardHandles = 0x100;
constexpr unsigned long kWaitForever = 0xFFFFFFFFul;
constexpr unsigned long kGenericWrite = 0x40000000ul;
constexpr unsigned long kCreateAlways = 2;
constexpr unsigned long kFileAttributeNormal = 0x80;
constexpr int kHeapOk = -2;
constexpr int kUsedEntry = 1;

// The host proper (main.cpp), called by the start-up of its run-time with the
// command line's arguments; returns the exit status.
int RunHost(int argc, char** argv);

#endif
