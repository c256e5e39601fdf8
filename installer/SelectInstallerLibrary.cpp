#include "installer/SelectInstallerLibrary.h"

#include "installer/VersionApi.h"

using namespace platform;

namespace {

// A real installer library is far larger; a smaller system copy without
// version information is taken for a stub left behind by a broken install.
constexpr DWORD kStubThreshold = 20000;

constexpr UINT kSystemDirectorySize = MAX_PATH + 1;
constexpr UINT kSystemPathSize = MAX_PATH + sizeof(PLENK_PATH_SEPARATOR PLENK_INSTALLER_LIBRARY_NAME);
constexpr UINT kQuarantinePathSize = MAX_PATH + sizeof(PLENK_PATH_SEPARATOR PLENK_INSTALLER_QUARANTINE_NAME);
constexpr DWORD kSearchCopyNameSize = 522;

constexpr char kSystemPathFormat[] = "%s" PLENK_PATH_SEPARATOR "%s";
constexpr char kQuarantinePathFormat[] = "%s" PLENK_PATH_SEPARATOR PLENK_INSTALLER_QUARANTINE_NAME;
constexpr char kRootBlock[] = "\\";

struct VersionApi {
    HMODULE library = nullptr;
    GetFileVersionInfoSizeAFunction getFileVersionInfoSize = nullptr;
    GetFileVersionInfoAFunction getFileVersionInfo = nullptr;
    VerQueryValueAFunction verQueryValue = nullptr;
};

bool OpenVersionApi(VersionApi& api) {
    api.library = ::LoadVersionApi(&api.getFileVersionInfoSize, &api.getFileVersionInfo, &api.verQueryValue);
    return api.library != nullptr;
}

// Without a system directory there is no system copy to examine or load: a
// path built from an unknown directory would name some other file.
bool GetSystemPaths(char (&systemDirectory)[kSystemDirectorySize], char (&systemPath)[kSystemPathSize]) {
    const UINT length = GetSystemDirectoryA(systemDirectory, kSystemDirectorySize);
    if (length == 0 || length >= kSystemDirectorySize) return false;
    return wsprintfA(systemPath, kSystemPathSize, kSystemPathFormat, systemDirectory, PLENK_INSTALLER_LIBRARY_NAME) > 0;
}

DWORD SizeOfFile(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return INVALID_FILE_SIZE;
    const DWORD size = GetFileSize(file, nullptr);
    CloseHandle(file);
    return size;
}

// Stage 1: a system copy under the threshold that carries no version
// information is moved to the quarantine name. Any failure leaves it in place.
void QuarantineStub(const char* systemDirectory, const char* systemPath) {
    const DWORD size = SizeOfFile(systemPath);
    if (size == INVALID_FILE_SIZE || size >= kStubThreshold) return;
    VersionApi api;
    if (!OpenVersionApi(api)) return;
    DWORD handle = 0;
    if (api.getFileVersionInfoSize(systemPath, &handle) == 0) {
        char quarantinePath[kQuarantinePathSize];
        if (wsprintfA(quarantinePath, kQuarantinePathSize, kQuarantinePathFormat, systemDirectory) > 0) {
            MoveFileExA(systemPath, quarantinePath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
        }
    }
    FreeLibrary(api.library);
}

// One copy's version information, in a block of its own.
class VersionBlock {
public:
    VersionBlock() = default;
    VersionBlock(const VersionBlock&) = delete;
    VersionBlock& operator=(const VersionBlock&) = delete;
    ~VersionBlock() {
        if (data_ != nullptr) LocalUnlock(memory_);
        if (memory_ != nullptr) LocalFree(memory_);
    }

    bool Allocate(DWORD size) {
        size_ = size;
        memory_ = LocalAlloc(LMEM_FIXED, size);
        if (memory_ != nullptr) data_ = LocalLock(memory_);
        return data_ != nullptr;
    }

    bool Read(const VersionApi& api, const char* path) {
        return api.getFileVersionInfo(path, 0, size_, data_) != FALSE;
    }

    const VS_FIXEDFILEINFO* FixedFileInfo(const VersionApi& api) const {
        void* info = nullptr;
        UINT length = 0;
        if (api.verQueryValue(data_, kRootBlock, &info, &length) == FALSE) return nullptr;
        if (info == nullptr || length < sizeof(VS_FIXEDFILEINFO)) return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(info);
    }

private:
    HLOCAL memory_ = nullptr;
    void* data_ = nullptr;
    DWORD size_ = 0;
};

// Stage 3: true only when both versions could be learned and the search
// copy's is the lower; every failure to learn either favours the search copy.
bool IsSystemCopyNewer(const VersionApi& api, HMODULE searchCopy, const char* systemPath) {
    char searchCopyName[kSearchCopyNameSize] = "";
    const DWORD nameLength = GetModuleFileNameA(searchCopy, searchCopyName, kSearchCopyNameSize);
    if (nameLength == 0 || nameLength >= kSearchCopyNameSize) return false;

    DWORD handle = 0;
    const DWORD systemSize = api.getFileVersionInfoSize(systemPath, &handle);
    const DWORD searchSize = api.getFileVersionInfoSize(searchCopyName, &handle);
    if (systemSize == 0 || searchSize == 0) return false;

    VersionBlock searchBlock;
    VersionBlock systemBlock;
    if (!searchBlock.Allocate(searchSize) || !systemBlock.Allocate(systemSize)) return false;
    if (!searchBlock.Read(api, searchCopyName) || !systemBlock.Read(api, systemPath)) return false;

    const VS_FIXEDFILEINFO* searchInfo = searchBlock.FixedFileInfo(api);
    if (searchInfo == nullptr) return false;
    const VS_FIXEDFILEINFO* systemInfo = systemBlock.FixedFileInfo(api);
    if (systemInfo == nullptr) return false;
    return CompareFileVersions(searchInfo, systemInfo) == '<';
}

HMODULE ChooseByVersion(HMODULE searchCopy, HMODULE systemCopy, const char* systemPath) {
    VersionApi api;
    bool systemCopyWins = false;
    if (OpenVersionApi(api)) {
        systemCopyWins = IsSystemCopyNewer(api, searchCopy, systemPath);
        FreeLibrary(api.library);
    }
    if (systemCopyWins) {
        FreeLibrary(searchCopy);
        return systemCopy;
    }
    FreeLibrary(systemCopy);
    return searchCopy;
}

}  // namespace

HMODULE SelectInstallerLibrary() {
    char systemDirectory[kSystemDirectorySize] = "";
    char systemPath[kSystemPathSize] = "";
    const bool haveSystemPath = GetSystemPaths(systemDirectory, systemPath);
    if (haveSystemPath) QuarantineStub(systemDirectory, systemPath);

    // Stage 2: both loads are always attempted.
    HMODULE searchCopy = LoadLibraryA(PLENK_INSTALLER_LIBRARY_NAME);
    HMODULE systemCopy = haveSystemPath ? LoadLibraryA(systemPath) : nullptr;
    if (searchCopy == nullptr) return systemCopy;
    if (systemCopy == nullptr) return searchCopy;
    if (searchCopy == systemCopy) {
        FreeLibrary(systemCopy);
        return searchCopy;
    }
    return ChooseByVersion(searchCopy, systemCopy, systemPath);
}
