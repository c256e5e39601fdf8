// REMOVE with a driver whose setup library refuses every request: an error
// while the data source is still in Wine's registry, silence when there was
// none to remove.
#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kRemoveFailed[] = "There is a problem to remove the DSN file.";

struct RefusedRemoveCase {
    const char* name;
    bool dataSourceThere;
    std::string dsn;
    std::vector<std::string> expectedDetails;
};

class RefusedRemoveTest : public WinePrefixTest, public ::testing::WithParamInterface<RefusedRemoveCase> {};

TEST_P(RefusedRemoveTest, IsAnErrorOnlyWhileTheDataSourceIsThere) {
    const RefusedRemoveCase& test = GetParam();
    if (test.dataSourceThere) {
        RegisterDriver("plenksetup.dll");
        const Result added = RunTag({}, kShopAdd);
        ASSERT_EQ(0, added.exitStatus) << added.output;
        ASSERT_TRUE(QueryKey("HKLM\\Software\\ODBC\\ODBC.INI\\shop").has_value());
    }
    RegisterDriver("refusingsetup.dll");

    const Result result = RunTag({}, {"ACTION=REMOVE", "DSN=" + test.dsn});

    std::vector<std::string> expected;
    for (const std::string& detail : test.expectedDetails) expected.push_back(TagErrorLine(detail));
    EXPECT_EQ(expected, Lines(result.output));
    EXPECT_EQ(expected.empty() ? 0 : 1, result.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Wine, RefusedRemoveTest,
    ::testing::Values(RefusedRemoveCase{"StillThere", true, "DSN=shop", {kRemoveFailed}},
                      // Registry key names match without regard to case.
                      RefusedRemoveCase{"StillThereByAnotherCase", true, "dsn= SHOP", {kRemoveFailed}},
                      RefusedRemoveCase{"NeverThere", false, "DSN=shop", {}}),
    [](const ::testing::TestParamInfo<RefusedRemoveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winetest
