#include "InstallerRecords.h"

#include <dlfcn.h>
#include <odbcinst.h>

#include <memory>

namespace taghost {

namespace {

constexpr char kInstallerLibrary[] = "libodbcinst.so.2";

// The installer's own declarations give the types; taghost does not link it.
using InstallerErrorFunction = decltype(&::SQLInstallerError);
using GetConfigModeFunction = decltype(&::SQLGetConfigMode);

// unixODBC keeps at most 10 records; a copy that answers more is not trusted further.
constexpr WORD kMostRecords = 64;
// The longest message the installer's WORD length can describe, and its terminator.
constexpr WORD kMessageCapacity = 0xFFFF;

// The installer library as already loaded, found by its name; RTLD_NOLOAD
// loads nothing that is not there.
class LoadedInstaller {
public:
    LoadedInstaller() : handle_(dlopen(kInstallerLibrary, RTLD_LAZY | RTLD_NOLOAD)) {
        if (handle_ == nullptr) return;
        installerError_ = reinterpret_cast<InstallerErrorFunction>(dlsym(handle_, "SQLInstallerError"));
        getConfigMode_ = reinterpret_cast<GetConfigModeFunction>(dlsym(handle_, "SQLGetConfigMode"));
    }
    ~LoadedInstaller() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    LoadedInstaller(const LoadedInstaller&) = delete;
    LoadedInstaller& operator=(const LoadedInstaller&) = delete;

    // The message of record `number` (1 the oldest), or false when there is none.
    bool Record(WORD number, std::string& message) const {
        if (installerError_ == nullptr) return false;
        // Left unfilled: a tag asks for a record at least once, mostly of none.
        const std::unique_ptr<char[]> buffer(new char[kMessageCapacity + 1]);
        buffer[0] = '\0';
        buffer[kMessageCapacity] = '\0';
        DWORD code = 0;
        WORD length = 0;
        const RETCODE result = installerError_(number, &code, buffer.get(), kMessageCapacity, &length);
        if (result != SQL_SUCCESS && result != SQL_SUCCESS_WITH_INFO) return false;
        message.assign(buffer.get());
        return true;
    }

    // Any other installer call clears the records; unixODBC 2.3.11's clearing
    // drops only the newest, so it takes one call a record. SQLGetConfigMode
    // changes nothing else.
    void DropNewestRecord() const {
        UWORD mode = 0;
        if (getConfigMode_ != nullptr) getConfigMode_(&mode);
    }
    bool CanClear() const { return getConfigMode_ != nullptr; }

private:
    void* handle_;
    InstallerErrorFunction installerError_ = nullptr;
    GetConfigModeFunction getConfigMode_ = nullptr;
};

}  // namespace

void ClearInstallerRecords() {
    const LoadedInstaller installer;
    if (!installer.CanClear()) return;
    std::string message;
    for (WORD tries = 0; tries < kMostRecords && installer.Record(1, message); ++tries) installer.DropNewestRecord();
}

std::vector<std::string> InstallerRecords() {
    const LoadedInstaller installer;
    std::vector<std::string> records;
    std::string message;
    for (WORD number = 1; number <= kMostRecords && installer.Record(number, message); ++number) {
        // A record is shown on a line of its own.
        for (char& c : message) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        records.push_back(message);
    }
    return records;
}

}  // namespace taghost
