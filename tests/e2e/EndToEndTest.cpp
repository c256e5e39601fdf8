// The main job on the real stack: tag occurrences run by taghost through
// PLENK.so create and remove system data sources in the sandboxed unixODBC
// configuration, and unixODBC's own tools (odbcinst, isql) reach the MariaDB
// server through them. run-with-stack.sh starts the stack and exports where
// it is (PLENK_STACK_*).
#include "tests/support/RunProgram.h"
#include "tests/e2e/Sandbox.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::ProgramResult;
using testsupport::RunProgram;


const char DsnFileError[] = "Error occurred in tag CFX_PLENK: There is a problem to create the DSN file.\n";

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string SystemDataSourceFile() { return Environment("ODBCSYSINI") + "/odbc.ini"; }

// Files outside the sandbox that a stray write would land in: the system's
// own unixODBC configuration and the user's.
std::vector<std::string> FilesOutsideSandbox()
{
    std::vector<std::string> files = {PLENK_ODBC_SYSCONFDIR "/odbc.ini", PLENK_ODBC_SYSCONFDIR "/odbcinst.ini"};
    if (const passwd* user = getpwuid(getuid()))
        files.push_back(std::string(user->pw_dir) + "/.odbc.ini");
    return files;
}

class UntouchedOutsideSandbox : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const std::string& file : FilesOutsideSandbox())
            before_.push_back({access(file.c_str(), F_OK) == 0, e2e::ReadFile(file)});
    }
    void TearDown() override
    {
        std::vector<std::string> files = FilesOutsideSandbox();
        for (size_t i = 0; i < files.size(); ++i) {
            bool exists = access(files[i].c_str(), F_OK) == 0;
            EXPECT_EQ(before_[i].first, exists) << files[i] << " appeared or vanished";
            EXPECT_EQ(before_[i].second, e2e::ReadFile(files[i])) << files[i] << " changed";
        }
    }

private:
    std::vector<std::pair<bool, std::string>> before_;
};

const auto* const UntouchedFiles = ::testing::AddGlobalTestEnvironment(new UntouchedOutsideSandbox);

// The seven attributes of an ADD, each value a whole keyword=value pair.
struct DataSource {
    std::string name;
    std::string database;
    std::string user;
    std::string password;

    std::vector<std::string> AddAttributes() const
    {
        return {"ACTION=ADD",
                "DSN=DSN=" + name,
                "SERVER=SERVER=127.0.0.1",
                "DATABASE=DATABASE=" + database,
                "USERNAME=UID=" + user,
                "PASSWORD=PWD=" + password,
                "PORT=PORT=" + Environment("PLENK_STACK_PORT"),
                "OPTION=OPTION=3"};
    }
};

struct QueryResult {
    bool connected;
    std::string rows;  // tab-separated columns, one row a line
    std::string diagnostics;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Environment("PLENK_STACK_PORT").empty())
            GTEST_SKIP() << "needs the stack that run-with-stack.sh starts (ctest -L e2e)";
        e2e::WriteFile(SystemDataSourceFile(), "");
        // The host's own file: a password is never added to one that every account may read.
        chmod(SystemDataSourceFile().c_str(), 0600);
    }

    static DataSource Shop(const std::string& database = "shop")
    {
        return {"shop_dsn", database, Environment("PLENK_STACK_USER"), Environment("PLENK_STACK_PASSWORD")};
    }

    static ProgramResult Tag(std::vector<std::string> attributes)
    {
        attributes.insert(attributes.begin(), {PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK"});
        return RunProgram(attributes);
    }

    // Connects with nothing but the data source name, so that every setting,
    // the password included, comes from the data source.
    static QueryResult Query(const std::string& dataSource, const std::string& sql)
    {
        ProgramResult isql = RunProgram({"isql", "-b", "-v", "-d\t", dataSource}, sql + "\n");
        bool connected = isql.errors.find("Could not SQLConnect") == std::string::npos;
        return {connected, isql.output, isql.errors};
    }

    // The names that `odbcinst -q -s` lists; with none it prints a complaint instead.
    static std::vector<std::string> ListedDataSources()
    {
        std::vector<std::string> names;
        std::string output = RunProgram({"odbcinst", "-q", "-s"}).output;
        for (size_t start = 0; start < output.size();) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos)
                end = output.size();
            if (output[start] == '[' && output[end - 1] == ']')
                names.push_back(output.substr(start + 1, end - start - 2));
            start = end + 1;
        }
        return names;
    }

    static void RootSql(const std::string& sql)
    {
        // On standard input: the statements may carry a password.
        ProgramResult mariadb = RunProgram({"mariadb", "--no-defaults", "--socket=" + Environment("PLENK_STACK_SOCKET"),
                                            "-u", Environment("PLENK_STACK_ADMIN"), "--batch"},
                                           sql);
        ASSERT_EQ(0, mariadb.status) << mariadb.errors;
    }
};

TEST_F(EndToEnd, AddCreatesDataSourceThatClientQueries)
{
    ProgramResult tag = Tag(Shop().AddAttributes());
    ASSERT_EQ(0, tag.status) << tag.errors;
    EXPECT_EQ("", tag.output);
    EXPECT_EQ("", tag.errors);

    EXPECT_EQ(std::vector<std::string>{"shop_dsn"}, ListedDataSources());
    e2e::IniSections sections = e2e::ParseIni(e2e::ReadFile(SystemDataSourceFile()));
    ASSERT_EQ(1u, sections.count("shop_dsn"));
    e2e::IniEntries entries = sections["shop_dsn"];
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ((std::pair<std::string, std::string>("Driver", "MySQL")), entries.front());

    QueryResult query = Query("shop_dsn", "SELECT name, DATABASE(), CURRENT_USER() FROM origin");
    ASSERT_TRUE(query.connected) << query.diagnostics << query.rows;
    EXPECT_NE(std::string::npos, query.rows.find("shop\tshop\tplenk_app@%\n")) << query.rows;
}

// Debian ships odbc.ini 0644: a page that adds a password there is refused
// with the file and the remedy named, one without a password is taken, and
// once the file is the host's own the password lands and connects.
TEST_F(EndToEnd, FileThatEveryAccountReadsTakesNoPassword)
{
    const std::string file = SystemDataSourceFile();
    ASSERT_EQ(0, chmod(file.c_str(), 0644));
    DataSource withoutPassword = Shop();
    withoutPassword.password = "";

    ProgramResult refused = Tag(Shop().AddAttributes());
    ProgramResult taken = Tag(withoutPassword.AddAttributes());
    const std::string withoutPasswordText = e2e::ReadFile(file);
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    ProgramResult fixed = Tag(Shop().AddAttributes());

    EXPECT_NE(0, refused.status);
    EXPECT_NE(std::string::npos, refused.errors.find("There is a problem to create the DSN file")) << refused.errors;
    EXPECT_NE(std::string::npos, refused.errors.find("The data source file " + file + " was not changed: every account "
                                                     "may read it, and the data source holds a password"))
        << refused.errors;
    EXPECT_EQ(std::string::npos, refused.errors.find(Shop().password)) << refused.errors;
    EXPECT_EQ(0, taken.status) << taken.errors;
    EXPECT_EQ(1u, e2e::ParseIni(withoutPasswordText).count("shop_dsn"));
    EXPECT_EQ(0, fixed.status) << fixed.errors;
    EXPECT_TRUE(Query("shop_dsn", "SELECT 1").connected);
}

TEST_F(EndToEnd, SecondAddWithAnotherDatabaseReplacesDataSource)
{
    ASSERT_EQ(0, Tag(Shop("shop").AddAttributes()).status);
    ASSERT_TRUE(Query("shop_dsn", "SELECT 1").connected);
    ProgramResult tag = Tag(Shop("warehouse").AddAttributes());
    ASSERT_EQ(0, tag.status) << tag.errors;

    EXPECT_EQ(std::vector<std::string>{"shop_dsn"}, ListedDataSources());
    QueryResult query = Query("shop_dsn", "SELECT name, DATABASE() FROM origin");
    ASSERT_TRUE(query.connected) << query.diagnostics;
    EXPECT_NE(std::string::npos, query.rows.find("warehouse\twarehouse\n")) << query.rows;
}

TEST_F(EndToEnd, RemoveDeletesDataSourceAndClientCanNoLongerConnect)
{
    ASSERT_EQ(0, Tag(Shop().AddAttributes()).status);
    ASSERT_TRUE(Query("shop_dsn", "SELECT 1").connected);

    ProgramResult tag = Tag({"ACTION=REMOVE", "DSN=DSN=shop_dsn"});
    EXPECT_EQ(0, tag.status) << tag.errors;
    EXPECT_EQ("", tag.errors);

    EXPECT_EQ(std::vector<std::string>{}, ListedDataSources());
    QueryResult query = Query("shop_dsn", "SELECT 1");
    EXPECT_FALSE(query.connected);
    EXPECT_NE(std::string::npos, query.rows.find("Data source name not found")) << query.rows;
}

TEST_F(EndToEnd, RemoveOfUnknownDataSourceReportsNothing)
{
    ProgramResult tag = Tag({"ACTION=REMOVE", "DSN=DSN=never_added"});
    EXPECT_EQ(0, tag.status);
    EXPECT_EQ("", tag.errors);
}

// Passwords that reach the server only if odbc.ini holds them intact.
struct PasswordCase {
    const char* name;
    const char* password;
};

void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.name; }

class EndToEndPassword : public EndToEnd, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(EndToEndPassword, SurvivesIntoTheConnection)
{
    const std::string user = std::string("pw_") + GetParam().name;
    std::string quoted;
    for (const char* c = GetParam().password; *c != '\0'; ++c)
        quoted += (*c == '\'' || *c == '\\') ? std::string("\\") + *c : std::string(1, *c);
    RootSql("CREATE OR REPLACE USER '" + user + "'@'%' IDENTIFIED BY '" + quoted + "'; GRANT SELECT ON shop.* TO '" +
            user + "'@'%';");

    DataSource dataSource{"pw_dsn", "shop", user, GetParam().password};
    ProgramResult tag = Tag(dataSource.AddAttributes());
    ASSERT_EQ(0, tag.status) << tag.errors;
    QueryResult query = Query("pw_dsn", "SELECT CURRENT_USER()");
    ASSERT_TRUE(query.connected) << query.diagnostics << query.rows;
    EXPECT_NE(std::string::npos, query.rows.find(user + "@%")) << query.rows;

    // The same data source with a password one character short is refused:
    // the connection above really used the password from the file.
    dataSource.password.pop_back();
    ASSERT_EQ(0, Tag(dataSource.AddAttributes()).status);
    EXPECT_FALSE(Query("pw_dsn", "SELECT 1").connected);
}

const PasswordCase PasswordCases[] = {
    {"inner_blanks", "two inner  blanks"},
    {"equals_signs", "a=b==c"},
    {"blanks_and_equals", "x = y z=1"},
    {"semicolons_and_braces", "p;w{d}"},
};

INSTANTIATE_TEST_SUITE_P(Passwords, EndToEndPassword, ::testing::ValuesIn(PasswordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Values that would make the data source load another library, or write
// lines of their own into odbc.ini: the setup library refuses the request, the
// tag reports that the data source could not be created, and the data source
// that stood there is left as it was and still works. taghost adds the
// setup library's reason on a line of its own.
struct RefusedValueCase {
    const char* name;
    std::string attribute;  // replaces the attribute of that name
    const char* reason;     // the setup library's message
};

void PrintTo(const RefusedValueCase& c, std::ostream* out) { *out << c.name; }

const char kLineTooLong[] =
    "An attribute is too long: the installer reads keyword=value back whole only up to 999 bytes.";

class EndToEndRefusedValue : public EndToEnd, public ::testing::WithParamInterface<RefusedValueCase> {};

TEST_P(EndToEndRefusedValue, LeavesDataSourceAsItWas)
{
    ASSERT_EQ(0, Tag(Shop().AddAttributes()).status);
    const std::string before = e2e::ReadFile(SystemDataSourceFile());

    std::vector<std::string> attributes = Shop("warehouse").AddAttributes();
    const std::string replacement = GetParam().attribute;
    const std::string name = replacement.substr(0, replacement.find('=') + 1);
    for (std::string& attribute : attributes) {
        if (attribute.compare(0, name.size(), name) == 0)
            attribute = replacement;
    }
    ProgramResult tag = Tag(attributes);
    EXPECT_EQ(1, tag.status);
    EXPECT_EQ(std::string(DsnFileError) + "installer: " + GetParam().reason + "\n", tag.errors);

    EXPECT_EQ(before, e2e::ReadFile(SystemDataSourceFile()));
    EXPECT_EQ(std::vector<std::string>{"shop_dsn"}, ListedDataSources());
    QueryResult query = Query("shop_dsn", "SELECT DATABASE()");
    ASSERT_TRUE(query.connected) << query.diagnostics;
    EXPECT_NE(std::string::npos, query.rows.find("shop\n")) << query.rows;
}

const RefusedValueCase RefusedValueCases[] = {
    {"DriverPair", "DATABASE=Driver=/tmp/not-a-driver.so",
     "The attribute list may not set the data source's Driver; it is the driver being configured."},
    {"LineBreakStartingDriverLine", "OPTION=OPTION=3\nDriver=/tmp/not-a-driver.so",
     "An attribute value contains a line break."},
    {"LineBreakStartingSection", "SERVER=SERVER=127.0.0.1\n[other_dsn]", "An attribute value contains a line break."},
    // unixODBC reads a line of 1000 bytes or more as two, the second here a
    // section header of its own.
    {"LongValueWhoseTailOpensSection", "SERVER=SERVER=" + std::string(992, 'a') + "[evil]", kLineTooLong},
    {"LongValueWhoseTailSetsDriver", "OPTION=OPTION=" + std::string(992, '3') + "Driver=/tmp/not-a-driver.so",
     kLineTooLong},
    {"NameTooLongForInstaller", "DSN=DSN=shop_dsn" + std::string(32, 'x'),
     "The data source name is empty, longer than 32 bytes, or contains a line break or one of []{}(),;?*=!@\\."},
};

INSTANTIATE_TEST_SUITE_P(Values, EndToEndRefusedValue, ::testing::ValuesIn(RefusedValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Blanks around the name are trimmed as unixODBC's reader trims them: the
// name written is the name that a client, a later ADD and a REMOVE find.
TEST_F(EndToEnd, BlanksAroundNameAddOneDataSourceThatRemoveFinds)
{
    DataSource spaced = Shop();
    spaced.name = " shop_dsn ";
    ProgramResult added = Tag(spaced.AddAttributes());
    ASSERT_EQ(0, added.status) << added.errors;
    EXPECT_EQ(std::vector<std::string>{"shop_dsn"}, ListedDataSources());
    e2e::IniSections sections = e2e::ParseIni(e2e::ReadFile(SystemDataSourceFile()));
    EXPECT_EQ(1u, sections.size());
    EXPECT_EQ(7u, sections["shop_dsn"].size()) << "Driver and the six pairs";
    QueryResult query = Query("shop_dsn", "SELECT DATABASE()");
    ASSERT_TRUE(query.connected) << query.diagnostics << query.rows;

    ProgramResult removed = Tag({"ACTION=REMOVE", "DSN=DSN=shop_dsn "});
    EXPECT_EQ(0, removed.status) << removed.errors;
    EXPECT_EQ(std::vector<std::string>{}, ListedDataSources());
}

// A configuration directory that holds only odbcinst.ini: the first ADD
// makes odbc.ini, readable by its owner only, since it holds the password.
TEST_F(EndToEnd, FirstAddCreatesDataSourceFileForOwnerOnly)
{
    ASSERT_EQ(0, unlink(SystemDataSourceFile().c_str()));
    ProgramResult tag = Tag(Shop().AddAttributes());
    ASSERT_EQ(0, tag.status) << tag.errors;

    struct stat status {};
    ASSERT_EQ(0, stat(SystemDataSourceFile().c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"shop_dsn"}, ListedDataSources());
    EXPECT_TRUE(Query("shop_dsn", "SELECT 1").connected);
}

// The example pages, as the demo renders them: as shipped, the add page is
// refused before its tag runs; with its settings it creates the data source
// the client then uses, the remove page takes it away, and what the browser
// would get is the page without its tags.
TEST_F(EndToEnd, ExamplePagesAddThenRemoveDataSource)
{
    const std::string addPage = PLENK_SOURCE_DIR "/examples/add-datasource.html";
    ProgramResult unfilled = RunProgram({PLENK_TAGHOST, "--template=" + addPage, PLENK_LIBRARY});
    EXPECT_EQ(2, unfilled.status);
    EXPECT_EQ("", unfilled.output);
    EXPECT_NE(std::string::npos, unfilled.errors.find("holds a placeholder (@NAME@)")) << unfilled.errors;
    EXPECT_EQ(std::vector<std::string>{}, ListedDataSources());

    const std::string settings = Environment("PLENK_STACK_SANDBOX") + "/shop.settings";
    e2e::WriteFile(settings, e2e::ReadFile(PLENK_SOURCE_DIR "/examples/shop.settings") + "DB_PORT=" +
                                 Environment("PLENK_STACK_PORT") + "\nDB_PASSWORD=" + Environment("PLENK_STACK_PASSWORD") +
                                 "\n");
    // taghost refuses settings that every account may read, as the example says.
    ASSERT_EQ(0, chmod(settings.c_str(), 0600)) << "chmod of " << settings;
    ProgramResult added = RunProgram({PLENK_TAGHOST, "--settings=" + settings, "--template=" + addPage, PLENK_LIBRARY});
    ASSERT_EQ(0, added.status) << added.errors;
    EXPECT_EQ("", added.errors);
    const std::string page = e2e::ReadFile(addPage);
    EXPECT_EQ(page.substr(0, page.find("<CFX_PLENK")) + page.substr(page.find('>', page.find("OPTION=")) + 1),
              added.output);
    QueryResult query = Query("plenk_shop", "SELECT name FROM origin");
    ASSERT_TRUE(query.connected) << query.diagnostics;
    EXPECT_NE(std::string::npos, query.rows.find("shop\n")) << query.rows;

    ProgramResult removed =
        RunProgram({PLENK_TAGHOST, "--template=" PLENK_SOURCE_DIR "/examples/remove-datasource.html", PLENK_LIBRARY});
    EXPECT_EQ(0, removed.status) << removed.errors;
    EXPECT_EQ(std::string::npos, removed.output.find("CFX_PLENK")) << removed.output;
    EXPECT_EQ(std::vector<std::string>{}, ListedDataSources());
}

// A page whose first tag raises and whose second adds a data source.
struct RaisingPageCase {
    const char* onError;
    std::string output;
    std::vector<std::string> dataSources;
};

void PrintTo(const RaisingPageCase& c, std::ostream* out) { *out << c.onError; }

class EndToEndRaisingPage : public EndToEnd, public ::testing::WithParamInterface<RaisingPageCase> {};

TEST_P(EndToEndRaisingPage, RendersAsFarAsOnErrorAllows)
{
    std::string page = "<p>first</p>\n<CFX_PLENK ACTION=\"MODIFY\" DSN=\"DSN=shop_dsn\">\n<p>second</p>\n<CFX_PLENK";
    for (const std::string& attribute : Shop().AddAttributes())
        page += " " + attribute.substr(0, attribute.find('=')) + "='" + attribute.substr(attribute.find('=') + 1) + "'";
    page += ">\n<p>end</p>\n";

    ProgramResult rendered =
        RunProgram({PLENK_TAGHOST, std::string("--on-error=") + GetParam().onError, "--template=-", PLENK_LIBRARY}, page);
    EXPECT_EQ(1, rendered.status);
    EXPECT_EQ(GetParam().output, rendered.output);
    EXPECT_EQ("Error occurred in tag CFX_PLENK: An invalid ACTION attribute (MODIFY) was specified. Valid attributes "
              "are ADD and REMOVE.\n",
              rendered.errors);
    EXPECT_EQ(GetParam().dataSources, ListedDataSources());
}

INSTANTIATE_TEST_SUITE_P(OnError, EndToEndRaisingPage,
                         ::testing::Values(RaisingPageCase{"stop", "<p>first</p>\n", {}},
                                           RaisingPageCase{"continue", "<p>first</p>\n\n<p>second</p>\n\n<p>end</p>\n",
                                                           {"shop_dsn"}}),
                         [](const auto& info) { return std::string(info.param.onError); });

}  // namespace
