#include "RecordingInstaller.h"

#include <mutex>

#include "platform/memory/MemoryWorld.h"

namespace {

platform::BOOL WINAPI RecordingSQLConfigDataSource(platform::HWND window, platform::WORD request, const char* driver,
                                                   const char* attributes) {
    std::lock_guard<std::recursive_mutex> lock(memory_world::WorldLock());
    RecordingInstaller& installer = TheInstaller();
    installer.calls.push_back(InstallerCall{window, request, driver != nullptr ? driver : "(null)",
                                            AttributeListBytes(attributes)});
    return request == 4 ? installer.addResult : installer.removeResult;
}

}  // namespace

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
    world.files["/usr/lib/" PLENK_INSTALLER_LIBRARY_NAME] = copy;
    world.searchFinds = "/usr/lib/" PLENK_INSTALLER_LIBRARY_NAME;
}

std::string AttributeListBytes(const char* attributes) {
    if (attributes == nullptr) return "(null)";
    size_t end = 0;
    while (!(attributes[end] == '\0' && attributes[end + 1] == '\0')) ++end;
    return std::string(attributes, end + 2);
}
