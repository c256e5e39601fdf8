// The driver setup library as unixODBC's installer drives it: the installer
// reads the Setup entry of the sandbox's odbcinst.ini, loads the library and
// calls its ConfigDSN, and the tests read back the sandbox's ini files.
#include "tests/e2e/Sandbox.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <odbcinst.h>
#include <sqlext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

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

class SetupLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox_->Clear();
        WriteDrivers();
        WriteFile(sandbox_->SystemDataSources(), InitialSystemFile);
        WriteFile(sandbox_->UserDataSources(), InitialUserFile);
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

    InstallerResult Configure(WORD request, const std::string& list, const std::string& driver = "MySQL")
    {
        InstallerResult result{};
        result.succeeded = SQLConfigDataSource(nullptr, request, driver.c_str(), list.c_str());
        char message[SQL_MAX_MESSAGE_LENGTH] = "";
        WORD length = 0;
        if (SQLInstallerError(1, &result.errorCode, message, sizeof message, &length) != SQL_SUCCESS)
            result.errorCode = 0;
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
    {"UserRequestWritesUserFile", ODBC_ADD_DSN, {"DSN=mine", "SERVER=moved.example"}, InitialSystem,
     With(InitialUser, "mine", {{"Driver", "MySQL"}, {"SERVER", "moved.example"}})},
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
    // The removal that starts an addition refuses what the addition would.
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

    EXPECT_EQ(c.succeeds, bool(result.succeeded)) << "installer error code " << result.errorCode;
    ASSERT_EQ(c.created, exists);
    if (c.created) {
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

// The Windows installer may hand the system codes to ConfigDSN as they are;
// called directly, under the system configuration mode, the library takes them.
TEST_F(SetupLibrary, TakesSystemRequestCodesDirectly)
{
    void* library = dlopen(PLENK_SETUP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    typedef BOOL (*ConfigDSNFunction)(HWND, WORD, LPCSTR, LPCSTR);
    auto configDSN = reinterpret_cast<ConfigDSNFunction>(dlsym(library, "ConfigDSN"));
    ASSERT_NE(nullptr, configDSN);

    ASSERT_TRUE(SQLSetConfigMode(ODBC_SYSTEM_DSN));
    BOOL added = configDSN(nullptr, ODBC_ADD_SYS_DSN, "MySQL", List({"DSN=fresh", "SERVER=x"}).c_str());
    IniSections afterAdd = System();
    BOOL removed = configDSN(nullptr, ODBC_REMOVE_SYS_DSN, "MySQL", List({"DSN=shop"}).c_str());
    IniSections afterRemove = System();
    SQLSetConfigMode(ODBC_BOTH_DSN);
    dlclose(library);

    EXPECT_TRUE(added);
    EXPECT_EQ(With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), afterAdd);
    EXPECT_TRUE(removed);
    EXPECT_EQ(Without(With(InitialSystem, "fresh", {{"Driver", "MySQL"}, {"SERVER", "x"}}), "shop"), afterRemove);
    EXPECT_EQ(InitialUser, User());
}

}  // namespace
