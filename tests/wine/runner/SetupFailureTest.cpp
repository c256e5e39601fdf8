// The driver setup library when the installer's profile functions fail
// half-way through an ADD: over a stand-in of them that fails the Nth write
// of a value, or the data source's creation itself, the tag's ADD is
// refused and no part of the new data source is left, neither its key nor
// its entry in the list of data sources; an old data source that the setup
// library removed before it wrote is back as it was.
#include <algorithm>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kDataSourceKey[] = "HKLM\\Software\\ODBC\\ODBC.INI\\shop";
constexpr char kDataSourceList[] = "HKLM\\Software\\ODBC\\ODBC.INI\\ODBC Data Sources";

struct SetupFailureCase {
    const char* name;
    std::string fault;  // PLENK_FAIL_WRITE
    bool oldDataSource;  // a data source "shop" there before
};
void PrintTo(const SetupFailureCase& test, std::ostream* out) { *out << test.name; }

class SetupFailureTest : public WinePrefixTest, public ::testing::WithParamInterface<SetupFailureCase> {};

TEST_P(SetupFailureTest, LeavesNoHalfWrittenDataSource) {
    const SetupFailureCase& test = GetParam();
    PlaceFixture("failingodbccp32.dll", hostDirectory_ / "failingodbccp32.dll");
    RegisterDriver("plenksetup-failing.dll");
    std::optional<RegistryValues> old;
    if (test.oldDataSource) {
        const Result added = Wine(TagCommand({}, kShopAdd));
        ASSERT_EQ(0, added.exitStatus) << added.output;
        old = QueryKey(kDataSourceKey);
        ASSERT_TRUE(old.has_value());
    }

    const Result result = Wine(TagCommand({}, kShopAdd), "", {{"PLENK_FAIL_WRITE", test.fault}});

    EXPECT_EQ(1, result.exitStatus) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("RaiseTagError: ")) << result.output;
    EXPECT_EQ(old, QueryKey(kDataSourceKey)) << kDataSourceKey << (old ? " is not the old one" : " is left behind");
    // Wine 8.0 keeps the pairs apart, under HKEY_CURRENT_USER (as RegistryTest
    // says), where its SQLRemoveDSNFromIni does not reach them, nor does
    // deleting the section through SQLWritePrivateProfileString (it writes
    // an empty default value instead); Windows keeps them in the key above.
    const std::optional<RegistryValues> list = QueryKey(kDataSourceList);
    bool listed = false;
    if (list) {
        for (const auto& [name, value] : *list) listed = listed || Upper(name) == "SHOP";
    }
    EXPECT_EQ(test.oldDataSource, listed) << kDataSourceList << (listed ? " names shop" : " lost the old shop");
}

INSTANTIATE_TEST_SUITE_P(
    Wine, SetupFailureTest,
    ::testing::Values(SetupFailureCase{"FirstValue", "1", false}, SetupFailureCase{"ThirdValue", "3", false},
                      // kShopAdd writes six values besides its name.
                      SetupFailureCase{"LastValue", "6", false}, SetupFailureCase{"LastValueOverAnOldOne", "6", true},
                      SetupFailureCase{"TheDataSourceItself", "dsn", false}),
    [](const ::testing::TestParamInfo<SetupFailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winetest
