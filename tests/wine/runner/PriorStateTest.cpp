// The record of the data sources' state before a request, as a site meets
// it, in the registry layout of Windows (HKCU's ODBC.INI linked to HKLM's):
// it covers the name as the connector may read it, blanks and all; a record
// left over by a killed host is put back only while nothing else has written
// its data sources since; a damaged one is set aside, with an installer
// record that says where, and never wipes the store; and what is put back is
// exactly what was recorded. Hosts that die are killed at a known point: the
// failing installer stand-in ends its process in place of a chosen write.
#include <chrono>
#include <cstdio>
#include <thread>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kDataSources[] = "HKLM\\Software\\ODBC\\ODBC.INI";
constexpr char kDataSourceList[] = "HKLM\\Software\\ODBC\\ODBC.INI\\ODBC Data Sources";
constexpr char kShopKey[] = "HKLM\\Software\\ODBC\\ODBC.INI\\shop";
constexpr char kRecord[] = "HKLM\\Software\\ODBC\\ODBC.INI\\(PLENK prior state)";
constexpr char kFirstSetAside[] = "HKLM\\Software\\ODBC\\ODBC.INI\\(PLENK prior state set aside 1)";
constexpr char kOldRecord[] = "HKLM\\Software\\ODBC\\PLENK.Pending";
constexpr char kLockName[] = "Global\\PLENK.ODBC.INI";
// The stand-in installer copy beside the host serves instead of Wine's: it
// writes nothing and shows the installer records posted to it.
constexpr char kStandInInstaller[] = "odbccp32=n,b";

std::vector<std::string> ShopAdd(const std::string& dsn, const std::string& server) {
    return {"ACTION=ADD",      "DSN=" + dsn,      "SERVER=SERVER=" + server, "DATABASE=DATABASE=sales",
            "USERNAME=UID=clerk", "PASSWORD=PWD=pw", "PORT=PORT=3306",           "OPTION=OPTION=3"};
}
const std::vector<std::string> kOtherAdd = {"ACTION=ADD", "DSN=DSN=other", "SERVER=SERVER=x", "DATABASE=DATABASE=y",
                                            "USERNAME=UID=z", "PASSWORD=PWD=w", "PORT=PORT=1", "OPTION=OPTION=0"};

std::optional<std::string> Value(const std::optional<RegistryValues>& values, const std::string& name) {
    if (!values) return std::nullopt;
    for (const auto& [entry, value] : *values) {
        if (Upper(entry) == Upper(name)) return value;
    }
    return std::nullopt;
}

// A FILETIME `offset` from now, as `reg add /t REG_BINARY` takes it.
std::string FileTimeHex(std::chrono::seconds offset) {
    const auto now = std::chrono::system_clock::now() + offset;
    const auto sinceUnixEpoch = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch());
    unsigned long long ticks = static_cast<unsigned long long>(sinceUnixEpoch.count()) * 10 + 116444736000000000ull;
    std::string hex;
    for (int i = 0; i < 8; ++i, ticks >>= 8) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(ticks & 0xFF));
        hex += byte;
    }
    return hex;
}

class PriorStateTest : public WinePrefixTest {
protected:
    void SetUp() override {
        WinePrefixTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        PlaceFixture("failingodbccp32.dll", hostDirectory_ / "failingodbccp32.dll");
        if (HasFatalFailure()) return;
        RegisterDriver("plenksetup-failing.dll");
        if (HasFatalFailure()) return;
        LinkUserDataSources();
    }

    void Add(const std::string& key, const std::string& name, const std::string& type, const std::string& data) {
        const Result added = Reg({"add", key, "/v", name, "/t", type, "/d", data, "/f"});
        ASSERT_EQ(0, added.exitStatus) << "wine reg add " << key << " /v " << name << ": " << added.output;
    }

    // A data source written as another program would, past the tag.
    void WriteDataSource(const std::string& name, const RegistryValues& values, bool listed) {
        const std::string key = std::string(kDataSources) + "\\" + name;
        Reg({"delete", key, "/f"});
        for (const auto& [entry, value] : values) Add(key, entry, "REG_SZ", value);
        if (listed) Add(kDataSourceList, name, "REG_SZ", "MySQL");
    }

    bool Listed(const std::string& name) { return Value(QueryKey(kDataSourceList), name).has_value(); }

    // The next tag, of another name, through the stand-in installer, which
    // shows the installer records.
    Result NextTag() {
        PlaceFixture("standin-odbccp32-4.0.0.0.dll", hostDirectory_ / "odbccp32.dll");
        return RunTag({}, kOtherAdd, kStandInInstaller);
    }

    bool Exists(const std::string& key) { return Reg({"query", key}).exitStatus == 0; }
};

// The name with blanks around the keyword and the value: the setup library
// trims both and changes "shop". A failed ADD over it, and a host killed
// half-way through one, leave the old "shop" whole and listed.
struct BlankNameCase {
    const char* name;
    std::string dsn;    // the DSN attribute's value
    std::string fault;  // PLENK_FAIL_WRITE: a failed write, or the host killed in place of it
};
void PrintTo(const BlankNameCase& test, std::ostream* out) { *out << test.name; }

class PriorStateBlankNameTest : public PriorStateTest, public ::testing::WithParamInterface<BlankNameCase> {};

TEST_P(PriorStateBlankNameTest, TheOldDataSourceIsBackWhole) {
    const BlankNameCase& test = GetParam();
    const Result old = RunTag({}, ShopAdd("DSN=shop", "old"));
    ASSERT_EQ(0, old.exitStatus) << old.output;
    const std::optional<RegistryValues> before = QueryKey(kShopKey);
    ASSERT_TRUE(before.has_value());

    const Result failed = Wine(TagCommand({}, ShopAdd(test.dsn, "new")), "", {{"PLENK_FAIL_WRITE", test.fault}});
    EXPECT_NE(0, failed.exitStatus) << failed.output;
    if (test.fault.rfind("kill:", 0) == 0) {
        EXPECT_TRUE(Exists(kRecord)) << "the killed host left no record of the prior state";
        const Result next = RunTag({}, kOtherAdd);
        EXPECT_EQ(0, next.exitStatus) << next.output;
    }

    EXPECT_EQ(before, QueryKey(kShopKey)) << "shop is not the old one";
    EXPECT_TRUE(Listed("shop")) << "shop lost its list entry";
    EXPECT_FALSE(Exists(kRecord)) << "the record is left";
}

INSTANTIATE_TEST_SUITE_P(
    Wine, PriorStateBlankNameTest,
    ::testing::Values(BlankNameCase{"BlankBeforeTheValue", "DSN= shop", "3"},
                      BlankNameCase{"BlankAfterTheKeyword", "DSN =shop", "3"},
                      BlankNameCase{"BlanksOnEachSide", " dsn = shop ", "3"},
                      BlankNameCase{"BlankBeforeTheValueKilled", "DSN= shop", "kill:3"},
                      BlankNameCase{"BlankAfterTheKeywordKilled", "DSN =shop", "kill:3"},
                      BlankNameCase{"BlanksOnEachSideKilled", " dsn = shop ", "kill:3"}),
    [](const ::testing::TestParamInfo<BlankNameCase>& info) { return std::string(info.param.name); });

// A host killed during a replacing ADD leaves its record inside ODBC.INI,
// where the host's account already writes; an administrator then writes the
// data source anew, later than the interrupted request could have run: the
// next tag leaves the administrator's data source as it is, drops the
// record, and says so.
TEST_F(PriorStateTest, ARecordIsNotPutBackOverWhatAnotherProgramWroteSince) {
    ASSERT_EQ(0, RunTag({}, ShopAdd("DSN=shop", "old")).exitStatus);
    const Result killed = Wine(TagCommand({}, ShopAdd("DSN=shop", "new")), "", {{"PLENK_FAIL_WRITE", "kill:3"}});
    EXPECT_NE(0, killed.exitStatus);
    ASSERT_TRUE(Exists(kRecord)) << "the killed host left no record in " << kRecord;
    EXPECT_FALSE(Exists(kOldRecord)) << "a record beside ODBC.INI needs a right of its own";
    // The kill an hour ago, the administrator's data source now.
    Add(kRecord, "Time", "REG_BINARY", FileTimeHex(std::chrono::hours(-1)));
    WriteDataSource("shop", {{"SERVER", "admin"}, {"Driver", "x"}}, true);

    const Result next = NextTag();

    EXPECT_EQ(0, next.exitStatus) << next.output;
    EXPECT_NE(std::string::npos, next.output.find("installer record 18: The record in HKEY_LOCAL_MACHINE\\Software"
                                                  "\\ODBC\\ODBC.INI\\(PLENK prior state) of the data sources' state "
                                                  "before an interrupted request was not put back"))
        << next.output;
    EXPECT_EQ("admin", Value(QueryKey(kShopKey), "SERVER").value_or("(none)")) << "the old shop was put back";
    EXPECT_FALSE(Exists(kRecord)) << "the record is left";
    EXPECT_FALSE(Exists(kFirstSetAside)) << "a record that was only stale was set aside";
}

// A host killed during a replacing ADD, then a holder of the lock that ends
// without releasing it: the next tag takes the abandoned lock, puts the old
// data source back, and makes its own request.
TEST_F(PriorStateTest, ALockAbandonedByItsHolderServesTheNextTag) {
    ASSERT_EQ(0, RunTag({}, ShopAdd("DSN=shop", "old")).exitStatus);
    const std::optional<RegistryValues> before = QueryKey(kShopKey);
    const Result killed = Wine(TagCommand({}, ShopAdd("DSN=shop", "new")), "", {{"PLENK_FAIL_WRITE", "kill:3"}});
    EXPECT_NE(0, killed.exitStatus);
    ASSERT_TRUE(Exists(kRecord)) << "the killed host left no record";
    const std::string lockTool = std::string(kHostDirectory) + "\\locktool.exe";
    const fs::path marker = hostDirectory_ / "kept-open";
    // Kept open until the next tag has ended, so that the abandoned mutex is
    // the one that tag opens.
    constexpr char kRelease[] = "PLENK.test.keep-open";
    const auto release = [&] { Wine({lockTool, "open-gate", kRelease, "0"}); };
    std::thread keeper(
        [&] { Wine({lockTool, "keep-open", kLockName, kRelease, std::string(kHostDirectory) + "\\kept-open"}); });
    for (int i = 0; i < 1200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!fs::exists(marker)) {
        release();
        keeper.join();
        FAIL() << "locktool never opened " << kLockName;
    }
    const Result abandoned = Wine({lockTool, "abandon", kLockName});
    EXPECT_EQ(0, abandoned.exitStatus) << "locktool never held " << kLockName;

    const Result next = RunTag({}, kOtherAdd);

    EXPECT_EQ(0, next.exitStatus) << next.output;
    EXPECT_EQ(before, QueryKey(kShopKey)) << "shop is not the old one";
    EXPECT_TRUE(Listed("shop"));
    EXPECT_TRUE(Listed("other")) << "the tag after the abandoned lock made no request";
    EXPECT_FALSE(Exists(kRecord)) << "the record is left";
    release();
    keeper.join();
}

// A record that this library never wrote so: set aside whole under a name
// that says so, with an installer record saying where and what to do; no
// data source is touched, and the tags after it go on.
struct DamagedRecordCase {
    const char* name;
    // Beside Complete (REG_DWORD 1) and Time (now), as `reg add` arguments
    // of the record's subkey "1": value, type, data.
    std::vector<std::vector<std::string>> entry;
    bool withTime = true;
    std::string completeType = "REG_DWORD";
};
void PrintTo(const DamagedRecordCase& test, std::ostream* out) { *out << test.name; }

class PriorStateDamagedRecordTest : public PriorStateTest, public ::testing::WithParamInterface<DamagedRecordCase> {};

TEST_P(PriorStateDamagedRecordTest, IsSetAsideAndWipesNothing) {
    const DamagedRecordCase& test = GetParam();
    ASSERT_EQ(0, RunTag({}, ShopAdd("DSN=shop", "old")).exitStatus);
    const std::optional<RegistryValues> shop = QueryKey(kShopKey);
    const std::optional<RegistryValues> list = QueryKey(kDataSourceList);
    ASSERT_TRUE(shop.has_value());
    const std::string entry = std::string(kRecord) + "\\1";
    for (const std::vector<std::string>& value : test.entry) Add(entry, value[0], value[1], value[2]);
    if (test.withTime) Add(kRecord, "Time", "REG_BINARY", FileTimeHex(std::chrono::seconds(0)));
    Add(kRecord, "Complete", test.completeType, "1");
    const std::optional<RegistryValues> planted = QueryKey(entry);

    const Result next = NextTag();

    EXPECT_EQ(0, next.exitStatus) << next.output;
    EXPECT_NE(std::string::npos,
              next.output.find("was damaged or could not be put back; it was set aside as HKEY_LOCAL_MACHINE\\Software"
                               "\\ODBC\\ODBC.INI\\(PLENK prior state set aside 1). The data sources that its subkeys "
                               "name are left as they are: compare them with what they should be, then delete it."))
        << next.output;
    EXPECT_EQ(shop, QueryKey(kShopKey)) << "shop was changed";
    EXPECT_EQ(list, QueryKey(kDataSourceList)) << "the list of data sources was changed";
    EXPECT_FALSE(Exists(kRecord)) << "the record is left where it is used";
    EXPECT_TRUE(Exists(kFirstSetAside)) << "the record was not set aside";
    EXPECT_EQ(planted, QueryKey(std::string(kFirstSetAside) + "\\1")) << "the set-aside record is not whole";

    const Result after = NextTag();
    EXPECT_EQ(0, after.exitStatus) << after.output;
    EXPECT_EQ(std::string::npos, after.output.find("installer record")) << after.output;
    EXPECT_EQ(shop, QueryKey(kShopKey)) << "the set-aside record was put back";
}

INSTANTIATE_TEST_SUITE_P(
    Wine, PriorStateDamagedRecordTest,
    ::testing::Values(
        DamagedRecordCase{"EmptyName", {{"DataSource", "REG_SZ", ""}}},
        DamagedRecordCase{"NameOfAnotherType", {{"DataSource", "REG_DWORD", "7"}}},
        DamagedRecordCase{"NameThatNoDataSourceHas", {{"DataSource", "REG_SZ", "sh*p"}}},
        DamagedRecordCase{"TheListsOwnName", {{"DataSource", "REG_SZ", "ODBC Data Sources"}}},
        DamagedRecordCase{"NoName", {{"Listed", "REG_SZ", "MySQL"}}},
        DamagedRecordCase{"ListEntryOfAnotherType", {{"DataSource", "REG_SZ", "shop"}, {"Listed", "REG_DWORD", "1"}}},
        DamagedRecordCase{"NoDataSource", {}},
        DamagedRecordCase{"NoTime", {{"DataSource", "REG_SZ", "shop"}}, false},
        DamagedRecordCase{"MarkOfAnotherType", {{"DataSource", "REG_SZ", "shop"}}, true, "REG_SZ"}),
    [](const ::testing::TestParamInfo<DamagedRecordCase>& info) { return std::string(info.param.name); });

// What a well-formed record puts back: a record without its mark is only
// deleted; a data source comes back with exactly the recorded values; one
// that was not listed loses the list entry it gained.
struct PutBackCase {
    const char* name;
    bool complete;
    std::optional<RegistryValues> recorded;  // the record's copy of the values; none: no key before
    bool recordedListed;
    RegistryValues now;  // what the interrupted request left in shop, listed
    std::optional<RegistryValues> expected;
    bool expectedListed;
};
void PrintTo(const PutBackCase& test, std::ostream* out) { *out << test.name; }

class PriorStatePutBackTest : public PriorStateTest, public ::testing::WithParamInterface<PutBackCase> {};

TEST_P(PriorStatePutBackTest, LeavesExactlyWhatWasRecorded) {
    const PutBackCase& test = GetParam();
    WriteDataSource("shop", test.now, true);
    const std::string entry = std::string(kRecord) + "\\1";
    Add(entry, "DataSource", "REG_SZ", "shop");
    if (test.recordedListed) Add(entry, "Listed", "REG_SZ", "MySQL");
    if (test.recorded) {
        for (const auto& [name, value] : *test.recorded) Add(entry + "\\Values", name, "REG_SZ", value);
    }
    Add(kRecord, "Time", "REG_BINARY", FileTimeHex(std::chrono::seconds(0)));
    if (test.complete) Add(kRecord, "Complete", "REG_DWORD", "1");

    const Result next = NextTag();

    EXPECT_EQ(0, next.exitStatus) << next.output;
    EXPECT_EQ(test.expected, QueryKey(kShopKey));
    EXPECT_EQ(test.expectedListed, Listed("shop"));
    EXPECT_FALSE(Exists(kRecord)) << "the record is left";
    EXPECT_FALSE(Exists(kFirstSetAside)) << "a well-formed record was set aside";
}

INSTANTIATE_TEST_SUITE_P(
    Wine, PriorStatePutBackTest,
    ::testing::Values(
        PutBackCase{"WithoutItsMarkOnlyDeleted", false, RegistryValues{{"SERVER", "old"}}, true,
                    {{"SERVER", "new"}}, RegistryValues{{"SERVER", "new"}}, true},
        PutBackCase{"ExactlyTheRecordedValues", true, RegistryValues{{"SERVER", "old"}, {"PORT", "1"}}, true,
                    {{"SERVER", "new"}, {"PORT", "2"}, {"CHARSET", "utf8"}}, RegistryValues{{"SERVER", "old"}, {"PORT", "1"}},
                    true},
        PutBackCase{"AnUnlistedOneLosesItsEntry", true, RegistryValues{{"SERVER", "old"}}, false, {{"SERVER", "new"}},
                    RegistryValues{{"SERVER", "old"}}, false},
        PutBackCase{"AnAbsentOneIsRemoved", true, std::nullopt, false, {{"SERVER", "new"}}, std::nullopt, false}),
    [](const ::testing::TestParamInfo<PutBackCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winetest
