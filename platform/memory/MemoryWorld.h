// A scripted world for tests, behind the same platform operations as the real
// platforms: files with sizes and version data, a library search that finds
// one file, modules with load references, the driver's and the data sources'
// registry keys, message
// boxes recorded instead of shown, and any single call made to fail.
//
// Tests script TheWorld() (after ResetWorld()), run the library, and read the
// world afterwards. The world is guarded by one lock, so threads may share it.
#ifndef PLENK_PLATFORM_MEMORY_MEMORY_WORLD_H
#define PLENK_PLATFORM_MEMORY_MEMORY_WORLD_H

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace memory_world {

struct FileVersion {
    platform::DWORD ms = 0;
    platform::DWORD ls = 0;
};

struct File {
    platform::DWORD size = 100000;
    bool hasVersion = false;
    FileVersion version;
    bool loadable = true;
    std::map<std::string, platform::FARPROC> exports;
};

struct LoadedModule {
    std::string path;
    int references = 0;
};

struct MessageBoxShown {
    platform::HWND owner;
    std::string text;
    std::string caption;
    platform::UINT type;
    bool underInstallerLock;
};

struct Move {
    std::string from;
    std::string to;
    platform::DWORD flags;
};

// One entry of an access list: allowed (0) or denied (1), its flags, the
// rights, and the account or group as a SID string ("S-1-5-32-568").
struct AccessEntry {
    platform::BYTE type = 0;
    platform::BYTE flags = 0;
    platform::DWORD mask = 0;
    std::string sid;
    bool operator==(const AccessEntry& other) const {
        return type == other.type && flags == other.flags && mask == other.mask && sid == other.sid;
    }
};

// A key's security descriptor: its owner and its access list (none: every
// account has every right).
struct KeySecurity {
    bool exists = true;
    std::string owner = "S-1-5-32-544";
    bool hasList = true;
    std::vector<AccessEntry> list;
};

struct World {
    // Scripted before a run.
    std::string systemDirectory = "/system";
    std::map<std::string, File> files;  // by full path
    std::string searchFinds;            // the file a load by bare name finds; empty: none
    bool versionLibraryPresent = true;
    std::string versionFunctionMissing;  // one of the three names, or empty
    bool driverKeyExists = true;
    bool driverKeyAllowsFullAccess = true;
    // When not ERROR_SUCCESS, opening the driver's key fails with it.
    platform::LONG driverKeyError = platform::ERROR_SUCCESS;
    // When not ERROR_SUCCESS, opening any system data source's key fails with it.
    platform::LONG dataSourceKeyError = platform::ERROR_SUCCESS;
    // System data sources, each a key of its own; names match without regard to case.
    std::vector<std::string> systemDataSources;
    std::string mainProgram = "/opt/host/taghost";
    // Fault injection: the call with this number (1-based, over all calls of
    // the run) fails; and every call of this name fails.
    int failCallNumber = 0;
    std::string failCallName;
    // Run at the start of every call, before the world's lock is taken, so
    // that a test can hold threads at a chosen point.
    std::function<void(const char* call)> beforeCall;

    // Read after a run.
    std::vector<std::string> calls;  // every platform call, in order
    std::vector<std::string> loads;  // the file name of every LoadLibraryA, in order
    std::map<platform::HMODULE, LoadedModule> modules;
    int versionLibraryReferences = 0;
    int versionLibraryLoads = 0;
    int openFiles = 0;
    int openKeys = 0;
    int keyOpens = 0;
    std::vector<std::string> keysAsked;  // the subkey of every RegOpenKeyExA, in order
    int blocksAllocated = 0;  // outstanding
    int blocksLocked = 0;     // outstanding
    std::vector<MessageBoxShown> messageBoxes;
    std::vector<Move> moves;
    int installerLockHolders = 0;  // threads that hold the installer-call lock now
    int mutexesMade = 0;           // by CreateMutexExA, closed or not
    int mutexesClosed = 0;
    std::set<platform::HANDLE> openMutexes;
    // The timeout of every WaitForSingleObject, in order, in the world's milliseconds.
    std::vector<platform::DWORD> waitTimeouts;
    // The named mutex as this run made or opened it, and the access list it
    // was made with (empty when it existed already), in order.
    platform::HANDLE machineLock = nullptr;
    std::vector<AccessEntry> machineLockList;
    // The world's clock runs this many times faster than the real one: waits
    // and GetTickCount64 alike, so that a test of a 30-second bound takes 30
    // real milliseconds at 1000.
    unsigned clockScale = 1;
    // ODBC.INI's key in the process's own registry view and in the other one
    // (Wow6432Node, for this 64-bit process), read as a descriptor with
    // READ_CONTROL; no other key has one.
    KeySecurity dataSourcesKey;
    KeySecurity dataSourcesKeyOtherView;
    // The account this process runs as, and the groups of each account, as
    // Windows' access check counts them for a context made from a SID alone
    // (Everyone added to every account's). Making that context is
    // AuthzInitializeContextFromSid, which failCallName can make fail.
    std::string processAccount = "S-1-5-21-7-7-7-1001";
    std::map<std::string, std::vector<std::string>> groupsOf;
    // The owner of the machine-wide lock's named mutex when another process
    // made it before the run; empty: it does not exist yet.
    std::string machineLockOwner;
    // The access list that process made it with, against which opening it
    // is checked; no list: every account may open it.
    KeySecurity machineLockMadeWith{true, "", false, {}};

    // Helpers for tests.
    std::string SystemPath() const { return systemDirectory + "/" PLENK_INSTALLER_LIBRARY_NAME; }
    std::string QuarantinePath() const { return systemDirectory + "/" PLENK_INSTALLER_QUARANTINE_NAME; }
    int ReferencesTo(const std::string& path) const;
    int TotalModuleReferences() const;
    std::string PathOf(platform::HMODULE module) const;
};

// The world and its lock. Hold the lock while reading or changing the world
// when other threads may be calling the platform.
World& TheWorld();
std::recursive_mutex& WorldLock();
void ResetWorld();

// A version as Win32 packs it: MS holds parts 1 and 2, LS parts 3 and 4.
FileVersion Version(unsigned a, unsigned b, unsigned c, unsigned d);

}  // namespace memory_world

#endif
