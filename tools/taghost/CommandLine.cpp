/*
 * Sorts the arguments into options and operands in one pass from left to right. The branches are
 * tried in order and the first that fits decides. A request for help or the version, or a faulty
 * option, returns from inside the loop, so the arguments after it are not looked at. Whether
 * --settings has its --template can only be judged after the loop, since the two may come in
 * either order.
 */
#include "CommandLine.h"

namespace taghost {

namespace {

constexpr char kOnErrorOption[] = "--on-error";
constexpr char kTemplateOption[] = "--template";
constexpr char kSettingsOption[] = "--settings";
constexpr char kEndOfOptions[] = "--";

// compare clips the range to the text's own length, so a text shorter than the start compares
// unequal and nothing past its end is read.
bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// The option's name without what follows its '=', which may be a value the
// user meant for an attribute.
std::string OptionName(const std::string& argument) { return argument.substr(0, argument.find('=')); }

// Starts from a fresh CommandLine, so operands and options gathered before the fault do not reach
// the caller.
CommandLine Invalid(std::string problem) {
    CommandLine invalid;
    invalid.request = CommandLine::Request::Invalid;
    invalid.problem = std::move(problem);
    return invalid;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool optionsEnded = false;
    bool templateGiven = false;
    for (const std::string& argument : arguments) {
        if (optionsEnded || !StartsWith(argument, "-")) {
            line.operands.push_back(argument);
        } else if (argument == kEndOfOptions) {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            line.request = CommandLine::Request::Help;
            return line;
        } else if (argument == "--version") {
            line.request = CommandLine::Request::Version;
            return line;
        } else if (OptionName(argument) == kOnErrorOption) {
            // The whole argument is compared, so a bare --on-error or another value ends in the
            // message below. Given twice, the last one counts.
            if (argument == "--on-error=stop") {
                line.onError = OnError::Stop;
            } else if (argument == "--on-error=continue") {
                line.onError = OnError::Continue;
            } else {
                return Invalid("the option --on-error takes stop or continue: --on-error=stop or --on-error=continue");
            }
        } else if (OptionName(argument) == kTemplateOption) {
            // sizeof counts the terminating NUL, which makes up for the '=': it is 11 here, the
            // length of "--template=". So "--template" (10) and "--template=" (11) are refused,
            // while "--template=a" (12) passes and substr(11) yields "a".
            if (argument.size() <= sizeof kTemplateOption) {
                return Invalid("the option --template needs a file: --template=FILE, or --template=- for standard input");
            }
            if (templateGiven) return Invalid("the option --template is given twice");
            templateGiven = true;
            line.templatePath = argument.substr(sizeof kTemplateOption);
        } else if (OptionName(argument) == kSettingsOption) {
            if (argument.size() <= sizeof kSettingsOption) {
                return Invalid("the option --settings needs a file: --settings=FILE");
            }
            // The path can serve as its own mark of being given, because an empty one was refused
            // just above.
            if (!line.settingsPath.empty()) return Invalid("the option --settings is given twice");
            line.settingsPath = argument.substr(sizeof kSettingsOption);
        } else if (StartsWith(argument, "--")) {
            // The bare forms were answered further up, so what arrives here carries an '=', as in
            // "--help=x".
            if (OptionName(argument) == "--help" || OptionName(argument) == "--version") {
                return Invalid("the option " + OptionName(argument) + " takes no value");
            }
            return Invalid("unknown option " + OptionName(argument));
        } else {
            // "-" and other names with one dash are operands, as a file may be called so.
            line.operands.push_back(argument);
        }
    }
    if (!line.settingsPath.empty() && !templateGiven) {
        // A command line gives its values itself; placeholders are a page's.
        return Invalid("the option --settings goes with --template");
    }
    line.request = templateGiven ? CommandLine::Request::RunTemplate : CommandLine::Request::RunTag;
    return line;
}

}  // namespace taghost
