// Fuzz target: the driver setup library under unixODBC's real installer. An
// input is a sequence of ADD and REMOVE requests for data sources of drivers
// whose Setup= is the setup library; each goes through
// SQLConfigDataSource in this process, so ConfigDSN runs here and the fuzzer
// sees its coverage. The configuration is a scratch directory of this
// process's own (ODBCSYSINI, ODBCINI, HOME); each input starts from an empty
// user data source file (or none) and a system one that is empty, absent, or
// holds a hand-written text of the input's own (other sections, comments,
// blank lines, duplicates in other case, CRLF, over-long lines, a last line
// without a newline) with a mode of the input's choice. After each request it
// checks:
//   - refused: every file of the directory is byte for byte, and mode for
//     mode, what it was, and was not replaced;
//   - accepted REMOVE: every section of that name is gone and every other
//     byte kept: the file is the old one less each of those sections, a
//     section running from its header to the next header less the comment
//     lines directly before that header; a REMOVE that changes nothing does
//     not write;
//   - accepted ADD: the bytes outside the data source's section are kept, and
//     the section, in unixODBC's layout, stands in the place of the first one
//     of that name or after the rest;
//   - headers found as unixODBC's reader finds them (see LayoutOf), so that a
//     file the reader takes for no file at all takes no ADD, and a REMOVE
//     that would leave one is refused;
//   - the data sources of the request's file read back as the accepted
//     requests so far made them: each touched name once, holding Driver= the
//     request's driver and exactly the pairs sent, keywords and values
//     trimmed as the reader trims them, a keyword sent twice (in any case)
//     holding its last value, no other key; every untouched hand-written
//     data source as it read back at the start (duplicates included); where
//     a header has an empty name, which ends unixODBC's list of sections,
//     only the bytes are checked;
//   - the file keeps its mode; one made by the request has mode 0600; no
//     ADD puts a password (PWD or PASSWORD, not empty) into a file that
//     every account may read; no temporary file is left; every other file
//     is byte for byte what it was;
//   - on a unixODBC that holds its configuration lock around ConfigDSN
//     (2.3.13 and later), a user request lands in the system file;
//   - any other request (configuring a data source) changes nothing.
// The data sources are read back by read_back_configuration, a fresh process
// each time: unixODBC answers a keyword lookup from a cache for some twenty
// seconds and keeps the directory it first found for the life of a process,
// so a read in this process could see what was there before.
//
// The input:
//   byte 0                 bit 0 set: odbc.ini does not exist at the start;
//                          bit 1 set: nor does the user's .odbc.ini;
//                          bit 2 set: two bytes follow, a length (low byte
//                          first, at most 4096), then that many bytes of
//                          hand-written odbc.ini;
//                          bits 6 and 7: odbc.ini's mode, 0600, 0640, 0644
//                          or 0660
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
#include <algorithm>
#include <map>
#include <optional>
#include <set>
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

constexpr mode_t kSystemFileModes[] = {0600, 0640, 0644, 0660};
constexpr size_t kLongestHandWrittenText = 4096;

struct Script {
    bool startWithoutSystemFile = false;
    bool startWithoutUserFile = false;
    std::string systemText;  // hand-written odbc.ini
    mode_t systemMode = 0600;
    std::vector<Request> requests;
};

Script Decode(const uint8_t* data, size_t size)
{
    Script script;
    if (size == 0) return script;
    script.startWithoutSystemFile = (data[0] & 1) != 0;
    script.startWithoutUserFile = (data[0] & 2) != 0;
    script.systemMode = kSystemFileModes[(data[0] >> 6) & 3];
    size_t at = 1;
    if ((data[0] & 4) != 0 && at + 2 <= size) {
        size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        length = std::min({length, kLongestHandWrittenText, size - at});
        script.systemText.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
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

// A data source as read_back_configuration printed it: its name and its
// keywords with their values, in the reader's order.
struct ReadSource {
    std::string name;
    std::vector<Pair> keys;
    bool operator==(const ReadSource& other) const
    {
        if (name != other.name || keys.size() != other.keys.size()) return false;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].keyword != other.keys[i].keyword || keys[i].value != other.keys[i].value) return false;
        }
        return true;
    }
};
using ReadBackList = std::vector<ReadSource>;

std::string Describe(const ReadBackList& sources)
{
    std::string out;
    for (const ReadSource& source : sources) {
        out += "  [" + Escaped(source.name) + "]\n";
        for (const Pair& key : source.keys) out += "    " + Escaped(key.keyword) + "=" + Escaped(key.value) + "\n";
    }
    return out.empty() ? "  (no data source)\n" : out;
}

ReadBackList ParseReadBack(const std::string& output)
{
    ReadBackList sources;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 2, "S ") == 0) {
            sources.push_back(ReadSource{FromHex(line.substr(2)), {}});
        } else if (line.compare(0, 2, "K ") == 0 && !sources.empty()) {
            const size_t blank = line.find(' ', 2);
            const std::string keyword = FromHex(line.substr(2, blank - 2));
            const std::string value = blank == std::string::npos ? "" : FromHex(line.substr(blank + 1));
            sources.back().keys.push_back(Pair{keyword, value});
        } else {
            Fail("read_back_configuration printed a line it should not: " + Escaped(line));
        }
    }
    return sources;
}

// The data sources whose names no accepted request has touched, in order.
ReadBackList Untouched(const ReadBackList& sources, const std::set<std::string>& touched)
{
    ReadBackList untouched;
    for (const ReadSource& source : sources) {
        if (touched.count(Folded(source.name)) == 0) untouched.push_back(source);
    }
    return untouched;
}

// The touched ones by folded name; a name or keyword that comes back twice
// is a fault of its own, since a driver would see only one of them.
Configuration Touched(const ReadBackList& sources, const std::set<std::string>& touched)
{
    Configuration configuration;
    for (const ReadSource& source : sources) {
        if (touched.count(Folded(source.name)) == 0) continue;
        if (configuration.count(Folded(source.name)) != 0)
            Fail("the data source [" + Escaped(source.name) + "] reads back twice");
        DataSource& entry = configuration[Folded(source.name)];
        entry.name = source.name;
        for (const Pair& key : source.keys) {
            if (entry.keys.count(Folded(key.keyword)) != 0)
                Fail("the keyword " + Escaped(key.keyword) + " reads back twice in [" + Escaped(source.name) + "]");
            entry.keys[Folded(key.keyword)] = key;
        }
    }
    return configuration;
}

// ------------------------------------------- the layout of the data source file

// unixODBC's reader takes a line in chunks of at most 999 bytes (fgets into a
// buffer of 1000), each chunk read as text up to its first NUL. Before the
// first header only blank and comment chunks may stand, and that header
// starts its chunk; anything else there and the reader takes the file for no
// file at all. After it a chunk whose first non-blank byte is '[' is a header.
constexpr size_t kChunk = 999;

enum class ChunkKind { Blank, Comment, Header, Text };

struct Chunk {
    size_t start;
    size_t end;
    ChunkKind kind;
};

struct Line {
    size_t start;
    size_t end;  // after its newline, if it has one
    std::vector<Chunk> chunks;
};

ChunkKind KindOf(const std::string& text, size_t start, size_t end)
{
    const std::string visible = text.substr(start, end - start).substr(0, text.substr(start, end - start).find('\0'));
    const size_t first = visible.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos) return ChunkKind::Blank;
    if (visible[first] == '[') return ChunkKind::Header;
    if (visible[first] == '#' || visible[first] == ';') return ChunkKind::Comment;
    return ChunkKind::Text;
}

std::vector<Line> LinesOf(const std::string& text)
{
    std::vector<Line> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t newline = text.find('\n', at);
        Line line{at, newline == std::string::npos ? text.size() : newline + 1, {}};
        for (size_t chunk = line.start; chunk < line.end; chunk += kChunk) {
            const size_t end = std::min(chunk + kChunk, line.end);
            line.chunks.push_back(Chunk{chunk, end, KindOf(text, chunk, end)});
        }
        lines.push_back(line);
        at = line.end;
    }
    return lines;
}

struct SectionHeader {
    size_t start;
    size_t end;
    std::string folded;  // its name as the reader takes it, folded
};

struct Layout {
    bool readable = true;
    std::vector<SectionHeader> headers;
    std::vector<Line> lines;
};

Layout LayoutOf(const std::string& text)
{
    Layout layout;
    layout.lines = LinesOf(text);
    for (const Line& line : layout.lines) {
        for (const Chunk& chunk : line.chunks) {
            if (layout.headers.empty() && chunk.kind != ChunkKind::Blank && chunk.kind != ChunkKind::Comment &&
                !(chunk.kind == ChunkKind::Header && text[chunk.start] == '[')) {
                layout.readable = false;
                layout.headers.clear();
                return layout;
            }
            if (chunk.kind != ChunkKind::Header) continue;
            std::string visible = text.substr(chunk.start, chunk.end - chunk.start);
            visible = visible.substr(0, visible.find('\0'));
            const size_t open = visible.find('[');
            const std::string name = visible.substr(open + 1, visible.find(']', open) - open - 1);
            layout.headers.push_back(SectionHeader{chunk.start, chunk.end, Folded(ReaderTrimmed(name))});
        }
    }
    return layout;
}

// Where a section that ends at the header at `next` stops: before the
// comment lines (and the blank lines among and after them) that stand
// directly before that header, on whole lines after the section's own header.
size_t SectionEnd(const Layout& layout, const std::string& text, size_t headerEnd, size_t next)
{
    if (next == text.size() || (next > 0 && text[next - 1] != '\n')) return next;
    size_t end = next;
    for (auto line = layout.lines.rbegin(); line != layout.lines.rend(); ++line) {
        if (line->end > next) continue;
        if (line->start < headerEnd) break;
        bool comment = false;
        bool ignorable = true;
        for (const Chunk& chunk : line->chunks) {
            comment = comment || chunk.kind == ChunkKind::Comment;
            ignorable = ignorable && (chunk.kind == ChunkKind::Comment || chunk.kind == ChunkKind::Blank);
        }
        if (!ignorable) break;
        if (comment) end = line->start;
    }
    return end;
}

// Whether read_back_configuration can list every data source of the text:
// the reader reads it, and no header has an empty name, which would end
// unixODBC's NUL-separated list of sections there.
bool Listable(const std::string& text)
{
    const Layout layout = LayoutOf(text);
    if (!layout.readable) return false;
    for (const SectionHeader& header : layout.headers) {
        if (header.folded.empty()) return false;
    }
    return true;
}

// The text less every section of the name, and where the first one stood
// (npos when there was none).
std::pair<std::string, size_t> WithoutSections(const std::string& text, const std::string& foldedName)
{
    const Layout layout = LayoutOf(text);
    std::string kept;
    size_t firstAt = std::string::npos;
    size_t copiedTo = 0;
    for (size_t i = 0; i < layout.headers.size(); ++i) {
        const SectionHeader& header = layout.headers[i];
        if (header.folded != foldedName) continue;
        kept += text.substr(copiedTo, header.start - copiedTo);
        if (firstAt == std::string::npos) firstAt = kept.size();
        const size_t next = i + 1 < layout.headers.size() ? layout.headers[i + 1].start : text.size();
        copiedTo = SectionEnd(layout, text, header.end, next);
    }
    kept += text.substr(copiedTo);
    return {kept, firstAt};
}

// ------------------------------------------------------------ the sandbox

struct FileState {
    bool exists = false;
    std::string bytes;
    mode_t mode = 0;
    // A file that was written or replaced has a new time or inode.
    ino_t inode = 0;
    struct timespec modified = {0, 0};
    bool operator==(const FileState& other) const
    {
        return exists == other.exists && bytes == other.bytes && mode == other.mode && inode == other.inode &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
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
    state.inode = status.st_ino;
    state.modified = status.st_mtim;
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
        std::fprintf(stderr, "at the start odbc.ini %s (mode %o), .odbc.ini %s; requests:\n",
                     gScript->startWithoutSystemFile ? "absent"
                     : gScript->systemText.empty()   ? "empty"
                                                     : ("\"" + Escaped(gScript->systemText) + "\"").c_str(),
                     static_cast<unsigned>(gScript->systemMode), gScript->startWithoutUserFile ? "absent" : "empty");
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

// Whether the installer holds its configuration lock around ConfigDSN
// (unixODBC 2.3.13 and later, which export this symbol): then the setup
// library takes every request for a system request.
bool gInstallerLocks = false;

// Per data source file (true: the user's): the data sources as they read back
// at the start, the names that accepted requests touched, and what those
// requests made of them.
struct FileExpectation {
    ReadBackList initial;
    std::set<std::string> touched;
    Configuration sources;
};

// The request's file changed as the request says: only the data source's
// sections, in the layout unixODBC writes.
void ExpectNewText(const Request& request, const std::string& name, const FileState& was, const FileState& now,
                   const std::string& what, const std::string& file)
{
    const std::string old = was.exists ? was.bytes : "";
    const std::pair<std::string, size_t> kept = WithoutSections(old, Folded(name));
    if (request.kind == Kind::Remove) {
        if (!was.exists) {
            if (now.exists) Fail(what + " made " + file + ", which was not there");
            return;
        }
        if (!LayoutOf(kept.first).readable && LayoutOf(old).readable)
            Fail(what + " left " + file + " with text before its first section, which the reader does not read");
        if (now.bytes != kept.first)
            Fail(what + " changed " + file + " beyond the sections of the name: \"" + Escaped(now.bytes) +
                 "\" instead of \"" + Escaped(kept.first) + "\"");
        if (kept.first == old && !(now == was)) Fail(what + " wrote " + file + " though it changed nothing");
        return;
    }
    if (!LayoutOf(old).readable) Fail(what + " wrote to a file that the reader does not read");
    std::string before = kept.first.substr(0, kept.second);
    std::string after = kept.second == std::string::npos ? "" : kept.first.substr(kept.second);
    if (kept.second == std::string::npos && !old.empty() && old.back() != '\n') before += '\n';
    const std::string start = "[" + name + "]\nDriver=" + *request.driver + "\n";
    if (now.bytes.size() < before.size() + after.size() + start.size() + 1 ||
        now.bytes.compare(0, before.size(), before) != 0 ||
        now.bytes.compare(now.bytes.size() - after.size(), after.size(), after) != 0)
        Fail(what + " changed " + file + " beyond the data source's section: \"" + Escaped(now.bytes) + "\"");
    const std::string section = now.bytes.substr(before.size(), now.bytes.size() - before.size() - after.size());
    if (section.compare(0, start.size(), start) != 0 || section.size() < 2 ||
        section.compare(section.size() - 2, 2, "\n\n") != 0 || LayoutOf(section).headers.size() != 1)
        Fail(what + " wrote a section not in unixODBC's layout: \"" + Escaped(section) + "\"");
}

// Carries out one request and checks it.
void RunRequest(const Request& request, std::map<bool, FileExpectation>& expected)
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

    const bool userFile = request.user && !gInstallerLocks;
    const std::string file = userFile ? kUserFile : kSystemFile;
    ExpectUnchanged(before, what, file);
    const std::string name = AsPair(request.elements[*nameAt])->value;
    FileExpectation& expectation = expected[userFile];
    expectation.touched.insert(Folded(name));
    if (request.kind == Kind::Remove) {
        expectation.sources.erase(Folded(name));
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
        expectation.sources[Folded(name)] = source;
    }
    const DirectoryState afterRequest = ReadDirectory();
    const FileState was = before.count(file) ? before.at(file) : FileState{};
    const FileState now = afterRequest.count(file) ? afterRequest.at(file) : FileState{};
    ExpectNewText(request, name, was, now, what, file);
    if (was.exists && now.exists && now.mode != was.mode)
        Fail(what + " changed the mode of " + file + " from " + std::to_string(was.mode) + " to " +
             std::to_string(now.mode));
    if (!was.exists && now.exists && now.mode != 0600)
        Fail(what + " made " + file + " with mode " + std::to_string(now.mode) + ", not 0600");
    if (request.kind == Kind::Add && now.exists && (now.mode & S_IROTH) != 0) {
        for (const auto& key : expectation.sources[Folded(name)].keys) {
            if ((key.first == "pwd" || key.first == "password") && !key.second.value.empty())
                Fail(what + " put a password into " + file + ", which every account may read");
        }
    }
    if (!now.exists || !Listable(now.bytes)) return;

    const ReadBackList readBack = ParseReadBack(ReadBackOutput(userFile));
    ExpectSameConfiguration(expectation.sources, Touched(readBack, expectation.touched), what);
    const ReadBackList untouched = Untouched(readBack, expectation.touched);
    const ReadBackList untouchedAtStart = Untouched(expectation.initial, expectation.touched);
    if (!(untouched == untouchedAtStart))
        Fail("after " + what + " the untouched data sources read back as\n" + Describe(untouched) + "instead of\n" +
             Describe(untouchedAtStart));
    // unixODBC's reader creates a user data source file that it does not
    // find: the reader's doing, not the request's, so it is undone.
    for (const auto& entry : ReadDirectory()) {
        if (afterRequest.count(entry.first) == 0) unlink(PathOf(entry.first).c_str());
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
    if (void* installer = dlopen("libodbcinst.so.2", RTLD_LAZY | RTLD_NOLOAD)) {
        gInstallerLocks = dlsym(installer, "__SQLGetPrivateProfileStringNL") != nullptr;
        dlclose(installer);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Script script = Decode(data, size);
    gScript = &script;
    unlink(PathOf(kSystemFile).c_str());
    unlink(PathOf(kUserFile).c_str());
    if (!script.startWithoutSystemFile) WriteWhole(PathOf(kSystemFile), script.systemText, script.systemMode);
    if (!script.startWithoutUserFile) WriteWhole(PathOf(kUserFile), "", 0600);
    std::map<bool, FileExpectation> expected;
    if (!script.systemText.empty() && !script.startWithoutSystemFile && Listable(script.systemText))
        expected[false].initial = ParseReadBack(ReadBackOutput(false));
    // The reader makes a user data source file that it does not find.
    if (script.startWithoutUserFile) unlink(PathOf(kUserFile).c_str());
    for (gRequestIndex = 0; gRequestIndex < script.requests.size(); ++gRequestIndex)
        RunRequest(script.requests[gRequestIndex], expected);
    gScript = nullptr;
    return 0;
}
