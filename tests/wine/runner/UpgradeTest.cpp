// The upgrade from 1.1.0 as a Windows site makes it: data sources that
// 1.1.0's PLENK.dll added, the DLL replaced by this one, and the next tags
// working as the upgrade note says, with no right beyond 1.1.0's: each ADD
// and REMOVE of an old data source lands, the others are kept as they were,
// and nothing is left of the record, neither inside ODBC.INI nor beside it.
#include <cstdlib>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kDataSources[] = "HKLM\\Software\\ODBC\\ODBC.INI";
constexpr char kDataSourceList[] = "HKLM\\Software\\ODBC\\ODBC.INI\\ODBC Data Sources";
constexpr char kRecord[] = "HKLM\\Software\\ODBC\\ODBC.INI\\(PLENK prior state)";
constexpr char kBesideDataSources[] = "HKLM\\Software\\ODBC\\PLENK.Pending";

std::vector<std::string> AddOf(const std::string& name, const std::string& server) {
    return {"ACTION=ADD",         "DSN=DSN=" + name,     "SERVER=SERVER=" + server, "DATABASE=DATABASE=sales",
            "USERNAME=UID=clerk", "PASSWORD=PWD=s3cret", "PORT=PORT=3306",          "OPTION=OPTION=3"};
}

class UpgradeTest : public WinePrefixTest {
protected:
    void SetUp() override {
        WinePrefixTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const char* release = std::getenv("PLENK_WINE_RELEASE_DLL");
        if (release == nullptr || !fs::exists(release)) {
            if (std::getenv("CI") != nullptr) FAIL() << "1.1.0's PLENK.dll was not built (PLENK_WINE_RELEASE_DLL)";
            GTEST_SKIP() << "1.1.0's PLENK.dll was not built: its release commit is not in this clone";
        }
        releaseDll_ = release;
        RegisterDriver("plenksetup.dll");
        if (HasFatalFailure()) return;
        LinkUserDataSources();
    }

    void UseDll(const fs::path& dll) {
        fs::remove(hostDirectory_ / "PLENK.dll");
        fs::copy_file(dll, hostDirectory_ / "PLENK.dll");
    }

    std::optional<RegistryValues> DataSource(const std::string& name) {
        return QueryKey(std::string(kDataSources) + "\\" + name);
    }

    bool Listed(const std::string& name) {
        const std::optional<RegistryValues> list = QueryKey(kDataSourceList);
        if (!list) return false;
        for (const auto& [entry, value] : *list) {
            if (Upper(entry) == Upper(name)) return true;
        }
        return false;
    }

    fs::path releaseDll_;
};

TEST_F(UpgradeTest, TheNextTagsAfterReplacingTheDllWork) {
    UseDll(releaseDll_);
    for (const std::string name : {"shop", "stock", "kept"}) {
        const Result added = RunTag({}, AddOf(name, "old"));
        ASSERT_EQ(0, added.exitStatus) << "1.1.0's ADD of " << name << ": " << added.output;
    }
    const std::optional<RegistryValues> kept = DataSource("kept");
    ASSERT_TRUE(kept.has_value());

    UseDll(GetLayout().plenkDll);
    const Result replaced = RunTag({}, AddOf("shop", "new"));
    const Result removed = RunTag({}, {"ACTION=REMOVE", "DSN=DSN=stock"});
    const Result added = RunTag({}, AddOf("fresh", "new"));

    EXPECT_EQ(0, replaced.exitStatus) << replaced.output;
    EXPECT_EQ(0, removed.exitStatus) << removed.output;
    EXPECT_EQ(0, added.exitStatus) << added.output;
    EXPECT_EQ("new", DataSource("shop").value_or(RegistryValues{})["SERVER"]) << "the replacing ADD did not land";
    EXPECT_TRUE(Listed("shop"));
    EXPECT_FALSE(DataSource("stock").has_value()) << "the REMOVE did not land";
    EXPECT_FALSE(Listed("stock"));
    EXPECT_TRUE(DataSource("fresh").has_value());
    EXPECT_TRUE(Listed("fresh"));
    EXPECT_EQ(kept, DataSource("kept")) << "a data source that no tag named was changed";
    EXPECT_TRUE(Listed("kept"));
    EXPECT_NE(0, Reg({"query", kRecord}).exitStatus) << "the record is left after the tags";
    EXPECT_NE(0, Reg({"query", kBesideDataSources}).exitStatus) << "a record was made beside ODBC.INI";
}

}  // namespace
}  // namespace winetest
