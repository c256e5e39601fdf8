// The driver setup library as unixODBC's installer drives it: the installer
// reads the Setup entry of the sandbox's odbcinst.ini, loads the library and
// calls its ConfigDSN, and the tests read back the sandbox's ini files.
#include "tests/e2e/Sandbox.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <odbcinst.h>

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

class SetupLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox_->Clear();
        WriteFile(sandbox_->Drivers(),
                  "[MySQL]\n"
                  "Driver=libmaodbc.so\n"
                  "Setup=" PLENK_SETUP_LIBRARY "\n");
        WriteFile(sandbox_->SystemDataSources(), InitialSystemFile);
        WriteFile(sandbox_->UserDataSources(), InitialUserFile);
        filesBefore_ = Files();
    }

    InstallerResult Configure(WORD request, const std::string& list)
    {
        InstallerResult result{};
        result.succeeded = SQLConfigDataSource(nullptr, request, "MySQL", list.c_str());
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
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class SetupLibraryRefuses : public SetupLibrary, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SetupLibraryRefuses, PostsErrorAndWritesNothing)
{
    const RefusedCase& c = GetParam();
    InstallerResult result = Configure(c.request, List(c.pairs));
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
};

INSTANTIATE_TEST_SUITE_P(Requests, SetupLibraryRefuses, ::testing::ValuesIn(RefusedCases),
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
