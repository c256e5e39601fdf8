// Fuzz target: the driver setup library under unixODBC's real installer. An
// input is a sequence of ADD and REMOVE requests for data sources of drivers
// whose Setup= is the setup library; each goes through
// SQLConfigDataSource in this process, so ConfigDSN runs here and the fuzzer
// sees its coverage. The configuration is a scratch directory of this
// process's own (ODBCSYSINI, ODBCINI, HOME), and each input starts from empty
// data source files (or none). After each request it checks:
//   - refused: every file of the directory is byte for byte, and mode for
//     mode, what it was;
//   - accepted ADD: the data sources of the request's file read back exactly
//     as the accepted requests so far made them; this one holds Driver= the
//     request's driver and exactly the pairs sent, keywords and values trimmed as the reader
//     trims them, a keyword sent twice (in any case) holding its last value,
//     no other key; a data source file made by the request has mode 0600;
//     every other file is byte for byte what it was;
//   - accepted REMOVE: the data source is gone, its file is byte for byte what
//     it was without that section, and every other file is as it was;
//   - any other request (configuring a data source) changes nothing.
// The data sources are read back by read_back_configuration, a fresh process
// each time: unixODBC answers a keyword lookup from a cache for some twenty
// seconds and keeps the directory it first found for the life of a process,
// so a read in this process could see what was there before.
//
// The input:
//   byte 0                 bit 0 set: odbc.ini does not exist at the start;
//                          bit 1 set: nor does the user's .odbc.ini
//   then, per request:     one byte: 'A'/'a' (odd, bit 1 clear) ADD,
//                          'R'/'r' (even) REMOVE, 'C'/'c' (odd, bit 1 set)
//                          configure; bit 5 set, a user data source rather
//                          than a system one; bit 2 set, a driver with a
//                          long name (bit 3 choosing which). Then the
//                          attribute list's bytes up to two NULs in a row or
//                          the end of the input; a NUL separates two pairs
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <odbcinst.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The sanitizers' hook for a report that ends the process, where there is one.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace {

// The drivers of the sandbox's odbcinst.ini, every one set up by the setup
// library: the tag's, and two whose names put the data source's Driver= line
// at 999 and 1000 bytes.
const std::string kDrivers[] = {"MySQL", std::string(992, 'D'), std::string(993, 'D')};
constexpr size_t kMostRequests = 12;

// ---------------------------------------------------------------- the input

enum class Kind { Add, Remove, Configure };

struct Request {
    Kind kind = Kind::Add;
    bool user = false;
    const std::string* driver = &kDrivers[0];
    std::vector<std::string> elements;  // each NUL-free and non-empty
};

struct Script {
    bool startWithoutSystemFile = false;
    bool startWithoutUserFile = false;
    std::vector<Request> requests;
};

Script Decode(const uint8_t* data, size_t size)
{
    Script script;
    if (size == 0) return script;
    script.startWithoutSystemFile = (data[0] & 1) != 0;
    script.startWithoutUserFile = (data[0] & 2) != 0;
    size_t at = 1;
    while (at < size && script.requests.size() < kMostRequests) {
        Request request;
        const uint8_t type = data[at++];
        request.kind = (type & 1) == 0 ? Kind::Remove : (type & 2) == 0 ? Kind::Add : Kind::Configure;
        request.user = (type & 0x20) != 0;
        if ((type & 0x04) != 0) request.driver = &kDrivers[(type & 0x08) != 0 ? 2 : 1];
        std::string element;
        while (at < size) {
            const char byte = static_cast<char>(data[at++]);
            if (byte != '\0') {
                element += byte;
                continue;
            }
            if (element.empty()) break;  // the second NUL: the list ends
            request.elements.push_back(element);
            element.clear();
        }
        if (!element.empty()) request.elements.push_back(element);
        script.requests.push_back(request);
    }
    return script;
}

std::string AttributeList(const Request& request)
{
    std::string list;
    for (const std::string& element : request.elements) list += element + '\0';
    return list + '\0';
}

std::string Escaped(const std::string& text)
{
    std::string out;
    char hex[5];
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// ------------------------------------------------- unixODBC's reading rules

// The reader trims what isspace() takes for blank in the C locale around a
// section name, a keyword and a value; its writer trims a value the same way.
bool IsReaderBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string ReaderTrimmed(const std::string& text)
{
    size_t first = 0;
    size_t end = text.size();
    while (first < end && IsReaderBlank(text[first])) ++first;
    while (end > first && IsReaderBlank(text[end - 1])) --end;
    return text.substr(first, end - first);
}

// Section names and keywords are compared without regard to ASCII case.
std::string Folded(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct Pair {
    std::string keyword;
    std::string value;
};

std::optional<Pair> AsPair(const std::string& element)
{
    const size_t equals = element.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return Pair{ReaderTrimmed(element.substr(0, equals)), ReaderTrimmed(element.substr(equals + 1))};
}

// The data source a list names: the first pair whose keyword reads as DSN.
std::optional<size_t> NameElement(const Request& request)
{
    for (size_t i = 0; i < request.elements.size(); ++i) {
        const std::optional<Pair> pair = AsPair(request.elements[i]);
        if (pair && Folded(pair->keyword) == "dsn") return i;
    }
    return std::nullopt;
}

// ------------------------------------------------------ what reads back

// A data source as read back: its name, and its keywords by folded keyword
// (each with the keyword as given and its value).
struct DataSource {
    std::string name;
    std::map<std::string, Pair> keys;
};
using Configuration = std::map<std::string, DataSource>;  // by folded name

[[noreturn]] void Fail(const std::string& what);

std::string FromHex(const std::string& hex)
{
    std::string text;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return text;
}

std::string Describe(const Configuration& configuration)
{
    std::string out;
    for (const auto& entry : configuration) {
        out += "  [" + Escaped(entry.second.name) + "]\n";
        for (const auto& key : entry.second.keys)
            out += "    " + Escaped(key.second.keyword) + "=" + Escaped(key.second.value) + "\n";
    }
    return out.empty() ? "  (no data source)\n" : out;
}

// Parses read_back_configuration's output; a name or keyword that comes back
// twice is a fault of its own, since a driver would see only one of them.
Configuration ParseReadBack(const std::string& output)
{
    Configuration configuration;
    DataSource* current = nullptr;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 2, "S ") == 0) {
            const std::string name = FromHex(line.substr(2));
            if (configuration.count(Folded(name)) != 0)
                Fail("the data source [" + Escaped(name) + "] reads back twice");
            current = &configuration[Folded(name)];
            current->name = name;
        } else if (line.compare(0, 2, "K ") == 0 && current != nullptr) {
            const size_t blank = line.find(' ', 2);
            const std::string keyword = FromHex(line.substr(2, blank - 2));
            const std::string value = blank == std::string::npos ? "" : FromHex(line.substr(blank + 1));
            if (current->keys.count(Folded(keyword)) != 0)
                Fail("the keyword " + Escaped(keyword) + " reads back twice in [" + Escaped(current->name) + "]");
            current->keys[Folded(keyword)] = Pair{keyword, value};
        } else {
            Fail("read_back_configuration printed a line it should not: " + Escaped(line));
        }
    }
    return configuration;
}

// ------------------------------------------------------------ the sandbox

struct FileState {
    bool exists = false;
    std::string bytes;
    mode_t mode = 0;
    bool operator==(const FileState& other) const
    {
        return exists == other.exists && bytes == other.bytes && mode == other.mode;
    }
};
using DirectoryState = std::map<std::string, FileState>;

std::string gDirectory;

constexpr char kSystemFile[] = "odbc.ini";
constexpr char kUserFile[] = ".odbc.ini";

std::string PathOf(const std::string& name) { return gDirectory + "/" + name; }

FileState ReadState(const std::string& path)
{
    FileState state;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return state;
    state.exists = true;
    state.mode = status.st_mode & 07777;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) state.bytes.append(buffer, got);
        std::fclose(file);
    }
    return state;
}

DirectoryState ReadDirectory()
{
    DirectoryState state;
    if (DIR* directory = opendir(gDirectory.c_str())) {
        while (dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") state[name] = ReadState(gDirectory + "/" + name);
        }
        closedir(directory);
    }
    return state;
}

void WriteWhole(const std::string& path, const std::string& bytes, mode_t mode)
{
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (file < 0 || write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        fchmod(file, mode) != 0 || close(file) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        std::abort();
    }
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveSandbox()
{
    if (!gDirectory.empty()) nftw(gDirectory.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
}

// The read-back program's output for the user's or the system's data
// sources, from a process started now.
std::string ReadBackOutput(bool user)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) Fail("no pipe for read_back_configuration");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    char program[] = PLENK_READ_BACK_CONFIGURATION;
    char mode[] = "user";
    char* argv[] = {program, user ? mode : nullptr, nullptr};
    pid_t child;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) Fail(std::string("cannot start read_back_configuration: ") + std::strerror(spawned));
    std::string output;
    char buffer[8192];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("read_back_configuration failed");
    return output;
}

// ------------------------------------------------------------ the checks

const Script* gScript = nullptr;
size_t gRequestIndex = 0;

const char* KindName(Kind kind)
{
    return kind == Kind::Add ? "ADD" : kind == Kind::Remove ? "REMOVE" : "CONFIGURE";
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "round trip broken: %s\n", what.c_str());
    if (gScript != nullptr) {
        std::fprintf(stderr, "at the start odbc.ini %s, .odbc.ini %s; requests:\n",
                     gScript->startWithoutSystemFile ? "absent" : "empty",
                     gScript->startWithoutUserFile ? "absent" : "empty");
        for (size_t i = 0; i < gScript->requests.size(); ++i) {
            const Request& request = gScript->requests[i];
            std::fprintf(stderr, "%s %zu %s %s, driver of %zu bytes,", i == gRequestIndex ? "->" : "  ", i + 1,
                         KindName(request.kind), request.user ? "user" : "system", request.driver->size());
            for (const std::string& element : request.elements)
                std::fprintf(stderr, " \"%s\"", Escaped(element).c_str());
            std::fprintf(stderr, "\n");
        }
    }
    RemoveSandbox();
    std::abort();
}

void ExpectSameConfiguration(const Configuration& expected, const Configuration& got, const std::string& after)
{
    bool same = expected.size() == got.size();
    for (auto e = expected.begin(), g = got.begin(); same && e != expected.end(); ++e, ++g) {
        same = e->first == g->first && e->second.name == g->second.name &&
               e->second.keys.size() == g->second.keys.size();
        for (auto ek = e->second.keys.begin(), gk = g->second.keys.begin(); same && ek != e->second.keys.end();
             ++ek, ++gk)
            same = ek->first == gk->first && ek->second.value == gk->second.value;
    }
    if (!same)
        Fail("after " + after + " the data sources read back as\n" + Describe(got) + "instead of\n" +
             Describe(expected));
}

// Every file of the directory as it was, but for the one named `except`.
void ExpectUnchanged(const DirectoryState& before, const std::string& after, const std::string& except = "")
{
    DirectoryState now = ReadDirectory();
    DirectoryState then = before;
    now.erase(except);
    then.erase(except);
    if (now == then) return;
    std::string what;
    for (const auto& entry : now) {
        auto was = then.find(entry.first);
        if (was == then.end())
            what += " " + entry.first + " appeared;";
        else if (!(was->second == entry.second))
            what += " " + entry.first + " changed (" + std::to_string(was->second.bytes.size()) + " bytes, mode " +
                    std::to_string(was->second.mode) + " -> " + std::to_string(entry.second.bytes.size()) +
                    " bytes, mode " + std::to_string(entry.second.mode) + ");";
    }
    for (const auto& entry : then) {
        if (now.count(entry.first) == 0) what += " " + entry.first + " vanished;";
    }
    Fail(after + " changed the configuration:" + what);
}

// odbc.ini without the section of that name, as unixODBC writes it: from its
// [name] line up to the next line that opens a section.
std::string WithoutSection(const std::string& text, const std::string& foldedName)
{
    std::string out;
    bool skipping = false;
    bool removed = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            skipping = !removed && Folded(ReaderTrimmed(name)) == foldedName;
            removed = removed || skipping;
        }
        if (!skipping) out += line;
    }
    return out;
}

// Carries out one request and checks it; `expected` holds the data sources
// the accepted requests so far have made in each file.
void RunRequest(const Request& request, std::map<bool, Configuration>& expected)
{
    const DirectoryState before = ReadDirectory();
    const std::string list = AttributeList(request);
    WORD type = ODBC_CONFIG_DSN;
    if (request.kind != Kind::Configure) {
        const bool add = request.kind == Kind::Add;
        type = request.user ? (add ? ODBC_ADD_DSN : ODBC_REMOVE_DSN) : (add ? ODBC_ADD_SYS_DSN : ODBC_REMOVE_SYS_DSN);
    } else if (!request.user) {
        type = ODBC_CONFIG_SYS_DSN;
    }
    const BOOL accepted = SQLConfigDataSource(nullptr, type, request.driver->c_str(), list.c_str());
    const std::string what = std::string(accepted ? "an accepted " : "a refused ") + KindName(request.kind) +
                             (request.user ? " of a user data source" : " of a system data source");
    const std::optional<size_t> nameAt = NameElement(request);
    if (!accepted || request.kind == Kind::Configure || !nameAt) {
        // Refused, or nothing it could have done.
        ExpectUnchanged(before, what);
        return;
    }

    const std::string file = request.user ? kUserFile : kSystemFile;
    ExpectUnchanged(before, what, file);
    const std::string name = AsPair(request.elements[*nameAt])->value;
    Configuration& sources = expected[request.user];
    if (request.kind == Kind::Remove) {
        sources.erase(Folded(name));
    } else {
        DataSource source;
        source.name = name;
        source.keys["driver"] = Pair{"Driver", *request.driver};
        for (size_t i = 0; i < request.elements.size(); ++i) {
            const std::optional<Pair> pair = AsPair(request.elements[i]);
            if (i != *nameAt && pair) source.keys[Folded(pair->keyword)] = *pair;
        }
        if (source.keys["driver"].value != *request.driver)
            Fail(what + " let a pair set the data source's Driver");
        sources[Folded(name)] = source;
    }
    const DirectoryState afterRequest = ReadDirectory();
    ExpectSameConfiguration(sources, ParseReadBack(ReadBackOutput(request.user)), what);
    // unixODBC's reader creates a user data source file that it does not
    // find: the reader's doing, not the request's, so it is undone.
    for (const auto& entry : ReadDirectory()) {
        if (afterRequest.count(entry.first) == 0) unlink(PathOf(entry.first).c_str());
    }

    const FileState was = before.count(file) ? before.at(file) : FileState{};
    const FileState now = afterRequest.count(file) ? afterRequest.at(file) : FileState{};
    if (request.kind == Kind::Remove) {
        if (!was.exists)
            ExpectUnchanged(before, what + " without its data source file");
        else if (now.bytes != WithoutSection(was.bytes, Folded(name)))
            Fail(what + " changed " + file + " beyond its section");
    } else if (!was.exists && now.mode != 0600) {
        Fail(what + " made " + file + " with mode " + std::to_string(now.mode) + ", not 0600");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/plenk-roundtrip-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    gDirectory = pattern;
    std::atexit(RemoveSandbox);
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(RemoveSandbox);
    // Set before the first installer call: unixODBC reads them once.
    unsetenv("ODBCINSTINI");
    setenv("ODBCSYSINI", gDirectory.c_str(), 1);
    setenv("ODBCINI", PathOf(kUserFile).c_str(), 1);
    setenv("HOME", gDirectory.c_str(), 1);
    std::string drivers;
    for (const std::string& driver : kDrivers)
        drivers += "[" + driver + "]\nDriver=/nonexistent/driver.so\nSetup=" PLENK_ROUNDTRIP_SETUP_LIBRARY "\n\n";
    WriteWhole(gDirectory + "/odbcinst.ini", drivers, 0600);
    // The installer loads and unloads the setup library for every request;
    // holding it here keeps one copy mapped, whose coverage the fuzzer
    // registered when it was first loaded.
    if (dlopen(PLENK_ROUNDTRIP_SETUP_LIBRARY, RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::fprintf(stderr, "cannot load the setup library: %s\n", dlerror());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Script script = Decode(data, size);
    gScript = &script;
    unlink(PathOf(kSystemFile).c_str());
    unlink(PathOf(kUserFile).c_str());
    if (!script.startWithoutSystemFile) WriteWhole(PathOf(kSystemFile), "", 0600);
    if (!script.startWithoutUserFile) WriteWhole(PathOf(kUserFile), "", 0600);
    std::map<bool, Configuration> expected;
    for (gRequestIndex = 0; gRequestIndex < script.requests.size(); ++gRequestIndex)
        RunRequest(script.requests[gRequestIndex], expected);
    gScript = nullptr;
    return 0;
}
