#include "tag/SystemDataSource.h"

#include "installer/DataSourceName.h"
#include "platform/Platform.h"
#include "tag/CString.h"

namespace {

// Where system data sources live, one key each.
constexpr char kDataSourcesKey[] = "Software\\ODBC\\ODBC.INI\\";
// The key under which the installer lists the data sources: not a source.
constexpr char kDataSourceList[] = "ODBC Data Sources";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const char* begin, const char* end, const char* word) {
    for (; begin < end; ++begin, ++word) {
        if (*word == '\0' || LowerAscii(*begin) != LowerAscii(*word)) return false;
    }
    return *word == '\0';
}

bool Contains(const char* begin, const char* end, char c) {
    for (; begin < end; ++begin) {
        if (*begin == c) return true;
    }
    return false;
}

}  // namespace

bool SystemDataSourceMayExist(const char* dsnElement) {
    DataSourceNameInElement found;
    if (!FindDataSourceName(dsnElement, &found)) return false;
    const char* name = found.trimmed;
    const char* nameEnd = found.trimmedEnd;
    if (name == nameEnd || Contains(name, nameEnd, '\\') || EqualsNoCase(name, nameEnd, kDataSourceList)) {
        return false;
    }

    CString subKey(kDataSourcesKey);
    for (const char* c = name; c < nameEnd; ++c) subKey += *c;
    platform::HKEY key = nullptr;
    const platform::LONG status = platform::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, platform::KEY_READ, &key);
    if (status == platform::ERROR_SUCCESS) {
        platform::RegCloseKey(key);
        return true;
    }
    // A removal that may have left the data source behind is no success.
    return status != platform::ERROR_FILE_NOT_FOUND;
}
