/*
 * Splits an element at its first '=' and returns pointers into the caller's text, copying nothing,
 * so they last only as long as that text.
 */
#include "installer/DataSourceName.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An all-blank range ends up empty, both pointers at its old end.
void Trim(const char*& begin, const char*& end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
}

}  // namespace

bool FindDataSourceName(const char* element, DataSourceNameInElement* name) {
    if (element == nullptr) return false;
    const char* equals = element;
    while (*equals != '\0' && *equals != '=') ++equals;
    if (*equals != '=') return false;
    const char* keyword = element;
    const char* keywordEnd = equals;
    Trim(keyword, keywordEnd);
    if (keywordEnd - keyword != 3 || LowerAscii(keyword[0]) != 'd' || LowerAscii(keyword[1]) != 's' ||
        LowerAscii(keyword[2]) != 'n') {
        return false;
    }
    // " dsn = a b " gives " a b " as sent and "a b" trimmed; "DSN=" still succeeds, with both
    // ranges empty. On failure `*name` stays untouched.
    name->sent = equals + 1;
    name->sentEnd = name->sent;
    while (*name->sentEnd != '\0') ++name->sentEnd;
    name->trimmed = name->sent;
    name->trimmedEnd = name->sentEnd;
    Trim(name->trimmed, name->trimmedEnd);
    return true;
}
