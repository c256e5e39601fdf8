// Runs a program as a test's client would: arguments passed as they are (no
// shell), standard input from a text, each output captured in a scratch file
// of its own. Files, unlike pipes, do not keep a run open when the program
// leaves a helper running that inherited them (wineserver).
#ifndef PLENK_TESTS_SUPPORT_RUN_PROGRAM_H
#define PLENK_TESTS_SUPPORT_RUN_PROGRAM_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramOptions {
    // Variables changed for the program: a value sets one, nullopt removes it;
    // the rest of this process's environment is passed on.
    std::map<std::string, std::optional<std::string>> environment;
    std::string input;
    int timeoutSeconds = 0;  // 0: no limit
    std::string workingDirectory;
};

struct ProgramResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it; 127: not started
    std::string output;
    std::string errors;
    bool timedOut = false;  // killed when its time was up
};

// A program started and not yet waited for; its outputs go to scratch files.
struct StartedProgram {
    int pid = -1;
    int output = -1;
    int errors = -1;
};

// Starts the program and returns at once. Throws std::runtime_error when the
// scratch files or the process cannot be made.
StartedProgram StartProgram(const std::vector<std::string>& arguments, const ProgramOptions& options = {});
// What the program has written to its standard output so far.
std::string OutputSoFar(const StartedProgram& program);
// Whether the program has not ended yet; it is left to be waited for.
bool StillRunning(const StartedProgram& program);
// Waits for the program, killing it when `timeoutSeconds` (0: no limit) are
// up, and collects what it wrote.
ProgramResult FinishProgram(StartedProgram& program, int timeoutSeconds);

// Starts the program and finishes it within options.timeoutSeconds.
// Throws std::runtime_error when the scratch files or the process cannot be made.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const ProgramOptions& options = {});
// The same with standard input from `input` and this process's environment.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input);

}  // namespace testsupport

#endif
