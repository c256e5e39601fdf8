/* The few Win32 and C run-time functions that plenk-driver calls, declared
 * here: this build has no Windows headers. The program is linked against
 * kernel32.dll, advapi32.dll and msvcrt.dll only. */
#ifndef PLENK_TOOLS_PLENK_DRIVER_WIN32_H
#define PLENK_TOOLS_PLENK_DRIVER_WIN32_H

/* Gives the commands the types, constants and imported prototypes they use to read and change the
   registry, test files and write output. The registry functions return their status directly as a
   LONG, which callers compare with the ERROR_ constants, and a key they open must later go to
   RegCloseKey. Declarations have to match the DLLs exactly: Win32 functions are __stdcall and
   msvcrt's are __cdecl, a difference that matters in the 32-bit build. */
typedef int BOOL;
/* Stays 32 bits wide in 64-bit Windows builds too, so FillAlias's sizeof one is the 4 bytes that a
   REG_DWORD value holds. */
typedef unsigned long DWORD;
typedef long LONG;
typedef DWORD REGSAM;
/* One UTF-16 unit of 2 bytes: for a longest value name of 10 units, CopyValues allocates (10 + 1)
   * 2 = 22 bytes. */
typedef unsigned short WCHAR;
typedef struct HKEY__* HKEY;
typedef void* HANDLE;

/* Sign-extended to the pointer's width, as 64-bit Windows has it. */
#define HKEY_LOCAL_MACHINE ((HKEY)(__INTPTR_TYPE__)(LONG)0x80000002u)

#define ERROR_SUCCESS 0L
/* Often an answer rather than a failure: RegisterAlias takes it as "not installed", and Unlist
   counts an entry already gone as success. */
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_MORE_DATA 234L
/* The normal end of an enumeration; ListDrivers reports any other status that stops its loop as an
   error. */
#define ERROR_NO_MORE_ITEMS 259L

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
/* Includes the KEY_QUERY_VALUE bit and the right to enumerate subkeys, without which RegEnumKeyExA
   is denied. */
#define KEY_READ 0x20019u
#define DELETE_ACCESS 0x10000u
/* The registry view to open, whatever the program's bitness. */
#define KEY_WOW64_64KEY 0x0100u
/* Combined with the access rights, not passed separately: KEY_READ | KEY_WOW64_32KEY is 0x20219. */
#define KEY_WOW64_32KEY 0x0200u

#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_DWORD 4u
#define REG_OPTION_NON_VOLATILE 0u
/* The disposition that lets MakeAlias tell a key it has just made from one it merely opened, so
   that its rollback deletes only its own. */
#define REG_CREATED_NEW_KEY 1u

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

/* kernel32 */
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written,
                                               void* overlapped);
/* With flags 0 the result is a plain pointer to uninitialised memory, or null on failure. */
__declspec(dllimport) void* __stdcall LocalAlloc(unsigned int flags, __SIZE_TYPE__ bytes);
__declspec(dllimport) void* __stdcall LocalFree(void* memory);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) HANDLE __stdcall GetCurrentProcess(void);
__declspec(dllimport) BOOL __stdcall IsWow64Process(HANDLE process, BOOL* wow64);
__declspec(dllimport) DWORD __stdcall GetFileAttributesA(const char* fileName);
__declspec(dllimport) DWORD __stdcall ExpandEnvironmentStringsA(const char* source, char* destination, DWORD size);
__declspec(dllimport) DWORD __stdcall GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);

/* advapi32 */
__declspec(dllimport) LONG __stdcall RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access,
                                                   HKEY* result);
__declspec(dllimport) LONG __stdcall RegCreateKeyExA(HKEY root, const char* subKey, DWORD reserved, char* keyClass,
                                                     DWORD options, REGSAM access, void* security, HKEY* result,
                                                     DWORD* disposition);
__declspec(dllimport) LONG __stdcall RegCloseKey(HKEY key);
/* nameLength is the buffer's size on entry and the name's length without terminator on return, so
   callers reset it before each call. */
__declspec(dllimport) LONG __stdcall RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength,
                                                   DWORD* reserved, char* keyClass, DWORD* classLength,
                                                   void* lastWriteTime);
/* maxValueNameLength counts characters without the terminator, hence CopyValues's + 1, while
   maxValueLength counts bytes. */
__declspec(dllimport) LONG __stdcall RegQueryInfoKeyW(HKEY key, WCHAR* keyClass, DWORD* classLength, DWORD* reserved,
                                                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                                                      DWORD* values, DWORD* maxValueNameLength,
                                                      DWORD* maxValueLength, DWORD* securityDescriptorLength,
                                                      void* lastWriteTime);
__declspec(dllimport) LONG __stdcall RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength,
                                                   DWORD* reserved, DWORD* type, unsigned char* data,
                                                   DWORD* dataSize);
__declspec(dllimport) LONG __stdcall RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength,
                                                   DWORD* reserved, DWORD* type, unsigned char* data,
                                                   DWORD* dataSize);
__declspec(dllimport) LONG __stdcall RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type,
                                                      unsigned char* data, DWORD* dataSize);
/* For text, dataSize includes the terminator: "Installed" takes 10 bytes. */
__declspec(dllimport) LONG __stdcall RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type,
                                                    const unsigned char* data, DWORD dataSize);
__declspec(dllimport) LONG __stdcall RegSetValueExW(HKEY key, const WCHAR* name, DWORD reserved, DWORD type,
                                                    const unsigned char* data, DWORD dataSize);
/* Refuses a key that still has subkeys. */
__declspec(dllimport) LONG __stdcall RegDeleteKeyA(HKEY key, const char* subKey);
__declspec(dllimport) LONG __stdcall RegDeleteValueA(HKEY key, const char* name);

/* msvcrt */
typedef struct {
    int newMode;
} StartupInfo;
/* Splits the command line in place of the C run-time's start-up; expandWildcards 0 keeps an
   argument such as /? as typed. */
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards,
                                                StartupInfo* startupInfo);
/* Ignores case, as registry names do. */
__declspec(dllimport) int __cdecl _stricmp(const char* left, const char* right);
__declspec(dllimport) __SIZE_TYPE__ __cdecl strlen(const char* text);
__declspec(dllimport) char* __cdecl strchr(const char* text, int character);
__declspec(dllimport) int __cdecl strncmp(const char* left, const char* right, __SIZE_TYPE__ count);

#endif
