// taghost's command line: its options, and the operands (the tag library,
// the tag name, the attributes) in order.
#ifndef PLENK_TOOLS_TAGHOST_COMMAND_LINE_H
#define PLENK_TOOLS_TAGHOST_COMMAND_LINE_H

#include <string>
#include <vector>

#include "TagHost.h"

namespace taghost {

struct CommandLine {
    enum class Request { RunTag, RunTemplate, Help, Version, Invalid };
    Request request = Request::RunTag;
    OnError onError = OnError::Stop;
    std::string templatePath;
    std::string settingsPath;  // empty when --settings is not given
    std::vector<std::string> operands;
    // For Request::Invalid: what is wrong, never an attribute value.
    std::string problem;
};

// Reads the arguments after the program's name. Options may stand anywhere
// up to "--", which ends them: every argument after it is an operand. Before
// it, any other argument that starts with "--" is an unknown option, so that
// a misspelt option is never taken for an attribute. --help and --version
// answer at once, as far as the arguments before them are valid.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace taghost

#endif
