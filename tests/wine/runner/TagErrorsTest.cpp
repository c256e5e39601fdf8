// The tag's error texts with the real registry and Wine's ODBC installer,
// raised to a host whose RaiseTagError returns, so that every error of one
// tag occurrence shows.
#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kDriverNotInstalled[] = "The MyODBC driver isn't installed.";
constexpr char kCreateFailed[] = "There is a problem to create the DSN file.";

struct ErrorCase {
    const char* name;
    std::string setupLibrary;  // registered as the driver's; none: no driver key
    std::vector<std::string> attributes;
    std::vector<std::string> expectedDetails;
};

class TagErrorTest : public WinePrefixTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(TagErrorTest, RaisesTheTextsOfItsCause) {
    const ErrorCase& test = GetParam();
    if (!test.setupLibrary.empty()) RegisterDriver(test.setupLibrary);

    const Result result = RunTag({}, test.attributes);

    std::vector<std::string> expected;
    for (const std::string& detail : test.expectedDetails) expected.push_back(TagErrorLine(detail));
    EXPECT_EQ(expected, Lines(result.output));
    EXPECT_EQ(expected.empty() ? 0 : 1, result.exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Wine, TagErrorTest,
    ::testing::Values(
        ErrorCase{"UnknownActionWithoutDriver", "", {"ACTION=MODIFY"}, {kDriverNotInstalled}},
        ErrorCase{"UnknownActionWithDriver",
                  "plenksetup.dll",
                  {"ACTION=MODIFY"},
                  {"An invalid ACTION attribute (MODIFY) was specified. Valid attributes are ADD and REMOVE."}},
        // Nothing is trimmed, and the word is echoed as given.
        ErrorCase{"ActionWithBlanks",
                  "plenksetup.dll",
                  {"ACTION= add "},
                  {"An invalid ACTION attribute ( add ) was specified. Valid attributes are ADD and REMOVE."}},
        ErrorCase{"SetupLibraryRefusesTheAdd", "refusingsetup.dll", kShopAdd, {kCreateFailed}},
        // The host returns from the first error; the entry goes on with the
        // empty text it gets for ACTION.
        ErrorCase{"MissingActionWithoutDriver",
                  "",
                  {},
                  {"The required attribute ACTION was not passed to the tag. ", kDriverNotInstalled}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winetest
