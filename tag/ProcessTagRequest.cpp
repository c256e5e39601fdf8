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

// The driver counts as installed when its key opens for full access; any
// failure, a denied access included, counts as not installed.
bool IsDriverInstalled() {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0, platform::KEY_ALL_ACCESS, &key) !=
        platform::ERROR_SUCCESS) {
        return false;
    }
    platform::RegCloseKey(key);
    return true;
}

// Over the whole word, letters without regard to case; nothing is trimmed.
bool IsActionWord(const CString& action, const char* word) {
    return platform::_mbsicmp(reinterpret_cast<const unsigned char*>(static_cast<const char*>(action)),
                              reinterpret_cast<const unsigned char*>(word)) == 0;
}

void RunAction(CTagRequest* request, bool driverInstalled) {
    const CString action = GetRequiredAttribute(request, "ACTION");
    if (IsActionWord(action, "ADD")) {
        AddDataSource(request);
    } else if (IsActionWord(action, "REMOVE")) {
        RemoveDataSource(request);
    } else if (!driverInstalled) {
        RaiseTagError(request, kDriverNotInstalled);
    } else {
        const CString detail = CString(kInvalidActionBefore) + action + kInvalidActionAfter;
        RaiseTagError(request, detail);
    }
}

}  // namespace

void ProcessTagRequest(CTagRequest* request) {
    // Decides only between the driver text and the invalid-action text, and
    // runs before any attribute is read.
    const bool driverInstalled = IsDriverInstalled();

    // Whatever the two handlers' own calls throw leaves to the host as thrown.
    try {
        RunAction(request, driverInstalled);
    } catch (CCFXException* hostException) {
        request->RaiseHostException(hostException);
    } catch (...) {
        RaiseTagError(request, kUnexpectedError);
    }
}
