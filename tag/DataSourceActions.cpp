#include "tag/DataSourceActions.h"

#include "installer/SQLConfigDataSource.h"
#include "tag/Attributes.h"
#include "tag/CString.h"
#include "tag/SystemDataSource.h"
#include "tag/TagError.h"

namespace {

constexpr char kDriverName[] = "MySQL";
constexpr char kCreateFailed[] = "There is a problem to create the DSN file.";
constexpr char kRemoveFailed[] = "There is a problem to remove the DSN file.";

// Read by ADD, in this order, after DSN. Each value is a whole keyword=value
// pair as the installer and the driver expect it.
constexpr const char* kAddAttributes[] = {"SERVER", "DATABASE", "USERNAME", "PASSWORD", "PORT", "OPTION"};

// The installer list: each element followed by one NUL, the list by one more.
// The installer stops at the first empty element, so an empty value adds no
// element at all: otherwise every value after it would be silently lost.
void AppendElement(CString& list, const char* value) {
    if (value == nullptr || *value == '\0') return;
    list += value;
    list += '\0';
}

// The string's own terminating NUL closes the list; a list without elements
// needs one NUL of its own to be two NUL bytes long.
const char* FinishList(CString& list) {
    if (list.IsEmpty()) list += '\0';
    return list;
}

}  // namespace

void AddDataSource(CTagRequest* request, bool installerCanRun) {
    CString list;
    AppendElement(list, GetRequiredAttribute(request, "DSN"));
    for (const char* name : kAddAttributes) {
        AppendElement(list, GetRequiredAttribute(request, name));
    }
    const char* attributes = FinishList(list);

    // One add request replaces a data source of the same name as well: the
    // installer's writer removes the old section before it writes the new
    // one. A remove request of its own first would lose the old data source
    // whenever the add then fails, and hide it from readers in between.
    if (!installerCanRun || SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, kDriverName, attributes) == platform::FALSE) {
        RaiseTagError(request, kCreateFailed);
    }
}

void RemoveDataSource(CTagRequest* request, bool installerCanRun) {
    CString list;
    AppendElement(list, GetRequiredAttribute(request, "DSN"));
    // Removing what is not there fails too, and is no error: only a data
    // source that is still configured after a refusal, or may be, is reported.
    const char* attributes = FinishList(list);
    if ((!installerCanRun ||
         SQLConfigDataSource(nullptr, ODBC_REMOVE_SYS_DSN, kDriverName, attributes) == platform::FALSE) &&
        SystemDataSourceMayExist(list)) {
        RaiseTagError(request, kRemoveFailed);
    }
}
