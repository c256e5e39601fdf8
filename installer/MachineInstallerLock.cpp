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

// The key's security descriptor with the parts asked for, in a block of its
// own, from the registry view `view` (0: the process's own).
HLOCAL ReadKeySecurity(REGSAM view, SECURITY_INFORMATION information) {
    HKEY key = nullptr;
    LONG opened = ERROR_FILE_NOT_FOUND;
    for (const char* name : kDataSourcesKeys) {
        opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, READ_CONTROL | view, &key);
        if (opened != ERROR_FILE_NOT_FOUND) break;
    }
    if (opened != ERROR_SUCCESS) return nullptr;
    BYTE probe[4];
    DWORD size = 0;
    HLOCAL descriptor = nullptr;
    if (RegGetKeySecurity(key, information, probe, &size) == ERROR_INSUFFICIENT_BUFFER && size > 0) {
        descriptor = LocalAlloc(LMEM_FIXED, size);
        if (descriptor != nullptr && RegGetKeySecurity(key, information, descriptor, &size) != ERROR_SUCCESS) {
            descriptor = LocalFree(descriptor);
        }
    }
    RegCloseKey(key);
    return descriptor;
}

// What the lock is derived from and checked against: ODBC.INI of the
// process's own registry view and of the other one, each with its owner and
// group (for Windows' access check) and its access list, null where there
// is none. The other view's may be missing.
struct DataSourcesSecurity {
    HLOCAL descriptor[2] = {nullptr, nullptr};
    ACL* list[2] = {nullptr, nullptr};
    DWORD count = 0;
};

constexpr SECURITY_INFORMATION kCheckedParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

bool ReadBothViews(DataSourcesSecurity* security) {
    // This process's own view, then the other one (on 32-bit Windows the
    // same key again).
    constexpr REGSAM kViews[] = {0, sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY};
    for (REGSAM view : kViews) {
        HLOCAL descriptor = ReadKeySecurity(view, kCheckedParts);
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        ACL* list = nullptr;
        if (descriptor == nullptr || !GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
            LocalFree(descriptor);
            if (view == 0) return false;
            continue;
        }
        security->descriptor[security->count] = descriptor;
        security->list[security->count] = present ? list : nullptr;
        ++security->count;
    }
    return true;
}

void FreeBothViews(DataSourcesSecurity* security) {
    for (HLOCAL descriptor : security->descriptor) LocalFree(descriptor);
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

// An entry's size is this and its SID's length.
constexpr DWORD kEntrySizeBeforeSid = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);

// The mutex's access list: for each entry of either view's list that
// governs writing the key, one for the same account or group, allowing or
// refusing the mutex's access; the refusing ones first, since the first
// entry that names an account decides. A key without an access list lets
// everyone write it, and so everyone in.
HLOCAL DeriveMutexAcl(const DataSourcesSecurity& security) {
    DWORD size = sizeof(ACL);
    bool everyone = false;
    for (DWORD view = 0; view < security.count; ++view) {
        ACL* keyList = security.list[view];
        if (keyList == nullptr) {
            everyone = true;
            continue;
        }
        for (DWORD i = 0; i < keyList->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* entry = EntryOf(keyList, i);
            if (entry == nullptr || !GovernsWriting(entry)) continue;
            size += kEntrySizeBeforeSid + GetLengthSid(&entry->SidStart);
        }
    }
    if (everyone) size += kEntrySizeBeforeSid + GetLengthSid(SidOf(kEveryoneSid));
    auto* mutexList = static_cast<ACL*>(LocalAlloc(LMEM_FIXED, size));
    if (mutexList == nullptr || !InitializeAcl(mutexList, size, ACL_REVISION)) return LocalFree(mutexList);
    constexpr BYTE kTypesInOrder[] = {ACCESS_DENIED_ACE_TYPE, ACCESS_ALLOWED_ACE_TYPE};
    for (BYTE type : kTypesInOrder) {
        for (DWORD view = 0; view < security.count; ++view) {
            ACL* keyList = security.list[view];
            for (DWORD i = 0; keyList != nullptr && i < keyList->AceCount; ++i) {
                ACCESS_ALLOWED_ACE* entry = EntryOf(keyList, i);
                if (entry == nullptr || !GovernsWriting(entry) || entry->Header.AceType != type) continue;
                const BOOL added = type == ACCESS_ALLOWED_ACE_TYPE
                                       ? AddAccessAllowedAce(mutexList, ACL_REVISION, kMutexAccess, &entry->SidStart)
                                       : AddAccessDeniedAce(mutexList, ACL_REVISION, kMutexAccess, &entry->SidStart);
                if (!added) return LocalFree(mutexList);
            }
        }
    }
    if (everyone && !AddAccessAllowedAce(mutexList, ACL_REVISION, kMutexAccess, SidOf(kEveryoneSid))) {
        return LocalFree(mutexList);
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

enum class Answer { kYes, kNo, kCannotTell };

// Whether `owner` may write the key of `descriptor`, its groups counted, as
// Windows' own access check answers for a context made from its SID.
Answer MayWriteThroughGroups(PSID owner, void* descriptor) {
    AUTHZ_RESOURCE_MANAGER_HANDLE manager = nullptr;
    if (!AuthzInitializeResourceManager(AUTHZ_RM_FLAG_NO_AUDIT, nullptr, nullptr, nullptr, nullptr, &manager)) {
        return Answer::kCannotTell;
    }
    Answer answer = Answer::kCannotTell;
    AUTHZ_CLIENT_CONTEXT_HANDLE context = nullptr;
    const LUID none = {0, 0};
    if (AuthzInitializeContextFromSid(0, owner, manager, nullptr, none, nullptr, &context)) {
        AUTHZ_ACCESS_REQUEST request = {KEY_SET_VALUE, nullptr, nullptr, 0, nullptr};
        DWORD granted = 0;
        DWORD error = 0;
        AUTHZ_ACCESS_REPLY reply = {1, &granted, nullptr, &error};
        if (AuthzAccessCheck(0, context, &request, nullptr, descriptor, nullptr, 0, &reply, nullptr)) {
            answer = (granted & KEY_SET_VALUE) != 0 && error == 0 ? Answer::kYes : Answer::kNo;
        }
        AuthzFreeContext(context);
    }
    AuthzFreeResourceManager(manager);
    return answer;
}

// Where the groups cannot be told: the first entry of the list that governs
// writing and names the owner itself decides.
bool MayWriteByName(PSID owner, ACL* keyList) {
    for (DWORD i = 0; i < keyList->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* entry = EntryOf(keyList, i);
        if (entry != nullptr && GovernsWriting(entry) && EqualSid(owner, &entry->SidStart)) {
            return entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE;
        }
    }
    return false;
}

// SYSTEM, Administrators, this process's own account, or an account that
// may write ODBC.INI of either view.
bool IsTrustedOwner(PSID owner, const DataSourcesSecurity& security) {
    if (EqualSid(owner, SidOf(kSystemSid)) || EqualSid(owner, SidOf(kAdministratorsSid))) return true;
    if (IsOwnAccount(owner)) return true;
    for (DWORD view = 0; view < security.count; ++view) {
        if (security.list[view] == nullptr) return true;
        const Answer answer = MayWriteThroughGroups(owner, security.descriptor[view]);
        if (answer == Answer::kYes) return true;
        if (answer == Answer::kCannotTell && MayWriteByName(owner, security.list[view])) return true;
    }
    return false;
}

// The owner of an existing mutex as a SID string in `text`; FALSE when it
// cannot be read, or is trusted.
bool FindUntrustedOwner(HANDLE mutex, const DataSourcesSecurity& security, char (&text)[kSquattedSize]) {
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
        untrusted = !IsTrustedOwner(owner, security);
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
    DataSourcesSecurity security;
    if (!ReadBothViews(&security)) {
        FreeBothViews(&security);
        PostInstallerRecord(request, kKeyUnreadable);
        return nullptr;
    }
    HLOCAL mutexList = DeriveMutexAcl(security);
    alignas(void*) BYTE descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH] = {};
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE mutex = nullptr;
    if (mutexList != nullptr && InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(descriptor, TRUE, static_cast<ACL*>(mutexList), FALSE)) {
        mutex = CreateMutexExA(&attributes, PLENK_MACHINE_INSTALLER_LOCK_NAME, 0, kMutexAccess);
    }
    const char* refusal = mutex == nullptr ? kCannotMake : nullptr;
    char squatted[kSquattedSize] = "";
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS && FindUntrustedOwner(mutex, security, squatted)) {
        CloseHandle(mutex);
        mutex = nullptr;
        refusal = squatted;
    }
    LocalFree(mutexList);
    FreeBothViews(&security);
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

HLOCAL ReadDataSourcesSecurity() { return ReadKeySecurity(0, DACL_SECURITY_INFORMATION); }

#if defined(PLENK_TEST_HOOKS)
void ForgetMachineInstallerLockForTesting() { __atomic_store_n(&MachineLock, nullptr, __ATOMIC_RELEASE); }
#endif

#endif
