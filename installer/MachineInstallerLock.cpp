#include "installer/MachineInstallerLock.h"

#if defined(PLENK_MACHINE_INSTALLER_LOCK_NAME)

#include "installer/InstallerRecord.h"

using namespace platform;

namespace {

// ODBC.INI's key, or where it does not exist yet (a system without any
// system data source, or without ODBC), the nearest key above it, in which
// the installer will make it.
constexpr const char* kDataSourcesKeys[] = {"Software\\ODBC\\ODBC.INI", "Software\\ODBC", "Software"};
// Wait and release, and read the owner of one that exists: no more.
constexpr DWORD kMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;
constexpr DWORD kKeyWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | GENERIC_WRITE | GENERIC_ALL;

constexpr char kHeld[] =
    "Another tag held the ODBC installer's machine-wide lock (" PLENK_MACHINE_INSTALLER_LOCK_NAME
    ") for 30 seconds, in this or another host process; the request was not made.";
constexpr char kCannotMake[] =
    "The ODBC installer's machine-wide lock (" PLENK_MACHINE_INSTALLER_LOCK_NAME
    ") could not be made or opened; the request was not made.";
constexpr char kKeyUnreadable[] =
    "The access list of HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBC.INI, from which the ODBC installer's "
    "machine-wide lock (" PLENK_MACHINE_INSTALLER_LOCK_NAME ") takes its own, could not be read; the request "
    "was not made.";
constexpr char kSquattedFormat[] =
    "The ODBC installer's machine-wide lock (" PLENK_MACHINE_INSTALLER_LOCK_NAME
    ") belongs to %s, an account that may not write ODBC.INI; the request was not made.";
constexpr UINT kSquattedSize = sizeof kSquattedFormat + 200;

// S-1-5-18 (SYSTEM), S-1-5-32-544 (Administrators) and S-1-1-0 (Everyone),
// in their binary form.
alignas(4) const BYTE kSystemSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
alignas(4) const BYTE kAdministratorsSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
alignas(4) const BYTE kEveryoneSid[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

PSID SidOf(const BYTE* bytes) { return const_cast<BYTE*>(bytes); }

// Made or opened on first use and kept for as long as the library stays
// loaded; the first fill takes no lock, as the process-wide lock's.
HANDLE MachineLock = nullptr;

// The key's security descriptor with its access list, in a block of its own.
HLOCAL ReadKeySecurity() {
    HKEY key = nullptr;
    LONG opened = ERROR_FILE_NOT_FOUND;
    for (const char* name : kDataSourcesKeys) {
        opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, READ_CONTROL, &key);
        if (opened != ERROR_FILE_NOT_FOUND) break;
    }
    if (opened != ERROR_SUCCESS) return nullptr;
    BYTE probe[4];
    DWORD size = 0;
    HLOCAL descriptor = nullptr;
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, probe, &size) == ERROR_INSUFFICIENT_BUFFER && size > 0) {
        descriptor = LocalAlloc(LMEM_FIXED, size);
        if (descriptor != nullptr &&
            RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor, &size) != ERROR_SUCCESS) {
            descriptor = LocalFree(descriptor);
        }
    }
    RegCloseKey(key);
    return descriptor;
}

// An entry of the key's access list that gives or refuses writing the key
// itself (not only its subkeys).
bool GovernsWriting(const ACCESS_ALLOWED_ACE* entry) {
    const BYTE type = entry->Header.AceType;
    return (type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE) &&
           (entry->Header.AceFlags & INHERIT_ONLY_ACE) == 0 && (entry->Mask & kKeyWriteRights) != 0;
}

ACCESS_ALLOWED_ACE* EntryOf(ACL* list, DWORD index) {
    void* entry = nullptr;
    return GetAce(list, index, &entry) ? static_cast<ACCESS_ALLOWED_ACE*>(entry) : nullptr;
}

// The mutex's access list: for each entry of the key's that governs writing
// it, one for the same account, allowing or refusing the mutex's access. A
// key without an access list lets everyone write it, and so everyone in.
HLOCAL DeriveMutexAcl(ACL* keyList) {
    DWORD size = sizeof(ACL);
    const WORD count = keyList == nullptr ? 1 : keyList->AceCount;
    for (DWORD i = 0; i < count; ++i) {
        ACCESS_ALLOWED_ACE* entry = keyList == nullptr ? nullptr : EntryOf(keyList, i);
        if (keyList != nullptr && (entry == nullptr || !GovernsWriting(entry))) continue;
        PSID sid = entry == nullptr ? SidOf(kEveryoneSid) : &entry->SidStart;
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    }
    auto* mutexList = static_cast<ACL*>(LocalAlloc(LMEM_FIXED, size));
    if (mutexList == nullptr || !InitializeAcl(mutexList, size, ACL_REVISION)) return LocalFree(mutexList);
    if (keyList == nullptr) {
        return AddAccessAllowedAce(mutexList, ACL_REVISION, kMutexAccess, SidOf(kEveryoneSid))
                   ? mutexList
                   : LocalFree(mutexList);
    }
    for (DWORD i = 0; i < count; ++i) {
        ACCESS_ALLOWED_ACE* entry = EntryOf(keyList, i);
        if (entry == nullptr || !GovernsWriting(entry)) continue;
        const BOOL added = entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE
                               ? AddAccessAllowedAce(mutexList, ACL_REVISION, kMutexAccess, &entry->SidStart)
                               : AddAccessDeniedAce(mutexList, ACL_REVISION, kMutexAccess, &entry->SidStart);
        if (!added) return LocalFree(mutexList);
    }
    return mutexList;
}

// Whether `owner` is this process's own account, or the owner it gives what
// it makes: another process of the same account could stall this one anyway.
bool IsOwnAccount(PSID owner) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool own = false;
    constexpr DWORD kInformationClasses[] = {TokenUser, TokenOwner};
    for (DWORD informationClass : kInformationClasses) {
        // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
        alignas(void*) BYTE information[256];
        DWORD needed = 0;
        if (GetTokenInformation(token, informationClass, information, sizeof information, &needed) &&
            EqualSid(owner, *reinterpret_cast<PSID*>(information))) {
            own = true;
        }
    }
    CloseHandle(token);
    return own;
}

// SYSTEM, Administrators, an account that the key lets write it, or this
// process's own.
bool IsTrustedOwner(PSID owner, ACL* keyList) {
    if (EqualSid(owner, SidOf(kSystemSid)) || EqualSid(owner, SidOf(kAdministratorsSid))) return true;
    if (IsOwnAccount(owner)) return true;
    if (keyList == nullptr) return true;
    for (DWORD i = 0; i < keyList->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* entry = EntryOf(keyList, i);
        if (entry != nullptr && GovernsWriting(entry) && entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            EqualSid(owner, &entry->SidStart)) {
            return true;
        }
    }
    return false;
}

// The owner of an existing mutex as a SID string in `text`; FALSE when it
// cannot be read, or is trusted.
bool FindUntrustedOwner(HANDLE mutex, ACL* keyList, char (&text)[kSquattedSize]) {
    DWORD needed = 0;
    BYTE probe[4];
    GetKernelObjectSecurity(mutex, OWNER_SECURITY_INFORMATION, probe, sizeof probe, &needed);
    HLOCAL descriptor = needed == 0 ? nullptr : LocalAlloc(LMEM_FIXED, needed);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    bool untrusted = true;
    char* sidText = nullptr;
    if (descriptor != nullptr && GetKernelObjectSecurity(mutex, OWNER_SECURITY_INFORMATION, descriptor, needed, &needed) &&
        GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr) {
        untrusted = !IsTrustedOwner(owner, keyList);
        if (untrusted && ConvertSidToStringSidA(owner, &sidText) && sidText != nullptr) {
            wsprintfA(text, kSquattedSize, kSquattedFormat, sidText);
            LocalFree(sidText);
        }
    }
    if (untrusted && sidText == nullptr) wsprintfA(text, kSquattedSize, kSquattedFormat, "an account that cannot be told");
    LocalFree(descriptor);
    return untrusted;
}

// The mutex, made with the derived access list or opened; null after posting
// the reason.
HANDLE MakeMachineLock(WORD request) {
    HLOCAL keySecurity = ReadKeySecurity();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ACL* keyList = nullptr;
    if (keySecurity == nullptr || !GetSecurityDescriptorDacl(keySecurity, &present, &keyList, &defaulted)) {
        LocalFree(keySecurity);
        PostInstallerRecord(request, kKeyUnreadable);
        return nullptr;
    }
    if (!present) keyList = nullptr;
    HLOCAL mutexList = DeriveMutexAcl(keyList);
    alignas(void*) BYTE descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH] = {};
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE mutex = nullptr;
    if (mutexList != nullptr && InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(descriptor, TRUE, static_cast<ACL*>(mutexList), FALSE)) {
        mutex = CreateMutexExA(&attributes, PLENK_MACHINE_INSTALLER_LOCK_NAME, 0, kMutexAccess);
    }
    const char* refusal = mutex == nullptr ? kCannotMake : nullptr;
    char squatted[kSquattedSize] = "";
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS && FindUntrustedOwner(mutex, keyList, squatted)) {
        CloseHandle(mutex);
        mutex = nullptr;
        refusal = squatted;
    }
    LocalFree(mutexList);
    LocalFree(keySecurity);
    if (refusal != nullptr) PostInstallerRecord(request, refusal);
    return mutex;
}

HANDLE MachineLockHandle(WORD request) {
    HANDLE lock = __atomic_load_n(&MachineLock, __ATOMIC_ACQUIRE);
    if (lock != nullptr) return lock;
    HANDLE made = MakeMachineLock(request);
    if (made == nullptr) return nullptr;
    if (__atomic_compare_exchange_n(&MachineLock, &lock, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        return made;
    }
    CloseHandle(made);
    return lock;
}

}  // namespace

BOOL AcquireMachineInstallerLock(WORD request, DWORD milliseconds, HANDLE* held) {
    *held = nullptr;
    HANDLE lock = MachineLockHandle(request);
    if (lock == nullptr) return FALSE;
    const DWORD waited = WaitForSingleObject(lock, milliseconds);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        *held = lock;
        return TRUE;
    }
    PostInstallerRecord(request, waited == WAIT_TIMEOUT ? kHeld : kCannotMake);
    return FALSE;
}

HLOCAL ReadDataSourcesSecurity() { return ReadKeySecurity(); }

#endif
