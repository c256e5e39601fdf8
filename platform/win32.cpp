// Windows: the real Win32 calls. There are no Windows headers for this build,
// so the functions are declared here, in a namespace of their own; each
// operation of the seam forwards to its namesake unchanged.
#include "platform/Platform.h"

namespace win32 {
using namespace platform;
typedef __builtin_va_list va_list;

extern "C" {
__declspec(dllimport) LONG __stdcall RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access,
                                                   HKEY* result);
__declspec(dllimport) LONG __stdcall RegCloseKey(HKEY key);

__declspec(dllimport) int __cdecl _mbsicmp(const unsigned char* left, const unsigned char* right);

__declspec(dllimport) HMODULE __stdcall LoadLibraryA(const char* fileName);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HMODULE module);
__declspec(dllimport) DWORD __stdcall GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);
__declspec(dllimport) HMODULE __stdcall GetModuleHandleW(const wchar_t* moduleName);

__declspec(dllimport) UINT __stdcall GetSystemDirectoryA(char* buffer, UINT size);
__declspec(dllimport) HANDLE __stdcall CreateFileA(const char* fileName, DWORD access, DWORD shareMode,
                                                   void* security, DWORD disposition, DWORD flagsAndAttributes,
                                                   HANDLE templateFile);
__declspec(dllimport) DWORD __stdcall GetFileSize(HANDLE file, DWORD* fileSizeHigh);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE object);
__declspec(dllimport) BOOL __stdcall MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags);

__declspec(dllimport) HLOCAL __stdcall LocalAlloc(UINT flags, SIZE_T bytes);
__declspec(dllimport) void* __stdcall LocalLock(HLOCAL block);
__declspec(dllimport) BOOL __stdcall LocalUnlock(HLOCAL block);
__declspec(dllimport) HLOCAL __stdcall LocalFree(HLOCAL block);

__declspec(dllimport) void __stdcall AcquireSRWLockExclusive(SRWLOCK* lock);
__declspec(dllimport) void __stdcall ReleaseSRWLockExclusive(SRWLOCK* lock);

__declspec(dllimport) int __stdcall MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
__declspec(dllimport) int __stdcall wvsprintfA(char* buffer, const char* format, va_list arguments);
}
}  // namespace win32

namespace platform {

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result) {
    return win32::RegOpenKeyExA(root, subKey, options, access, result);
}

LONG RegCloseKey(HKEY key) { return win32::RegCloseKey(key); }

int _mbsicmp(const unsigned char* left, const unsigned char* right) { return win32::_mbsicmp(left, right); }

HMODULE LoadLibraryA(const char* fileName) { return win32::LoadLibraryA(fileName); }

FARPROC GetProcAddress(HMODULE module, const char* name) { return win32::GetProcAddress(module, name); }

BOOL FreeLibrary(HMODULE module) { return win32::FreeLibrary(module); }

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
    return win32::GetModuleFileNameA(module, fileName, size);
}

HMODULE GetModuleHandleW(const wchar_t* moduleName) { return win32::GetModuleHandleW(moduleName); }

UINT GetSystemDirectoryA(char* buffer, UINT size) { return win32::GetSystemDirectoryA(buffer, size); }

HANDLE CreateFileA(const char* fileName, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    return win32::CreateFileA(fileName, access, shareMode, security, disposition, flagsAndAttributes, templateFile);
}

DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) { return win32::GetFileSize(file, fileSizeHigh); }

BOOL CloseHandle(HANDLE object) { return win32::CloseHandle(object); }

BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags) {
    return win32::MoveFileExA(existingFileName, newFileName, flags);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return win32::LocalAlloc(flags, bytes); }

void* LocalLock(HLOCAL block) { return win32::LocalLock(block); }

BOOL LocalUnlock(HLOCAL block) { return win32::LocalUnlock(block); }

HLOCAL LocalFree(HLOCAL block) { return win32::LocalFree(block); }

void AcquireSRWLockExclusive(SRWLOCK* lock) { win32::AcquireSRWLockExclusive(lock); }

void ReleaseSRWLockExclusive(SRWLOCK* lock) { win32::ReleaseSRWLockExclusive(lock); }

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    return win32::MessageBoxA(owner, text, caption, type);
}

// Win32's wsprintfA takes no size; the buffer is sized by its caller for the
// longest text, so the size only matters to the bounded platforms.
int wsprintfA(char* buffer, UINT, const char* format, ...) {
    __builtin_va_list arguments;
    __builtin_va_start(arguments, format);
    const int length = win32::wvsprintfA(buffer, format, arguments);
    __builtin_va_end(arguments);
    return length;
}

}  // namespace platform
