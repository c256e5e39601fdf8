// Bad input for taghost, on its command line and in its templates, against
// the recording tag library: each gets a clear message and its exit status,
// and none ends taghost by a signal.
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

// How the case's taghost is started, for what an argument cannot express.
enum class Start {
    Plain,
    AsNobody,        // as the user nobody, to whom a file of mode 0000 is unreadable even when the test runs as root
    InputClosed,     // with standard input closed
    OutputFull,      // with standard output on /dev/full
    MemoryLimited,   // with 256 MiB of address space
};

// The table below fills these fields by position, so a new or moved field means changing each row.
struct BadInputCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* label;
    std::vector<std::string> arguments;  // after the program; @LIB@ and @DIR@ are replaced
    std::string input;
    Start start;
    int status;
    // Compared byte for byte and, unlike the arguments and errors, without replacing any marks.
    std::string output;
    std::string errors;     // @DIR@ and @LIB@ replaced; a final '*' matches any rest
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInputCase. Without it a failure would describe the parameter by its raw bytes.
void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.label; }

// Must stand before the case table, whose initializers use it: objects at namespace scope in one
// file are initialized in the order they are defined.
const std::string kTryHelp = "\nTry 'taghost --help'.\n";
// For faults in how the command line is written, which end with the hint. Usage("unknown option
// --") gives "taghost: unknown option --", a line end and the "Try" line. Failures to load a
// library or read a file are spelled out in the table without the hint.
std::string Usage(const std::string& problem) { return "taghost: " + problem + kTryHelp; }
// Expected on standard error whether the run stops at the error or continues. The two cases that
// use it differ only in standard output: "{continued}" or nothing.
const char kRaised[] = "Recording tag: raised on request\n";

// Works on its own copy of the text and replaces every occurrence of both marks. It is applied to
// arguments and expected errors but not to a case's input, so a mark written in a template would
// reach taghost as it stands.
std::string Replaced(std::string text, const std::string& directory) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@LIB@", PLENK_RECORDING_TAG},
                                      std::pair<std::string, std::string>{"@DIR@", directory}}) {
        // The search resumes behind the inserted value, so the loop ends even if a value contained
        // its own mark. For "@DIR@/page" and a directory name of 23 characters, the mark at 0 is
        // replaced and the next search starts at 23.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

// Every byte value, NUL included, and an occurrence among them.
std::string BinaryText() {
    std::string text;
    // The counter is an int because a char could not reach 256 and the loop would not end. The
    // result has 256 + 17 + 256 = 529 bytes, and each run holds a '<' followed by '=', which has
    // to pass as plain text.
    for (int c = 0; c < 256; ++c) text += static_cast<char>(c);
    return text + "<CFX_PLENK A='1'>" + text;
}

// 16 << 20 is 16,777,216 characters. The parentheses matter: braces would make a string of two
// characters from a list. Like the hint text, it must be defined before the table that uses it.
const std::string kHugeText(16 << 20, 'x');

// Exit status 0 means the run succeeded, 1 that the tag raised an error or let an exception out,
// and 2 that taghost refused its input or could not read, load or write something. The value of
// 100,000 characters stays below the 128 KiB that Linux allows for a single argument, so the
// program can still be started with it; larger input goes through standard input.
const BadInputCase kBadInputCases[] = {
    // The command line.
    {"NoArguments", {}, "", Start::Plain, 2, "", Usage("a tag library and a tag name are needed")},
    {"LibraryOnly", {"@LIB@"}, "", Start::Plain, 2, "", Usage("a tag library and a tag name are needed")},
    {"EmptyLibrary", {"", "CFX_PLENK"}, "", Start::Plain, 2, "", "taghost: the path of the tag library is empty\n"},
    {"EmptyTagName", {"@LIB@", ""}, "", Start::Plain, 2, "",
     Usage("no tag library is registered for the tag ; this host runs CFX_PLENK")},
    {"LibraryIsADirectory", {"/", "CFX_PLENK"}, "", Start::Plain, 2, "", "taghost: cannot load the tag library /: *"},
    {"LibraryIsEmpty", {"/dev/null", "CFX_PLENK"}, "", Start::Plain, 2, "",
     "taghost: cannot load the tag library /dev/null: *"},
    {"LibraryIsAProgram", {PLENK_TAGHOST, "CFX_PLENK"}, "", Start::Plain, 2, "",
     "taghost: cannot load the tag library " PLENK_TAGHOST ": *"},
    {"LibraryLetsItsOwnExceptionOut", {"@LIB@", "CFX_PLENK", "ACTION=THROW"}, "", Start::Plain, 1, "",
     "taghost: the tag library ended the tag with an exception of its own\n"},
    {"UnknownOption", {"--verbose", "@LIB@", "CFX_PLENK"}, "", Start::Plain, 2, "", Usage("unknown option --verbose")},
    {"UnknownOptionWithValueShowsNoValue", {"--pwd=Pw-s3cr3t", "@LIB@", "CFX_PLENK"}, "", Start::Plain, 2, "",
     Usage("unknown option --pwd")},
    {"ThreeDashes", {"---", "@LIB@", "CFX_PLENK"}, "", Start::Plain, 2, "", Usage("unknown option ---")},
    {"DashesAndEquals", {"--=x", "@LIB@", "CFX_PLENK"}, "", Start::Plain, 2, "", Usage("unknown option --")},
    {"MisspeltOptionAfterTag", {"@LIB@", "CFX_PLENK", "--on-eror=continue", "ACTION=RAISE"}, "", Start::Plain, 2, "",
     Usage("unknown option --on-eror")},
    {"MisspeltOptionAfterLibrary", {"@LIB@", "--on-eror=continue", "CFX_PLENK"}, "", Start::Plain, 2, "",
     Usage("unknown option --on-eror")},
    {"OnErrorWithoutValue", {"--on-error", "@LIB@", "CFX_PLENK"}, "", Start::Plain, 2, "",
     Usage("the option --on-error takes stop or continue: --on-error=stop or --on-error=continue")},
    {"OnErrorValueApart", {"--on-error", "continue", "@LIB@", "CFX_PLENK"}, "", Start::Plain, 2, "",
     Usage("the option --on-error takes stop or continue: --on-error=stop or --on-error=continue")},
    {"OnErrorEmpty", {"--on-error=", "@LIB@", "CFX_PLENK"}, "", Start::Plain, 2, "",
     Usage("the option --on-error takes stop or continue: --on-error=stop or --on-error=continue")},
    {"OnErrorOtherWord", {"--on-error=ignore", "@LIB@", "CFX_PLENK"}, "", Start::Plain, 2, "",
     Usage("the option --on-error takes stop or continue: --on-error=stop or --on-error=continue")},
    {"TemplateWithoutFile", {"--template", "@LIB@"}, "", Start::Plain, 2, "",
     Usage("the option --template needs a file: --template=FILE, or --template=- for standard input")},
    {"TemplateEmpty", {"--template=", "@LIB@"}, "", Start::Plain, 2, "",
     Usage("the option --template needs a file: --template=FILE, or --template=- for standard input")},
    {"TemplateTwice", {"--template=-", "--template=@DIR@/page", "@LIB@"}, "", Start::Plain, 2, "",
     Usage("the option --template is given twice")},
    {"TemplateWithoutLibrary", {"--template=-"}, "", Start::Plain, 2, "",
     "taghost: with --template, the tag library is the only operand" + kTryHelp},
    {"TemplateAfterTag", {"@LIB@", "CFX_PLENK", "--template=-"}, "", Start::Plain, 2, "",
     "taghost: with --template, the tag library is the only operand" + kTryHelp},
    {"HelpWithValue", {"--help=all"}, "", Start::Plain, 2, "", Usage("the option --help takes no value")},
    {"VersionWithValue", {"--version=2"}, "", Start::Plain, 2, "", Usage("the option --version takes no value")},
    {"Version", {"--version"}, "", Start::Plain, 0, "taghost (PLENK) " PLENK_VERSION "\n", ""},
    {"VersionAfterOperands", {"@LIB@", "CFX_PLENK", "--version"}, "", Start::Plain, 0,
     "taghost (PLENK) " PLENK_VERSION "\n", ""},
    {"HelpToAFullDisk", {"--help"}, "", Start::OutputFull, 2, "",
     "taghost: cannot write to standard output: No space left on device\n"},
    {"EmptyAttribute", {"@LIB@", "CFX_PLENK", ""}, "", Start::Plain, 2, "",
     Usage("attribute 1 is not of the form NAME=VALUE")},
    {"AttributeWithoutName", {"@LIB@", "CFX_PLENK", "A=1", "=Pw-s3cr3t"}, "", Start::Plain, 2, "",
     Usage("attribute 2 is not of the form NAME=VALUE")},
    {"AttributeWithoutEquals", {"@LIB@", "CFX_PLENK", "Pw-s3cr3t"}, "", Start::Plain, 2, "",
     Usage("attribute 1 is not of the form NAME=VALUE")},
    {"EmptyValue", {"@LIB@", "CFX_PLENK", "A="}, "", Start::Plain, 0, "{A=}", ""},
    {"ValueWithEquals", {"@LIB@", "CFX_PLENK", "A==b="}, "", Start::Plain, 0, "{A==b=}", ""},
    {"HugeValue", {"@LIB@", "CFX_PLENK", "A=" + std::string(100000, 'v')}, "", Start::Plain, 0,
     "{A=" + std::string(100000, 'v') + "}", ""},
    // Known options stand anywhere before "--", as they always did.
    {"OptionAfterTag", {"@LIB@", "CFX_PLENK", "--on-error=continue", "ACTION=RAISE"}, "", Start::Plain, 1,
     "{continued}", kRaised},
    // After "--" an argument is an attribute, whatever it starts with.
    {"DoubleDashEndsOptions", {"@LIB@", "CFX_PLENK", "--", "--on-error=continue", "ACTION=RAISE"}, "", Start::Plain, 1,
     "", kRaised},
    {"DoubleDashBeforeLibrary", {"--", "--help", "CFX_PLENK"}, "", Start::Plain, 2, "",
     "taghost: cannot load the tag library --help: *"},
    {"SecondDoubleDashIsAnOperand", {"@LIB@", "CFX_PLENK", "--", "--"}, "", Start::Plain, 2, "",
     Usage("attribute 1 is not of the form NAME=VALUE")},

    // The template file.
    {"TemplateIsADirectory", {"--template=@DIR@", "@LIB@"}, "", Start::Plain, 2, "",
     "taghost: cannot read the template @DIR@: Is a directory\n"},
    {"TemplateMissing", {"--template=@DIR@/missing", "@LIB@"}, "", Start::Plain, 2, "",
     "taghost: cannot read the template @DIR@/missing: No such file or directory\n"},
    {"TemplateVanished", {"--template=@DIR@/vanished", "@LIB@"}, "", Start::Plain, 2, "",
     "taghost: cannot read the template @DIR@/vanished: No such file or directory\n"},
    {"TemplateUnreadable", {"--template=@DIR@/unreadable", "@LIB@"}, "", Start::AsNobody, 2, "",
     "taghost: cannot read the template @DIR@/unreadable: Permission denied\n"},
    {"TemplateUnderAFile", {"--template=@DIR@/page/x", "@LIB@"}, "", Start::Plain, 2, "",
     "taghost: cannot read the template @DIR@/page/x: Not a directory\n"},
    {"TemplateNameTooLong", {"--template=" + std::string(5000, 'n'), "@LIB@"}, "", Start::Plain, 2, "",
     "taghost: cannot read the template " + std::string(5000, 'n') + ": File name too long\n"},
    // Opened, then a read fails.
    {"TemplateReadFails", {"--template=/proc/self/mem", "@LIB@"}, "", Start::Plain, 2, "",
     "taghost: cannot read the template /proc/self/mem: Input/output error\n"},
    {"StandardInputClosed", {"--template=-", "@LIB@"}, "", Start::InputClosed, 2, "",
     "taghost: cannot read the template from standard input: Bad file descriptor\n"},
    {"TemplateTooBigForMemory", {"--template=@DIR@/sparse", "@LIB@"}, "", Start::MemoryLimited, 2, "",
     "taghost: cannot read the template @DIR@/sparse: Cannot allocate memory\n"},
    {"PageToAFullDisk", {"--template=@DIR@/page", "@LIB@"}, "", Start::OutputFull, 2, "",
     "taghost: cannot write the page to standard output: No space left on device\n"},
    {"EmptyTemplate", {"--template=-", "@LIB@"}, "", Start::Plain, 0, "", ""},
    {"HugeTemplate", {"--template=-", "@LIB@"}, kHugeText + "<CFX_PLENK A='1'>", Start::Plain, 0,
     kHugeText + "{A=1}", ""},
    {"BinaryTemplate", {"--template=-", "@LIB@"}, BinaryText(), Start::Plain, 0,
     [] {
         // The expected page is derived from the input: only the 17 characters of the tag become
         // the 5 of "{A=1}", so 529 bytes turn into 517. Both runs of byte values, NUL included,
         // must come through unchanged.
         std::string page = BinaryText();
         page.replace(page.find("<CFX_PLENK A='1'>"), 17, "{A=1}");
         return page;
     }(),
     ""},
    // A C string cannot carry it: the tag would get a shorter value than written.
    {"NulInValue", {"--template=-", "@LIB@"}, std::string("<CFX_PLENK A='x\0y'>", 19), Start::Plain, 2, "",
     "taghost: -: line 1: CFX_PLENK: the value of the attribute A holds a NUL byte\n"},
    {"EndsAfterTagName", {"--template=-", "@LIB@"}, "text<CFX_PLENK", Start::Plain, 2, "",
     "taghost: -: line 1: CFX_PLENK: the tag is not closed with '>'\n"},
    {"EndsAfterEquals", {"--template=-", "@LIB@"}, "<CFX_PLENK A=", Start::Plain, 2, "",
     "taghost: -: line 1: CFX_PLENK: the value of the attribute A is not in quotes\n"},
    {"EndsInsideValue", {"--template=-", "@LIB@"}, "<CFX_PLENK A=\"Pw-s3cr3t", Start::Plain, 2, "",
     "taghost: -: line 1: CFX_PLENK: the value of the attribute A has no closing quote\n"},
    {"EndsAfterValue", {"--template=-", "@LIB@"}, "<CFX_PLENK A='1'", Start::Plain, 2, "",
     "taghost: -: line 1: CFX_PLENK: the tag is not closed with '>'\n"},
    {"EndsAfterSlash", {"--template=-", "@LIB@"}, "<CFX_PLENK /", Start::Plain, 2, "",
     "taghost: -: line 1: CFX_PLENK: an attribute name was expected\n"},
    {"TagInsideTag", {"--template=-", "@LIB@"}, "<CFX_PLENK <CFX_PLENK A='1'>>", Start::Plain, 2, "",
     "taghost: -: line 1: CFX_PLENK: an attribute name was expected\n"},
    {"EqualsWithoutName", {"--template=-", "@LIB@"}, "<CFX_PLENK ='1'>", Start::Plain, 2, "",
     "taghost: -: line 1: CFX_PLENK: an attribute name was expected\n"},
    // A placeholder left unfilled: refused by taghost before the tag runs.
    {"PlaceholderUnfilled", {"--template=-", "@LIB@"}, "<CFX_PLENK A='Pw-s3cr3t@DB_PASSWORD@'>", Start::Plain, 2, "",
     "taghost: -: line 1: CFX_PLENK: the value of the attribute A holds a placeholder (@NAME@) that needs its "
     "settings: --settings=FILE\n"},

    // The settings file.
    {"SettingsWithoutFile", {"--settings", "--template=-", "@LIB@"}, "", Start::Plain, 2, "",
     Usage("the option --settings needs a file: --settings=FILE")},
    {"SettingsEmpty", {"--settings=", "--template=-", "@LIB@"}, "", Start::Plain, 2, "",
     Usage("the option --settings needs a file: --settings=FILE")},
    {"SettingsTwice", {"--settings=@DIR@/settings", "--settings=@DIR@/settings", "--template=-", "@LIB@"}, "",
     Start::Plain, 2, "", Usage("the option --settings is given twice")},
    {"SettingsWithoutTemplate", {"--settings=@DIR@/settings", "@LIB@", "CFX_PLENK"}, "", Start::Plain, 2, "",
     Usage("the option --settings goes with --template")},
    {"SettingsMissing", {"--settings=@DIR@/missing", "--template=-", "@LIB@"}, "<CFX_PLENK A='1'>", Start::Plain, 2,
     "", "taghost: cannot read the settings @DIR@/missing: No such file or directory\n"},
    {"SettingsIsADirectory", {"--settings=@DIR@", "--template=-", "@LIB@"}, "<CFX_PLENK A='1'>", Start::Plain, 2, "",
     "taghost: cannot read the settings @DIR@: Is a directory\n"},
    {"SettingsUnreadable", {"--settings=@DIR@/unreadable", "--template=-", "@LIB@"}, "<CFX_PLENK A='1'>",
     Start::AsNobody, 2, "", "taghost: cannot read the settings @DIR@/unreadable: Permission denied\n"},
    {"SettingsLineWithoutName", {"--settings=@DIR@/settings-bad", "--template=-", "@LIB@"}, "<CFX_PLENK A='1'>",
     Start::Plain, 2, "",
     "taghost: @DIR@/settings-bad: line 3: a setting is NAME=VALUE, NAME a capital letter followed by capitals, "
     "digits and _\n"},
    {"SettingsNulInValue", {"--settings=@DIR@/settings-nul", "--template=-", "@LIB@"}, "<CFX_PLENK A='1'>",
     Start::Plain, 2, "", "taghost: @DIR@/settings-nul: line 1: the value of the setting holds a NUL byte\n"},
    {"SettingsFill", {"--settings=@DIR@/settings", "--template=-", "@LIB@"}, "<CFX_PLENK A='@X@'>", Start::Plain, 0,
     "{A=1}", ""},

    {"LoneAngleBracketAtEnd", {"--template=-", "@LIB@"}, "a<", Start::Plain, 0, "a<", ""},
    {"ClosingTagIsText", {"--template=-", "@LIB@"}, "</CFX_PLENK>", Start::Plain, 0, "</CFX_PLENK>", ""},
};

// Each case builds and removes a directory of its own, so cases share no files and may run in any
// order or at the same time.
class BadInput : public ::testing::TestWithParam<BadInputCase> {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string that ends in them. It creates the directory with mode 0700, which is why the mode
        // is widened afterwards.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/plenk-input-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data())) << "mkdtemp";
        directory_ = pattern;
        // Open to the user nobody; only the file "unreadable" is closed to it.
        ASSERT_EQ(0, chmod(directory_.c_str(), 0755)) << "chmod of " << directory_;
        // Serves two purposes: a valid template for the full disk case, and a plain file used as
        // if it were a directory, where "page/x" must give "Not a directory".
        testsupport::WriteFile(directory_ + "/page", "page <CFX_PLENK A='1'>\n");
        testsupport::WriteFile(directory_ + "/unreadable", "<CFX_PLENK A='1'>");
        testsupport::WriteFile(directory_ + "/settings", "X=1\n");
        testsupport::WriteFile(directory_ + "/settings-bad", "X=1\n# a comment\nx_lower=Pw-s3cr3t\n");
        // The explicit length keeps the NUL: 11 characters of setting, the NUL and the line end
        // make 13. Built from the literal alone, the string would stop before the NUL and the case
        // would test nothing.
        testsupport::WriteFile(directory_ + "/settings-nul", std::string("X=Pw-s3cr3t\0\n", 13));
        // The mode is taken away only after the text is written, since a process without root's
        // rights could not open the file for writing afterwards.
        ASSERT_EQ(0, chmod((directory_ + "/unreadable").c_str(), 0)) << "chmod of unreadable";
        // Settings that every account may read are refused before their text is read.
        for (const char* settings : {"/settings", "/settings-bad", "/settings-nul"})
            ASSERT_EQ(0, chmod((directory_ + settings).c_str(), 0600)) << "chmod of " << settings;
        // The link's target is never created, so the name exists in the directory while opening it
        // fails with "No such file or directory".
        ASSERT_EQ(0, symlink((directory_ + "/gone").c_str(), (directory_ + "/vanished").c_str())) << "symlink";
        // A gibibyte that takes no disk.
        testsupport::WriteFile(directory_ + "/sparse", "");
        // The operand is widened to off_t before the shift. 1 << 30 is 1,073,741,824 bytes, four
        // times the address space the memory-limited start allows, so the file cannot be held in
        // memory whole.
        ASSERT_EQ(0, truncate((directory_ + "/sparse").c_str(), off_t{1} << 30)) << "truncate";
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed cleanup does not turn into a
        // test failure. Symbolic links are removed themselves, not followed.
        std::filesystem::remove_all(directory_, ignored);
    }
    std::string directory_;
};

// The shell runs taghost where a start needs what an argument cannot say.
std::vector<std::string> Started(Start start, std::vector<std::string> argv) {
    // Stays null only for the starts that return from the switch; the others set it and go on to
    // the shell command below.
    const char* redirection = nullptr;
    switch (start) {
        case Start::Plain: return argv;
        case Start::AsNobody:
            // Without root the account cannot be switched, and need not be: mode 0000 already
            // shuts out an ordinary user, even the file's owner.
            if (geteuid() != 0) return argv;
            // Clearing the supplementary groups keeps root's from being carried over. The "--"
            // ends setpriv's own options, so that taghost's arguments are not taken for them.
            // setpriv then executes taghost in its own place, and the exit status is taghost's.
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
            return argv;
        // "$0" is taghost's path and "$@" its arguments; the quotes preserve empty ones and
        // blanks. With exec, taghost replaces the shell, so its exit status or signal is seen
        // directly. "<&-" closes descriptor 0, and reading it then fails with "Bad file
        // descriptor".
        case Start::InputClosed: redirection = "exec \"$0\" \"$@\" <&-"; break;
        // Opening /dev/full succeeds and each write to it fails with "No space left on device", so
        // this exercises the handling of write errors without filling a disk.
        case Start::OutputFull: redirection = "exec \"$0\" \"$@\" >/dev/full"; break;
        // ulimit -v counts in KiB: 262144 × 1024 is 268,435,456 bytes, or 256 MiB. The limit
        // carries over exec, and because of "&&" taghost does not run at all if it cannot be set.
        case Start::MemoryLimited: redirection = "ulimit -v 262144 && exec \"$0\" \"$@\""; break;
    }
    // The words go in front, giving /bin/sh, -c, the script, taghost and its arguments. The first
    // word after the script becomes "$0", which is why the scripts run "$0".
    argv.insert(argv.begin(), {"/bin/sh", "-c", redirection});
    return argv;
}

// Runs one row of the table: fills in the marks, starts taghost as the row asks, then checks
// status, output, errors and leaked values. The checks are EXPECTs, so one failure still lets the
// others report.
TEST_P(BadInput, GetsAClearMessageAndNeverASignal) {
    const BadInputCase& c = GetParam();
    std::vector<std::string> argv = {PLENK_TAGHOST};
    for (const std::string& argument : c.arguments) argv.push_back(Replaced(argument, directory_));
    testsupport::ProgramOptions options;
    options.input = c.input;
    options.timeoutSeconds = 60;
    const testsupport::ProgramResult result = testsupport::RunProgram(Started(c.start, argv), options);

    // Statuses from 128 up are read as 128 plus the signal's number, so 139 would be reported as
    // signal 11. The check comes before the exact comparison so that a crash is named as one.
    EXPECT_LT(result.status, 128) << "taghost ended by signal " << result.status - 128;
    EXPECT_EQ(c.status, result.status) << "exit status";
    // EXPECT_TRUE is used because EXPECT_EQ would print both strings on a mismatch, and one case
    // has 16 MiB of output. The message shows the sizes and at most the first 200 bytes instead.
    EXPECT_TRUE(c.output == result.output) << "standard output, " << result.output.size() << " bytes, expected "
                                            << c.output.size() << ": " << result.output.substr(0, 200);
    // Done at run time because the table is built before the case's directory has a name.
    const std::string errors = Replaced(c.errors, directory_);
    if (!errors.empty() && errors.back() == '*') {
        // Only the text before the '*' is compared; what follows is the loader's own wording,
        // which differs between systems. If the actual text is shorter, substr returns what there
        // is, and the comparison fails without throwing.
        const std::string start = errors.substr(0, errors.size() - 1);
        EXPECT_EQ(start, result.errors.substr(0, start.size())) << "start of standard error: " << result.errors;
        // back() must not be called on an empty string, so empty output stands in as a NUL
        // character and fails the check.
        EXPECT_EQ('\n', result.errors.empty() ? '\0' : result.errors.back()) << "standard error ends its line";
    } else {
        // The comparison is exact, so any additional line on standard error fails the case, also
        // where success with no message is expected.
        EXPECT_EQ(errors, result.errors) << "standard error";
    }
    // Checked for every row, though only some carry this marker in an argument, template or
    // settings file. Messages may name the option, attribute or line at fault but not repeat the
    // value.
    EXPECT_EQ(std::string::npos, (result.output + result.errors).find("Pw-s3cr3t")) << "a value echoed";
}

// The lambda replaces the default numbering with the label, giving names such as
// Taghost/BadInput.GetsAClearMessageAndNeverASignal/NoArguments, so a filter for one case stays
// right when rows are added or moved.
INSTANTIATE_TEST_SUITE_P(Taghost, BadInput, ::testing::ValuesIn(kBadInputCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
