#include "tag/SystemDataSource.h"

#include "platform/Platform.h"
#include "tag/CString.h"

namespace {

// Where system data sources live, one key each.
constexpr char kDataSourcesKey[] = "Software\\ODBC\\ODBC.INI\\";
// The key under which the installer lists the data sources: not a source.
constexpr char kDataSourceList[] = "ODBC Data Sources";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text from `begin` to `end` without the blanks around it.
void Trim(const char*& begin, const char*& end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
}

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
    if (dsnElement == nullptr) return false;
    const char* equals = dsnElement;
    while (*equals != '\0' && *equals != '=') ++equals;
    if (*equals != '=') return false;

    const char* keyword = dsnElement;
    const char* keywordEnd = equals;
    Trim(keyword, keywordEnd);
    if (!EqualsNoCase(keyword, keywordEnd, "DSN")) return false;

    const char* name = equals + 1;
    const char* nameEnd = name;
    while (*nameEnd != '\0') ++nameEnd;
    Trim(name, nameEnd);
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
