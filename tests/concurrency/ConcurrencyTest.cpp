// Many tags at once on the real stack: threads of one host, several host
// processes, and readers that look data sources up while a host writes.
// Afterwards every data source is there once and complete, as unixODBC's own
// reader reads it back; nothing was lost, nothing landed in the user's file,
// and no tag reported an error.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <ostream>
#include <thread>
#include <tuple>

#include "tests/concurrency/Stack.h"

namespace concurrencytest {
namespace {

const std::vector<std::string> kKept = Names("keep-", 20);

// How many requests the host has ended so far.
size_t EndedSoFar(const StartedProgram& host) {
    const std::string output = testsupport::OutputSoFar(host);
    size_t ended = output.rfind("end ", 0) == 0 ? 1 : 0;
    for (size_t at = output.find("\nend "); at != std::string::npos; at = output.find("\nend ", at + 1)) ++ended;
    return ended;
}

// Waits until the host has ended `count` requests, or has stopped; the bound
// is for a host that hangs.
void WaitUntilEnded(const StartedProgram& host, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHostTimeoutSeconds);
    while (EndedSoFar(host) < count && testsupport::StillRunning(host) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// What the whole run must leave: the host done without error, the data
// sources as asked, the user's file untouched, no file left beside odbc.ini.
void ExpectAllDone(const Stack& stack, const std::vector<ProgramResult>& hosts,
                   const std::vector<std::string>& required, const std::vector<std::string>& optional) {
    for (const ProgramResult& host : hosts) {
        EXPECT_FALSE(host.timedOut) << "a host ran past " << kHostTimeoutSeconds << " s: a hang";
        EXPECT_EQ(0, host.status) << host.errors;
        EXPECT_EQ("", ErrorLines(host.output));
    }
    EXPECT_EQ("", Faults(stack.ReadBack(), required, optional));
    EXPECT_EQ("", stack.UserFileFaults());
    EXPECT_EQ((std::set<std::string>{"odbc.ini", "odbcinst.ini"}), Listing(stack.Configuration()));
}

// What every test below builds on: one ADD and one REMOVE, alone, change the
// system file and nothing else. unixODBC hands a system request on as a user
// request; from 2.3.13 on, where the setup library may not ask for the
// configuration mode, a request taken for what it looks like lands in the
// user's file, and most tests of this program then fail for that alone.
TEST(OneHostAlone, ChangesTheSystemFileOnly) {
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const ProgramResult added = stack.Run(stack.Host(Account::Self, "ADD", "fresh", 1, 1));
    const ProgramResult removed = stack.Run(stack.Host(Account::Self, "REMOVE", kKept[0], 1, 1));
    std::vector<std::string> expected(kKept.begin() + 1, kKept.end());
    expected.push_back("fresh");
    ExpectAllDone(stack, {added, removed}, expected, {});
}

struct ThreadCase {
    const char* name;
    const char* action;
    const char* nameTemplate;
    std::vector<std::string> before;    // in odbc.ini besides the kept ones
    std::vector<std::string> required;  // afterwards, besides the kept ones
    std::vector<std::string> optional;  // afterwards absent or complete
};

void PrintTo(const ThreadCase& c, std::ostream* out) { *out << c.name; }

constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 10;

const ThreadCase kThreadCases[] = {
    {"Adds", "ADD", "add-{t}-{i}", {}, Expand("add-{t}-{i}", kThreads, kRequestsPerThread), {}},
    {"Removes", "REMOVE", "rm-{t}-{i}", Expand("rm-{t}-{i}", kThreads, kRequestsPerThread), {}, {}},
    // Thread t adds when t + i is even and removes otherwise.
    {"AddAndRemoveOfOneName", "ALTERNATE", "same", {"same"}, {}, {"same"}},
};

// Each on both commits: the lock serves the one in place as well.
class ThreadsOfOneHost : public ::testing::TestWithParam<std::tuple<Layout, ThreadCase>> {};

TEST_P(ThreadsOfOneHost, LoseNothing) {
    const auto& [layout, c] = GetParam();
    Stack stack;
    stack.WriteDataSources(DataSourceFile(Joined(kKept, c.before)));
    const std::string why = Arrange(stack, layout);
    if (!why.empty()) CONCURRENCY_SKIP(why);
    const ProgramResult host = stack.Run(stack.Host(layout.host, c.action, c.nameTemplate, kThreads, kRequestsPerThread));
    ExpectAllDone(stack, {host}, Joined(kKept, c.required), c.optional);
}

INSTANTIATE_TEST_SUITE_P(EightThreadsTenRequestsEach, ThreadsOfOneHost,
                         ::testing::Combine(::testing::Values(kRename, kInPlace), ::testing::ValuesIn(kThreadCases)),
                         LayoutAndRowName());

struct ProcessCase {
    const char* name;
    const char* action;
    bool oneName;  // every request of every process on one name, else each on a name of its own
};

void PrintTo(const ProcessCase& c, std::ostream* out) { *out << c.name; }

const ProcessCase kProcessCases[] = {
    {"Adds", "ADD", false},
    {"AddAndRemoveOfOneName", "ALTERNATE", true},
};

class HostProcesses : public ::testing::TestWithParam<std::tuple<Layout, ProcessCase>> {};

TEST_P(HostProcesses, FourOfTwoThreadsMakingTenRequestsEachLoseNothing) {
    const auto& [layout, c] = GetParam();
    constexpr int kProcesses = 4;
    constexpr int kThreadsEach = 2;
    Stack stack;
    stack.WriteDataSources(DataSourceFile(c.oneName ? Joined(kKept, {"same"}) : kKept));
    const std::string why = Arrange(stack, layout);
    if (!why.empty()) CONCURRENCY_SKIP(why);
    const std::string start = stack.Path("start");
    std::vector<StartedProgram> started;
    std::vector<std::string> added;
    for (int p = 0; p < kProcesses; ++p) {
        const std::string nameTemplate = c.oneName ? "same" : "p" + std::to_string(p) + "-{t}-{i}";
        started.push_back(stack.Start(
            stack.Host(layout.host, c.action, nameTemplate, kThreadsEach, kRequestsPerThread, {"--start-when", start})));
        if (!c.oneName) added = Joined(added, Expand(nameTemplate, kThreadsEach, kRequestsPerThread));
    }
    // All of them loaded and waiting, then off together.
    testsupport::WriteFile(start, "");
    std::vector<ProgramResult> hosts;
    for (StartedProgram& program : started) hosts.push_back(testsupport::FinishProgram(program, kHostTimeoutSeconds));
    ExpectAllDone(stack, hosts, Joined(kKept, added), c.oneName ? std::vector<std::string>{"same"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BothCommits, HostProcesses,
                         ::testing::Combine(::testing::Values(kRename, kInPlace), ::testing::ValuesIn(kProcessCases)),
                         LayoutAndRowName());

// Readers take no lock. While a host adds and removes data sources of its
// own, each look-up of a data source that nobody touches finds it whole, and
// each listing has every data source that was there before the host started.
TEST(ReadersWhileAHostWrites, AlwaysFindTheUntouchedDataSources) {
    const std::string odbcinst = FindOnPath("odbcinst");
    if (odbcinst.empty()) CONCURRENCY_SKIP("odbcinst is missing: apt-get install odbcinst");
    constexpr int kLookUps = 100;
    constexpr int kWholeReadBacks = 4;
    const std::vector<std::string> untouched = Names("untouched-", 100);
    Stack stack;
    stack.WriteDataSources(DataSourceFile(untouched));
    const std::string stop = stack.Path("stop");
    // Each thread adds and removes a name of its own until told to stop.
    StartedProgram writer = stack.Start(stack.Host(Account::Self, "ALTERNATE", "writer-{t}", 2, 1000000, {"--until", stop}));
    // The look-ups begin once it writes.
    WaitUntilEnded(writer, 1);

    const std::string probe = untouched[untouched.size() / 2];
    Entries probeEntries = AddedDataSource(probe);
    int failedLookUps = 0, shortListings = 0, faultyReadBacks = 0;
    std::string firstFailure, firstShortListing, firstFaultyReadBack;
    for (int round = 0; round < kLookUps; ++round) {
        const ProgramResult lookUp = stack.Run({odbcinst, "-q", "-s", "-n", probe}, 60);
        const Sections found = ParseSections(lookUp.output);
        if (lookUp.status != 0 || found.size() != 1 || found[0].name != probe || found[0].entries != probeEntries) {
            if (failedLookUps++ == 0) firstFailure = "status " + std::to_string(lookUp.status) + ": " + lookUp.output + lookUp.errors;
        }
        const ProgramResult listing = stack.Run({odbcinst, "-q", "-s"}, 60);
        std::set<std::string> listed;
        for (const Section& section : ParseSections(listing.output)) listed.insert(section.name);
        for (const std::string& name : untouched) {
            if (listed.count(name) == 0) {
                if (shortListings++ == 0) firstShortListing = name + " missing, " + std::to_string(listed.size()) + " listed";
                break;
            }
        }
        if (round % (kLookUps / kWholeReadBacks) == 0) {
            // The reader asks for each value apart, so the writer's own data
            // sources may change between its questions; the others may not.
            Sections readBack;
            for (const Section& section : stack.ReadBack()) {
                if (section.name.rfind("writer-", 0) != 0) readBack.push_back(section);
            }
            const std::string faults = Faults(readBack, untouched);
            if (!faults.empty() && faultyReadBacks++ == 0) firstFaultyReadBack = faults;
        }
    }
    testsupport::WriteFile(stop, "");
    const ProgramResult host = testsupport::FinishProgram(writer, kHostTimeoutSeconds);

    EXPECT_EQ(0, failedLookUps) << failedLookUps << " of " << kLookUps << " look-ups of " << probe
                                << " failed; the first: " << firstFailure;
    EXPECT_EQ(0, shortListings) << shortListings << " of " << kLookUps
                                << " listings lacked an untouched data source; the first: " << firstShortListing;
    EXPECT_EQ(0, faultyReadBacks) << faultyReadBacks << " of " << kWholeReadBacks
                                  << " whole read-backs were wrong; the first:\n" << firstFaultyReadBack;
    size_t requests = 0;
    for (size_t at = host.output.find("end "); at != std::string::npos; at = host.output.find("end ", at + 1)) ++requests;
    std::cout << "[ figures  ] " << kLookUps << " look-ups and listings, " << kWholeReadBacks
              << " whole read-backs, while the host made " << requests << " requests\n";
    EXPECT_NE(std::string::npos, host.output.find("end writer-0 ")) << "the writer made no request";
    ExpectAllDone(stack, {host}, untouched, {"writer-0", "writer-1"});
}

// An editor that saves by writing a new file and renaming it over odbc.ini
// takes no lock. While a host adds and removes data sources of its own, each
// save holds the untouched data sources and a marker of its own; the host
// commits only over the file it read, unchanged, so no commit after a save
// puts an earlier file back: each save's marker is there when the editor
// looks again, whatever the host added since.
TEST(EditorSavingBesideAHost, KeepsEverySave) {
    constexpr int kSaves = 100;
    Stack stack;
    stack.WriteDataSources(DataSourceFile(kKept));
    const std::string stop = stack.Path("stop");
    StartedProgram writer = stack.Start(stack.Host(Account::Self, "ALTERNATE", "writer-{t}", 2, 1000000, {"--until", stop}));
    const std::string saved = stack.Configuration() + "/odbc.ini.editor";
    int lost = 0;
    std::string firstLost;
    for (int save = 0; save < kSaves; ++save) {
        const std::string marker = "edit-" + std::to_string(save);
        testsupport::WriteFile(saved, DataSourceFile(Joined(kKept, {marker})));
        chmod(saved.c_str(), 0600);
        ASSERT_EQ(0, rename(saved.c_str(), stack.DataSourcesFile().c_str()));
        // Until two more requests have ended: each raced the save or read
        // the saved file.
        WaitUntilEnded(writer, EndedSoFar(writer) + 2);
        bool found = false;
        for (const Section& section : ParseSections(testsupport::ReadFile(stack.DataSourcesFile()))) {
            found = found || section.name == marker;
        }
        if (!found && lost++ == 0) firstLost = marker;
    }
    testsupport::WriteFile(stop, "");
    const ProgramResult host = testsupport::FinishProgram(writer, kHostTimeoutSeconds);
    size_t requests = 0;
    for (size_t at = host.output.find("end "); at != std::string::npos; at = host.output.find("end ", at + 1)) ++requests;
    std::cout << "[ figures  ] " << kSaves << " saves while the host made " << requests << " requests\n";
    EXPECT_EQ(0, lost) << lost << " of " << kSaves << " saves were undone by a commit; the first, " << firstLost;
    EXPECT_EQ(0, host.status) << host.errors;
    EXPECT_EQ("", ErrorLines(host.output));
    EXPECT_LT(static_cast<size_t>(kSaves), requests) << "the host made too few requests to race the saves";
}

}  // namespace
}  // namespace concurrencytest
