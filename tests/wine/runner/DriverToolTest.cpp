// plenk-driver.exe under Wine, copied alone into a directory of its own, in
// the registry view of its bitness: with a stand-in connector registered
// under a name with a version in it, as today's connectors register
// themselves, it lists the drivers, registers "MySQL" with the connector's
// values so that the tag's ADD goes through the connector's setup library,
// removes only what it made, and never touches a site's own "MySQL".
#include <algorithm>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kToolDirectory[] = "C:\\admin";
constexpr char kDrivers[] = "HKLM\\Software\\ODBC\\ODBCINST.INI";
constexpr char kDriverList[] = "HKLM\\Software\\ODBC\\ODBCINST.INI\\ODBC Drivers";
constexpr char kConnector[] = "Stand-in ODBC 9.1 Unicode Driver";
constexpr char kConnectorDirectory[] = "C:\\Program Files\\Stand-in Connector";
// The connector's driver and setup library: copies of the driver setup
// library, which writes the data source as the test driver's does.
constexpr char kConnectorDriverFile[] = "standin-odbc.dll";
constexpr char kConnectorSetupFile[] = "standin-odbcS.dll";

std::string ConnectorPath(const std::string& file) { return std::string(kConnectorDirectory) + "\\" + file; }

std::string ConnectorKey() { return std::string(kDrivers) + "\\" + kConnector; }

// A value as `wine reg add` takes it.
struct RegistryValue {
    std::string name;
    std::string type;
    std::string data;
};

// What the connector's installer registers: the driver's files, the
// descriptive values, and a usage count that the alias does not copy.
std::vector<RegistryValue> ConnectorValues() {
    return {{"Driver", "REG_SZ", ConnectorPath(kConnectorDriverFile)},
            {"Setup", "REG_SZ", ConnectorPath(kConnectorSetupFile)},
            {"APILevel", "REG_SZ", "2"},
            {"ConnectFunctions", "REG_SZ", "YYN"},
            {"DriverODBCVer", "REG_SZ", "03.80"},
            {"FileUsage", "REG_SZ", "0"},
            {"SQLLevel", "REG_SZ", "1"},
            {"CPTimeout", "REG_DWORD", "60"},
            {"UsageCount", "REG_DWORD", "3"}};
}

// The value lines of one key as `wine reg query` prints them (name, type,
// data), in the order it prints them, or none when the key does not exist.
std::vector<std::string> ValueLines(const Result& query) {
    std::vector<std::string> lines;
    if (query.exitStatus != 0) return lines;
    for (const std::string& line : Lines(query.output)) {
        if (line.rfind("    ", 0) == 0) lines.push_back(line.substr(4));
    }
    return lines;
}

class DriverToolTest : public WinePrefixTest {
protected:
    void SetUp() override {
        WinePrefixTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const fs::path toolDirectory = prefix_ / "drive_c" / "admin";
        fs::create_directories(toolDirectory);
        fs::copy_file(GetLayout().driverTool, toolDirectory / "plenk-driver.exe");
        fs::copy_file(GetLayout().driverToolSeams, toolDirectory / "plenk-driver-seams.exe");
    }

    Result Tool(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {std::string(kToolDirectory) + "\\plenk-driver.exe"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return Wine(command);
    }

    // The test build of the tool, with the seam PLENK_DRIVER_SEAM=seam.
    Result ToolWithSeam(const std::string& seam, const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {std::string(kToolDirectory) + "\\plenk-driver-seams.exe"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return Wine(command, "", {{"PLENK_DRIVER_SEAM", seam}});
    }

    void AddValue(const std::string& key, const RegistryValue& value) {
        const Result added = Reg({"add", key, "/v", value.name, "/t", value.type, "/d", value.data, "/f"});
        ASSERT_EQ(0, added.exitStatus) << "wine reg add " << key << " /v " << value.name << ": " << added.output;
    }

    // Installs the stand-in connector as its installer would: its files, its
    // key and its entry under "ODBC Drivers".
    // In the registry view given ("32" or "64"; empty: the tool's own).
    void InstallConnector(const std::vector<RegistryValue>& values = ConnectorValues(), const std::string& view = "") {
        const fs::path directory = prefix_ / "drive_c" / "Program Files" / "Stand-in Connector";
        fs::create_directories(directory);
        PlaceFixture("plenksetup.dll", directory / kConnectorDriverFile);
        PlaceFixture("plenksetup.dll", directory / kConnectorSetupFile);
        for (const RegistryValue& value : values) {
            const Result added = Reg({"add", ConnectorKey(), "/v", value.name, "/t", value.type, "/d", value.data, "/f"},
                                     view);
            ASSERT_EQ(0, added.exitStatus) << "wine reg add " << ConnectorKey() << " /v " << value.name;
        }
        ASSERT_EQ(0, Reg({"add", kDriverList, "/v", kConnector, "/d", "Installed", "/f"}, view).exitStatus);
    }

    fs::path ConnectorFile(const std::string& file) {
        return prefix_ / "drive_c" / "Program Files" / "Stand-in Connector" / file;
    }

    std::vector<std::string> Values(const std::string& key, const std::string& view = "") {
        return ValueLines(Reg({"query", key}, view));
    }

    // Every driver key and value of the view, to show that a refused command
    // changed nothing.
    std::string DriverRegistry() {
        const Result query = Reg({"query", kDrivers, "/s"});
        return std::to_string(query.exitStatus) + "\n" + query.output;
    }

    static std::string ValueLine(const std::string& name, const std::string& type, const std::string& data) {
        return name + "    " + type + "    " + data;
    }
};

TEST_F(DriverToolTest, ListWithNoDriversPrintsNothing) {
    const Result result = Tool({"list"});
    EXPECT_EQ(0, result.exitStatus) << result.errors;
    EXPECT_EQ("", result.output);
}

// A translator's key has no Driver value, and a name under "ODBC Drivers"
// without a key is not installed: neither is listed.
TEST_F(DriverToolTest, ListNamesTheInstalledDriversOfItsView) {
    InstallConnector();
    AddValue(std::string(kDrivers) + "\\Stand-in Code Page Translator", {"Translator", "REG_SZ", "C:\\t.dll"});
    AddValue(kDriverList, {"Uninstalled Leftover Driver", "REG_SZ", "Installed"});
    const std::string other = OtherRegistryView();
    if (!other.empty()) {
        const std::string otherKey = std::string(kDrivers) + "\\Other View Driver";
        ASSERT_EQ(0, Reg({"add", otherKey, "/v", "Driver", "/d", "C:\\o.dll", "/f"}, other).exitStatus);
    }

    const Result result = Tool({"list"});

    EXPECT_EQ(0, result.exitStatus) << result.errors;
    EXPECT_EQ(std::vector<std::string>{kConnector}, Lines(result.output));
}

TEST_F(DriverToolTest, RegisterMakesTheAliasThroughWhichTheTagAddsAndUnregisterRemovesItAlone) {
    InstallConnector();
    const std::vector<std::string> connectorBefore = Values(ConnectorKey());
    const std::vector<std::string> listBefore = Values(kDriverList);

    const Result registered = Tool({"register", kConnector});

    ASSERT_EQ(0, registered.exitStatus) << registered.errors;
    EXPECT_EQ("", registered.errors);
    // The connector's values as they are, its usage count 1, and the marker.
    std::vector<std::string> expected;
    for (const std::string& line : connectorBefore) {
        if (line.rfind("UsageCount ", 0) != 0) expected.push_back(line);
    }
    expected.push_back(ValueLine("UsageCount", "REG_DWORD", "0x1"));
    expected.push_back(ValueLine("PlenkDriverAliasOf", "REG_SZ", kConnector));
    std::vector<std::string> alias = Values(kDriverKey);
    std::sort(expected.begin(), expected.end());
    std::sort(alias.begin(), alias.end());
    EXPECT_EQ(expected, alias) << "the values of " << kDriverKey;
    const std::vector<std::string> list = Values(kDriverList);
    EXPECT_NE(list.end(), std::find(list.begin(), list.end(), ValueLine("MySQL", "REG_SZ", "Installed")))
        << "\"MySQL\"=\"Installed\" under " << kDriverList;
    EXPECT_EQ(connectorBefore, Values(ConnectorKey())) << "the connector's own key";
    const std::string other = OtherRegistryView();
    if (!other.empty()) {
        EXPECT_NE(0, Reg({"query", kDriverKey}, other).exitStatus) << kDriverKey << " in the " << other << "-bit view";
        EXPECT_NE(0, Reg({"query", kDriverList}, other).exitStatus) << kDriverList << " in the " << other << "-bit view";
    }

    // The tag finds the driver and adds the data source through the
    // connector's setup library, with the connector's driver.
    const Result added = RunTag({}, kShopAdd);
    EXPECT_EQ(0, added.exitStatus);
    EXPECT_EQ("", added.output) << "errors raised by the ADD";
    const std::string dataSource = "HKLM\\Software\\ODBC\\ODBC.INI\\shop";
    const std::vector<std::string> dataSourceValues = Values(dataSource);
    // Value names and paths compare without regard to case.
    const auto driver = std::find_if(dataSourceValues.begin(), dataSourceValues.end(),
                                     [](const std::string& line) { return Upper(line).rfind("DRIVER ", 0) == 0; });
    ASSERT_NE(dataSourceValues.end(), driver) << "no Driver in " << dataSource;
    EXPECT_EQ(Upper(ValueLine("Driver", "REG_SZ", ConnectorPath(kConnectorDriverFile))), Upper(*driver))
        << "the connector's Driver in " << dataSource;

    const Result unregistered = Tool({"unregister"});

    EXPECT_EQ(0, unregistered.exitStatus) << unregistered.errors;
    EXPECT_NE(0, Reg({"query", kDriverKey}).exitStatus) << kDriverKey << " is still there";
    EXPECT_EQ(listBefore, Values(kDriverList)) << kDriverList;
    EXPECT_EQ(connectorBefore, Values(ConnectorKey())) << "the connector's own key";
    EXPECT_EQ(dataSourceValues, Values(dataSource)) << "the data source added through the alias";
}

// A command that is refused says why on standard error, exits 1 and leaves
// every driver key and value as it was.
struct RefusalCase {
    const char* name;
    std::vector<RegistryValue> siteMySql;     // a site's own key ODBCINST.INI\MySQL; none: no key
    bool siteListsMySql;                       // a site's own "MySQL" under "ODBC Drivers"
    std::vector<std::string> arguments;
    std::string expectedError;
};

// A failure names the case, not its bytes.
void PrintTo(const RefusalCase& test, std::ostream* out) { *out << test.name; }

constexpr char kDriverWithoutSetup[] = "Stand-in Driver Without Setup";
// Setup there, but an empty text.
constexpr char kDriverWithEmptySetup[] = "Stand-in Driver With An Empty Setup";

class DriverToolRefusalTest : public DriverToolTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DriverToolRefusalTest, ChangesNothing) {
    const RefusalCase& test = GetParam();
    InstallConnector();
    // A driver of the connector's values but Setup.
    for (const RegistryValue& value : ConnectorValues()) {
        if (value.name != "Setup") AddValue(std::string(kDrivers) + "\\" + kDriverWithoutSetup, value);
        AddValue(std::string(kDrivers) + "\\" + kDriverWithEmptySetup,
                 value.name == "Setup" ? RegistryValue{"Setup", "REG_SZ", ""} : value);
    }
    for (const RegistryValue& value : test.siteMySql) AddValue(kDriverKey, value);
    if (test.siteListsMySql) AddValue(kDriverList, {"MySQL", "REG_SZ", "Installed"});
    const std::string before = DriverRegistry();

    const Result result = Tool(test.arguments);

    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("", result.output);
    EXPECT_EQ("plenk-driver: " + test.expectedError + "\r\n", result.errors);
    EXPECT_EQ(before, DriverRegistry()) << "the driver keys after the refused command";
}

const std::vector<RegistryValue> kSitesOwnMySql = {{"Driver", "REG_SZ", "C:\\site\\myodbc5w.dll"},
                                                   {"Setup", "REG_SZ", "C:\\site\\myodbc5S.dll"},
                                                   {"UsageCount", "REG_DWORD", "1"}};
constexpr char kSitesOwnAlready[] =
    "a driver \"MySQL\" is registered already, a site's own (not registered by plenk-driver); it is left as it is";
constexpr char kListedWithoutKey[] =
    "\"MySQL\" is listed under \"ODBC Drivers\" without a key, a leftover of a driver no longer installed; it is left "
    "as it is (delete the value \"MySQL\" under HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBCINST.INI\\ODBC Drivers to "
    "register)";

INSTANTIATE_TEST_SUITE_P(
    Wine, DriverToolRefusalTest,
    ::testing::Values(
        RefusalCase{"RegisterOfADriverNotInstalled",
                    {},
                    false,
                    {"register", "MySQL ODBC 9.1 ANSI Driver"},
                    "no ODBC driver \"MySQL ODBC 9.1 ANSI Driver\" is installed (plenk-driver list names those that "
                    "are)"},
        RefusalCase{"RegisterOfADriverWithoutSetup",
                    {},
                    false,
                    {"register", kDriverWithoutSetup},
                    "the driver \"Stand-in Driver Without Setup\" has no Setup library, through which data sources "
                    "are added; \"MySQL\" is not registered"},
        RefusalCase{"RegisterOfADriverWithAnEmptySetup",
                    {},
                    false,
                    {"register", kDriverWithEmptySetup},
                    "the driver \"Stand-in Driver With An Empty Setup\" has no Setup library, through which data "
                    "sources are added; \"MySQL\" is not registered"},
        RefusalCase{"RegisterOverASitesOwnMySql", kSitesOwnMySql, true, {"register", kConnector}, kSitesOwnAlready},
        RefusalCase{"RegisterOverASitesOwnKeyAlone", kSitesOwnMySql, false, {"register", kConnector},
                    kSitesOwnAlready},
        RefusalCase{"RegisterOverAListEntryWithoutAKey", {}, true, {"register", kConnector}, kListedWithoutKey},
        RefusalCase{"RegisterOverAnAliasOfAnotherConnector",
                    {{"Driver", "REG_SZ", "C:\\other\\other.dll"},
                     {"Setup", "REG_SZ", "C:\\other\\otherS.dll"},
                     {"PlenkDriverAliasOf", "REG_SZ", "Other Connector 8.0"}},
                    true,
                    {"register", kConnector},
                    "a driver \"MySQL\" is registered already, plenk-driver's alias of \"Other Connector 8.0\"; it is "
                    "left as it is (plenk-driver unregister removes it)"},
        RefusalCase{"UnregisterOfASitesOwnMySql",
                    kSitesOwnMySql,
                    true,
                    {"unregister"},
                    "the driver \"MySQL\" was not registered by plenk-driver; it is left as it is"},
        RefusalCase{"UnregisterOfASitesOwnListEntryAlone",
                    {},
                    true,
                    {"unregister"},
                    "\"MySQL\" is listed under \"ODBC Drivers\" without a key, which plenk-driver never does; it is "
                    "left as it is"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Unregister with nothing registered has nothing to do, and says so.
TEST_F(DriverToolTest, UnregisterWithoutMySqlChangesNothing) {
    InstallConnector();
    const std::string before = DriverRegistry();
    const Result result = Tool({"unregister"});
    EXPECT_EQ(0, result.exitStatus);
    EXPECT_EQ("plenk-driver: no driver \"MySQL\" is registered; nothing to remove\r\n", result.errors);
    EXPECT_EQ(before, DriverRegistry());
}

// A command line it does not take: the usage on standard error, exit 2,
// and nothing done (the connector is installed, so a register would work).
TEST_F(DriverToolTest, UsageErrorsExitTwo) {
    InstallConnector();
    const std::string before = DriverRegistry();
    const std::vector<std::vector<std::string>> commandLines = {
        {},           {"add"},           {"register"},      {"list", "extra"},
        {"unregister", "extra"}, {"show", "extra"}, {"--help", "list"}, {"--version", "extra"},   {"-help"}};
    for (const std::vector<std::string>& arguments : commandLines) {
        std::string shown = "plenk-driver";
        for (const std::string& argument : arguments) shown += " \"" + argument + "\"";
        const Result result = Tool(arguments);
        EXPECT_EQ(2, result.exitStatus) << shown;
        EXPECT_EQ("", result.output) << shown;
        EXPECT_EQ(0u, result.errors.rfind("plenk-driver: usage:\r\n", 0)) << shown << ": " << result.errors;
        EXPECT_NE(std::string::npos, result.errors.find("This is the " + ImageBitness() + " plenk-driver"))
            << shown << ": " << result.errors;
    }
    EXPECT_EQ(before, DriverRegistry());
}

// A name with blanks given without quotes arrives as several words: one
// line says to quote it, with the name they make, exit 2, nothing done.
TEST_F(DriverToolTest, RegisterWithSeveralWordsSaysToQuoteTheName) {
    InstallConnector();
    const std::string before = DriverRegistry();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"register", "Stand-in", "ODBC", "9.1", "Unicode", "Driver"}, kConnector},
        {{"register", kConnector, "extra"}, std::string(kConnector) + " extra"}};
    for (const auto& [arguments, name] : cases) {
        const Result result = Tool(arguments);
        EXPECT_EQ(2, result.exitStatus) << name;
        EXPECT_EQ("", result.output) << name;
        EXPECT_EQ("plenk-driver: register takes one driver name, in quotes when it holds blanks: plenk-driver "
                  "register \"" + name + "\"\r\n",
                  result.errors);
    }
    EXPECT_EQ(before, DriverRegistry());
}

// Scripts read the usage and the version on standard output, with status 0.
TEST_F(DriverToolTest, HelpAndVersionOnStandardOutput) {
    for (const std::string option : {"--help", "-h", "/?"}) {
        const Result result = Tool({option});
        EXPECT_EQ(0, result.exitStatus) << option;
        EXPECT_EQ("", result.errors) << option;
        EXPECT_EQ(0u, result.output.rfind("usage:\n", 0)) << option << ": " << result.output;
        EXPECT_NE(std::string::npos, result.output.find("plenk-driver show")) << option;
    }
    const Result version = Tool({"--version"});
    EXPECT_EQ(0, version.exitStatus);
    EXPECT_EQ("", version.errors);
    EXPECT_EQ("plenk-driver (PLENK) " + GetLayout().version + " (" + ImageBitness() + ")\n", version.output);
}

// Registering the alias a second time, of the same connector (its name in
// any letter case), is done already: exit 0, and nothing changes.
TEST_F(DriverToolTest, RegisterOfTheSameConnectorAgainIsDone) {
    InstallConnector();
    ASSERT_EQ(0, Tool({"register", kConnector}).exitStatus);
    const std::string before = DriverRegistry();

    const Result again = Tool({"register", Upper(kConnector)});

    EXPECT_EQ(0, again.exitStatus) << again.errors;
    EXPECT_EQ("", again.errors);
    EXPECT_EQ(std::string("the driver \"MySQL\" is plenk-driver's alias of \"") + kConnector +
                  "\" already; nothing to do\n",
              again.output);
    EXPECT_EQ(before, DriverRegistry());
}

// The alias without its entry under "ODBC Drivers" (deleted by hand) is
// still removed whole: exit 0, the key gone, the other entries kept.
TEST_F(DriverToolTest, UnregisterWithoutTheListEntryRemovesTheKey) {
    InstallConnector();
    ASSERT_EQ(0, Tool({"register", kConnector}).exitStatus);
    ASSERT_EQ(0, Reg({"delete", kDriverList, "/v", "MySQL", "/f"}).exitStatus);
    const std::vector<std::string> listBefore = Values(kDriverList);
    const std::vector<std::string> connectorBefore = Values(ConnectorKey());

    const Result result = Tool({"unregister"});

    EXPECT_EQ(0, result.exitStatus) << result.errors;
    EXPECT_NE(0, Reg({"query", kDriverKey}).exitStatus) << kDriverKey << " is still there";
    EXPECT_EQ(listBefore, Values(kDriverList));
    EXPECT_EQ(connectorBefore, Values(ConnectorKey()));
}

// show: what "MySQL" is, on standard output, and whether it serves.
struct ShowCase {
    const char* name;
    std::vector<RegistryValue> siteMySql;  // a site's own key; none: no key
    bool listMySql;                        // "MySQL" under "ODBC Drivers"
    bool registerAlias;                    // plenk-driver register kConnector first
    const char* removedFile;               // a connector file deleted afterwards
    int expectedStatus;
    std::vector<std::string> expectedLines;
};
void PrintTo(const ShowCase& test, std::ostream* out) { *out << test.name; }

class DriverToolShowTest : public DriverToolTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(DriverToolShowTest, SaysWhatMySqlIs) {
    const ShowCase& test = GetParam();
    InstallConnector();
    if (test.registerAlias) {
        ASSERT_EQ(0, Tool({"register", kConnector}).exitStatus);
    }
    for (const RegistryValue& value : test.siteMySql) AddValue(kDriverKey, value);
    if (test.listMySql) AddValue(kDriverList, {"MySQL", "REG_SZ", "Installed"});
    if (test.removedFile != nullptr) fs::remove(ConnectorFile(test.removedFile));
    const std::string before = DriverRegistry();

    const Result result = Tool({"show"});

    EXPECT_EQ(test.expectedStatus, result.exitStatus) << result.output << result.errors;
    std::vector<std::string> expected;
    for (std::string line : test.expectedLines) {
        const size_t bits = line.find("BITS");
        if (bits != std::string::npos) line.replace(bits, 4, ImageBitness());
        expected.push_back(line);
    }
    EXPECT_EQ(expected, Lines(result.output));
    EXPECT_EQ("", result.errors);
    EXPECT_EQ(before, DriverRegistry());
}

const std::string kConnectorDriverLine =
    std::string("  Driver: ") + kConnectorDirectory + "\\" + kConnectorDriverFile;
const std::string kConnectorSetupLine = std::string("  Setup: ") + kConnectorDirectory + "\\" + kConnectorSetupFile;

INSTANTIATE_TEST_SUITE_P(
    Wine, DriverToolShowTest,
    ::testing::Values(
        ShowCase{"Nothing", {}, false, false, nullptr, 1, {"no driver \"MySQL\" is registered for BITS programs"}},
        ShowCase{"AListEntryWithoutAKey",
                 {},
                 true,
                 false,
                 nullptr,
                 1,
                 {"\"MySQL\" is listed under \"ODBC Drivers\" without a key, so no driver \"MySQL\" is installed for "
                  "BITS programs"}},
        ShowCase{"ASitesOwn",
                 kSitesOwnMySql,
                 true,
                 false,
                 nullptr,
                 0,
                 {"\"MySQL\" is a site's own driver for BITS programs (not registered by plenk-driver)",
                  "  Driver: C:\\site\\myodbc5w.dll (missing)", "  Setup: C:\\site\\myodbc5S.dll (missing)"}},
        ShowCase{"TheAliasOfAnInstalledConnector",
                 {},
                 false,
                 true,
                 nullptr,
                 0,
                 {std::string("\"MySQL\" is plenk-driver's alias of \"") + kConnector + "\" for BITS programs",
                  kConnectorDriverLine, kConnectorSetupLine}},
        ShowCase{"TheAliasOfAConnectorWhoseSetupIsGone",
                 {},
                 false,
                 true,
                 kConnectorSetupFile,
                 1,
                 {std::string("\"MySQL\" is plenk-driver's alias of \"") + kConnector + "\" for BITS programs",
                  kConnectorDriverLine, kConnectorSetupLine + " (missing)",
                  "  the connector's files are gone: plenk-driver unregister, then register an installed one"}}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

// A site's driver whose Driver and Setup texts were stored without their
// terminator: show prints exactly the paths, nothing read past their end.
// Windows and Wine put a NUL after a short text themselves, so the second
// row fills the whole read with a text to be expanded.
struct UnterminatedCase {
    const char* name;
    const char* type;
    std::string driver, setup;                        // as stored
    std::map<std::string, std::string> environment;  // plenk-driver's
};
void PrintTo(const UnterminatedCase& test, std::ostream* out) { *out << test.name; }

class DriverToolUnterminatedTest : public DriverToolTest, public ::testing::WithParamInterface<UnterminatedCase> {};

TEST_P(DriverToolUnterminatedTest, ShowPrintsExactlyThePath) {
    const UnterminatedCase& test = GetParam();
    PlaceFixture("unterminatedtext.exe", prefix_ / "drive_c" / "admin" / "unterminatedtext.exe");
    for (const auto& [value, text] : {std::pair<std::string, std::string>{"Driver", test.driver},
                                      std::pair<std::string, std::string>{"Setup", test.setup}}) {
        const Result stored = Wine({"C:\\admin\\unterminatedtext.exe", "Software\\ODBC\\ODBCINST.INI\\MySQL", value,
                                    test.type, text});
        ASSERT_EQ(0, stored.exitStatus) << value << " was not stored";
    }

    const Result result = Wine({std::string(kToolDirectory) + "\\plenk-driver.exe", "show"}, "", test.environment);

    EXPECT_EQ(0, result.exitStatus) << result.output << result.errors;
    EXPECT_EQ((std::vector<std::string>{
                  "\"MySQL\" is a site's own driver for " + ImageBitness() + " programs (not registered by plenk-driver)",
                  "  Driver: C:\\site\\myodbc5w.dll (missing)", "  Setup: C:\\site\\myodbc5S.dll (missing)"}),
              Lines(result.output));
    EXPECT_EQ("", result.errors);
}

// A variable whose reference makes a text of exactly 1023 bytes, all that
// plenk-driver reads of one, with the file's name after it.
const std::string kLongVariable = "PLENK_SITE_" + std::string(1023 - 2 - 11 - 13, 'D');

INSTANTIATE_TEST_SUITE_P(
    Wine, DriverToolUnterminatedTest,
    ::testing::Values(UnterminatedCase{"ShortTexts", "REG_SZ", "C:\\site\\myodbc5w.dll", "C:\\site\\myodbc5S.dll", {}},
                      UnterminatedCase{"TextsThatFillTheRead",
                                       "REG_EXPAND_SZ",
                                       "%" + kLongVariable + "%\\myodbc5w.dll",
                                       "%" + kLongVariable + "%\\myodbc5S.dll",
                                       {{kLongVariable, "C:\\site"}}}),
    [](const ::testing::TestParamInfo<UnterminatedCase>& info) { return std::string(info.param.name); });

// A name under "ODBC Drivers" without a key: list notes it as such, as
// register refuses it.
TEST_F(DriverToolTest, ListNotesAListEntryWithoutAKey) {
    InstallConnector();
    AddValue(kDriverList, {"MySQL", "REG_SZ", "Installed"});
    const Result listed = Tool({"list"});
    EXPECT_EQ(0, listed.exitStatus);
    EXPECT_EQ(std::vector<std::string>{kConnector}, Lines(listed.output));
    EXPECT_EQ("plenk-driver: \"MySQL\" is listed under \"ODBC Drivers\" without a key: it is not installed\r\n",
              listed.errors);
    const Result registered = Tool({"register", kConnector});
    EXPECT_EQ(1, registered.exitStatus);
    EXPECT_EQ(std::string("plenk-driver: ") + kListedWithoutKey + "\r\n", registered.errors);
}

// The usual WOW64 mistake: the connector is installed for the programs of
// the other registry view only. list, register and show say so and name
// the zip that serves those programs.
TEST_F(DriverToolTest, AConnectorOfTheOtherViewIsNamedWithItsZip) {
    const std::string other = OtherRegistryView();
    // 32-bit Windows has one registry view, so nothing to name (a skip here
    // would mark the whole group skipped).
    if (other.empty()) return;
    InstallConnector(ConnectorValues(), other);
    const std::string otherBits = other + "-bit";
    const std::string zip = "plenk-" + GetLayout().version + "-windows-" + (other == "64" ? "x64" : "x86") + ".zip";

    const Result listed = Tool({"list"});
    EXPECT_EQ(0, listed.exitStatus);
    EXPECT_EQ("", listed.output);
    EXPECT_EQ("plenk-driver: \"" + std::string(kConnector) + "\" is installed for " + otherBits +
                  " programs only, which this " + ImageBitness() + " plenk-driver does not serve: a " + otherBits +
                  " host takes " + zip + "\r\n",
              listed.errors);

    const Result registered = Tool({"register", kConnector});
    EXPECT_EQ(1, registered.exitStatus);
    EXPECT_EQ("plenk-driver: no ODBC driver \"" + std::string(kConnector) + "\" is installed for " + ImageBitness() +
                  " programs, but it is for " + otherBits + " programs: a " + otherBits + " host takes " + zip +
                  "; a " + ImageBitness() + " host needs the connector's " + ImageBitness() + " installation\r\n",
              registered.errors);
    EXPECT_NE(0, Reg({"query", kDriverKey}).exitStatus);

    ASSERT_EQ(0, Reg({"add", kDriverKey, "/v", "Driver", "/d", "C:\\x.dll", "/f"}, other).exitStatus);
    const Result shown = Tool({"show"});
    EXPECT_EQ(1, shown.exitStatus);
    EXPECT_EQ((std::vector<std::string>{"no driver \"MySQL\" is registered for " + ImageBitness() + " programs",
                                        "  " + otherBits + " programs have one: a " + otherBits + " host takes " + zip}),
              Lines(shown.output));
}

// A "MySQL" that another program makes between register's check and its
// create is the other program's: register refuses, and leaves it as it is.
TEST_F(DriverToolTest, AMySqlRegisteredMeanwhileIsLeftAlone) {
    InstallConnector();
    const Result result = ToolWithSeam("site-key-before-create", {"register", kConnector});
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("plenk-driver: a driver \"MySQL\" was registered meanwhile; it is left as it is\r\n", result.errors);
    EXPECT_EQ(std::vector<std::string>{ValueLine("Driver", "REG_SZ", "C:\\site\\site-odbc.dll")}, Values(kDriverKey));
    const std::vector<std::string> list = Values(kDriverList);
    EXPECT_EQ(list.end(), std::find_if(list.begin(), list.end(),
                                       [](const std::string& line) { return line.rfind("MySQL ", 0) == 0; }));
}

// A registration whose last step (the entry under "ODBC Drivers") fails is
// taken back whole.
TEST_F(DriverToolTest, ARegistrationThatFailsHalfWayLeavesNoAlias) {
    InstallConnector();
    const std::string before = DriverRegistry();
    const Result result = ToolWithSeam("list-write-fails", {"register", kConnector});
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_NE(std::string::npos, result.errors.find("could not write HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBCINST.INI"
                                                    "\\ODBC Drivers"))
        << result.errors;
    EXPECT_NE(0, Reg({"query", kDriverKey}).exitStatus) << kDriverKey << " is left behind";
    EXPECT_EQ(before, DriverRegistry());
}

}  // namespace
}  // namespace winetest
