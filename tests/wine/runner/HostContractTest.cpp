// The host contract in the real ABI: a CCFXException* that the host throws
// from RaiseTagError (a static object, or one made with the host's own
// operator new, which the host deletes) crosses PLENK.dll, comes back through
// RaiseHostException as the same pointer and reaches the host's own catch;
// and every string the library held when the exception passed is released on
// the way (the heap of msvcrt, which the library's strings use, is back where
// it was). The suite runs with the test host built on each C++ run-time of
// Microsoft's compilers.
#include <regex>

#include "WineSupport.h"

namespace winetest {
namespace {

struct ThrowCase {
    const char* name;
    std::string throwOption;  // --throw (a static object) or --throw-new
    bool driverRegistered;
    std::vector<std::string> attributes;
    std::string detail;
};

struct HeapUse {
    long blocks = -1;
    long bytes = -1;
};

HeapUse FindHeapUse(const std::vector<std::string>& lines, const std::string& when) {
    static const std::regex pattern(R"(heap (.+): (\d+) blocks, (\d+) bytes)");
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, pattern) && match[1] == when) {
            return {std::stol(match[2]), std::stol(match[3])};
        }
    }
    ADD_FAILURE() << "the host printed no heap use " << when;
    return {};
}

class HostExceptionTest : public WinePrefixTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(HostExceptionTest, ComesBackAsTheSamePointerAndTheLibraryReleasesItsStrings) {
    const ThrowCase& test = GetParam();
    if (test.driverRegistered) RegisterDriver("refusingsetup.dll");

    // One run printed, then 200 more silently, measured around them.
    const Result result = RunTag({test.throwOption, "--repeat", "200"}, test.attributes);
    const std::vector<std::string> lines = Lines(result.output);

    EXPECT_EQ(1, result.exitStatus) << result.output;
    ASSERT_GE(lines.size(), 3u) << result.output;
    EXPECT_EQ(TagErrorLine(test.detail), lines[0]);
    EXPECT_EQ("RaiseHostException: the host's own exception", lines[1]);
    EXPECT_EQ("caught: the host's own exception", lines[2]);

    const HeapUse before = FindHeapUse(lines, "before");
    const HeapUse whileRaising = FindHeapUse(lines, "while raising");
    const HeapUse after = FindHeapUse(lines, "after");
    // The walk sees the library's strings while they are alive...
    EXPECT_GT(whileRaising.blocks, before.blocks) << "heap blocks while the error was raised";
    // ...and none is left once the exception has passed, after 200 runs.
    EXPECT_EQ(before.blocks, after.blocks) << "heap blocks in use before and after 200 runs";
    EXPECT_EQ(before.bytes, after.bytes) << "heap bytes in use before and after 200 runs";
}

INSTANTIATE_TEST_SUITE_P(
    Wine, HostExceptionTest,
    ::testing::Values(
        // The action word, the attribute list being built and the message.
        ThrowCase{"MissingAttributeInAdd", "--throw", false,
                  {"ACTION=ADD", "DSN=DSN=shop", "SERVER=SERVER=db.example"},
                  "The required attribute DATABASE was not passed to the tag. "},
        ThrowCase{"MissingAction", "--throw", false, {}, "The required attribute ACTION was not passed to the tag. "},
        ThrowCase{"InvalidAction", "--throw", true, {"ACTION=MODIFY"},
                  "An invalid ACTION attribute (MODIFY) was specified. Valid attributes are ADD and REMOVE."},
        ThrowCase{"DriverNotInstalled", "--throw", false, {"ACTION=MODIFY"}, "The MyODBC driver isn't installed."},
        // The host's object from its own heap, freed by the host after its catch.
        ThrowCase{"HostsNewMissingAttributeInAdd", "--throw-new", false,
                  {"ACTION=ADD", "DSN=DSN=shop", "SERVER=SERVER=db.example"},
                  "The required attribute DATABASE was not passed to the tag. "},
        ThrowCase{"HostsNewInvalidAction", "--throw-new", true, {"ACTION=MODIFY"},
                  "An invalid ACTION attribute (MODIFY) was specified. Valid attributes are ADD and REMOVE."}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winetest
