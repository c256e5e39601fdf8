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
constexpr LONG ERROR_READ_FAULT = 30;
// Where a file stands for the key: it is no regular file (a FIFO, a device),
// which a reader that opens it blocking would wait on.
constexpr LONG ERROR_BAD_FILE_TYPE = 222;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

constexpr DWORD MAX_PATH = 260;

// Handle constants are macros, as in Win32, so that no global needs constructing.
// The value is sign-extended to the pointer's width, as 64-bit Windows has it.
#define HKEY_LOCAL_MACHINE \
    (reinterpret_cast<::platform::HKEY>(static_cast<__INTPTR_TYPE__>(static_cast<::platform::LONG>(0x80000002u))))
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM KEY_READ = 0x20019;
// Write access to a key, as its access list grants it: set a value, create a
// subkey, or the generic rights that include them.
constexpr DWORD KEY_SET_VALUE = 0x2;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x4;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;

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

// The installer's exported functions, as the ODBC installer declares them.
typedef BOOL(WINAPI* SQLConfigDataSourceFunction)(HWND parent, WORD request, const char* driver, const char* attributes);
typedef short(WINAPI* SQLPostInstallerErrorFunction)(DWORD errorCode, const char* message);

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

// Mutexes and waits (kernel32). The process-wide installer lock is an
// unnamed mutex, the machine-wide one a named mutex; both are made on first
// use and never closed. On Linux only unnamed mutexes are made, and a child
// forked while a thread of its parent holds one finds it free: the thread
// that held it does not exist in the child.
typedef unsigned long long ULONGLONG;
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD READ_CONTROL = 0x00020000u;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001u;
HANDLE CreateMutexExA(SECURITY_ATTRIBUTES* attributes, const char* name, DWORD flags, DWORD access);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL ReleaseMutex(HANDLE mutex);
DWORD GetLastError();
ULONGLONG GetTickCount64();

// Security descriptors (advapi32), as far as the machine-wide lock needs
// them: the registry key's access list read, one derived from it, and an
// existing object's owner. Windows alone has the machine-wide lock: on Linux
// the setup library locks the file it writes. The in-memory world's tests of
// the lock's owner decision build it too (PLENK_IN_MEMORY_MACHINE_LOCK); the
// Linux library never does.
#if defined(_WIN32) || defined(PLENK_IN_MEMORY_MACHINE_LOCK)
#define PLENK_MACHINE_INSTALLER_LOCK_NAME "Global\\PLENK.ODBC.INI"
struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};
// The layout of an allowed and of a denied entry alike: the SID starts at SidStart.
struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    DWORD Mask;
    DWORD SidStart;
};
typedef void* PSID;
typedef DWORD SECURITY_INFORMATION;
constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;
constexpr BYTE INHERIT_ONLY_ACE = 0x8;
constexpr DWORD ACL_REVISION = 2;
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
// Large enough for an absolute security descriptor of either bitness.
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = 40;
LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, void* descriptor, DWORD* size);
BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION information, void* descriptor, DWORD size,
                             DWORD* needed);
BOOL GetSecurityDescriptorDacl(void* descriptor, BOOL* present, ACL** dacl, BOOL* defaulted);
BOOL GetSecurityDescriptorOwner(void* descriptor, PSID* owner, BOOL* defaulted);
BOOL GetAce(ACL* acl, DWORD index, void** ace);
BOOL InitializeAcl(ACL* acl, DWORD size, DWORD revision);
BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid);
BOOL AddAccessDeniedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid);
BOOL InitializeSecurityDescriptor(void* descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(void* descriptor, BOOL present, ACL* dacl, BOOL defaulted);
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID left, PSID right);
BOOL ConvertSidToStringSidA(PSID sid, char** text);
// The registry views of 64-bit Windows, each with its own ODBC.INI; on
// 32-bit Windows both name the one key.
constexpr REGSAM KEY_WOW64_64KEY = 0x100;
constexpr REGSAM KEY_WOW64_32KEY = 0x200;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
// Whether an account may write a key through the groups it is a member of:
// Windows' own access check, of a client context made from the account's
// SID alone (authz.dll), against the key's security descriptor.
typedef void* AUTHZ_RESOURCE_MANAGER_HANDLE;
typedef void* AUTHZ_CLIENT_CONTEXT_HANDLE;
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct AUTHZ_ACCESS_REQUEST {
    DWORD DesiredAccess;
    PSID PrincipalSelfSid;
    void* ObjectTypeList;
    DWORD ObjectTypeListLength;
    void* OptionalArguments;
};
struct AUTHZ_ACCESS_REPLY {
    DWORD ResultListLength;
    DWORD* GrantedAccessMask;
    DWORD* SaclEvaluationResults;
    DWORD* Error;
};
constexpr DWORD AUTHZ_RM_FLAG_NO_AUDIT = 0x1;
BOOL AuthzInitializeResourceManager(DWORD flags, void* dynamicAccessCheck, void* computeDynamicGroups,
                                    void* freeDynamicGroups, const wchar_t* name,
                                    AUTHZ_RESOURCE_MANAGER_HANDLE* manager);
BOOL AuthzInitializeContextFromSid(DWORD flags, PSID sid, AUTHZ_RESOURCE_MANAGER_HANDLE manager, void* expirationTime,
                                   LUID identifier, void* dynamicGroupArguments, AUTHZ_CLIENT_CONTEXT_HANDLE* context);
BOOL AuthzAccessCheck(DWORD flags, AUTHZ_CLIENT_CONTEXT_HANDLE context, AUTHZ_ACCESS_REQUEST* request,
                      void* auditEvent, void* descriptor, void** optionalDescriptors, DWORD optionalDescriptorCount,
                      AUTHZ_ACCESS_REPLY* reply, void* results);
BOOL AuthzFreeContext(AUTHZ_CLIENT_CONTEXT_HANDLE context);
BOOL AuthzFreeResourceManager(AUTHZ_RESOURCE_MANAGER_HANDLE manager);
// A data source's values copied aside before a request and back after a
// failed or interrupted one, in the registry view of the installer.
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM access,
                     SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition);
LONG RegQueryInfoKeyA(HKEY key, char* className, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptorSize, void* lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* valueNameLength, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* dataLength);
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataLength);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataLength);
LONG RegDeleteValueA(HKEY key, const char* valueName);
LONG RegDeleteTreeA(HKEY key, const char* subKey);
// A record that cannot be used is copied aside whole, and its time compared
// with a data source key's last write.
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
LONG RegCopyTreeA(HKEY from, const char* subKey, HKEY to);
void GetSystemTimeAsFileTime(FILETIME* time);
// The process's own account and the owner it gives the objects it makes.
constexpr DWORD TOKEN_QUERY = 0x8;
constexpr DWORD TokenUser = 1;
constexpr DWORD TokenOwner = 4;
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
BOOL GetTokenInformation(HANDLE token, DWORD informationClass, void* information, DWORD length, DWORD* needed);
#endif

// User interface (user32).
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
// Win32's wsprintfA takes no size: the caller's buffer is sized for the
// longest text it can receive. The size is given so that the platforms whose
// formatting is bounded stay within the same buffer.
int wsprintfA(char* buffer, UINT bufferSize, const char* format, ...);

}  // namespace platform

#endif
