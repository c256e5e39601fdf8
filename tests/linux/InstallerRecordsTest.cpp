// taghost's "installer:" lines: after an occurrence that raised an error, the
// reasons that unixODBC and the project's driver setup library left in the
// installer's error records, measured here for each common cause, and never a
// record of an earlier occurrence.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sandbox.h"

namespace {

using linuxtest::RunResult;
using linuxtest::Sandbox;

const std::string kDsnFileError = "Error occurred in tag CFX_PLENK: There is a problem to create the DSN file.\n";
const std::string kInvalidModify =
    "Error occurred in tag CFX_PLENK: An invalid ACTION attribute (MODIFY) was specified. Valid attributes are ADD "
    "and REMOVE.\n";
// taghost's own line after a refused ADD whose DSN value is no keyword=value pair.
const std::string kBareDsnHint =
    "taghost: the value of the attribute DSN holds no '=': each value is a whole keyword=value pair, such as "
    "DSN=DSN=...\n";

// The driver file is closed to writing as well, so the driver counts as not installed.
const std::string kDriverMissing = "Error occurred in tag CFX_PLENK: The MyODBC driver isn't installed.\n";

std::string Installer(const std::string& message) { return "installer: " + message + "\n"; }

// The setup library's reason names the file, which lies in each case's own
// sandbox: the test puts its path in place of this.
const char kSandboxDataSourceFile[] = "<odbc.ini>";
const std::string kNotWritable = std::string("The data source file ") + kSandboxDataSourceFile +
                                 " was not changed: it could not be opened for writing: Permission denied.";
const std::string kNotReadable = std::string("The data source file ") + kSandboxDataSourceFile +
                                 " was not changed: it could not be opened for reading: Permission denied.";
const std::string kReadableByEveryone =
    std::string("The data source file ") + kSandboxDataSourceFile +
    " was not changed: every account may read it, and the data source holds a password: give the file to the "
    "host's account or group first (mode 0600 owned by the host's account, or 0660 owned by root and the host's "
    "group; see \"The rights of the host's account\" in PLENK's docs/linux.md).";
// The account that runs taghost, and the group of the sandbox's odbc.ini.
const char kAccount[] = "<account>";
const char kGroup[] = "<group>";
// taghost's line after each of these: the way out, and the installed document.
const std::string kReadableByEveryoneHint =
    std::string("taghost: give the account ") + kAccount + " a data source file of its own in a directory of its "
    "own, with " + kSandboxDataSourceFile + " a link to it, as /usr/share/doc/plenk/docs/linux.md shows under "
    "\"A data source file of the host's own\"\n";
const std::string kNotReadableHint =
    std::string("taghost: the account ") + kAccount + " may not read " + kSandboxDataSourceFile +
    ": run the host as the file's owner, as a member of its group, " + kGroup + ", or as root "
    "(/usr/share/doc/plenk/docs/linux.md, \"The rights of the host's account\")\n";

// A complete ADD, with `dsn` as the DSN attribute's value and `server` as
// SERVER's; the password is there to be looked for in the output.
std::vector<std::string> Add(const std::string& dsn, const std::string& server = "SERVER=db.example.test") {
    return {"ACTION=ADD",     "DSN=" + dsn,         "SERVER=" + server,    "DATABASE=DATABASE=sales_db",
            "USERNAME=UID=app_user", "PASSWORD=PWD=Pw-s3cr3t!", "PORT=PORT=3306", "OPTION=OPTION=3"};
}

// What odbcinst.ini's Setup entry for the driver names.
enum class Setup { ProjectLibrary, MissingFile, NotALibrary, WithoutConfigDsn };

// The rights on the sandbox's configuration. All but Writable run taghost
// as nobody where the tests run as root, whom no mode stops.
enum class Rights {
    Writable,
    ReadOnly,            // odbc.ini, odbcinst.ini and their directory closed to writing
    ReadableByEveryone,  // odbc.ini 0644, as Debian installs /etc/odbc.ini
    NotReadable,         // odbc.ini closed to the account that runs taghost
};

struct RecordCase {
    const char* label;
    Setup setup;
    Rights rights;
    std::vector<std::string> arguments;  // after taghost
    std::string page;                    // standard input, for --template=-
    int status;
    std::string output;
    std::string errors;
};

std::ostream& operator<<(std::ostream& out, const RecordCase& c) { return out << c.label; }

const std::string kPage =
    "<p><CFX_PLENK ACTION='ADD' DSN='plenk_shop' SERVER='SERVER=db' DATABASE='DATABASE=d' USERNAME='UID=u' "
    "PASSWORD='PWD=Pw-s3cr3t!' PORT='PORT=1' OPTION='OPTION=3'></p>\n"
    "<p><CFX_PLENK ACTION='MODIFY'></p>\n";

// The first occurrence leaves two records; unixODBC's clearing takes one at a
// time. The second makes no installer call.
const std::string kTwoRecordPage =
    "<CFX_PLENK ACTION='ADD' DSN='DSN=plenk_shop' SERVER='SERVER=db' DATABASE='DATABASE=d' USERNAME='UID=u' "
    "PASSWORD='PWD=Pw-s3cr3t!' PORT='PORT=1' OPTION='OPTION=3'><CFX_PLENK ACTION='MODIFY'>";

std::vector<std::string> Tag(const std::vector<std::string>& attributes) {
    std::vector<std::string> arguments = {PLENK_LIBRARY, "CFX_PLENK"};
    arguments.insert(arguments.end(), attributes.begin(), attributes.end());
    return arguments;
}

const RecordCase kRecordCases[] = {
    {"AddedSaysNothing", Setup::ProjectLibrary, Rights::Writable, Tag(Add("DSN=plenk_shop")), "", 0, "", ""},
    // unixODBC cannot call the setup library and gives no more than its general text.
    {"SetupLibraryMissing", Setup::MissingFile, Rights::Writable, Tag(Add("DSN=plenk_shop")), "", 1, "",
     kDsnFileError + Installer("General installer error")},
    {"SetupLibraryNotALibrary", Setup::NotALibrary, Rights::Writable, Tag(Add("DSN=plenk_shop")), "", 1, "",
     kDsnFileError + Installer("General installer error")},
    {"SetupLibraryWithoutConfigDsn", Setup::WithoutConfigDsn, Rights::Writable, Tag(Add("DSN=plenk_shop")), "", 1, "",
     kDsnFileError + Installer("General installer error")},
    // DSN="plenk_shop" instead of DSN="DSN=plenk_shop": the list's first element is no pair.
    {"DsnValueWithoutKeyword", Setup::ProjectLibrary, Rights::Writable, Tag(Add("plenk_shop")), "", 1, "",
     kDsnFileError + Installer("An attribute is not a keyword=value pair.") + kBareDsnHint},
    {"DsnValueUnderAnotherKeyword", Setup::ProjectLibrary, Rights::Writable, Tag(Add("NAME=plenk_shop")), "", 1, "",
     kDsnFileError + Installer("The attribute list has no DSN=name pair.")},
    {"ValueRefusedBySetupLibrary", Setup::ProjectLibrary, Rights::Writable,
     Tag(Add("DSN=plenk_shop", "SERVER=db\n[Pw-s3cr3t!]")), "", 1, "",
     kDsnFileError + Installer("An attribute value contains a line break.")},
    {"NoWriteAccess", Setup::ProjectLibrary, Rights::ReadOnly, Tag(Add("DSN=plenk_shop")), "", 1, "",
     kDsnFileError + Installer(kNotWritable)},
    // Refusals for the file's rights that name the way out, as taghost's next line.
    {"ReadableByEveryone", Setup::ProjectLibrary, Rights::ReadableByEveryone, Tag(Add("DSN=plenk_shop")), "", 1, "",
     kDsnFileError + Installer(kReadableByEveryone) + kReadableByEveryoneHint},
    {"NotReadable", Setup::ProjectLibrary, Rights::NotReadable, Tag(Add("DSN=plenk_shop")), "", 1, "",
     kDsnFileError + Installer(kNotReadable) + kNotReadableHint},
    // The second occurrence makes no installer call: the first one's record is not its own.
    {"EarlierOccurrenceNotShown", Setup::ProjectLibrary, Rights::Writable,
     {"--on-error=continue", "--template=-", PLENK_LIBRARY}, kPage, 1, "<p></p>\n<p></p>\n",
     kDsnFileError + Installer("An attribute is not a keyword=value pair.") + kBareDsnHint + kInvalidModify},
    {"EarlierOccurrencesRecordsAllCleared", Setup::ProjectLibrary, Rights::ReadOnly,
     {"--on-error=continue", "--template=-", PLENK_LIBRARY}, kTwoRecordPage, 1, "",
     kDsnFileError + Installer(kNotWritable) +
         kDriverMissing},
};

class InstallerRecordsTest : public testing::TestWithParam<RecordCase> {};

TEST_P(InstallerRecordsTest, FollowTheTagsErrorLine) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    const RecordCase& c = GetParam();
    Sandbox sandbox;
    std::string setup;
    switch (c.setup) {
        case Setup::ProjectLibrary: setup = PLENK_SETUP_LIBRARY; break;
        case Setup::MissingFile: setup = sandbox.Path("missing.so"); break;
        case Setup::NotALibrary: setup = sandbox.Path("odbcinst.ini"); break;
        case Setup::WithoutConfigDsn: setup = PLENK_EMPTY_INSTALLER; break;
    }
    sandbox.WriteFile("odbcinst.ini", "[MySQL]\nDescription = MariaDB\nDriver = libmaodbc.so\nSetup = " + setup + "\n");
    sandbox.WriteFile("odbc.ini", "");
    // The host's own file: a password is never added to one that every account may read.
    ASSERT_EQ(0, chmod(sandbox.Path("odbc.ini").c_str(), 0600)) << "chmod of odbc.ini";

    std::vector<std::string> argv = {PLENK_TAGHOST};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const bool root = geteuid() == 0;
    if (c.rights != Rights::Writable) {
        // Root writes whatever the modes say, so there taghost runs as nobody,
        // to whom the sandbox is open for reading only.
        ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), root ? 0755 : 0555)) << "chmod of the sandbox";
        ASSERT_EQ(0, chmod(sandbox.Path("odbcinst.ini").c_str(), 0444)) << "chmod of odbcinst.ini";
        if (c.rights == Rights::ReadOnly) {
            // Readable through its group only (nobody's, where nobody runs taghost).
            ASSERT_EQ(0, chown(sandbox.Path("odbc.ini").c_str(), uid_t(-1), root ? 65534 : gid_t(-1)));
            ASSERT_EQ(0, chmod(sandbox.Path("odbc.ini").c_str(), 0440)) << "chmod of odbc.ini";
        } else if (c.rights == Rights::ReadableByEveryone) {
            ASSERT_EQ(0, chmod(sandbox.Path("odbc.ini").c_str(), 0644)) << "chmod of odbc.ini";
        } else {
            ASSERT_EQ(0, chmod(sandbox.Path("odbc.ini").c_str(), root ? 0600 : 0000)) << "chmod of odbc.ini";
        }
        argv = linuxtest::Unprivileged(argv);
        if (geteuid() == 0 && sandbox.Run(linuxtest::Unprivileged({PLENK_TAGHOST, "--help"})).status != 0) {
            GTEST_SKIP() << "the user nobody cannot run " << PLENK_TAGHOST
                         << "; build in a directory that every user may read, or run the tests as another user";
        }
    }
    const RunResult result = sandbox.Run(argv, {}, c.page);
    ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), 0700)) << "chmod of the sandbox back";

    struct stat file;
    ASSERT_EQ(0, stat(sandbox.Path("odbc.ini").c_str(), &file)) << "stat of odbc.ini";
    const passwd* account = getpwuid(c.rights != Rights::Writable && root ? 65534 : geteuid());
    const group* fileGroup = getgrgid(file.st_gid);
    ASSERT_TRUE(account != nullptr && fileGroup != nullptr) << "the names of the account and of the file's group";
    std::string errors = c.errors;
    for (const auto& [placeholder, text] : {std::pair<std::string, std::string>(kSandboxDataSourceFile,
                                                                              sandbox.Path("odbc.ini")),
                                            {kAccount, account->pw_name},
                                            {kGroup, fileGroup->gr_name}}) {
        for (size_t at = errors.find(placeholder); at != std::string::npos; at = errors.find(placeholder, at))
            errors.replace(at, placeholder.size(), text);
    }
    EXPECT_EQ(errors, result.errors) << "standard error";
    EXPECT_EQ(c.status, result.status) << "exit status";
    EXPECT_EQ(c.output, result.output) << "standard output";
    EXPECT_EQ(std::string::npos, (result.output + result.errors).find("s3cr3t")) << "the password in the output";
}

INSTANTIATE_TEST_SUITE_P(Linux, InstallerRecordsTest, testing::ValuesIn(kRecordCases),
                         [](const testing::TestParamInfo<RecordCase>& info) { return info.param.label; });

}  // namespace
