/*
 * Plays the ODBC installer for tests: InstallRecordingInstaller places a library copy in the
 * in-memory world, and its two exports write into the single object that TheInstaller returns.
 * They change that object's lists and counters under WorldLock, because calls may come from
 * several threads. Script results and hooks after InstallRecordingInstaller, which replaces the
 * whole object with a new one.
 */
#include "RecordingInstaller.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/memory/MemoryWorld.h"

namespace {

platform::BOOL WINAPI RecordingSQLConfigDataSource(platform::HWND window, platform::WORD request, const char* driver,
                                                   const char* attributes) {
    RecordingInstaller& installer = TheInstaller();
    platform::BOOL result;
    {
        std::lock_guard<std::recursive_mutex> lock(memory_world::WorldLock());
        installer.calls.push_back(InstallerCall{window, request, driver != nullptr ? driver : "(null)",
                                                AttributeListBytes(attributes),
                                                memory_world::TheWorld().installerLockHolders == 1});
        installer.mostAtOnce = std::max(installer.mostAtOnce, ++installer.atOnce);
        // The answer is settled before duringCall runs, so a hook that changes addResult or
        // removeResult affects later calls only.
        result = request == 4 ? installer.addResult : installer.removeResult;
    }
    if (installer.duringCall) installer.duringCall();
    for (int i = 0; i < 20; ++i) std::this_thread::yield();
    std::lock_guard<std::recursive_mutex> lock(memory_world::WorldLock());
    --installer.atOnce;
    return result;
}

short WINAPI RecordingSQLPostInstallerError(platform::DWORD code, const char* text) {
    std::lock_guard<std::recursive_mutex> lock(memory_world::WorldLock());
    TheInstaller().records.push_back(InstallerRecord{code, text != nullptr ? text : "(null)"});
    return 0;
}

}  // namespace

platform::FARPROC RecordingPostErrorEntry() {
    return reinterpret_cast<platform::FARPROC>(&RecordingSQLPostInstallerError);
}

RecordingInstaller& TheInstaller() {
    static RecordingInstaller installer;
    return installer;
}

platform::FARPROC RecordingInstallerEntry() { return reinterpret_cast<platform::FARPROC>(&RecordingSQLConfigDataSource); }

void InstallRecordingInstaller() {
    TheInstaller() = RecordingInstaller();
    memory_world::World& world = memory_world::TheWorld();
    memory_world::File copy;
    copy.exports["SQLConfigDataSource"] = RecordingInstallerEntry();
    copy.exports["SQLPostInstallerError"] = RecordingPostErrorEntry();
    world.files["/usr/lib/" PLENK_INSTALLER_LIBRARY_NAME] = copy;
    world.searchFinds = "/usr/lib/" PLENK_INSTALLER_LIBRARY_NAME;
}

std::string AttributeListBytes(const char* attributes) {
    if (attributes == nullptr) return "(null)";
    // Two NULs in a row must close the list, as nothing else ends the scan. For "A=1", NUL, "B=2",
    // NUL, NUL, end stops at 7, the first of the closing pair, and end + 2 keeps all 9 bytes.
    size_t end = 0;
    while (!(attributes[end] == '\0' && attributes[end + 1] == '\0')) ++end;
    return std::string(attributes, end + 2);
}
