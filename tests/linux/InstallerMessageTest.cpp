// The installer binding's message lines for real: taghost and PLENK.so in a
// process where the loader cannot find libodbcinst (a loader audit module
// hides it, no system file is touched), or where the copy found lacks
// SQLConfigDataSource.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace {

using linuxtest::RunResult;
using linuxtest::Sandbox;

// Ends with its newline like the other expected lines, because the test joins them and compares
// the result with the whole of standard error.
const std::string kNotInstalledLine =
    "ODBC Installer Error: The ODBC installer DLL (ODBCCP32.DLL) is not installed on this system.\n";
const std::string kDsnFileError = "Error occurred in tag CFX_PLENK: There is a problem to create the DSN file.\n";

// `installer` is the path the copy was found under, the link libodbcinst.so.2, not the versioned
// file it points to; `program` is the resolved path of the executable.
std::string MissingFunctionLine(const std::string& program, const std::string& installer) {
    return "ODBC Installer Error: The program " + program +
           ", or one of its DLLs attempted to call the function SQLConfigDataSource which is not supported in the "
           "loaded ODBC installer DLL (" +
           installer + ").  Press OK to proceed.\n";
}

// Only the first '=' separates the attribute's name from its value: "DSN=DSN=plenk_shop" gives DSN
// the value "DSN=plenk_shop". The test looks for part of the password in the output.
const std::vector<std::string> kAdd = {"ACTION=ADD",   "DSN=DSN=plenk_shop", "SERVER=SERVER=db.example.test",
                                       "DATABASE=DATABASE=sales_db", "USERNAME=UID=app_user",
                                       "PASSWORD=PWD=Pw-s3cr3t!",    "PORT=PORT=3306", "OPTION=OPTION=3"};
const std::vector<std::string> kRemove = {"ACTION=REMOVE", "DSN=DSN=plenk_shop"};

// Hidden: no libodbcinst can be loaded at all. LackingEntry: one loads, but has no
// SQLConfigDataSource.
enum class Installer { Hidden, LackingEntry };

struct MessageCase {
    const char* label;
    Installer installer;
    std::vector<std::string> attributes;
    int exitCode;
    int messageLines;  // how many times the binding tells the user
    // Whether the tag's own error line follows the binding's message.
    bool dsnFileError;
};

std::ostream& operator<<(std::ostream& out, const MessageCase& c) { return out << c.label; }

// The same failure ends differently by action: an ADD also raises a tag error and exits with 1,
// while a REMOVE only prints the message and exits with 0.
const MessageCase kMessageCases[] = {
    {"AddWithoutInstallerTellsOnce", Installer::Hidden, kAdd, 1, 1, true},
    {"RemoveWithoutInstallerTellsOnce", Installer::Hidden, kRemove, 0, 1, false},
    {"AddWithInstallerLackingTheEntryTellsOnce", Installer::LackingEntry, kAdd, 1, 1, true},
    {"RemoveWithInstallerLackingTheEntryTellsOnce", Installer::LackingEntry, kRemove, 0, 1, false},
};

class InstallerMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(InstallerMessageTest, TellsTheUserOnStandardError) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    const MessageCase& c = GetParam();
    Sandbox sandbox;
    // An ADD without an installed driver would end in a different tag error from the one expected
    // here.
    sandbox.WriteDriverFile("MySQL");

    std::vector<std::string> environment;
    std::string line;
    if (c.installer == Installer::Hidden) {
        // "all" hides the system copy too; with "search", as in CopySelectionTest, that copy would
        // still serve the call. The first PLENK_HIDE_INSTALLER is a macro joined to the literal,
        // the second is plain text naming a variable.
        environment = {"LD_AUDIT=" PLENK_HIDE_INSTALLER, "PLENK_HIDE_INSTALLER=all"};
        line = kNotInstalledLine;
    } else {
        // A higher version than the system's, so the search copy is kept.
        const std::string directory = sandbox.Path("search");
        std::filesystem::create_directory(directory);
        std::filesystem::copy_file(PLENK_EMPTY_INSTALLER, directory + "/libodbcinst.so.9.0.0");
        // The loader searches for libodbcinst.so.2, while the version compared comes from the name
        // of the file behind the link, so both names are needed.
        std::filesystem::create_symlink("libodbcinst.so.9.0.0", directory + "/libodbcinst.so.2");
        environment = {"LD_LIBRARY_PATH=" + directory};
        line = MissingFunctionLine(std::filesystem::canonical(PLENK_TAGHOST).string(),
                                   directory + "/libodbcinst.so.2");
    }
    std::vector<std::string> argv = {PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK"};
    argv.insert(argv.end(), c.attributes.begin(), c.attributes.end());
    const RunResult result = sandbox.Run(argv, environment);

    std::string expected;
    // The message comes before the tag's error line, and a repeated message would break the
    // equality below.
    for (int i = 0; i < c.messageLines; ++i) expected += line;
    if (c.dsnFileError) expected += kDsnFileError;
    EXPECT_EQ(expected, result.errors) << "standard error";
    EXPECT_EQ(c.exitCode, result.status) << "exit status";
    // With no usable entry point, nothing may reach the setup library.
    EXPECT_EQ(std::vector<std::string>{}, sandbox.RecordLines()) << "ConfigDSN calls";
    EXPECT_EQ(std::string::npos, result.errors.find("s3cr3t")) << "the password in the output";
}

// The labels become test names, so each must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Linux, InstallerMessageTest, testing::ValuesIn(kMessageCases),
                         [](const testing::TestParamInfo<MessageCase>& info) { return info.param.label; });

}  // namespace
