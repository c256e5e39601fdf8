// The Windows taghost of the zips under Wine: copied with PLENK.dll and
// plenk-driver.exe into a folder of its own, as the zip is unpacked, it
// renders the example pages through the stand-in connector that
// plenk-driver registers as "MySQL", runs the tag from its command line,
// prints Wine's installer records after a refusal, and says when no driver
// "MySQL" is registered in its registry view, naming the zip that serves
// the other view where that one has it.
#include <fstream>
#include <sstream>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kZipDirectory[] = "C:\\plenk";
constexpr char kConnector[] = "Stand-in ODBC 9.1 Unicode Driver";
constexpr char kConnectorDirectory[] = "C:\\Program Files\\Stand-in Connector";
constexpr char kDrivers[] = "HKLM\\Software\\ODBC\\ODBCINST.INI";
constexpr char kShopKey[] = "HKLM\\Software\\ODBC\\ODBC.INI\\plenk_shop";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class TagHostTest : public WinePrefixTest {
protected:
    void SetUp() override {
        WinePrefixTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        zip_ = prefix_ / "drive_c" / "plenk";
        fs::create_directories(zip_ / "examples");
        fs::copy_file(GetLayout().plenkDll, zip_ / "PLENK.dll");
        fs::copy_file(GetLayout().tagHost, zip_ / "taghost.exe");
        fs::copy_file(GetLayout().driverTool, zip_ / "plenk-driver.exe");
        for (const char* example : {"add-datasource.html", "remove-datasource.html", "shop.settings"}) {
            fs::copy_file(GetLayout().examples / example, zip_ / "examples" / example);
        }
    }

    // The connector's installation in the registry view given (empty: the
    // one of taghost's bitness).
    void InstallConnector(const std::string& view = "") {
        const fs::path directory = prefix_ / "drive_c" / "Program Files" / "Stand-in Connector";
        fs::create_directories(directory);
        PlaceFixture("plenksetup.dll", directory / "standin-odbc.dll");
        PlaceFixture("plenksetup.dll", directory / "standin-odbcS.dll");
        const std::string key = std::string(kDrivers) + "\\" + connector_;
        for (const auto& [name, file] : {std::pair<std::string, std::string>{"Driver", "standin-odbc.dll"},
                                         std::pair<std::string, std::string>{"Setup", "standin-odbcS.dll"}}) {
            const std::string path = std::string(kConnectorDirectory) + "\\" + file;
            ASSERT_EQ(0, Reg({"add", key, "/v", name, "/d", path, "/f"}, view).exitStatus);
        }
        ASSERT_EQ(0, Reg({"add", std::string(kDrivers) + "\\ODBC Drivers", "/v", connector_, "/d", "Installed", "/f"},
                         view)
                         .exitStatus);
    }

    Result TagHost(const std::vector<std::string>& arguments, const std::string& overrides = "",
                   const std::map<std::string, std::string>& environment = {}) {
        std::vector<std::string> command = {std::string(kZipDirectory) + "\\taghost.exe"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return Wine(command, overrides, environment);
    }

    // The values of the data source's pairs: Wine 8.0 keeps them under
    // HKEY_CURRENT_USER (as RegistryTest says).
    std::optional<RegistryValues> DataSourcePairs(const std::string& name) {
        const std::string root = Wine({"--version"}).output.rfind("wine-8.0", 0) == 0 ? "HKCU" : "HKLM";
        return QueryKey(root + "\\Software\\ODBC\\ODBC.INI\\" + name);
    }

    // The page as taghost prints it: each occurrence of the tag taken out.
    static std::string Rendered(const std::string& page) {
        std::string rendered;
        size_t at = 0;
        for (size_t tag = page.find("<CFX_PLENK"); tag != std::string::npos; tag = page.find("<CFX_PLENK", at)) {
            rendered += page.substr(at, tag - at);
            at = page.find('>', tag) + 1;
        }
        return rendered + page.substr(at);
    }

    fs::path zip_;
    std::string connector_ = kConnector;
};

// The zips' README's try-out: plenk-driver registers the connector as
// "MySQL", the settings are filled in (with CR LF line ends, as Notepad
// writes them), the example page adds plenk_shop through the connector's
// setup library, and the other example removes it.
TEST_F(TagHostTest, TheExamplePagesAddAndRemoveTheDataSource) {
    InstallConnector();
    const Result registered = Wine({std::string(kZipDirectory) + "\\plenk-driver.exe", "register", kConnector});
    ASSERT_EQ(0, registered.exitStatus) << registered.errors;
    std::string settings = ReadText(zip_ / "examples" / "shop.settings") + "DB_PASSWORD=s3cret\n";
    std::string crlf;
    for (char c : settings) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteText(zip_ / "shop.settings", crlf);

    const Result added = TagHost({"--settings=C:\\plenk\\shop.settings",
                                  "--template=C:\\plenk\\examples\\add-datasource.html", "PLENK.dll"});

    EXPECT_EQ(0, added.exitStatus) << added.errors;
    EXPECT_EQ("", added.errors);
    EXPECT_EQ(Rendered(ReadText(zip_ / "examples" / "add-datasource.html")), added.output);
    ASSERT_TRUE(QueryKey(kShopKey).has_value()) << kShopKey << " was not made";
    const std::string pairKey = "the pairs of plenk_shop";
    const std::optional<RegistryValues> shop = DataSourcePairs("plenk_shop");
    ASSERT_TRUE(shop.has_value()) << pairKey << " were not made";
    for (const auto& [name, value] : RegistryValues{{"SERVER", "127.0.0.1"},
                                                    {"PORT", "3306"},
                                                    {"DATABASE", "shop"},
                                                    {"UID", "plenk_app"},
                                                    {"PWD", "s3cret"},
                                                    {"OPTION", "3"}}) {
        const auto found = shop->find(name);
        ASSERT_NE(shop->end(), found) << name << " missing in " << pairKey;
        EXPECT_EQ(value, found->second) << name << " in " << pairKey;
    }

    const Result removed = TagHost({"--template=C:\\plenk\\examples\\remove-datasource.html", "C:\\plenk\\PLENK.dll"});

    EXPECT_EQ(0, removed.exitStatus) << removed.errors;
    EXPECT_EQ(Rendered(ReadText(zip_ / "examples" / "remove-datasource.html")), removed.output);
    EXPECT_FALSE(QueryKey(kShopKey).has_value()) << kShopKey << " is still there";
}

// Settings as editors write them, read as the Linux taghost reads them: a
// UTF-8 byte order mark (Notepad's) skipped, UTF-16 (Notepad's "Unicode")
// refused by its byte order, one matching pair of outer quotes taken off a
// value, and of a setting given twice the last taken.
struct SettingsCase {
    const char* name;
    std::string settings;     // the file's bytes
    std::string errors;       // empty: the page adds plenk_shop
    std::string server = "";  // what SERVER and PWD then hold
    std::string password = "";
};
void PrintTo(const SettingsCase& test, std::ostream* out) { *out << test.name; }

// `text` (ASCII) in UTF-16 of the byte order given, with or without a mark.
std::string Utf16(const std::string& text, bool bigEndian, bool mark) {
    std::string encoded = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : text) encoded += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    return encoded;
}

constexpr char kSettingsPage[] =
    "<CFX_PLENK ACTION=\"ADD\" DSN=\"DSN=plenk_shop\" SERVER=\"SERVER=@HOST@\" DATABASE=\"DATABASE=shop\"\r\n"
    "  USERNAME=\"UID=plenk_app\" PASSWORD=\"PWD=@DB_PASSWORD@\" PORT=\"PORT=3306\" OPTION=\"OPTION=3\">\r\n";
const std::string kPlainSettings = "HOST=db.example\r\nDB_PASSWORD=s3cret\r\n";
std::string Utf16Refusal(const std::string& order) {
    return "taghost: C:\\plenk\\shop.settings: the settings are UTF-16 (" + order +
           "), which taghost does not read: save them as UTF-8\r\n";
}

class TagHostSettingsTest : public TagHostTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(TagHostSettingsTest, ReadsSettingsAsEditorsWriteThem) {
    const SettingsCase& test = GetParam();
    RegisterDriver("plenksetup.dll");
    WriteText(zip_ / "page.html", kSettingsPage);
    WriteText(zip_ / "shop.settings", test.settings);

    const Result result = TagHost({"--settings=C:\\plenk\\shop.settings", "--template=C:\\plenk\\page.html", "PLENK.dll"});

    EXPECT_EQ(test.errors, result.errors);
    EXPECT_EQ(test.errors.empty() ? 0 : 2, result.exitStatus);
    EXPECT_EQ(std::string::npos, (result.output + result.errors).find("s3cret")) << "the password in the output";
    if (!test.errors.empty()) {
        EXPECT_FALSE(QueryKey(kShopKey).has_value()) << kShopKey << " was made";
        return;
    }
    const std::optional<RegistryValues> shop = DataSourcePairs("plenk_shop");
    ASSERT_TRUE(shop.has_value()) << "the pairs of plenk_shop were not made";
    EXPECT_EQ(test.server, shop->count("SERVER") != 0 ? shop->at("SERVER") : "(none)") << "SERVER";
    EXPECT_EQ(test.password, shop->count("PWD") != 0 ? shop->at("PWD") : "(none)") << "PWD";
}

INSTANTIATE_TEST_SUITE_P(
    Wine, TagHostSettingsTest,
    ::testing::Values(
        SettingsCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF" + kPlainSettings, "", "db.example", "s3cret"},
        SettingsCase{"Utf16LittleEndianWithMark", Utf16(kPlainSettings, false, true), Utf16Refusal("little-endian")},
        SettingsCase{"Utf16BigEndianWithMark", Utf16(kPlainSettings, true, true), Utf16Refusal("big-endian")},
        SettingsCase{"Utf16LittleEndianWithoutMark", Utf16(kPlainSettings, false, false),
                     Utf16Refusal("little-endian")},
        SettingsCase{"Utf16BigEndianWithoutMark", Utf16(kPlainSettings, true, false), Utf16Refusal("big-endian")},
        SettingsCase{"QuotesTakenOff", "HOST='db.example'\r\nDB_PASSWORD=\"s3cret\"\r\n", "", "db.example", "s3cret"},
        SettingsCase{"OnePairOnly", "HOST=db.example\r\nDB_PASSWORD='\"s3cret\"'\r\n", "", "db.example",
                     "\"s3cret\""},
        SettingsCase{"UnmatchedQuotesStay", "HOST=db.example\r\nDB_PASSWORD=\"s3cret'\r\n", "", "db.example",
                     "\"s3cret'"},
        SettingsCase{"LastOfASettingGivenTwice", "HOST=db.first\r\nDB_PASSWORD=s3cret\r\nHOST=db.example\r\n", "",
                     "db.example", "s3cret"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// The installer's error records after a refused ADD, each on a line of its
// own, as many as the installer holds, up to the 8 that Windows keeps: an
// installer copy that refuses and holds COUNT records serves the tag.
class TagHostInstallerRecordsTest : public TagHostTest, public ::testing::WithParamInterface<int> {};

TEST_P(TagHostInstallerRecordsTest, PrintsEachRecord) {
    const int records = GetParam();
    RegisterDriver("refusingsetup.dll");
    // Padded past the size under which a copy without version data counts as
    // a broken install's stub.
    PlaceFixture("records-odbccp32.dll", systemDirectory_ / "odbccp32.dll", 20000);
    std::vector<std::string> arguments = {"PLENK.dll", "CFX_PLENK"};
    arguments.insert(arguments.end(), kShopAdd.begin(), kShopAdd.end());

    const Result result =
        TagHost(arguments, "odbccp32=n,b", {{"PLENK_INSTALLER_RECORDS", std::to_string(records)}});

    std::string expected = std::string(kTagErrorTitle) + ": There is a problem to create the DSN file.\r\n";
    for (int record = 1; record <= records; ++record) {
        expected += "installer: record " + std::to_string(record) + " of " + std::to_string(records) + "\r\n";
    }
    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("", result.output);
    EXPECT_EQ(expected, result.errors);
}

INSTANTIATE_TEST_SUITE_P(Wine, TagHostInstallerRecordsTest, ::testing::Values(0, 1, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Records";
                         });

// A refused ADD from the command line: the tag's line, Wine's own installer
// record, and the line that says that no "MySQL" is registered in the view
// of taghost's bitness, naming the zip that serves the other view when
// that has one (the usual mistake on 64-bit Windows).
struct RefusedAddCase {
    const char* name;
    bool otherViewHasMySql;
    bool bareServer;  // SERVER=db.example, the keyword left out
};
void PrintTo(const RefusedAddCase& test, std::ostream* out) { *out << test.name; }

class TagHostRefusedAddTest : public TagHostTest, public ::testing::WithParamInterface<RefusedAddCase> {};

TEST_P(TagHostRefusedAddTest, SaysWhyTheDriverIsMissing) {
    const RefusedAddCase& test = GetParam();
    const std::string other = OtherRegistryView();
    if (test.otherViewHasMySql) {
        // 32-bit Windows has one registry view (a skip would mark the group skipped).
        if (other.empty()) return;
        ASSERT_EQ(0, Reg({"add", kDriverKey, "/v", "Driver", "/d", "C:\\x.dll", "/f"}, other).exitStatus);
    }
    std::vector<std::string> arguments = {"PLENK.dll", "CFX_PLENK"};
    for (const std::string& attribute : kShopAdd) {
        arguments.push_back(test.bareServer && attribute.rfind("SERVER=", 0) == 0 ? "SERVER=db.example" : attribute);
    }

    const Result result = TagHost(arguments);

    EXPECT_EQ(1, result.exitStatus);
    EXPECT_EQ("", result.output);
    const std::string bits = ImageBitness();
    std::string why = "taghost: no driver \"MySQL\" is registered in ";
    if (other.empty()) {
        why += "the registry (HKEY_LOCAL_MACHINE\\Software\\ODBC\\ODBCINST.INI); ";
    } else {
        why += "the " + bits + " registry view, which this " + bits +
               " taghost and its PLENK.dll see (HKEY_LOCAL_MACHINE\\Software\\" +
               (bits == "32-bit" ? "WOW6432Node\\" : "") + "ODBC\\ODBCINST.INI); ";
    }
    if (test.otherViewHasMySql) {
        const std::string otherBits = other + "-bit";
        why += "the " + otherBits + " view has one: a " + otherBits + " host takes plenk-" + GetLayout().version +
               "-windows-" + (other == "64" ? "x64" : "x86") + ".zip, and for this " + bits +
               " one the plenk-driver.exe beside this taghost registers \"MySQL\"";
    } else {
        why += "the plenk-driver.exe beside this taghost registers it: plenk-driver register \"NAME\", NAME one that "
               "plenk-driver list names";
    }
    // Under Wine only Wine's installer's own record is there; Windows' own
    // installer words its records its own way.
    EXPECT_EQ(std::string(kTagErrorTitle) + ": There is a problem to create the DSN file.\r\n" +
                  "installer: Component not found\r\n" +
                  (test.bareServer ? "taghost: the value of the attribute SERVER holds no '=': each value is a whole "
                                     "keyword=value pair, such as SERVER=SERVER=...\r\n"
                                   : "") +
                  why + "\r\n",
              result.errors);
}

INSTANTIATE_TEST_SUITE_P(Wine, TagHostRefusedAddTest,
                         ::testing::Values(RefusedAddCase{"NoMySqlAnywhere", false, false},
                                           RefusedAddCase{"MySqlInTheOtherViewOnly", true, false},
                                           RefusedAddCase{"AValueWithoutItsKeyword", false, true}),
                         [](const ::testing::TestParamInfo<RefusedAddCase>& info) {
                             return std::string(info.param.name);
                         });

// What stops a page or a command line before any tag runs (exit 2, and the
// registry as it was), and the options that answer at once.
struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string page;  // written to C:\plenk\page.html first, when not empty
    int expectedStatus;
    std::string expectedOutputStart;
    std::string expectedErrors;
};
void PrintTo(const CommandCase& test, std::ostream* out) { *out << test.name; }

class TagHostCommandTest : public TagHostTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(TagHostCommandTest, AnswersAsTheLinuxTaghost) {
    CommandCase test = GetParam();
    if (!test.page.empty()) WriteText(zip_ / "page.html", test.page);
    const Result before = Reg({"query", "HKLM\\Software\\ODBC", "/s"});
    for (std::string* text : {&test.expectedOutputStart, &test.expectedErrors}) {
        for (size_t at = text->find("BITS"); at != std::string::npos; at = text->find("BITS")) {
            text->replace(at, 4, ImageBitness());
        }
        for (size_t at = text->find("VERSION"); at != std::string::npos; at = text->find("VERSION")) {
            text->replace(at, 7, GetLayout().version);
        }
    }

    const Result result = TagHost(test.arguments);

    EXPECT_EQ(test.expectedStatus, result.exitStatus) << result.errors;
    EXPECT_EQ(0u, result.output.rfind(test.expectedOutputStart, 0)) << result.output;
    EXPECT_EQ(test.expectedErrors, result.errors);
    EXPECT_EQ(before.output, Reg({"query", "HKLM\\Software\\ODBC", "/s"}).output);
}

constexpr char kTryHelp[] = "Try 'taghost --help'.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Wine, TagHostCommandTest,
    ::testing::Values(
        CommandCase{"Help", {"--help"}, "", 0, "Usage: taghost [--on-error=stop|continue] LIBRARY TAG", ""},
        CommandCase{"ShortHelp", {"-h"}, "", 0, "Usage: taghost", ""},
        CommandCase{"Version", {"--version"}, "", 0, "taghost (PLENK) VERSION (BITS)\n", ""},
        CommandCase{"UnknownOption", {"--on-eror=stop", "PLENK.dll", "CFX_PLENK"}, "", 2, "",
                    std::string("taghost: unknown option --on-eror\r\n") + kTryHelp},
        CommandCase{"AnotherTag", {"PLENK.dll", "CFX_PLNK", "ACTION=REMOVE"}, "", 2, "",
                    std::string("taghost: no tag library is registered for the tag CFX_PLNK; this host runs "
                                "CFX_PLENK\r\n") +
                        kTryHelp},
        // A value given without its name is never echoed.
        CommandCase{"ABareValue", {"PLENK.dll", "CFX_PLENK", "ACTION=REMOVE", "s3cret"}, "", 2, "",
                    std::string("taghost: attribute 2 is not of the form NAME=VALUE\r\n") + kTryHelp},
        CommandCase{"SettingsWithoutAPage", {"--settings=C:\\plenk\\examples\\shop.settings", "PLENK.dll"}, "", 2,
                    "", std::string("taghost: the option --settings goes with --template\r\n") + kTryHelp},
        CommandCase{"NoBlankAfterTheTagsName",
                    {"--template=C:\\plenk\\page.html", "PLENK.dll"},
                    "<CFX_PLENK@ ACTION=\"REMOVE\" DSN=\"DSN=plenk_shop\">\n",
                    2,
                    "",
                    "taghost: C:\\plenk\\page.html: line 1: CFX_PLENK: a blank, '/>' or '>' is needed after the "
                    "tag's name\r\n"},
        CommandCase{"AMisspeltTagInAPage",
                    {"--template=C:\\plenk\\page.html", "PLENK.dll"},
                    "<p>\n<cfx_plnk ACTION=\"REMOVE\" DSN=\"DSN=plenk_shop\">\n",
                    2,
                    "",
                    "taghost: C:\\plenk\\page.html: line 2: cfx_plnk: no tag library is registered for this tag; "
                    "this host runs CFX_PLENK\r\n"},
        // The first occurrence is good, the second is not: none runs.
        CommandCase{"APlaceholderWithoutSettings",
                    {"--template=C:\\plenk\\page.html", "PLENK.dll"},
                    "<CFX_PLENK ACTION=\"REMOVE\" DSN=\"DSN=plenk_shop\">\n<CFX_PLENK ACTION=\"ADD\" "
                    "DSN=\"DSN=x\"\n PWD=\"PWD=@DB_PASSWORD@\">",
                    2,
                    "",
                    "taghost: C:\\plenk\\page.html: line 3: CFX_PLENK: the value of the attribute PWD holds a "
                    "placeholder (@NAME@) that needs its settings: --settings=FILE\r\n"},
        CommandCase{"AnUnfilledPlaceholder",
                    {"--settings=C:\\plenk\\examples\\shop.settings",
                     "--template=C:\\plenk\\examples\\add-datasource.html", "PLENK.dll"},
                    "",
                    2,
                    "",
                    "taghost: C:\\plenk\\examples\\add-datasource.html: line 13: CFX_PLENK: the value of the "
                    "attribute PASSWORD holds a placeholder (@NAME@) that no setting fills in\r\n"},
        CommandCase{"AMissingSettingsFile",
                    {"--settings=C:\\plenk\\none.settings", "--template=C:\\plenk\\examples\\add-datasource.html",
                     "PLENK.dll"},
                    "",
                    2,
                    "",
                    "taghost: cannot read the settings C:\\plenk\\none.settings: the file does not exist (2)\r\n"},
        // A bare name is the library beside taghost.exe, not one in the
        // working directory (C:\host, which holds a PLENK.dll).
        CommandCase{"ABareNameNotBesideIt",
                    {"plenk-missing.dll", "CFX_PLENK", "ACTION=REMOVE", "DSN=DSN=x"},
                    "",
                    2,
                    "",
                    "taghost: cannot load the tag library C:\\plenk\\plenk-missing.dll: the module or one it needs "
                    "was not found (126)\r\n"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// A library named by its path, from another folder, serves as the one
// beside taghost.
TEST_F(TagHostTest, LoadsALibraryByItsPath) {
    const Result result = TagHost({"C:\\host\\PLENK.dll", "CFX_PLENK", "ACTION=REMOVE", "DSN=DSN=never_there"});
    EXPECT_EQ(0, result.exitStatus) << result.errors;
    EXPECT_EQ("", result.errors);
}

// The commands of a document's sections, as written: the lines of its code
// blocks that start with a prompt "C:\...> ", in order.
std::vector<std::string> DocumentedCommands(const fs::path& document, const std::vector<std::string>& sections) {
    std::vector<std::string> commands;
    std::istringstream text(ReadText(document));
    bool inSection = false;
    bool inBlock = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("#", 0) == 0) {
            inSection = false;
            for (const std::string& section : sections) inSection = inSection || line == section;
            continue;
        }
        const size_t indent = line.find_first_not_of(' ');
        const std::string content = indent == std::string::npos ? "" : line.substr(indent);
        if (content.rfind("```", 0) == 0) {
            inBlock = !inBlock;
            continue;
        }
        const size_t prompt = content.find("> ");
        if (inSection && inBlock && content.rfind("C:\\", 0) == 0 && prompt != std::string::npos) {
            commands.push_back(content.substr(prompt + 2));
        }
    }
    return commands;
}

struct DocumentCase {
    const char* name;
    const char* document;  // in the source tree
    std::vector<std::string> sections;
};
void PrintTo(const DocumentCase& test, std::ostream* out) { *out << test.name; }

class TagHostDocumentTest : public TagHostTest, public ::testing::WithParamInterface<DocumentCase> {};

// The try-out as the README and docs/windows.md write it, each command run
// in the unpacked zip's folder by cmd: the connector installed under the
// name the documents use, "notepad" standing for the administrator who
// fills in the password. Every command exits 0, the page makes plenk_shop
// and the other removes it.
TEST_P(TagHostDocumentTest, CommandsRunAsWritten) {
    const DocumentCase& test = GetParam();
    const std::vector<std::string> commands =
        DocumentedCommands(GetLayout().examples.parent_path() / test.document, test.sections);
    ASSERT_FALSE(commands.empty()) << "no commands in " << test.document;
    connector_ = "MySQL ODBC 9.1 Unicode Driver";
    InstallConnector();
    bool added = false;
    for (const std::string& command : commands) {
        if (command.rfind("notepad ", 0) == 0) {
            std::ofstream(zip_ / command.substr(8), std::ios::app | std::ios::binary) << "DB_PASSWORD=s3cret\r\n";
            continue;
        }
        // A batch file of its own, so that the command reaches cmd with its
        // quotes as written.
        WriteText(zip_ / "step.cmd", "@echo off\r\ncd /d C:\\plenk\r\n" + command + "\r\nexit /b %errorlevel%\r\n");
        const Result result = Wine({"cmd", "/c", "C:\\plenk\\step.cmd"});
        EXPECT_EQ(0, result.exitStatus) << command << ": " << result.output << result.errors;
        if (command.find("add-datasource.html") != std::string::npos) {
            added = true;
            EXPECT_TRUE(QueryKey(kShopKey).has_value()) << kShopKey << " after " << command;
        }
        if (command.find("remove-datasource.html") != std::string::npos) {
            EXPECT_FALSE(QueryKey(kShopKey).has_value()) << kShopKey << " after " << command;
        }
    }
    EXPECT_TRUE(added) << test.document << " adds no data source";
    EXPECT_FALSE(fs::exists(zip_ / "shop.settings")) << "the settings with the password are left";
}

INSTANTIATE_TEST_SUITE_P(
    Wine, TagHostDocumentTest,
    ::testing::Values(DocumentCase{"Readme", "README.md", {"### Windows"}},
                      DocumentCase{"WindowsGuide",
                                   "docs/windows.md",
                                   {"## 1. The driver \"MySQL\"", "## 4. Check that it works"}}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winetest
