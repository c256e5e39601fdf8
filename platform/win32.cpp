// Windows: the real Win32 calls. There are no Windows headers for this build,
// so the functions are declared here, in a namespace of their own; each
// operation of the seam forwards to its namesake unchanged.
#include "platform/Platform.h"

namespace win32 {
using namespace platform;
// Named only for the declaration of wvsprintfA below. It is the compiler's own type, so a list
// begun with __builtin_va_start can be passed straight to that import.
typedef __builtin_va_list va_list;

extern "C" {
// The signatures in this block are a contract with the system DLLs that no header checks.
// Parameter sizes and order and the calling convention have to match the exports, since on 32-bit
// x86 a __stdcall callee pops its own arguments and a wrong list would leave the stack off
// balance. Like the other Reg calls here, this one returns its error code directly and does not
// report through GetLastError.
__declspec(dllimport) LONG __stdcall RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access,
                                                   HKEY* result);
__declspec(dllimport) LONG __stdcall RegCloseKey(HKEY key);

// A C runtime function, not a Win32 one, hence __cdecl: here the caller clears the stack.
__declspec(dllimport) int __cdecl _mbsicmp(const unsigned char* left, const unsigned char* right);

__declspec(dllimport) HMODULE __stdcall LoadLibraryA(const char* fileName);
// The result has no usable signature until it is cast to the export's real type, calling
// convention included; AuthzFunction below does that for its callers.
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HMODULE module);
__declspec(dllimport) DWORD __stdcall GetModuleFileNameA(HMODULE module, char* fileName, DWORD size);
// Takes a wide name, unlike the loader calls around it, so its argument needs an L literal. It
// finds a module that is already loaded and adds no reference, so its result is not to be passed
// to FreeLibrary.
__declspec(dllimport) HMODULE __stdcall GetModuleHandleW(const wchar_t* moduleName);

__declspec(dllimport) UINT __stdcall GetSystemDirectoryA(char* buffer, UINT size);
// Failure is INVALID_HANDLE_VALUE here, not null as with CreateMutexExA, so the two results need
// different tests.
__declspec(dllimport) HANDLE __stdcall CreateFileA(const char* fileName, DWORD access, DWORD shareMode,
                                                   void* security, DWORD disposition, DWORD flagsAndAttributes,
                                                   HANDLE templateFile);
// A low half of 0xFFFFFFFF may be an error or part of a real size. When fileSizeHigh is given,
// GetLastError tells the two apart.
__declspec(dllimport) DWORD __stdcall GetFileSize(HANDLE file, DWORD* fileSizeHigh);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE object);
__declspec(dllimport) BOOL __stdcall MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags);

// LocalFree also releases memory that the system allocated for the caller, such as the text from
// ConvertSidToStringSidA.
__declspec(dllimport) HLOCAL __stdcall LocalAlloc(UINT flags, SIZE_T bytes);
__declspec(dllimport) void* __stdcall LocalLock(HLOCAL block);
__declspec(dllimport) BOOL __stdcall LocalUnlock(HLOCAL block);
__declspec(dllimport) HLOCAL __stdcall LocalFree(HLOCAL block);

// A name that already exists still gives a valid handle, with GetLastError reporting that it
// existed; the attributes then have no effect on the existing mutex.
__declspec(dllimport) HANDLE __stdcall CreateMutexExA(SECURITY_ATTRIBUTES* attributes, const char* name, DWORD flags,
                                                      DWORD access);
// For a mutex, an abandoned result also means that the wait gained ownership: ReleaseMutex is
// still due, and the state the mutex guards may be half changed.
__declspec(dllimport) DWORD __stdcall WaitForSingleObject(HANDLE object, DWORD milliseconds);
__declspec(dllimport) BOOL __stdcall ReleaseMutex(HANDLE mutex);
__declspec(dllimport) DWORD __stdcall GetLastError();
__declspec(dllimport) ULONGLONG __stdcall GetTickCount64();

// The size goes in as the buffer's capacity and comes back as the length needed.
// GetKernelObjectSecurity, next, splits these into size and needed, and reports failure through
// GetLastError.
__declspec(dllimport) LONG __stdcall RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, void* descriptor,
                                                       DWORD* size);
__declspec(dllimport) BOOL __stdcall GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION information,
                                                             void* descriptor, DWORD size, DWORD* needed);
// The DACL pointer means something only when present comes back true. A present but null DACL
// grants everyone access, while an empty one grants nobody any. The pointer leads into the
// descriptor, so the descriptor's memory has to outlive its use; the same goes for the owner from
// GetSecurityDescriptorOwner.
__declspec(dllimport) BOOL __stdcall GetSecurityDescriptorDacl(void* descriptor, BOOL* present, ACL** dacl,
                                                               BOOL* defaulted);
__declspec(dllimport) BOOL __stdcall GetSecurityDescriptorOwner(void* descriptor, PSID* owner, BOOL* defaulted);
__declspec(dllimport) BOOL __stdcall GetAce(ACL* acl, DWORD index, void** ace);
// The size covers the header and the entries to be added, so it has to be worked out beforehand,
// with GetLengthSid for the SIDs.
__declspec(dllimport) BOOL __stdcall InitializeAcl(ACL* acl, DWORD size, DWORD revision);
// This call and AddAccessDeniedAce append at the end of the list and do not sort it. Entries are
// evaluated in order, so a denial that is to win has to be added before the grants it overrides.
__declspec(dllimport) BOOL __stdcall AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid);
__declspec(dllimport) BOOL __stdcall AddAccessDeniedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid);
__declspec(dllimport) BOOL __stdcall InitializeSecurityDescriptor(void* descriptor, DWORD revision);
// The descriptor keeps the ACL's address, not a copy, so the ACL has to live as long as the
// descriptor is in use.
__declspec(dllimport) BOOL __stdcall SetSecurityDescriptorDacl(void* descriptor, BOOL present, ACL* dacl,
                                                               BOOL defaulted);
__declspec(dllimport) DWORD __stdcall GetLengthSid(PSID sid);
__declspec(dllimport) BOOL __stdcall EqualSid(PSID left, PSID right);
__declspec(dllimport) BOOL __stdcall ConvertSidToStringSidA(PSID sid, char** text);
// The security attributes count only when the key is created. An existing key is opened with the
// descriptor it has, and disposition tells which of the two happened.
__declspec(dllimport) LONG __stdcall RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className,
                                                     DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security,
                                                     HKEY* result, DWORD* disposition);
// The maximum name lengths leave out the terminating NUL, so a buffer for the longest name needs
// one more: 20 reported means 21 to allocate.
__declspec(dllimport) LONG __stdcall RegQueryInfoKeyA(HKEY key, char* className, DWORD* classLength, DWORD* reserved,
                                                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                                                      DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                                                      DWORD* securityDescriptorSize, void* lastWriteTime);
// Both lengths are capacity on the way in and actual length on the way out, so a loop has to set
// them again before each call. Deleting values while counting the index up shifts the later ones
// down and skips some.
__declspec(dllimport) LONG __stdcall RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* valueNameLength,
                                                   DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataLength);
// String data comes back as it was stored, which may be without a terminating NUL; dataLength, not
// the text, says where it ends.
__declspec(dllimport) LONG __stdcall RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                                                      BYTE* data, DWORD* dataLength);
// For string types dataLength counts the terminating NUL too: "abc" is stored with 4.
__declspec(dllimport) LONG __stdcall RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type,
                                                    const BYTE* data, DWORD dataLength);
__declspec(dllimport) LONG __stdcall RegDeleteValueA(HKEY key, const char* valueName);
__declspec(dllimport) LONG __stdcall RegDeleteTreeA(HKEY key, const char* subKey);
__declspec(dllimport) LONG __stdcall RegCopyTreeA(HKEY from, const char* subKey, HKEY to);
__declspec(dllimport) void __stdcall GetSystemTimeAsFileTime(FILETIME* time);
// Returns a pseudo handle that needs no CloseHandle, unlike the token that OpenProcessToken opens
// from it.
__declspec(dllimport) HANDLE __stdcall GetCurrentProcess();
__declspec(dllimport) BOOL __stdcall OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// The information class is an enum in the Windows headers; DWORD has the same size, so the call is
// the same.
__declspec(dllimport) BOOL __stdcall GetTokenInformation(HANDLE token, DWORD informationClass, void* information,
                                                         DWORD length, DWORD* needed);

__declspec(dllimport) int __stdcall MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
// The va_list form is the one imported because C++ cannot hand a "..." on to another variadic
// function. Its parameter list is fixed, so it can be __stdcall.
__declspec(dllimport) int __stdcall wvsprintfA(char* buffer, const char* format, va_list arguments);
}
}  // namespace win32

namespace platform {

LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result) {
    // The win32:: prefix is what keeps this from calling itself, and it works only while win32
    // declares the name directly. If a declaration above were removed, the using directive there
    // would let win32::RegOpenKeyExA find the platform function instead: that would still compile,
    // and recurse without end. This holds for the other forwarders too.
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

HANDLE CreateMutexExA(SECURITY_ATTRIBUTES* attributes, const char* name, DWORD flags, DWORD access) {
    return win32::CreateMutexExA(attributes, name, flags, access);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) { return win32::WaitForSingleObject(object, milliseconds); }

BOOL ReleaseMutex(HANDLE mutex) { return win32::ReleaseMutex(mutex); }

// The forwarders do nothing after their Win32 call but return, so the thread's last error is still
// that call's when the caller asks here. Work added after such a call could overwrite it.
DWORD GetLastError() { return win32::GetLastError(); }

// Counts milliseconds since the system started, so differences between two readings are not upset
// by a change of the clock, as those from GetSystemTimeAsFileTime may be.
ULONGLONG GetTickCount64() { return win32::GetTickCount64(); }

LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, void* descriptor, DWORD* size) {
    return win32::RegGetKeySecurity(key, information, descriptor, size);
}

BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION information, void* descriptor, DWORD size,
                             DWORD* needed) {
    return win32::GetKernelObjectSecurity(object, information, descriptor, size, needed);
}

BOOL GetSecurityDescriptorDacl(void* descriptor, BOOL* present, ACL** dacl, BOOL* defaulted) {
    return win32::GetSecurityDescriptorDacl(descriptor, present, dacl, defaulted);
}

BOOL GetSecurityDescriptorOwner(void* descriptor, PSID* owner, BOOL* defaulted) {
    return win32::GetSecurityDescriptorOwner(descriptor, owner, defaulted);
}

BOOL GetAce(ACL* acl, DWORD index, void** ace) { return win32::GetAce(acl, index, ace); }

BOOL InitializeAcl(ACL* acl, DWORD size, DWORD revision) { return win32::InitializeAcl(acl, size, revision); }

BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid) {
    return win32::AddAccessAllowedAce(acl, revision, mask, sid);
}

BOOL AddAccessDeniedAce(ACL* acl, DWORD revision, DWORD mask, PSID sid) {
    return win32::AddAccessDeniedAce(acl, revision, mask, sid);
}

BOOL InitializeSecurityDescriptor(void* descriptor, DWORD revision) {
    return win32::InitializeSecurityDescriptor(descriptor, revision);
}

BOOL SetSecurityDescriptorDacl(void* descriptor, BOOL present, ACL* dacl, BOOL defaulted) {
    return win32::SetSecurityDescriptorDacl(descriptor, present, dacl, defaulted);
}

DWORD GetLengthSid(PSID sid) { return win32::GetLengthSid(sid); }

BOOL EqualSid(PSID left, PSID right) { return win32::EqualSid(left, right); }

BOOL ConvertSidToStringSidA(PSID sid, char** text) { return win32::ConvertSidToStringSidA(sid, text); }

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM access,
                     SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition) {
    return win32::RegCreateKeyExA(key, subKey, reserved, className, options, access, security, result, disposition);
}

LONG RegQueryInfoKeyA(HKEY key, char* className, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptorSize, void* lastWriteTime) {
    return win32::RegQueryInfoKeyA(key, className, classLength, reserved, subKeys, maxSubKeyLength, maxClassLength,
                                   values, maxValueNameLength, maxValueLength, securityDescriptorSize, lastWriteTime);
}

LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* valueNameLength, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* dataLength) {
    return win32::RegEnumValueA(key, index, valueName, valueNameLength, reserved, type, data, dataLength);
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataLength) {
    return win32::RegQueryValueExA(key, valueName, reserved, type, data, dataLength);
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataLength) {
    return win32::RegSetValueExA(key, valueName, reserved, type, data, dataLength);
}

LONG RegDeleteValueA(HKEY key, const char* valueName) { return win32::RegDeleteValueA(key, valueName); }

LONG RegDeleteTreeA(HKEY key, const char* subKey) { return win32::RegDeleteTreeA(key, subKey); }

LONG RegCopyTreeA(HKEY from, const char* subKey, HKEY to) { return win32::RegCopyTreeA(from, subKey, to); }

void GetSystemTimeAsFileTime(FILETIME* time) { win32::GetSystemTimeAsFileTime(time); }

// authz.dll is loaded at first use, not imported, so that the library imports
// only what every Windows has loaded anyway; the load stays for the life of
// the process, as an import would. Without it each function fails, and the
// caller decides without it.
template <typename Function>
Function AuthzFunction(const char* name) {
    // Once the DLL is loaded, this finds it and LoadLibraryA is not called again, so repeated
    // lookups do not raise its reference count. Two threads at their first use may both load it,
    // which merely counts it twice.
    HMODULE authz = win32::GetModuleHandleW(L"authz.dll");
    if (authz == nullptr) authz = win32::LoadLibraryA("authz.dll");
    // A missing DLL and a missing export both come out as a null pointer, so callers need one
    // test. The pointer is looked up on each call and not cached, which leaves no shared state
    // here to guard.
    return reinterpret_cast<Function>(authz != nullptr ? win32::GetProcAddress(authz, name) : nullptr);
}

BOOL AuthzInitializeResourceManager(DWORD flags, void* dynamicAccessCheck, void* computeDynamicGroups,
                                    void* freeDynamicGroups, const wchar_t* name,
                                    AUTHZ_RESOURCE_MANAGER_HANDLE* manager) {
    using Function = BOOL(__stdcall*)(DWORD, void*, void*, void*, const wchar_t*, AUTHZ_RESOURCE_MANAGER_HANDLE*);
    // The cast hides any mismatch from compiler and linker, so the alias has to repeat the
    // export's parameters and __stdcall exactly.
    const auto function = AuthzFunction<Function>("AuthzInitializeResourceManager");
    // The && skips the call on a null pointer and turns the result into 0 or 1, whatever nonzero
    // value the export returned.
    return function != nullptr &&
           function(flags, dynamicAccessCheck, computeDynamicGroups, freeDynamicGroups, name, manager);
}

// The manager comes from AuthzInitializeResourceManager, and the context made here goes to
// AuthzAccessCheck. LUID is passed by value, so its size is part of the call's layout.
BOOL AuthzInitializeContextFromSid(DWORD flags, PSID sid, AUTHZ_RESOURCE_MANAGER_HANDLE manager, void* expirationTime,
                                   LUID identifier, void* dynamicGroupArguments, AUTHZ_CLIENT_CONTEXT_HANDLE* context) {
    using Function = BOOL(__stdcall*)(DWORD, PSID, AUTHZ_RESOURCE_MANAGER_HANDLE, void*, LUID, void*,
                                      AUTHZ_CLIENT_CONTEXT_HANDLE*);
    const auto function = AuthzFunction<Function>("AuthzInitializeContextFromSid");
    return function != nullptr &&
           function(flags, sid, manager, expirationTime, identifier, dynamicGroupArguments, context);
}

// A nonzero result says that the check was carried out, not that access is granted: the decision
// is in reply.
BOOL AuthzAccessCheck(DWORD flags, AUTHZ_CLIENT_CONTEXT_HANDLE context, AUTHZ_ACCESS_REQUEST* request,
                      void* auditEvent, void* descriptor, void** optionalDescriptors, DWORD optionalDescriptorCount,
                      AUTHZ_ACCESS_REPLY* reply, void* results) {
    using Function = BOOL(__stdcall*)(DWORD, AUTHZ_CLIENT_CONTEXT_HANDLE, AUTHZ_ACCESS_REQUEST*, void*, void*,
                                      void**, DWORD, AUTHZ_ACCESS_REPLY*, void*);
    const auto function = AuthzFunction<Function>("AuthzAccessCheck");
    return function != nullptr && function(flags, context, request, auditEvent, descriptor, optionalDescriptors,
                                           optionalDescriptorCount, reply, results);
}

BOOL AuthzFreeContext(AUTHZ_CLIENT_CONTEXT_HANDLE context) {
    // Used once, so the function type is written in place. Zero may also mean that the export
    // could not be found.
    const auto function = AuthzFunction<BOOL(__stdcall*)(AUTHZ_CLIENT_CONTEXT_HANDLE)>("AuthzFreeContext");
    return function != nullptr && function(context);
}

BOOL AuthzFreeResourceManager(AUTHZ_RESOURCE_MANAGER_HANDLE manager) {
    const auto function =
        AuthzFunction<BOOL(__stdcall*)(AUTHZ_RESOURCE_MANAGER_HANDLE)>("AuthzFreeResourceManager");
    return function != nullptr && function(manager);
}

HANDLE GetCurrentProcess() { return win32::GetCurrentProcess(); }

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    return win32::OpenProcessToken(process, access, token);
}

BOOL GetTokenInformation(HANDLE token, DWORD informationClass, void* information, DWORD length, DWORD* needed) {
    return win32::GetTokenInformation(token, informationClass, information, length, needed);
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    return win32::MessageBoxA(owner, text, caption, type);
}

// Win32's wsprintfA takes no size; the buffer is sized by its caller for the
// longest text, so the size only matters to the bounded platforms.
int wsprintfA(char* buffer, UINT, const char* format, ...) {
    __builtin_va_list arguments;
    // The unnamed size lies between buffer and format; va_start has to name format, the last
    // parameter before the variable ones.
    __builtin_va_start(arguments, format);
    // wvsprintfA has a limit of its own, 1024 bytes of output, and knows no floating-point
    // formats. The length leaves out the terminating NUL: "%d" with 42 gives 2. It is held in a
    // variable so that va_end runs before the return.
    const int length = win32::wvsprintfA(buffer, format, arguments);
    __builtin_va_end(arguments);
    return length;
}

}  // namespace platform
