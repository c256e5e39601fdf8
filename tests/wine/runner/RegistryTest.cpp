// ADD and REMOVE against Wine's registry and ODBC installer, with the driver
// MySQL registered as its installation would (wine reg add) and the driver
// setup library as its Setup.
#include <algorithm>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kDataSources[] = "HKLM\\Software\\ODBC\\ODBC.INI";
constexpr char kDataSourceList[] = "HKLM\\Software\\ODBC\\ODBC.INI\\ODBC Data Sources";

// What the pairs of kShopAdd become in the registry.
const RegistryValues kFirstPairs = {{"SERVER", "db.example"}, {"DATABASE", "sales"}, {"UID", "clerk"},
                                    {"PWD", "s3cret"},        {"PORT", "3306"},      {"OPTION", "3"}};

// The same name again, other values, and CHARSET where OPTION was.
const std::vector<std::string> kSecondAdd = {
    "ACTION=add",         "DSN=DSN=shop",           "SERVER=SERVER=db2.example", "DATABASE=DATABASE=sales",
    "USERNAME=UID=clerk", "PASSWORD=PWD=an=other",  "PORT=PORT=3307",            "OPTION=CHARSET=utf8"};
const RegistryValues kSecondPairs = {{"SERVER", "db2.example"}, {"DATABASE", "sales"}, {"UID", "clerk"},
                                     {"PWD", "an=other"},       {"PORT", "3307"},      {"CHARSET", "utf8"}};

// Registry value names do not depend on case.
std::optional<std::string> Value(const RegistryValues& values, const std::string& name) {
    for (const auto& [entry, value] : values) {
        if (Upper(entry) == Upper(name)) return value;
    }
    return std::nullopt;
}

class RegistryTest : public WinePrefixTest {
protected:
    void SetUp() override {
        WinePrefixTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        RegisterDriver("plenksetup.dll");
        const Result version = Wine({"--version"});
        // Wine 8.0's SQLWritePrivateProfileString keeps every ODBC.INI pair
        // under HKEY_CURRENT_USER, whatever the configuration mode; Windows
        // and later Wine keep a system data source's pairs beside its entry.
        pairRoot_ = version.output.rfind("wine-8.0", 0) == 0 ? "HKCU" : "HKLM";
        if (GetLayout().dataSourceLayout == "linked") {
            LinkUserDataSources();
            pairRoot_ = "HKLM";
        }
    }

    void ExpectTagSucceeds(const std::vector<std::string>& attributes) {
        const Result result = RunTag({}, attributes);
        EXPECT_EQ(0, result.exitStatus);
        EXPECT_EQ("", result.output) << "errors raised by " << attributes[0];
    }

    void ExpectDataSource(const RegistryValues& expectedPairs, bool onlyThesePairs) {
        const auto entry = QueryKey(std::string(kDataSources) + "\\shop");
        ASSERT_TRUE(entry.has_value()) << kDataSources << "\\shop does not exist";
        EXPECT_EQ(std::string(kHostDirectory) + "\\plenksetup.dll", Value(*entry, "Driver").value_or("(none)"))
            << "Driver of the system data source";
        const auto list = QueryKey(kDataSourceList);
        ASSERT_TRUE(list.has_value()) << kDataSourceList << " does not exist";
        EXPECT_EQ("MySQL", Value(*list, "shop").value_or("(none)")) << "driver of shop in " << kDataSourceList;

        const std::string pairKey = pairRoot_ + "\\Software\\ODBC\\ODBC.INI\\shop";
        const auto pairs = QueryKey(pairKey);
        ASSERT_TRUE(pairs.has_value()) << pairKey << " does not exist";
        for (const auto& [keyword, value] : expectedPairs) {
            EXPECT_EQ(value, Value(*pairs, keyword).value_or("(none)")) << keyword << " in " << pairKey;
        }
        if (onlyThesePairs) {
            for (const auto& [keyword, value] : *pairs) {
                if (Upper(keyword) == "DRIVER") continue;
                EXPECT_TRUE(Value(expectedPairs, keyword).has_value())
                    << keyword << "=" << value << " left over in " << pairKey;
            }
        }
    }

    std::string pairRoot_;
};

TEST_F(RegistryTest, AddCreatesTheSystemDataSourceWithEveryAttribute) {
    ExpectTagSucceeds(kShopAdd);
    ExpectDataSource(kFirstPairs, true);
}

TEST_F(RegistryTest, SecondAddReplacesTheDataSource) {
    ExpectTagSucceeds(kShopAdd);
    ExpectTagSucceeds(kSecondAdd);
    // Wine 8.0 removes the data source's entry but not pairs it keeps
    // elsewhere, so only where they sit beside the entry is the old OPTION
    // known to be gone.
    ExpectDataSource(kSecondPairs, pairRoot_ == "HKLM");
}

TEST_F(RegistryTest, RemoveDeletesTheDataSource) {
    ExpectTagSucceeds(kShopAdd);
    ExpectTagSucceeds({"ACTION=REMOVE", "DSN=DSN=shop"});
    EXPECT_FALSE(QueryKey(std::string(kDataSources) + "\\shop").has_value())
        << kDataSources << "\\shop still exists";
    const auto list = QueryKey(kDataSourceList);
    EXPECT_FALSE(list.has_value() && Value(*list, "shop").has_value()) << "shop still listed in " << kDataSourceList;
}

// The registry has no lines to split: a value far longer than the 999-byte
// line that unixODBC's reader takes whole is written and read back whole.
TEST_F(RegistryTest, ValueLongerThanAnIniLineIsWrittenWhole) {
    const std::string server(4000, 's');
    std::vector<std::string> attributes = kShopAdd;
    attributes[2] = "SERVER=SERVER=" + server;
    ExpectTagSucceeds(attributes);
    RegistryValues pairs = kFirstPairs;
    pairs["SERVER"] = server;
    ExpectDataSource(pairs, true);
}

// Blanks around the name are trimmed as on Linux, so that ADD and REMOVE of
// the same padded name meet the same data source.
TEST_F(RegistryTest, BlanksAroundTheNameAreTrimmed) {
    std::vector<std::string> attributes = kShopAdd;
    attributes[1] = "DSN=DSN= shop\t";
    ExpectTagSucceeds(attributes);
    ExpectDataSource(kFirstPairs, true);
    ExpectTagSucceeds({"ACTION=REMOVE", "DSN=DSN=shop "});
    EXPECT_FALSE(QueryKey(std::string(kDataSources) + "\\shop").has_value()) << kDataSources << "\\shop still exists";
}

// A host runs many pages in one process: a driver that is registered
// between two tags is installed for the second.
TEST_F(RegistryTest, DriverRegisteredBetweenTwoTagsIsInstalledForTheSecond) {
    const Result removed = Reg({"delete", kDriverKey, "/f"});
    ASSERT_EQ(0, removed.exitStatus) << "wine reg delete " << kDriverKey << ": " << removed.output;
    // Run by the host, whose registry view the command's reg.exe shares.
    const std::string registerDriver = std::string("reg add ") + kDriverKey + " /v Setup /t REG_SZ /d " +
                                       kHostDirectory + "\\plenksetup.dll /f";

    const Result result = RunTag({"--again-after", registerDriver}, {"ACTION=MODIFY"});
    EXPECT_EQ((std::vector<std::string>{
                  TagErrorLine("The MyODBC driver isn't installed."),
                  TagErrorLine("An invalid ACTION attribute (MODIFY) was specified. Valid attributes are ADD and REMOVE.")}),
              Lines(result.output))
        << "the errors of the first tag and of the second";
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_TRUE(QueryKey(kDriverKey).has_value()) << kDriverKey << " after the host's run";
}

TEST_F(RegistryTest, RemoveOfAMissingDataSourceRaisesNothing) {
    ExpectTagSucceeds({"ACTION=Remove", "DSN=DSN=nowhere"});
    EXPECT_FALSE(QueryKey(std::string(kDataSources) + "\\nowhere").has_value());
}

// On 64-bit Windows, 32-bit and 64-bit processes see HKLM\Software in views
// of their own (a 32-bit process's is Software\Wow6432Node of the 64-bit
// one): a driver registered in the other view only is not installed for this
// DLL, and the data sources it adds are not seen from the other view. (Run in
// 64-bit prefixes only.)
class RegistryViewTest : public WinePrefixTest {};

TEST_F(RegistryViewTest, AddedDataSourceIsInTheDllsOwnViewOnly) {
    const std::string other = OtherRegistryView();
    ASSERT_FALSE(other.empty()) << "a 32-bit prefix has one registry view; this test is for 64-bit ones";
    RegisterDriver("plenksetup.dll");
    const Result result = RunTag({}, kShopAdd);
    ASSERT_EQ(0, result.exitStatus) << result.output;

    const std::string entry = std::string(kDataSources) + "\\shop";
    EXPECT_TRUE(QueryKey(entry).has_value()) << entry << " in the DLL's own view";
    EXPECT_NE(0, Reg({"query", entry}, other).exitStatus) << entry << " seen in the " << other << "-bit view";
}

TEST_F(RegistryViewTest, DriverRegisteredOnlyInTheOtherViewIsNotInstalled) {
    const std::string other = OtherRegistryView();
    ASSERT_FALSE(other.empty()) << "a 32-bit prefix has one registry view; this test is for 64-bit ones";
    PlaceFixture("plenksetup.dll", hostDirectory_ / "plenksetup.dll");
    const std::string path = std::string(kHostDirectory) + "\\plenksetup.dll";
    const Result added = Reg({"add", kDriverKey, "/v", "Setup", "/t", "REG_SZ", "/d", path, "/f"}, other);
    ASSERT_EQ(0, added.exitStatus) << "wine reg add " << kDriverKey << " /reg:" << other << ": " << added.output;
    EXPECT_EQ(0, Reg({"query", kDriverKey}, other).exitStatus) << kDriverKey << " in the " << other << "-bit view";
    EXPECT_FALSE(QueryKey(kDriverKey).has_value()) << kDriverKey << " seen in the DLL's own view";

    const Result result = RunTag({}, {"ACTION=MODIFY"});
    EXPECT_EQ(std::vector<std::string>{TagErrorLine("The MyODBC driver isn't installed.")}, Lines(result.output));
    EXPECT_EQ(1, result.exitStatus);
}

}  // namespace
}  // namespace winetest
