// The driver setup library when the installer's profile functions fail
// half-way through an ADD: over a stand-in of them that fails the Nth write
// of a value, or the data source's creation itself, the tag's ADD is
// refused and no part of the data source is left, neither its key nor its
// entry in the list of data sources.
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
    if (test.oldDataSource) {
        const Result added = Wine(TagCommand({}, kShopAdd));
        ASSERT_EQ(0, added.exitStatus) << added.output;
        ASSERT_TRUE(QueryKey(kDataSourceKey).has_value());
    }

    const Result result = Wine(TagCommand({}, kShopAdd), "", {{"PLENK_FAIL_WRITE", test.fault}});

    EXPECT_EQ(1, result.exitStatus) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("RaiseTagError: ")) << result.output;
    EXPECT_FALSE(QueryKey(kDataSourceKey).has_value()) << kDataSourceKey << " is left behind";
    // Wine 8.0 keeps the pairs apart, under HKEY_CURRENT_USER (as RegistryTest
    // says), where its SQLRemoveDSNFromIni does not reach them, nor does
    // deleting the section through SQLWritePrivateProfileString (it writes
    // an empty default value instead); Windows keeps them in the key above.
    const std::optional<RegistryValues> list = QueryKey(kDataSourceList);
    if (list) {
        for (const auto& [name, value] : *list) EXPECT_NE("SHOP", Upper(name)) << kDataSourceList << " names shop";
    }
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
