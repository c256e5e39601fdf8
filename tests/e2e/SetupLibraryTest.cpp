// The driver setup library as unixODBC's installer drives it: the installer
// reads the Setup entry of the sandbox's odbcinst.ini, loads the library and
// calls its ConfigDSN, and the tests read back the sandbox's ini files.
#include "tests/e2e/Sandbox.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <linux/fs.h>
#include <dlfcn.h>
#include <odbcinst.h>
#include <sqlext.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <functional>
#include <sstream>
#include <tuple>

#include <ostream>
#include <set>
#include <string>
#include <vector>


// A seam between the setup library's read of odbc.ini and its commit: the
// library's read() resolves to this program's own symbol first, and at the
// end of the file a test may act as another program would meanwhile.
namespace seam {
std::function<void(int fd)> atEndOfDataSources;
std::string dataSources;
}  // namespace seam

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using ReadFunction = ssize_t (*)(int, void*, size_t);
    static ReadFunction next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    const ssize_t got = next(fd, buffer, count);
    if (got == 0 && seam::atEndOfDataSources) {
        struct stat opened {};
        struct stat named {};
        if (fstat(fd, &opened) == 0 && stat(seam::dataSources.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            const int saved = errno;
            // A copy: the action may disarm the seam.
            const std::function<void(int)> act = seam::atEndOfDataSources;
            act(fd);
            errno = saved;
        }
    }
    return got;
}

namespace {

// Marks the test skipped with `why`, or failed under CI, where everything it
// needs is there.
#define SETUP_LIBRARY_SKIP(why)                                           \
    do {                                                                  \
        if (std::getenv("CI") != nullptr && *std::getenv("CI") != '\0')   \
            FAIL() << (why);                                              \
        GTEST_SKIP() << (why);                                            \
    } while (0)

#define EXPECT_NO_FAULTS(faults)                                          \
    do {                                                                  \
        const std::string found = (faults);                               \
        if (found.rfind("skip: ", 0) == 0)                                \
            SETUP_LIBRARY_SKIP(found.substr(6));                          \
        EXPECT_EQ("", found);                                             \
    } while (0)

using e2e::IniSections;
using e2e::ParseIni;
using e2e::ReadFile;
using e2e::WriteFile;

// The installer attribute list: each pair followed by NUL, then one more NUL.
std::string List(const std::vector<std::string>& pairs)
{
    std::string list;
    for (const std::string& pair : pairs)
        list += pair + '\0';
    return list + '\0';
}

const char InitialSystemFile[] =
    "[shop]\n"
    "Driver=MySQL\n"
    "SERVER=old.example\n"
    "DATABASE=olddb\n"
    "PWD=oldpw\n"
    "\n"
    "[other]\n"
    "Driver=MySQL\n"
    "SERVER=elsewhere\n";

const char InitialUserFile[] =
    "[mine]\n"
    "Driver=MySQL\n"
    "SERVER=user.example\n";

const IniSections InitialSystem = {
    {"shop", {{"Driver", "MySQL"}, {"SERVER", "old.example"}, {"DATABASE", "olddb"}, {"PWD", "oldpw"}}},
    {"other", {{"Driver", "MySQL"}, {"SERVER", "elsewhere"}}},
};
const IniSections InitialUser = {
    {"mine", {{"Driver", "MySQL"}, {"SERVER", "user.example"}}},
};

IniSections With(IniSections sections, const std::string& name, const e2e::IniEntries& entries)
{
    sections[name] = entries;
    return sections;
}

IniSections Without(IniSections sections, const std::string& name)
{
    sections.erase(name);
    return sections;
}

struct InstallerResult {
    BOOL succeeded;
    DWORD errorCode;  // of the first posted error, 0 when none
    std::string message;
};

// unixODBC's reader takes a line of up to 999 bytes whole; the writer writes
// keyword=value, [name] and Driver=<driver> lines.
const size_t LineCapacity = 999;
const std::string LongestDriver(LineCapacity - 7, 'D');
const std::string TooLongDriver(LineCapacity - 6, 'D');

// The system data sources as unixODBC reads them back in a fresh process.
// The text of one hexadecimal field of read_back_configuration's output.
std::string FromHex(const std::string& hex)
{
    std::string text;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
        text += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return text;
}

// The system data sources as unixODBC reads them back in a fresh process.
IniSections ReadBack()
{
    testsupport::ProgramResult reader = testsupport::RunProgram({PLENK_READ_BACK_CONFIGURATION});
    EXPECT_EQ(0, reader.status) << reader.errors;
    IniSections sections;
    e2e::IniEntries* current = nullptr;
    std::istringstream lines(reader.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kind, first, second;
        fields >> kind >> first >> second;
        if (kind == "S") {
            current = &sections[FromHex(first)];
        } else if (kind == "K" && current != nullptr) {
            current->emplace_back(FromHex(first), FromHex(second));
        }
    }
    return sections;
}

// Whether the installer in this process holds its configuration lock while
// ConfigDSN runs (unixODBC 2.3.13 and later, which export this symbol).
bool InstallerLocksAroundConfigDSN()
{
    void* installer = dlopen("libodbcinst.so.2", RTLD_LAZY | RTLD_NOLOAD);
    const bool locks = installer != nullptr && dlsym(installer, "__SQLGetPrivateProfileStringNL") != nullptr;
    if (installer != nullptr)
        dlclose(installer);
    return locks;
}

class SetupLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox_->Clear();
        WriteDrivers();
        WriteFile(sandbox_->SystemDataSources(), InitialSystemFile);
        WriteFile(sandbox_->UserDataSources(), InitialUserFile);
        // The host's own files: a password is never added to one that every account may read.
        chmod(sandbox_->SystemDataSources().c_str(), 0600);
        chmod(sandbox_->UserDataSources().c_str(), 0600);
        filesBefore_ = Files();
    }

    // MySQL, and two drivers whose names fill the Driver= line and overflow it.
    void WriteDrivers()
    {
        std::string drivers;
        for (const std::string& driver : {std::string("MySQL"), LongestDriver, TooLongDriver})
            drivers += "[" + driver + "]\nDriver=libmaodbc.so\nSetup=" PLENK_SETUP_LIBRARY "\n";
        WriteFile(sandbox_->Drivers(), drivers);
    }

    // unixODBC keeps error records across calls, and each installer call
    // drops only the newest: they are emptied first, so that a case cannot
    // pass on a record of an earlier one.
    static void ClearInstallerRecords()
    {
        char message[SQL_MAX_MESSAGE_LENGTH];
        DWORD code = 0;
        WORD length = 0;
        for (int tries = 0; tries < 10 && SQLInstallerError(1, &code, message, sizeof message, &length) == SQL_SUCCESS;
             ++tries) {
            UWORD mode = 0;
            SQLGetConfigMode(&mode);
        }
    }

    InstallerResult Configure(WORD request, const std::string& list, const std::string& driver = "MySQL")
    {
        ClearInstallerRecords();
        InstallerResult result{};
        result.succeeded = SQLConfigDataSource(nullptr, request, driver.c_str(), list.c_str());
        char message[SQL_MAX_MESSAGE_LENGTH] = "";
        WORD length = 0;
        if (SQLInstallerError(1, &result.errorCode, message, sizeof message, &length) != SQL_SUCCESS)
            result.errorCode = 0;
        else
            result.message = message;
        return result;
    }

    IniSections System() const { return ParseIni(ReadFile(sandbox_->SystemDataSources())); }
    IniSections User() const { return ParseIni(ReadFile(sandbox_->UserDataSources())); }

    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        if (DIR* directory = opendir(sandbox_->Directory().c_str())) {
            while (dirent* entry = readdir(directory))
                names.insert(entry->d_name);
            closedir(directory);
        }
        return names;
    }

    e2e::Sandbox* sandbox_ = &e2e::Sandbox::OfThisProcess();
    std::set<std::string> filesBefore_;
};

// Requests the library carries out, and the files as they stand afterwards.
struct AcceptedCase {
    const char* name;
    WORD request;
    std::vector<std::string> pairs;
    IniSections system;
    IniSections user;
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class SetupLibraryAccepts : public SetupLibrary, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(SetupLibraryAccepts, WritesExactlyTheDataSource)
{
    const AcceptedCase& c = GetParam();
    InstallerResult result = Configure(c.request, List(c.pairs));
    EXPECT_TRUE(result.succeeded) << "installer error code " << result.errorCode;
    EXPECT_EQ(0u, result.errorCode) << result.message;
    EXPECT_EQ(c.system, System());
    EXPECT_EQ(c.user, User());
    EXPECT_EQ(filesBefore_, Files());
}

const AcceptedCase AcceptedCases[] = {
    {"AddsNewSystemDataSource", ODBC_ADD_SYS_DSN,
     {"DSN=fresh", "SERVER=127.0.0.1", "DATABASE=sales", "UID=app", "PWD=pw", "PORT=3306", "OPTION=3"},
     With(InitialSystem, "fresh",
          {{"Driver", "MySQL"}, {"SERVER", "127.0.0.1"}, {"DATABASE", "sales"}, {"UID", "app"},
           {"PWD", "pw"}, {"PORT", "3306"}, {"OPTION", "3"}}),
     InitialUser},
    {"ReplacesEveryOldPair", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new.example"},
     With(InitialSystem, "shop", {{"Driver", "MySQL"}, {"SERVER", "new.example"}}), InitialUser},
    {"KeepsBlanksAndEqualsInsideValue", ODBC_ADD_SYS_DSN, {"DSN=shop", "PWD=two  inner blanks=and = signs"},
     With(InitialSystem, "shop", {{"Driver", "MySQL"}, {"PWD", "two  inner blanks=and = signs"}}), InitialUser},
    {"TakesDsnKeywordInAnyCase", ODBC_ADD_SYS_DSN, {"dsn=fresh", "SERVER=x"},
     With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), InitialUser},
    {"StopsAtFirstEmptyElement", ODBC_ADD_SYS_DSN, {"DSN=fresh", "SERVER=x", "", "UID=never"},
     With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), InitialUser},
    {"RemovesSystemDataSource", ODBC_REMOVE_SYS_DSN, {"DSN=shop"}, Without(InitialSystem, "shop"), InitialUser},
    {"RemovesWhateverElseTheListHolds", ODBC_REMOVE_SYS_DSN, {"DSN=shop", "SERVER=x", "PWD=y"},
     Without(InitialSystem, "shop"), InitialUser},
    {"RemovingUnknownDataSourceChangesNothing", ODBC_REMOVE_SYS_DSN, {"DSN=absent"}, InitialSystem, InitialUser},
};

INSTANTIATE_TEST_SUITE_P(Requests, SetupLibraryAccepts, ::testing::ValuesIn(AcceptedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests the library refuses: an installer error is posted and no file changes.
struct RefusedCase {
    const char* name;
    WORD request;
    std::vector<std::string> pairs;
    DWORD errorCode;
    std::string driver = "MySQL";
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class SetupLibraryRefuses : public SetupLibrary, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SetupLibraryRefuses, PostsErrorAndWritesNothing)
{
    const RefusedCase& c = GetParam();
    InstallerResult result = Configure(c.request, List(c.pairs), c.driver);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(c.errorCode, result.errorCode);
    EXPECT_EQ(InitialSystemFile, ReadFile(sandbox_->SystemDataSources()));
    EXPECT_EQ(InitialUserFile, ReadFile(sandbox_->UserDataSources()));
    EXPECT_EQ(filesBefore_, Files());
}

const std::string LongKeyword(256, 'K');

const RefusedCase RefusedCases[] = {
    {"ListWithoutDsn", ODBC_ADD_SYS_DSN, {"SERVER=x", "UID=app"}, ODBC_ERROR_INVALID_DSN},
    {"EmptyList", ODBC_ADD_SYS_DSN, {}, ODBC_ERROR_INVALID_DSN},
    {"EmptyDsnName", ODBC_ADD_SYS_DSN, {"DSN=", "SERVER=x"}, ODBC_ERROR_INVALID_DSN},
    {"DsnNameOpeningSection", ODBC_ADD_SYS_DSN, {"DSN=shop]x"}, ODBC_ERROR_INVALID_DSN},
    {"RemoveWithoutDsn", ODBC_REMOVE_SYS_DSN, {"SERVER=x"}, ODBC_ERROR_INVALID_DSN},
    {"DriverPairWouldNameAnotherLibrary", ODBC_ADD_SYS_DSN, {"DSN=shop", "Driver=/tmp/evil.so"},
     ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"DriverPairInOtherCase", ODBC_ADD_SYS_DSN, {"DSN=shop", "dRIVER=/tmp/evil.so"},
     ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"Driver64Pair", ODBC_ADD_SYS_DSN, {"DSN=shop", "DRIVER64=/tmp/evil.so"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"DriverPairBeforeDsn", ODBC_ADD_SYS_DSN, {"Driver=/tmp/evil.so", "DSN=shop"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"LineFeedInValue", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=x\nDriver=/tmp/evil.so"},
     ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"CarriageReturnInValue", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=x\r[evil]"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"LineFeedInDsnName", ODBC_ADD_SYS_DSN, {"DSN=shop\n[evil]", "SERVER=x"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"LineFeedInKeyword", ODBC_ADD_SYS_DSN, {"DSN=shop", "SER\nVER=x"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"BracketInKeyword", ODBC_ADD_SYS_DSN, {"DSN=shop", "[evil]SERVER=x"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"ClosingBracketInKeyword", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER]=x"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"EmptyKeyword", ODBC_ADD_SYS_DSN, {"DSN=shop", "=x"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"KeywordThatIsAComment", ODBC_ADD_SYS_DSN, {"DSN=shop", ";SERVER=x"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"KeywordTooLong", ODBC_ADD_SYS_DSN, {"DSN=shop", LongKeyword + "=x"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"ElementWithoutEquals", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"TwoDsnPairs", ODBC_ADD_SYS_DSN, {"DSN=shop", "DSN=other"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    // The whole list is checked before the old data source is touched.
    {"BadPairAfterGoodOnes", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new", "DATABASE=new", "OPTION=3\nDriver=x"},
     ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"RemoveWithBadPair", ODBC_REMOVE_SYS_DSN, {"DSN=shop", "Driver=/tmp/evil.so"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"ConfigureRequest", ODBC_CONFIG_SYS_DSN, {"DSN=shop", "SERVER=x"}, ODBC_ERROR_INVALID_REQUEST_TYPE},
    // Lines longer than unixODBC's reader takes whole: the tail would be read
    // as a line of its own, opening a section or setting a key.
    {"ValueOneOverTheLine", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=" + std::string(LineCapacity - 6, 'a')},
     ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"ValueTailOpeningSection", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=" + std::string(992, 'a') + "[evil]"},
     ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"ValueTailSettingDriver", ODBC_ADD_SYS_DSN,
     {"DSN=shop", "SERVER=" + std::string(992, 'a') + "Driver=/tmp/evil.so"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"OneByteKeywordOverTheLine", ODBC_ADD_SYS_DSN, {"DSN=shop", "K=" + std::string(LineCapacity - 1, 'v')},
     ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"LongestKeywordOverTheLine", ODBC_ADD_SYS_DSN,
     {"DSN=shop", std::string(255, 'K') + "=" + std::string(LineCapacity - 255, 'v')}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"DriverNameOverTheLine", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=x"}, ODBC_ERROR_INVALID_NAME, TooLongDriver},
    // Names the installer would not register; refused before the old data
    // source of that name is removed.
    {"NameOneOverInstallerLimit", ODBC_ADD_SYS_DSN, {"DSN=" + std::string(SQL_MAX_DSN_LENGTH + 1, 'n')},
     ODBC_ERROR_INVALID_DSN},
    {"NameWithSemicolon", ODBC_ADD_SYS_DSN, {"DSN=shop;x", "SERVER=x"}, ODBC_ERROR_INVALID_DSN},
    {"NameWithBrace", ODBC_ADD_SYS_DSN, {"DSN=shop{x}", "SERVER=x"}, ODBC_ERROR_INVALID_DSN},
    {"NameOfBlanksOnly", ODBC_ADD_SYS_DSN, {"DSN= \t\v\f ", "SERVER=x"}, ODBC_ERROR_INVALID_DSN},
    // The installer's list of data sources is no data source.
    {"NameOfTheDataSourceList", ODBC_ADD_SYS_DSN, {"DSN= odbc data sources", "SERVER=x"}, ODBC_ERROR_INVALID_DSN},
    {"RemoveOfTheDataSourceList", ODBC_REMOVE_SYS_DSN, {"DSN=ODBC Data Sources"}, ODBC_ERROR_INVALID_DSN},
    // Keywords as the reader trims them.
    {"KeywordOfBlanksOnly", ODBC_ADD_SYS_DSN, {"DSN=shop", " \t=x"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"DriverKeywordInBlanks", ODBC_ADD_SYS_DSN, {"DSN=shop", " Driver\t=/tmp/evil.so"},
     ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"CommentKeywordAfterBlank", ODBC_ADD_SYS_DSN, {"DSN=shop", " ;SERVER=x"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"SecondDsnPairInBlanks", ODBC_ADD_SYS_DSN, {"DSN=shop", " dsn =other"}, ODBC_ERROR_INVALID_KEYWORD_VALUE},
    // A REMOVE refuses what an ADD of the same list would.
    {"RemoveWithValueOverTheLine", ODBC_REMOVE_SYS_DSN, {"DSN=shop", "SERVER=" + std::string(992, 'a') + "[evil]"},
     ODBC_ERROR_INVALID_KEYWORD_VALUE},
    {"RemoveWithNameOverInstallerLimit", ODBC_REMOVE_SYS_DSN, {"DSN=shop" + std::string(SQL_MAX_DSN_LENGTH, ' ') + "x"},
     ODBC_ERROR_INVALID_DSN},
    {"RemoveWithDriverNameOverTheLine", ODBC_REMOVE_SYS_DSN, {"DSN=shop"}, ODBC_ERROR_INVALID_NAME, TooLongDriver},
};

INSTANTIATE_TEST_SUITE_P(Requests, SetupLibraryRefuses, ::testing::ValuesIn(RefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Requests at the limits and with blanks, accepted and read back by unixODBC
// in a fresh process exactly as given.
struct ReadBackCase {
    const char* name;
    WORD request;
    std::vector<std::string> pairs;
    IniSections system;
    std::string driver = "MySQL";
};

void PrintTo(const ReadBackCase& c, std::ostream* out) { *out << c.name; }

class SetupLibraryReadsBack : public SetupLibrary, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(SetupLibraryReadsBack, WhatWasAsked)
{
    const ReadBackCase& c = GetParam();
    InstallerResult result = Configure(c.request, List(c.pairs), c.driver);
    EXPECT_TRUE(result.succeeded) << "installer error code " << result.errorCode;
    EXPECT_EQ(c.system, ReadBack());
    EXPECT_EQ(InitialUserFile, ReadFile(sandbox_->UserDataSources()));
}

const std::string LineFillingValue(LineCapacity - 7, 'a');  // after "SERVER="
const std::string LongestName(SQL_MAX_DSN_LENGTH, 'n');

const ReadBackCase ReadBackCases[] = {
    {"ValueFillingTheLine", ODBC_ADD_SYS_DSN, {"DSN=fresh", "SERVER=" + LineFillingValue},
     With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", LineFillingValue}})},
    {"OneByteKeywordFillingTheLine", ODBC_ADD_SYS_DSN, {"DSN=fresh", "K=" + std::string(LineCapacity - 2, 'v')},
     With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"K", std::string(LineCapacity - 2, 'v')}})},
    {"LongestKeywordFillingTheLine", ODBC_ADD_SYS_DSN,
     {"DSN=fresh", std::string(255, 'K') + "=" + std::string(LineCapacity - 256, 'v')},
     With(InitialSystem, "fresh",
          {{"Driver", "MySQL"}, {std::string(255, 'K'), std::string(LineCapacity - 256, 'v')}})},
    {"LongestName", ODBC_ADD_SYS_DSN, {"DSN=" + LongestName, "SERVER=x"},
     With(InitialSystem, LongestName, {{"Driver", "MySQL"}, {"SERVER", "x"}})},
    {"DriverNameFillingTheLine", ODBC_ADD_SYS_DSN, {"DSN=fresh", "SERVER=x"},
     With(InitialSystem, "fresh", {{"Driver", LongestDriver}, {"SERVER", "x"}}), LongestDriver},
    {"BlanksAroundName", ODBC_ADD_SYS_DSN, {"DSN= spaced ", "SERVER=x", "PORT=3306"},
     With(InitialSystem, "spaced", {{"Driver", "MySQL"}, {"SERVER", "x"}, {"PORT", "3306"}})},
    {"BlanksInsideNameKept", ODBC_ADD_SYS_DSN, {"DSN= my \t shop ", "SERVER=x"},
     With(InitialSystem, "my \t shop", {{"Driver", "MySQL"}, {"SERVER", "x"}})},
    {"BlanksAroundNameReplaceOldDataSource", ODBC_ADD_SYS_DSN, {"DSN=\tshop\v\f ", "SERVER=new"},
     With(InitialSystem, "shop", {{"Driver", "MySQL"}, {"SERVER", "new"}})},
    {"BlanksAroundKeywords", ODBC_ADD_SYS_DSN, {" DSN\t=fresh", " SERVER\t=x", "\vPORT =1", "User Name=u"},
     With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}, {"PORT", "1"}, {"User Name", "u"}})},
    {"RemoveWithBlankAfterName", ODBC_REMOVE_SYS_DSN, {"DSN=shop "}, Without(InitialSystem, "shop")},
    {"RemoveWithValueFillingTheLine", ODBC_REMOVE_SYS_DSN, {"DSN=shop", "SERVER=" + LineFillingValue},
     Without(InitialSystem, "shop")},
};

INSTANTIATE_TEST_SUITE_P(Requests, SetupLibraryReadsBack, ::testing::ValuesIn(ReadBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// unixODBC's writer fails when the system data source file is missing and
// would make a missing user one readable by all; the library makes either,
// for its owner only, when it adds a data source, and leaves it missing
// otherwise.
struct MissingFileCase {
    const char* name;
    WORD request;
    std::vector<std::string> pairs;
    bool system;     // the system file is missing, else the user file
    bool succeeds;
    bool created;    // with the data source fresh in it
};

void PrintTo(const MissingFileCase& c, std::ostream* out) { *out << c.name; }

class SetupLibraryMissingFile : public SetupLibrary, public ::testing::WithParamInterface<MissingFileCase> {};

TEST_P(SetupLibraryMissingFile, IsMadeForOwnerOnlyWhenAdding)
{
    const MissingFileCase& c = GetParam();
    const std::string file = c.system ? sandbox_->SystemDataSources() : sandbox_->UserDataSources();
    ASSERT_EQ(0, unlink(file.c_str()));

    InstallerResult result = Configure(c.request, List(c.pairs));
    struct stat status {};
    bool exists = stat(file.c_str(), &status) == 0;
    // Where the installer takes a user request for a system one, the user's
    // file is never made.
    const bool created = c.created && (c.system || !InstallerLocksAroundConfigDSN());

    EXPECT_EQ(c.succeeds, bool(result.succeeded)) << "installer error code " << result.errorCode;
    ASSERT_EQ(created, exists);
    if (created) {
        EXPECT_EQ(0600u, status.st_mode & 07777);
        EXPECT_EQ((IniSections{{"fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}}}), ParseIni(ReadFile(file)));
    }
    if (c.system && c.created)
        EXPECT_EQ((IniSections{{"fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}}}), ReadBack());
}

const MissingFileCase MissingFileCases[] = {
    {"SystemAdd", ODBC_ADD_SYS_DSN, {"DSN=fresh", "SERVER=x"}, true, true, true},
    {"UserAdd", ODBC_ADD_DSN, {"DSN=fresh", "SERVER=x"}, false, true, true},
    {"RefusedSystemAdd", ODBC_ADD_SYS_DSN, {"DSN=fresh", "SERVER=" + std::string(LineCapacity, 'a')}, true, false,
     false},
    // Nothing to remove, and unixODBC's remover would create the file.
    {"SystemRemove", ODBC_REMOVE_SYS_DSN, {"DSN=fresh"}, true, true, false},
    {"UserRemove", ODBC_REMOVE_DSN, {"DSN=fresh"}, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Requests, SetupLibraryMissingFile, ::testing::ValuesIn(MissingFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An ADD that finds no file makes one to lock; when the ADD then fails (here
// a file-size limit that its text runs into, by either commit) the file goes
// again, and nothing is left beside it.
TEST_F(SetupLibrary, FailedAddRemovesTheFileItMade)
{
    const std::string file = sandbox_->SystemDataSources();
    ASSERT_EQ(0, unlink(file.c_str()));
    const std::set<std::string> listing = Files();
    rlimit was {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &was));
    rlimit limited = was;
    limited.rlim_cur = 16;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=" + std::string(64, 's')}));
    setrlimit(RLIMIT_FSIZE, &was);

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(DWORD(ODBC_ERROR_CREATE_DSN_FAILED), result.errorCode) << result.message;
    struct stat status {};
    EXPECT_NE(0, lstat(file.c_str(), &status)) << "the file made for the lock was left";
    EXPECT_EQ(listing, Files());
}

// A user request goes to the user's file where the library may ask the
// installer's configuration mode; where asking would wait for the lock that
// the installer holds around ConfigDSN, it counts as a system request.
TEST_F(SetupLibrary, UserRequestLandsInTheFileTheInstallerAllows)
{
    InstallerResult result = Configure(ODBC_ADD_DSN, List({"DSN=mine", "SERVER=moved.example"}));
    EXPECT_TRUE(result.succeeded) << result.message;
    const e2e::IniEntries moved = {{"Driver", "MySQL"}, {"SERVER", "moved.example"}};
    if (InstallerLocksAroundConfigDSN()) {
        EXPECT_EQ(With(InitialSystem, "mine", moved), System());
        EXPECT_EQ(InitialUser, User());
    } else {
        EXPECT_EQ(InitialSystem, System());
        EXPECT_EQ(With(InitialUser, "mine", moved), User());
    }
    EXPECT_EQ(filesBefore_, Files());
}

// What was written in a directory while this watch stood: its files opened
// for writing and closed, modified, their status changed, created, removed or
// renamed (inotify), one "event name" a line.
class WriteWatch {
public:
    explicit WriteWatch(const std::string& directory)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_LE(0, fd_) << "inotify_init1";
        if (fd_ >= 0)
            EXPECT_LE(0, inotify_add_watch(fd_, directory.c_str(),
                                           IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                               IN_MOVED_FROM | IN_MOVED_TO));
    }
    ~WriteWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    std::string Writes() const
    {
        std::string events;
        alignas(inotify_event) char buffer[8192];
        for (ssize_t count; fd_ >= 0 && (count = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + count;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(at);
                events += std::to_string(event->mask) + " " + (event->len > 0 ? event->name : "") + "\n";
                at += sizeof(inotify_event) + event->len;
            }
        }
        return events;
    }

private:
    int fd_;
};

// The library changes only the data source's own sections, and keeps every
// other byte of the file: other sections, comments, blank lines, their order,
// line ends, lines longer than the reader takes whole. A section runs from its
// header to the next one, less the comment lines directly before that header.
struct TextCase {
    const char* name;
    std::string before;
    WORD request;
    std::vector<std::string> pairs;
    DWORD errorCode;        // 0: accepted
    std::string after;      // the whole file afterwards
    e2e::IniEntries source; // what unixODBC reads back for the name afterwards; empty: nothing
    bool installerReads = true; // false: unixODBC reads no section of the file at all
    // The whole file after the in-place commit, where it differs: a section
    // taken out there stays as comment lines, each line's first byte ';', and
    // a new one goes after everything else.
    std::string inPlaceAfter = "";
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

// Each case runs through both commits: the rename of a temporary file, and
// the in-place write that a file with a second hard link gets.
enum class Commit { Rename, InPlace };

class SetupLibraryText : public SetupLibrary,
                         public ::testing::WithParamInterface<std::tuple<TextCase, Commit>> {};

TEST_P(SetupLibraryText, ChangesOnlyTheDataSourcesSections)
{
    const TextCase& c = std::get<0>(GetParam());
    const bool inPlace = std::get<1>(GetParam()) == Commit::InPlace;
    const std::string file = sandbox_->SystemDataSources();
    const std::string secondLink = sandbox_->Directory() + "/odbc.ini.link";
    WriteFile(file, c.before);
    ASSERT_EQ(0, chmod(file.c_str(), 0640));
    if (inPlace)
        ASSERT_EQ(0, link(file.c_str(), secondLink.c_str()));
    const std::set<std::string> filesBefore = Files();
    struct stat was {};
    ASSERT_EQ(0, stat(file.c_str(), &was));
    WriteWatch watch(sandbox_->Directory());

    InstallerResult result = Configure(c.request, List(c.pairs));

    EXPECT_EQ(c.errorCode == 0, bool(result.succeeded)) << result.message;
    EXPECT_EQ(c.errorCode, result.errorCode) << result.message;
    const std::string after = inPlace && !c.inPlaceAfter.empty() ? c.inPlaceAfter : c.after;
    EXPECT_EQ(after, ReadFile(file));
    EXPECT_EQ(filesBefore, Files()) << "a temporary file left, or the file gone";
    struct stat now {};
    ASSERT_EQ(0, stat(file.c_str(), &now));
    EXPECT_EQ(0640u, now.st_mode & 07777);
    if (inPlace) {
        EXPECT_EQ(was.st_ino, now.st_ino) << "the in-place commit replaced the file";
        EXPECT_EQ(after, ReadFile(secondLink));
    }
    if (c.after == c.before) {
        EXPECT_EQ(was.st_ino, now.st_ino) << "a request that changes nothing committed";
        EXPECT_EQ(was.st_mtim.tv_nsec, now.st_mtim.tv_nsec) << "a request that changes nothing wrote";
        EXPECT_EQ(was.st_mtim.tv_sec, now.st_mtim.tv_sec) << "a request that changes nothing wrote";
        // A write of no bytes changes no time: only the file's opening for writing shows it.
        EXPECT_EQ("", watch.Writes()) << "a request that changes nothing opened the file for writing";
    }
    if (c.errorCode == 0 && c.installerReads) {
        const IniSections readBack = ReadBack();
        const auto source = readBack.find(c.pairs[0].substr(4));
        EXPECT_EQ(c.source, source == readBack.end() ? e2e::IniEntries{} : source->second);
    } else if (c.errorCode != 0) {
        EXPECT_EQ(std::string::npos, result.message.find(c.pairs[0].substr(4))) << "the name in the reason";
    }
}

const std::string LongComment = "#" + std::string(1200, 'c');
const std::string LongValueLine = "K=" + std::string(1500, 'v');
// A line that the reader splits at 999 bytes, right before a header.
const std::string LineBeforeSplitHeader = "x=" + std::string(997, 'a');
const e2e::IniEntries NewShop = {{"Driver", "MySQL"}, {"SERVER", "new"}};
const char NewShopText[] = "[shop]\nDriver=MySQL\nSERVER=new\n\n";
const std::string OtherBytes = std::string("[a]\nK=\xff\x01") + '\0' + "z\n";

const TextCase TextCases[] = {
    {"WritesUnixOdbcsLayout", "", ODBC_ADD_SYS_DSN, {"DSN=fresh", "SERVER=127.0.0.1", "PORT=3306"}, 0,
     "[fresh]\nDriver=MySQL\nSERVER=127.0.0.1\nPORT=3306\n\n",
     {{"Driver", "MySQL"}, {"SERVER", "127.0.0.1"}, {"PORT", "3306"}}},
    {"TrimsKeywordsAndValues", "", ODBC_ADD_SYS_DSN, {"DSN=fresh", " SERVER \t= x  ", "\vPORT=1\f"}, 0,
     "[fresh]\nDriver=MySQL\nSERVER=x\nPORT=1\n\n", {{"Driver", "MySQL"}, {"SERVER", "x"}, {"PORT", "1"}}},
    {"WritesAKeywordSentTwiceOnceWithItsLastValue", "", ODBC_ADD_SYS_DSN,
     {"DSN=fresh", "SERVER=a", "PORT=1", "server=b", " Server =c"}, 0, "[fresh]\nDriver=MySQL\nSERVER=c\nPORT=1\n\n",
     {{"Driver", "MySQL"}, {"SERVER", "c"}, {"PORT", "1"}}},
    {"AppendsAfterEverythingElse", "# data sources\n\n[a]\nK=1\n; the end\n", ODBC_ADD_SYS_DSN,
     {"DSN=shop", "SERVER=new"}, 0, std::string("# data sources\n\n[a]\nK=1\n; the end\n") + NewShopText, NewShop},
    {"AppendsToAFileOfCommentsOnly", "# nothing yet\n\n", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"}, 0,
     std::string("# nothing yet\n\n") + NewShopText, NewShop},
    {"EndsALastLineWithoutNewlineFirst", "[a]\nK=1", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"}, 0,
     std::string("[a]\nK=1\n") + NewShopText, NewShop},
    {"ReplacesInItsPlace", "[a]\nK=1\n\n[shop]\nDriver=MySQL\nSERVER=old\nPWD=old\n\n[b]\nK=2\n", ODBC_ADD_SYS_DSN,
     {"DSN=shop", "SERVER=new"}, 0, std::string("[a]\nK=1\n\n") + NewShopText + "[b]\nK=2\n", NewShop, true,
     std::string("[a]\nK=1\n\n;shop]\n;river=MySQL\n;ERVER=old\n;WD=old\n\n[b]\nK=2\n") + NewShopText},
    // Of the very shape of the old one: in place into its own bytes.
    {"ReplacesASectionOfTheSameShapeInItsBytes", "[a]\nK=1\n\n[shop]\nDriver=MySQL\nSERVER=old\n\n[b]\nK=2\n",
     ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"}, 0, std::string("[a]\nK=1\n\n") + NewShopText + "[b]\nK=2\n", NewShop},
    // The file shrinks by a single byte: nothing of the old text may be left past the new end.
    {"ReplacesWithASectionOneByteShorter", "[shop]\nDriver=MySQL\nSERVER=news\n\n[b]\nK=2\n", ODBC_ADD_SYS_DSN,
     {"DSN=shop", "SERVER=new"}, 0, std::string(NewShopText) + "[b]\nK=2\n", NewShop, true,
     std::string(";shop]\n;river=MySQL\n;ERVER=news\n\n[b]\nK=2\n") + NewShopText},
    {"ReplacesTheLastSectionWithoutNewline", "[a]\nK=1\n[shop]\nSERVER=old", ODBC_ADD_SYS_DSN,
     {"DSN=shop", "SERVER=new"}, 0, std::string("[a]\nK=1\n") + NewShopText, NewShop, true,
     std::string("[a]\nK=1\n;shop]\n;ERVER=old\n") + NewShopText},
    {"KeepsTheCommentsAboveItsHeader", "# the shop\n[shop]\nDriver=MySQL\nSERVER=old\n", ODBC_ADD_SYS_DSN,
     {"DSN=shop", "SERVER=new"}, 0, std::string("# the shop\n") + NewShopText, NewShop, true,
     std::string("# the shop\n;shop]\n;river=MySQL\n;ERVER=old\n") + NewShopText},
    {"KeepsTheCommentsOfTheNextSection", "[shop]\nSERVER=old\n\n# b is the backup\n\n; keep it\n[b]\nK=2\n",
     ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"}, 0,
     std::string(NewShopText) + "# b is the backup\n\n; keep it\n[b]\nK=2\n", NewShop, true,
     std::string(";shop]\n;ERVER=old\n\n# b is the backup\n\n; keep it\n[b]\nK=2\n") + NewShopText},
    {"RemoveKeepsTheCommentsOfTheNextSection", "[a]\nK=1\n[shop]\nSERVER=old\n\n# b is the backup\n\n; keep it\n[b]\n",
     ODBC_REMOVE_SYS_DSN, {"DSN=shop"}, 0, "[a]\nK=1\n# b is the backup\n\n; keep it\n[b]\n", {}, true,
     "[a]\nK=1\n;shop]\n;ERVER=old\n\n# b is the backup\n\n; keep it\n[b]\n"},
    {"RemoveTakesCommentsInsideTheSection", "[shop]\n# old server\nSERVER=old\n[b]\nK=2\n", ODBC_REMOVE_SYS_DSN,
     {"DSN=shop"}, 0, "[b]\nK=2\n", {}, true, ";shop]\n# old server\n;ERVER=old\n[b]\nK=2\n"},
    {"RemovesLaterDuplicatesInOtherCase",
     "[shop]\nSERVER=first\n\n[a]\nK=1\n\n[SHOP]\nSERVER=second\n\n[ Shop ]\nSERVER=third\n# last\n",
     ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"}, 0, std::string(NewShopText) + "[a]\nK=1\n\n", NewShop, true,
     std::string(";shop]\n;ERVER=first\n\n[a]\nK=1\n\n;SHOP]\n;ERVER=second\n\n; Shop ]\n;ERVER=third\n# last\n") +
         NewShopText},
    {"RemoveRemovesEveryOneOfTheName", "[shop]\nSERVER=first\n\n[a]\nK=1\n\n[SHOP]\nSERVER=second\n[b]\n[Shop]\n",
     ODBC_REMOVE_SYS_DSN, {"DSN=shop"}, 0, "[a]\nK=1\n\n[b]\n", {}, true,
     ";shop]\n;ERVER=first\n\n[a]\nK=1\n\n;SHOP]\n;ERVER=second\n[b]\n;Shop]\n"},
    {"KeepsCrLfLinesOfOtherSections", "[a]\r\nK=1\r\n\r\n[shop]\r\nSERVER=old\r\n\r\n[b]\r\nK=2\r\n", ODBC_ADD_SYS_DSN,
     {"DSN=shop", "SERVER=new"}, 0, std::string("[a]\r\nK=1\r\n\r\n") + NewShopText + "[b]\r\nK=2\r\n", NewShop, true,
     std::string("[a]\r\nK=1\r\n\r\n;shop]\r\n;ERVER=old\r\n\r\n[b]\r\nK=2\r\n") + NewShopText},
    {"KeepsOverLongLines", "[a]\n" + LongComment + "\n" + LongValueLine + "\n\n[shop]\nSERVER=old\n",
     ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"}, 0,
     "[a]\n" + LongComment + "\n" + LongValueLine + "\n\n" + NewShopText, NewShop, true,
     "[a]\n" + LongComment + "\n" + LongValueLine + "\n\n;shop]\n;ERVER=old\n" + NewShopText},
    {"ReplacesAHeaderSplitOffALongLine", "[a]\n" + LineBeforeSplitHeader + "[shop]\nSERVER=old\n", ODBC_ADD_SYS_DSN,
     {"DSN=shop", "SERVER=new"}, 0, "[a]\n" + LineBeforeSplitHeader + NewShopText, NewShop, true,
     "[a]\n" + LineBeforeSplitHeader + ";shop]\n;ERVER=old\n" + NewShopText},
    {"KeepsAnyOtherByte", OtherBytes + "[shop]\nSERVER=old\n", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"}, 0,
     OtherBytes + NewShopText, NewShop, true, OtherBytes + ";shop]\n;ERVER=old\n" + NewShopText},
    // A header's name ends at its first ']', and at a NUL, as the reader takes it.
    {"RemoveTakesAHeaderWithADoubledClosingBracket", "[a]\nK=1\n[shop]]\nSERVER=old\n[b]\nK=2\n",
     ODBC_REMOVE_SYS_DSN, {"DSN=shop"}, 0, "[a]\nK=1\n[b]\nK=2\n", {}, true, "[a]\nK=1\n;shop]]\n;ERVER=old\n[b]\nK=2\n"},
    {"RemoveTakesAHeaderWithTextAndABracketAfterTheName", "[a]\nK=1\n[shop] ] x\nSERVER=old\n[b]\nK=2\n",
     ODBC_REMOVE_SYS_DSN, {"DSN=shop"}, 0, "[a]\nK=1\n[b]\nK=2\n", {}, true,
     "[a]\nK=1\n;shop] ] x\n;ERVER=old\n[b]\nK=2\n"},
    {"ReplacesAHeaderWithANulInsideTheName", std::string("[a]\nK=1\n[shop") + '\0' + "x]\nSERVER=old\n[b]\nK=2\n",
     ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"}, 0, std::string("[a]\nK=1\n") + NewShopText + "[b]\nK=2\n", NewShop, true,
     std::string("[a]\nK=1\n;shop") + '\0' + "x]\n;ERVER=old\n[b]\nK=2\n" + NewShopText},
    {"RemovingAnAbsentNameWritesNothing", "[a]\nK=1\n# x\n", ODBC_REMOVE_SYS_DSN, {"DSN=shop"}, 0, "[a]\nK=1\n# x\n",
     {}},
    {"AddingTheSameAgainWritesNothing", NewShopText, ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"}, 0, NewShopText,
     NewShop},
    // unixODBC reads no section of a file with text before its first header.
    {"AddToAFileTheInstallerCannotRead", "junk\n[shop]\nSERVER=old\n", ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=new"},
     ODBC_ERROR_CREATE_DSN_FAILED, "junk\n[shop]\nSERVER=old\n", {}},
    {"RemoveFromAFileTheInstallerCannotRead", "junk\n[shop]\nSERVER=old\n", ODBC_REMOVE_SYS_DSN, {"DSN=shop"}, 0,
     "junk\n[shop]\nSERVER=old\n", {}, false},
    {"RemoveThatWouldLeaveTheFileUnreadable", "[shop]\nSERVER=old\n  [b]\nK=2\n", ODBC_REMOVE_SYS_DSN, {"DSN=shop"},
     ODBC_ERROR_REMOVE_DSN_FAILED, "[shop]\nSERVER=old\n  [b]\nK=2\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Requests, SetupLibraryText,
                         ::testing::Combine(::testing::ValuesIn(TextCases),
                                            ::testing::Values(Commit::Rename, Commit::InPlace)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Commit::InPlace ? "InPlace" : "ByRename");
                         });

// A hand-written section whose name holds a character that the installer
// refuses in names survives a refused ADD and REMOVE of that name byte for
// byte: unixODBC's own remover does not check names.
class SetupLibraryForbiddenName : public SetupLibrary, public ::testing::WithParamInterface<char> {};

TEST_P(SetupLibraryForbiddenName, LeavesTheHandWrittenSectionAlone)
{
    const std::string name = std::string("sales") + GetParam() + "prod";
    const std::string text =
        std::string(InitialSystemFile) + "\n[" + name + "]\nDriver=MySQL\nSERVER=hand.example\n";
    WriteFile(sandbox_->SystemDataSources(), text);
    for (WORD request : {ODBC_ADD_SYS_DSN, ODBC_REMOVE_SYS_DSN}) {
        SCOPED_TRACE(request == ODBC_ADD_SYS_DSN ? "ADD" : "REMOVE");
        InstallerResult result = Configure(request, List({"DSN=" + name, "SERVER=new.example"}));
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(DWORD(ODBC_ERROR_INVALID_DSN), result.errorCode) << result.message;
        EXPECT_EQ(text, ReadFile(sandbox_->SystemDataSources()));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCharacter, SetupLibraryForbiddenName, ::testing::ValuesIn(std::string("[]{}(),;?*=!@\\")),
                         [](const auto& info) { return "Character" + std::to_string(int(info.param)); });

// The rename commit gives the new file the old one's mode, owner and group.
struct KeptStatusCase {
    const char* name;
    mode_t mode;
    uid_t owner; // as root only
    gid_t group;
};

void PrintTo(const KeptStatusCase& c, std::ostream* out) { *out << c.name; }

class SetupLibraryKeepsStatus : public SetupLibrary, public ::testing::WithParamInterface<KeptStatusCase> {};

TEST_P(SetupLibraryKeepsStatus, OfTheReplacedFile)
{
    const KeptStatusCase& c = GetParam();
    const std::string file = sandbox_->SystemDataSources();
    if (c.owner != 0 && geteuid() != 0)
        SETUP_LIBRARY_SKIP("only root may give the file another owner: run the tests as root");
    ASSERT_EQ(0, chmod(file.c_str(), c.mode));
    ASSERT_EQ(0, chown(file.c_str(), geteuid() == 0 ? c.owner : uid_t(-1), geteuid() == 0 ? c.group : gid_t(-1)));
    struct stat was {};
    ASSERT_EQ(0, stat(file.c_str(), &was));

    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));

    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), System());
    struct stat now {};
    ASSERT_EQ(0, stat(file.c_str(), &now));
    EXPECT_EQ(c.mode, now.st_mode & 07777);
    EXPECT_EQ(was.st_uid, now.st_uid);
    EXPECT_EQ(was.st_gid, now.st_gid);
    EXPECT_EQ(filesBefore_, Files());
}

const KeptStatusCase KeptStatusCases[] = {
    {"OwnerOnly", 0600, 0, 0},
    {"GroupMayRead", 0640, 0, 0},
    {"EveryoneMayRead", 0644, 0, 0},
    {"GroupMayWrite", 0660, 0, 0},
    {"AnotherOwnerAndGroup", 0660, 65534, 65534},
};

INSTANTIATE_TEST_SUITE_P(Modes, SetupLibraryKeepsStatus, ::testing::ValuesIn(KeptStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A request killed between making its temporary file and renaming it leaves
// the file behind; the next request removes it, under the lock, and nothing
// else.
TEST_F(SetupLibrary, RemovesTheTemporaryFileOfAKilledRequest)
{
    const std::string stale = ".odbc.ini.plenk-Ab12Cd";
    const std::vector<std::string> kept = {".odbc.ini.plenk-Ab12Cd7", ".other.ini.plenk-Ab12Cd", "odbc.ini.plenk-Ab12Cd"};
    for (const std::string& name : kept)
        WriteFile(sandbox_->Directory() + "/" + name, "kept");
    WriteFile(sandbox_->Directory() + "/" + stale, "[half");
    std::set<std::string> expected = Files();
    expected.erase(stale);

    InstallerResult result = Configure(ODBC_REMOVE_SYS_DSN, List({"DSN=absent"}));

    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(expected, Files());
}

// The lock is waited for a bounded time: the request runs under the
// installer's own locks, which every connect of the host takes as well.
// flock excludes another open description of the file even in this process,
// as it does another process's.
TEST_F(SetupLibrary, RefusesWhenAnotherWriterKeepsTheLock)
{
    const int file = open(sandbox_->SystemDataSources().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, file);
    ASSERT_EQ(0, flock(file, LOCK_EX));
    const auto start = std::chrono::steady_clock::now();

    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));

    const auto waited = std::chrono::steady_clock::now() - start;
    close(file);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(DWORD(ODBC_ERROR_CREATE_DSN_FAILED), result.errorCode);
    EXPECT_EQ("The data source file " + sandbox_->SystemDataSources() +
                  " was not changed: another writer held its lock for 30 seconds.",
              result.message);
    EXPECT_GE(waited, std::chrono::seconds(30));
    EXPECT_EQ(InitialSystemFile, ReadFile(sandbox_->SystemDataSources()));
}

// Every account may read the directory and odbcinst.ini, so neither may be
// the lock: a request goes on at once while another program holds them.
TEST_F(SetupLibrary, IsNotDelayedByLocksOnTheDirectoryOrTheDriverFile)
{
    std::vector<int> held;
    for (const std::string& path : {sandbox_->Directory(), sandbox_->Drivers()}) {
        held.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_LE(0, held.back()) << path;
        ASSERT_EQ(0, flock(held.back(), LOCK_EX)) << path;
    }
    const auto start = std::chrono::steady_clock::now();

    InstallerResult added = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));
    InstallerResult removed = Configure(ODBC_REMOVE_SYS_DSN, List({"DSN=shop"}));

    const auto waited = std::chrono::steady_clock::now() - start;
    for (int fd : held)
        close(fd);
    EXPECT_TRUE(added.succeeded) << added.message;
    EXPECT_TRUE(removed.succeeded) << removed.message;
    // Waiting for those locks would take the 30-second bound; the two
    // requests take well under a second, a few on 2 busy cores.
    EXPECT_LT(waited, std::chrono::seconds(25));
    EXPECT_EQ(Without(With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), "shop"), System());
}

// libodbcinst answers a value it has read from a cache for some twenty
// seconds, and a connector reads its settings through it: after a commit the
// library clears that cache, so this process reads the replaced data source
// afresh at once.
TEST_F(SetupLibrary, ReplacedValuesReadAfreshInTheSameProcess)
{
    char value[256] = "";
    SQLSetConfigMode(ODBC_SYSTEM_DSN);
    SQLGetPrivateProfileString("shop", "SERVER", "", value, sizeof value, "ODBC.INI");
    SQLSetConfigMode(ODBC_BOTH_DSN);
    ASSERT_STREQ("old.example", value);

    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=shop", "SERVER=new.example"}));
    ASSERT_TRUE(result.succeeded) << result.message;

    SQLSetConfigMode(ODBC_SYSTEM_DSN);
    SQLGetPrivateProfileString("shop", "SERVER", "", value, sizeof value, "ODBC.INI");
    SQLSetConfigMode(ODBC_BOTH_DSN);
    EXPECT_STREQ("new.example", value);
}

// The driver manager (libodbc) keeps a private copy of that cache, which
// nothing outside it clears: a name that this process looked up shortly
// before the ADD stays "data source not found" to it for some twenty seconds.
// docs/linux.md says so; this shows it still holds.
TEST_F(SetupLibrary, DriverManagerStillMissesANameItLookedUpJustBefore)
{
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)));
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection)));
    auto connectState = [&](const char* dsn) {
        SQLCHAR name[64];
        std::snprintf(reinterpret_cast<char*>(name), sizeof name, "%s", dsn);
        if (SQL_SUCCEEDED(SQLConnect(connection, name, SQL_NTS, nullptr, 0, nullptr, 0))) {
            SQLDisconnect(connection);
            return std::string("00000");
        }
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR message[SQL_MAX_MESSAGE_LENGTH];
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, connection, 1, state, &native, message, sizeof message, &length);
        return std::string(reinterpret_cast<char*>(state));
    };

    EXPECT_EQ("IM002", connectState("fresh"));
    for (const char* name : {"fresh", "unasked"}) {
        InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({std::string("DSN=") + name, "SERVER=127.0.0.1"}));
        ASSERT_TRUE(result.succeeded) << result.message;
    }
    EXPECT_EQ("IM002", connectState("fresh")) << "the driver manager read the new data source at once";
    // A name it had not asked for is found (the connect then fails further on).
    EXPECT_NE("IM002", connectState("unasked"));

    SQLFreeHandle(SQL_HANDLE_DBC, connection);
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
}

// The setup library's ConfigDSN, called directly as an installer calls it;
// the library is closed again when the entry goes.
struct SetupLibraryEntry {
    typedef BOOL (*ConfigDSNFunction)(HWND, WORD, LPCSTR, LPCSTR);
    SetupLibraryEntry() : library(dlopen(PLENK_SETUP_LIBRARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (library != nullptr)
            configDSN = reinterpret_cast<ConfigDSNFunction>(dlsym(library, "ConfigDSN"));
        const char* failure = configDSN == nullptr ? dlerror() : nullptr;
        if (failure != nullptr)
            error = failure;
    }
    ~SetupLibraryEntry()
    {
        if (library != nullptr)
            dlclose(library);
    }
    SetupLibraryEntry(const SetupLibraryEntry&) = delete;
    SetupLibraryEntry& operator=(const SetupLibraryEntry&) = delete;

    void* library;
    ConfigDSNFunction configDSN = nullptr;
    std::string error;
};

// The Windows installer may hand the system codes to ConfigDSN as they are;
// called directly, under the system configuration mode, the library takes them.
TEST_F(SetupLibrary, TakesSystemRequestCodesDirectly)
{
    const SetupLibraryEntry entry;
    ASSERT_NE(nullptr, entry.configDSN) << entry.error;
    const SetupLibraryEntry::ConfigDSNFunction configDSN = entry.configDSN;

    ASSERT_TRUE(SQLSetConfigMode(ODBC_SYSTEM_DSN));
    BOOL added = configDSN(nullptr, ODBC_ADD_SYS_DSN, "MySQL", List({"DSN=fresh", "SERVER=x"}).c_str());
    IniSections afterAdd = System();
    BOOL removed = configDSN(nullptr, ODBC_REMOVE_SYS_DSN, "MySQL", List({"DSN=shop"}).c_str());
    IniSections afterRemove = System();
    SQLSetConfigMode(ODBC_BOTH_DSN);

    EXPECT_TRUE(added);
    EXPECT_EQ(With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), afterAdd);
    EXPECT_TRUE(removed);
    EXPECT_EQ(Without(With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), "shop"), afterRemove);
    EXPECT_EQ(InitialUser, User());
}

// Runs `body` in a forked child, in a mount namespace of its own when asked
// (whose mounts then go as the child does), and returns what it returned: one
// line a fault, or "skip: why". A child still running after 20 s was blocked
// by a request, which is itself the fault.
std::string InChild(bool ownMounts, const std::function<std::string()>& body)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "cannot make a pipe\n";
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return "cannot fork\n";
    if (child == 0) {
        close(channel[0]);
        alarm(20);
        std::string result;
        if (ownMounts && unshare(CLONE_NEWNS) != 0) {
            result = std::string("skip: cannot make a mount namespace of its own: ") + std::strerror(errno);
        } else {
            // Keeps the child's mounts from reaching the namespace it came
            // from: the nearest mount point above each place it mounts on
            // (inside a chroot / may be none) is made private.
            for (const std::string& place : {e2e::Sandbox::OfThisProcess().Directory(), std::string("/dev/x")}) {
                for (std::string above = place; ownMounts && !above.empty();) {
                    above = above.substr(0, above.rfind('/'));
                    if (mount(nullptr, above.empty() ? "/" : above.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
                        break;
                }
            }
            result = body();
        }
        for (size_t at = 0; at < result.size();) {
            const ssize_t written = write(channel[1], result.data() + at, result.size() - at);
            if (written <= 0)
                break;
            at += static_cast<size_t>(written);
        }
        _exit(0);
    }
    close(channel[1]);
    std::string result;
    char buffer[512];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return result + "the child ended by signal " + std::to_string(WTERMSIG(status)) +
               (WTERMSIG(status) == SIGALRM ? ": a request blocked" : "") + "\n";
    return result;
}

// Only regular files are read or written, and opening one never blocks: a
// FIFO (which would block an open until a writer came), a socket or a device
// that odbc.ini is, or that its link names, is refused at once naming the
// file, and stays what it was. /dev/null is a private one, in a mount
// namespace of the child's own: a library that took it for a file would
// rename a file over it.
struct OddFileCase {
    const char* name;
    // Makes odbc.ini the odd file; says why it cannot, empty when it did.
    std::function<std::string(const std::string& file)> make;
    bool ownDevices;
};

void PrintTo(const OddFileCase& c, std::ostream* out) { *out << c.name; }

std::string Made(bool made, const char* what)
{
    return made ? std::string() : std::string("cannot make ") + what + ": " + std::strerror(errno);
}

const OddFileCase OddFileCases[] = {
    {"Fifo", [](const std::string& file) { return Made(mkfifo(file.c_str(), 0600) == 0, "a FIFO"); }, false},
    {"Socket",
     [](const std::string& file) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (file.size() >= sizeof address.sun_path)
             return std::string("the sandbox's path is too long for a socket");
         std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
         const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         // Left bound and listening for the rest of the child's life.
         return Made(listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                         listen(listener, 1) == 0,
                     "a socket");
     },
     false},
    {"LinkToDevNull",
     [](const std::string& file) {
         if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
             return Made(false, "a private /dev");
         return Made(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) == 0 && symlink("/dev/null", file.c_str()) == 0,
                     "/dev/null and a link to it");
     },
     true},
};

class SetupLibraryOddFile : public SetupLibrary, public ::testing::WithParamInterface<OddFileCase> {};

TEST_P(SetupLibraryOddFile, IsRefusedAtOnceNamingIt)
{
    const OddFileCase& c = GetParam();
    if (c.ownDevices && geteuid() != 0)
        SETUP_LIBRARY_SKIP("mounts a /dev of its own, which needs root: run the tests as root");
    const std::string file = sandbox_->SystemDataSources();
    ASSERT_EQ(0, unlink(file.c_str()));
    EXPECT_NO_FAULTS(InChild(c.ownDevices, [&] {
        const std::string why = c.make(file);
        if (!why.empty())
            return "skip: " + why;
        struct stat was {};
        lstat(file.c_str(), &was);
        const std::set<std::string> listing = Files();
        std::string faults;
        for (WORD request : {ODBC_ADD_SYS_DSN, ODBC_REMOVE_SYS_DSN}) {
            const char* what = request == ODBC_ADD_SYS_DSN ? "ADD" : "REMOVE";
            const InstallerResult result = Configure(request, List({"DSN=shop", "SERVER=x"}));
            const DWORD expected = request == ODBC_ADD_SYS_DSN ? ODBC_ERROR_CREATE_DSN_FAILED : ODBC_ERROR_REMOVE_DSN_FAILED;
            if (result.succeeded || result.errorCode != expected)
                faults += std::string(what) + " not refused with its error: " + result.message + "\n";
            if (result.message != "The data source file " + file + " was not changed: it is no regular file.")
                faults += std::string(what) + "'s reason: " + result.message + "\n";
        }
        struct stat now {};
        if (lstat(file.c_str(), &now) != 0 || (now.st_mode & S_IFMT) != (was.st_mode & S_IFMT) ||
            now.st_ino != was.st_ino)
            faults += "odbc.ini is no longer what it was\n";
        struct stat null {};
        if (c.ownDevices && (stat("/dev/null", &null) != 0 || !S_ISCHR(null.st_mode)))
            faults += "/dev/null is no longer a character device\n";
        if (Files() != listing)
            faults += "a file was left beside odbc.ini\n";
        return faults;
    }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SetupLibraryOddFile, ::testing::ValuesIn(OddFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An append-only odbc.ini (chattr +a) takes neither commit: the request is
// refused with a reason that names the flag, by either commit, and the file
// stays as it was.
TEST_F(SetupLibrary, AnAppendOnlyFileIsRefusedNamingTheFlag)
{
    if (geteuid() != 0)
        SETUP_LIBRARY_SKIP("sets the append-only flag, which needs root: run the tests as root");
    const std::string file = sandbox_->SystemDataSources();
    const std::string secondLink = sandbox_->Directory() + "/odbc.ini.link";
    const std::string expected = "The data source file " + file +
                                 " was not changed: it is append-only (chattr +a), which lets no program change what "
                                 "it holds.";
    const auto setAppendOnly = [&](bool on) {
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            close(fd);
        return done;
    };
    for (Commit commit : {Commit::Rename, Commit::InPlace}) {
        SCOPED_TRACE(commit == Commit::InPlace ? "in place" : "by rename");
        if (commit == Commit::InPlace)
            ASSERT_EQ(0, link(file.c_str(), secondLink.c_str()));
        const std::string before = ReadFile(file);
        if (!setAppendOnly(true))
            SETUP_LIBRARY_SKIP(std::string("the file system takes no append-only flag: ") + std::strerror(errno));
        const InstallerResult added = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));
        const InstallerResult removed = Configure(ODBC_REMOVE_SYS_DSN, List({"DSN=shop"}));
        ASSERT_TRUE(setAppendOnly(false));
        EXPECT_FALSE(added.succeeded);
        EXPECT_EQ(expected, added.message);
        EXPECT_FALSE(removed.succeeded);
        EXPECT_EQ(expected, removed.message);
        EXPECT_EQ(before, ReadFile(file));
    }
}

// odbc.ini bind-mounted as one file, as a container mounts it: no file can
// be renamed over it, so the library writes it in place, whether the bound
// file lives on the directory's file system or on another one, and knows so
// before it writes any temporary file beside it.
class SetupLibraryBoundFile : public SetupLibrary, public ::testing::WithParamInterface<bool> {};

TEST_P(SetupLibraryBoundFile, IsWrittenInPlace)
{
    const bool otherFileSystem = GetParam();
    if (geteuid() != 0)
        SETUP_LIBRARY_SKIP("bind-mounts a file, which needs root: run the tests as root");
    const std::string file = sandbox_->SystemDataSources();
    const std::string elsewhere = sandbox_->Directory() + "/elsewhere";
    const std::string bound = elsewhere + "/odbc.ini";
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0755));
    EXPECT_NO_FAULTS(InChild(true, [&] {
        if (otherFileSystem && mount("tmpfs", elsewhere.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        WriteFile(bound, InitialSystemFile);
        if (chmod(bound.c_str(), 0600) != 0 || mount(bound.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("skip: cannot bind-mount a file: ") + std::strerror(errno);
        struct stat was {};
        stat(bound.c_str(), &was);
        const std::set<std::string> listing = Files();
        std::string faults;
        WriteWatch watch(sandbox_->Directory());
        const InstallerResult added = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));
        const InstallerResult removed = Configure(ODBC_REMOVE_SYS_DSN, List({"DSN=shop"}));
        const std::string writes = watch.Writes();
        if (writes.find(".odbc.ini.plenk-") != std::string::npos)
            faults += "a temporary file was written beside it:\n" + writes;
        if (!added.succeeded)
            faults += "ADD refused: " + added.message + "\n";
        if (!removed.succeeded)
            faults += "REMOVE refused: " + removed.message + "\n";
        if (ReadFile(bound) != ";shop]\n;river=MySQL\n;ERVER=old.example\n;ATABASE=olddb\n;WD=oldpw\n\n"
                               "[other]\nDriver=MySQL\nSERVER=elsewhere\n[fresh]\nDriver=MySQL\nSERVER=x\n\n")
            faults += "the bound file holds [" + ReadFile(bound) + "]\n";
        struct stat now {};
        stat(bound.c_str(), &now);
        if (now.st_ino != was.st_ino || (now.st_mode & 07777) != 0600)
            faults += "the bound file was replaced or lost its mode\n";
        if (Files() != listing)
            faults += "a file was left beside odbc.ini\n";
        return faults;
    }));
}

INSTANTIATE_TEST_SUITE_P(Mounts, SetupLibraryBoundFile, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "FromAnotherFileSystem" : "FromTheSameFileSystem"); });

// Another program that takes no lock changes odbc.ini between the library's
// read and its commit: an editor saves a new file over it, or a writer such
// as unixODBC's own rewrites it in place. The library commits only over the
// file it read, unchanged: it reads the new one and carries the request out
// there, keeping what the other program wrote; a file that changes at every
// read is refused, saying so, and left as the other program wrote it.
enum class OtherWriter { EditorSave, RewriteInPlace };

struct ChangedFileCase {
    const char* name;
    OtherWriter writer;
    bool everyRead;
};

void PrintTo(const ChangedFileCase& c, std::ostream* out) { *out << c.name; }

const ChangedFileCase ChangedFileCases[] = {
    {"EditorSavesOnce", OtherWriter::EditorSave, false},
    {"RewrittenInPlaceOnce", OtherWriter::RewriteInPlace, false},
    {"EditorSavesAtEveryRead", OtherWriter::EditorSave, true},
};

class SetupLibraryChangedFile : public SetupLibrary,
                                public ::testing::WithParamInterface<std::tuple<ChangedFileCase, Commit>> {};

TEST_P(SetupLibraryChangedFile, IsReadAgain)
{
    const ChangedFileCase& c = std::get<0>(GetParam());
    const bool inPlace = std::get<1>(GetParam()) == Commit::InPlace;
    const std::string file = sandbox_->SystemDataSources();
    const std::string saved = sandbox_->Directory() + "/saved";
    const std::string savedLink = sandbox_->Directory() + "/saved.link";
    const std::string edited = "# edited\n[edited]\nDriver=MySQL\nSERVER=editor.example\n\n";
    // The in-place commit is made for a file with a second name; an editor's
    // new file gets one too.
    if (inPlace)
        ASSERT_EQ(0, link(file.c_str(), (sandbox_->Directory() + "/odbc.ini.link").c_str()));
    int changes = 0;
    seam::dataSources = file;
    seam::atEndOfDataSources = [&](int) {
        if (!c.everyRead && changes > 0)
            return;
        ++changes;
        if (c.writer == OtherWriter::EditorSave) {
            unlink(savedLink.c_str());
            WriteFile(saved, edited);
            chmod(saved.c_str(), 0600);
            if (inPlace)
                link(saved.c_str(), savedLink.c_str());
            rename(saved.c_str(), file.c_str());
        } else {
            WriteFile(file, edited);
        }
    };
    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));
    seam::atEndOfDataSources = nullptr;

    EXPECT_LT(0, changes) << "the seam never acted";
    if (c.everyRead) {
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(DWORD(ODBC_ERROR_CREATE_DSN_FAILED), result.errorCode);
        EXPECT_EQ("The data source file " + file + " was not changed: another program kept changing it while it was read.",
                  result.message);
        EXPECT_EQ(edited, ReadFile(file));
    } else {
        EXPECT_TRUE(result.succeeded) << result.message;
        EXPECT_EQ(edited + "[fresh]\nDriver=MySQL\nSERVER=x\n\n", ReadFile(file));
    }
    std::set<std::string> expected = filesBefore_;
    if (inPlace)
        expected.insert(c.writer == OtherWriter::EditorSave ? "saved.link" : "odbc.ini.link");
    if (inPlace && c.writer == OtherWriter::EditorSave)
        expected.insert("odbc.ini.link");
    EXPECT_EQ(expected, Files()) << "a temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Writers, SetupLibraryChangedFile,
                         ::testing::Combine(::testing::ValuesIn(ChangedFileCases),
                                            ::testing::Values(Commit::Rename, Commit::InPlace)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Commit::InPlace ? "InPlace" : "ByRename");
                         });

// A child forked without exec while a request holds the lock (here from the
// request itself, at the end of its read) closes its copy of the lock's
// descriptor, which would otherwise keep the parent's lock as long as the
// child lives; its own request, once the parent's is done, goes on, and so
// does the parent's next one while the child lives on. The child calls
// ConfigDSN itself: the installer it was forked inside holds its own
// configuration lock (from 2.3.13 on), which is not this library's.
TEST_F(SetupLibrary, ForkedChildHoldsNoLockOfTheParent)
{
    const SetupLibraryEntry entry;
    ASSERT_NE(nullptr, entry.configDSN) << entry.error;
    const SetupLibraryEntry::ConfigDSNFunction configDSN = entry.configDSN;
    int toChild[2], fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    pid_t child = -1;
    seam::dataSources = sandbox_->SystemDataSources();
    seam::atEndOfDataSources = [&](int lockFd) {
        seam::atEndOfDataSources = nullptr;
        child = fork();
        if (child != 0)
            return;
        alarm(60);
        close(toChild[1]);
        close(fromChild[0]);
        std::string report = fcntl(lockFd, F_GETFD) == -1 ? "closed" : "open";
        char go = 0;
        if (read(toChild[0], &go, 1) == 1) {
            report += configDSN(nullptr, ODBC_ADD_SYS_DSN, "MySQL", List({"DSN=child", "SERVER=c"}).c_str()) ? " added"
                                                                                                          : " refused";
        }
        if (write(fromChild[1], report.data(), report.size()) < 0)
            _exit(1);
        close(fromChild[1]);
        // Lives on until the parent is done.
        while (read(toChild[0], &go, 1) > 0) {
        }
        _exit(0);
    };
    InstallerResult first = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));
    seam::atEndOfDataSources = nullptr;
    ASSERT_LT(0, child) << "the seam never forked";
    close(fromChild[1]);
    ASSERT_EQ(1, write(toChild[1], "g", 1));
    std::string report;
    char buffer[64];
    for (ssize_t got; (got = read(fromChild[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(got));
    const auto start = std::chrono::steady_clock::now();
    InstallerResult next = Configure(ODBC_ADD_SYS_DSN, List({"DSN=next", "SERVER=n"}));
    const auto waited = std::chrono::steady_clock::now() - start;
    close(toChild[1]);
    close(toChild[0]);
    close(fromChild[0]);
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_TRUE(first.succeeded) << first.message;
    EXPECT_EQ("closed added", report) << "the child's copy of the lock's descriptor, and its own ADD";
    EXPECT_TRUE(next.succeeded) << next.message;
    // A lock the child still held would hold the request for the 30-second
    // bound; the request alone takes a few seconds at most on 2 busy cores.
    EXPECT_LT(waited, std::chrono::seconds(25));
    const IniSections system = System();
    for (const char* name : {"fresh", "child", "next"})
        EXPECT_EQ(1u, system.count(name)) << name;
}

// ---- Who may read the file, and who may put one where it is written ----

const char Secret[] = "s3cret-value";

// Whether the request was refused as it should be: the create error, a
// reason naming the file and `why`, no value, and the file byte for byte.
void ExpectRefusedNaming(const InstallerResult& result, const std::string& file, const std::string& why)
{
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(DWORD(ODBC_ERROR_CREATE_DSN_FAILED), result.errorCode);
    EXPECT_NE(std::string::npos, result.message.find(file)) << result.message;
    EXPECT_NE(std::string::npos, result.message.find(why)) << result.message;
    EXPECT_EQ(std::string::npos, result.message.find(Secret)) << result.message;
}

// A password is not added to a file that every account may read, as it is
// or as the commit would leave it; a group's read access is the
// administrator's choice.
struct ReadableCase {
    const char* name;
    mode_t mode;
    WORD request;
    std::vector<std::string> pairs;
    bool accepted;
};

void PrintTo(const ReadableCase& c, std::ostream* out) { *out << c.name; }

class SetupLibraryReadableFile : public SetupLibrary, public ::testing::WithParamInterface<ReadableCase> {};

TEST_P(SetupLibraryReadableFile, TakesAPasswordOnlyWhereNotEveryAccountReads)
{
    const ReadableCase& c = GetParam();
    const std::string file = sandbox_->SystemDataSources();
    ASSERT_EQ(0, chmod(file.c_str(), c.mode));

    InstallerResult result = Configure(c.request, List(c.pairs));

    struct stat now {};
    ASSERT_EQ(0, stat(file.c_str(), &now));
    EXPECT_EQ(c.mode, now.st_mode & 07777);
    if (c.accepted) {
        EXPECT_TRUE(result.succeeded) << result.message;
        EXPECT_NE(InitialSystem, System());
    } else {
        ExpectRefusedNaming(result, file, "every account may read it");
        EXPECT_EQ(InitialSystemFile, ReadFile(file));
    }
    EXPECT_EQ(filesBefore_, Files());
}

const std::string SecretPair(const std::string& keyword) { return keyword + "=" + Secret; }

const ReadableCase ReadableCases[] = {
    {"EveryoneReadsPassword", 0644, ODBC_ADD_SYS_DSN, {"DSN=shop", "SERVER=x", SecretPair("PWD")}, false},
    {"OthersReadPasswordInAnyCaseWithBlanks", 0604, ODBC_ADD_SYS_DSN, {"DSN=fresh", SecretPair(" password\t")}, false},
    {"EveryoneReadsPasswordInBlanks", 0666, ODBC_ADD_SYS_DSN, {"DSN=fresh", "Pwd= \t" + std::string(Secret) + " "},
     false},
    {"EveryoneReadsNoPassword", 0644, ODBC_ADD_SYS_DSN, {"DSN=fresh", "SERVER=x", "UID=PWD"}, true},
    {"EveryoneReadsEmptyPassword", 0644, ODBC_ADD_SYS_DSN, {"DSN=fresh", "PWD=", "PASSWORD= \t"}, true},
    {"EveryoneReadsAKeywordLikePassword", 0644, ODBC_ADD_SYS_DSN, {"DSN=fresh", SecretPair("PWDX")}, true},
    // A keyword sent twice is written once, with its last value.
    {"EveryoneReadsAPasswordEmptiedLater", 0644, ODBC_ADD_SYS_DSN, {"DSN=fresh", SecretPair("PWD"), "pwd="}, true},
    {"EveryoneReadsAPasswordSetLater", 0644, ODBC_ADD_SYS_DSN, {"DSN=fresh", "PWD=", SecretPair("Pwd")}, false},
    {"EveryoneReadsARemoval", 0644, ODBC_REMOVE_SYS_DSN, {"DSN=shop", SecretPair("PWD")}, true},
    {"GroupReadsPassword", 0640, ODBC_ADD_SYS_DSN, {"DSN=fresh", SecretPair("PWD")}, true},
};

INSTANTIATE_TEST_SUITE_P(Modes, SetupLibraryReadableFile, ::testing::ValuesIn(ReadableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An access or default ACL as the kernel keeps it in the extended attribute
// (a version word, then tag, permissions and id for each entry, in tag
// order), so that no ACL tool is needed.
struct AclEntry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id;
};
enum : uint16_t { AclOwner = 0x01, AclUser = 0x02, AclOwningGroup = 0x04, AclMask = 0x10, AclOthers = 0x20 };
const uint32_t NoId = 0xffffffffu;
const uint32_t Nobody = 65534;
const char AccessAcl[] = "system.posix_acl_access";
const char DefaultAcl[] = "system.posix_acl_default";

std::string AclBytes(const std::vector<AclEntry>& entries)
{
    std::string bytes;
    auto add = [&bytes](const void* data, size_t size) { bytes.append(static_cast<const char*>(data), size); };
    const uint32_t version = 2;
    add(&version, sizeof version);
    for (const AclEntry& entry : entries) {
        add(&entry.tag, sizeof entry.tag);
        add(&entry.permissions, sizeof entry.permissions);
        add(&entry.id, sizeof entry.id);
    }
    return bytes;
}

// The file's access ACL, empty when it has none.
std::string AccessAclOf(const std::string& path)
{
    char bytes[1024];
    ssize_t size = getxattr(path.c_str(), AccessAcl, bytes, sizeof bytes);
    return size < 0 ? std::string() : std::string(bytes, size_t(size));
}

// The directory's default ACL hands a new file read and write access for
// nobody and read access for every account.
const std::string EveryoneAndNobodyByDefault = AclBytes({{AclOwner, 7, NoId}, {AclUser, 6, Nobody},
                                                         {AclOwningGroup, 0, NoId}, {AclMask, 6, NoId},
                                                         {AclOthers, 4, NoId}});

class SetupLibraryAcl : public SetupLibrary {
protected:
    void SetUp() override
    {
        SetupLibrary::SetUp();
        if (setxattr(sandbox_->Directory().c_str(), DefaultAcl, EveryoneAndNobodyByDefault.data(),
                     EveryoneAndNobodyByDefault.size(), 0) != 0)
            GTEST_SKIP() << "the file system of " << sandbox_->Directory() << " keeps no ACLs";
    }
};

TEST_F(SetupLibraryAcl, ReplacedFileTakesNoneFromTheDirectory)
{
    const std::string file = sandbox_->SystemDataSources();
    ASSERT_EQ(0, chmod(file.c_str(), 0640));

    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", SecretPair("PWD")}));

    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ("", AccessAclOf(file));
    struct stat now {};
    ASSERT_EQ(0, stat(file.c_str(), &now));
    EXPECT_EQ(0640u, now.st_mode & 07777);
}

TEST_F(SetupLibraryAcl, ReplacedFileKeepsItsOwnExactlyAndIsRenamedIntoPlace)
{
    const std::string file = sandbox_->SystemDataSources();
    const std::string own = AclBytes({{AclOwner, 6, NoId}, {AclUser, 4, Nobody + 1}, {AclOwningGroup, 0, NoId},
                                      {AclMask, 4, NoId}, {AclOthers, 0, NoId}});
    ASSERT_EQ(0, setxattr(file.c_str(), AccessAcl, own.data(), own.size(), 0));
    struct stat was {};
    ASSERT_EQ(0, stat(file.c_str(), &was));

    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", SecretPair("PWD")}));

    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(own, AccessAclOf(file));
    struct stat now {};
    ASSERT_EQ(0, stat(file.c_str(), &now));
    EXPECT_EQ(was.st_mode, now.st_mode);
    EXPECT_NE(was.st_ino, now.st_ino) << "committed in place, where a rename keeps the ACL as well";
}

// A new file is the owner's alone, whatever the directory's default ACL
// would hand it.
TEST_F(SetupLibraryAcl, NewFileTakesNoneFromTheDirectory)
{
    const std::string file = sandbox_->SystemDataSources();
    ASSERT_EQ(0, unlink(file.c_str()));

    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", SecretPair("PWD")}));

    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ("", AccessAclOf(file));
    struct stat now {};
    ASSERT_EQ(0, stat(file.c_str(), &now));
    EXPECT_EQ(0600u, now.st_mode & 07777);
}

// The group-shared directory of the docs (1770, root and the host's group),
// where another member of the group (here nobody) may make odbc.ini before
// the host does: a link to a file elsewhere, a file of its own, a second
// name of a file. Nothing is written through them.
struct PlantedCase {
    const char* name;
    void (*plant)(const std::string& directory);
    bool accepted;
};

void PrintTo(const PlantedCase& c, std::ostream* out) { *out << c.name; }

// nobody's own directory inside the shared one, with its file 0666.
std::string MembersFile(const std::string& directory)
{
    const std::string own = directory + "/member";
    mkdir(own.c_str(), 0700);
    WriteFile(own + "/file", "");
    chmod((own + "/file").c_str(), 0666);
    chown((own + "/file").c_str(), Nobody, Nobody);
    chown(own.c_str(), Nobody, Nobody);
    return own + "/file";
}

// root's own file beside the shared directory's odbc.ini.
std::string RootsFile(const std::string& directory)
{
    const std::string own = directory + "/private";
    mkdir(own.c_str(), 0700);
    WriteFile(own + "/odbc.ini", InitialSystemFile);
    chmod((own + "/odbc.ini").c_str(), 0600);
    return own + "/odbc.ini";
}

void PlantLink(const std::string& directory, const std::string& target)
{
    unlink((directory + "/odbc.ini").c_str());
    symlink(target.c_str(), (directory + "/odbc.ini").c_str());
    lchown((directory + "/odbc.ini").c_str(), Nobody, Nobody);
}

const PlantedCase PlantedCases[] = {
    {"LinkToTheMembersFile", [](const std::string& d) { PlantLink(d, MembersFile(d)); }, false},
    {"LinkToRootsFile", [](const std::string& d) { PlantLink(d, RootsFile(d)); }, false},
    {"MembersFile",
     [](const std::string& d) {
         unlink((d + "/odbc.ini").c_str());
         rename(MembersFile(d).c_str(), (d + "/odbc.ini").c_str());
     },
     false},
    {"SecondNameOfRootsFile",
     [](const std::string& d) {
         unlink((d + "/odbc.ini").c_str());
         link(RootsFile(d).c_str(), (d + "/odbc.ini").c_str());
     },
     false},
    {"HostsOwnFile", [](const std::string&) {}, true},
    {"NoFileYet", [](const std::string& d) { unlink((d + "/odbc.ini").c_str()); }, true},
};

class SetupLibraryPlanted : public SetupLibrary, public ::testing::WithParamInterface<PlantedCase> {
protected:
    void TearDown() override
    {
        chown(sandbox_->Directory().c_str(), 0, 0);
        chmod(sandbox_->Directory().c_str(), 0700);
    }
};

TEST_P(SetupLibraryPlanted, NothingIsWrittenThroughWhatAnotherMemberPlanted)
{
    const PlantedCase& c = GetParam();
    const std::string& directory = sandbox_->Directory();
    const std::string file = sandbox_->SystemDataSources();
    if (geteuid() != 0)
        GTEST_SKIP() << "plants files of another account (nobody), which needs root";
    ASSERT_EQ(0, chown(directory.c_str(), 0, Nobody));
    ASSERT_EQ(0, chmod(directory.c_str(), 01770));
    c.plant(directory);
    struct stat planted {};
    const bool wasThere = lstat(file.c_str(), &planted) == 0;
    const std::string member = ReadFile(directory + "/member/file");
    const std::string roots = ReadFile(directory + "/private/odbc.ini");

    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", SecretPair("PWD")}));

    struct stat now {};
    ASSERT_EQ(0, lstat(file.c_str(), &now));
    if (c.accepted) {
        EXPECT_TRUE(result.succeeded) << result.message;
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_EQ(0u, now.st_uid);
        EXPECT_NE(std::string::npos, ReadFile(file).find(Secret));
    } else {
        ExpectRefusedNaming(result, file, "accounts other than root and the host's may write " + directory);
        ASSERT_TRUE(wasThere);
        EXPECT_EQ(planted.st_ino, now.st_ino);
        EXPECT_EQ(member, ReadFile(directory + "/member/file"));
        EXPECT_EQ(roots, ReadFile(directory + "/private/odbc.ini"));
    }
}

INSTANTIATE_TEST_SUITE_P(SharedDirectory, SetupLibraryPlanted, ::testing::ValuesIn(PlantedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A system request code is a system request whatever the configuration mode
// says: the Windows installer may pass one under the mode it was left in.
// (From unixODBC 2.3.13 on every request lands in the system file anyway.)
TEST_F(SetupLibrary, TakesSystemRequestCodesInTheBothMode)
{
    const SetupLibraryEntry entry;
    ASSERT_NE(nullptr, entry.configDSN) << entry.error;
    const SetupLibraryEntry::ConfigDSNFunction configDSN = entry.configDSN;

    ASSERT_TRUE(SQLSetConfigMode(ODBC_BOTH_DSN));
    BOOL added = configDSN(nullptr, ODBC_ADD_SYS_DSN, "MySQL", List({"DSN=mine", "SERVER=x"}).c_str());
    IniSections afterAdd = System();
    BOOL removed = configDSN(nullptr, ODBC_REMOVE_SYS_DSN, "MySQL", List({"DSN=mine"}).c_str());
    IniSections afterRemove = System();

    EXPECT_TRUE(added);
    EXPECT_EQ(With(InitialSystem, "mine", {{"Driver", "MySQL"}, {"SERVER", "x"}}), afterAdd);
    EXPECT_TRUE(removed);
    EXPECT_EQ(InitialSystem, afterRemove);
    EXPECT_EQ(InitialUserFile, ReadFile(sandbox_->UserDataSources()));
}

// The user's file under a directory that is not there: a removal has nothing
// to remove and succeeds, an addition has nowhere to go and is refused;
// neither makes the directory.
TEST_F(SetupLibrary, UserFileUnderAMissingDirectory)
{
    if (InstallerLocksAroundConfigDSN())
        GTEST_SKIP() << "this unixODBC (2.3.13 or later) takes every request for a system one";
    const std::string missing = sandbox_->Directory() + "/missing";
    const std::string file = missing + "/.odbc.ini";
    ASSERT_EQ(0, setenv("ODBCINI", file.c_str(), 1));

    InstallerResult removed = Configure(ODBC_REMOVE_DSN, List({"DSN=mine"}));
    InstallerResult added = Configure(ODBC_ADD_DSN, List({"DSN=mine", "SERVER=x"}));

    ASSERT_EQ(0, setenv("ODBCINI", sandbox_->UserDataSources().c_str(), 1));
    EXPECT_TRUE(removed.succeeded) << removed.message;
    EXPECT_FALSE(added.succeeded);
    EXPECT_EQ(DWORD(ODBC_ERROR_CREATE_DSN_FAILED), added.errorCode) << added.message;
    EXPECT_NE(std::string::npos, added.message.find(file)) << added.message;
    struct stat status {};
    EXPECT_NE(0, stat(missing.c_str(), &status)) << "the missing directory was made";
    EXPECT_EQ(InitialSystemFile, ReadFile(sandbox_->SystemDataSources()));
    EXPECT_EQ(InitialUserFile, ReadFile(sandbox_->UserDataSources()));
    EXPECT_EQ(filesBefore_, Files());
}

}  // namespace

// ---- Bounds, seams and the states a request meets ----

#include <grp.h>
#include <pthread.h>
#include <sys/syscall.h>

// A seam in the rename commit: the library's renameat2() resolves to this
// program's own symbol first, and just before it exchanges the new file into
// place a test may act as another program would in that moment. And one in
// the look-up of the installer that loaded the library: while it is set,
// dladdr() finds no module for any address.
namespace seam {
std::function<void()> beforeExchange;
bool noModuleFound = false;
}  // namespace seam

extern "C" int renameat2(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath,
                         unsigned int flags) noexcept
{
    using RenameFunction = int (*)(int, const char*, int, const char*, unsigned int);
    static RenameFunction next = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "renameat2"));
    if ((flags & RENAME_EXCHANGE) != 0 && seam::beforeExchange) {
        const std::function<void()> act = seam::beforeExchange;
        seam::beforeExchange = nullptr;
        const int saved = errno;
        act();
        errno = saved;
    }
    return next(oldDirectory, oldPath, newDirectory, newPath, flags);
}

extern "C" int dladdr(const void* address, Dl_info* info) noexcept
{
    using FindFunction = int (*)(const void*, Dl_info*);
    static FindFunction next = reinterpret_cast<FindFunction>(dlsym(RTLD_NEXT, "dladdr"));
    if (seam::noModuleFound)
        return 0;
    return next(address, info);
}

namespace {

// The lock is waited for 30 seconds, not much longer: the wait polls the
// lock at least every 64 ms, and 15 s more than the bound is what a thread
// starved on 2 busy cores may add; twice the bound is far outside.
TEST_F(SetupLibrary, RemoveGivesUpSoonAfterTheBoundOnAWriterThatKeepsTheLock)
{
    const std::string file = sandbox_->SystemDataSources();
    const int holder = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(0, holder < 0 ? errno : flock(holder, LOCK_EX));
    const auto start = std::chrono::steady_clock::now();
    InstallerResult result = Configure(ODBC_REMOVE_SYS_DSN, List({"DSN=shop"}));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(holder);

    EXPECT_GE(seconds, 30.0);
    EXPECT_LT(seconds, 45.0);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(DWORD(ODBC_ERROR_REMOVE_DSN_FAILED), result.errorCode);
    EXPECT_EQ("The data source file " + file + " was not changed: another writer held its lock for 30 seconds.",
              result.message);
    EXPECT_EQ(InitialSystemFile, ReadFile(file));
}

// A file that an editor saves anew at every read is read once and 8 times
// more, then refused: the request neither gives up early nor reads on.
TEST_F(SetupLibrary, FileChangedAtEveryReadIsReadNineTimes)
{
    const std::string file = sandbox_->SystemDataSources();
    const std::string saved = sandbox_->Directory() + "/saved";
    int reads = 0;
    seam::dataSources = file;
    seam::atEndOfDataSources = [&](int) {
        ++reads;
        WriteFile(saved, "[edited" + std::to_string(reads) + "]\nDriver=MySQL\n");
        chmod(saved.c_str(), 0600);
        rename(saved.c_str(), file.c_str());
    };
    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));
    seam::atEndOfDataSources = nullptr;

    EXPECT_EQ(9, reads);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ("The data source file " + file + " was not changed: another program kept changing it while it was read.",
              result.message);
    EXPECT_EQ("[edited" + std::to_string(reads) + "]\nDriver=MySQL\n", ReadFile(file));
    EXPECT_EQ(filesBefore_, Files());
}

// Only regular files named like a killed request's temporary file are
// removed: a link (to a file or to nothing) or a directory under such a name
// is someone's own, and stays.
TEST_F(SetupLibrary, LeavesWhatIsNoFileUnderATemporarysName)
{
    const std::string directory = sandbox_->Directory();
    WriteFile(directory + "/kept", "kept");
    ASSERT_EQ(0, symlink("kept", (directory + "/.odbc.ini.plenk-Link01").c_str()));
    ASSERT_EQ(0, symlink("nothing", (directory + "/.odbc.ini.plenk-Link02").c_str()));
    ASSERT_EQ(0, mkdir((directory + "/.odbc.ini.plenk-Dir001").c_str(), 0700));
    const std::set<std::string> planted = Files();

    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));

    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(planted, Files());
    EXPECT_EQ("kept", ReadFile(directory + "/kept"));
    EXPECT_EQ(With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), System());
}

// The host's own file in one of its other groups: the new file is the
// host's, in its primary group, until the commit gives it the old group.
INSTANTIATE_TEST_SUITE_P(OtherGroups, SetupLibraryKeepsStatus,
                         ::testing::Values(KeptStatusCase{"HostsOwnFileInAnotherGroup", 0640, 0, 65534},
                                           KeptStatusCase{"HostsOwnFileInAnotherGroupGroupWrites", 0660, 0, 65534}),
                         [](const auto& info) { return std::string(info.param.name); });

// An editor saves its file over odbc.ini in the moment between the rename
// commit's last check and its exchange: the exchange swaps the save out,
// finds it is not the file that was read, and puts it back; the request
// then reads the save and is carried out there.
TEST_F(SetupLibrary, SaveRenamedInJustBeforeTheExchangeIsKept)
{
    const std::string file = sandbox_->SystemDataSources();
    const std::string saved = sandbox_->Directory() + "/saved";
    const std::string edited = "# edited\n[edited]\nDriver=MySQL\nSERVER=editor.example\n\n";
    int reads = 0;
    int saves = 0;
    seam::dataSources = file;
    seam::atEndOfDataSources = [&](int) { ++reads; };
    seam::beforeExchange = [&] {
        ++saves;
        WriteFile(saved, edited);
        chmod(saved.c_str(), 0600);
        rename(saved.c_str(), file.c_str());
    };
    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));
    seam::atEndOfDataSources = nullptr;
    seam::beforeExchange = nullptr;

    ASSERT_EQ(1, saves) << "the commit made no exchange";
    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(2, reads) << "the request did not read the save";
    EXPECT_EQ(edited + "[fresh]\nDriver=MySQL\nSERVER=x\n\n", ReadFile(file));
    EXPECT_EQ(filesBefore_, Files());
}

// A SIGXFSZ that the host raised and keeps blocked is the host's: the
// request, which takes only one that its own writes raise, leaves it
// pending.
TEST_F(SetupLibrary, KeepsAFileSizeSignalPendingBeforeTheRequest)
{
    sigset_t only;
    sigset_t previous;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &only, &previous));
    ASSERT_EQ(0, raise(SIGXFSZ));

    InstallerResult result = Configure(ODBC_ADD_SYS_DSN, List({"DSN=fresh", "SERVER=x"}));

    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool stillPending = sigismember(&pending, SIGXFSZ) == 1;
    const struct timespec none = {0, 0};
    while (sigtimedwait(&only, nullptr, &none) == SIGXFSZ) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_TRUE(stillPending) << "the request took the host's signal";
    EXPECT_EQ(With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), System());
}

// A child made by the raw fork system call runs no fork handler, so it keeps
// its copy of the lock's descriptor: the lock is given back on the
// description itself before the descriptor is closed, and the parent's next
// request goes on at once while that child lives. (A REMOVE of a data source
// that is not there commits nothing: the lock stays on the very file.)
TEST_F(SetupLibrary, ChildOfARawForkKeepsNoLockOfTheParent)
{
    const std::string file = sandbox_->SystemDataSources();
    int toChild[2];
    ASSERT_EQ(0, pipe2(toChild, O_CLOEXEC));
    long child = -1;
    seam::dataSources = file;
    seam::atEndOfDataSources = [&](int) {
        seam::atEndOfDataSources = nullptr;
        child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
        if (child != 0)
            return;
        // Only system calls here: the C library's state is the parent's.
        char go;
        syscall(SYS_close, toChild[1]);
        syscall(SYS_read, toChild[0], &go, 1);
        syscall(SYS_exit_group, 0);
    };
    InstallerResult first = Configure(ODBC_REMOVE_SYS_DSN, List({"DSN=absent"}));
    seam::atEndOfDataSources = nullptr;
    ASSERT_LT(0, child) << "the seam never forked";
    const int probe = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool lockFree = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) == 0;
    if (probe >= 0)
        close(probe);
    // Far under the 30 s bound, however busy the machine.
    const auto start = std::chrono::steady_clock::now();
    InstallerResult next = lockFree ? Configure(ODBC_ADD_SYS_DSN, List({"DSN=next", "SERVER=n"})) : InstallerResult{};
    const auto waited = std::chrono::steady_clock::now() - start;
    close(toChild[1]);
    close(toChild[0]);
    int status = 0;
    waitpid(static_cast<pid_t>(child), &status, 0);

    EXPECT_TRUE(first.succeeded) << first.message;
    ASSERT_TRUE(lockFree) << "the child keeps the parent's lock";
    EXPECT_TRUE(next.succeeded) << next.message;
    EXPECT_LT(std::chrono::duration<double>(waited).count(), 10.0);
    EXPECT_EQ(With(InitialSystem, "next", {{"Driver", "MySQL"}, {"SERVER", "n"}}), System());
}

// Where the host is not root, root's own directories and files are as safe
// as the host's: a link in the host's own directory to the host's file, and
// root's file (0660, the host's group) in the group-shared directory of the
// docs, are written; a link from the host's own directory into one that
// others may write is not. The host here is nobody, in a child.
struct UnprivilegedHostCase {
    const char* name;
    // Lays out the directory (as root) for the host nobody.
    void (*layOut)(const std::string& directory);
    const char* refusal; // empty: accepted; else the reason's clause, before the directory
    const char* exposed; // the directory the reason names, under the sandbox's
};

void PrintTo(const UnprivilegedHostCase& c, std::ostream* out) { *out << c.name; }

// nobody's own directory `name` in `directory`, holding its data source file.
void NobodysDataSources(const std::string& directory, const std::string& name, mode_t mode)
{
    const std::string own = directory + "/" + name;
    mkdir(own.c_str(), mode);
    chmod(own.c_str(), mode);
    chown(own.c_str(), Nobody, Nobody);
    WriteFile(own + "/odbc.ini", InitialSystemFile);
    chmod((own + "/odbc.ini").c_str(), 0600);
    chown((own + "/odbc.ini").c_str(), Nobody, Nobody);
    unlink((directory + "/odbc.ini").c_str());
    symlink((own + "/odbc.ini").c_str(), (directory + "/odbc.ini").c_str());
    lchown((directory + "/odbc.ini").c_str(), Nobody, Nobody);
}

const UnprivilegedHostCase UnprivilegedHostCases[] = {
    {"LinkInItsOwnDirectoryToItsOwnFile",
     [](const std::string& d) {
         chown(d.c_str(), Nobody, Nobody);
         NobodysDataSources(d, "own", 0700);
     },
     "", ""},
    {"RootsFileInTheGroupSharedDirectory",
     [](const std::string& d) {
         chown(d.c_str(), 0, Nobody);
         chmod(d.c_str(), 01770);
         chown((d + "/odbc.ini").c_str(), 0, Nobody);
         chmod((d + "/odbc.ini").c_str(), 0660);
     },
     "", ""},
    {"LinkFromItsOwnDirectoryIntoOneOthersWrite",
     [](const std::string& d) {
         chown(d.c_str(), Nobody, Nobody);
         NobodysDataSources(d, "shared", 0777);
     },
     "it is a symbolic link, and accounts other than root and the host's may write ", "/shared"},
};

class SetupLibraryUnprivilegedHost : public SetupLibrary,
                                     public ::testing::WithParamInterface<UnprivilegedHostCase> {};

TEST_P(SetupLibraryUnprivilegedHost, IsTrustedWithRootsOwnAndRefusedWhereOthersWrite)
{
    const UnprivilegedHostCase& c = GetParam();
    if (geteuid() != 0)
        SETUP_LIBRARY_SKIP("runs the request as nobody beside files of root's, which needs root");
    const SetupLibraryEntry entry;
    ASSERT_NE(nullptr, entry.configDSN) << entry.error;
    const SetupLibraryEntry::ConfigDSNFunction configDSN = entry.configDSN;
    const std::string& directory = sandbox_->Directory();
    const std::string file = sandbox_->SystemDataSources();
    c.layOut(directory);
    const std::string before = ReadFile(file);

    std::string outcome = InChild(false, [&] {
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0)
            return std::string("skip: cannot become nobody: ") + std::strerror(errno);
        ClearInstallerRecords();
        const BOOL added = configDSN(nullptr, ODBC_ADD_SYS_DSN, "MySQL", List({"DSN=fresh", SecretPair("PWD")}).c_str());
        char message[SQL_MAX_MESSAGE_LENGTH] = "";
        DWORD code = 0;
        WORD length = 0;
        if (added)
            return std::string("added");
        SQLInstallerError(1, &code, message, sizeof message, &length);
        return std::string("refused: ") + message;
    });
    // The sandbox is root's own again (the next case makes it anew anyway).
    chown(directory.c_str(), 0, 0);
    chmod(directory.c_str(), 0700);

    if (outcome.rfind("skip: ", 0) == 0)
        SETUP_LIBRARY_SKIP(outcome.substr(6));
    if (*c.refusal == '\0') {
        EXPECT_EQ("added", outcome);
        EXPECT_EQ(With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"PWD", Secret}}), System());
    } else {
        EXPECT_EQ("refused: The data source file " + file + " was not changed: " + c.refusal + directory + c.exposed +
                      ": make it a file of its own, owned by the host's account or root.",
                  outcome);
        EXPECT_EQ(before, ReadFile(file));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SetupLibraryUnprivilegedHost, ::testing::ValuesIn(UnprivilegedHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the library cannot find the installer that loaded it, it cannot
// tell whether that one holds its configuration lock around ConfigDSN, and
// takes the safe answer: no call that would wait for that lock, so a user
// request lands in the system file, as under an installer that holds it.
TEST_F(SetupLibrary, UnknownInstallerCountsAsOneThatHoldsItsLock)
{
    // A copy of its own is loaded afresh, whatever this process loaded before.
    const std::string copy = sandbox_->Directory() + "/plenksetup-copy.so";
    WriteFile(copy, ReadFile(PLENK_SETUP_LIBRARY));
    void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    const auto configDSN = reinterpret_cast<SetupLibraryEntry::ConfigDSNFunction>(dlsym(library, "ConfigDSN"));
    BOOL added = 0;
    if (configDSN != nullptr) {
        SQLSetConfigMode(ODBC_BOTH_DSN);
        seam::noModuleFound = true;
        added = configDSN(nullptr, ODBC_ADD_DSN, "MySQL", List({"DSN=mine2", "SERVER=x"}).c_str());
        seam::noModuleFound = false;
    }
    dlclose(library);

    ASSERT_NE(nullptr, configDSN);
    EXPECT_TRUE(added);
    EXPECT_EQ(With(InitialSystem, "mine2", {{"Driver", "MySQL"}, {"SERVER", "x"}}), System());
    EXPECT_EQ(InitialUserFile, ReadFile(sandbox_->UserDataSources()));
}

}  // namespace
