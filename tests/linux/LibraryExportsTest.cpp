// What the built PLENK.so shows the loader: its one export, and no link to
// the ODBC installer library, which it loads on first use.
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "Sandbox.h"

namespace {

using linuxtest::RunResult;
using linuxtest::Sandbox;

// Each TEST_P below runs once for each path here. A path added to the list also needs a name of
// its own from the lambda at the end, since gtest requires unique parameter names.
const char* const kLibraries[] = {PLENK_LIBRARY, PLENK_SCRATCH_LIBRARY};

bool HaveTool(const char* path) { return access(path, X_OK) == 0; }

class LibraryExportsTest : public testing::TestWithParam<const char*> {};

TEST_P(LibraryExportsTest, ExportsOnlyProcessTagRequest) {
    // GTEST_SKIP returns only from the function it stands in, so the check for the tool is made in
    // the test body and not in a helper.
    if (!HaveTool("/usr/bin/nm")) GTEST_SKIP() << "nm is missing: apt-get install binutils";
    Sandbox sandbox;
    const RunResult result = sandbox.Run({"/usr/bin/nm", "-D", "--defined-only", GetParam()});
    ASSERT_EQ(0, result.status) << "nm's exit status; its errors: " << result.errors;
    std::set<std::string> symbols;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // nm puts the name last, so "0000000000001139 T ProcessTagRequest" gives
        // "ProcessTagRequest". A line without a space is kept whole and fails the comparison
        // instead of being lost.
        const size_t name = line.rfind(' ');
        symbols.insert(name == std::string::npos ? line : line.substr(name + 1));
    }
    // Comparing whole sets catches an extra export as well as a missing one.
    EXPECT_EQ(std::set<std::string>{"ProcessTagRequest"}, symbols) << "defined dynamic symbols";
}

// The file's NEEDED entries, as readelf shows them.
std::set<std::string> NeededLibraries(const char* file) {
    Sandbox sandbox;
    const RunResult result = sandbox.Run({"/usr/bin/readelf", "-d", file});
    EXPECT_EQ(0, result.status) << "readelf's exit status; its errors: " << result.errors;
    std::set<std::string> needed;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find("(NEEDED)");
        const size_t open = line.find('[');
        const size_t close = line.find(']');
        // A line such as "(NEEDED) Shared library: [libc.so.6]" gives "libc.so.6"; other entries
        // with brackets, such as a SONAME, are passed over.
        if (start != std::string::npos && open != std::string::npos && close > open) {
            needed.insert(line.substr(open + 1, close - open - 1));
        }
    }
    // The callers check only that names are absent, which an empty set would satisfy, so finding
    // libc proves that the parsing worked.
    EXPECT_NE(0u, needed.count("libc.so.6")) << "readelf's NEEDED entries were not read: " << result.output;
    return needed;
}

void ExpectNoInstallerLink(const char* file) {
    for (const std::string& library : NeededLibraries(file)) {
        // A substring search holds for whatever version follows: "libodbcinst.so.2" fails both
        // checks, "libodbc.so.2" only the second.
        EXPECT_EQ(std::string::npos, library.find("odbcinst")) << "NEEDED entry " << library;
        EXPECT_EQ(std::string::npos, library.find("libodbc")) << "NEEDED entry " << library;
    }
}

TEST_P(LibraryExportsTest, DoesNotLinkTheInstallerLibrary) {
    if (!HaveTool("/usr/bin/readelf")) GTEST_SKIP() << "readelf is missing: apt-get install binutils";
    ExpectNoInstallerLink(GetParam());
}

// taghost reads the records of the installer that the tag library loaded; a
// link of its own would load one before any tag asked for it.
TEST(TagHostLinksTest, DoesNotLinkTheInstallerLibrary) {
    if (!HaveTool("/usr/bin/readelf")) GTEST_SKIP() << "readelf is missing: apt-get install binutils";
    ExpectNoInstallerLink(PLENK_TAGHOST);
}

INSTANTIATE_TEST_SUITE_P(Linux, LibraryExportsTest, testing::ValuesIn(kLibraries),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // The search covers the whole path and minds case.
                             return std::string(info.param).find("scratch") == std::string::npos ? "Shipped"
                                                                                                  : "ScratchSystem";
                         });

}  // namespace
