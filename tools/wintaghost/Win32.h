// The few system functions the Windows taghost calls. There are no Windows
// headers, C run-time start-up or C++ standard library in this build, so
// they are declared here; taghost.exe is linked against kernel32.dll,
// advapi32.dll and msvcrt.dll alone.
#ifndef PLENK_TOOLS_WINTAGHOST_WIN32_H
#define PLENK_TOOLS_WINTAGHOST_WIN32_H

// Taken from the compiler, so that it is 4 bytes wide in a 32-bit build and 8 in a 64-bit one.
typedef decltype(sizeof 0) size_t;
typedef unsigned long DWORD;
typedef unsigned short WORD;
typedef short RETCODE;
typedef struct HKEY__* HKEY;

extern "C" {
// kernel32
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* fileName);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) DWORD __stdcall GetModuleFileNameA(void* module, char* fileName, DWORD size);
__declspec(dllimport) DWORD __stdcall GetFullPathNameA(const char* fileName, DWORD size, char* buffer, char** part);
__declspec(dllimport) void* __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* buffer, DWORD size, DWORD* written,
                                              void* overlapped);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* buffer, DWORD size, DWORD* read, void* overlapped);
__declspec(dllimport) void* __stdcall CreateFileA(const char* fileName, DWORD access, DWORD share, void* security,
                                                  DWORD disposition, DWORD flags, void* templateFile);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) DWORD __stdcall GetLastError();
__declspec(dllimport) void* __stdcall GetCurrentProcess();
// The return value is nonzero when the query worked; the answer itself goes to wow64.
__declspec(dllimport) int __stdcall IsWow64Process(void* process, int* wow64);
// Does not return, so destructors of objects still alive in the caller do not run.
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

// advapi32
__declspec(dllimport) long __stdcall RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, DWORD access,
                                                   HKEY* result);
__declspec(dllimport) long __stdcall RegCloseKey(HKEY key);

// msvcrt
__declspec(dllimport) void* __cdecl malloc(size_t size);
// On failure returns null and leaves the old block valid, so the result must not overwrite the
// only pointer to it.
__declspec(dllimport) void* __cdecl realloc(void* block, size_t size);
__declspec(dllimport) void __cdecl free(void* block);
__declspec(dllimport) void* __cdecl memcpy(void* to, const void* from, size_t size);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) int __cdecl _stricmp(const char* left, const char* right);
__declspec(dllimport) int __cdecl strncmp(const char* left, const char* right, size_t count);
}

// The negative numbers wrap to unsigned: -10 becomes 0xFFFFFFF6, the form in which GetStdHandle
// takes them.
constexpr DWORD kStandardInput = static_cast<DWORD>(-10);
constexpr DWORD kStandardOutput = static_cast<DWORD>(-11);
constexpr DWORD kStandardError = static_cast<DWORD>(-12);
constexpr DWORD kGenericRead = 0x80000000ul;
constexpr DWORD kShareRead = 1;
constexpr DWORD kShareWrite = 2;
constexpr DWORD kOpenExisting = 3;
// ReadFile fails with this once the writing end of a pipe is closed, which is how piped input
// ends.
constexpr DWORD kBrokenPipe = 109;
// CreateFileA reports failure with this value, not with null.
#define INVALID_HANDLE (reinterpret_cast<void*>(static_cast<__INTPTR_TYPE__>(-1)))
// The step through long makes the number negative, so a 64-bit build widens it to
// 0xFFFFFFFF80000002, as the system's own headers do.
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<__INTPTR_TYPE__>(static_cast<long>(0x80000002u))))
constexpr DWORD kKeyQueryValue = 0x0001;
// The two view flags are combined with an access right: 0x0001 | 0x0200 asks to query values in
// the 32-bit view.
constexpr DWORD kKeyWow64_64 = 0x0100;
constexpr DWORD kKeyWow64_32 = 0x0200;

#endif
