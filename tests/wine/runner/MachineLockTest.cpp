// Several host processes at once, in the registry layout of Windows (under
// Wine 8 HKCU\Software\ODBC\ODBC.INI made a link to HKLM's, so that the pairs
// sit beside the data source's key): the machine-wide lock keeps each
// request whole, a lock held elsewhere bounds the wait, and a lock made by an
// account that may not write ODBC.INI is refused. Wine runs every process as
// one account and checks no access: what is proven here is that the lock's
// derived access list lets that account in, that every process meets in the
// one Global\ mutex, and the waits; not that another account is kept out.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kDataSources[] = "HKLM\\Software\\ODBC\\ODBC.INI";
constexpr char kDataSourceList[] = "HKLM\\Software\\ODBC\\ODBC.INI\\ODBC Data Sources";
constexpr char kLockName[] = "Global\\PLENK.ODBC.INI";
constexpr int kHosts = 4;
// The stand-in installer copy beside the host serves instead of Wine's.
constexpr char kStandInInstaller[] = "odbccp32=n,b";

// ADD of "shop" by host `k`: every value says which host's it is.
std::vector<std::string> AddBy(int k) {
    const std::string n = std::to_string(k);
    return {"ACTION=ADD",         "DSN=DSN=shop",          "SERVER=SERVER=server-" + n, "DATABASE=DATABASE=db-" + n,
            "USERNAME=UID=user-" + n, "PASSWORD=PWD=pw-" + n, "PORT=PORT=300" + n,        "OPTION=OPTION=" + n};
}
const std::vector<std::string> kRemove = {"ACTION=REMOVE", "DSN=DSN=shop"};
// Where a tag keeps the state of the data source before its request.
constexpr char kPriorState[] = "HKLM\\Software\\ODBC\\ODBC.INI\\(PLENK prior state)";

std::optional<std::string> Value(const RegistryValues& values, const std::string& name) {
    for (const auto& [entry, value] : values) {
        if (Upper(entry) == Upper(name)) return value;
    }
    return std::nullopt;
}

class MachineLockTest : public WinePrefixTest {
protected:
    void SetUp() override {
        WinePrefixTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        RegisterDriver("plenksetup.dll");
        if (HasFatalFailure()) return;
        LinkUserDataSources();
    }

    static std::string LockTool() { return std::string(kHostDirectory) + "\\locktool.exe"; }

    // Runs each command line at once, released together through a start
    // gate; the results in the same order.
    std::vector<Result> RunTogether(const std::vector<std::vector<std::string>>& tags, const std::string& gate,
                                    const std::vector<std::string>& options = {}) {
        std::vector<Result> results(tags.size());
        std::vector<std::thread> hosts;
        for (size_t i = 0; i < tags.size(); ++i) {
            hosts.emplace_back([&, i] {
                std::vector<std::string> hostOptions = {"--start-gate", gate};
                hostOptions.insert(hostOptions.end(), options.begin(), options.end());
                results[i] = Wine(TagCommand(hostOptions, tags[i]));
            });
        }
        const Result opened = Wine({LockTool(), "open-gate", gate, std::to_string(tags.size())});
        for (std::thread& host : hosts) host.join();
        EXPECT_EQ(0, opened.exitStatus) << "the hosts never all reached the start gate";
        return results;
    }

    // The data source as one ADD wrote it, whole, and which host's it is; -1
    // when it is absent, key and list entry alike. Anything else fails.
    int WholeDataSource(const std::string& round) {
        const auto entry = QueryKey(std::string(kDataSources) + "\\shop");
        const auto list = QueryKey(kDataSourceList);
        const std::optional<std::string> listed = list ? Value(*list, "shop") : std::nullopt;
        if (!entry) {
            EXPECT_FALSE(listed.has_value()) << round << ": listed without a key";
            return -1;
        }
        EXPECT_EQ("MySQL", listed.value_or("(none)")) << round << ": a key without its list entry";
        EXPECT_EQ(std::string(kHostDirectory) + "\\plenksetup.dll", Value(*entry, "Driver").value_or("(none)"))
            << round;
        const std::string server = Value(*entry, "SERVER").value_or("(none)");
        const size_t dash = server.rfind('-');
        if (dash == std::string::npos) {
            ADD_FAILURE() << round << ": SERVER " << server;
            return -2;
        }
        const std::string n = server.substr(dash + 1);
        const RegistryValues expected = {{"DATABASE", "db-" + n}, {"UID", "user-" + n}, {"PWD", "pw-" + n},
                                         {"PORT", "300" + n},     {"OPTION", n}};
        for (const auto& [name, value] : expected) {
            EXPECT_EQ(value, Value(*entry, name).value_or("(none)")) << round << ": " << name << " beside SERVER "
                                                                     << server << " (a mixed data source)";
        }
        return std::stoi(n);
    }

    // Which host's ADD the data source is whole from, or -1 when it is
    // absent; nothing when it is anything else. Fails no test.
    std::optional<int> QuietlyWhole() {
        const auto entry = QueryKey(std::string(kDataSources) + "\\shop");
        const auto list = QueryKey(kDataSourceList);
        const std::optional<std::string> listed = list ? Value(*list, "shop") : std::nullopt;
        if (!entry) return listed ? std::nullopt : std::optional<int>(-1);
        const std::string server = Value(*entry, "SERVER").value_or("");
        if (listed != std::optional<std::string>("MySQL") || server.rfind("server-", 0) != 0) return std::nullopt;
        const std::string n = server.substr(7);
        const RegistryValues expected = {{"DATABASE", "db-" + n}, {"UID", "user-" + n}, {"PWD", "pw-" + n},
                                         {"PORT", "300" + n},     {"OPTION", n}};
        for (const auto& [name, value] : expected) {
            if (Value(*entry, name) != value) return std::nullopt;
        }
        return std::stoi(n);
    }

    // Host 1's data source, then host 2's replacing ADDs, again and again,
    // ended from outside after a random time by `kill` (given the command
    // line); then one more tag, of another name. Each time the data source
    // is host 1's or host 2's, whole. A kill landed inside an ADD when the
    // record of the prior state is left, or (without one) the data source is
    // not whole before the next tag: enough must have.
    void KillDuringReplacingAdds(const std::function<void(const std::vector<std::string>&, int)>& kill) {
        constexpr int kAttempts = 40;
        constexpr int kWantedInside = 8;
        std::mt19937 random(24);
        int inside = 0;
        int attempt = 0;
        for (; attempt < kAttempts && inside < kWantedInside; ++attempt) {
            const std::string round = "attempt " + std::to_string(attempt);
            const Result old = RunTag({}, AddBy(1));
            ASSERT_EQ(0, old.exitStatus) << round << ": " << old.output;
            kill(TagCommand({"--repeat", "400"}, AddBy(2)), 1500 + static_cast<int>(random() % 3000));
            const bool recordLeft = Reg({"query", kPriorState}).exitStatus == 0;
            if (recordLeft || !QuietlyWhole()) ++inside;
            std::vector<std::string> otherAdd = AddBy(3);
            otherAdd[1] = "DSN=DSN=other";
            const Result next = RunTag({}, otherAdd);
            EXPECT_EQ(0, next.exitStatus) << round << ": " << next.output;
            const int whole = WholeDataSource(round);
            EXPECT_TRUE(whole == 1 || whole == 2) << round << ": neither the old data source nor the new one";
            EXPECT_NE(0, Reg({"query", kPriorState}).exitStatus) << round << ": the record is left after a tag";
            if (HasFailure()) return;
        }
        std::cout << inside << " of " << attempt << " kills landed inside an ADD\n";
        EXPECT_GE(inside, kWantedInside) << "too few kills landed inside an ADD";
    }

    // Runs `arguments` of locktool in the background and returns once it has
    // created its marker (it then holds what it was asked to).
    std::thread InBackground(const std::vector<std::string>& arguments, const std::string& marker) {
        std::vector<std::string> command = {LockTool()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back(std::string(kHostDirectory) + "\\" + marker);
        std::thread tool([this, command] { Wine(command); });
        const fs::path markerFile = hostDirectory_ / marker;
        for (int i = 0; i < 600 && !fs::exists(markerFile); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(fs::exists(markerFile)) << "locktool " << arguments[0] << " never held " << kLockName;
        return tool;
    }
};

// 4 processes, 1 ADD each of the same name, released together, 6 rounds:
// every round leaves one ADD's data source whole, and no tag fails.
TEST_F(MachineLockTest, AddsOfOneNameFromSeveralProcessesLeaveOneWhole) {
    for (int round = 0; round < 6; ++round) {
        std::vector<std::vector<std::string>> tags;
        for (int k = 0; k < kHosts; ++k) tags.push_back(AddBy(k));
        const std::vector<Result> results = RunTogether(tags, "plenk-test-gate-" + std::to_string(round));
        for (int k = 0; k < kHosts; ++k) {
            EXPECT_EQ(0, results[k].exitStatus) << "round " << round << ", host " << k << ": " << results[k].output;
            EXPECT_EQ("", results[k].output) << "round " << round << ", host " << k;
        }
        EXPECT_GE(WholeDataSource("round " + std::to_string(round)), 0);
    }
}

// 4 processes × 20 ADDs of one name: no tag reports a spurious error.
TEST_F(MachineLockTest, ManyAddsFromSeveralProcessesRaiseNoError) {
    std::vector<std::vector<std::string>> tags;
    for (int k = 0; k < kHosts; ++k) tags.push_back(AddBy(k));
    const std::vector<Result> results = RunTogether(tags, "plenk-test-gate-many", {"--repeat", "19"});
    for (int k = 0; k < kHosts; ++k) {
        EXPECT_EQ(0, results[k].exitStatus) << "host " << k << ": " << results[k].output;
        EXPECT_EQ(std::string::npos, results[k].output.find("RaiseTagError")) << results[k].output;
    }
    EXPECT_GE(WholeDataSource("after 80 ADDs"), 0);
}

// ADD and REMOVE of one name across processes at once: absent or whole.
TEST_F(MachineLockTest, AddsAndRemovesAcrossProcessesLeaveItAbsentOrWhole) {
    for (int round = 0; round < 4; ++round) {
        const std::vector<Result> results =
            RunTogether({AddBy(0), kRemove, AddBy(1), kRemove}, "plenk-test-gate-mixed-" + std::to_string(round));
        for (size_t k = 0; k < results.size(); ++k) {
            EXPECT_EQ(0, results[k].exitStatus) << "round " << round << ", host " << k << ": " << results[k].output;
        }
        WholeDataSource("round " + std::to_string(round));
    }
}

// One ADD over an existing data source, through the test driver's setup
// library: with the pairs beside the key, none of the old data source's
// values that the new one lacks is left.
TEST_F(MachineLockTest, AnAddOverAnExistingDataSourceKeepsNoneOfItsOldValues) {
    ASSERT_EQ(0, RunTag({}, AddBy(1)).exitStatus);
    std::vector<std::string> replacing = AddBy(2);
    replacing.back() = "OPTION=CHARSET=utf8";
    const Result replaced = RunTag({}, replacing);
    EXPECT_EQ(0, replaced.exitStatus) << replaced.output;
    const auto entry = QueryKey(std::string(kDataSources) + "\\shop");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ("utf8", Value(*entry, "CHARSET").value_or("(none)"));
    EXPECT_EQ("server-2", Value(*entry, "SERVER").value_or("(none)"));
    EXPECT_FALSE(Value(*entry, "OPTION").has_value()) << "the old data source's OPTION was kept";
}

// A failed ADD over an existing data source, through a setup library that
// removes the old one and then fails to write the new one's third value:
// the old data source is back, whole and listed.
TEST_F(MachineLockTest, AFailedAddOverAnExistingDataSourceGivesTheOldOneBack) {
    ASSERT_EQ(0, RunTag({}, AddBy(1)).exitStatus);
    PlaceFixture("failingodbccp32.dll", hostDirectory_ / "failingodbccp32.dll");
    RegisterDriver("plenksetup-failing.dll");
    const Result failed = Wine(TagCommand({}, AddBy(2)), "", {{"PLENK_FAIL_WRITE", "3"}});
    EXPECT_EQ(1, failed.exitStatus) << failed.output;
    EXPECT_EQ(1, WholeDataSource("after the failed ADD"));
    EXPECT_NE(0, Reg({"query", kPriorState}).exitStatus) << "the record is left after the tag";
}

// SIGKILL of the host's process (its Wine process) during replacing ADDs.
TEST_F(MachineLockTest, AHostKilledDuringAnAddLeavesTheOldDataSourceOrTheNew) {
    KillDuringReplacingAdds([this](const std::vector<std::string>& tag, int milliseconds) {
        const int host = StartWine(tag);
        ASSERT_GT(host, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        kill(host, SIGKILL);
        int status = 0;
        waitpid(host, &status, 0);
    });
}

// TerminateProcess of the host from another Windows process.
TEST_F(MachineLockTest, AHostTerminatedDuringAnAddLeavesTheOldDataSourceOrTheNew) {
    KillDuringReplacingAdds([this](const std::vector<std::string>& tag, int milliseconds) {
        std::string commandLine;
        for (const std::string& argument : tag) commandLine += (commandLine.empty() ? "" : " ") + argument;
        const Result terminated = Wine({LockTool(), "terminate-after", std::to_string(milliseconds), commandLine});
        ASSERT_EQ(0, terminated.exitStatus) << "locktool could not start the host";
    });
}

// A lock held by another process for longer than the bound: the tag gives
// up after about 30 seconds with the create error and the installer record,
// and writes nothing. The stand-in installer keeps the record (Wine's keeps
// none), and is not called.
TEST_F(MachineLockTest, ALockHeldElsewhereBoundsTheWait) {
    PlaceFixture("standin-odbccp32-4.0.0.0.dll", hostDirectory_ / "odbccp32.dll");
    std::thread holder = InBackground({"hold", kLockName, "40"}, "held");
    const auto start = std::chrono::steady_clock::now();
    const Result result = RunTag({}, AddBy(0), kStandInInstaller);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    holder.join();
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("installer record 18: Another tag held the ODBC installer's machine-wide lock "
              "(Global\\PLENK.ODBC.INI) for 30 seconds, in this or another host process; the request was not "
              "made.\n" +
                  TagErrorLine("There is a problem to create the DSN file.") + "\n",
              result.output);
    EXPECT_GE(waited.count(), 29) << "the tag did not wait for the lock";
    EXPECT_LE(waited.count(), 45) << "the tag waited past the bound";
    EXPECT_FALSE(QueryKey(std::string(kDataSources) + "\\shop").has_value()) << "written without the lock";
}

// A lock that an account which may not write ODBC.INI made first is not
// used: the tag is refused at once instead of waiting for, or sharing, it.
TEST_F(MachineLockTest, ASquattedLockIsRefused) {
    PlaceFixture("standin-odbccp32-4.0.0.0.dll", hostDirectory_ / "odbccp32.dll");
    std::thread squatter = InBackground({"squat", kLockName, "25"}, "squatting");
    const auto start = std::chrono::steady_clock::now();
    const Result result = RunTag({}, AddBy(0), kStandInInstaller);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("installer record 18: The ODBC installer's machine-wide lock (Global\\PLENK.ODBC.INI) belongs to "
              "S-1-1-0, an account that may not write ODBC.INI; the request was not made.\n" +
                  TagErrorLine("There is a problem to create the DSN file.") + "\n",
              result.output);
    EXPECT_LT(waited.count(), 20) << "the squatted lock was waited for";
    EXPECT_FALSE(QueryKey(std::string(kDataSources) + "\\shop").has_value()) << "written under a squatted lock";
    squatter.join();
}

}  // namespace
}  // namespace winetest
