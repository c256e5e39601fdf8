#include "tools/wintesthost/PausePoint.h"

#include "tools/wintesthost/HostRuntime.h"

namespace {

typedef long(__stdcall* CreateKeyFunction)(void* key, const char* subKey, unsigned long reserved, char* className,
                                           unsigned long options, unsigned long access, void* security, void** result,
                                           unsigned long* disposition);
typedef long(__stdcall* SetValueFunction)(void* key, const char* name, unsigned long reserved, unsigned long type,
                                          const unsigned char* data, unsigned long size);
typedef long(__stdcall* DeleteFunction)(void* key, const char* name);

const char* g_marker = nullptr;
long g_pauseAtCall = 0;
long g_calls = 0;
// The function that the patched entry pointed at.
void* g_original = nullptr;

void CountCall() {
    if (++g_calls == g_pauseAtCall) PauseForEver(g_marker);
}

long __stdcall CountedCreateKey(void* key, const char* subKey, unsigned long reserved, char* className,
                                unsigned long options, unsigned long access, void* security, void** result,
                                unsigned long* disposition) {
    CountCall();
    return reinterpret_cast<CreateKeyFunction>(g_original)(key, subKey, reserved, className, options, access,
                                                           security, result, disposition);
}

long __stdcall CountedSetValue(void* key, const char* name, unsigned long reserved, unsigned long type,
                               const unsigned char* data, unsigned long size) {
    CountCall();
    return reinterpret_cast<SetValueFunction>(g_original)(key, name, reserved, type, data, size);
}

long __stdcall CountedDelete(void* key, const char* name) {
    CountCall();
    return reinterpret_cast<DeleteFunction>(g_original)(key, name);
}

struct Wrapper {
    const char* function;
    void* wrapper;
};
const Wrapper kWrappers[] = {
    {"RegCreateKeyExA", reinterpret_cast<void*>(&CountedCreateKey)},
    {"RegSetValueExA", reinterpret_cast<void*>(&CountedSetValue)},
    {"RegDeleteValueA", reinterpret_cast<void*>(&CountedDelete)},
    {"RegDeleteTreeA", reinterpret_cast<void*>(&CountedDelete)},
};

// The parts of a PE image that lead to its imports.
constexpr unsigned long kNewHeaderOffset = 0x3C;
constexpr unsigned long kOptionalHeaderOffset = 4 + 20;
constexpr unsigned short kPe32PlusMagic = 0x20B;
constexpr unsigned long kImportDirectoryOffset32 = 96 + 8;
constexpr unsigned long kImportDirectoryOffset64 = 112 + 8;
constexpr size_t kImportByOrdinal = static_cast<size_t>(1) << (sizeof(size_t) * 8 - 1);
constexpr unsigned long kPageReadWrite = 0x04;

struct ImportDescriptor {
    unsigned long lookupTable;
    unsigned long timeDateStamp;
    unsigned long forwarderChain;
    unsigned long name;
    unsigned long addressTable;
};

template <typename T>
const T* At(const unsigned char* base, unsigned long offset) {
    return reinterpret_cast<const T*>(base + offset);
}

// The import address table entry through which the image calls `function`
// of advapi32.dll; null when it has none.
void** FindImportEntry(void* library, const char* function) {
    const auto* base = static_cast<const unsigned char*>(library);
    const unsigned long headers = *At<unsigned long>(base, kNewHeaderOffset) + kOptionalHeaderOffset;
    const bool wide = *At<unsigned short>(base, headers) == kPe32PlusMagic;
    const unsigned long imports =
        *At<unsigned long>(base, headers + (wide ? kImportDirectoryOffset64 : kImportDirectoryOffset32));
    if (imports == 0) return nullptr;
    for (const auto* dll = At<ImportDescriptor>(base, imports); dll->name != 0; ++dll) {
        if (_stricmp(At<char>(base, dll->name), "advapi32.dll") != 0 || dll->lookupTable == 0) continue;
        const size_t* lookup = At<size_t>(base, dll->lookupTable);
        for (size_t i = 0; lookup[i] != 0; ++i) {
            if ((lookup[i] & kImportByOrdinal) != 0) continue;
            // A hint of two bytes, then the name.
            const char* name = At<char>(base, static_cast<unsigned long>(lookup[i]) + 2);
            if (_stricmp(name, function) == 0) {
                return const_cast<void**>(At<void*>(base, dll->addressTable)) + i;
            }
        }
    }
    return nullptr;
}

}  // namespace

void PauseForEver(const char* marker) {
    void* file = CreateFileA(marker, kGenericWrite, 0, nullptr, kCreateAlways, kFileAttributeNormal, nullptr);
    if (reinterpret_cast<size_t>(file) != static_cast<size_t>(-1)) CloseHandle(file);
    for (;;) Sleep(kWaitForever);
}

bool ArmPausePoint(void* library, const char* function, long call, const char* marker) {
    const Wrapper* chosen = nullptr;
    for (const Wrapper& wrapper : kWrappers) {
        if (_stricmp(wrapper.function, function) == 0) chosen = &wrapper;
    }
    if (chosen == nullptr || call <= 0) return false;
    void** entry = FindImportEntry(library, chosen->function);
    unsigned long protection = 0;
    if (entry == nullptr || VirtualProtect(entry, sizeof *entry, kPageReadWrite, &protection) == 0) return false;
    g_marker = marker;
    g_pauseAtCall = call;
    g_original = *entry;
    *entry = chosen->wrapper;
    VirtualProtect(entry, sizeof *entry, protection, &protection);
    return true;
}
