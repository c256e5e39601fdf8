// Security descriptors, SIDs and Windows' access check over the scripted
// world: ODBC.INI's descriptor per registry view, the machine-wide lock's
// owner, the process's own account, and the groups of each account.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory/Security.h"
#include "platform/memory/WorldCall.h"

using namespace platform;

namespace memory_world {

namespace {

// Used for their addresses alone, as handles told apart by comparison. Nothing is stored in them,
// so closing or freeing such a handle releases no memory.
char gOwnViewKey;
char gOtherViewKey;
char gProcessToken;
char gResourceManager;

// Descriptors, absolute or in one block, both with pointers: the world's
// blocks never move.
constexpr DWORD kDescriptorMarker = 0x44534D4Du;
// The form behind every descriptor here. One set up by InitializeSecurityDescriptor points to the
// caller's list, while one from WriteDescriptor points into its own block, so a copy of that block
// would still refer to the first.
struct Descriptor {
    DWORD marker;
    BOOL listPresent;
    PSID owner;
    ACL* list;
};
// InitializeSecurityDescriptor writes this struct into a buffer the caller sized for a Win32
// descriptor, so it must not outgrow that.
static_assert(sizeof(Descriptor) <= SECURITY_DESCRIPTOR_MIN_LENGTH, "fits the caller's buffer");

// Gives null for a null block or one without the marker, which is how the functions below refuse a
// descriptor that was never initialised. The block must be large enough to hold a Descriptor.
const Descriptor* DescriptorAt(const void* block) {
    const auto* descriptor = static_cast<const Descriptor*>(block);
    return descriptor != nullptr && descriptor->marker == kDescriptorMarker ? descriptor : nullptr;
}

// A SID string ("S-1-5-32-568") in its binary form.
std::vector<BYTE> SidBytes(const std::string& text) {
    std::vector<unsigned long long> parts;
    const char* at = text.c_str() + 2;  // past "S-"
    while (*at != '\0') {
        char* end = nullptr;
        parts.push_back(std::strtoull(at, &end, 10));
        at = *end == '-' ? end + 1 : end;
        if (*end != '-' && *end != '\0') break;
    }
    std::vector<BYTE> bytes(8 + 4 * (parts.size() - 2));
    bytes[0] = static_cast<BYTE>(parts[0]);
    bytes[1] = static_cast<BYTE>(parts.size() - 2);
    // The authority is stored in six bytes with the highest first, unlike the sub-authorities
    // below, which are copied in the machine's own byte order. An authority of 5 becomes 0 0 0 0 0
    // 5.
    for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<BYTE>(parts[1] >> (8 * (5 - i)));
    for (size_t i = 2; i < parts.size(); ++i) {
        const auto value = static_cast<DWORD>(parts[i]);
        std::memcpy(&bytes[8 + 4 * (i - 2)], &value, 4);
    }
    return bytes;
}

// The second byte counts the sub-authorities of four bytes each, after a fixed part of eight: a
// count of 2 gives 16.
DWORD SidLength(const void* sid) { return 8 + 4u * static_cast<const BYTE*>(sid)[1]; }

// The reverse of SidBytes, always in plain decimal. ListGrants compares this text with the
// scripted accounts and groups, so those must be written the same way, without leading zeros.
std::string SidText(const void* sid) {
    const auto* bytes = static_cast<const BYTE*>(sid);
    unsigned long long authority = 0;
    for (int i = 0; i < 6; ++i) authority = authority << 8 | bytes[2 + i];
    std::string text = "S-" + std::to_string(bytes[0]) + "-" + std::to_string(authority);
    for (BYTE i = 0; i < bytes[1]; ++i) {
        DWORD value;
        std::memcpy(&value, bytes + 8 + 4 * i, 4);
        text += "-" + std::to_string(value);
    }
    return text;
}

// Entries differ in length, so the walk adds up each one's AceSize. An index equal to AceCount
// gives the end of the list, where AddEntry appends. There is no bounds check, so callers must not
// go beyond that.
ACCESS_ALLOWED_ACE* EntryAt(ACL* list, DWORD index) {
    BYTE* at = reinterpret_cast<BYTE*>(list) + sizeof(ACL);
    for (DWORD i = 0; i < index; ++i) at += reinterpret_cast<ACE_HEADER*>(at)->AceSize;
    return reinterpret_cast<ACCESS_ALLOWED_ACE*>(at);
}

BOOL AddEntry(ACL* list, BYTE type, DWORD mask, PSID sid) {
    if (list == nullptr || sid == nullptr) return FALSE;
    BYTE* end = reinterpret_cast<BYTE*>(EntryAt(list, list->AceCount));
    // Header and mask take 8 bytes, and the SID follows, beginning in the SidStart field itself. A
    // SID of 16 bytes makes an entry of 24.
    const DWORD size = 8 + SidLength(sid);
    // AclSize is the capacity fixed when the list was set up. An entry that would pass it is
    // refused before anything is written.
    if (end + size > reinterpret_cast<BYTE*>(list) + list->AclSize) return FALSE;
    auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(end);
    entry->Header = {type, 0, static_cast<WORD>(size)};
    entry->Mask = mask;
    std::memcpy(&entry->SidStart, sid, SidLength(sid));
    ++list->AceCount;
    return TRUE;
}

// A descriptor in one block: the header, the owner's SID, the access list.
DWORD WriteDescriptor(const std::string* owner, const KeySecurity* listed, void* block, DWORD size) {
    const std::vector<BYTE> ownerBytes = owner != nullptr ? SidBytes(*owner) : std::vector<BYTE>();
    DWORD listSize = sizeof(ACL);
    if (listed != nullptr) {
        // Must add up the same sizes as AddEntry uses, so that every entry fits when it is written
        // below. One entry with a 16-byte SID makes the list sizeof(ACL) + 24 bytes.
        for (const AccessEntry& entry : listed->list) listSize += 8 + static_cast<DWORD>(SidBytes(entry.sid).size());
    }
    const DWORD ownerAt = sizeof(Descriptor);
    // Rounded up to a multiple of 4 so that the list is aligned: 41 would become 44, and 40 stays
    // 40.
    const DWORD listAt = (ownerAt + static_cast<DWORD>(ownerBytes.size()) + 3u) & ~3u;
    const DWORD needed = listAt + (listed != nullptr ? listSize : 0);
    if (block == nullptr || size < needed) return needed;
    auto* bytes = static_cast<BYTE*>(block);
    auto* descriptor = static_cast<Descriptor*>(block);
    *descriptor = {kDescriptorMarker, listed != nullptr && listed->hasList, nullptr, nullptr};
    if (owner != nullptr) {
        std::memcpy(bytes + ownerAt, ownerBytes.data(), ownerBytes.size());
        descriptor->owner = bytes + ownerAt;
    }
    // With hasList false the list pointer stays null and listPresent false, which the access check
    // reads as everything granted. An empty list is still written and grants nothing.
    if (listed != nullptr && listed->hasList) {
        auto* list = reinterpret_cast<ACL*>(bytes + listAt);
        *list = {ACL_REVISION, 0, static_cast<WORD>(listSize), 0, 0};
        for (const AccessEntry& entry : listed->list) {
            std::vector<BYTE> sid = SidBytes(entry.sid);
            AddEntry(list, entry.type, entry.mask, sid.data());
            // Set afterwards because AddEntry writes the flags as 0. The new entry is the last
            // one, at AceCount - 1.
            EntryAt(list, list->AceCount - 1)->Header.AceFlags = entry.flags;
        }
        descriptor->list = list;
    }
    return needed;
}

// The rights of a key that an entry's mask gives, its generic rights mapped.
DWORD KeyRightsOf(DWORD mask) {
    // An entry with GENERIC_WRITE then answers a request for KEY_SET_VALUE, which its raw mask
    // lacks. Other generic rights pass through unmapped.
    if ((mask & (GENERIC_WRITE | GENERIC_ALL)) != 0) mask |= KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
    return mask;
}

std::vector<std::string> MembersOf(const World& world, const std::string& account) {
    // The account itself and Everyone (S-1-1-0) always count; an account with no entry in groupsOf
    // has just these two.
    std::vector<std::string> members{account, "S-1-1-0"};
    auto groups = world.groupsOf.find(account);
    if (groups != world.groupsOf.end()) members.insert(members.end(), groups->second.begin(), groups->second.end());
    return members;
}

// As Windows checks: the entries in order, inherit-only ones skipped; a
// denied entry of one of the members refuses a right not granted yet, an
// allowed one grants. No list: everything is granted.
bool ListGrants(const ACL* list, const std::vector<std::string>& members, DWORD desired) {
    if (list == nullptr) return true;
    DWORD granted = 0;
    // Stops as soon as all desired rights are granted, so later entries no longer matter. An
    // allowed entry for a right followed by a denied one for it grants; in the opposite order it
    // refuses.
    for (DWORD i = 0; granted != desired && i < list->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* entry = EntryAt(const_cast<ACL*>(list), i);
        if ((entry->Header.AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        bool member = false;
        for (const std::string& sid : members) member = member || sid == SidText(&entry->SidStart);
        if (!member) continue;
        const DWORD rights = KeyRightsOf(entry->Mask) & desired;
        // A denied entry counts only for desired rights that are still missing, so one that names
        // a right granted earlier is passed over.
        if (entry->Header.AceType == ACCESS_DENIED_ACE_TYPE && (rights & ~granted) != 0) return false;
        if (entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE) granted |= rights;
    }
    // All or nothing: an empty list, or one that covers only some of the desired rights, gives
    // false.
    return granted == desired;
}

}  // namespace

// Writes the scripted security into a real descriptor block and checks that, so the opening of the
// machine-wide lock and AuthzAccessCheck are decided by the same ListGrants.
bool Grants(const World& world, const KeySecurity& security, const std::string& account, DWORD desired) {
    const DWORD size = WriteDescriptor(nullptr, &security, nullptr, 0);
    std::vector<BYTE> block(size);
    WriteDescriptor(nullptr, &security, block.data(), size);
    const Descriptor* descriptor = DescriptorAt(block.data());
    return ListGrants(descriptor->listPresent ? descriptor->list : nullptr, MembersOf(world, account), desired);
}

platform::HKEY DataSourcesKeyHandle(bool otherView) {
    return reinterpret_cast<platform::HKEY>(otherView ? &gOtherViewKey : &gOwnViewKey);
}

platform::HANDLE ProcessTokenHandle() { return &gProcessToken; }

std::vector<AccessEntry> EntriesOfDescriptor(const void* block) {
    std::vector<AccessEntry> entries;
    const Descriptor* descriptor = DescriptorAt(block);
    // No descriptor, no list and an empty list all give an empty result; the caller cannot tell
    // them apart.
    if (descriptor == nullptr || !descriptor->listPresent || descriptor->list == nullptr) return entries;
    for (DWORD i = 0; i < descriptor->list->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* entry = EntryAt(descriptor->list, i);
        entries.push_back({entry->Header.AceType, entry->Header.AceFlags, entry->Mask, SidText(&entry->SidStart)});
    }
    return entries;
}

}  // namespace memory_world

namespace platform {

LONG RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, void* descriptor, DWORD* size) {
    PLENK_WORLD_CALL("RegGetKeySecurity");
    if (failing) return ERROR_ACCESS_DENIED;
    // Only the two handles for ODBC.INI's key have a descriptor. A handle to the driver's key or
    // to a data source's key is refused.
    const memory_world::KeySecurity* security = key == memory_world::DataSourcesKeyHandle(false) ? &world.dataSourcesKey
                                                : key == memory_world::DataSourcesKeyHandle(true)
                                                    ? &world.dataSourcesKeyOtherView
                                                    : nullptr;
    if (security == nullptr) return ERROR_ACCESS_DENIED;
    const std::string* owner = (information & OWNER_SECURITY_INFORMATION) != 0 ? &security->owner : nullptr;
    const memory_world::KeySecurity* listed = (information & DACL_SECURITY_INFORMATION) != 0 ? security : nullptr;
    const DWORD needed = memory_world::WriteDescriptor(owner, listed, nullptr, 0);
    // With too small a size the caller learns the size needed through *size and can call again. On
    // success *size is left as it was.
    if (*size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    memory_world::WriteDescriptor(owner, listed, descriptor, *size);
    return ERROR_SUCCESS;
}

BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION information, void* descriptor, DWORD size,
                             DWORD* needed) {
    PLENK_WORLD_CALL("GetKernelObjectSecurity");
    // Answers only for the handle last made for the machine-wide lock, and only when the owner
    // alone is asked for.
    if (failing || object == nullptr || object != world.machineLock || information != OWNER_SECURITY_INFORMATION) {
        return FALSE;
    }
    // With no other process scripted as the maker, this process made the lock, so its own account
    // is the owner.
    const std::string owner = world.machineLockOwner.empty() ? world.processAccount : world.machineLockOwner;
    *needed = memory_world::WriteDescriptor(&owner, nullptr, nullptr, 0);
    // *needed is already set here, so a first call with size 0 fails but tells the caller how much
    // to allocate.
    if (size < *needed) return FALSE;
    memory_world::WriteDescriptor(&owner, nullptr, descriptor, size);
    return TRUE;
}

// Succeeds also when the descriptor has no list. The caller must then look at *present and *dacl,
// as a missing list means that everyone has access.
BOOL GetSecurityDescriptorDacl(void* block, BOOL* present, ACL** dacl, BOOL* defaulted) {
    PLENK_WORLD_CALL("GetSecurityDescriptorDacl");
    const memory_world::Descriptor* descriptor = memory_world::DescriptorAt(block);
    if (failing || descriptor == nullptr) return FALSE;
    *present = descriptor->listPresent;
    *dacl = descriptor->list;
    *defaulted = FALSE;
    return TRUE;
}

BOOL GetSecurityDescriptorOwner(void* block, PSID* owner, BOOL* defaulted) {
    PLENK_WORLD_CALL("GetSecurityDescriptorOwner");
    const memory_world::Descriptor* descriptor = memory_world::DescriptorAt(block);
    if (failing || descriptor == nullptr) return FALSE;
    *owner = descriptor->owner;
    *defaulted = FALSE;
    return TRUE;
}

BOOL GetAce(ACL* acl, DWORD index, void** ace) {
    PLENK_WORLD_CALL("GetAce");
    // EntryAt does not check its index, so the bound is enforced here. The entry returned points
    // into the list and is valid only as long as the list is.
    if (failing || acl == nullptr || index >= acl->AceCount) return FALSE;
    *ace = memory_world::EntryAt(acl, index);
    return TRUE;
}

BOOL InitializeAcl(ACL* acl, DWORD size, DWORD revision) {
    PLENK_WORLD_CALL("InitializeAcl");
    // The size goes into a 16-bit field, hence the upper limit. It becomes the capacity AddEntry
    // checks against, so this call must come before entries are added.
    if (failing || acl == nullptr || size < sizeof(ACL) || size > 0xFFFF) return FALSE;
    *acl = {static_cast<BYTE>(revision), 0, static_cast<WORD>(size), 0, 0};
    return TRUE;
}

BOOL AddAccessAllowedAce(ACL* acl, DWORD, DWORD mask, PSID sid) {
    PLENK_WORLD_CALL("AddAccessAllowedAce");
    // Entries are appended in the order of the calls and are checked in that order, so a denial
    // meant to win over a grant must be added before it.
    return failing ? FALSE : memory_world::AddEntry(acl, ACCESS_ALLOWED_ACE_TYPE, mask, sid);
}

BOOL AddAccessDeniedAce(ACL* acl, DWORD, DWORD mask, PSID sid) {
    PLENK_WORLD_CALL("AddAccessDeniedAce");
    return failing ? FALSE : memory_world::AddEntry(acl, ACCESS_DENIED_ACE_TYPE, mask, sid);
}

BOOL InitializeSecurityDescriptor(void* block, DWORD) {
    PLENK_WORLD_CALL("InitializeSecurityDescriptor");
    if (failing || block == nullptr) return FALSE;
    *static_cast<memory_world::Descriptor*>(block) = {memory_world::kDescriptorMarker, FALSE, nullptr, nullptr};
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(void* block, BOOL present, ACL* dacl, BOOL) {
    PLENK_WORLD_CALL("SetSecurityDescriptorDacl");
    auto* descriptor = static_cast<memory_world::Descriptor*>(block);
    // Refused unless InitializeSecurityDescriptor has marked the block first.
    if (failing || memory_world::DescriptorAt(block) == nullptr) return FALSE;
    descriptor->listPresent = present;
    // Keeps the caller's pointer rather than a copy, so the list must outlive the descriptor's
    // use. CreateMutexExA reads its entries during the call.
    descriptor->list = dacl;
    return TRUE;
}

DWORD GetLengthSid(PSID sid) { return memory_world::SidLength(sid); }

BOOL EqualSid(PSID left, PSID right) {
    const DWORD length = memory_world::SidLength(left);
    // Lengths are compared first, so memcmp never reads past the shorter SID.
    return length == memory_world::SidLength(right) && std::memcmp(left, right, length) == 0;
}

// The text comes from LocalAlloc, so it is recorded and made to fail under that name, and the
// caller must release it with LocalFree.
BOOL ConvertSidToStringSidA(PSID sid, char** text) {
    const std::string sidText = memory_world::SidText(sid);
    *text = static_cast<char*>(LocalAlloc(LMEM_FIXED, sidText.size() + 1));
    if (*text == nullptr) return FALSE;
    std::memcpy(*text, sidText.c_str(), sidText.size() + 1);
    return TRUE;
}

BOOL AuthzInitializeResourceManager(DWORD, void*, void*, void*, const wchar_t*,
                                    AUTHZ_RESOURCE_MANAGER_HANDLE* manager) {
    PLENK_WORLD_CALL("AuthzInitializeResourceManager");
    if (failing) return FALSE;
    *manager = &memory_world::gResourceManager;
    return TRUE;
}

// A context holds the account and every group Windows' check counts for it.
BOOL AuthzInitializeContextFromSid(DWORD, PSID sid, AUTHZ_RESOURCE_MANAGER_HANDLE manager, void*, LUID, void*,
                                   AUTHZ_CLIENT_CONTEXT_HANDLE* context) {
    PLENK_WORLD_CALL("AuthzInitializeContextFromSid");
    // The manager must be the one AuthzInitializeResourceManager hands out, so that call has to
    // come first.
    if (failing || manager != &memory_world::gResourceManager || sid == nullptr) return FALSE;
    *context = new std::vector<std::string>(memory_world::MembersOf(world, memory_world::SidText(sid)));
    return TRUE;
}

// Returns TRUE for a refusal too: the verdict is in the reply, and FALSE means the check could not
// be made. The granted mask is either all of DesiredAccess or 0, never a part of it.
BOOL AuthzAccessCheck(DWORD, AUTHZ_CLIENT_CONTEXT_HANDLE context, AUTHZ_ACCESS_REQUEST* request, void*,
                      void* block, void**, DWORD, AUTHZ_ACCESS_REPLY* reply, void*) {
    PLENK_WORLD_CALL("AuthzAccessCheck");
    const memory_world::Descriptor* descriptor = memory_world::DescriptorAt(block);
    if (failing || context == nullptr || descriptor == nullptr) return FALSE;
    const auto* members = static_cast<const std::vector<std::string>*>(context);
    const bool allowed = memory_world::ListGrants(descriptor->listPresent ? descriptor->list : nullptr, *members,
                                                  request->DesiredAccess);
    *reply->GrantedAccessMask = allowed ? request->DesiredAccess : 0;
    *reply->Error = allowed ? 0 : static_cast<DWORD>(ERROR_ACCESS_DENIED);
    return TRUE;
}

// Deletes the list that AuthzInitializeContextFromSid allocated, so each context must be freed
// once and not used afterwards.
BOOL AuthzFreeContext(AUTHZ_CLIENT_CONTEXT_HANDLE context) {
    delete static_cast<std::vector<std::string>*>(context);
    return TRUE;
}

BOOL AuthzFreeResourceManager(AUTHZ_RESOURCE_MANAGER_HANDLE) { return TRUE; }

// The pseudo-handle -1, as in Win32. It refers to no object and is not to be closed.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<__INTPTR_TYPE__>(-1)); }

BOOL OpenProcessToken(HANDLE, DWORD, HANDLE* token) {
    PLENK_WORLD_CALL("OpenProcessToken");
    if (failing) return FALSE;
    *token = memory_world::ProcessTokenHandle();
    return TRUE;
}

// TOKEN_USER and TOKEN_OWNER alike: the SID's pointer, then the SID.
BOOL GetTokenInformation(HANDLE token, DWORD informationClass, void* information, DWORD length, DWORD* needed) {
    PLENK_WORLD_CALL("GetTokenInformation");
    if (failing || token != memory_world::ProcessTokenHandle() ||
        (informationClass != TokenUser && informationClass != TokenOwner)) {
        return FALSE;
    }
    const std::vector<BYTE> sid = memory_world::SidBytes(world.processAccount);
    // Leaves room for the pointer and the attributes beside it, 16 bytes in a 64-bit process. The
    // default account has five sub-authorities, so its SID takes 28 bytes and *needed is 44.
    constexpr DWORD kSidAt = 2 * sizeof(void*);
    *needed = kSidAt + static_cast<DWORD>(sid.size());
    if (length < *needed) return FALSE;
    auto* bytes = static_cast<BYTE*>(information);
    std::memcpy(bytes + kSidAt, sid.data(), sid.size());
    void* sidAt = bytes + kSidAt;
    // The pointer at the front refers to the SID further on in the same buffer, so the caller must
    // keep that buffer in place while using it.
    std::memcpy(bytes, &sidAt, sizeof sidAt);
    return TRUE;
}

}  // namespace platform
