// taghost for Windows: runs occurrences of a tag against a tag library, as
// a tag host does, for trying the tag by hand; it serves no pages. Its
// options, output and exit status are the Linux taghost's (tools/taghost);
// it is built as the host's ABI is, for 32-bit or 64-bit Windows, on the
// system's DLLs alone.
#include "tools/wintaghost/Console.h"
#include "tools/wintaghost/Page.h"
#include "tools/wintaghost/TagRun.h"

namespace {

#ifdef _WIN64
// A macro rather than a constant, because only a literal can be joined to the neighbouring
// literals in kUsage and kVersion.
#define TAGHOST_BITNESS "64-bit"
#else
#define TAGHOST_BITNESS "32-bit"
#endif

constexpr char kUsage[] =
    "Usage: taghost [--on-error=stop|continue] LIBRARY TAG [NAME=VALUE ...]\r\n"
    "       taghost [--on-error=stop|continue] [--settings=SETTINGS] --template=FILE LIBRARY\r\n"
    "\r\n"
    "Loads the tag library LIBRARY and runs one occurrence of the tag TAG (CFX_PLENK)\r\n"
    "with the attributes given, for trying the tag by hand: taghost serves no pages.\r\n"
    "A bare LIBRARY name, PLENK.dll, is the one beside taghost.exe; a path is taken as\r\n"
    "given. Each argument NAME=VALUE is one attribute: the name is everything before\r\n"
    "the first '=', matched without regard to case; the value is everything after it,\r\n"
    "passed on as it is; of an attribute given twice the last counts. For CFX_PLENK\r\n"
    "each value is itself a keyword=value pair for the ODBC installer:\r\n"
    "\r\n"
    "  taghost PLENK.dll CFX_PLENK ACTION=REMOVE DSN=DSN=shop\r\n"
    "\r\n"
    "Other programs can read a command line: give a password through a page and its\r\n"
    "settings instead (--template, --settings).\r\n"
    "\r\n"
    "With --template, FILE (or - for standard input) is rendered as a host renders a page:\r\n"
    "every <CFX_PLENK NAME=\"VALUE\" ...> in it (values in double or single quotes) is one\r\n"
    "occurrence of the tag, run in order, and the rest of the text is copied to standard\r\n"
    "output. In a value each placeholder @NAME@ (capitals, digits, _) is replaced by the\r\n"
    "setting NAME in the file SETTINGS, which holds one NAME=VALUE a line (LF or CR LF\r\n"
    "line ends; in UTF-8, not UTF-16; one pair of quotes around a whole value is no part\r\n"
    "of it, so a value that really is \"x\" is written '\"x\"'). A malformed occurrence, a\r\n"
    "placeholder that no setting fills in, or a tag <CFX_...> that no tag library handles\r\n"
    "stops the page before any tag runs. The example pages are in the zip's examples\r\n"
    "folder.\r\n"
    "\r\n"
    "Options may stand anywhere before \"--\"; every argument after \"--\" is a library, tag or\r\n"
    "attribute, so an attribute whose name starts with \"--\" goes there. Any other argument\r\n"
    "that starts with \"--\" is an unknown option.\r\n"
    "  --on-error=stop      an error ends the tag (the host throws its exception), and a\r\n"
    "                       page's rendering with it; the default\r\n"
    "  --on-error=continue  an error is reported and the tag goes on, so one tag may raise\r\n"
    "                       several, as under a host that returns from an error\r\n"
    "  --template=FILE      render FILE, as above\r\n"
    "  --settings=SETTINGS  fill the page's placeholders from the file SETTINGS\r\n"
    "  -h, --help           this text\r\n"
    "  --version            taghost's version\r\n"
    "\r\n"
    "Each error the tag raises is written to standard error as one line: title, \": \", detail.\r\n"
    "After a tag that raised one, each error record that the ODBC installer holds from it\r\n"
    "follows on a line of its own, \"installer: \" and the installer's message: the reason the\r\n"
    "installer or the driver's setup library gave. After a refused ADD, a line says so when\r\n"
    "no driver \"MySQL\" is registered in the registry view of this " TAGHOST_BITNESS " taghost.\r\n"
    "taghost itself prints no attribute value.\r\n"
    "\r\n"
    "Exit status: 0 when no error was raised, 1 when one was, 2 for a usage or loading\r\n"
    "problem, a page or settings file that cannot be used, or a page that cannot be written.\r\n";

constexpr char kVersion[] = "taghost (PLENK) " PLENK_VERSION " (" TAGHOST_BITNESS ")\r\n";
constexpr char kTagName[] = "CFX_PLENK";

// Returns the exit status 2 itself, so that a caller can report and leave in one statement.
int UsageError(const Text& message) {
    Text line("taghost: ");
    line.Append(message);
    ErrorLine(line);
    ErrorLine("Try 'taghost --help'.");
    return 2;
}

int UsageError(const char* message) {
    const Text text(message);
    return UsageError(text);
}

// Gives the exit status: 0 when the text was written, 2 with the reason on standard error when it
// was not.
int Print(const char* text) {
    DWORD reason = 0;
    if (WriteOut(text, strlen(text), reason)) return 0;
    Text line("taghost: cannot write to standard output: ");
    AppendWindowsError(line, reason);
    ErrorLine(line);
    return 2;
}

// The option's name: the argument up to its '='.
bool OptionIs(const char* argument, const char* name) {
    // A bare prefix is not enough: for --templates the character after --template is 's', so it
    // does not match. Equal prefixes also prove that the argument has at least this many
    // characters, which makes reading the next one valid.
    const size_t length = strlen(name);
    return strncmp(argument, name, length) == 0 && (argument[length] == '\0' || argument[length] == '=');
}

// Stops at the '=', so that a message about --password=x shows only --password and not the value.
void AppendOptionName(Text& text, const char* argument) {
    size_t length = 0;
    while (argument[length] != '\0' && argument[length] != '=') ++length;
    text.Append(argument, length);
}

// The outcome of Parse. The paths and operands point into argv and are not copied, so argv must
// outlive them; problem is filled when request is Invalid.
struct CommandLine {
    enum class Request { RunTag, RunTemplate, Help, Version, Invalid };
    Request request = Request::RunTag;
    OnError onError = OnError::Stop;
    const char* templatePath = nullptr;
    const char* settingsPath = nullptr;
    const char** operands = nullptr;  // argc of them at most
    int operandCount = 0;
    Text problem;
};

// As the Linux taghost reads its command line (tools/taghost/CommandLine.cpp).
void Parse(int argc, char** argv, CommandLine& line) {
    bool optionsEnded = false;
    // One slot for each argument is enough, since argv[0] is skipped and each other argument is
    // stored at most once.
    line.operands = static_cast<const char**>(malloc(static_cast<size_t>(argc) * sizeof(const char*)));
    if (line.operands == nullptr) {
        line.request = CommandLine::Request::Invalid;
        line.problem.Append("out of memory");
        return;
    }
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // Decides what is an operand: "-", "-x" and "-help" are, while "-h" and whatever starts
        // with "--" go on to the option tests. The order of the conditions keeps the reads inside
        // the string, as each character is looked at only after the one before it proved not to be
        // the NUL.
        if (optionsEnded || argument[0] != '-' || (argument[1] != '-' && argument[1] != 'h') ||
            (argument[1] == 'h' && argument[2] != '\0')) {
            // "-" and other names with one dash are operands, as a file may be called so.
            line.operands[line.operandCount++] = argument;
        } else if (argument[1] == '-' && argument[2] == '\0') {
            // The "--" itself is not stored; from here on even an argument such as --x=1 is an
            // operand.
            optionsEnded = true;
        } else if (_stricmp(argument, "--help") == 0 || _stricmp(argument, "-h") == 0) {
            // Returns at once, so arguments after this one are not examined; a wrong option before
            // it has already ended the parse as Invalid.
            line.request = CommandLine::Request::Help;
            return;
        } else if (_stricmp(argument, "--version") == 0) {
            line.request = CommandLine::Request::Version;
            return;
        } else if (OptionIs(argument, "--on-error")) {
            // The whole argument is compared, so --on-error without a value falls through to the
            // error below. Unlike --template, this option may be repeated, and the last one
            // counts.
            if (_stricmp(argument, "--on-error=stop") == 0) {
                line.onError = OnError::Stop;
            } else if (_stricmp(argument, "--on-error=continue") == 0) {
                line.onError = OnError::Continue;
            } else {
                line.request = CommandLine::Request::Invalid;
                line.problem.Append(
                    "the option --on-error takes stop or continue: --on-error=stop or --on-error=continue");
                return;
            }
        } else if (OptionIs(argument, "--template")) {
            // Set to Invalid ahead of the checks so that each early return leaves it so; it is put
            // back once they pass.
            line.request = CommandLine::Request::Invalid;
            // --template has 10 characters, so index 10 holds the NUL or the '=' and index 11
            // starts the value. Index 11 is read only when index 10 is not the NUL. The same
            // numbers serve --settings, which is as long.
            if (argument[10] == '\0' || argument[11] == '\0') {
                line.problem.Append(
                    "the option --template needs a file: --template=FILE, or --template=- for standard input");
                return;
            }
            if (line.templatePath != nullptr) {
                line.problem.Append("the option --template is given twice");
                return;
            }
            line.request = CommandLine::Request::RunTag;
            line.templatePath = argument + 11;
        } else if (OptionIs(argument, "--settings")) {
            line.request = CommandLine::Request::Invalid;
            if (argument[10] == '\0' || argument[11] == '\0') {
                line.problem.Append("the option --settings needs a file: --settings=FILE");
                return;
            }
            if (line.settingsPath != nullptr) {
                line.problem.Append("the option --settings is given twice");
                return;
            }
            line.request = CommandLine::Request::RunTag;
            line.settingsPath = argument + 11;
        } else {
            line.request = CommandLine::Request::Invalid;
            line.problem.Append("the option ");
            AppendOptionName(line.problem, argument);
            // Known options that take no value arrive here only with one: --help=x gives "the
            // option --help takes no value". For others the text is cleared and written anew as
            // "unknown option" and the name.
            line.problem.Append(OptionIs(argument, "--help") || OptionIs(argument, "--version") ? " takes no value"
                                                                                                  : "");
            if (!OptionIs(argument, "--help") && !OptionIs(argument, "--version")) {
                line.problem.Clear();
                line.problem.Append("unknown option ");
                AppendOptionName(line.problem, argument);
            }
            return;
        }
    }
    // Tested after the loop, because --settings may stand before --template.
    if (line.settingsPath != nullptr && line.templatePath == nullptr) {
        // A command line gives its values itself; placeholders are a page's.
        line.request = CommandLine::Request::Invalid;
        line.problem.Append("the option --settings goes with --template");
        return;
    }
    // The options alone choose between the two modes; the operands are checked later, by Run and
    // RunTagFromCommandLine.
    line.request = line.templatePath != nullptr ? CommandLine::Request::RunTemplate : CommandLine::Request::RunTag;
}

int RunTagFromCommandLine(const CommandLine& line) {
    // Operand 0 is the library and operand 1 the tag; a tag without attributes is accepted.
    if (line.operandCount < 2) return UsageError("a tag library and a tag name are needed");
    if (_stricmp(line.operands[1], kTagName) != 0) {
        Text problem("no tag library is registered for the tag ");
        problem.Append(line.operands[1]);
        problem.Append("; this host runs ");
        problem.Append(kTagName);
        return UsageError(problem);
    }
    Attributes attributes;
    for (int i = 2; i < line.operandCount; ++i) {
        const char* argument = line.operands[i];
        // Splits at the first '=' only: DSN=DSN=shop gives the name DSN and the value DSN=shop. An
        // argument with no '=' or with nothing before it is refused, while NAME= is an empty
        // value.
        const char* equals = argument;
        while (*equals != '\0' && *equals != '=') ++equals;
        if (equals == argument || *equals == '\0') {
            // The argument may be a value given without its name: never echo it.
            Text problem("attribute ");
            // Attributes start at operand 2, so i - 1 counts them from 1.
            problem.AppendNumber(static_cast<unsigned long>(i - 1));
            problem.Append(" is not of the form NAME=VALUE");
            return UsageError(problem);
        }
        if (!attributes.Set(argument, static_cast<size_t>(equals - argument), equals + 1, strlen(equals + 1)))
            return UsageError("out of memory");
    }
    // Loaded only after the tag name and each attribute have passed, so a usage error ends the run
    // before any code of the library does.
    const TagLibrary library(line.operands[0]);
    if (!library.Loaded()) {
        Text message("taghost: ");
        message.Append(library.Error());
        // Written without UsageError, whose pointer to --help would not explain a library that
        // fails to load.
        ErrorLine(message);
        return 2;
    }
    // The count of errors is reduced to one status: 1 or 5 errors both give 1.
    return RunTag(library, attributes, line.onError) == 0 ? 0 : 1;
}

int Run(int argc, char** argv) {
    CommandLine line;
    Parse(argc, argv, line);
    switch (line.request) {
        case CommandLine::Request::Help: return Print(kUsage);
        case CommandLine::Request::Version: return Print(kVersion);
        case CommandLine::Request::Invalid: return UsageError(line.problem);
        case CommandLine::Request::RunTemplate:
            // A page names its tags itself, so a tag name or attribute beside the library is
            // refused here.
            if (line.operandCount != 1)
                return UsageError("with --template, the tag library is the only operand");
            return RunTemplateFile(line.templatePath, line.settingsPath, line.operands[0], line.onError);
        case CommandLine::Request::RunTag: break;
    }
    return RunTagFromCommandLine(line);
}

}  // namespace

extern "C" {
// The structure that msvcrt's __getmainargs reads through its last parameter.
struct StartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards,
                                                StartupInfo* startupInfo);
}

// Entry point (/entry:TagHostStart): no C run-time start-up.
extern "C" void __cdecl TagHostStart() {
    int argc = 0;
    char** argv = nullptr;
    char** environment = nullptr;
    StartupInfo startupInfo = {0};
    // The 0 turns wildcard expansion off, so an argument with a '*' in it arrives as typed.
    __getmainargs(&argc, &argv, &environment, 0, &startupInfo);
    int status = Run(argc, argv);
    // Text drops the bytes it has no room for and goes on, so after a failed growth the output may
    // be incomplete. Checking once here overrides whatever status Run returned.
    if (Text::OutOfMemory()) {
        ErrorLine("taghost: out of memory");
        status = 2;
    }
    // With no C run-time start-up to return to, the process is ended explicitly. Run has returned
    // by now, so the destructors of its objects have run.
    ExitProcess(static_cast<unsigned int>(status));
}
