// taghost: runs occurrences of a tag against a tag library, as a tag host does.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TagHost.h"
#include "Template.h"

namespace {

// The adjacent literals join into one, so PLENK_PACKAGED_LIBRARY must expand to a string literal.
// The text promises rules that code keeps elsewhere, such as the split at the first '=', the last
// of a repeated attribute and the exit statuses, so a change to one of them needs a change here
// too.
constexpr char kUsage[] =
    "Usage: taghost [--on-error=stop|continue] LIBRARY TAG [NAME=VALUE ...]\n"
    "       taghost [--on-error=stop|continue] [--settings=SETTINGS] --template=FILE LIBRARY\n"
    "\n"
    "Loads the tag library LIBRARY by its path and runs one occurrence of the tag TAG\n"
    "(CFX_PLENK) with the attributes given. The package plenk installs the library as\n"
    "  " PLENK_PACKAGED_LIBRARY "\n"
    "(in a source tree it is build/linux/PLENK.so). Each argument NAME=VALUE is one\n"
    "attribute: the name is everything before the first '=', matched without regard to\n"
    "case; the value is everything after it, passed on as it is; of an attribute given\n"
    "twice the last counts. For CFX_PLENK each value is itself a keyword=value pair for\n"
    "the ODBC installer:\n"
    "\n"
    "  taghost " PLENK_PACKAGED_LIBRARY " CFX_PLENK ACTION=REMOVE DSN=DSN=shop\n"
    "\n"
    "Every account on the machine can read a command line: give a password through a page\n"
    "and its settings instead (--template, --settings).\n"
    "\n"
    "With --template, FILE (or - for standard input) is rendered as a host renders a page:\n"
    "every <CFX_PLENK NAME=\"VALUE\" ...> in it (values in double or single quotes) is one\n"
    "occurrence of the tag, run in order, and the rest of the text is copied to standard\n"
    "output. In a value each placeholder @NAME@ (capitals, digits, _) is replaced by the\n"
    "setting NAME in the file SETTINGS, which holds one NAME=VALUE a line. A malformed\n"
    "occurrence, or a placeholder that no setting fills in, stops the page before any tag\n"
    "runs, as does a tag whose name begins with CFX_ that no tag library handles. SETTINGS\n"
    "must not be readable by every account nor writable by any but its owner (chmod 0600).\n"
    "The example pages are in /usr/share/doc/plenk/examples/.\n"
    "\n"
    "Options may stand anywhere before \"--\"; every argument after \"--\" is a library, tag or\n"
    "attribute, so an attribute whose name starts with \"--\" goes there. Any other argument\n"
    "that starts with \"--\" is an unknown option.\n"
    "  --on-error=stop      an error ends the tag (the host throws its exception), and a\n"
    "                       page's rendering with it; the default\n"
    "  --on-error=continue  an error is reported and the tag goes on, so one tag may raise\n"
    "                       several: after a missing attribute the tag goes on without it and\n"
    "                       may still write the data source, as under a host that returns\n"
    "                       from an error\n"
    "  --template=FILE      render FILE, as above\n"
    "  --settings=SETTINGS  fill the page's placeholders from the file SETTINGS\n"
    "  -h, --help           this text\n"
    "  --version            taghost's version\n"
    "\n"
    "Each error the tag raises is written to standard error as one line: title, \": \", detail.\n"
    "After a tag that raised one, each error record that the ODBC installer holds from it\n"
    "follows on a line of its own, \"installer: \" and the installer's message: the reason the\n"
    "installer or the driver's setup library gave. After a refused ADD, \"taghost: \" lines name\n"
    "each attribute whose value holds no '=', and the driver file in effect when it has no\n"
    "driver \"MySQL\". taghost itself prints no attribute value.\n"
    "\n"
    "Exit status: 0 when no error was raised, 1 when one was, 2 for a usage or loading\n"
    "problem, a page or settings file that cannot be used, or a page that cannot be written.\n"
    "More: taghost(1).\n";

// PLENK_VERSION must be a string literal as well, for the same joining.
constexpr char kVersion[] = "taghost (PLENK) " PLENK_VERSION "\n";

// This must stay in upper case: RunTagFromCommandLine folds the operand to upper case and compares
// it with this text as it stands, so a small letter here would refuse every tag.
constexpr char kTagName[] = "CFX_PLENK";

// The result is the exit status for a usage problem, so a caller can report and leave in one
// return statement. The message goes to standard error and leaves standard output to the page or
// the help text.
int UsageError(const std::string& message) {
    std::cerr << "taghost: " << message << "\nTry 'taghost --help'.\n";
    return 2;
}

int WriteOut(const char* text) {
    // The flush makes a failed write show here. Without it the text could sit in the stream's
    // buffer until the program ends, when status 0 has already been chosen.
    if (std::cout << text << std::flush) return 0;
    // The reason is saved before anything is written to standard error, because that output may
    // change errno.
    const int reason = errno;
    std::cerr << "taghost: cannot write to standard output: " << std::strerror(reason) << "\n";
    return 2;
}

// Operand 0 is the library, operand 1 the tag and the rest are attributes. All of them are checked
// before the library is loaded, so a usage error runs none of its code.
int RunTagFromCommandLine(const taghost::CommandLine& line) {
    const std::vector<std::string>& operands = line.operands;
    if (operands.size() < 2) return UsageError("a tag library and a tag name are needed");
    if (taghost::UpperCase(operands[1]) != kTagName) {
        return UsageError("no tag library is registered for the tag " + operands[1] + "; this host runs " + kTagName);
    }

    taghost::Attributes attributes;
    for (size_t i = 2; i < operands.size(); ++i) {
        const std::string& argument = operands[i];
        const size_t equals = argument.find('=');
        // An empty name, as in "=x", is refused like a missing '=', while an empty value, as in
        // "NAME=", is accepted. The number in the message counts attributes from 1: operand 2 is
        // attribute 1.
        if (equals == 0 || equals == std::string::npos) {
            // The argument may be a value given without its name: never echo it.
            return UsageError("attribute " + std::to_string(i - 1) + " is not of the form NAME=VALUE");
        }
        // Only the first '=' divides, so DSN=DSN=shop gives the name DSN and the value DSN=shop.
        // The upper-case key lets dsn and DSN share one entry, in which the later value replaces
        // the earlier.
        attributes[taghost::UpperCase(argument.substr(0, equals))] = argument.substr(equals + 1);
    }

    // This object must live until RunTag has returned, since the tag's entry point is taken from
    // it.
    const taghost::TagLibrary library(operands[0]);
    if (!library.Loaded()) {
        std::cerr << "taghost: " << library.Error() << "\n";
        return 2;
    }
    // The count of errors is reduced to 0 or 1. Passed on as it is, it could collide with status
    // 2, and where a status keeps only eight bits, 256 errors would look like success.
    return taghost::RunTag(library, attributes, line.onError) == 0 ? 0 : 1;
}

int Run(const std::vector<std::string>& arguments) {
    const taghost::CommandLine line = taghost::ParseCommandLine(arguments);
    // There is no default case, so a compiler can warn when a new kind of request is not handled.
    // RunTag leaves the switch and goes on to the final return.
    switch (line.request) {
        case taghost::CommandLine::Request::Help: return WriteOut(kUsage);
        case taghost::CommandLine::Request::Version: return WriteOut(kVersion);
        case taghost::CommandLine::Request::Invalid: return UsageError(line.problem);
        case taghost::CommandLine::Request::RunTemplate:
            return taghost::RunTemplateFile(line.templatePath, line.settingsPath, line.operands, kTagName,
                                            line.onError);
        case taghost::CommandLine::Request::RunTag: break;
    }
    return RunTagFromCommandLine(line);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The program's own name in argv[0] is skipped, so the parser sees arguments only.
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::bad_alloc&) {
        std::cerr << "taghost: out of memory\n";
        return 2;
    }
}
