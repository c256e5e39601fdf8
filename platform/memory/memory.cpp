// The platform operations over the scripted world of MemoryWorld.h.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/memory/MemoryWorld.h"
#include "platform/memory/Security.h"
#include "platform/memory/WorldCall.h"

namespace memory_world {

namespace {

// The single World behind TheWorld(), built on the first call. It is handed out without locking,
// so code that shares it between threads takes WorldLock() first.
World& MutableWorld() {
    static World world;
    return world;
}

// A mutex with a timed wait, made of a plain mutex and a condition, which
// the thread sanitizer follows (it does not follow std::timed_mutex's wait).
struct MemoryMutex {
    // Protects held and holder. It is held just long enough to test or change them, never for as
    // long as the mutex counts as held.
    std::mutex guard;
    std::condition_variable released;
    bool held = false;
    std::thread::id holder;
};

// These chars serve for their addresses alone: each gives a distinct, non-null handle that needs
// no allocation and stays the same across ResetWorld().
char gDriverKey;
char gDataSourceKey;
char gMainProgram;
char gVersionLibrary;

platform::HKEY DriverKeyHandle() { return reinterpret_cast<platform::HKEY>(&gDriverKey); }
platform::HKEY DataSourceKeyHandle() { return reinterpret_cast<platform::HKEY>(&gDataSourceKey); }
platform::HMODULE MainProgramHandle() { return reinterpret_cast<platform::HMODULE>(&gMainProgram); }
platform::HMODULE VersionLibraryHandle() { return reinterpret_cast<platform::HMODULE>(&gVersionLibrary); }

// What VersionInfo writes into the caller's buffer. The marker lets VersionQueryValue turn down a
// block that VersionInfo did not fill.
struct VersionInfoBlock {
    char marker[8];
    platform::VS_FIXEDFILEINFO fixed;
};
constexpr char kVersionMarker[8] = "MEMVERS";

// Registry key names match without regard to case.
bool EqualNoCase(const std::string& left, const std::string& right) {
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(left[i])) != std::tolower(static_cast<unsigned char>(right[i]))) {
            return false;
        }
    }
    return true;
}

// Where the system data sources' keys live, one key each.
constexpr char kDataSourcesKeyPrefix[] = "Software\\ODBC\\ODBC.INI\\";

// The terminator is left out of the compared length (sizeof minus 1), so a key that goes on after
// the prefix matches. The prefix is compared byte for byte.
bool IsDataSourceKey(const char* subKey) {
    return std::strncmp(subKey, kDataSourcesKeyPrefix, sizeof kDataSourcesKeyPrefix - 1) == 0;
}

bool IsSystemDataSourceKey(const World& world, const std::string& subKey) {
    if (!IsDataSourceKey(subKey.c_str())) return false;
    // The prefix is 23 characters long, so "Software\ODBC\ODBC.INI\Sales" leaves "Sales", which
    // then matches a scripted "SALES" too.
    const std::string asked = subKey.substr(sizeof kDataSourcesKeyPrefix - 1);
    for (const std::string& name : world.systemDataSources) {
        if (EqualNoCase(asked, name)) return true;
    }
    return false;
}

const File* FindFile(const World& world, const char* path) {
    if (path == nullptr) return nullptr;
    auto found = world.files.find(path);
    return found == world.files.end() ? nullptr : &found->second;
}

// A file without version data gives the same null as a missing one, so the version functions fail
// alike for both.
const File* FileWithVersion(const World& world, const char* path) {
    const File* file = FindFile(world, path);
    return file != nullptr && file->hasVersion ? file : nullptr;
}

// Reached through the pointer GetProcAddress returns. Like the two functions after it, it takes
// the lock itself and does not run beforeCall, but it is recorded in calls and can be made to fail
// by number or by name.
platform::DWORD WINAPI VersionInfoSize(const char* fileName, platform::DWORD* handle) {
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    World& world = MutableWorld();
    if (Fails(world, "GetFileVersionInfoSizeA")) return 0;
    if (handle != nullptr) *handle = 0;
    // Larger than the record, as a real resource is.
    return FileWithVersion(world, fileName) != nullptr ? sizeof(VersionInfoBlock) + 64 : 0;
}

platform::BOOL WINAPI VersionInfo(const char* fileName, platform::DWORD, platform::DWORD length, void* data) {
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    World& world = MutableWorld();
    if (Fails(world, "GetFileVersionInfoA")) return platform::FALSE;
    const File* file = FileWithVersion(world, fileName);
    // The length must cover the whole record, since the memcpy below writes all of it. A buffer of
    // the size VersionInfoSize reported is more than enough.
    if (file == nullptr || data == nullptr || length < sizeof(VersionInfoBlock)) return platform::FALSE;
    VersionInfoBlock block{};
    std::memcpy(block.marker, kVersionMarker, sizeof block.marker);
    block.fixed.dwSignature = 0xFEEF04BDu;
    block.fixed.dwFileVersionMS = file->version.ms;
    block.fixed.dwFileVersionLS = file->version.ls;
    std::memcpy(data, &block, sizeof block);
    return platform::TRUE;
}

// Copies nothing: the result points into the caller's own block, so it is valid only while that
// block is. The root sub-block "\" is the only one answered.
platform::BOOL WINAPI VersionQueryValue(const void* data, const char* subBlock, void** buffer, platform::UINT* length) {
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    World& world = MutableWorld();
    if (Fails(world, "VerQueryValueA")) return platform::FALSE;
    auto* block = static_cast<VersionInfoBlock*>(const_cast<void*>(data));
    if (block == nullptr || std::strcmp(subBlock, "\\") != 0 ||
        std::memcmp(block->marker, kVersionMarker, sizeof block->marker) != 0) {
        return platform::FALSE;
    }
    *buffer = &block->fixed;
    *length = sizeof block->fixed;
    return platform::TRUE;
}

platform::HMODULE LoadFile(World& world, const std::string& path) {
    auto found = world.files.find(path);
    if (found == world.files.end() || !found->second.loadable) return nullptr;
    // A file loaded before keeps its entry even at 0 references, so loading it again returns the
    // same handle and counts up from there.
    for (auto& [handle, module] : world.modules) {
        if (module.path == path) {
            ++module.references;
            return handle;
        }
    }
    // A fresh handle per loaded file; never reused within a world.
    static char handles[4096];
    static size_t nextHandle = 0;
    auto handle = reinterpret_cast<platform::HMODULE>(&handles[nextHandle++ % sizeof handles]);
    world.modules[handle] = LoadedModule{path, 1};
    return handle;
}

// Returns the name's length when it fits with its terminator, and size when it was cut. "/system"
// into 5 bytes gives "/sys" and returns 5; into 8 bytes it fits and returns 7. A result equal to
// size therefore means truncation.
platform::DWORD CopyName(const std::string& name, char* buffer, platform::DWORD size) {
    if (size == 0) return 0;
    const size_t copied = name.size() < size ? name.size() : size - 1;
    std::memcpy(buffer, name.data(), copied);
    buffer[copied] = '\0';
    return name.size() < size ? static_cast<platform::DWORD>(name.size()) : size;
}

}  // namespace

World& TheWorld() { return MutableWorld(); }

// Recursive, so that a thread already holding it, such as a test reading the world, can still call
// a platform operation without blocking itself.
std::recursive_mutex& WorldLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Puts every field of the world back to its default, but not the clock's start or the last error.
// Call it while no other thread is using the platform, because PLENK_WORLD_CALL looks at
// beforeCall before it takes the lock.
void ResetWorld() {
    std::lock_guard<std::recursive_mutex> lock(WorldLock());
    MutableWorld() = World();
}

FileVersion Version(unsigned a, unsigned b, unsigned c, unsigned d) {
    // Version(5, 1, 2600, 3) gives ms 0x00050001 and ls 0x0A280003. Each part must fit in 16 bits,
    // or it spills into its neighbour.
    return FileVersion{a << 16 | b, c << 16 | d};
}

// Adds up the references of the entries with this path. The path is the one the file was loaded
// from, as MoveFileExA leaves modules alone.
int World::ReferencesTo(const std::string& path) const {
    int references = 0;
    for (const auto& entry : modules) {
        if (entry.second.path == path) references += entry.second.references;
    }
    return references;
}

int World::TotalModuleReferences() const {
    int references = 0;
    for (const auto& entry : modules) references += entry.second.references;
    return references;
}

// Still answers for a module whose references have dropped to 0, since FreeLibrary keeps the
// entry. An unknown handle gives an empty string.
std::string World::PathOf(platform::HMODULE module) const {
    auto found = modules.find(module);
    return found == modules.end() ? std::string() : found->second.path;
}

}  // namespace memory_world

namespace platform {

using memory_world::World;


LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD, REGSAM access, HKEY* result) {
    PLENK_WORLD_CALL("RegOpenKeyExA");
    // Recorded before the checks below, so keysAsked also lists the keys whose opening fails.
    world.keysAsked.push_back(subKey != nullptr ? subKey : "(null)");
    if (failing || root != HKEY_LOCAL_MACHINE || subKey == nullptr) return ERROR_FILE_NOT_FOUND;
    // Either of the two view flags selects the other view; with neither, the process's own view is
    // meant.
    const bool otherView = (access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY)) != 0;
    // ODBC.INI's key itself opens only when READ_CONTROL is asked for. Without it the name falls
    // through to the last tests and is not found, as it lacks the prefix's final backslash.
    if ((access & READ_CONTROL) != 0 && memory_world::EqualNoCase(subKey, "Software\\ODBC\\ODBC.INI")) {
        if (!(otherView ? world.dataSourcesKeyOtherView : world.dataSourcesKey).exists) return ERROR_FILE_NOT_FOUND;
        *result = memory_world::DataSourcesKeyHandle(otherView);
    } else if (std::strcmp(subKey, "Software\\ODBC\\ODBCINST.INI\\MySQL") == 0) {
        // The order decides which error is seen: a missing key hides driverKeyError, and that
        // hides the access refusal. The refusal applies to exactly KEY_ALL_ACCESS, so a caller can
        // retry with fewer rights and succeed.
        if (!world.driverKeyExists) return ERROR_FILE_NOT_FOUND;
        if (world.driverKeyError != ERROR_SUCCESS) return world.driverKeyError;
        if (access == KEY_ALL_ACCESS && !world.driverKeyAllowsFullAccess) return ERROR_ACCESS_DENIED;
        *result = memory_world::DriverKeyHandle();
    } else if (memory_world::IsDataSourceKey(subKey) && world.dataSourceKeyError != ERROR_SUCCESS) {
        // Comes before the lookup of the name, so the scripted error is returned even for a data
        // source that is not in systemDataSources.
        return world.dataSourceKeyError;
    } else if (!memory_world::IsSystemDataSourceKey(world, subKey)) {
        return ERROR_FILE_NOT_FOUND;
    } else {
        *result = memory_world::DataSourceKeyHandle();
    }
    // Reached only by the branches that set *result, so failed opens leave both counters alone.
    // openKeys falls again on close, while keyOpens keeps the total.
    ++world.openKeys;
    ++world.keyOpens;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    PLENK_WORLD_CALL("RegCloseKey");
    const bool known = key == memory_world::DriverKeyHandle() || key == memory_world::DataSourceKeyHandle();
    if (failing || !known || world.openKeys == 0) return ERROR_FILE_NOT_FOUND;
    --world.openKeys;
    return ERROR_SUCCESS;
}

HMODULE LoadLibraryA(const char* fileName) {
    PLENK_WORLD_CALL("LoadLibraryA");
    // Recorded before anything can fail, so loads also shows the attempts that returned null.
    world.loads.push_back(fileName != nullptr ? fileName : "(null)");
    if (failing || fileName == nullptr) return nullptr;
    if (std::strcmp(fileName, PLENK_VERSION_LIBRARY_NAME) == 0) {
        if (!world.versionLibraryPresent) return nullptr;
        ++world.versionLibraryReferences;
        ++world.versionLibraryLoads;
        return memory_world::VersionLibraryHandle();
    }
    // A name without a slash stands for a library search, which knows one name and yields whatever
    // searchFinds holds. That path must still be a loadable entry in files, or LoadFile returns
    // null.
    if (std::strchr(fileName, '/') == nullptr) {
        if (world.searchFinds.empty() || std::strcmp(fileName, PLENK_INSTALLER_LIBRARY_NAME) != 0) return nullptr;
        return memory_world::LoadFile(world, world.searchFinds);
    }
    return memory_world::LoadFile(world, fileName);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    PLENK_WORLD_CALL("GetProcAddress");
    if (failing) return nullptr;
    if (module == memory_world::VersionLibraryHandle()) {
        // With no reference left the version library's handle is treated as unloaded, so a
        // function must be looked up before the last FreeLibrary.
        if (world.versionLibraryReferences == 0 || world.versionFunctionMissing == name) return nullptr;
        if (std::strcmp(name, "GetFileVersionInfoSizeA") == 0)
            return reinterpret_cast<FARPROC>(&memory_world::VersionInfoSize);
        if (std::strcmp(name, "GetFileVersionInfoA") == 0)
            return reinterpret_cast<FARPROC>(&memory_world::VersionInfo);
        if (std::strcmp(name, "VerQueryValueA") == 0)
            return reinterpret_cast<FARPROC>(&memory_world::VersionQueryValue);
        return nullptr;
    }
    auto loaded = world.modules.find(module);
    if (loaded == world.modules.end() || loaded->second.references == 0) return nullptr;
    const memory_world::File& file = world.files[loaded->second.path];
    auto entry = file.exports.find(name);
    return entry == file.exports.end() ? nullptr : entry->second;
}

BOOL FreeLibrary(HMODULE module) {
    PLENK_WORLD_CALL("FreeLibrary");
    if (failing) return FALSE;
    if (module == memory_world::VersionLibraryHandle()) {
        if (world.versionLibraryReferences == 0) return FALSE;
        --world.versionLibraryReferences;
        return TRUE;
    }
    auto loaded = world.modules.find(module);
    if (loaded == world.modules.end() || loaded->second.references == 0) return FALSE;
    // The entry stays in modules at 0 references. GetProcAddress, GetModuleFileNameA and a further
    // FreeLibrary then refuse the handle until the file is loaded again.
    --loaded->second.references;
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, char* fileName, DWORD size) {
    PLENK_WORLD_CALL("GetModuleFileNameA");
    if (failing) return 0;
    if (module == memory_world::MainProgramHandle()) return memory_world::CopyName(world.mainProgram, fileName, size);
    auto loaded = world.modules.find(module);
    if (loaded == world.modules.end() || loaded->second.references == 0) return 0;
    return memory_world::CopyName(loaded->second.path, fileName, size);
}

HMODULE GetModuleHandleW(const wchar_t* moduleName) {
    PLENK_WORLD_CALL("GetModuleHandleW");
    // Only the null name, which asks for the main program, is answered. No reference is counted
    // for it.
    if (failing || moduleName != nullptr) return nullptr;
    return memory_world::MainProgramHandle();
}

UINT GetSystemDirectoryA(char* buffer, UINT size) {
    PLENK_WORLD_CALL("GetSystemDirectoryA");
    if (failing) return 0;
    const UINT length = static_cast<UINT>(world.systemDirectory.size());
    // Too small a buffer is left untouched and the size needed, terminator included, is returned.
    // For "/system" (7 characters) a size of 7 returns 8, and a size of 8 copies the path and
    // returns 7.
    if (length >= size) return length + 1;
    std::memcpy(buffer, world.systemDirectory.c_str(), length + 1);
    return length;
}

HANDLE CreateFileA(const char* fileName, DWORD access, DWORD shareMode, void*, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    PLENK_WORLD_CALL("CreateFileA");
    // The arguments must match exactly, so a caller that opens with other access, sharing or flags
    // gets a failure here rather than a file.
    if (failing || access != GENERIC_READ || shareMode != (FILE_SHARE_READ | FILE_SHARE_WRITE) ||
        disposition != OPEN_EXISTING || flagsAndAttributes != (FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS)) {
        return INVALID_HANDLE_VALUE;
    }
    const memory_world::File* file = memory_world::FindFile(world, fileName);
    if (file == nullptr) return INVALID_HANDLE_VALUE;
    ++world.openFiles;
    // The handle is a heap string holding the path. GetFileSize reads it back and CloseHandle
    // deletes it, so each handle must be closed once.
    return new std::string(fileName);
}

DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
    PLENK_WORLD_CALL("GetFileSize");
    if (fileSizeHigh != nullptr) *fileSizeHigh = 0;
    if (failing) return INVALID_FILE_SIZE;
    // Looked up by path at every call, so a file that has been moved away while open gives
    // INVALID_FILE_SIZE.
    const memory_world::File* found = memory_world::FindFile(world, static_cast<std::string*>(file)->c_str());
    return found == nullptr ? INVALID_FILE_SIZE : found->size;
}

BOOL CloseHandle(HANDLE object) {
    PLENK_WORLD_CALL("CloseHandle");
    if (failing) return FALSE;
    // The kind of object is found by elimination: a known mutex, then the token, and whatever
    // remains is deleted as a file's string. The order matters, because deleting a mutex or the
    // static token as a string would be undefined behaviour.
    if (world.openMutexes.erase(object) != 0) {
        delete static_cast<memory_world::MemoryMutex*>(object);
        ++world.mutexesClosed;
        return TRUE;
    }
    if (object == memory_world::ProcessTokenHandle()) return TRUE;
    delete static_cast<std::string*>(object);
    --world.openFiles;
    return TRUE;
}

BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags) {
    PLENK_WORLD_CALL("MoveFileExA");
    if (failing) return FALSE;
    auto source = world.files.find(existingFileName);
    if (source == world.files.end()) return FALSE;
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && world.files.count(newFileName) != 0) return FALSE;
    // Copied out first because erase destroys the source entry. Erasing before the insertion also
    // keeps the file when both names are the same and replacing is allowed.
    memory_world::File moved = source->second;
    world.files.erase(source);
    world.files[newFileName] = moved;
    world.moves.push_back(memory_world::Move{existingFileName, newFileName, flags});
    return TRUE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    PLENK_WORLD_CALL("LocalAlloc");
    if (failing || flags != LMEM_FIXED) return nullptr;
    ++world.blocksAllocated;
    // A request for 0 bytes still gets a block of its own, which LocalFree must release.
    return ::operator new(bytes == 0 ? 1 : bytes);
}

void* LocalLock(HLOCAL block) {
    PLENK_WORLD_CALL("LocalLock");
    if (failing || block == nullptr) return nullptr;
    ++world.blocksLocked;
    return block;
}

BOOL LocalUnlock(HLOCAL block) {
    PLENK_WORLD_CALL("LocalUnlock");
    if (failing || block == nullptr) return FALSE;
    --world.blocksLocked;
    return TRUE;
}

HLOCAL LocalFree(HLOCAL block) {
    PLENK_WORLD_CALL("LocalFree");
    // As in Win32, a failure hands the block back. It is neither freed nor taken off
    // blocksAllocated.
    if (failing) return block;
    ::operator delete(block);
    --world.blocksAllocated;
    return nullptr;
}

// Real mutexes, waited for outside the world's own lock so that a thread
// waiting for one does not stop the one that holds it; the world records
// who holds them and runs their waits on its own clock.
namespace {
// One value per thread, as in Win32. CreateMutexExA is what sets it here.
thread_local DWORD gLastError = 0;
// Taken once when the program starts, so the world's clock runs on across ResetWorld().
const auto gClockStart = std::chrono::steady_clock::now();
}  // namespace

HANDLE CreateMutexExA(SECURITY_ATTRIBUTES* attributes, const char* name, DWORD, DWORD access) {
    PLENK_WORLD_CALL("CreateMutexExA");
    // The machine-wide lock, made with its access list, or opened where
    // another process made it.
    if (!failing && name != nullptr && std::strcmp(name, PLENK_MACHINE_INSTALLER_LOCK_NAME) == 0 &&
        access == (SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL)) {
        // The access check applies only when the script says another process made the lock. Every
        // right in access must then be granted by machineLockMadeWith, which by default has no
        // list and grants them all.
        if (!world.machineLockOwner.empty() &&
            !memory_world::Grants(world, world.machineLockMadeWith, world.processAccount, access)) {
            gLastError = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        ++world.mutexesMade;
        auto* mutex = new memory_world::MemoryMutex;
        world.openMutexes.insert(mutex);
        world.machineLock = mutex;
        // The list is recorded only when this call creates the lock. When an existing one is
        // opened, the attributes have no effect and machineLockList stays as it was.
        if (world.machineLockOwner.empty() && attributes != nullptr) {
            world.machineLockList = memory_world::EntriesOfDescriptor(attributes->lpSecurityDescriptor);
        }
        // The handle is valid in both cases; the last error alone tells the caller whether the
        // lock was made or opened.
        gLastError = world.machineLockOwner.empty() ? 0 : ERROR_ALREADY_EXISTS;
        return mutex;
    }
    // Only the process-wide lock, unnamed, with no more access than it needs.
    if (failing || name != nullptr || access != (SYNCHRONIZE | MUTEX_MODIFY_STATE)) {
        gLastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    ++world.mutexesMade;
    auto* mutex = new memory_world::MemoryMutex;
    world.openMutexes.insert(mutex);
    return mutex;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    // The scale is copied out while the world's lock is held, and that lock is released at the end
    // of the block, before the wait. Waiting with it held would stop the holder from ever getting
    // through ReleaseMutex.
    unsigned scale;
    {
        PLENK_WORLD_CALL("WaitForSingleObject");
        world.waitTimeouts.push_back(milliseconds);
        if (failing || object == nullptr) return WAIT_FAILED;
        scale = world.clockScale == 0 ? 1 : world.clockScale;
    }
    auto* mutex = static_cast<memory_world::MemoryMutex*>(object);
    {
        std::unique_lock<std::mutex> lock(mutex->guard);
        // Not recursive: a thread that waits again for a mutex it already holds waits like any
        // other, and with INFINITE does not return.
        const auto free = [mutex] { return !mutex->held; };
        if (milliseconds == INFINITE) {
            mutex->released.wait(lock, free);
        } else if (!mutex->released.wait_for(lock, std::chrono::microseconds(1000ull * milliseconds / scale), free)) {
            return WAIT_TIMEOUT;
        }
        mutex->held = true;
        mutex->holder = std::this_thread::get_id();
    }
    // Taken after the mutex's guard is released. ReleaseMutex takes the world's lock first and the
    // guard second, so nesting them the other way round here could deadlock.
    std::lock_guard<std::recursive_mutex> guard(memory_world::WorldLock());
    ++memory_world::TheWorld().installerLockHolders;
    return WAIT_OBJECT_0;
}

BOOL ReleaseMutex(HANDLE object) {
    auto* mutex = static_cast<memory_world::MemoryMutex*>(object);
    PLENK_WORLD_CALL("ReleaseMutex");
    (void)failing;  // Win32's fails only for a thread that does not hold the mutex
    if (mutex == nullptr) return FALSE;
    {
        std::lock_guard<std::mutex> guard(mutex->guard);
        // Only the thread that took the mutex may give it up. For other threads nothing changes
        // and the holder count stays.
        if (!mutex->held || mutex->holder != std::this_thread::get_id()) return FALSE;
        mutex->held = false;
        mutex->holder = std::thread::id();
    }
    mutex->released.notify_one();
    // Still under the world's lock, so a waiter woken above cannot add itself to the count before
    // this thread is taken off.
    --world.installerLockHolders;
    return TRUE;
}

DWORD GetLastError() { return gLastError; }

ULONGLONG GetTickCount64() {
    PLENK_WORLD_CALL("GetTickCount64");
    (void)failing;  // Win32's cannot fail
    const auto elapsed = std::chrono::steady_clock::now() - gClockStart;
    const auto real = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // Multiplied before dividing, to keep the fractions: 30 real milliseconds are 30,000
    // microseconds, which at a scale of 1000 gives 30,000. The scale applies to all the time
    // elapsed so far, so changing it in mid-run makes the clock jump.
    return static_cast<ULONGLONG>(real) * (world.clockScale == 0 ? 1 : world.clockScale) / 1000u;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    PLENK_WORLD_CALL("MessageBoxA");
    // Recorded even when the call is made to fail, together with whether a mutex was held at that
    // moment. Text and caption must not be null, as they are copied into strings.
    world.messageBoxes.push_back(
        memory_world::MessageBoxShown{owner, text, caption, type, world.installerLockHolders > 0});
    return failing ? 0 : 1;
}

int wsprintfA(char* buffer, UINT bufferSize, const char* format, ...) {
    PLENK_WORLD_CALL("wsprintfA");
    if (failing) return -1;
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, bufferSize, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the whole text needs. With a buffer of 8, a text of 7
    // characters returns 7 and one of 8 returns -1, although its first 7 characters have been
    // written.
    return length >= 0 && static_cast<UINT>(length) < bufferSize ? length : -1;
}

}  // namespace platform
