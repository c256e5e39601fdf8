// taghost and PLENK.so against the real unixODBC installer, which loads the
// recording driver setup library named by the sandbox's odbcinst.ini.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sandbox.h"

namespace {

using linuxtest::RecordLine;
using linuxtest::RunResult;
using linuxtest::Sandbox;

// The tag's messages built from this title are compared with the whole of standard error, so each
// blank and line end counts, down to the blank before the newline in Missing.
constexpr char kTitle[] = "Error occurred in tag CFX_PLENK: ";
const std::string kDsnFileError = std::string(kTitle) + "There is a problem to create the DSN file.\n";
const std::string kDriverMissing = std::string(kTitle) + "The MyODBC driver isn't installed.\n";
// The action appears exactly as it was passed, neither trimmed nor changed in case: " ADD " is
// expected as "( ADD )".
std::string InvalidAction(const std::string& action) {
    return std::string(kTitle) + "An invalid ACTION attribute (" + action +
           ") was specified. Valid attributes are ADD and REMOVE.\n";
}
std::string Missing(const std::string& name) {
    return std::string(kTitle) + "The required attribute " + name + " was not passed to the tag. \n";
}

// taghost's lines after a refused ADD.
std::string NoDriverIn(const std::string& file, const std::string& variables) {
    // `variables` brings its own verb, because one variable "names" the file while two "name" it.
    return "taghost: no driver \"MySQL\" is registered in " + file + ", the driver file that " + variables +
           ": register it there (/usr/share/plenk-mysql-driver/odbcinst.ini holds its section), or start the host "
           "with the ODBCSYSINI that has it\n";
}
std::string NoPair(const std::string& attribute, const std::string& keyword) {
    // The two names differ where the tag's attribute is not called what the installer's keyword
    // is: for PASSWORD and PWD the hint ends in "PASSWORD=PWD=...".
    return "taghost: the value of the attribute " + attribute +
           " holds no '=': each value is a whole keyword=value pair, such as " + attribute + "=" + keyword + "=...\n";
}

// The attributes of a complete ADD; each value is a keyword=value pair for
// the installer, distinct enough to be found if anything echoed it.
const std::vector<std::pair<std::string, std::string>> kAddAttributes = {
    {"DSN", "DSN=plenk_shop"},           {"SERVER", "SERVER=db.example.test"}, {"DATABASE", "DATABASE=sales_db"},
    {"USERNAME", "UID=app_user"},        {"PASSWORD", "PWD=Pw-s3cr3t!"},       {"PORT", "PORT=3306"},
    {"OPTION", "OPTION=16387"}};
// The list in the record's escaped form: each \\0 is a backslash and a zero in the text, standing
// for one NUL. One NUL ends each element and a further one ends the list. The elements follow the
// order of kAddAttributes.
constexpr char kFullList[] =
    "DSN=plenk_shop\\0SERVER=db.example.test\\0DATABASE=sales_db\\0UID=app_user\\0PWD=Pw-s3cr3t!\\0PORT=3306\\0"
    "OPTION=16387\\0\\0";

// ACTION=<action> and the ADD attributes, less those in `left out`, with
// the values in `replaced` put in place of theirs.
std::vector<std::string> Attributes(const std::string& action, const std::vector<std::string>& leftOut = {},
                                    const std::vector<std::pair<std::string, std::string>>& replaced = {}) {
    std::vector<std::string> arguments = {"ACTION=" + action};
    // name and value are bound to a copy of the pair, so a replacement can be assigned without
    // touching the const table that the cases share.
    for (auto [name, value] : kAddAttributes) {
        bool skip = false;
        for (const std::string& left : leftOut) skip = skip || left == name;
        if (skip) continue;
        // Only attributes of the table can be replaced, and one that is left out stays out.
        // Replacing a value with "" still passes the attribute, as "OPTION=", which is a different
        // case from leaving it out.
        for (const auto& [replacedName, replacedValue] : replaced) {
            if (replacedName == name) value = replacedValue;
        }
        arguments.push_back(name + "=" + value);
    }
    return arguments;
}

// What odbcinst.ini holds before taghost starts: a [MySQL] section, a [mysql] one, only a
// [PostgreSQL] one, or no file at all.
enum class DriverFile { Section, LowerCaseSection, OtherSection, None };

// One run of taghost and all it should leave behind. An empty `calls` means that the setup library
// must not be reached; otherwise the recorded calls must match in number, order and content, with
// request 1 for an add and 3 for a removal.
struct TagCase {
    const char* label;
    DriverFile driverFile;
    // A refused call is still recorded, so a case that sets this and reaches the setup library
    // keeps its entry in `calls`.
    bool refuseAdd;
    std::vector<std::string> arguments;  // after the library and the tag name
    int exitCode;
    // Compared whole, once each @DIR@ has been replaced with the sandbox's directory.
    std::string errors;                         // taghost's standard error
    std::vector<std::pair<int, std::string>> calls;  // request code, escaped attribute list
    std::vector<std::string> environment = {};      // beyond the sandbox's
};

// GoogleTest prints the parameter of a failed case with this; without it the report would show the
// struct as raw bytes.
std::ostream& operator<<(std::ostream& out, const TagCase& c) { return out << c.label; }

// Building this table reads kAddAttributes and the message strings, so they have to stay defined
// above it: objects at namespace scope in one file are initialized in the order of their
// definitions. Each label becomes part of a test name and so must be unique and hold only letters,
// digits and underscores.
const TagCase kTagCases[] = {
    {"AddSendsOneAddRequest", DriverFile::Section, false, Attributes("ADD"), 0, "", {{1, kFullList}}},
    {"AddWithLowerCaseSection", DriverFile::LowerCaseSection, false, Attributes("ADD"), 0, "",
     {{1, kFullList}}},
    {"AddInMixedCase", DriverFile::Section, false, Attributes("aDd"), 0, "", {{1, kFullList}}},
    {"RefusedAddIsTheDsnFileError", DriverFile::Section, true, Attributes("ADD"), 1, kDsnFileError,
     {{1, kFullList}}},
    // unixODBC finds no Setup entry for the driver and says no more: taghost
    // names the driver file in effect (@DIR@ the sandbox's ODBCSYSINI).
    {"AddWithoutDriverFailsInTheInstaller", DriverFile::OtherSection, false, Attributes("ADD"), 1,
     kDsnFileError + "installer: General installer error\n" + NoDriverIn("@DIR@/odbcinst.ini", "ODBCSYSINI names"),
     {}},
    {"AddWithoutDriverFileNamesIt", DriverFile::None, false, Attributes("ADD"), 1,
     kDsnFileError + "installer: General installer error\n" + NoDriverIn("@DIR@/odbcinst.ini", "ODBCSYSINI names"),
     {}},
    // A mistyped ODBCINSTINI: the driver is in odbcinst.ini, but unixODBC reads drivers.ini.
    {"AddWithMistypedDriverFileName", DriverFile::Section, false, Attributes("ADD"), 1,
     kDsnFileError + "installer: General installer error\n" +
         NoDriverIn("@DIR@/drivers.ini", "ODBCSYSINI and ODBCINSTINI name"),
     {}, {"ODBCINSTINI=drivers.ini"}},
    // Values given without their keyword: each attribute named, never its value.
    {"RefusedAddNamesEachValueWithoutPair", DriverFile::Section, true,
     Attributes("ADD", {}, {{"SERVER", "db.example.test"}, {"PASSWORD", "Pw-s3cr3t!"}, {"OPTION", ""}}), 1,
     kDsnFileError + NoPair("SERVER", "SERVER") + NoPair("PASSWORD", "PWD"),
     {{1, "DSN=plenk_shop\\0db.example.test\\0DATABASE=sales_db\\0UID=app_user\\0Pw-s3cr3t!\\0PORT=3306\\0\\0"}}},
    {"OnlyAnAddGetsTheHints", DriverFile::Section, false, Attributes("MODIFY", {}, {{"SERVER", "db.example.test"}}),
     1, InvalidAction("MODIFY"), {}},
    {"RemoveSendsOnlyTheDsn", DriverFile::Section, false, {"ACTION=REMOVE", "DSN=DSN=plenk_shop"}, 0, "",
     {{3, "DSN=plenk_shop\\0\\0"}}},
    {"RemoveReadsNothingButTheDsn", DriverFile::Section, false, Attributes("remove"), 0, "",
     {{3, "DSN=plenk_shop\\0\\0"}}},
    {"RemoveIgnoresARefusingSetup", DriverFile::Section, true, {"ACTION=Remove", "DSN=DSN=plenk_shop"}, 0, "",
     {{3, "DSN=plenk_shop\\0\\0"}}},
    // The names as a page may write them, in any case.
    {"AttributeNamesInAnyCase", DriverFile::Section, false,
     {"action=ADD", "dsn=DSN=plenk_shop", "Server=SERVER=db.example.test", "dataBase=DATABASE=sales_db",
      "username=UID=app_user", "PassWord=PWD=Pw-s3cr3t!", "port=PORT=3306", "oPTION=OPTION=16387"},
     0, "", {{1, kFullList}}},
    {"ActionNameInLowerCase", DriverFile::Section, false, {"action=MODIFY"}, 1, InvalidAction("MODIFY"), {}},
    {"ModifyWithDriverIsInvalid", DriverFile::Section, false, Attributes("MODIFY"), 1, InvalidAction("MODIFY"), {}},
    {"ModifyWithLowerCaseSectionIsInvalid", DriverFile::LowerCaseSection, false, Attributes("MODIFY"), 1,
     InvalidAction("MODIFY"), {}},
    {"ModifyWithoutDriverSection", DriverFile::OtherSection, false, Attributes("MODIFY"), 1, kDriverMissing, {}},
    {"ModifyWithoutDriverFile", DriverFile::None, false, Attributes("MODIFY"), 1, kDriverMissing, {}},
    {"ActionWithBlanksIsInvalid", DriverFile::Section, false, Attributes(" ADD "), 1, InvalidAction(" ADD "), {}},
    {"ActionOutsideAsciiIsInvalid", DriverFile::Section, false, Attributes("ADD\xC3\xA9"), 1,
     InvalidAction("ADD\xC3\xA9"), {}},
    {"MissingPortEndsTheTag", DriverFile::Section, false, Attributes("ADD", {"PORT"}), 1, Missing("PORT"), {}},
    {"MissingActionEndsTheTag", DriverFile::Section, false, {"DSN=DSN=plenk_shop"}, 1, Missing("ACTION"), {}},
    {"ContinueReportsEachMissingAttribute", DriverFile::Section, false,
     [] {
         // The lambda is called on the spot, which lets a list be altered inside the table. Where
         // the option stands in it does not matter, as the test moves arguments that begin with
         // "--" ahead of the library.
         auto arguments = Attributes("ADD", {"SERVER", "PASSWORD", "PORT"});
         arguments.insert(arguments.begin(), "--on-error=continue");
         return arguments;
     }(),
     1, Missing("SERVER") + Missing("PASSWORD") + Missing("PORT"),
     // The host answers the missing ones with empty values, which add no element.
     {{1, "DSN=plenk_shop\\0DATABASE=sales_db\\0UID=app_user\\0OPTION=16387\\0\\0"}}},
    {"ContinueWithoutActionGoesOnWithAnEmptyOne", DriverFile::Section, false,
     {"--on-error=continue", "DSN=DSN=plenk_shop"}, 1, Missing("ACTION") + InvalidAction(""), {}},
    // An empty element would end the list for the installer and lose every value after it.
    {"EmptyValueAddsNoElement", DriverFile::Section, false, Attributes("ADD", {}, {{"DATABASE", ""}}), 0, "",
     {{1, "DSN=plenk_shop\\0SERVER=db.example.test\\0UID=app_user\\0PWD=Pw-s3cr3t!\\0PORT=3306\\0OPTION=16387\\0\\0"}}},
    {"ValuesPassUntouched", DriverFile::Section, false,
     Attributes("ADD", {}, {{"PASSWORD", "PWD= Pw s3=cr3t "}, {"OPTION", "Option=3 ; x"}}), 0, "",
     {{1,
       "DSN=plenk_shop\\0SERVER=db.example.test\\0DATABASE=sales_db\\0UID=app_user\\0PWD= Pw s3=cr3t \\0PORT=3306\\0"
       "Option=3 ; x\\0\\0"}}},
};

// Every attribute value but the ACTION word: none may appear in taghost's
// output. Values too short to tell apart from the fixed texts are left out.
std::vector<std::string> SecretsOf(const std::vector<std::string>& arguments) {
    // Each value is taken whole and also without its keyword. "PASSWORD=PWD=Pw-s3cr3t!" yields
    // "PWD=Pw-s3cr3t!" and "Pw-s3cr3t!"; "PORT=PORT=3306" yields only "PORT=3306", since "3306" is
    // shorter than six characters.
    std::vector<std::string> secrets;
    for (const std::string& argument : arguments) {
        const size_t equals = argument.find('=');
        // taghost's own options hold an '=' too, as in "--on-error=continue", but are no
        // attributes.
        if (argument.rfind("--", 0) == 0 || equals == std::string::npos) continue;
        // The length takes in the '=', so only the exact name matches, in any case:
        // "action=MODIFY" is compared over seven characters, while "ACT=x" already differs at its
        // fourth. The ACTION word is exempt because the message for an invalid one quotes it.
        if (strncasecmp(argument.c_str(), "ACTION=", equals + 1) == 0) continue;
        const std::string value = argument.substr(equals + 1);
        if (value.size() >= 6) secrets.push_back(value);
        const size_t inner = value.find('=');
        if (inner != std::string::npos && value.size() - inner - 1 >= 6) secrets.push_back(value.substr(inner + 1));
    }
    return secrets;
}

class TagHostTest : public testing::TestWithParam<TagCase> {};

// Prepares the driver file, runs taghost once in a fresh sandbox, then checks the exit status,
// both output streams and the record. The checks are EXPECTs, so one mismatch does not hide the
// others.
TEST_P(TagHostTest, RunsTheTagThroughUnixOdbc) {
    // GTEST_SKIP returns from the function it stands in, so the macro has to be used in the test
    // body itself and not in a helper.
    PLENK_SKIP_WITHOUT_UNIXODBC();
    const TagCase& c = GetParam();
    Sandbox sandbox;
    switch (c.driverFile) {
        case DriverFile::Section: sandbox.WriteDriverFile("MySQL"); break;
        case DriverFile::LowerCaseSection: sandbox.WriteDriverFile("mysql"); break;
        case DriverFile::OtherSection: sandbox.WriteDriverFile("PostgreSQL"); break;
        case DriverFile::None: break;
    }
    std::vector<std::string> argv = {PLENK_TAGHOST};
    // Options go before the library, as taghost's usage has it.
    std::vector<std::string> rest;
    // Splits the arguments into options and attributes and keeps the order within each, so
    // attributes reach the tag as the case lists them.
    for (const std::string& argument : c.arguments) {
        (argument.rfind("--", 0) == 0 ? argv : rest).push_back(argument);
    }
    argv.push_back(PLENK_LIBRARY);
    argv.push_back("CFX_PLENK");
    argv.insert(argv.end(), rest.begin(), rest.end());

    std::vector<std::string> environment = c.environment;
    // Options removes any PLENK_ variable inherited from the caller, so only the cases that ask
    // for a refusal get one.
    if (c.refuseAdd) environment.push_back("PLENK_SETUP_REFUSE_ADD=1");
    const RunResult result = sandbox.Run(argv, environment);

    std::string errors = c.errors;
    // 5 is the length of "@DIR@". The search starts over after each replacement, so the loop ends
    // only because the directory's own path does not contain the marker.
    for (size_t at; (at = errors.find("@DIR@")) != std::string::npos;) errors.replace(at, 5, sandbox.Directory());
    EXPECT_EQ(c.exitCode, result.status) << "exit status";
    EXPECT_EQ(errors, result.errors) << "standard error";
    EXPECT_EQ("", result.output) << "standard output";
    std::vector<std::string> expectedCalls;
    for (const auto& [request, list] : c.calls) {
        // The caller expected is the installer's real file, with symlinks followed, which shows
        // that the call came through unixODBC and not straight from the tag library.
        expectedCalls.push_back(RecordLine(request, linuxtest::RealInstallerFile(), list));
    }
    EXPECT_EQ(expectedCalls, sandbox.RecordLines()) << "ConfigDSN calls that reached the setup library";
    // Not made redundant by the exact comparison above: if an expected text in the table came to
    // contain a value, that comparison would pass and this one would fail.
    for (const std::string& secret : SecretsOf(c.arguments)) {
        EXPECT_EQ(std::string::npos, (result.output + result.errors).find(secret))
            << "attribute value \"" << secret << "\" in taghost's output";
    }
}

// The label replaces the numeric index in the test's name, so a single case can be picked with a
// filter such as *AddInMixedCase.
INSTANTIATE_TEST_SUITE_P(Linux, TagHostTest, testing::ValuesIn(kTagCases),
                         [](const testing::TestParamInfo<TagCase>& info) { return info.param.label; });

// A page's settings as the site's administrator writes them: CR LF line ends
// (an editor on Windows), a CR LF blank line, and the file's mode. taghost
// refuses settings that every account may read or that an account other
// than their owner may write, before the tag runs; a group may read them.
struct SettingsCase {
    const char* label;
    mode_t mode;
    // Empty means that the settings are accepted; the test derives the exit status, the page and
    // the expected call from that.
    std::string errors;  // @FILE@ the settings file
};

std::ostream& operator<<(std::ostream& out, const SettingsCase& c) { return out << c.label; }

// Reading by the group (0040) is let through, while reading by others (0004) and writing by group
// or others (0020, 0002) are refused. Each refused row breaks just one of the two rules, so the
// message expected does not depend on which is checked first.
const SettingsCase kSettingsCases[] = {
    {"OwnerAlone", 0600, ""},
    {"OwnerReadOnly", 0400, ""},
    {"GroupMayRead", 0640, ""},
    {"EveryAccountMayRead", 0644,
     "taghost: every account may read the settings @FILE@, which hold the site's secrets: chmod 0600 @FILE@\n"},
    {"OthersMayReadOnly", 0604,
     "taghost: every account may read the settings @FILE@, which hold the site's secrets: chmod 0600 @FILE@\n"},
    {"GroupMayWrite", 0660, "taghost: accounts other than its owner may write the settings @FILE@: chmod go-w @FILE@\n"},
    {"OthersMayWrite", 0602,
     "taghost: accounts other than its owner may write the settings @FILE@: chmod go-w @FILE@\n"},
};

// taghost's run of `page` with the settings `text` in a file of `mode`:
// its result, and the expected `errors` with the file's path for @FILE@.
RunResult RunWithSettings(Sandbox& sandbox, const std::string& page, const std::string& text, mode_t mode,
                          std::string& errors) {
    sandbox.WriteDriverFile("MySQL");
    sandbox.WriteFile("page.html", page);
    sandbox.WriteFile("shop.settings", text);
    const std::string settings = sandbox.Path("shop.settings");
    EXPECT_EQ(0, chmod(settings.c_str(), mode)) << "chmod of the settings";
    for (size_t at; (at = errors.find("@FILE@")) != std::string::npos;) errors.replace(at, 6, settings);
    return sandbox.Run(
        {PLENK_TAGHOST, "--settings=" + settings, "--template=" + sandbox.Path("page.html"), PLENK_LIBRARY});
}

class TagHostSettingsTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(TagHostSettingsTest, TakesCrLfSettingsOnlyFromAFileOfItsOwner) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    const SettingsCase& c = GetParam();
    Sandbox sandbox;
    std::string errors = c.errors;
    const RunResult result = RunWithSettings(
        sandbox,
        "<p>\r\n<CFX_PLENK ACTION=\"ADD\" DSN=\"DSN=@NAME@\" SERVER=\"SERVER=@HOST@\"\r\n"
        "  DATABASE=\"DATABASE=sales_db\" USERNAME=\"UID=app_user\" PASSWORD=\"PWD=@PASSWORD@\"\r\n"
        "  PORT=\"PORT=3306\" OPTION=\"OPTION=16387\">\r\n</p>\r\n",
        "# CR LF line ends\r\nNAME=plenk_shop\r\n\r\nHOST=db.example.test\r\nPASSWORD=Pw-s3cr3t!\r\n", c.mode,
        errors);

    EXPECT_EQ(errors, result.errors) << "standard error";
    EXPECT_EQ(errors.empty() ? 0 : 2, result.status) << "exit status";
    EXPECT_EQ(errors.empty() ? "<p>\r\n\r\n</p>\r\n" : "", result.output) << "the page";
    const std::vector<std::string> expectedCalls =
        errors.empty() ? std::vector<std::string>{RecordLine(1, linuxtest::RealInstallerFile(), kFullList)}
                       : std::vector<std::string>{};
    EXPECT_EQ(expectedCalls, sandbox.RecordLines()) << "ConfigDSN calls: no value ends in CR";
    EXPECT_EQ(std::string::npos, (result.output + result.errors).find("s3cr3t")) << "the password in the output";
}

INSTANTIATE_TEST_SUITE_P(Linux, TagHostSettingsTest, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.label; });

// Settings as editors and environment files write them: a UTF-8 byte order
// mark before the first line, UTF-16 (refused by its byte order, with or
// without a mark), and values in quotes, of which one matching outer pair is
// taken off. The page and the settings' mode are those above.
struct SettingsTextCase {
    const char* label;
    std::string settings;  // the file's bytes
    std::string errors;    // @FILE@ the settings file; empty: the ADD runs
    std::string password;  // the value PWD gets, when the ADD runs
    std::string host = "db.example.test";
};

std::ostream& operator<<(std::ostream& out, const SettingsTextCase& c) { return out << c.label; }

// The settings of the ADD, each line as given.
std::string SettingsLines(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// `text` (ASCII) in UTF-16 of the byte order given, with or without a mark.
std::string Utf16(const std::string& text, bool bigEndian, bool mark) {
    std::string encoded = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : text) {
        encoded += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return encoded;
}

const std::string kShopSettings =
    SettingsLines({"NAME=plenk_shop", "HOST=db.example.test", "PASSWORD=Pw-s3cr3t!"});
const std::string kUtf16Refusal =
    "taghost: @FILE@: the settings are UTF-16 (@ORDER@), which taghost does not read: save them as UTF-8\n";
std::string Utf16Refusal(const std::string& order) {
    std::string refusal = kUtf16Refusal;
    refusal.replace(refusal.find("@ORDER@"), 7, order);
    return refusal;
}

const SettingsTextCase kSettingsTextCases[] = {
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF" + kShopSettings, "", "Pw-s3cr3t!"},
    {"Utf8ByteOrderMarkBeforeACommentAndCrLf",
     "\xEF\xBB\xBF" + SettingsLines({"# the shop", "NAME=plenk_shop", "HOST=db.example.test", "PASSWORD=Pw-s3cr3t!"},
                                    "\r\n"),
     "", "Pw-s3cr3t!"},
    // A mark that is not the file's first bytes is no part of a name.
    {"Utf8ByteOrderMarkOnALaterLine", "NAME=plenk_shop\n\xEF\xBB\xBFHOST=db.example.test\nPASSWORD=Pw-s3cr3t!\n",
     "taghost: @FILE@: line 2: a setting is NAME=VALUE, NAME a capital letter followed by capitals, digits and _\n",
     ""},
    {"Utf16LittleEndianWithMark", Utf16(kShopSettings, false, true), Utf16Refusal("little-endian"), ""},
    {"Utf16BigEndianWithMark", Utf16(kShopSettings, true, true), Utf16Refusal("big-endian"), ""},
    {"Utf16LittleEndianWithoutMark", Utf16(kShopSettings, false, false), Utf16Refusal("little-endian"), ""},
    {"Utf16BigEndianWithoutMark", Utf16(kShopSettings, true, false), Utf16Refusal("big-endian"), ""},
    {"Utf16WithCrLf", Utf16(SettingsLines({"NAME=plenk_shop", "PASSWORD=Pw-s3cr3t!"}, "\r\n"), false, true),
     Utf16Refusal("little-endian"), ""},
    {"DoubleQuotesTakenOff", SettingsLines({"NAME=plenk_shop", "HOST=\"db.example.test\"", "PASSWORD=\"Pw-s3cr3t!\""}),
     "", "Pw-s3cr3t!"},
    {"SingleQuotesTakenOff", SettingsLines({"NAME='plenk_shop'", "HOST=db.example.test", "PASSWORD='Pw-s3cr3t!'"}),
     "", "Pw-s3cr3t!"},
    {"QuotesBeforeCrLfTakenOff",
     SettingsLines({"NAME=plenk_shop", "HOST=db.example.test", "PASSWORD=\"Pw-s3cr3t!\""}, "\r\n"), "",
     "Pw-s3cr3t!"},
    // A value that really is quoted: one pair more.
    {"OnePairOnlyDouble", SettingsLines({"NAME=plenk_shop", "HOST=db.example.test", "PASSWORD=\"\"Pw-s3cr3t!\"\""}),
     "", "\"Pw-s3cr3t!\""},
    {"OnePairOnlyMixed", SettingsLines({"NAME=plenk_shop", "HOST=db.example.test", "PASSWORD='\"Pw-s3cr3t!\"'"}), "",
     "\"Pw-s3cr3t!\""},
    {"EmptyQuotes", SettingsLines({"NAME=plenk_shop", "HOST=db.example.test", "PASSWORD=\"\""}), "", ""},
    // Quotes that do not pair around the whole value stay.
    {"UnmatchedQuotesStay", SettingsLines({"NAME=plenk_shop", "HOST=db.example.test", "PASSWORD=\"Pw-s3cr3t!'"}), "",
     "\"Pw-s3cr3t!'"},
    {"OneQuoteStays", SettingsLines({"NAME=plenk_shop", "HOST=db.example.test", "PASSWORD=\""}), "", "\""},
    {"InnerQuotesStay", SettingsLines({"NAME=plenk_shop", "HOST=db.example.test", "PASSWORD=Pw\"s3cr3t!\""}), "",
     "Pw\"s3cr3t!\""},
    {"BlankAfterTheQuoteKeepsThem",
     SettingsLines({"NAME=plenk_shop", "HOST=db.example.test", "PASSWORD=\"Pw-s3cr3t!\" "}), "", "\"Pw-s3cr3t!\" "},
    {"LastOfASettingGivenTwice",
     SettingsLines({"NAME=plenk_shop", "HOST=db.first.test", "PASSWORD=Pw-s3cr3t!", "HOST=db.example.test"}), "",
     "Pw-s3cr3t!"},
};

class TagHostSettingsTextTest : public testing::TestWithParam<SettingsTextCase> {};

TEST_P(TagHostSettingsTextTest, ReadsSettingsAsEditorsWriteThem) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    const SettingsTextCase& c = GetParam();
    Sandbox sandbox;
    std::string errors = c.errors;
    const RunResult result = RunWithSettings(
        sandbox,
        "<CFX_PLENK ACTION=\"ADD\" DSN=\"DSN=@NAME@\" SERVER=\"SERVER=@HOST@\" DATABASE=\"DATABASE=sales_db\" "
        "USERNAME=\"UID=app_user\" PASSWORD=\"PWD=@PASSWORD@\" PORT=\"PORT=3306\" OPTION=\"OPTION=16387\">\n",
        c.settings, 0600, errors);

    EXPECT_EQ(errors, result.errors) << "standard error";
    EXPECT_EQ(errors.empty() ? 0 : 2, result.status) << "exit status";
    EXPECT_EQ(errors.empty() ? "\n" : "", result.output) << "the page";
    std::vector<std::string> expectedCalls;
    if (errors.empty()) {
        expectedCalls.push_back(RecordLine(1, linuxtest::RealInstallerFile(),
                                           "DSN=plenk_shop\\0SERVER=" + c.host +
                                               "\\0DATABASE=sales_db\\0UID=app_user\\0PWD=" + c.password +
                                               "\\0PORT=3306\\0OPTION=16387\\0\\0"));
    }
    EXPECT_EQ(expectedCalls, sandbox.RecordLines()) << "ConfigDSN calls";
    EXPECT_EQ(std::string::npos, (result.output + result.errors).find("s3cr3t")) << "the password in the output";
}

INSTANTIATE_TEST_SUITE_P(Linux, TagHostSettingsTextTest, testing::ValuesIn(kSettingsTextCases),
                         [](const testing::TestParamInfo<SettingsTextCase>& info) { return info.param.label; });

// A driver file that the process may read but not write counts as no driver,
// as a registry key that cannot be opened for full access does.
using linuxtest::Unprivileged;

TEST(TagHostReadOnlyDriverFileTest, CountsAsNotInstalled) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    Sandbox sandbox;
    sandbox.WriteDriverFile("MySQL");
    // Has to follow WriteDriverFile, as the mode denies writing to the owner as well, unless that
    // is root.
    ASSERT_EQ(0, chmod(sandbox.Path("odbcinst.ini").c_str(), 0444)) << "chmod of the driver file";
    if (geteuid() == 0) {
        // mkdtemp makes the directory accessible to its owner alone. The user nobody has to enter
        // it to read the driver file and to create the record in it.
        ASSERT_EQ(0, chmod(sandbox.Directory().c_str(), 0777)) << "chmod of the sandbox for the user nobody";
        // A trial run that needs neither the tag library nor a driver. If even --help fails, the
        // user cannot reach or start the program, which says nothing about driver files, so the
        // test is skipped and not failed.
        if (sandbox.Run(Unprivileged({PLENK_TAGHOST, "--help"})).status != 0) {
            GTEST_SKIP() << "the user nobody cannot run " << PLENK_TAGHOST
                         << "; build in a directory that every user may read, or run the tests as another user";
        }
    }

    // With a driver file that can be written, the same action gives the invalid ACTION message, as
    // in the case ModifyWithDriverIsInvalid. The message expected here therefore comes from the
    // file's mode alone.
    const RunResult modify = sandbox.Run(Unprivileged({PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK", "ACTION=MODIFY"}));
    EXPECT_EQ(kDriverMissing, modify.errors) << "standard error of MODIFY";
    EXPECT_EQ(1, modify.status) << "exit status of MODIFY";

    // ADD does not depend on the test: the installer only reads the file.
    std::vector<std::string> argv = {PLENK_TAGHOST, PLENK_LIBRARY, "CFX_PLENK"};
    const std::vector<std::string> add = Attributes("ADD");
    argv.insert(argv.end(), add.begin(), add.end());
    const RunResult added = sandbox.Run(Unprivileged(argv));
    EXPECT_EQ("", added.errors) << "standard error of ADD";
    EXPECT_EQ(0, added.status) << "exit status of ADD";
    // Both runs share one sandbox and so one record. A single line expected at the end also shows
    // that MODIFY made no call.
    const std::vector<std::string> expectedCalls = {RecordLine(1, linuxtest::RealInstallerFile(), kFullList)};
    EXPECT_EQ(expectedCalls, sandbox.RecordLines()) << "ConfigDSN calls of ADD";
}

// taghost's own command line, before any tag runs.
struct UsageCase {
    const char* label;
    std::vector<std::string> arguments;  // after the program name
    int exitCode;
    std::string outStart;     // what standard output begins with
    std::string errContains;  // a part of standard error
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c) { return out << c.label; }

// Apart from Help, each case ends with status 2. Attributes are counted from 1 after the tag name,
// so in AttributeWithoutName "ACTION=ADD" is the first and the malformed one is number 2; the
// message gives its number because the text may be a secret value.
const UsageCase kUsageCases[] = {
    {"Help", {"--help"}, 0, "Usage: taghost [--on-error=stop|continue] LIBRARY TAG [NAME=VALUE ...]\n", ""},
    {"NoOperands", {}, 2, "", "taghost: a tag library and a tag name are needed\n"},
    {"UnknownOption", {"--verbose", PLENK_LIBRARY, "CFX_PLENK"}, 2, "", "taghost: unknown option --verbose\n"},
    {"OtherTag", {PLENK_LIBRARY, "CFX_OTHER", "ACTION=ADD"}, 2, "", "no tag library is registered for the tag CFX_OTHER"},
    {"LibraryMissing", {"/nonexistent/PLENK.so", "CFX_PLENK", "ACTION=ADD"}, 2, "",
     "taghost: cannot load the tag library /nonexistent/PLENK.so"},
    {"AttributeWithoutName", {PLENK_LIBRARY, "CFX_PLENK", "ACTION=ADD", "PWD-Pw-s3cr3t!"}, 2, "",
     "taghost: attribute 2 is not of the form NAME=VALUE\n"},
};

class TagHostUsageTest : public testing::TestWithParam<UsageCase> {};

// No case here is expected to reach the installer, so the test writes no driver file and is not
// skipped where unixODBC is missing.
TEST_P(TagHostUsageTest, AnswersItsCommandLine) {
    const UsageCase& c = GetParam();
    Sandbox sandbox;
    std::vector<std::string> argv = {PLENK_TAGHOST};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const RunResult result = sandbox.Run(argv);
    EXPECT_EQ(c.exitCode, result.status) << "exit status";
    // Only the beginning is compared, so the help text may go on after its first line. An empty
    // outStart compares nothing.
    EXPECT_EQ(c.outStart, result.output.substr(0, c.outStart.size())) << "start of standard output";
    // An empty errContains is the strict case: it demands that standard error be empty, not that
    // anything will do.
    if (c.errContains.empty()) {
        EXPECT_EQ("", result.errors) << "standard error";
    } else {
        EXPECT_NE(std::string::npos, result.errors.find(c.errContains))
            << "standard error, expected to contain \"" << c.errContains << "\", was \"" << result.errors << "\"";
    }
    EXPECT_EQ(std::string::npos, (result.output + result.errors).find("s3cr3t")) << "a value given without its name echoed";
    EXPECT_EQ(std::vector<std::string>{}, sandbox.RecordLines()) << "ConfigDSN calls";
}

INSTANTIATE_TEST_SUITE_P(Linux, TagHostUsageTest, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase>& info) { return info.param.label; });

}  // namespace
