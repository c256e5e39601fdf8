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
#include <map>
#include <ostream>
#include <thread>
#include <tuple>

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

    // Runs `locktool hold` or `squat` of the lock in the background and
    // returns once it has created its marker (it then holds what it was asked
    // to, until Release).
    std::thread InBackground(const std::string& holding, const std::string& marker) {
        const std::vector<std::string> command = {LockTool(), holding, kLockName, kRelease,
                                                  std::string(kHostDirectory) + "\\" + marker};
        std::thread tool([this, command] { Wine(command); });
        const fs::path markerFile = hostDirectory_ / marker;
        // A bound far beyond any start on a busy machine, for a tool that
        // never gets there.
        for (int i = 0; i < 1000 && !fs::exists(markerFile); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(fs::exists(markerFile)) << "locktool " << holding << " never held " << kLockName;
        return tool;
    }

    // Ends what InBackground holds.
    void Release(std::thread& tool) {
        EXPECT_EQ(0, Wine({LockTool(), "open-gate", kRelease, "0"}).exitStatus) << "locktool open-gate " << kRelease;
        tool.join();
    }

    static constexpr char kRelease[] = "PLENK.test.release";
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

// A lock held by another process for longer than the bound: the tag gives
// up after about 30 seconds with the create error and the installer record,
// and writes nothing. The stand-in installer keeps the record (Wine's keeps
// none), and is not called.
TEST_F(MachineLockTest, ALockHeldElsewhereBoundsTheWait) {
    PlaceFixture("standin-odbccp32-4.0.0.0.dll", hostDirectory_ / "odbccp32.dll");
    std::thread holder = InBackground("hold", "held");
    const auto start = std::chrono::steady_clock::now();
    const Result result = RunTag({}, AddBy(0), kStandInInstaller);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    Release(holder);
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("installer record 18: Another tag held the ODBC installer's machine-wide lock "
              "(Global\\PLENK.ODBC.INI) for 30 seconds, in this or another host process; the request was not "
              "made.\n" +
                  TagErrorLine("There is a problem to create the DSN file.") + "\n",
              result.output);
    // Timed from outside the host: its wait of 30 s inside, plus Wine's start
    // and end of the host process, which take a few seconds on 2 busy cores;
    // 1 s under the bound for the clocks' rounding, 15 s over it for those.
    EXPECT_GE(waited.count(), 29) << "the tag did not wait for the lock";
    EXPECT_LE(waited.count(), 45) << "the tag waited past the bound";
    EXPECT_FALSE(QueryKey(std::string(kDataSources) + "\\shop").has_value()) << "written without the lock";
}

// A lock that an account which may not write ODBC.INI made first is not
// used: the tag is refused at once instead of waiting for, or sharing, it.
TEST_F(MachineLockTest, ASquattedLockIsRefused) {
    PlaceFixture("standin-odbccp32-4.0.0.0.dll", hostDirectory_ / "odbccp32.dll");
    std::thread squatter = InBackground("squat", "squatting");
    const auto start = std::chrono::steady_clock::now();
    const Result result = RunTag({}, AddBy(0), kStandInInstaller);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("installer record 18: The ODBC installer's machine-wide lock (Global\\PLENK.ODBC.INI) belongs to "
              "S-1-1-0, an account that may not write ODBC.INI; the request was not made.\n" +
                  TagErrorLine("There is a problem to create the DSN file.") + "\n",
              result.output);
    // A wait would take the whole 30 s bound; the rest is Wine's start and
    // end of the host, a few seconds on 2 busy cores.
    EXPECT_LT(waited.count(), 29) << "the squatted lock was waited for";
    EXPECT_FALSE(QueryKey(std::string(kDataSources) + "\\shop").has_value()) << "written under a squatted lock";
    Release(squatter);
}

// How a host is ended where it waits.
enum class Ending { Sigkill, TerminateProcess };

// What a kill leaves of the record of the prior state.
enum class Record { None, CutShort, Whole };

constexpr int kNotWhole = 0;

// One point of an ADD that replaces host 1's data source with host 2's. The
// host waits there, announced by a marker file, and is ended while it waits.
// `installerWrite` pauses the stand-in installer before its Nth value write;
// `function` and `call` pause PLENK.dll before its Nth call of that registry
// function (counted by the test host). With `afterLeftOverRecord` a first
// host is killed inside the installer's writes, and the kill aimed here hits
// the next host while it puts the data source back from that host's record.
struct KillPoint {
    const char* name;
    bool afterLeftOverRecord;
    int installerWrite;
    const char* function;
    int call;
    Record record;     // left by the kill
    int dataSource;    // left by the kill: 1 (the old one), 2 (the new one) or kNotWhole
    int afterNextTag;  // 1 or 2, whole and listed
};

// The record is written with the machine-wide lock held: its key made
// (RegCreateKeyExA 1), then the name, the list entry, each value, and last
// the mark that it is whole (RegSetValueExA 1, 2, 3 to 9, 10). The
// installer then writes the pairs one by one after the key. Once it has
// returned the record is cleared: the mark first (RegDeleteValueA 1), then
// the key (RegDeleteTreeA 1). Putting a left-over record back makes the
// ODBC.INI key, deletes what the data source has (RegDeleteTreeA 1), makes
// its key and copies each value into it (RegSetValueExA 1 to 7), makes the
// list entry, then deletes the record, its mark first (RegDeleteValueA 1).
const KillPoint kKillPoints[] = {
    {"BeforeTheRecord", false, 0, "RegCreateKeyExA", 1, Record::None, 1, 1},
    {"InsideTheRecordsWrites", false, 0, "RegSetValueExA", 3, Record::CutShort, 1, 1},
    {"InsideTheInstallersWrites", false, 3, nullptr, 0, Record::Whole, kNotWhole, 1},
    // The record still has its mark: the next tag puts the old one back.
    {"AfterTheRequestBeforeTheRecordIsCleared", false, 0, "RegDeleteValueA", 1, Record::Whole, 2, 1},
    {"WhileTheRecordIsCleared", false, 0, "RegDeleteTreeA", 1, Record::CutShort, 2, 2},
    {"WhileALeftOverRecordIsPutBack", true, 0, "RegSetValueExA", 3, Record::Whole, kNotWhole, 1},
    {"AfterALeftOverRecordIsPutBack", true, 0, "RegDeleteValueA", 1, Record::Whole, 1, 1},
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }
void PrintTo(Ending ending, std::ostream* out) { *out << (ending == Ending::Sigkill ? "SIGKILL" : "TerminateProcess"); }

std::string RecordName(Record record) {
    if (record == Record::None) return "no record";
    return record == Record::CutShort ? "a record without its mark" : "a whole record";
}

class MachineLockKillTest : public MachineLockTest,
                            public ::testing::WithParamInterface<std::tuple<KillPoint, Ending>> {
protected:
    // Runs `tag` until it has created the marker `marker` in C:\host, and
    // ends it there as the test's parameter says. Fails unless the host was
    // ended while it waited at the marker.
    void EndAtMarker(const std::vector<std::string>& tag, const std::string& marker,
                     const std::map<std::string, std::string>& environment) {
        const fs::path markerFile = hostDirectory_ / marker;
        if (std::get<Ending>(GetParam()) == Ending::TerminateProcess) {
            std::string commandLine;
            for (const std::string& argument : tag) commandLine += (commandLine.empty() ? "" : " ") + argument;
            const Result ended = Wine({LockTool(), "terminate-at", WindowsPath(marker), commandLine}, "", environment);
            EXPECT_EQ(0, ended.exitStatus) << "locktool terminate-at " << marker
                                           << " (3: the host ended before it reached the point, or otherwise)";
            return;
        }
        const int host = StartWine(tag, environment);
        ASSERT_GT(host, 0);
        int status = 0;
        pid_t ended = 0;
        // The host makes the marker, then waits for ever: look again every
        // 50 ms until it is there or the host has ended (bounded for a host
        // that hangs elsewhere, far beyond any start on a busy machine).
        for (int i = 0; i < 6000 && ended == 0 && !fs::exists(markerFile); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = waitpid(host, &status, WNOHANG);
        }
        EXPECT_EQ(0, ended) << "the host ended (status " << status << ") before it reached " << marker;
        EXPECT_TRUE(fs::exists(markerFile)) << "the host never reached " << marker;
        if (ended == 0) {
            kill(host, SIGKILL);
            waitpid(host, &status, 0);
        }
        EXPECT_TRUE(ended == 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the host was not ended by the SIGKILL while it waited at " << marker;
    }

    static std::string WindowsPath(const std::string& marker) { return std::string(kHostDirectory) + "\\" + marker; }

    // Whether the record is there, and whether with its mark.
    Record RecordLeft() {
        if (Reg({"query", kPriorState}).exitStatus != 0) return Record::None;
        return Reg({"query", kPriorState, "/v", "Complete"}).exitStatus == 0 ? Record::Whole : Record::CutShort;
    }

    // A host killed inside the installer's writes of its ADD of host 2's
    // data source, through the stand-in installer.
    void KillInsideTheInstallersWrites(int write, const std::string& marker) {
        PlaceFixture("failingodbccp32.dll", hostDirectory_ / "failingodbccp32.dll");
        RegisterDriver("plenksetup-failing.dll");
        EndAtMarker(TagCommand({}, AddBy(2)), marker,
                    {{"PLENK_PAUSE_WRITE", std::to_string(write)}, {"PLENK_PAUSE_MARKER", WindowsPath(marker)}});
        RegisterDriver("plenksetup.dll");
    }
};

// Each kill lands where it was aimed (the host waited there), leaves the
// state that point has, and after it the next tag puts the old data source
// back or keeps the new one, whole and listed, and leaves no record.
TEST_P(MachineLockKillTest, AKilledHostLeavesTheOldDataSourceOrTheNew) {
    const KillPoint& point = std::get<KillPoint>(GetParam());
    const Result old = RunTag({}, AddBy(1));
    ASSERT_EQ(0, old.exitStatus) << old.output;
    ASSERT_EQ(1, WholeDataSource("before the kill"));
    std::vector<std::string> otherAdd = AddBy(3);
    otherAdd[1] = "DSN=DSN=other";

    if (point.afterLeftOverRecord) {
        KillInsideTheInstallersWrites(3, "paused-first");
        ASSERT_FALSE(HasFailure()) << "the first host's kill did not land inside the installer's writes";
        ASSERT_EQ(RecordName(Record::Whole), RecordName(RecordLeft()))
            << "the first host left no record to put back";
    }
    if (point.installerWrite != 0) {
        KillInsideTheInstallersWrites(point.installerWrite, "paused");
    } else {
        const std::vector<std::string> pause = {"--pause-at", point.function, std::to_string(point.call),
                                                WindowsPath("paused")};
        EndAtMarker(TagCommand(pause, point.afterLeftOverRecord ? otherAdd : AddBy(2)), "paused", {});
    }
    ASSERT_FALSE(HasFailure()) << "the kill did not land at " << point.name;

    EXPECT_EQ(RecordName(point.record), RecordName(RecordLeft())) << "left by the kill";
    const std::optional<int> left = QuietlyWhole();
    if (point.dataSource == kNotWhole) {
        EXPECT_FALSE(left.has_value()) << "the kill left host " << left.value_or(0)
                                       << "'s data source whole, not one cut short";
    } else {
        EXPECT_EQ(std::optional<int>(point.dataSource), left) << "the data source the kill left (-1: none)";
    }

    const Result next = RunTag({}, otherAdd);
    EXPECT_EQ(0, next.exitStatus) << next.output;
    EXPECT_EQ(point.afterNextTag, WholeDataSource("after the next tag"));
    EXPECT_EQ(RecordName(Record::None), RecordName(RecordLeft())) << "after the next tag";
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, MachineLockKillTest,
    ::testing::Combine(::testing::ValuesIn(kKillPoints), ::testing::Values(Ending::Sigkill, Ending::TerminateProcess)),
    [](const ::testing::TestParamInfo<std::tuple<KillPoint, Ending>>& info) {
        return std::string(std::get<KillPoint>(info.param).name) +
               (std::get<Ending>(info.param) == Ending::Sigkill ? "_Sigkill" : "_TerminateProcess");
    });

}  // namespace
}  // namespace winetest
