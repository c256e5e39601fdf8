// The operating system as the library uses it: the few Win32 operations that
// tag/ and installer/ call, under their Win32 names and with their Win32
// meaning. One implementation per platform is chosen when linking:
//   win32.cpp   the real Win32 calls
//   posix.cpp   Linux stand-ins (unixODBC's files, dlopen, file names as versions)
//   memory/     a scripted world for tests, able to fail any single call
#ifndef PLENK_PLATFORM_PLATFORM_H
#define PLENK_PLATFORM_PLATFORM_H

#if defined(_WIN32)
#define WINAPI __stdcall
#else
#define WINAPI
#include <pthread.h>
#endif

namespace platform {

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned int DWORD;
typedef unsigned int UINT;
typedef int LONG;
typedef DWORD REGSAM;
typedef decltype(sizeof 0) SIZE_T;

struct HKEY__;
struct HINSTANCE__;
struct HWND__;
typedef HKEY__* HKEY;
typedef HINSTANCE__* HMODULE;
typedef HWND__* HWND;
typedef void* HANDLE;
typedef void* HLOCAL;
// As generic as Win32's FARPROC; callers cast it to the function's own type.
typedef void(WINAPI* FARPROC)();

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;

constexpr DWORD MAX_PATH = 260;

// Handle constants are macros, as in Win32, so that no global needs constructing.
// The value is sign-extended to the pointer's width, as 64-bit Windows has it.
#define HKEY_LOCAL_MACHINE \
    (reinterpret_cast<::platform::HKEY>(static_cast<__INTPTR_TYPE__>(static_cast<::platform::LONG>(0x80000002u))))
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_READ = 0x20019;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
#define INVALID_HANDLE_VALUE (reinterpret_cast<::platform::HANDLE>(~static_cast<decltype(sizeof 0)>(0)))
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

constexpr UINT LMEM_FIXED = 0x0;

constexpr UINT MB_ICONINFORMATION = 0x40;

// The published fixed part of a version resource.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// The three functions of the version library, which is loaded at run time.
typedef DWORD(WINAPI* GetFileVersionInfoSizeAFunction)(const char* fileName, DWORD* handle);
typedef BOOL(WINAPI* GetFileVersionInfoAFunction)(const char* fileName, DWORD handle, DWORD length, void* data);
typedef BOOL(WINAPI* VerQueryValueAFunction)(const void* block, const char* subBlock, void** buffer, UINT* length);

// The installer's exported function, as the ODBC installer declares it.
typedef BOOL(WINAPI* SQLConfigDataSourceFunction)(HWND parent, WORD request, const char* driver, const char* attributes);

// File names and the path separator of this platform. The formats built from
// them, and the logic around them, are the same everywhere.
#if defined(_WIN32)
#define PLENK_PATH_SEPARATOR "\\"
#define PLENK_INSTALLER_LIBRARY_NAME "odbccp32.dll"
#define PLENK_INSTALLER_QUARANTINE_NAME "odbccp32.bad"
#else
#define PLENK_PATH_SEPARATOR "/"
#define PLENK_INSTALLER_LIBRARY_NAME "libodbcinst.so.2"
#define PLENK_INSTALLER_QUARANTINE_NAME "libodbcinst.bad"
#endif
#define PLENK_VERSION_LIBRARY_NAME "version.dll"

// Registry (advapi32).
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCloseKey(HKEY key);

// Run-time library: multibyte-aware comparison without regard to case.
int _mbsicmp(const unsigned char* left, const unsigned char* right);

// Modules (kernel32).
HMODULE LoadLibraryA(const char* fileName);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);
HMODULE GetModuleHandleW(const wchar_t* moduleName);

// Files (kernel32).
UINT GetSystemDirectoryA(char* buffer, UINT size);
HANDLE CreateFileA(const char* fileName, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh);
BOOL CloseHandle(HANDLE object);
BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags);

// Memory blocks (kernel32).
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
void* LocalLock(HLOCAL block);
BOOL LocalUnlock(HLOCAL block);
HLOCAL LocalFree(HLOCAL block);

// A lock that needs no construction (kernel32, Vista and later). Linux keeps
// a statically initialized mutex in it.
#if defined(_WIN32)
struct SRWLOCK {
    void* Ptr;
};
#define SRWLOCK_INIT {nullptr}
#else
struct SRWLOCK {
    pthread_mutex_t mutex;
};
#define SRWLOCK_INIT {PTHREAD_MUTEX_INITIALIZER}
#endif
void AcquireSRWLockExclusive(SRWLOCK* lock);
void ReleaseSRWLockExclusive(SRWLOCK* lock);

// User interface (user32).
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
// Win32's wsprintfA takes no size: the caller's buffer is sized for the
// longest text it can receive. The size is given so that the platforms whose
// formatting is bounded stay within the same buffer.
int wsprintfA(char* buffer, UINT bufferSize, const char* format, ...);

}  // namespace platform

#endif
