// Prints the system data sources as unixODBC's SQLGetPrivateProfileString
// reads them back, one "[name]" line for each section, then one "key=value"
// line for each of its keys. Run as a program of its own, so that nothing
// that unixODBC holds in memory from an earlier write is read instead of the
// file.
#include <odbcinst.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The NUL-separated names that a listing call returns.
std::vector<std::string> Names(const std::vector<char>& buffer, int length)
{
    std::vector<std::string> names;
    for (int at = 0; at < length && buffer[at] != '\0';) {
        std::string name(&buffer[at]);
        names.push_back(name);
        at += static_cast<int>(name.size()) + 1;
    }
    return names;
}

}  // namespace

int main()
{
    std::vector<char> buffer(1 << 20);
    const int size = static_cast<int>(buffer.size());
    if (!SQLSetConfigMode(ODBC_SYSTEM_DSN))
        return 1;
    int length = SQLGetPrivateProfileString(nullptr, nullptr, "", buffer.data(), size, "ODBC.INI");
    for (const std::string& section : Names(buffer, length)) {
        std::printf("[%s]\n", section.c_str());
        std::vector<char> keys(buffer.size());
        int keysLength = SQLGetPrivateProfileString(section.c_str(), nullptr, "", keys.data(), size, "ODBC.INI");
        for (const std::string& key : Names(keys, keysLength)) {
            SQLGetPrivateProfileString(section.c_str(), key.c_str(), "", buffer.data(), size, "ODBC.INI");
            std::printf("%s=%s\n", key.c_str(), buffer.data());
        }
    }
    return 0;
}
