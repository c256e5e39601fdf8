// taghost's template mode against a recording tag library: which occurrences
// run, with which attributes (their placeholders filled from the settings),
// in what order among the copied text, and where rendering stops.
#include "tests/support/Files.h"
#include "tests/support/RunProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct TemplateCase {
    const char* name;
    const char* onError;
    std::string page;
    std::string output;
    std::string errors;
    int status;
    const char* settings = nullptr;  // the settings file's text; null: no --settings
};

void PrintTo(const TemplateCase& c, std::ostream* out) { *out << c.name; }

const char Raised[] = "Recording tag: raised on request\n";

class TemplateRendering : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateRendering, CopiesTextAndRunsEachOccurrenceInOrder)
{
    const TemplateCase& c = GetParam();
    std::vector<std::string> argv = {PLENK_TAGHOST, std::string("--on-error=") + c.onError, "--template=-"};
    const std::string settings =
        std::filesystem::temp_directory_path().string() + "/plenk-settings-" + std::to_string(getpid());
    if (c.settings != nullptr) {
        testsupport::WriteFile(settings, c.settings);
        EXPECT_EQ(0, chmod(settings.c_str(), 0600)) << "chmod of " << settings;
        argv.push_back("--settings=" + settings);
    }
    argv.push_back(PLENK_RECORDING_TAG);
    testsupport::ProgramResult result = testsupport::RunProgram(argv, c.page);
    if (c.settings != nullptr)
        std::filesystem::remove(settings);
    EXPECT_EQ(c.output, result.output);
    EXPECT_EQ(c.errors, result.errors);
    EXPECT_EQ(c.status, result.status);
}

const TemplateCase TemplateCases[] = {
    {"TextWithoutTags", "stop", "<html>\n<p>no tags</p>\n</html>\n", "<html>\n<p>no tags</p>\n</html>\n", "", 0},
    {"DoubleQuotes", "stop", "<p><CFX_PLENK ACTION=\"ADD\" A=\"x y\"></p>", "<p>{ACTION=ADD|A=x y}</p>", "", 0},
    {"SingleQuotesAroundDoubleQuotes", "stop", "<CFX_PLENK A='say \"hi\"' B=\"it's\">",
     "{A=say \"hi\"|B=it's}", "", 0},
    {"ValueWithEqualsAndAngleBracket", "stop", "<CFX_PLENK DSN=\"DSN=shop\" A=\"a>b\">!", "{A=a>b|DSN=DSN=shop}!",
     "", 0},
    {"EmptyValue", "stop", "<CFX_PLENK A=\"\">", "{A=}", "", 0},
    {"SelfClosing", "stop", "<CFX_PLENK A=\"1\"/>after", "{A=1}after", "", 0},
    {"NamesInAnyCase", "stop", "<cfx_plenk action=\"ADD\" b='2'>", "{ACTION=ADD|B=2}", "", 0},
    {"AttributesOverSeveralLines", "stop", "<CFX_PLENK\n    A = \"1\"\n    B=\"2\"\n>\n", "{A=1|B=2}\n", "", 0},
    {"OccurrencesInOrder", "stop", "1<CFX_PLENK A='1'>2<CFX_PLENK A='2'>3<CFX_PLENK A='3'>4", "1{A=1}2{A=2}3{A=3}4",
     "", 0},
    {"OtherTagsCopied", "stop", "<CFXPLENK A=\"1\"><CF_PLENK><P>CFX_PLENK</CFX_PLENK>",
     "<CFXPLENK A=\"1\"><CF_PLENK><P>CFX_PLENK</CFX_PLENK>", "", 0},
    // A custom tag that no tag library handles (a misspelt name) stops the
    // page before any tag runs, as on the command line.
    {"UnknownCustomTag", "stop", "<CFX_PLENK A='1'>\n<p><cfx_plnk ACTION=\"ADD\">", "",
     "taghost: -: line 2: cfx_plnk: no tag library is registered for this tag; this host runs CFX_PLENK\n", 2},
    {"LongerCustomTagName", "stop", "<CFX_PLENKS A=\"1\">", "",
     "taghost: -: line 1: CFX_PLENKS: no tag library is registered for this tag; this host runs CFX_PLENK\n", 2},
    {"CustomTagPrefixAlone", "stop", "x\r\ny\r\n<cFx_>", "",
     "taghost: -: line 3: cFx_: no tag library is registered for this tag; this host runs CFX_PLENK\n", 2},
    {"TagNameRunIntoText", "stop", "<CFX_PLENK@ A='1'>", "",
     "taghost: -: line 1: CFX_PLENK: a blank, '/>' or '>' is needed after the tag's name\n", 2},
    // CR LF line ends: blanks between attributes, counted once in line
    // numbers, and kept as they stand in the text around the tags.
    {"CrLfPage", "stop", "<p>\r\n<CFX_PLENK\r\n  A='1'\r\n  B='@X@'\r\n>\r\n</p>\r\n", "<p>\r\n{A=1|B=2}\r\n</p>\r\n", "",
     0, "X=2\r\n"},
    {"CrLfPageErrorLine", "stop", "<p>\r\n\r\n<CFX_PLENK A=secret>\r\n", "",
     "taghost: -: line 3: CFX_PLENK: the value of the attribute A is not in quotes\n", 2},
    {"StopEndsAtFirstRaise", "stop", "1<CFX_PLENK A='1'>2<CFX_PLENK ACTION='RAISE'>3<CFX_PLENK A='3'>4", "1{A=1}2",
     Raised, 1},
    {"ContinueRendersToTheEnd", "continue", "1<CFX_PLENK ACTION='RAISE'>2<CFX_PLENK ACTION='RAISE'>3<CFX_PLENK A='3'>4",
     "1{continued}2{continued}3{A=3}4", std::string(Raised) + Raised, 1},
    // A malformed occurrence stops the template before any tag runs or any
    // text is written; the message gives the line, never a value.
    {"UnquotedValue", "stop", "1<CFX_PLENK A='1'>\n<CFX_PLENK A=secret>", "",
     "taghost: -: line 2: CFX_PLENK: the value of the attribute A is not in quotes\n", 2},
    {"UnclosedQuote", "stop", "<CFX_PLENK A='secret>", "",
     "taghost: -: line 1: CFX_PLENK: the value of the attribute A has no closing quote\n", 2},
    {"UnclosedTag", "stop", "x\n\n<CFX_PLENK A='1'", "", "taghost: -: line 3: CFX_PLENK: the tag is not closed with '>'\n",
     2},
    {"AttributeWithoutValue", "stop", "<CFX_PLENK A>", "", "taghost: -: line 1: CFX_PLENK: the attribute A has no value\n",
     2},
    {"ValuesRunTogether", "stop", "<CFX_PLENK A='1'B='2'>", "",
     "taghost: -: line 1: CFX_PLENK: a blank is needed after the value of the attribute A\n", 2},
    {"StrayCharacter", "stop", "<CFX_PLENK \"secret\">", "",
     "taghost: -: line 1: CFX_PLENK: an attribute name was expected\n", 2},

    // Placeholders @NAME@ in values, filled from the settings file.
    {"PlaceholdersFilled", "stop", "<CFX_PLENK A='PWD=@DB_PASSWORD@' B=\"@H@:@P_2@\">",
     "{A=PWD=s e=c@R@t|B=db:3306}", "", 0, "DB_PASSWORD=s e=c@R@t\nH=db\nP_2=3306\n"},
    {"SettingsCommentsAndBlankLines", "stop", "<CFX_PLENK A='@X@'>", "{A=1}", "", 0,
     "# the port\n\n  \t\n   # indented\nX=1"},
    // CR LF line ends, a CR LF blank line among them: no value ends in CR.
    {"CrLfSettings", "stop", "<CFX_PLENK A='PWD=@X@;' B='@Y@;'>", "{A=PWD=s e\rc;|B=2;}", "", 0,
     "# CR LF\r\n\r\nX=s e\rc\r\n  \r\nY=2\r\n"},
    {"LastSettingCounts", "stop", "<CFX_PLENK A='@X@'>", "{A=2}", "", 0, "X=1\nX=2\n"},
    {"EmptySetting", "stop", "<CFX_PLENK A='PWD=@X@'>", "{A=PWD=}", "", 0, "X=\n"},
    {"OtherAtSignsKept", "stop", "<CFX_PLENK A='u@example.org' B='@x@ @ @@ @1@ @X'>",
     "{A=u@example.org|B=@x@ @ @@ @1@ @X}", "", 0, ""},
    {"LastOfARepeatedAttributeCounts", "stop", "<CFX_PLENK A='1' a='@X@'>", "{A=2}", "", 0, "X=2\n"},
    {"TextOutsideTagsKeepsPlaceholders", "stop", "@X@<CFX_PLENK A='1'>@X@", "@X@{A=1}@X@", "", 0, "X=2\n"},
    // An unfilled placeholder stops the page before any tag runs, named by
    // its attribute and line, never by the value that holds it.
    {"PlaceholderWithoutSettings", "stop", "<CFX_PLENK A='1'>\n<CFX_PLENK A='1'\n  B='PWD=@DB_PASSWORD@'>", "",
     "taghost: -: line 3: CFX_PLENK: the value of the attribute B holds a placeholder (@NAME@) that needs its "
     "settings: --settings=FILE\n",
     2},
    {"PlaceholderNoSettingFills", "stop", "<CFX_PLENK A='1'><CFX_PLENK A='@X@' B='@DB_SECRET@'>", "",
     "taghost: -: line 1: CFX_PLENK: the value of the attribute B holds a placeholder (@NAME@) that no setting "
     "fills in\n",
     2, "X=1\n"},
    {"PlaceholderInEmptySettings", "continue", "<CFX_PLENK A='@X@'>", "",
     "taghost: -: line 1: CFX_PLENK: the value of the attribute A holds a placeholder (@NAME@) that no setting "
     "fills in\n",
     2, ""},
    {"SettingNamesAreCaseSensitive", "stop", "<CFX_PLENK A='@X@'>", "",
     "taghost: -: line 1: CFX_PLENK: the value of the attribute A holds a placeholder (@NAME@) that no setting "
     "fills in\n",
     2, "# x=1 is no setting name\nY=1\n"},
};

INSTANTIATE_TEST_SUITE_P(Pages, TemplateRendering, ::testing::ValuesIn(TemplateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TemplateFile, MissingFileIsReportedAndNothingRuns)
{
    testsupport::ProgramResult result = testsupport::RunProgram({PLENK_TAGHOST, "--template=/nonexistent/page.html", PLENK_RECORDING_TAG});
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("", result.output);
    EXPECT_EQ("taghost: cannot read the template /nonexistent/page.html: No such file or directory\n", result.errors);
}

TEST(TemplateFile, TagNameOperandIsRefused)
{
    testsupport::ProgramResult result = testsupport::RunProgram({PLENK_TAGHOST, "--template=-", PLENK_RECORDING_TAG, "CFX_PLENK"}, "x");
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("", result.output);
}

}  // namespace
