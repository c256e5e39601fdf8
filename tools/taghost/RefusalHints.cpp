#include "RefusalHints.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/IniSections.h"
#include "tools/taghost/AddAttributes.h"
#include "tools/taghost/ReadFile.h"

#ifndef PLENK_ODBC_SYSCONFDIR
#error "PLENK_ODBC_SYSCONFDIR names unixODBC's built-in directory of odbcinst.ini"
#endif

namespace taghost {

namespace {

constexpr char kDriverName[] = "MySQL";

bool HasDriverSection(const std::string& text)
{
    IniScan scan;
    IniHeader header;
    IniScanStart(&scan, text.data(), text.size(), 1);
    while (IniNextHeader(&scan, &header) == INI_SCAN_HEADER) {
        if (IniHeaderNames(text.data(), &header, kDriverName, sizeof kDriverName - 1))
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> PairHints(const Attributes& attributes)
{
    std::vector<std::string> hints;
    for (const PairAttribute& attribute : kAddAttributes) {
        const auto found = attributes.find(attribute.name);
        if (found == attributes.end() || found->second.empty() || found->second.find('=') != std::string::npos)
            continue;
        hints.push_back(std::string("taghost: the value of the attribute ") + attribute.name +
                        " holds no '=': each value is a whole keyword=value pair, such as " + attribute.name + "=" +
                        attribute.keyword + "=...");
    }
    return hints;
}

std::string DriverFileHint()
{
    const char* directory = std::getenv("ODBCSYSINI");
    const char* name = std::getenv("ODBCINSTINI");
    const std::string path = std::string(directory != nullptr ? directory : PLENK_ODBC_SYSCONFDIR) + "/" +
                             (name != nullptr ? name : "odbcinst.ini");
    std::string text;
    // A FIFO there would keep the host waiting for a writer: no hint then.
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return "";
    if (!ReadWholeFile(path, text) && errno != ENOENT)
        return "";
    if (HasDriverSection(text))
        return "";
    const std::string start = "taghost: no driver \"MySQL\" is registered in " + path;
    if (directory == nullptr && name == nullptr) {
        return start + ": apt install plenk-mysql-driver registers it, or dpkg-reconfigure plenk-mysql-driver where "
                       "that package is installed";
    }
    return start + ", the driver file that " +
           (directory != nullptr && name != nullptr ? "ODBCSYSINI and ODBCINSTINI name"
            : directory != nullptr                   ? "ODBCSYSINI names"
                                                     : "ODBCINSTINI names") +
           ": register it there (/usr/share/plenk-mysql-driver/odbcinst.ini holds its section), or start the host "
           "with the ODBCSYSINI that has it";
}

std::vector<std::string> RefusedAddHints(const Attributes& attributes)
{
    const auto action = attributes.find("ACTION");
    if (action == attributes.end() || UpperCase(action->second) != "ADD")
        return {};
    std::vector<std::string> hints = PairHints(attributes);
    const std::string driver = DriverFileHint();
    if (!driver.empty())
        hints.push_back(driver);
    return hints;
}

}  // namespace taghost
