// Power cuts during one request of the real host on a real file system: every
// block write and flush of the request recorded below the file system, the
// disk rebuilt at every flush, from subsets of the blocks written after it
// and with torn sectors, recovered as at boot, and odbc.ini read back through
// unixODBC. By rename every data source is as before or as after the
// request; in place no data source that the request did not name changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/concurrency/DataSources.h"
#include "tests/concurrency/Stack.h"
#include "tests/linux/Sandbox.h"
#include "tests/powercut/CrashStates.h"
#include "tests/powercut/DiskImage.h"
#include "tests/powercut/Verdict.h"
#include "tests/support/Files.h"
#include "tests/support/RunProgram.h"

namespace powercut {
namespace {

using concurrencytest::DataSourceFile;
using concurrencytest::Names;

// Rename: the host may write the directory and owns the file. In place: a
// second link to odbc.ini, which a rename would cut off.
enum class Commit { Rename, InPlace };

enum class Change { NewName, Grow, Shrink, SameLength, RemoveMiddle, RemoveLast };

struct Case {
    const char* name;
    FileSystem fileSystem;
    Commit commit;
    // Data sources in the file; 0: the fewest whose last section crosses a
    // 4096-byte block.
    int sections;
    Change change;
};

void PrintTo(const Case& powerCut, std::ostream* out) { *out << powerCut.name; }

const Case kByRename[] = {
    {"Ext4With3NewName", FileSystem::Ext4, Commit::Rename, 3, Change::NewName},
    {"Ext4With3Grow", FileSystem::Ext4, Commit::Rename, 3, Change::Grow},
    {"Ext4With3Shrink", FileSystem::Ext4, Commit::Rename, 3, Change::Shrink},
    {"Ext4With3SameLength", FileSystem::Ext4, Commit::Rename, 3, Change::SameLength},
    {"Ext4With3RemoveMiddle", FileSystem::Ext4, Commit::Rename, 3, Change::RemoveMiddle},
    {"Ext4With3RemoveLast", FileSystem::Ext4, Commit::Rename, 3, Change::RemoveLast},
    {"Ext4With1000NewName", FileSystem::Ext4, Commit::Rename, 1000, Change::NewName},
    {"Ext4With1000Grow", FileSystem::Ext4, Commit::Rename, 1000, Change::Grow},
    {"Ext4With1000Shrink", FileSystem::Ext4, Commit::Rename, 1000, Change::Shrink},
    {"Ext4With1000SameLength", FileSystem::Ext4, Commit::Rename, 1000, Change::SameLength},
    {"Ext4With1000RemoveMiddle", FileSystem::Ext4, Commit::Rename, 1000, Change::RemoveMiddle},
    {"Ext4With1000RemoveLast", FileSystem::Ext4, Commit::Rename, 1000, Change::RemoveLast},
    {"XfsWith3NewName", FileSystem::Xfs, Commit::Rename, 3, Change::NewName},
    {"XfsWith1000Grow", FileSystem::Xfs, Commit::Rename, 1000, Change::Grow},
    {"XfsWith1000Shrink", FileSystem::Xfs, Commit::Rename, 1000, Change::Shrink},
    {"XfsWith1000RemoveMiddle", FileSystem::Xfs, Commit::Rename, 1000, Change::RemoveMiddle},
    {"XfsWith1000RemoveLast", FileSystem::Xfs, Commit::Rename, 1000, Change::RemoveLast},
};

// In place a request writes only its own data source's bytes, so no other
// one changes whatever part of the writes reached the disk.
const Case kInPlace[] = {
    {"Ext4With1000Grow", FileSystem::Ext4, Commit::InPlace, 1000, Change::Grow},
    {"Ext4With1000Shrink", FileSystem::Ext4, Commit::InPlace, 1000, Change::Shrink},
    {"Ext4With1000RemoveMiddle", FileSystem::Ext4, Commit::InPlace, 1000, Change::RemoveMiddle},
    {"Ext4With3Grow", FileSystem::Ext4, Commit::InPlace, 3, Change::Grow},
    {"Ext4RemoveLastAcrossBlock", FileSystem::Ext4, Commit::InPlace, 0, Change::RemoveLast},
};

// The bounds of one case: at most 1 + 52 states an interval (its flush, 12
// prefixes, 24 blocks left out, 8 random subsets, 8 torn blocks), and of the
// intervals' states an even spread of at most this many.
constexpr size_t kMaxStates = 600;

// Files of 3 data sources are read by unixODBC in every state; of files of
// 1,000, the file before, the file after and the first two others.
constexpr size_t kSmallText = 64 << 10;
constexpr size_t kLargeTextsReadByUnixOdbc = 4;

bool IsAdd(Change change) { return change != Change::RemoveMiddle && change != Change::RemoveLast; }

// The data source the request names.
std::string Requested(const Case& powerCut, const std::vector<std::string>& names) {
    switch (powerCut.change) {
        case Change::NewName: return "DSNnew";
        case Change::RemoveLast: return names.back();
        default: return names[names.size() / 2];
    }
}

// The requested data source as the file holds it before an ADD: shorter,
// longer or as long as the one the ADD writes, with other values.
std::string OldSection(Change change, const std::string& name) {
    std::string text = "[" + name + "]\n";
    for (const auto& [keyword, value] : concurrencytest::AddedDataSource(name)) {
        std::string old = value;
        if (keyword == "SERVER" && change == Change::Grow) old = "h";
        if (keyword == "SERVER" && change == Change::Shrink) old += std::string(300, 'x');
        if (keyword == "SERVER" && change == Change::SameLength) old[0] = 'H';
        if (change == Change::Grow && keyword != "Driver" && keyword != "SERVER") continue;
        text += keyword + "=" + old + "\n";
    }
    return text + "\n";
}

std::vector<std::string> DataSourceNames(int sections) {
    if (sections > 0) return Names("DSN", sections);
    for (int count = 2;; ++count) {
        const std::vector<std::string> names = Names("DSN", count);
        const size_t start = DataSourceFile(std::vector<std::string>(names.begin(), names.end() - 1)).size();
        const size_t end = DataSourceFile(names).size();
        if (start / kBlockSize != (end - 1) / kBlockSize) return names;
    }
}

std::string FileBefore(const Case& powerCut, const std::vector<std::string>& names, const std::string& requested) {
    std::string text;
    for (const std::string& name : names) {
        text += IsAdd(powerCut.change) && name == requested ? OldSection(powerCut.change, name) : DataSourceFile({name});
    }
    return text;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size() && i < 8; ++i) text += (i == 0 ? "" : ", ") + names[i];
    return text + (names.size() > 8 ? ", ..." : "");
}

size_t BlockCount(const std::vector<Interval>& intervals) {
    size_t blocks = 0;
    for (const Interval& interval : intervals) blocks += interval.size();
    return blocks;
}

// Syncs a directory; says why it could not, empty when it did.
std::string SyncDirectory(const std::string& path) {
    const int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = directory >= 0 && fsync(directory) == 0;
    const std::string why = synced ? "" : "cannot sync " + path + ": " + std::strerror(errno);
    if (directory >= 0) close(directory);
    return why;
}

class PowerCutTest : public testing::TestWithParam<Case> {};

TEST_P(PowerCutTest, EveryRecoveredStateKeepsTheDataSourcesWhole) {
    const Case& powerCut = GetParam();
    const std::string why = CannotRecord();
    if (!why.empty()) {
        if (std::getenv("CI") != nullptr && *std::getenv("CI") != '\0') FAIL() << why;
        GTEST_SKIP() << why;
    }
    linuxtest::Sandbox sandbox;
    const std::string base = sandbox.Path("base.img"), recorded = sandbox.Path("recorded.img");
    const std::string log = sandbox.Path("blocks.log"), state = sandbox.Path("state.img");
    const std::string recorderMount = sandbox.Path("recorder"), mountPoint = sandbox.Path("mnt");
    ASSERT_EQ(0, mkdir(recorderMount.c_str(), 0700));
    ASSERT_EQ(0, mkdir(mountPoint.c_str(), 0700));
    ASSERT_EQ(0, mkdir(sandbox.Path("home").c_str(), 0700));
    const std::string configuration = mountPoint + "/" + kConfiguration;

    const std::vector<std::string> names = DataSourceNames(powerCut.sections);
    const std::string requested = Requested(powerCut, names);
    const std::string before = FileBefore(powerCut, names, requested);

    // The file system as it stands before the request.
    MakeFileSystem(base, powerCut.fileSystem);
    {
        Mounted mounted(base, mountPoint, powerCut.fileSystem);
        ASSERT_EQ(0, mkdir(configuration.c_str(), 0755));
        testsupport::WriteFile(configuration + "/odbcinst.ini", concurrencytest::Stack::DriverFile());
        testsupport::WriteFile(configuration + "/odbc.ini", before);
        ASSERT_EQ(0, chmod((configuration + "/odbc.ini").c_str(), 0600));
        if (powerCut.commit == Commit::InPlace) {
            ASSERT_EQ(0, link((configuration + "/odbc.ini").c_str(), (configuration + "/odbc.ini.link").c_str()));
        }
        mounted.Release();
    }

    // One request, recorded.
    CopyImage(base, recorded);
    std::string after;
    Record(recorded, log, recorderMount, mountPoint, powerCut.fileSystem, [&](const Mounted&) {
        struct stat old, now;
        ASSERT_EQ(0, stat((configuration + "/odbc.ini").c_str(), &old));
        const testsupport::ProgramResult host = testsupport::RunProgram(
            {PLENK_THREADED_HOST, PLENK_LIBRARY, IsAdd(powerCut.change) ? "ADD" : "REMOVE", requested, "1", "1"},
            sandbox.Options({"ODBCSYSINI=" + configuration, "HOME=" + sandbox.Path("home"),
                             "ODBCINI=" + sandbox.Path("home/.odbc.ini")}));
        ASSERT_EQ(0, host.status) << host.output << host.errors;
        // A file system commits its journal on a timer of its own, well before
        // it writes dirty data back: a commit right after the request, forced
        // here by syncing another file, lets the states after it show what a
        // commit that left its data unsynced would lose.
        ASSERT_EQ("", SyncDirectory(configuration));
        ASSERT_EQ(0, stat((configuration + "/odbc.ini").c_str(), &now));
        // The layout gives the commit the case is about.
        ASSERT_EQ(powerCut.commit == Commit::Rename, old.st_ino != now.st_ino) << "inode " << old.st_ino << " became "
                                                                               << now.st_ino;
        after = testsupport::ReadFile(configuration + "/odbc.ini");
    });
    if (HasFatalFailure()) return;

    UnixOdbcReader reader(kSmallText, kLargeTextsReadByUnixOdbc);
    const DataSources old = reader.Read(before), changed = reader.Read(after);
    ASSERT_NE(old, changed) << "the request changed nothing";
    ASSERT_EQ(changed.count(requested) == 0, !IsAdd(powerCut.change));

    const std::vector<Interval> intervals = ReadBlockLog(log);
    std::vector<CrashState> states = ChooseStates(intervals, StateBounds{}, 30);
    if (states.size() > kMaxStates) {
        std::vector<CrashState> spread;
        for (size_t i = 0; i < kMaxStates; ++i) spread.push_back(states[i * states.size() / kMaxStates]);
        spread.push_back(states.back());
        states = spread;
    }

    size_t bad = 0, lost = 0, mostDamaged = 0;
    std::string first;
    for (const CrashState& crash : states) {
        WriteState(base, intervals, crash, state);
        const Recovered recovered = Recover(state, mountPoint, powerCut.fileSystem);
        if (!recovered.mounted) {
            ++lost;
            if (first.empty()) first = crash.label + ": the file system did not come back: " + recovered.why;
            continue;
        }
        const DataSources& got = reader.Read(recovered.dataSources.value_or(""));
        const std::vector<std::string> damaged = powerCut.commit == Commit::Rename
                                                     ? NeitherBeforeNorAfter(old, changed, got)
                                                     : OthersChanged(old, requested, got);
        if (damaged.empty()) continue;
        ++bad;
        mostDamaged = std::max(mostDamaged, damaged.size());
        if (first.empty()) {
            first = crash.label + (recovered.dataSources ? "" : " (no odbc.ini)") + ": " + Listed(damaged);
        }
    }
    std::printf("[ figures  ] %s %s: %zu blocks in %zu intervals, %zu states, %zu of them damage data sources "
                "(up to %zu each), %zu not recovered, %zu files read by unixODBC\n",
                powerCut.commit == Commit::Rename ? "by rename" : "in place", powerCut.name, BlockCount(intervals),
                intervals.size(), states.size(), bad, mostDamaged, lost, reader.ReadByUnixOdbc());
    for (const std::string& names : reader.Disagreements()) {
        ADD_FAILURE() << "unixODBC and ParseSections read these data sources otherwise: " << names;
    }
    EXPECT_EQ(0u, bad + lost) << bad << " of " << states.size() << " states damage "
                              << (powerCut.commit == Commit::Rename ? "data sources (neither before nor after)"
                                                                    : "data sources the request did not name")
                              << ", up to " << mostDamaged << " in one; " << lost
                              << " not recovered; the first: " << first;
}

struct CaseName {
    std::string operator()(const testing::TestParamInfo<Case>& info) const { return info.param.name; }
};
INSTANTIATE_TEST_SUITE_P(ByRename, PowerCutTest, testing::ValuesIn(kByRename), CaseName());
INSTANTIATE_TEST_SUITE_P(InPlace, PowerCutTest, testing::ValuesIn(kInPlace), CaseName());

}  // namespace
}  // namespace powercut
