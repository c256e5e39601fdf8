/*
 * Builds a sandbox holding a unixODBC configuration, runs a threaded host program against it and
 * judges what the run left behind. A Stack writes the driver file and a user file first; a test
 * then writes the data sources, has Arrange hand them to the wanted accounts, builds a command
 * line with Host and passes it to Run or Start. Afterwards the configuration comes back as
 * Sections, either parsed here from text or through a separate reader program, and Faults compares
 * them with the expected names. File snapshots taken before and after show side effects on files.
 * Most checks return text in which an empty string means nothing is wrong.
 */
#include "tests/concurrency/Stack.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

namespace concurrencytest {

namespace {

// Newline is not among the blanks because callers split with getline first; the carriage return
// is, so CRLF files parse alike.
std::string Trim(const std::string& text) {
    const char* blanks = " \t\v\f\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Two digits make one byte, so "6162" gives "ab". A lone last digit is ignored, and a pair that
// does not start with a hex digit makes stoi throw.
std::string FromHex(const std::string& hex) {
    std::string text;
    for (size_t at = 0; at + 1 < hex.size(); at += 2) {
        text += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return text;
}

std::string Describe(const Entries& entries) {
    std::string text;
    for (const auto& [keyword, value] : entries) text += (text.empty() ? "" : " ") + keyword + "=" + value;
    return "{" + text + "}";
}

// Faults of one kind as one line: how many, and the first few names.
void AddFault(std::string& faults, const std::string& what, const std::vector<std::string>& names) {
    if (names.empty()) return;
    faults += what + ": " + std::to_string(names.size());
    // Eight names are shown in full; with nine, the first eight are followed by an ellipsis, while
    // the count before them stays the true total.
    for (size_t i = 0; i < names.size() && i < 8; ++i) faults += (i == 0 ? " (" : ", ") + names[i];
    faults += names.size() > 8 ? ", ...)\n" : ")\n";
}

}  // namespace

// Keeps sections and entries in file order and does not merge repeated names, so that Faults can
// still see a section written twice.
Sections ParseSections(const std::string& text) {
    Sections sections;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // The length excludes both brackets: in "[ab]" the closing one is at 3, so 2
            // characters are taken. Without a closing bracket the rest of the line becomes the
            // name.
            sections.push_back({Trim(line.substr(1, line.find(']') - 1)), {}});
            continue;
        }
        const size_t equals = line.find('=');
        // Entries ahead of any header go into a section with an empty name instead of being lost,
        // so a damaged start of the file still shows up.
        if (sections.empty()) sections.push_back({"", {}});
        // Only the first equals sign splits, so "A=b=c" gives "A" and "b=c". A line without one is
        // kept whole as a keyword with an empty value.
        sections.back().entries.emplace_back(Trim(line.substr(0, equals)),
                                             equals == std::string::npos ? "" : Trim(line.substr(equals + 1)));
    }
    return sections;
}

// A required name must be there, an optional one may be, and whatever is there must be complete
// and there once. Optional suits an addition whose outcome is open, such as one cut short. Returns
// one line per kind of fault, or an empty string.
std::string Faults(const Sections& got, const std::vector<std::string>& required,
                   const std::vector<std::string>& optional) {
    std::map<std::string, bool> expected;  // name: required
    for (const std::string& name : optional) expected[name] = false;
    // Written after the optional names so that a name in both lists counts as required.
    for (const std::string& name : required) expected[name] = true;
    std::map<std::string, int> seen;
    std::vector<std::string> lost, twice, unexpected, incomplete;
    std::string details;
    for (const Section& section : got) {
        // Testing for exactly 2 reports a name once, even if it occurs three times or more.
        if (++seen[section.name] == 2) twice.push_back(section.name);
        if (expected.count(section.name) == 0) {
            unexpected.push_back(section.name);
        } else if (section.entries != AddedDataSource(section.name)) {
            incomplete.push_back(section.name);
            // Contents are spelled out for the first three only, which keeps a report on many torn
            // sections readable.
            if (incomplete.size() <= 3) details += "  [" + section.name + "] reads " + Describe(section.entries) + "\n";
        }
    }
    for (const auto& [name, isRequired] : expected) {
        if (isRequired && seen.count(name) == 0) lost.push_back(name);
    }
    std::string faults;
    AddFault(faults, "lost of " + std::to_string(required.size()), lost);
    AddFault(faults, "not complete", incomplete);
    faults += details;
    AddFault(faults, "there more than once", twice);
    AddFault(faults, "not asked for", unexpected);
    return faults;
}

std::string ErrorLines(const std::string& hostOutput) {
    std::string errors;
    std::istringstream lines(hostOutput);
    for (std::string line; std::getline(lines, line);) {
        // Searching backwards from position 0 can match only at the start of the line, so "error "
        // further in does not count.
        if (line.rfind("error ", 0) == 0) errors += line + "\n";
    }
    return errors;
}

// Produces the prefix and line end that ErrorLines keeps, so the two results can be compared as
// strings.
std::string TagErrorLine(const std::string& name, const std::string& text) {
    return "error " + name + ": " + kTagTitle + ": " + text + "\n";
}

// The inode is compared too, so a file replaced by an identical copy counts as changed. Two
// missing files are equal, as both hold the defaults.
bool FileState::operator==(const FileState& other) const {
    return exists == other.exists && isLink == other.isLink && linkTarget == other.linkTarget &&
           bytes == other.bytes && mode == other.mode && owner == other.owner && group == other.group &&
           inode == other.inode;
}

// Describes the link itself and the file it leads to in one state. A missing path gives the
// default state.
FileState StateOf(const std::string& path) {
    FileState state;
    struct stat status {};
    // lstat does not follow links; plain stat would hide that the path is one and would report a
    // dangling link as missing.
    if (lstat(path.c_str(), &status) != 0) return state;
    state.exists = true;
    if (S_ISLNK(status.st_mode)) {
        state.isLink = true;
        char target[4096];
        const ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length > 0) state.linkTarget.assign(target, static_cast<size_t>(length));
        // Overwrites the link's own status, so mode, owner and inode below are the target's. A
        // dangling link returns here with only its link fields set.
        if (stat(path.c_str(), &status) != 0) return state;
    }
    state.bytes = testsupport::ReadFile(path);
    // Drops the file type bits and keeps the permissions: 0100600 becomes 0600.
    state.mode = status.st_mode & 07777;
    state.owner = status.st_uid;
    state.group = status.st_gid;
    state.inode = status.st_ino;
    return state;
}

// Looks at the same fields as the equality operator, so the text is empty exactly when the two
// states are equal.
std::string Differences(const FileState& before, const FileState& after) {
    std::ostringstream text;
    if (before.exists != after.exists) text << (after.exists ? "created; " : "removed; ");
    if (before.isLink != after.isLink || before.linkTarget != after.linkTarget) {
        text << "link " << (before.isLink ? before.linkTarget : "(none)") << " became "
             << (after.isLink ? after.linkTarget : "(none)") << "; ";
    }
    if (before.bytes != after.bytes) {
        size_t common = 0;
        // Stops at the first differing byte or at the end of the shorter text: "abc" against "abd"
        // gives 2, "ab" against "abc" also 2.
        while (common < before.bytes.size() && common < after.bytes.size() &&
               before.bytes[common] == after.bytes[common]) {
            ++common;
        }
        text << "bytes changed: " << before.bytes.size() << " became " << after.bytes.size()
             << ", first difference at " << common << "; ";
    }
    // The octal setting sticks to the stream, so it is reset before the owner and group numbers
    // are written.
    if (before.mode != after.mode) text << "mode 0" << std::oct << before.mode << " became 0" << after.mode << std::dec << "; ";
    if (before.owner != after.owner || before.group != after.group) {
        text << "owner " << before.owner << ":" << before.group << " became " << after.owner << ":" << after.group
             << "; ";
    }
    if (before.inode != after.inode) text << "replaced by another file (inode); ";
    return text.str();
}

// A directory that cannot be opened gives the same empty set as an empty one.
std::set<std::string> Listing(const std::string& directory) {
    std::set<std::string> names;
    if (DIR* opened = opendir(directory.c_str())) {
        while (dirent* entry = readdir(opened)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(opened);
    }
    return names;
}

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        // An empty entry in PATH means the current directory.
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Returns the reason, or an empty string if a host can be run as nobody.
std::string CannotRunAsNobody() {
    if (geteuid() != 0) return "runs the host as nobody, which needs root: run the tests as root";
    if (FindOnPath("setpriv").empty()) {
        return "setpriv is missing: apt-get install util-linux (from Debian 13 on: apt-get install setpriv)";
    }
    return "";
}

// Expects the data sources file to exist already, since handing over a missing file fails. Returns
// an empty string once everything is in place, otherwise why the layout cannot be had.
std::string Arrange(const Stack& stack, const Layout& layout) {
    // All three accounts are checked before anything is changed, so a layout that cannot be had
    // leaves the files as they were.
    for (Account account : {layout.host, layout.directoryOwner, layout.fileOwner}) {
        const std::string why = account == Account::Nobody ? CannotRunAsNobody() : "";
        if (!why.empty()) return why;
    }
    const auto handOver = [](const std::string& path, Account owner) {
        // Any other account leaves the file with its present owner and counts as success.
        return owner == Account::Nobody ? chown(path.c_str(), kNobody, kNoGroup) : 0;
    };
    if (handOver(stack.Configuration(), layout.directoryOwner) != 0 ||
        handOver(stack.DataSourcesFile(), layout.fileOwner) != 0 ||
        chmod(stack.Configuration().c_str(), layout.directoryMode) != 0) {
        return std::string("cannot hand the configuration over: ") + std::strerror(errno);
    }
    return "";
}

Stack::Stack() {
    // Readable for nobody on the way to the configuration, as /etc is.
    chmod(Root().c_str(), 0755);
    if (mkdir(Configuration().c_str(), 0755) != 0 || mkdir(Path("home").c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make the sandbox's directories");
    }
    testsupport::WriteFile(Configuration() + "/odbcinst.ini", DriverFile());
    chmod((Configuration() + "/odbcinst.ini").c_str(), 0644);
    // A file of its own: unixODBC's readers create a missing one.
    testsupport::WriteFile(UserDataSourcesFile(), DataSourceFile({"users-own"}));
    chmod(UserDataSourcesFile().c_str(), 0600);
    // Taken last, after the content and mode are set; an earlier snapshot would make
    // UserFileFaults report the constructor's own work.
    userFile_ = StateOf(UserDataSourcesFile());
}

void Stack::WriteDataSources(const std::string& text) const {
    testsupport::WriteFile(DataSourcesFile(), text);
    // As the setup library creates it: it holds passwords.
    chmod(DataSourcesFile().c_str(), 0600);
}

std::string Stack::DriverFile() {
    // Nothing here loads the driver; the connector is named as a site names it.
    const std::string connector = PLENK_ODBCINST_LIBDIR "/odbc/libmaodbc.so";
    return "[MySQL]\nDescription=MariaDB Connector/ODBC\nDriver=" +
           (access(connector.c_str(), F_OK) == 0 ? connector : std::string("libmaodbc.so")) +
           "\nSetup=" PLENK_SETUP_LIBRARY "\n";
}

// Only builds the command line. For nobody, CannotRunAsNobody must have come back empty first, or
// the program name in front would be an empty string.
std::vector<std::string> Stack::Host(Account account, const std::string& action, const std::string& name,
                                     int threads, int count, const std::vector<std::string>& options) const {
    std::vector<std::string> argv;
    if (account == Account::Nobody) {
        // Clearing the supplementary groups keeps root's groups from granting access that nobody
        // would not have. The double dash ends setpriv's options, so what follows is taken as the
        // command.
        argv = {FindOnPath("setpriv"), "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNoGroup),
                "--clear-groups", "--"};
    }
    for (const std::string& argument : {std::string(PLENK_THREADED_HOST), std::string(PLENK_LIBRARY), action, name,
                                        std::to_string(threads), std::to_string(count)}) {
        argv.push_back(argument);
    }
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

ProgramResult Stack::Run(const std::vector<std::string>& argv, int timeoutSeconds) const {
    StartedProgram program = Start(argv);
    return testsupport::FinishProgram(program, timeoutSeconds);
}

// Returns without waiting, so several hosts can run at once. The three variables point unixODBC at
// the sandbox's files instead of the machine's own.
StartedProgram Stack::Start(const std::vector<std::string>& argv) const {
    return testsupport::StartProgram(
        argv, sandbox_.Options({"ODBCSYSINI=" + Configuration(), "HOME=" + Path("home"), "ODBCINI=" + UserDataSourcesFile()}));
}

Sections Stack::ReadBack() const {
    const ProgramResult reader = Run({PLENK_READ_BACK_CONFIGURATION});
    Sections sections;
    if (reader.status != 0) {
        // The failure travels as a section name, which Faults then lists as not asked for, so a
        // broken reader cannot pass for an empty configuration.
        sections.push_back({"(read_back_configuration failed: " + reader.errors + ")", {}});
        return sections;
    }
    std::istringstream lines(reader.output);
    for (std::string line; std::getline(lines, line);) {
        // The reader prints "S name" for a section and "K keyword value" for an entry, in hex, so
        // blanks inside a name or value do not split the fields. An empty value leaves the third
        // field empty and decodes to an empty string.
        std::istringstream fields(line);
        std::string kind, first, second;
        fields >> kind >> first >> second;
        if (kind == "S") {
            sections.push_back({FromHex(first), {}});
        } else if (kind == "K" && !sections.empty()) {
            sections.back().entries.emplace_back(FromHex(first), FromHex(second));
        }
    }
    return sections;
}

// Compares with the snapshot from the constructor, so any write, replacement or mode change since
// then is reported.
std::string Stack::UserFileFaults() const {
    const std::string changed = Differences(userFile_, StateOf(UserDataSourcesFile()));
    return changed.empty() ? "" : "the user file " + UserDataSourcesFile() + ": " + changed;
}

}  // namespace concurrencytest
