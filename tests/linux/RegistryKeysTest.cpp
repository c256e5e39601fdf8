// The registry keys of the Linux platform on real files: the driver presence
// test reads odbcinst.ini, and the check after a refused REMOVE reads
// odbc.ini, each as unixODBC's own reader does. Each file is also put to
// unixODBC's odbcinst tool, so that the two readers are shown to agree.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace {

using linuxtest::RunResult;
using linuxtest::Sandbox;

const std::string kInvalidAction =
    "Error occurred in tag CFX_PLENK: An invalid ACTION attribute (MODIFY) was specified. Valid attributes are ADD "
    "and REMOVE.\n";
const std::string kDriverMissing = "Error occurred in tag CFX_PLENK: The MyODBC driver isn't installed.\n";
const std::string kRemoveFailed = "Error occurred in tag CFX_PLENK: There is a problem to remove the DSN file.\n";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Whether unixODBC's odbcinst lists a driver of that name in the sandbox.
bool OdbcinstListsDriver(const Sandbox& sandbox, const std::string& name,
                         const std::vector<std::string>& environment = {}) {
    const RunResult listing = sandbox.Run({"odbcinst", "-q", "-d"}, environment);
    if (listing.status == 127) return false;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        if (Lower(line) == "[" + Lower(name) + "]") return true;
    }
    return false;
}

bool HaveOdbcinst() {
    static const bool found = Sandbox().Run({"odbcinst", "--version"}).status != 127;
    return found;
}

#define PLENK_SKIP_WITHOUT_ODBCINST()                                                                      \
    do {                                                                                                   \
        PLENK_SKIP_WITHOUT_UNIXODBC();                                                                     \
        if (!HaveOdbcinst()) GTEST_SKIP() << "unixODBC's odbcinst tool is missing: apt-get install odbcinst"; \
    } while (0)

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// ---- The driver presence test ----

struct DriverFileCase {
    const char* label;
    std::string driverFile;
    bool installed;
};

std::ostream& operator<<(std::ostream& out, const DriverFileCase& c) { return out << c.label; }

const DriverFileCase kDriverFileCases[] = {
    {"Plain", "[MySQL]\nDriver=x\n", true},
    {"OtherCase", "[mysql]\nDriver=x\n", true},
    {"NoClosingBracket", "[MySQL\nDriver=x\n", true},
    {"BlanksInsideTheBrackets", "[ \tMySQL\v ]\nDriver=x\n", true},
    {"TextAfterTheBracket", "[MySQL] old\nDriver=x\n", true},
    {"CarriageReturns", "[MySQL\r\nDriver=x\r\n", true},
    {"EmptySectionAtTheEnd", "[Other]\nA=1\n[MySQL]", true},
    {"CommentsAndBlankLinesFirst", "# drivers\n  ; more\n\n \t\n[MySQL]\n", true},
    {"IndentedAfterTheFirstHeader", "[Other]\nA=1\n \t[MySQL]\n", true},
    {"LongLineSplitIntoAHeader", "[Other]\nx=" + Repeat('a', 997) + "[MySQL]\n", true},
    {"LongCommentSplitIntoText", "#" + Repeat('a', 1200) + "\n[MySQL]\n", false},
    {"LongLineNotSplitAtTheHeader", "[Other]\nx=" + Repeat('a', 996) + "[MySQL]\n", false},
    {"IndentedFirstHeader", "  [MySQL]\nDriver=x\n", false},
    {"TextBeforeTheFirstHeader", "junk\n[MySQL]\nDriver=x\n", false},
    {"PairBeforeTheFirstHeader", "a=b\n[MySQL]\n", false},
    {"CommentedOut", "[Other]\n;[MySQL]\n#[MySQL]\n", false},
    {"LongerName", "[MySQLx]\n", false},
    {"BracketInsideTheName", "[My]SQL]\n", false},
    {"Empty", "", false},
};

class DriverFileTest : public testing::TestWithParam<DriverFileCase> {};

TEST_P(DriverFileTest, FindsTheDriverAsUnixOdbcDoes) {
    PLENK_SKIP_WITHOUT_ODBCINST();
    const DriverFileCase& c = GetParam();
    Sandbox sandbox;
    sandbox.WriteFile("odbcinst.ini", c.driverFile);

    EXPECT_EQ(c.installed, OdbcinstListsDriver(sandbox, "MySQL")) << "odbcinst -q -d lists MySQL";
    const RunResult result = sandbox.Run({PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", "ACTION=MODIFY"});
    EXPECT_EQ(c.installed ? kInvalidAction : kDriverMissing, result.errors);
}

INSTANTIATE_TEST_SUITE_P(Linux, DriverFileTest, testing::ValuesIn(kDriverFileCases),
                         [](const testing::TestParamInfo<DriverFileCase>& info) { return info.param.label; });

// A variable that is set but empty is used as set, as unixODBC uses it: an
// empty ODBCSYSINI names the root directory, an empty ODBCINSTINI the
// directory itself, and neither holds the sandbox's driver.
TEST(DriverFileVariablesTest, AnEmptyVariableCountsAsSet) {
    PLENK_SKIP_WITHOUT_ODBCINST();
    Sandbox sandbox;
    sandbox.WriteFile("odbcinst.ini", "[MySQL]\nDriver=x\n");
    sandbox.WriteFile("drivers.ini", "[MySQL]\nDriver=x\n");
    if (std::filesystem::exists("/odbcinst.ini")) GTEST_SKIP() << "this machine has a /odbcinst.ini";

    struct Setting {
        std::vector<std::string> environment;
        bool installed;
        bool askOdbcinst;  // odbcinst creates a driver file that it does not find
    };
    const Setting settings[] = {
        {{"ODBCINSTINI=drivers.ini"}, true, true},
        {{"ODBCSYSINI="}, false, false},
        {{"ODBCINSTINI="}, false, true},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.environment[0]);
        if (setting.askOdbcinst) {
            EXPECT_EQ(setting.installed, OdbcinstListsDriver(sandbox, "MySQL", setting.environment));
        }
        const RunResult result =
            sandbox.Run({PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", "ACTION=MODIFY"}, setting.environment);
        EXPECT_EQ(setting.installed ? kInvalidAction : kDriverMissing, result.errors);
    }
}

// ---- REMOVE refused while the data source is still there ----

struct RefusedRemoveCase {
    const char* label;
    std::string dataSourceFile;  // empty: no odbc.ini at all
    std::string dsn;
    bool stillThere;
    std::vector<std::string> environment;
    // Run by an account that may read odbc.ini but not write it: the
    // existence test must ask for no more than reading.
    bool readOnly = false;
};

std::ostream& operator<<(std::ostream& out, const RefusedRemoveCase& c) { return out << c.label; }

const std::string kShop = "[ODBC Data Sources]\nshop=MySQL\n\n[shop]\nDriver=MySQL\nSERVER=127.0.0.1\n";

const RefusedRemoveCase kRefusedRemoveCases[] = {
    {"StillThere", kShop, "DSN=shop", true, {}},
    {"NameInOtherCase", kShop, "DSN=SHOP", true, {}},
    {"KeywordInOtherCaseWithBlanks", kShop, " dsn = shop\t", true, {}},
    {"DriversFileRenamedDataSourcesFileNot", kShop, "DSN=shop", true, {"ODBCINSTINI=drivers.ini"}},
    {"NoDataSourceFile", "", "DSN=shop", false, {}},
    {"OtherDataSource", kShop, "DSN=other", false, {}},
    {"ValueWithoutKeyword", kShop, "shop", false, {}},
    {"AnotherKeyword", kShop, "SERVER=shop", false, {}},
    {"EmptyName", kShop, "DSN=", false, {}},
    {"TheListOfDataSources", kShop, "DSN=ODBC Data Sources", false, {}},
    {"NameWithBackslash", "[a\\b]\nDriver=MySQL\n", "DSN=a\\b", false, {}},
    {"StillThereForAReader", kShop, "DSN=shop", true, {}, true},
    {"OtherDataSourceForAReader", kShop, "DSN=other", false, {}, true},
};

class RefusedRemoveTest : public testing::TestWithParam<RefusedRemoveCase> {};

// The driver's setup library cannot be loaded, so unixODBC refuses every request.
TEST_P(RefusedRemoveTest, IsAnErrorOnlyWhileTheDataSourceIsThere) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    const RefusedRemoveCase& c = GetParam();
    Sandbox sandbox;
    const std::string driver = "[MySQL]\nSetup=" + sandbox.Path("missing-setup.so") + "\n";
    sandbox.WriteFile("odbcinst.ini", driver);
    sandbox.WriteFile("drivers.ini", driver);
    if (!c.dataSourceFile.empty()) sandbox.WriteFile("odbc.ini", c.dataSourceFile);

    std::vector<std::string> argv = {PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", "ACTION=REMOVE", "DSN=" + c.dsn};
    if (c.readOnly) {
        // Root may write whatever the modes say, so there taghost runs as nobody.
        ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), geteuid() == 0 ? 0755 : 0700)) << "chmod of the sandbox";
        ASSERT_EQ(0, chmod(sandbox.Path("odbc.ini").c_str(), 0444)) << "chmod of odbc.ini";
        argv = linuxtest::Unprivileged(argv);
        if (geteuid() == 0 && sandbox.Run(linuxtest::Unprivileged({PLENK_TAGHOST, "--help"})).status != 0) {
            ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), 0700));
            GTEST_SKIP() << "the user nobody cannot run " << PLENK_TAGHOST
                         << "; build in a directory that every user may read, or run the tests as another user";
        }
    }
    const RunResult result = sandbox.Run(argv, c.environment);
    ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), 0700)) << "chmod of the sandbox back";
    // unixODBC's own reason follows the tag's error: it could not load the setup library.
    EXPECT_EQ(c.stillThere ? kRemoveFailed + "installer: General installer error\n" : "", result.errors);
    EXPECT_EQ(c.stillThere ? 1 : 0, result.status) << "exit status";
}

INSTANTIATE_TEST_SUITE_P(Linux, RefusedRemoveTest, testing::ValuesIn(kRefusedRemoveCases),
                         [](const testing::TestParamInfo<RefusedRemoveCase>& info) { return info.param.label; });

// A setup library that succeeds is believed, whatever the file still says.
TEST(RemoveTest, AnAcceptedRemoveIsNoError) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    Sandbox sandbox;
    sandbox.WriteDriverFile("MySQL");
    sandbox.WriteFile("odbc.ini", kShop);
    const RunResult result = sandbox.Run({PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", "ACTION=REMOVE", "DSN=DSN=shop"});
    EXPECT_EQ("", result.errors);
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(1u, sandbox.RecordLines().size()) << "ConfigDSN calls";
}

// ---- Module file names ----

// The installer found through a relative library path is named by the path it
// was loaded from, even after the host has changed its working directory.
TEST(ModuleFileNameTest, ARelativeLoaderNameStaysTheFileThatWasLoaded) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    Sandbox sandbox;
    sandbox.WriteDriverFile("MySQL");
    const std::string directory = sandbox.Path("search");
    std::filesystem::create_directory(directory);
    // A higher version than the system's, so the search copy is kept.
    std::filesystem::copy_file(PLENK_EMPTY_INSTALLER, directory + "/libodbcinst.so.9.0.0");
    std::filesystem::create_symlink("libodbcinst.so.9.0.0", directory + "/libodbcinst.so.2");

    testsupport::ProgramOptions options;
    options.environment["ODBCSYSINI"] = sandbox.Directory();
    options.environment["LD_LIBRARY_PATH"] = "search";
    options.workingDirectory = sandbox.Directory();
    const RunResult result = testsupport::RunProgram(
        {PLENK_INSTALLER_PROBE, "--again-in=/", PLENK_LIBRARY, "ACTION=REMOVE", "DSN=DSN=shop"}, options);

    const std::string line = "ODBC Installer Error: The program " +
                             std::filesystem::canonical(PLENK_INSTALLER_PROBE).string() +
                             ", or one of its DLLs attempted to call the function SQLConfigDataSource which is not "
                             "supported in the loaded ODBC installer DLL (" +
                             directory + "/libodbcinst.so.2).  Press OK to proceed.\n";
    EXPECT_EQ(line + line, result.errors);
    EXPECT_EQ(0, result.status);
}

}  // namespace
