/*
 * Turns a refused ADD into lines of advice on standard error, judging from three sources: the
 * occurrence's attributes, the installer's records and the driver file on disk. RefusedAddHints
 * gathers them in that order, and each source is examined independently, so one refusal may yield
 * several hints. An empty string from a helper means that it has nothing to say, and the caller
 * drops it. Nothing here changes a file; commands are only spelled out for the reader.
 */
#include "RefusalHints.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/IniSections.h"
#include "tools/taghost/AddAttributes.h"
#include "tools/taghost/ReadFile.h"

#ifndef PLENK_ODBC_SYSCONFDIR
#error "PLENK_ODBC_SYSCONFDIR names unixODBC's built-in directory of odbcinst.ini"
#endif
#ifndef PLENK_PACKAGED_LINUX_DOCUMENT
#error "PLENK_PACKAGED_LINUX_DOCUMENT names docs/linux.md as the package installs it"
#endif

namespace taghost {

namespace {

constexpr char kDriverName[] = "MySQL";

// The scan works on pointers into `text`, so `text` must stay alive and unchanged until the loop
// ends. Empty text, as for a driver file that does not exist, has no header and gives false.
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

// The setup library's refusals name the file and the reason:
// "The data source file PATH was not changed: REASON."
constexpr char kRefusalStart[] = "The data source file ";
// These texts are matched byte for byte against the setup library's messages. If its wording
// changes and these do not, no error appears: the hint is simply no longer given.
constexpr char kRefusalReason[] = " was not changed: ";
constexpr char kReadableByEveryone[] = "every account may read it";
constexpr char kNotReadable[] = "it could not be opened for reading: Permission denied";

constexpr char kOwnFileSection[] = "\"A data source file of the host's own\"";
constexpr char kRightsSection[] = "\"The rights of the host's account\"";

// The name is copied into a string before returning, because getpwuid's result lies in storage
// that a later call may overwrite. An account without a passwd entry appears as its number, so uid
// 998 gives "998".
std::string AccountName(uid_t uid)
{
    const passwd* account = getpwuid(uid);
    return account != nullptr ? account->pw_name : std::to_string(uid);
}

std::string ReadableByEveryoneHint(const std::string& path)
{
    // The way out depends on the effective user: root can close the file itself and still read it
    // at mode 0600, whereas a service account would lock itself out that way and needs a file of
    // its own.
    if (geteuid() == 0) {
        return "taghost: to close " + path + " to the other accounts for a host that runs as root: sudo "
               "dpkg-statoverride --update --add root root 0600 " + path + " (chmod 0600 " + path +
               " where no package ships it); a host that runs as a service account gets a data source file of "
               "its own instead: " PLENK_PACKAGED_LINUX_DOCUMENT ", " + kOwnFileSection;
    }
    return "taghost: give the account " + AccountName(geteuid()) + " a data source file of its own in a directory "
           "of its own, with " + path + " a link to it, as " PLENK_PACKAGED_LINUX_DOCUMENT " shows under " +
           kOwnFileSection;
}

std::string NotReadableHint(const std::string& path)
{
    // Used when stat fails. stat needs search permission on the directories but no read permission
    // on the file, so the group can usually be named even though opening was refused.
    std::string group = "the file's group";
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        // The leading :: is needed, since the local string `group` hides the system's struct of
        // that name.
        const ::group* found = getgrgid(status.st_gid);
        group = "its group, " + (found != nullptr ? std::string(found->gr_name) : std::to_string(status.st_gid)) +
                ",";
    }
    return "taghost: the account " + AccountName(geteuid()) + " may not read " + path + ": run the host as the "
           "file's owner, as a member of " + group + " or as root (" PLENK_PACKAGED_LINUX_DOCUMENT ", " +
           kRightsSection + ")";
}

}  // namespace

std::string DataSourceFileHint(const std::string& record)
{
    // For "The data source file /etc/odbc.ini was not changed: every account may read it", the
    // start is 21 characters long and the reason text is found at 34, so the path is the 13
    // characters between; the reason itself begins at 34 + 18 = 52.
    const size_t reasonAt = record.find(kRefusalReason);
    if (record.compare(0, sizeof kRefusalStart - 1, kRefusalStart) != 0 || reasonAt == std::string::npos)
        return "";
    const std::string path = record.substr(sizeof kRefusalStart - 1, reasonAt - (sizeof kRefusalStart - 1));
    const std::string reason = record.substr(reasonAt + sizeof kRefusalReason - 1);
    // Only the beginning of the reason is compared, so further words after it do not prevent the
    // match.
    if (reason.compare(0, sizeof kReadableByEveryone - 1, kReadableByEveryone) == 0)
        return ReadableByEveryoneHint(path);
    if (reason.compare(0, sizeof kNotReadable - 1, kNotReadable) == 0)
        return NotReadableHint(path);
    return "";
}

std::vector<std::string> PairHints(const Attributes& attributes)
{
    std::vector<std::string> hints;
    for (const PairAttribute& attribute : kAddAttributes) {
        const auto found = attributes.find(attribute.name);
        // An absent or empty attribute gets no hint. SERVER with the value "db1" gets one,
        // "SERVER=db1" does not. The hint shows the attribute and its keyword but leaves the value
        // out, since it may be the password.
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
    // The two variables are independent: ODBCSYSINI=/srv/odbc alone gives /srv/odbc/odbcinst.ini,
    // while ODBCINSTINI alone changes the name within the built-in directory.
    const char* directory = std::getenv("ODBCSYSINI");
    const char* name = std::getenv("ODBCINSTINI");
    const std::string path = std::string(directory != nullptr ? directory : PLENK_ODBC_SYSCONFDIR) + "/" +
                             (name != nullptr ? name : "odbcinst.ini");
    std::string text;
    // A FIFO there would keep the host waiting for a writer: no hint then.
    struct stat status;
    // A failed stat falls through on purpose, so that a missing file reaches the read below and is
    // reported as lacking the driver.
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return "";
    // With ENOENT the text stays empty and the hint follows. After another failure, such as a
    // denied read, it is unknown whether the driver is registered, so nothing is claimed.
    if (!ReadWholeFile(path, text) && errno != ENOENT)
        return "";
    if (HasDriverSection(text))
        return "";
    const std::string start = "taghost: no driver \"MySQL\" is registered in " + path;
    if (directory == nullptr && name == nullptr) {
        return start + ": apt install plenk-mysql-driver registers it, or dpkg-reconfigure plenk-mysql-driver where "
                       "that package is installed";
    }
    // At least one variable is set here, so the last arm of the choice can only mean ODBCINSTINI
    // alone.
    return start + ", the driver file that " +
           (directory != nullptr && name != nullptr ? "ODBCSYSINI and ODBCINSTINI name"
            : directory != nullptr                   ? "ODBCSYSINI names"
                                                     : "ODBCINSTINI names") +
           ": register it there (/usr/share/plenk-mysql-driver/odbcinst.ini holds its section), or start the host "
           "with the ODBCSYSINI that has it";
}

std::vector<std::string> RefusedAddHints(const Attributes& attributes, const std::vector<std::string>& records)
{
    // The lookup relies on attribute names being stored in upper case; the value is folded here,
    // so "add" counts as ADD. An occurrence without ACTION gets no hints.
    const auto action = attributes.find("ACTION");
    if (action == attributes.end() || UpperCase(action->second) != "ADD")
        return {};
    std::vector<std::string> hints = PairHints(attributes);
    for (const std::string& record : records) {
        const std::string hint = DataSourceFileHint(record);
        if (!hint.empty())
            hints.push_back(hint);
    }
    const std::string driver = DriverFileHint();
    if (!driver.empty())
        hints.push_back(driver);
    return hints;
}

}  // namespace taghost
