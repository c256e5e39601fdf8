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
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Who runs the host, and who owns the configuration directory and odbc.ini.
struct Layout {
    const char* name;
    Account account;
    bool directoryOwnedByNobody;
    bool fileOwnedByNobody;
};

// The account creates files in its directory: commit by rename.
const Layout kRename = {"Rename", Account::Self, false, false};
// nobody may write odbc.ini but not create files beside it: commit in place.
const Layout kInPlace = {"InPlace", Account::Nobody, false, true};
// root's odbc.ini, 0600, which nobody may neither read nor write, in a
// directory that nobody owns (it could rename a file over odbc.ini) or not.
const Layout kUnreadableInOwnDirectory = {"UnreadableInOwnDirectory", Account::Nobody, true, false};
const Layout kUnreadable = {"Unreadable", Account::Nobody, false, false};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// Why the layout cannot be made here, empty when it was.
std::string Arrange(const Stack& stack, const Layout& layout) {
    if (layout.account == Account::Nobody) {
        const std::string why = CannotRunAsNobody();
        if (!why.empty()) return why;
    }
    const auto chownOrFail = [](const std::string& path, bool toNobody) {
        return toNobody ? chown(path.c_str(), kNobody, kNoGroup) : 0;
    };
    if (chownOrFail(stack.Configuration(), layout.directoryOwnedByNobody) != 0 ||
        chownOrFail(stack.DataSourcesFile(), layout.fileOwnedByNobody) != 0) {
        return std::string("cannot hand a file to nobody: ") + std::strerror(errno);
    }
    return "";
}

std::string Describe(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return "{" + text + "}";
}

// What is wrong with a refused request's outcome, one line a fault, empty
// when nothing: the host must end with exactly the tag's error, odbc.ini and
// its directory as they were.
std::string RefusalFaults(const ProgramResult& host, const std::string& expectedErrors, const FileState& before,
                          const FileState& after, const std::set<std::string>& listingBefore,
                          const std::set<std::string>& listingAfter) {
    std::string faults;
    if (host.timedOut) faults += "the host ran past " + std::to_string(kHostTimeoutSeconds) + " s: a hang\n";
    if (ErrorLines(host.output) != expectedErrors) {
        faults += "the tag raised [" + ErrorLines(host.output) + "] instead of [" + expectedErrors + "]; host status " +
                  std::to_string(host.status) + ", " + host.errors + "\n";
    }
    const std::string changed = Differences(before, after);
    if (!changed.empty()) faults += "odbc.ini: " + changed + "\n";
    if (listingBefore != listingAfter) {
        faults += "the directory held " + Describe(listingBefore) + " and holds " + Describe(listingAfter) + "\n";
    }
    return faults;
}

struct Request {
    const char* action;
    const char* name;
};

std::string ExpectedErrors(const Request& request) {
    return TagErrorLine(request.name, std::string(request.action) == "ADD" ? kCreateFailed : kRemoveFailed);
}

// The request, refused: what went wrong, empty when nothing.
std::string RefusedRequestFaults(const Stack& stack, const Layout& layout, const Request& request,
                                 const std::vector<std::string>& hostOptions = {}) {
    const FileState before = StateOf(stack.DataSourcesFile());
    const std::set<std::string> listingBefore = Listing(stack.Configuration());
    const ProgramResult host = stack.Run(stack.Host(layout.account, request.action, request.name, 1, 1, hostOptions));
    return RefusalFaults(host, ExpectedErrors(request), before, StateOf(stack.DataSourcesFile()), listingBefore,
                         Listing(stack.Configuration())) +
           stack.UserFileFaults();
}

// A file-size limit (RLIMIT_FSIZE) that the request's write runs into.
enum class Limit { BelowTheFile, JustAboveTheFile };

struct FileSizeCase {
    const char* name;
    Request request;
    Limit limit;
};

void PrintTo(const FileSizeCase& c, std::ostream* out) { *out << c.name; }

const FileSizeCase kFileSizeCases[] = {
    {"AddUnderALimitBelowTheFile", {"ADD", "fresh"}, Limit::BelowTheFile},
    {"AddUnderALimitJustAboveTheFile", {"ADD", "fresh"}, Limit::JustAboveTheFile},
    // Even rewriting old bytes past the limit fails.
    {"RemoveUnderALimitBelowTheFile", {"REMOVE", "keep-0025"}, Limit::BelowTheFile},
};

class FileSizeLimit : public ::testing::TestWithParam<std::tuple<Layout, FileSizeCase>> {};

TEST_P(FileSizeLimit, RefusesAndLeavesTheFile) {
    const auto& [layout, c] = GetParam();
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const std::string why = Arrange(stack, layout);
    if (!why.empty()) CONCURRENCY_SKIP(why);
    const size_t size = StateOf(stack.DataSourcesFile()).bytes.size();
    const size_t limit = c.limit == Limit::BelowTheFile ? 1024 : size + 16;
    EXPECT_EQ("", RefusedRequestFaults(stack, layout, c.request, {"--file-size-limit", std::to_string(limit)}));
}

INSTANTIATE_TEST_SUITE_P(BothCommits, FileSizeLimit,
                         ::testing::Combine(::testing::Values(kRename, kInPlace), ::testing::ValuesIn(kFileSizeCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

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

class UnreadableFile : public ::testing::TestWithParam<std::tuple<Layout, UnreadableCase>> {};

TEST_P(UnreadableFile, RefusesAndLeavesTheFile) {
    const auto& [layout, c] = GetParam();
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const std::string why = Arrange(stack, layout);
    if (!why.empty()) CONCURRENCY_SKIP(why);
    EXPECT_EQ("", RefusedRequestFaults(stack, layout, c.request));
}

INSTANTIATE_TEST_SUITE_P(BothDirectories, UnreadableFile,
                         ::testing::Combine(::testing::Values(kUnreadableInOwnDirectory, kUnreadable),
                                            ::testing::ValuesIn(kUnreadableCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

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

class FullDisk : public ::testing::TestWithParam<Layout> {};

// odbc.ini ends on a page boundary and not a page is free: any growth needs
// space that is not there.
TEST_P(FullDisk, RefusesAnAddAndLeavesTheFile) {
    const Layout& layout = GetParam();
    if (geteuid() != 0) CONCURRENCY_SKIP("mounts a tmpfs of its own, which needs root: run the tests as root");
    Stack stack;
    std::string skip;
    const std::string faults = InPrivateTmpfs(stack.Configuration(), "size=64k,mode=0755", [&] {
        testsupport::WriteFile(stack.Configuration() + "/odbcinst.ini", Stack::DriverFile());
        chmod((stack.Configuration() + "/odbcinst.ini").c_str(), 0644);
        stack.WriteDataSources(PaddedTo(DataSourceFile(Names("keep-", 70)), 3 * kPage));
        const std::string why = Arrange(stack, layout);
        if (!why.empty()) throw std::runtime_error(why);
        FillUp(stack.Configuration() + "/filler");
        return RefusedRequestFaults(stack, layout, {"ADD", "fresh"});
    }, skip);
    if (!skip.empty()) CONCURRENCY_SKIP(skip);
    EXPECT_EQ("", faults);
}

INSTANTIATE_TEST_SUITE_P(BothCommits, FullDisk, ::testing::Values(kRename, kInPlace),
                         [](const auto& info) { return std::string(info.param.name); });

// The commit each layout is for, seen from outside: a rename replaces the
// file, in place keeps it; either keeps its mode, owner and group.
class CommitKind : public ::testing::TestWithParam<Layout> {};

TEST_P(CommitKind, FollowsWhatTheAccountMayDo) {
    const Layout& layout = GetParam();
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const std::string why = Arrange(stack, layout);
    if (!why.empty()) CONCURRENCY_SKIP(why);
    // A mode and, as root, an owner that a new file would not get by itself.
    chmod(stack.DataSourcesFile().c_str(), layout.fileOwnedByNobody ? 0600 : 0640);
    if (geteuid() == 0 && !layout.fileOwnedByNobody) {
        ASSERT_EQ(0, chown(stack.DataSourcesFile().c_str(), kNobody, kNoGroup));
    }
    const FileState before = StateOf(stack.DataSourcesFile());
    const ProgramResult host = stack.Run(stack.Host(layout.account, "ADD", "fresh", 1, 1));
    EXPECT_EQ(0, host.status) << host.output << host.errors;
    const FileState after = StateOf(stack.DataSourcesFile());
    EXPECT_EQ(layout.account == Account::Self, before.inode != after.inode)
        << (layout.account == Account::Self ? "odbc.ini was written in place, not replaced by a rename"
                                            : "odbc.ini was replaced, though nobody may not create files there");
    EXPECT_EQ(before.mode, after.mode);
    EXPECT_EQ(before.owner, after.owner);
    EXPECT_EQ(before.group, after.group);
    EXPECT_EQ("", Faults(stack.ReadBack(), Joined(kKept, {"fresh"})));
    EXPECT_EQ((std::set<std::string>{"odbc.ini", "odbcinst.ini"}), Listing(stack.Configuration()));
}

INSTANTIATE_TEST_SUITE_P(BothCommits, CommitKind, ::testing::Values(kRename, kInPlace),
                         [](const auto& info) { return std::string(info.param.name); });

// A host killed with SIGKILL at many points of a run of ADDs on an odbc.ini
// of 5,000 data sources: each time the 5,000 are all there and complete, an
// ADD that had finished is there, the one in flight is absent or complete,
// and the next request leaves no file of the killed one behind.
TEST(KilledHost, LeavesEveryDataSourceWhole) {
    constexpr int kAdds = 4;
    constexpr int kKillPoints = 40;
    const std::vector<std::string> base = Names("ds-", 5000);
    const std::string baseText = DataSourceFile(base);
    const std::set<std::string> cleanListing = {"odbc.ini", "odbcinst.ini"};
    Stack stack;

    // One whole run, to spread the kill points over the time an ADD takes.
    stack.WriteDataSources(baseText);
    const ProgramResult whole = stack.Run(stack.Host(Account::Self, "ADD", "new-{i}", 1, kAdds));
    ASSERT_EQ(0, whole.status) << whole.output << whole.errors;
    std::vector<std::string> added;
    double addMicros = 0;
    std::istringstream wholeLines(whole.output);
    for (std::string line; std::getline(wholeLines, line);) {
        std::istringstream fields(line);
        std::string kind, name;
        long micros = 0;
        if (fields >> kind >> name >> micros && kind == "end") {
            added.push_back(name);
            addMicros += static_cast<double>(micros) / kAdds;
        }
    }
    ASSERT_EQ("", Faults(ParseSections(testsupport::ReadFile(stack.DataSourcesFile())), Joined(base, added)));

    int damaged = 0, leftBehind = 0, caughtInFlight = 0, inFlightLanded = 0, killedWithAFileBeside = 0;
    std::string firstDamage, firstLeftBehind;
    for (int point = 0; point < kKillPoints; ++point) {
        for (const std::string& name : Listing(stack.Configuration())) {
            if (name != "odbcinst.ini") unlink((stack.Configuration() + "/" + name).c_str());
        }
        stack.WriteDataSources(baseText);
        const int target = point % kAdds;
        const double fraction = (point / kAdds + 0.5) / (kKillPoints / kAdds) * 1.2;
        const auto delay = std::chrono::microseconds(static_cast<long>(fraction * addMicros));
        StartedProgram program = stack.Start(stack.Host(Account::Self, "ADD", "new-{i}", 1, kAdds));
        const std::string begun = "begin new-" + std::to_string(target) + "\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHostTimeoutSeconds);
        const auto running = [&program] {
            siginfo_t exited{};
            return waitid(P_PID, static_cast<id_t>(program.pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   exited.si_pid == 0;
        };
        while (testsupport::OutputSoFar(program).find(begun) == std::string::npos && running() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::this_thread::sleep_for(delay);
        kill(program.pid, SIGKILL);
        const ProgramResult killed = testsupport::FinishProgram(program, kHostTimeoutSeconds);

        std::set<std::string> started, ended;
        std::istringstream lines(killed.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string kind, name;
            fields >> kind >> name;
            if (kind == "begin") started.insert(name);
            if (kind == "end") ended.insert(name);
        }
        std::vector<std::string> required = base, inFlight;
        for (const std::string& name : started) (ended.count(name) != 0 ? required : inFlight).push_back(name);
        const Sections after = ParseSections(testsupport::ReadFile(stack.DataSourcesFile()));
        const std::string faults = Faults(after, required, inFlight);
        caughtInFlight += inFlight.empty() ? 0 : 1;
        for (const Section& section : after) inFlightLanded += section.name == (inFlight.empty() ? "" : inFlight[0]);
        const std::string where = "kill point " + std::to_string(point) + ", " +
                                  std::to_string(delay.count()) + " us into new-" + std::to_string(target) + ": ";
        if (!faults.empty() && damaged++ == 0) firstDamage = where + faults;

        killedWithAFileBeside += Listing(stack.Configuration()) != cleanListing ? 1 : 0;
        const ProgramResult next = stack.Run(stack.Host(Account::Self, "ADD", "next", 1, 1));
        if ((next.status != 0 || Listing(stack.Configuration()) != cleanListing) && leftBehind++ == 0) {
            firstLeftBehind = where + "the next ADD ended " + std::to_string(next.status) + " " +
                              ErrorLines(next.output) + " and the directory holds " +
                              Describe(Listing(stack.Configuration()));
        }
    }
    std::cout << "killed with an ADD in flight " << caughtInFlight << " of " << kKillPoints << " times, "
              << inFlightLanded << " of them after its commit, " << killedWithAFileBeside
              << " leaving a file beside odbc.ini; one ADD took " << addMicros << " us\n";
    EXPECT_EQ(0, damaged) << damaged << " of " << kKillPoints << " kill points damaged odbc.ini; the first, "
                          << firstDamage;
    EXPECT_EQ(0, leftBehind) << leftBehind << " of " << kKillPoints
                             << " kill points left a file that the next request did not clear; the first, "
                             << firstLeftBehind;
}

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

}  // namespace
}  // namespace concurrencytest
