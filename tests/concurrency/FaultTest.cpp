// Writes that cannot be finished, on the real stack: a file-size limit, a
// full disk, a file the host's account may neither read nor write, a host
// killed at many points of its run, and odbc.ini as a symbolic link. A
// request that cannot be carried out is refused, and the tag says so; odbc.ini
// stays byte for byte, mode for mode, the very file it was, and nothing is
// left beside it. Where the account may create files in the directory the
// setup library commits by rename; where it may write only the file, in
// place: the faults are tried against both.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <thread>
#include <tuple>

#include "tests/concurrency/Stack.h"

namespace concurrencytest {
namespace {

const std::vector<std::string> kKept = Names("keep-", 50);

// root's odbc.ini, which nobody may neither read nor write, in a directory
// that nobody owns (so it could rename a file over odbc.ini) or not; and
// odbc.ini that nobody may read and write in a directory it may not list,
// which it then writes in place (the lock is the file's own).
constexpr Layout kUnreadableFileRename = {"FileRename", Account::Nobody, Account::Nobody, 0755, Account::Self};
constexpr Layout kUnreadableFileInPlace = {"FileInPlace", Account::Nobody, Account::Self, 0755, Account::Self};
constexpr Layout kUnlistableDirectory = {"Directory", Account::Nobody, Account::Self, 0711, Account::Nobody};

std::string Describe(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return "{" + text + "}";
}

struct Request {
    const char* action;
    const char* name;
};

// One request as the host makes it, and odbc.ini and its directory around it.
struct Outcome {
    ProgramResult host;
    FileState before, after;
    std::set<std::string> listingBefore, listingAfter;
};

Outcome RunRequest(const Stack& stack, const Layout& layout, const Request& request,
                   const std::vector<std::string>& hostOptions = {}) {
    Outcome outcome;
    outcome.before = StateOf(stack.DataSourcesFile());
    outcome.listingBefore = Listing(stack.Configuration());
    outcome.host = stack.Run(stack.Host(layout.host, request.action, request.name, 1, 1, hostOptions));
    outcome.after = StateOf(stack.DataSourcesFile());
    outcome.listingAfter = Listing(stack.Configuration());
    return outcome;
}

// What is wrong with a request that had to be refused, one line a fault,
// empty when nothing: the host ends with exactly the tag's error, odbc.ini
// and its directory are as they were, and so is the user's file.
std::string RefusalFaults(const Stack& stack, const Request& request, const Outcome& outcome) {
    const std::string expected =
        TagErrorLine(request.name, std::string(request.action) == "ADD" ? kCreateFailed : kRemoveFailed);
    std::string faults;
    if (outcome.host.timedOut) faults += "the host ran past " + std::to_string(kHostTimeoutSeconds) + " s: a hang\n";
    if (ErrorLines(outcome.host.output) != expected) {
        faults += "the tag raised [" + ErrorLines(outcome.host.output) + "] instead of [" + expected +
                  "]; host status " + std::to_string(outcome.host.status) + ", " + outcome.host.errors + "\n";
    }
    const std::string changed = Differences(outcome.before, outcome.after);
    if (!changed.empty()) faults += "odbc.ini: " + changed + "\n";
    if (outcome.listingBefore != outcome.listingAfter) {
        faults += "the directory held " + Describe(outcome.listingBefore) + " and holds " +
                  Describe(outcome.listingAfter) + "\n";
    }
    return faults + stack.UserFileFaults();
}

std::string RefusedRequestFaults(const Stack& stack, const Layout& layout, const Request& request,
                                 const std::vector<std::string>& hostOptions = {}) {
    return RefusalFaults(stack, request, RunRequest(stack, layout, request, hostOptions));
}

// A file-size limit (RLIMIT_FSIZE) that the request's write runs into.
enum class Limit { BelowTheFile, InsideTheSecondSection, JustAboveTheFile };

struct FileSizeCase {
    const char* name;
    Request request;
    Limit limit;
    bool signalIgnored;  // else SIGXFSZ would end the host
};

void PrintTo(const FileSizeCase& c, std::ostream* out) { *out << c.name; }

const FileSizeCase kFileSizeCases[] = {
    {"AddUnderALimitBelowTheFile", {"ADD", "fresh"}, Limit::BelowTheFile, true},
    {"AddUnderALimitJustAboveTheFile", {"ADD", "fresh"}, Limit::JustAboveTheFile, true},
    // Even rewriting old bytes past the limit fails: the section lies past
    // it, or across it, so that part of the write lands first.
    {"RemoveOfALateSectionUnderALimitBelowTheFile", {"REMOVE", "keep-0025"}, Limit::BelowTheFile, true},
    {"RemoveOfAnEarlySectionUnderALimitInsideIt", {"REMOVE", "keep-0002"}, Limit::InsideTheSecondSection, true},
    {"AddWithTheSignalLeftToEndTheHost", {"ADD", "fresh"}, Limit::JustAboveTheFile, false},
};

class FileSizeLimit : public ::testing::TestWithParam<std::tuple<Layout, FileSizeCase>> {};

TEST_P(FileSizeLimit, RefusesAndLeavesTheFile) {
    const auto& [layout, c] = GetParam();
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const std::string why = Arrange(stack, layout);
    if (!why.empty()) CONCURRENCY_SKIP(why);
    const size_t size = StateOf(stack.DataSourcesFile()).bytes.size();
    // Every section of kKept has the same length.
    const size_t limit = c.limit == Limit::BelowTheFile             ? 1024
                         : c.limit == Limit::InsideTheSecondSection ? size / kKept.size() * 3 / 2
                                                                    : size + 16;
    std::vector<std::string> options = {"--file-size-limit", std::to_string(limit)};
    if (c.signalIgnored) options.push_back("--ignore-file-size-signal");
    EXPECT_EQ("", RefusedRequestFaults(stack, layout, c.request, options));
}

INSTANTIATE_TEST_SUITE_P(BothCommits, FileSizeLimit,
                         ::testing::Combine(::testing::Values(kRename, kInPlace), ::testing::ValuesIn(kFileSizeCases)),
                         LayoutAndRowName());

struct UnreadableCase {
    const char* name;
    Request request;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

const UnreadableCase kUnreadableCases[] = {
    {"Add", {"ADD", "fresh"}},
    // Whether the data source is still there cannot be told: no success.
    {"Remove", {"REMOVE", "keep-0005"}},
};

class Unreadable : public ::testing::TestWithParam<std::tuple<Layout, UnreadableCase>> {};

TEST_P(Unreadable, RefusesAndLeavesTheFile) {
    const auto& [layout, c] = GetParam();
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const std::string why = Arrange(stack, layout);
    if (!why.empty()) CONCURRENCY_SKIP(why);
    EXPECT_EQ("", RefusedRequestFaults(stack, layout, c.request));
}

INSTANTIATE_TEST_SUITE_P(BothCommits, Unreadable,
                         ::testing::Combine(::testing::Values(kUnreadableFileRename, kUnreadableFileInPlace),
                                            ::testing::ValuesIn(kUnreadableCases)),
                         LayoutAndRowName());

// Runs `body` in a child process with a mount namespace of its own, where a
// tmpfs with `options` is mounted on `directory`, and returns what body
// returned. `skip` says why it could not be mounted.
std::string InPrivateTmpfs(const std::string& directory, const std::string& options,
                           const std::function<std::string()>& body, std::string& skip) {
    int channel[2];
    if (pipe(channel) != 0) return "cannot make a pipe";
    const pid_t child = fork();
    if (child < 0) return "cannot fork";
    if (child == 0) {
        close(channel[0]);
        std::string result;
        int status = 0;
        if (unshare(CLONE_NEWNS) != 0) {
            result = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            status = 77;
        } else {
            // Keep the mount from reaching the namespace we came from: the
            // nearest mount point above the directory (inside a chroot / may
            // be none) is made private.
            bool isolated = false;
            for (std::string above = directory; !isolated && !above.empty();) {
                above = above.substr(0, above.rfind('/'));
                isolated = mount(nullptr, above.empty() ? "/" : above.c_str(), nullptr, MS_REC | MS_PRIVATE,
                                 nullptr) == 0;
            }
            if (mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0) {
                result = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
                status = 77;
            } else {
                try {
                    result = body();
                } catch (const std::exception& e) {
                    result = std::string("the test's own work failed: ") + e.what();
                }
                if (!isolated) umount(directory.c_str());
            }
        }
        for (size_t at = 0; at < result.size();) {
            const ssize_t written = write(channel[1], result.data() + at, result.size() - at);
            if (written <= 0) break;
            at += static_cast<size_t>(written);
        }
        _exit(status);
    }
    close(channel[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t count; (count = read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        result.append(buffer, static_cast<size_t>(count));
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        skip = result;
        return "";
    }
    return result;
}

constexpr size_t kPage = 4096;

// The text followed by comment lines (and a blank one) up to exactly `size` bytes.
std::string PaddedTo(std::string text, size_t size) {
    while (text.size() < size) {
        const size_t line = std::min<size_t>(size - text.size(), 80);
        text += line == 1 ? "\n" : "#" + std::string(line - 2, '-') + "\n";
    }
    return text;
}

// Writes a file until the disk takes no more.
void FillUp(const std::string& path) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string chunk(kPage, 'x');
    while (write(file, chunk.data(), chunk.size()) > 0) {
    }
    while (write(file, "x", 1) > 0) {
    }
    close(file);
}

struct FullDiskCase {
    const char* name;
    Request request;
    // By each commit; else the request is carried out, as a shorter text
    // needs no room in place: then exactly its data source is gone. A rename
    // needs room for the whole new file.
    bool refusedByRename;
    bool refusedInPlace;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

const FullDiskCase kFullDiskCases[] = {
    {"Add", {"ADD", "fresh"}, true, true},
    {"Remove", {"REMOVE", "keep-0005"}, true, false},
};

class FullDisk : public ::testing::TestWithParam<std::tuple<Layout, FullDiskCase>> {};

// odbc.ini ends on a page boundary and not a page is free: any growth needs
// room that is not there.
TEST_P(FullDisk, LeavesTheFileWholeOrAsAsked) {
    // Named, not bound: the lambda below uses both.
    const Layout& layout = std::get<0>(GetParam());
    const FullDiskCase& c = std::get<1>(GetParam());
    if (geteuid() != 0) CONCURRENCY_SKIP("mounts a tmpfs of its own, which needs root: run the tests as root");
    const std::vector<std::string> kept = Names("keep-", 70);
    Stack stack;
    std::string skip;
    const std::string faults = InPrivateTmpfs(stack.Configuration(), "size=64k,mode=0755", [&] {
        testsupport::WriteFile(stack.Configuration() + "/odbcinst.ini", Stack::DriverFile());
        chmod((stack.Configuration() + "/odbcinst.ini").c_str(), 0644);
        stack.WriteDataSources(PaddedTo(DataSourceFile(kept), 3 * kPage));
        const std::string why = Arrange(stack, layout);
        if (!why.empty()) throw std::runtime_error(why);
        FillUp(stack.Configuration() + "/filler");
        const Outcome outcome = RunRequest(stack, layout, c.request);
        if (layout.host == Account::Self ? c.refusedByRename : c.refusedInPlace) {
            return RefusalFaults(stack, c.request, outcome);
        }
        // Carried out: exactly the data source gone, without a word.
        std::vector<std::string> left = kept;
        left.erase(std::find(left.begin(), left.end(), c.request.name));
        return ErrorLines(outcome.host.output) + Faults(ParseSections(outcome.after.bytes), left) +
               (outcome.listingAfter == outcome.listingBefore ? "" : "a file was left beside odbc.ini\n") +
               stack.UserFileFaults();
    }, skip);
    if (!skip.empty()) CONCURRENCY_SKIP(skip);
    EXPECT_EQ("", faults);
}

INSTANTIATE_TEST_SUITE_P(BothCommits, FullDisk,
                         ::testing::Combine(::testing::Values(kRename, kInPlace), ::testing::ValuesIn(kFullDiskCases)),
                         LayoutAndRowName());

// On a full disk the in-place commit's append runs out of room, is cut off
// again, and the refusal says that this is what failed.
TEST(FullDiskInPlace, SaysThereWasNoRoom) {
    if (geteuid() != 0) CONCURRENCY_SKIP("mounts a tmpfs of its own, which needs root: run the tests as root");
    const std::string why = CannotRunAsNobody();
    if (!why.empty()) CONCURRENCY_SKIP(why);
    Stack stack;
    std::string skip;
    const std::string faults = InPrivateTmpfs(stack.Configuration(), "size=64k,mode=0755", [&] {
        testsupport::WriteFile(stack.Configuration() + "/odbcinst.ini", Stack::DriverFile());
        chmod((stack.Configuration() + "/odbcinst.ini").c_str(), 0644);
        stack.WriteDataSources(PaddedTo(DataSourceFile(Names("keep-", 70)), 3 * kPage));
        const std::string arranged = Arrange(stack, kInPlace);
        if (!arranged.empty()) throw std::runtime_error(arranged);
        FillUp(stack.Configuration() + "/filler");
        const FileState before = StateOf(stack.DataSourcesFile());
        std::vector<std::string> argv = {FindOnPath("setpriv"), "--reuid=" + std::to_string(kNobody),
                                         "--regid=" + std::to_string(kNoGroup), "--clear-groups", "--",
                                         PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", "ACTION=ADD", "DSN=DSN=fresh"};
        for (const auto& [attribute, value] : AddAttributes("fresh")) argv.push_back(attribute + "=" + value);
        const ProgramResult host = stack.Run(argv);
        const std::string expected = std::string(kTagTitle) + ": " + kCreateFailed +
                                     "\ninstaller: The data source file " + stack.DataSourcesFile() +
                                     " was not changed: there was no room for its new text: No space left on device.\n";
        const std::string found =
            host.errors == expected ? "" : "taghost said [" + host.errors + "], not [" + expected + "]\n";
        const std::string changed = Differences(before, StateOf(stack.DataSourcesFile()));
        return found + (changed.empty() ? "" : "odbc.ini: " + changed + "\n");
    }, skip);
    if (!skip.empty()) CONCURRENCY_SKIP(skip);
    EXPECT_EQ("", faults);
}

// The commit each layout is for, seen from outside: a rename replaces the
// file, in place keeps it; either keeps its mode, owner and group. A file
// that a new one could not stand in for is written in place.
struct CommitCase {
    const char* name;
    Layout layout;
    bool renamed;
    // Makes odbc.ini what the case needs; says why it cannot, empty when it did.
    std::function<std::string(const Stack&)> prepare;
    // Checks what the case is about afterwards: one line a fault.
    std::function<std::string(const Stack&)> check;
};

void PrintTo(const CommitCase& c, std::ostream* out) { *out << c.name; }

constexpr char kAttribute[] = "user.plenk-test";
constexpr char kAttributeValue[] = "kept";

std::string Nothing(const Stack&) { return ""; }

const CommitCase kCommitCases[] = {
    {"Rename", kRename, true,
     [](const Stack& stack) {
         // A mode and, as root, an owner that a new file would not get by itself.
         chmod(stack.DataSourcesFile().c_str(), 0640);
         if (geteuid() == 0 && chown(stack.DataSourcesFile().c_str(), kNobody, kNoGroup) != 0) {
             return std::string("cannot hand odbc.ini to nobody");
         }
         return std::string();
     },
     Nothing},
    {"InPlace", kInPlace, false, Nothing, Nothing},
    {"UnlistableDirectory", kUnlistableDirectory, false, Nothing, Nothing},
    {"HardLinkedFile", kRename, false,
     [](const Stack& stack) {
         return link(stack.DataSourcesFile().c_str(), stack.Path("second-name").c_str()) == 0
                    ? std::string()
                    : std::string("cannot make a hard link: ") + std::strerror(errno);
     },
     [](const Stack& stack) {
         return testsupport::ReadFile(stack.Path("second-name")) == testsupport::ReadFile(stack.DataSourcesFile())
                    ? std::string()
                    : std::string("the file's other name no longer holds its text\n");
     }},
    {"FileWithAnExtendedAttribute", kRename, false,
     [](const Stack& stack) {
         return setxattr(stack.DataSourcesFile().c_str(), kAttribute, kAttributeValue, sizeof kAttributeValue - 1,
                         0) == 0
                    ? std::string()
                    : std::string("the file system takes no extended attributes here: ") + std::strerror(errno);
     },
     [](const Stack& stack) {
         char value[64] = "";
         const ssize_t length = getxattr(stack.DataSourcesFile().c_str(), kAttribute, value, sizeof value);
         return length >= 0 && std::string(value, static_cast<size_t>(length)) == kAttributeValue
                    ? std::string()
                    : std::string("the extended attribute was lost\n");
     }},
};

class CommitKind : public ::testing::TestWithParam<CommitCase> {};

TEST_P(CommitKind, FollowsWhatTheAccountMayDo) {
    const CommitCase& c = GetParam();
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    std::string why = Arrange(stack, c.layout);
    if (why.empty()) why = c.prepare(stack);
    if (!why.empty()) CONCURRENCY_SKIP(why);
    const Outcome outcome = RunRequest(stack, c.layout, {"ADD", "fresh"});
    EXPECT_EQ(0, outcome.host.status) << outcome.host.output << outcome.host.errors;
    EXPECT_EQ(c.renamed, outcome.before.inode != outcome.after.inode)
        << (c.renamed ? "odbc.ini was written in place, not replaced by a rename" : "odbc.ini was replaced");
    EXPECT_EQ(outcome.before.mode, outcome.after.mode);
    EXPECT_EQ(outcome.before.owner, outcome.after.owner);
    EXPECT_EQ(outcome.before.group, outcome.after.group);
    EXPECT_EQ("", c.check(stack));
    EXPECT_EQ("", Faults(stack.ReadBack(), Joined(kKept, {"fresh"})));
    EXPECT_EQ(outcome.listingBefore, outcome.listingAfter);
}

INSTANTIATE_TEST_SUITE_P(Files, CommitKind, ::testing::ValuesIn(kCommitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's command line with the kill point preloaded, killing nowhere:
// its log tells each try of the lock on odbc.ini.
std::vector<std::string> WatchedHost(const Stack& stack, const std::string& log) {
    std::vector<std::string> argv = {FindOnPath("env"), "LD_PRELOAD=" PLENK_KILL_POINT,
                                     "PLENK_KILL_UNDER=" + stack.Configuration(), "PLENK_KILL_LOG=" + log};
    for (const std::string& argument : stack.Host(Account::Self, "ADD", "fresh", 1, 1)) argv.push_back(argument);
    return argv;
}

// How often the host's log tells that the lock on odbc.ini was held by another.
int Refusals(const std::string& log) {
    int count = 0;
    std::istringstream lines(testsupport::ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        count += line.rfind("- flock ", 0) == 0 && line.find("/odbc.ini refused") != std::string::npos ? 1 : 0;
    }
    return count;
}

// An administrator joins the lock with flock(1) on odbc.ini: while it is
// held no request commits, and once it is given back the request goes on
// and is carried out.
TEST(AdministratorHoldingTheLock, MakesARequestWaitForIt) {
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const int file = open(stack.DataSourcesFile().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, flock(file, LOCK_EX));
    const FileState before = StateOf(stack.DataSourcesFile());
    const std::string log = stack.Path("locks.log");
    StartedProgram host = stack.Start(WatchedHost(stack, log));
    // Until the host has found the lock held, and tried again: it waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHostTimeoutSeconds);
    while (Refusals(log) < 2 && testsupport::StillRunning(host) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(Refusals(log), 2) << "the host did not wait for the lock";
    EXPECT_EQ("", Differences(before, StateOf(stack.DataSourcesFile()))) << "written while the lock was held";
    EXPECT_EQ(std::string::npos, testsupport::OutputSoFar(host).find("end fresh")) << "done while the lock was held";
    close(file);
    const ProgramResult done = testsupport::FinishProgram(host, kHostTimeoutSeconds);
    EXPECT_EQ(0, done.status) << done.output << done.errors;
    EXPECT_EQ("", Faults(stack.ReadBack(), Joined(kKept, {"fresh"})));
}

// The commands docs/linux.md gives an administrator, run while a tag adds a
// data source: unixODBC's own writer, and a copy written back in place, each
// under flock(1) on odbc.ini. Neither writer takes any other lock, and both
// rewrite the whole file; the tag waits for them, reads what they wrote, and
// both the administrator's data source and the tag's are there.
struct AdministratorCase {
    const char* name;
    const char* command;  // run by sh in the configuration directory, under the lock
};

void PrintTo(const AdministratorCase& c, std::ostream* out) { *out << c.name; }

const AdministratorCase kAdministratorCases[] = {
    {"OdbcinstInstall", "exec odbcinst -i -s -l -f new.ini"},
    {"CopyWrittenBack", "cat copy > odbc.ini"},
};

class AdministratorsDocumentedCommand : public ::testing::TestWithParam<AdministratorCase> {};

TEST_P(AdministratorsDocumentedCommand, KeepsTheTagsDataSourceAndTheirOwn) {
    for (const char* program : {"flock", "odbcinst"}) {
        if (FindOnPath(program).empty()) {
            CONCURRENCY_SKIP(std::string(program) + " is missing: apt-get install " +
                             (std::string(program) == "flock" ? "util-linux" : "odbcinst"));
        }
    }
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const std::string configuration = stack.Configuration();
    const std::string log = stack.Path("locks.log");
    testsupport::WriteFile(configuration + "/new.ini", DataSourceFile({"admin"}));
    testsupport::WriteFile(configuration + "/copy", DataSourceFile(Joined(kKept, {"admin"})));
    // Under the lock the command waits until the host has found it held (for
    // as long as the host would wait), so that the host's request comes after it.
    const std::string command = "cd " + configuration + " && tries=0; until grep -q 'odbc.ini refused' " + log +
                                " 2>/dev/null || [ $tries -ge 12000 ]; do sleep 0.01; tries=$((tries + 1)); done; " +
                                GetParam().command;
    StartedProgram administrator = stack.Start({FindOnPath("flock"), stack.DataSourcesFile(), "sh", "-c", command});
    // Until the administrator holds the lock.
    const int probe = open(stack.DataSourcesFile().c_str(), O_RDONLY | O_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHostTimeoutSeconds);
    while (flock(probe, LOCK_EX | LOCK_NB) == 0 && testsupport::StillRunning(administrator) && std::chrono::steady_clock::now() < deadline) {
        flock(probe, LOCK_UN);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(probe);
    const ProgramResult host = stack.Run(WatchedHost(stack, log));
    const ProgramResult done = testsupport::FinishProgram(administrator, kHostTimeoutSeconds);
    EXPECT_EQ(0, done.status) << done.output << done.errors;
    EXPECT_EQ(0, host.status) << host.output << host.errors;
    EXPECT_EQ("", ErrorLines(host.output));
    EXPECT_GE(Refusals(log), 1) << "the host found the lock free: the command ran before it or after it";
    unlink((configuration + "/new.ini").c_str());
    unlink((configuration + "/copy").c_str());
    Sections readBack;
    for (const Section& section : stack.ReadBack()) {
        // odbcinst also writes the installer's own list of data sources.
        if (section.name != "ODBC Data Sources") readBack.push_back(section);
    }
    EXPECT_EQ("", Faults(readBack, Joined(kKept, {"admin", "fresh"})));
}

INSTANTIATE_TEST_SUITE_P(Commands, AdministratorsDocumentedCommand, ::testing::ValuesIn(kAdministratorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An account that may neither read nor write odbc.ini locks what it can
// read: the configuration directory and odbcinst.ini. The tag neither waits
// nor fails for it; odbc.ini itself it cannot open.
TEST(LocksOfAnotherAccount, DelayNoTag) {
    if (geteuid() != 0) CONCURRENCY_SKIP("locks files as nobody, which needs root: run the tests as root");
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const std::vector<std::string> paths = {stack.Configuration(), stack.Configuration() + "/odbcinst.ini",
                                            stack.DataSourcesFile()};
    int report[2];
    ASSERT_EQ(0, pipe(report));
    const pid_t holder = fork();
    ASSERT_LE(0, holder);
    if (holder == 0) {
        close(report[0]);
        std::string held;
        if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0) _exit(1);
        for (const std::string& path : paths) {
            const int fd = open(path.c_str(), O_RDONLY);
            held += fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? "held " : "denied ";
        }
        if (write(report[1], held.data(), held.size()) < 0) _exit(1);
        close(report[1]);
        pause();
        _exit(0);
    }
    close(report[1]);
    char buffer[64] = "";
    const ssize_t got = read(report[0], buffer, sizeof buffer - 1);
    close(report[0]);
    EXPECT_EQ("held held denied ", std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0));
    const std::string log = stack.Path("locks.log");
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult added = stack.Run(WatchedHost(stack, log));
    const ProgramResult removed = stack.Run(stack.Host(Account::Self, "REMOVE", kKept[0], 1, 1));
    const auto took = std::chrono::steady_clock::now() - start;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(0, added.status) << added.output << added.errors;
    EXPECT_EQ(0, removed.status) << removed.output << removed.errors;
    EXPECT_EQ("", ErrorLines(added.output) + ErrorLines(removed.output));
    EXPECT_EQ(std::string::npos, testsupport::ReadFile(log).find(" refused\n")) << "the tag tried a lock held by nobody";
    // A tag that waited for those locks would wait out its 30-second bound:
    // the two requests take a few seconds at most on 2 busy cores.
    EXPECT_LT(took, std::chrono::seconds(25));
    EXPECT_EQ("", Faults(stack.ReadBack(), Joined(std::vector<std::string>(kKept.begin() + 1, kKept.end()), {"fresh"})));
}

// odbc.ini that its owner, the host's account, made read-only, in a
// directory that account may write: nothing but the file's own mode keeps a
// rename from replacing it, and the request is refused as any writer is.
TEST(ReadOnlyFile, IsNeitherReplacedNorWritten) {
    constexpr Layout kReadOnly = {"ReadOnly", Account::Nobody, Account::Nobody, 0755, Account::Nobody};
    for (const Request& request : {Request{"ADD", "fresh"}, Request{"REMOVE", "keep-0005"}}) {
        SCOPED_TRACE(request.action);
        Stack stack;
        stack.WriteDataSources(DataSourceFile(kKept));
        const std::string why = Arrange(stack, kReadOnly);
        if (!why.empty()) CONCURRENCY_SKIP(why);
        ASSERT_EQ(0, chmod(stack.DataSourcesFile().c_str(), 0444));
        EXPECT_EQ("", RefusedRequestFaults(stack, kReadOnly, request));
    }
}

// A change that the kill point counted, as its log names it: the call and
// what it was made on (the temporary file, odbc.ini, the directory), and the
// data source whose request was in flight, empty when none.
struct Change {
    int number = 0;
    std::string what;
    std::string inFlight;
};

std::string PartOfTheCommit(const std::string& path, const std::string& configuration) {
    if (path == configuration) return "directory";
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == "odbc.ini") return "odbc.ini";
    return name.rfind(".odbc.ini.plenk-", 0) == 0 ? "temporary" : name;
}

// The kill point's log: "N CALL PATH [PATH]" a change, "= LINE" a line of
// the host's own output ("begin NAME" and "end NAME MICROSECONDS" bound each
// request), "- ..." a lock's try.
std::vector<Change> ChangesOf(const std::string& log, const std::string& configuration) {
    std::vector<Change> changes;
    std::string inFlight;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string first, second;
        fields >> first >> second;
        if (first == "=") {
            if (second == "begin") fields >> inFlight;
            if (second == "end") inFlight.clear();
        }
        if (first == "=" || first == "-") continue;
        Change change;
        change.number = std::atoi(first.c_str());
        change.what = second;
        for (std::string path; fields >> path;) change.what += " " + PartOfTheCommit(path, configuration);
        change.inFlight = inFlight;
        changes.push_back(change);
    }
    return changes;
}

// Where in an ADD that commits by rename a kill is aimed: right before a
// change, or right after it. Where the file system can, the commit exchanges
// the temporary file with odbc.ini and then removes the old text, which the
// temporary's name holds.
enum class Aim {
    BeforeTheFirstWrite,
    AfterTheMiddleWrite,
    AfterTheTemporarysSync,
    AfterTheRename,
    AfterTheOldTextsRemoval,
    AfterTheDirectorysSync
};

struct AimCase {
    const char* name;
    Aim aim;
    bool before;     // killed before the change is made, else right after it
    bool committed;  // the new text is odbc.ini's by then
};

const AimCase kAims[] = {
    {"before the temporary file's first write", Aim::BeforeTheFirstWrite, true, false},
    {"after the middle write of the temporary file", Aim::AfterTheMiddleWrite, false, false},
    {"after the temporary file's sync", Aim::AfterTheTemporarysSync, false, false},
    {"after the rename over odbc.ini", Aim::AfterTheRename, false, true},
    {"after the old text's removal", Aim::AfterTheOldTextsRemoval, false, true},
    {"after the directory's sync", Aim::AfterTheDirectorysSync, false, true},
};

// The change of `add`'s request that the aim names, nullptr when it made
// none; `exchanged` tells whether the commit was an exchange.
const Change* Aimed(const std::vector<Change>& changes, const std::string& add, Aim aim, bool& exchanged) {
    std::vector<const Change*> writes;
    const Change* renamed = nullptr;
    const Change* found = nullptr;
    exchanged = false;
    for (const Change& change : changes) {
        if (change.inFlight != add) continue;
        const bool toTheTemporary = change.what.size() > 10 && change.what.substr(change.what.size() - 10) == " temporary";
        if (renamed == nullptr && toTheTemporary && (change.what.rfind("write ", 0) == 0 || change.what.rfind("pwrite ", 0) == 0)) {
            writes.push_back(&change);
        }
        if (renamed == nullptr && aim == Aim::AfterTheTemporarysSync && found == nullptr && toTheTemporary &&
            (change.what.rfind("fsync ", 0) == 0 || change.what.rfind("fdatasync ", 0) == 0)) {
            found = &change;
        }
        if (renamed != nullptr && found == nullptr &&
            ((aim == Aim::AfterTheOldTextsRemoval && change.what == "unlink temporary") ||
             (aim == Aim::AfterTheDirectorysSync && change.what == "fsync directory"))) {
            found = &change;
        }
        if (renamed == nullptr && (change.what == "rename temporary odbc.ini" || change.what == "exchange temporary odbc.ini")) {
            renamed = &change;
            exchanged = change.what.rfind("exchange ", 0) == 0;
        }
    }
    if (aim == Aim::AfterTheRename) return renamed;
    if (aim == Aim::BeforeTheFirstWrite) return writes.empty() ? nullptr : writes.front();
    if (aim == Aim::AfterTheMiddleWrite) return writes.empty() ? nullptr : writes[writes.size() / 2];
    return found;
}

// A host killed with SIGKILL in a run of ADDs on an odbc.ini of 5,000 data
// sources, at each kind of point of each ADD's commit: the kill point counts
// the changes of one whole run, and each kill is aimed at one of them. Each
// time the host died there, with that ADD in flight; the 5,000 are all there
// and complete, an ADD that had finished is there, the one in flight is
// absent before its rename and complete after it, and the next request
// leaves no file of the killed one behind. The ADDs make new data sources, or
// replace ones that are there (each replaced one differs from its
// replacement by a comment, which the reader skips, so that the ADD commits).
struct KillCase {
    const char* name;
    bool replacing;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KilledHost : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledHost, LeavesEveryDataSourceWhole) {
    constexpr int kAdds = 4;
    const std::vector<std::string> added = Expand("new-{i}", 1, kAdds);
    const std::vector<std::string> base = Joined(Names("ds-", 5000), GetParam().replacing ? added : std::vector<std::string>{});
    std::string baseText = DataSourceFile(Names("ds-", 5000));
    if (GetParam().replacing) {
        for (const std::string& name : added) {
            baseText += "[" + name + "]\n# replaced\n" + DataSourceFile({name}).substr(name.size() + 3);
        }
    }
    const std::set<std::string> cleanListing = {"odbc.ini", "odbcinst.ini"};
    const std::string env = FindOnPath("env");
    Stack stack;
    const auto startOver = [&] {
        for (const std::string& name : Listing(stack.Configuration())) {
            if (name != "odbcinst.ini") unlink((stack.Configuration() + "/" + name).c_str());
        }
        stack.WriteDataSources(baseText);
    };
    // The run of ADDs under the kill point, logging to `log`, killed where `kill` says.
    const auto runAdds = [&](const std::string& log, const std::string& kill) {
        unlink(log.c_str());
        std::vector<std::string> argv = {env, "LD_PRELOAD=" PLENK_KILL_POINT, "PLENK_KILL_UNDER=" + stack.Configuration(),
                                         "PLENK_KILL_LOG=" + log};
        if (!kill.empty()) argv.push_back(kill);
        for (const std::string& argument : stack.Host(Account::Self, "ADD", "new-{i}", 1, kAdds)) argv.push_back(argument);
        return stack.Run(argv);
    };

    // One whole run, counted.
    startOver();
    const std::string wholeLog = stack.Path("whole-run.log");
    const ProgramResult whole = runAdds(wholeLog, "");
    ASSERT_EQ(0, whole.status) << whole.output << whole.errors;
    ASSERT_EQ("", Faults(ParseSections(testsupport::ReadFile(stack.DataSourcesFile())), Joined(Names("ds-", 5000), added)));
    const std::vector<Change> changes = ChangesOf(testsupport::ReadFile(wholeLog), stack.Configuration());

    std::string faults;
    for (int add = 0; add < kAdds; ++add) {
        for (const AimCase& aim : kAims) {
            const std::string where = added[add] + ", " + aim.name + ": ";
            bool exchanged = false;
            const Change* change = Aimed(changes, added[add], aim.aim, exchanged);
            // A rename leaves no old text to remove.
            if (change == nullptr && aim.aim == Aim::AfterTheOldTextsRemoval && !exchanged) continue;
            if (change == nullptr) {
                faults += where + "the whole run made no such change\n";
                continue;
            }
            startOver();
            const std::string log = stack.Path("killed-run.log");
            const std::string number = std::to_string(change->number);
            const ProgramResult killed =
                runAdds(log, (aim.before ? "PLENK_KILL_BEFORE=" : "PLENK_KILL_AFTER=") + number);
            // It landed: the host died of the kill, at the change aimed at, in that ADD.
            const std::vector<Change> made = ChangesOf(testsupport::ReadFile(log), stack.Configuration());
            if (killed.status != 128 + SIGKILL) {
                faults += where + "the host was not killed: it ended " + std::to_string(killed.status) + "\n";
                continue;
            }
            if (made.empty() || made.back().number != change->number || made.back().what != change->what ||
                made.back().inFlight != added[add]) {
                faults += where + "the host died elsewhere, after " +
                          (made.empty() ? std::string("no change") : made.back().what + " of " + made.back().inFlight) +
                          "\n";
                continue;
            }

            // The 5,000, the ADDs before, and the one in flight once it is
            // committed (a replaced one is there throughout, old or new).
            std::vector<std::string> required;
            for (const std::string& name : base) {
                if (name != added[add]) required.push_back(name);
            }
            for (int before = 0; before < add && !GetParam().replacing; ++before) required.push_back(added[before]);
            if (aim.committed || GetParam().replacing) required.push_back(added[add]);
            const std::string damage = Faults(ParseSections(testsupport::ReadFile(stack.DataSourcesFile())), required);
            if (!damage.empty()) faults += where + damage;
            const ProgramResult next = stack.Run(stack.Host(Account::Self, "ADD", "next", 1, 1));
            if (next.status != 0 || Listing(stack.Configuration()) != cleanListing) {
                faults += where + "the next ADD ended " + std::to_string(next.status) + " " + ErrorLines(next.output) +
                          " and the directory holds " + Describe(Listing(stack.Configuration())) + "\n";
            }
        }
    }
    EXPECT_EQ("", faults);
}

const KillCase kKillCases[] = {{"NewDataSources", false}, {"ReplacedDataSources", true}};

INSTANTIATE_TEST_SUITE_P(AddsOnFiveThousand, KilledHost, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A host killed right after each change that its request makes under the
// configuration directory (each write, cut, reservation, sync, rename or
// removal is one kill point, and a run that gets past them all ends the
// sweep): after every kill odbc.ini holds no byte that the installer's text
// does not (no NUL), every other data source reads back whole, the one in
// flight is there whole or not at all, and the next request clears whatever
// the killed one left.
struct KillPointCase {
    const char* name;
    Request request;
    bool replaces;  // the data source is there before, with a key more, and must stay, old or new
};

void PrintTo(const KillPointCase& c, std::ostream* out) { *out << c.name; }

const KillPointCase kKillPointCases[] = {
    {"RemoveOfAnEarlySection", {"REMOVE", "keep-0002"}, false},
    {"RemoveOfTheLastSection", {"REMOVE", "keep-0050"}, false},
    {"Add", {"ADD", "fresh"}, false},
    {"ReplacingAdd", {"ADD", "keep-0010"}, true},
};

class KillPoint : public ::testing::TestWithParam<std::tuple<Layout, KillPointCase>> {};

TEST_P(KillPoint, LeavesEveryOtherDataSourceWhole) {
    // Named, not bound: clang 14 captures no structured binding in a lambda.
    const Layout layout = std::get<0>(GetParam());
    const KillPointCase& c = std::get<1>(GetParam());
    std::vector<std::string> required;
    std::string baseText;
    for (const std::string& name : kKept) {
        std::string section = DataSourceFile({name});
        if (name != c.request.name) {
            required.push_back(name);
        } else if (c.replaces) {
            section.insert(section.size() - 1, "OLD=kept\n");
        }
        baseText += section;
    }
    Entries oldEntries = AddedDataSource(c.request.name);
    oldEntries.emplace_back("OLD", "kept");
    const std::vector<std::string> inFlight = {c.request.name};
    // The data source in flight: absent or new, or for a replacing ADD old or
    // new. In place it may stand twice, and unixODBC reads the first; that
    // one may also stand empty, its keys taken out before its header, or its
    // header opened before its keys.
    const bool inPlace = std::string(layout.name) == kInPlace.name;
    const auto inFlightFaults = [&](const Sections& sections) {
        int found = 0;
        for (const Section& section : sections) {
            if (section.name != c.request.name || (++found > 1 && inPlace)) continue;
            if (section.entries != AddedDataSource(c.request.name) && !(c.replaces && section.entries == oldEntries) &&
                !(inPlace && section.entries.empty())) {
                return std::string("the data source in flight is there half-written\n");
            }
        }
        if (found > 1 && !inPlace) return std::string("the data source in flight is there twice\n");
        return std::string(c.replaces && found == 0 ? "the replaced data source is gone\n" : "");
    };
    const std::set<std::string> cleanListing = {"odbc.ini", "odbcinst.ini"};
    const std::string env = FindOnPath("env");
    Stack stack;
    int killed = 0;
    bool finished = false;
    std::string faults;
    for (int point = 1; point <= 64 && !finished; ++point) {
        for (const std::string& name : Listing(stack.Configuration())) {
            if (name != "odbcinst.ini") unlink((stack.Configuration() + "/" + name).c_str());
        }
        stack.WriteDataSources(baseText);
        const std::string why = Arrange(stack, layout);
        if (!why.empty()) CONCURRENCY_SKIP(why);
        std::vector<std::string> argv = {env, "LD_PRELOAD=" PLENK_KILL_POINT,
                                         "PLENK_KILL_UNDER=" + stack.Configuration(),
                                         "PLENK_KILL_AFTER=" + std::to_string(point)};
        for (const std::string& argument : stack.Host(layout.host, c.request.action, c.request.name, 1, 1)) {
            argv.push_back(argument);
        }
        const ProgramResult host = stack.Run(argv);
        const std::string where = "kill point " + std::to_string(point) + ": ";
        const std::string bytes = testsupport::ReadFile(stack.DataSourcesFile());
        finished = host.status != 128 + SIGKILL;
        if (finished) {
            // Past every kill point: the request itself was carried out.
            if (host.status != 0) faults += "the whole run ended " + std::to_string(host.status) + " " + host.output;
            const bool removes = std::string(c.request.action) == "REMOVE";
            faults += Faults(ParseSections(bytes), removes ? required : Joined(required, inFlight));
            break;
        }
        ++killed;
        if (bytes.find('\0') != std::string::npos) faults += where + "odbc.ini holds a NUL byte\n";
        Sections others = ParseSections(bytes);
        const std::string inFlightDamage = inFlightFaults(others);
        others.erase(std::remove_if(others.begin(), others.end(),
                                    [&](const Section& section) { return section.name == c.request.name; }),
                     others.end());
        const std::string damage = inFlightDamage + Faults(others, required);
        if (!damage.empty()) faults += where + damage;
        const ProgramResult next = stack.Run(stack.Host(layout.host, "ADD", "next", 1, 1));
        if (next.status != 0 || Listing(stack.Configuration()) != cleanListing) {
            faults += where + "the next ADD ended " + std::to_string(next.status) + " " + ErrorLines(next.output) +
                      " and the directory holds " + Describe(Listing(stack.Configuration())) + "\n";
        }
    }
    EXPECT_TRUE(finished) << "the request made more than 64 changes";
    // A write, a sync and the step that makes the new text the file's at least.
    EXPECT_GE(killed, 3) << "kill points that landed inside the request";
    EXPECT_EQ("", faults);
}

INSTANTIATE_TEST_SUITE_P(BothCommits, KillPoint,
                         ::testing::Combine(::testing::Values(kRename, kInPlace), ::testing::ValuesIn(kKillPointCases)),
                         LayoutAndRowName());

struct LinkCase {
    const char* name;
    // odbc.ini's link and, where there is one, the link it names, each from
    // the configuration directory's parent.
    std::string link;
    std::string secondLink;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

const LinkCase kLinkCases[] = {
    {"Absolute", "{root}/elsewhere/odbc.ini", ""},
    {"Relative", "../elsewhere/odbc.ini", ""},
    {"ToALink", "{root}/links/odbc.ini", "../elsewhere/odbc.ini"},
};

class SymbolicLink : public ::testing::TestWithParam<LinkCase> {};

std::string Rooted(const Stack& stack, std::string text) {
    const size_t at = text.find("{root}");
    if (at != std::string::npos) text.replace(at, 6, stack.Root());
    return text;
}

TEST_P(SymbolicLink, StaysALinkAndItsTargetIsUpdated) {
    const LinkCase& c = GetParam();
    Stack stack;
    const std::string target = stack.Path("elsewhere/odbc.ini");
    ASSERT_EQ(0, mkdir(stack.Path("elsewhere").c_str(), 0755));
    ASSERT_EQ(0, mkdir(stack.Path("links").c_str(), 0755));
    testsupport::WriteFile(target, DataSourceFile(kKept));
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    ASSERT_EQ(0, symlink(Rooted(stack, c.link).c_str(), stack.DataSourcesFile().c_str()));
    if (!c.secondLink.empty()) {
        ASSERT_EQ(0, symlink(c.secondLink.c_str(), stack.Path("links/odbc.ini").c_str()));
    }
    const FileState link = StateOf(stack.DataSourcesFile());
    const FileState second = StateOf(stack.Path("links/odbc.ini"));
    const std::set<std::string> configuration = Listing(stack.Configuration());
    const std::set<std::string> elsewhere = Listing(stack.Path("elsewhere"));

    const ProgramResult added = stack.Run(stack.Host(Account::Self, "ADD", "fresh", 1, 1));
    const ProgramResult removed = stack.Run(stack.Host(Account::Self, "REMOVE", "keep-0003", 1, 1));

    EXPECT_EQ(0, added.status) << added.output << added.errors;
    EXPECT_EQ(0, removed.status) << removed.output << removed.errors;
    const FileState linkAfter = StateOf(stack.DataSourcesFile());
    EXPECT_TRUE(linkAfter.isLink) << "odbc.ini is no longer a link";
    EXPECT_EQ(link.linkTarget, linkAfter.linkTarget);
    EXPECT_EQ(second.linkTarget, StateOf(stack.Path("links/odbc.ini")).linkTarget);
    const FileState targetAfter = StateOf(target);
    EXPECT_FALSE(targetAfter.isLink);
    EXPECT_EQ(0640u, targetAfter.mode);
    std::vector<std::string> expected = kKept;
    expected.erase(expected.begin() + 2);
    expected.push_back("fresh");
    EXPECT_EQ("", Faults(ParseSections(targetAfter.bytes), expected));
    EXPECT_EQ("", Faults(stack.ReadBack(), expected));
    EXPECT_EQ(configuration, Listing(stack.Configuration()));
    EXPECT_EQ(elsewhere, Listing(stack.Path("elsewhere")));
}

INSTANTIATE_TEST_SUITE_P(Links, SymbolicLink, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One request by each commit under strace: every descriptor that the request
// opens or copies on odbc.ini, its temporary file or its directory is
// close-on-exec (a host that runs a program meanwhile must not hand it the
// lock); the lock is taken before the file is read; the temporary file is
// synced before the rename and the directory after it; in place the file is
// synced after its last write, an ADD's and a REMOVE's. Each thread's calls
// go to a file of their own.
struct TracedCase {
    const char* name;
    bool inPlace;
    Request request;
};

void PrintTo(const TracedCase& c, std::ostream* out) { *out << c.name; }

class TracedRequest : public ::testing::TestWithParam<TracedCase> {};

// The lines of the trace file of the thread that locked odbc.ini.
std::vector<std::string> RequestTrace(const std::string& prefix, const std::string& dataSources) {
    const std::string directory = prefix.substr(0, prefix.rfind('/'));
    const std::string base = prefix.substr(prefix.rfind('/') + 1);
    for (const std::string& name : Listing(directory)) {
        if (name.rfind(base + ".", 0) != 0) continue;
        std::vector<std::string> lines;
        std::istringstream text(testsupport::ReadFile(directory + "/" + name));
        bool locked = false;
        for (std::string line; std::getline(text, line);) {
            locked = locked || (line.rfind("flock(", 0) == 0 && line.find("<" + dataSources + ">") != std::string::npos);
            lines.push_back(line);
        }
        if (locked) return lines;
    }
    return {};
}

TEST_P(TracedRequest, ClosesOnExecLocksFirstAndSyncs) {
    const std::string strace = FindOnPath("strace");
    if (strace.empty()) CONCURRENCY_SKIP("strace is missing: apt-get install strace");
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    if (GetParam().inPlace) {
        ASSERT_EQ(0, link(stack.DataSourcesFile().c_str(), stack.Path("second-name").c_str()));
    }
    char resolved[PATH_MAX];
    ASSERT_NE(nullptr, realpath(stack.Configuration().c_str(), resolved));
    const std::string configuration = resolved;
    const std::string dataSources = configuration + "/odbc.ini";
    const std::string prefix = stack.Path("trace");
    // LeakSanitizer, in a sanitizer build, cannot run under ptrace.
    std::vector<std::string> argv = {strace, "-ff", "-qq", "-y", "-s", "0", "-o", prefix, "-E", "ASAN_OPTIONS=detect_leaks=0",
                                     "-e", "trace=open,openat,creat,dup,dup2,dup3,fcntl,flock,read,pread64,pwrite64,"
                                           "write,fsync,fdatasync,rename,renameat,renameat2"};
    const Request& request = GetParam().request;
    for (const std::string& argument : stack.Host(Account::Self, request.action, request.name, 1, 1)) {
        argv.push_back(argument);
    }
    const ProgramResult host = stack.Run(argv);
    ASSERT_EQ(0, host.status) << host.output << host.errors;
    const std::vector<std::string> trace = RequestTrace(prefix, dataSources);
    ASSERT_FALSE(trace.empty()) << "no thread locked " << dataSources;

    const auto ours = [&](const std::string& line) {
        return line.find("\"" + configuration) != std::string::npos || line.find("<" + configuration) != std::string::npos;
    };
    const auto index = [&](const std::function<bool(const std::string&)>& matches, bool last = false) {
        long found = -1;
        for (size_t i = 0; i < trace.size(); ++i) {
            if (matches(trace[i])) {
                found = static_cast<long>(i);
                if (!last) break;
            }
        }
        return found;
    };
    const auto on = [](const std::string& line, const std::string& call, const std::string& path) {
        return line.rfind(call + "(", 0) == 0 && line.find("<" + path + ">") != std::string::npos;
    };
    std::string faults;
    for (const std::string& line : trace) {
        if (!ours(line) || line.find("odbcinst.ini") != std::string::npos || line.find("= -1") != std::string::npos) continue;
        const bool opens = line.rfind("open", 0) == 0 || line.rfind("creat(", 0) == 0;
        const bool copies = line.rfind("dup", 0) == 0 || (line.rfind("fcntl(", 0) == 0 && line.find("F_DUPFD") != std::string::npos);
        if ((opens || copies) && line.find("CLOEXEC") == std::string::npos) faults += "not close-on-exec: " + line + "\n";
    }
    const long locked = index([&](const std::string& line) { return on(line, "flock", dataSources) && line.find("LOCK_EX") != std::string::npos; });
    const long firstRead = index([&](const std::string& line) { return (on(line, "read", dataSources) || on(line, "pread64", dataSources)); });
    if (firstRead < 0 || locked < 0 || firstRead < locked) faults += "odbc.ini read before it was locked\n";
    if (GetParam().inPlace) {
        const long lastWrite = index([&](const std::string& line) { return on(line, "pwrite64", dataSources) || on(line, "write", dataSources); }, true);
        const long lastSync = index([&](const std::string& line) { return on(line, "fsync", dataSources); }, true);
        if (lastWrite < 0 || lastSync < lastWrite) faults += "odbc.ini not synced after its last write\n";
    } else {
        const long renamed = index([&](const std::string& line) {
            return line.rfind("rename", 0) == 0 && line.find("/.odbc.ini.plenk-") != std::string::npos && line.find("= 0") != std::string::npos;
        });
        const long tempSynced = index([&](const std::string& line) {
            return line.rfind("fsync(", 0) == 0 && line.find("/.odbc.ini.plenk-") != std::string::npos;
        });
        const long directorySynced = index([&](const std::string& line) { return on(line, "fsync", configuration); }, true);
        if (renamed < 0) faults += "no rename of a temporary file over odbc.ini\n";
        if (tempSynced < 0 || tempSynced > renamed) faults += "the temporary file not synced before the rename\n";
        if (directorySynced < renamed) faults += "the directory not synced after the rename\n";
    }
    EXPECT_EQ("", faults);
    std::vector<std::string> expected = kKept;
    if (std::string(request.action) == "ADD") {
        expected.push_back(request.name);
    } else {
        expected.erase(std::find(expected.begin(), expected.end(), request.name));
    }
    EXPECT_EQ("", Faults(stack.ReadBack(), expected));
}

const TracedCase kTracedCases[] = {{"ByRename", false, {"ADD", "fresh"}},
                                   {"InPlace", true, {"ADD", "fresh"}},
                                   {"InPlaceRemove", true, {"REMOVE", "keep-0003"}}};

INSTANTIATE_TEST_SUITE_P(Commits, TracedRequest, ::testing::ValuesIn(kTracedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace concurrencytest
