// The registry keys of the Linux platform on real files: the driver presence
// test reads odbcinst.ini, and the check after a refused REMOVE reads
// odbc.ini, each as unixODBC's own reader does. Each file is also put to
// unixODBC's odbcinst tool, so that the two readers are shown to agree.
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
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

// Whether unixODBC's odbcinst lists a section of that name in the sandbox:
// `what` is -d for the drivers, -s -l for the system data sources.
bool OdbcinstLists(const Sandbox& sandbox, const std::vector<std::string>& what, const std::string& name,
                   const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {"odbcinst", "-q"};
    argv.insert(argv.end(), what.begin(), what.end());
    const RunResult listing = sandbox.Run(argv, environment);
    if (listing.status == 127) return false;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        if (Lower(line) == "[" + Lower(name) + "]") return true;
    }
    return false;
}

bool OdbcinstListsDriver(const Sandbox& sandbox, const std::string& name,
                         const std::vector<std::string>& environment = {}) {
    return OdbcinstLists(sandbox, {"-d"}, name, environment);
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

// A reader that takes a file in blocks, as one of a 16 KB buffer does, must
// carry a header and the piece it stands in over from one block to the next.
constexpr size_t kReadBuffer = 16384;

// A section [Other] of 64-byte lines, `length` bytes in all (at least 72), so
// that whatever follows it starts at that offset in the file.
std::string Filler(size_t length) {
    std::string text = "[Other]\n";
    const size_t lines = (length - text.size()) / 64;
    const size_t rest = (length - text.size()) % 64;
    for (size_t i = 0; i < lines; ++i) text += "k=" + Repeat('v', 61) + "\n";
    if (rest >= 3) {
        text += "k=" + Repeat('v', rest - 3) + "\n";
    } else if (rest > 0) {
        text.insert(text.size() - 1, rest, 'v');
    }
    return text;
}

// What stands at a file's name where a file should: opening a FIFO waits for
// a writer, and a device may read for ever.
enum class FileKind { Regular, Fifo, Directory, Socket, LinkToADevice };

// Makes `name` in the sandbox a file of that kind (a regular one holds
// `contents`); says why it could not, empty when it did.
std::string MakeFile(const Sandbox& sandbox, const std::string& name, FileKind kind, const std::string& contents) {
    const std::string path = sandbox.Path(name);
    switch (kind) {
        case FileKind::Regular: sandbox.WriteFile(name, contents); return "";
        case FileKind::Fifo: return mkfifo(path.c_str(), 0600) == 0 ? "" : "mkfifo: " + std::string(strerror(errno));
        case FileKind::Directory: return mkdir(path.c_str(), 0700) == 0 ? "" : "mkdir: " + std::string(strerror(errno));
        case FileKind::LinkToADevice:
            return symlink("/dev/zero", path.c_str()) == 0 ? "" : "symlink: " + std::string(strerror(errno));
        case FileKind::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) return "the sandbox's path is too long for a socket";
            memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool bound =
                socketFd >= 0 && bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            const std::string why = bound ? "" : "socket: " + std::string(strerror(errno));
            if (socketFd >= 0) close(socketFd);
            return why;
        }
    }
    return "unknown kind";
}

// A tag that waits on a file for longer than this is taken to hang.
constexpr int kTagTimeoutSeconds = 30;

// The environment with "{sandbox}" standing for the sandbox's directory.
std::vector<std::string> Expanded(const Sandbox& sandbox, std::vector<std::string> environment) {
    for (std::string& entry : environment) {
        const size_t at = entry.find("{sandbox}");
        if (at != std::string::npos) entry.replace(at, 9, sandbox.Directory());
    }
    return environment;
}

// Runs argv in the sandbox within kTagTimeoutSeconds.
RunResult RunBounded(const Sandbox& sandbox, const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment = {}) {
    testsupport::ProgramOptions options = sandbox.Options(Expanded(sandbox, environment));
    options.timeoutSeconds = kTagTimeoutSeconds;
    return testsupport::RunProgram(argv, options);
}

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
    // The name ends at the first ']', and at a NUL, which ends the reader's text of the line.
    {"TextAndBracketAfterTheBracket", "[Other]\nA=1\n[MySQL] ] x\nDriver=x\n", true},
    {"DoubledClosingBracket", "[Other]\nA=1\n[MySQL]]\nDriver=x\n", true},
    {"NulInsideTheName", std::string("[Other]\nA=1\n[MySQL") + '\0' + "x]\nDriver=x\n", true},
    {"Empty", "", false},
    // Files longer than one read: about 19 KB, as a hundred drivers make.
    {"LongFileSectionInTheFirstRead", "[MySQL]\nDriver=x\n" + Filler(19000), true},
    {"LongFileHeaderAcrossTheReads", Filler(kReadBuffer - 3) + "[MySQL]\nDriver=x\n", true},
    {"LongFileHeaderStartsTheSecondRead", Filler(kReadBuffer) + "[MySQL]\nDriver=x\n", true},
    {"LongFileSectionInTheLastRead", Filler(19000) + "[MySQL]\nDriver=x\n", true},
    {"LongFileLongLineSplitIntoAHeaderAcrossTheReads", Filler(kReadBuffer - 500) + "x=" + Repeat('a', 997) + "[MySQL]\n",
     true},
    {"LongFileLongLineNotSplitAtTheHeaderAcrossTheReads",
     Filler(kReadBuffer - 500) + "x=" + Repeat('a', 996) + "[MySQL]\n", false},
    {"LongFileWithoutTheSection", Filler(19000) + "[MySQLx]\nDriver=x\n", false},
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

// A driver file that is no regular file is no driver, and is answered at
// once: the tag must not wait for a FIFO's writer or read a device for ever.
// (ADD and REMOVE then wait in unixODBC itself, whose reader opens
// odbcinst.ini to find the driver's setup library.)
struct DriverFileKindCase {
    const char* label;
    FileKind kind;
};

std::ostream& operator<<(std::ostream& out, const DriverFileKindCase& c) { return out << c.label; }

const DriverFileKindCase kDriverFileKindCases[] = {
    {"Fifo", FileKind::Fifo},
    {"LinkToADevice", FileKind::LinkToADevice},
    {"Socket", FileKind::Socket},
    {"Directory", FileKind::Directory},
};

class DriverFileKindTest : public testing::TestWithParam<DriverFileKindCase> {};

TEST_P(DriverFileKindTest, IsNotInstalledAndAnsweredAtOnce) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    Sandbox sandbox;
    ASSERT_EQ("", MakeFile(sandbox, "odbcinst.ini", GetParam().kind, ""));
    const RunResult result = RunBounded(sandbox, {PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", "ACTION=MODIFY"});
    EXPECT_FALSE(result.timedOut) << "the tag waited " << kTagTimeoutSeconds << " s on odbcinst.ini";
    EXPECT_EQ(kDriverMissing, result.errors);
    EXPECT_EQ(1, result.status) << "exit status";
}

INSTANTIATE_TEST_SUITE_P(Linux, DriverFileKindTest, testing::ValuesIn(kDriverFileKindCases),
                         [](const testing::TestParamInfo<DriverFileKindCase>& info) { return info.param.label; });

// The driver counts as installed only where the tag's account may write the
// driver file as well as read it (full access to the driver's key), and the
// test asks for that right without opening the file for writing: as root on
// overlayfs such an open copies the file into the container's own layer.
struct DriverFileAccessCase {
    const char* label;
    mode_t mode;
    bool unprivileged;  // taghost runs as nobody, who does not own the file
    bool installed;
};

std::ostream& operator<<(std::ostream& out, const DriverFileAccessCase& c) { return out << c.label; }

const DriverFileAccessCase kDriverFileAccessCases[] = {
    {"WritableForTheAccount", 0644, false, true},
    {"ReadOnlyForTheAccount", 0644, true, false},
    {"UnreadableForTheAccount", 0600, true, false},
};

class DriverFileAccessTest : public testing::TestWithParam<DriverFileAccessCase> {};

TEST_P(DriverFileAccessTest, IsAskedWithoutOpeningForWriting) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    const DriverFileAccessCase& c = GetParam();
    Sandbox sandbox;
    sandbox.WriteFile("odbcinst.ini", "[MySQL]\nDriver=x\n");
    ASSERT_EQ(0, chmod(sandbox.Path("odbcinst.ini").c_str(), c.mode));
    std::vector<std::string> argv = {PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", "ACTION=MODIFY"};
    if (c.unprivileged) {
        if (geteuid() != 0) GTEST_SKIP() << "runs taghost as nobody, which needs root: run the tests as root";
        ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), 0755)) << "chmod of the sandbox";
        argv = linuxtest::Unprivileged(argv);
        if (sandbox.Run(linuxtest::Unprivileged({PLENK_TAGHOST, "--help"})).status != 0) {
            ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), 0700));
            GTEST_SKIP() << "the user nobody cannot run " << PLENK_TAGHOST
                         << "; build in a directory that every user may read, or run the tests as another user";
        }
    }
    // A file opened for writing and closed again, whether written or not.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_LE(0, watch);
    ASSERT_LE(0, inotify_add_watch(watch, sandbox.Path("odbcinst.ini").c_str(), IN_CLOSE_WRITE));
    const RunResult result = sandbox.Run(argv);
    alignas(inotify_event) char events[4096];
    const ssize_t closedAfterWriting = read(watch, events, sizeof events);
    close(watch);
    ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), 0700)) << "chmod of the sandbox back";
    EXPECT_EQ(c.installed ? kInvalidAction : kDriverMissing, result.errors);
    EXPECT_GT(0, closedAfterWriting) << "odbcinst.ini was opened for writing";
}

INSTANTIATE_TEST_SUITE_P(Linux, DriverFileAccessTest, testing::ValuesIn(kDriverFileAccessCases),
                         [](const testing::TestParamInfo<DriverFileAccessCase>& info) { return info.param.label; });

// Where odbcinst.ini is no regular file the installer would wait on it for
// good (it opens the file blocking, to find the driver's setup library): ADD
// and REMOVE raise their error at once instead, the REMOVE while the data
// source is still there.
struct UninstallableDriverFileCase {
    const char* label;
    FileKind kind;
    const char* action;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const UninstallableDriverFileCase& c) { return out << c.label; }

const std::string kCreateFailed = "Error occurred in tag CFX_PLENK: There is a problem to create the DSN file.\n";

const UninstallableDriverFileCase kUninstallableDriverFileCases[] = {
    {"FifoAdd", FileKind::Fifo, "ADD", kCreateFailed},
    {"FifoRemove", FileKind::Fifo, "REMOVE", kRemoveFailed},
    {"LinkToADeviceAdd", FileKind::LinkToADevice, "ADD", kCreateFailed},
    {"LinkToADeviceRemove", FileKind::LinkToADevice, "REMOVE", kRemoveFailed},
};

class UninstallableDriverFileTest : public testing::TestWithParam<UninstallableDriverFileCase> {};

TEST_P(UninstallableDriverFileTest, FailsTheRequestAtOnce) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    const UninstallableDriverFileCase& c = GetParam();
    Sandbox sandbox;
    ASSERT_EQ("", MakeFile(sandbox, "odbcinst.ini", c.kind, ""));
    sandbox.WriteFile("odbc.ini", "[shop]\nDriver=MySQL\nSERVER=127.0.0.1\n");
    std::vector<std::string> argv = {PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", std::string("ACTION=") + c.action,
                                     "DSN=DSN=shop"};
    if (std::string(c.action) == "ADD") {
        for (const char* pair : {"SERVER=SERVER=x", "DATABASE=DATABASE=d", "USERNAME=UID=u", "PASSWORD=PWD=p",
                                 "PORT=PORT=1", "OPTION=OPTION=3"})
            argv.push_back(pair);
    }
    const RunResult result = RunBounded(sandbox, argv);
    EXPECT_FALSE(result.timedOut) << "the tag waited " << kTagTimeoutSeconds << " s on odbcinst.ini";
    EXPECT_EQ(c.expected, result.errors);
    EXPECT_EQ(1, result.status) << "exit status";
}

INSTANTIATE_TEST_SUITE_P(Linux, UninstallableDriverFileTest, testing::ValuesIn(kUninstallableDriverFileCases),
                         [](const testing::TestParamInfo<UninstallableDriverFileCase>& info) { return info.param.label; });

// A variable that is set but empty is used as set, as unixODBC uses it: an
// empty ODBCSYSINI names the root directory, an empty ODBCINSTINI the
// directory itself, and neither holds the sandbox's driver. PLENK_scratch's
// built-in directory is one of the tests' own that holds the driver too, so
// that an empty ODBCSYSINI taken for an unset one would find it.
TEST(DriverFileVariablesTest, AnEmptyVariableCountsAsSet) {
    PLENK_SKIP_WITHOUT_ODBCINST();
    Sandbox sandbox;
    sandbox.WriteFile("odbcinst.ini", "[MySQL]\nDriver=x\n");
    sandbox.WriteFile("drivers.ini", "[MySQL]\nDriver=x\n");
    if (std::filesystem::exists("/odbcinst.ini")) GTEST_SKIP() << "this machine has a /odbcinst.ini";
    std::filesystem::create_directories(PLENK_SCRATCH_ODBC_SYSCONFDIR);
    testsupport::WriteFile(PLENK_SCRATCH_ODBC_SYSCONFDIR "/odbcinst.ini", "[MySQL]\nDriver=x\n");

    struct Setting {
        std::vector<std::string> environment;
        bool installed;
        bool askOdbcinst;  // odbcinst creates a driver file that it does not find, and has its own built-in directory
    };
    const Setting settings[] = {
        {{"ODBCINSTINI=drivers.ini"}, true, true},
        {{"ODBCSYSINI"}, true, false},  // unset: the built-in directory
        {{"ODBCSYSINI="}, false, false},
        {{"ODBCINSTINI="}, false, true},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.environment[0]);
        if (setting.askOdbcinst) {
            EXPECT_EQ(setting.installed, OdbcinstListsDriver(sandbox, "MySQL", setting.environment));
        }
        const RunResult result =
            sandbox.Run({PLENK_TAGHOST, PLENK_SCRATCH_LIBRARY, "CFX_PLENK", "ACTION=MODIFY"}, setting.environment);
        EXPECT_EQ(setting.installed ? kInvalidAction : kDriverMissing, result.errors);
    }
}

// A host runs many pages in one process: a driver that unixODBC's own tool
// registers between two tags is installed for the second.
TEST(DriverRegisteredBetweenTagsTest, IsInstalledForTheSecondTag) {
    PLENK_SKIP_WITHOUT_ODBCINST();
    Sandbox sandbox;
    sandbox.WriteFile("odbcinst.ini", "[PostgreSQL]\nDriver=x\n");
    sandbox.WriteFile("mysql-driver.ini", "[MySQL]\nDescription=MariaDB Connector/ODBC\nDriver=x\n");
    const std::string registerDriver = "odbcinst -i -d -f '" + sandbox.Path("mysql-driver.ini") + "' >&2";

    const RunResult result =
        sandbox.Run({PLENK_INSTALLER_PROBE, "--again-after=" + registerDriver, PLENK_LIBRARY, "ACTION=MODIFY"});
    ASSERT_EQ(0, result.status) << "probe's exit status; its errors: " << result.errors;
    EXPECT_TRUE(OdbcinstListsDriver(sandbox, "MySQL")) << "odbcinst -q -d lists MySQL after the registration";
    EXPECT_EQ("tag-error The MyODBC driver isn't installed.\n"
              "tag-error An invalid ACTION attribute (MODIFY) was specified. Valid attributes are ADD and REMOVE.\n",
              result.output)
        << "the errors of the first tag and of the second";
}

// ---- REMOVE refused while the data source is still there ----

struct RefusedRemoveCase {
    const char* label;
    std::string dataSourceFile;  // empty: no odbc.ini at all
    std::string dsn;
    bool stillThere;
    std::vector<std::string> environment;
    // Not -1: odbc.ini gets this mode and taghost runs as an account
    // that it does not own. Read-only: the existence test must ask for no more
    // than reading. Unreadable: nobody can tell, which is no success.
    int unprivilegedMode = -1;
    // odbc.ini no regular file: nobody can tell either, and nobody may wait.
    FileKind kind = FileKind::Regular;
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
    {"HeaderWithTextAndBracketAfterTheName", "[a]\nK=1\n[shop] ] x\nDriver=MySQL\n", "DSN=shop", true, {}},
    {"HeaderWithDoubledClosingBracket", "[a]\nK=1\n[shop]]\nDriver=MySQL\n", "DSN=shop", true, {}},
    {"HeaderWithNulInsideTheName", std::string("[a]\nK=1\n[shop") + '\0' + "x]\nDriver=MySQL\n", "DSN=shop", true, {}},
    {"StillThereForAReader", kShop, "DSN=shop", true, {}, 0444},
    {"OtherDataSourceForAReader", kShop, "DSN=other", false, {}, 0444},
    {"UnreadableForTheAccount", kShop, "DSN=other", true, {}, 0000},
    // Files longer than one read: 19 KB, as 150 data sources make.
    {"LongFileDataSourceInTheFirstRead", kShop + Filler(19000), "DSN=shop", true, {}},
    {"LongFileHeaderAcrossTheReads", Filler(kReadBuffer - 3) + "[shop]\nDriver=MySQL\n", "DSN=shop", true, {}},
    {"LongFileDataSourceInTheLastRead", Filler(19000) + "[shop]\nDriver=MySQL\n", "DSN=shop", true, {}},
    {"LongFileWithoutTheDataSource", Filler(19000) + "[shopx]\nDriver=MySQL\n", "DSN=shop", false, {}},
    // Whatever stands there, a file that cannot be read to its end cannot tell.
    {"DataSourceFileIsAFifo", "", "DSN=other", true, {}, -1, FileKind::Fifo},
    {"DataSourceFileIsALinkToADevice", "", "DSN=other", true, {}, -1, FileKind::LinkToADevice},
    {"DataSourceFileIsASocket", "", "DSN=other", true, {}, -1, FileKind::Socket},
    {"DataSourceFileIsADirectory", "", "DSN=other", true, {}, -1, FileKind::Directory},
    {"ReadFailsAfterTheOpen", kShop, "DSN=other", true,
     {"LD_PRELOAD=" PLENK_FAILING_READ, "PLENK_FAIL_READS_OF={sandbox}/odbc.ini",
      "ASAN_OPTIONS=verify_asan_link_order=0"}},
    // The directory is a file: no odbc.ini, so nothing to remove.
    {"DirectoryIsAFile", kShop, "DSN=shop", false, {"ODBCSYSINI={sandbox}/odbc.ini"}},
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
    if (!c.dataSourceFile.empty() || c.kind != FileKind::Regular) {
        ASSERT_EQ("", MakeFile(sandbox, "odbc.ini", c.kind, c.dataSourceFile));
    }

    std::vector<std::string> argv = {PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", "ACTION=REMOVE", "DSN=" + c.dsn};
    if (c.unprivilegedMode != -1) {
        // Root may write whatever the modes say, so there taghost runs as nobody.
        ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), geteuid() == 0 ? 0755 : 0700)) << "chmod of the sandbox";
        ASSERT_EQ(0, chmod(sandbox.Path("odbc.ini").c_str(), static_cast<mode_t>(c.unprivilegedMode))) << "chmod of odbc.ini";
        argv = linuxtest::Unprivileged(argv);
        if (geteuid() == 0 && sandbox.Run(linuxtest::Unprivileged({PLENK_TAGHOST, "--help"})).status != 0) {
            ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), 0700));
            GTEST_SKIP() << "the user nobody cannot run " << PLENK_TAGHOST
                         << "; build in a directory that every user may read, or run the tests as another user";
        }
    }
    const RunResult result = RunBounded(sandbox, argv, c.environment);
    ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), 0700)) << "chmod of the sandbox back";
    EXPECT_FALSE(result.timedOut) << "the tag waited " << kTagTimeoutSeconds << " s on odbc.ini";
    // unixODBC's own reason follows the tag's error: it could not load the setup library.
    EXPECT_EQ(c.stillThere ? kRemoveFailed + "installer: General installer error\n" : "", result.errors);
    EXPECT_EQ(c.stillThere ? 1 : 0, result.status) << "exit status";
    // Where the request names shop as written, unixODBC's own reader must agree.
    // (Its reader would wait on a FIFO for ever.)
    if (c.dsn == "DSN=shop" && c.kind == FileKind::Regular && HaveOdbcinst()) {
        EXPECT_EQ(c.stillThere, OdbcinstLists(sandbox, {"-s", "-l"}, "shop", Expanded(sandbox, c.environment)))
            << "odbcinst -q -s -l lists shop";
    }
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
