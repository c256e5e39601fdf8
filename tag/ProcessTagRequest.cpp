#include "tag/ProcessTagRequest.h"

#include "platform/Platform.h"
#include "tag/Attributes.h"
#include "tag/CString.h"
#include "tag/DataSourceActions.h"
#include "tag/TagError.h"

namespace {

constexpr char kDriverKey[] = "Software\\ODBC\\ODBCINST.INI\\MySQL";
constexpr char kDriverNotInstalled[] = "The MyODBC driver isn't installed.";
constexpr char kInvalidActionBefore[] = "An invalid ACTION attribute (";
constexpr char kInvalidActionAfter[] = ") was specified. Valid attributes are ADD and REMOVE.";
constexpr char kUnexpectedError[] = "Unexpected error occurred while processing tag.";

// What the driver presence test found: the driver counts as installed when
// its key opens for full access; any failure, a denied access included,
// counts as not installed. Where a file stands for the key and is no regular
// file, the installer itself would wait on it for good (it opens that file
// blocking to find the driver's setup library), so it is not called.
struct DriverPresence {
    bool installed;
    bool installerCanRun;
};

DriverPresence TestDriverPresence() {
    platform::HKEY key = nullptr;
    const platform::LONG status = platform::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0, platform::KEY_ALL_ACCESS, &key);
    if (status != platform::ERROR_SUCCESS) return {false, status != platform::ERROR_BAD_FILE_TYPE};
    platform::RegCloseKey(key);
    return {true, true};
}

// Over the whole word, letters without regard to case; nothing is trimmed.
bool IsActionWord(const CString& action, const char* word) {
    return platform::_mbsicmp(reinterpret_cast<const unsigned char*>(static_cast<const char*>(action)),
                              reinterpret_cast<const unsigned char*>(word)) == 0;
}

void RunAction(CTagRequest* request, const DriverPresence& driver) {
    const CString action = GetRequiredAttribute(request, "ACTION");
    if (IsActionWord(action, "ADD")) {
        AddDataSource(request, driver.installerCanRun);
    } else if (IsActionWord(action, "REMOVE")) {
        RemoveDataSource(request, driver.installerCanRun);
    } else if (!driver.installed) {
        RaiseTagError(request, kDriverNotInstalled);
    } else {
        const CString detail = CString(kInvalidActionBefore) + action + kInvalidActionAfter;
        RaiseTagError(request, detail);
    }
}

}  // namespace

void ProcessTagRequest(CTagRequest* request) {
    // Decides between the driver text and the invalid-action text, and
    // whether the installer may be called at all; runs before any attribute
    // is read.
    const DriverPresence driver = TestDriverPresence();

    // Whatever the two handlers' own calls throw leaves to the host as thrown.
    try {
        RunAction(request, driver);
    } catch (CCFXException* hostException) {
        request->RaiseHostException(hostException);
    } catch (...) {
        RaiseTagError(request, kUnexpectedError);
    }
}
