// taghost: runs occurrences of a tag against a tag library, as a tag host does.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "TagHost.h"
#include "Template.h"

namespace {

constexpr char kUsage[] =
    "Usage: taghost [--on-error=stop|continue] LIBRARY TAG [NAME=VALUE ...]\n"
    "       taghost [--on-error=stop|continue] --template=FILE LIBRARY\n"
    "\n"
    "Loads the tag library LIBRARY (a path, e.g. build/linux/PLENK.so) and runs one\n"
    "occurrence of the tag TAG (CFX_PLENK) with the attributes given. Each argument\n"
    "NAME=VALUE is one attribute: the name is everything before the first '=', matched\n"
    "without regard to case; the value is everything after it, passed on as it is.\n"
    "For CFX_PLENK each value is itself a keyword=value pair for the ODBC installer:\n"
    "\n"
    "  taghost build/linux/PLENK.so CFX_PLENK ACTION=ADD DSN=DSN=shop \\\n"
    "      SERVER=SERVER=127.0.0.1 DATABASE=DATABASE=sales USERNAME=UID=app \\\n"
    "      PASSWORD=PWD=secret PORT=PORT=3306 OPTION=OPTION=3\n"
    "  taghost build/linux/PLENK.so CFX_PLENK ACTION=REMOVE DSN=DSN=shop\n"
    "\n"
    "With --template, FILE (or - for standard input) is rendered as a host renders a page:\n"
    "every <CFX_PLENK NAME=\"VALUE\" ...> in it (values in double or single quotes) is one\n"
    "occurrence of the tag, run in order, and the rest of the text is copied to standard\n"
    "output. A malformed occurrence stops the template before any tag runs.\n"
    "\n"
    "Options:\n"
    "  --on-error=stop      an error ends the tag (the host throws its exception), and a\n"
    "                       template's rendering with it; the default\n"
    "  --on-error=continue  an error is reported and the tag goes on, so one tag may raise several\n"
    "  --help               this text\n"
    "\n"
    "Each error the tag raises is written to standard error as one line: title, \": \", detail.\n"
    "taghost itself prints no attribute value.\n"
    "\n"
    "Exit status: 0 when no error was raised, 1 when one was, 2 for a usage or loading problem.\n";

constexpr char kTagName[] = "CFX_PLENK";

int UsageError(const std::string& message) {
    std::cerr << "taghost: " << message << "\nTry 'taghost --help'.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    taghost::OnError onError = taghost::OnError::Stop;
    std::vector<std::string> operands;
    std::string templatePath;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (argument == "--on-error=stop") {
            onError = taghost::OnError::Stop;
        } else if (argument == "--on-error=continue") {
            onError = taghost::OnError::Continue;
        } else if (argument.rfind("--template=", 0) == 0) {
            templatePath = argument.substr(std::strlen("--template="));
        } else if (argument.rfind("--", 0) == 0 && operands.size() < 2) {
            return UsageError("unknown option " + argument);
        } else {
            operands.push_back(argument);
        }
    }
    if (!templatePath.empty()) return taghost::RunTemplateFile(templatePath, operands, kTagName, onError);
    if (operands.size() < 2) return UsageError("a tag library and a tag name are needed");
    if (taghost::UpperCase(operands[1]) != kTagName) {
        return UsageError("no tag library is registered for the tag " + operands[1] + "; this host runs " + kTagName);
    }

    taghost::Attributes attributes;
    for (size_t i = 2; i < operands.size(); ++i) {
        const std::string& argument = operands[i];
        const size_t equals = argument.find('=');
        if (equals == 0 || equals == std::string::npos) {
            // The argument may be a value given without its name: never echo it.
            return UsageError("attribute " + std::to_string(i - 1) + " is not of the form NAME=VALUE");
        }
        attributes[taghost::UpperCase(argument.substr(0, equals))] = argument.substr(equals + 1);
    }

    const taghost::TagLibrary library(operands[0]);
    if (!library.Loaded()) {
        std::cerr << "taghost: " << library.Error() << "\n";
        return 2;
    }
    return taghost::RunTag(library, attributes, onError) == 0 ? 0 : 1;
}
