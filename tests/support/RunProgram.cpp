/*
 * Runs child programs with their standard streams on unlinked scratch files and gathers what they
 * wrote. StartProgram prepares files, arguments and environment, then forks; the StartedProgram it
 * returns carries the process id and two descriptors that the later calls share. OutputSoFar and
 * StillRunning may be called repeatedly in between, but FinishProgram ends the sequence: it reaps
 * the child and closes both descriptors. RunProgram is the start and the finish in one call.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

// A scratch file for one stream, unlinked at once; only the descriptor lives on.
int ScratchFile() {
    // An empty TMPDIR counts as unset; otherwise the pattern would name a file in the root
    // directory.
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/plenk-run-XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) throw std::runtime_error("cannot create a scratch file");
    unlink(pattern.c_str());
    return descriptor;
}

// Takes over the descriptor and closes it. The rewind is needed because the child's writes moved
// the offset it shares with this process, so reading would otherwise begin at the end.
std::string ReadAll(int descriptor) {
    std::string text;
    char buffer[4096];
    lseek(descriptor, 0, SEEK_SET);
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
    }
    close(descriptor);
    return text;
}

// This process's environment with the changes applied, as NAME=VALUE entries.
std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Compares whole names: a change to "A" drops "A=1" but keeps "AB=2". Dropping set names
        // too leaves no duplicate when the new value is appended below.
        if (changes.count(text.substr(0, text.find('='))) == 0) entries.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

// The pointers borrow from `texts`, which must outlive them unchanged; the closing null is the end
// mark that exec requires.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Returns the raw wait status, for FinishProgram to decode. A child that ends by itself just
// before the kill still counts as timed out, though its status is its own.
int WaitFor(pid_t child, int timeoutSeconds, bool& timedOut) {
    int status = 0;
    if (timeoutSeconds <= 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

}  // namespace

StartedProgram StartProgram(const std::vector<std::string>& arguments, const ProgramOptions& options) {
    if (arguments.empty()) throw std::runtime_error("no program to run");
    const int in = ScratchFile();
    StartedProgram program;
    program.output = ScratchFile();
    program.errors = ScratchFile();
    if (write(in, options.input.data(), options.input.size()) != static_cast<ssize_t>(options.input.size())) {
        throw std::runtime_error("cannot write a program's input");
    }
    // The child inherits this offset, and would read an immediate end of input without the rewind.
    lseek(in, 0, SEEK_SET);

    // Everything the child needs is made before the fork: it only execs.
    const std::vector<std::string> environment = Environment(options.environment);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        dup2(in, STDIN_FILENO);
        dup2(program.output, STDOUT_FILENO);
        dup2(program.errors, STDERR_FILENO);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
        // A name without a slash is looked up in this process's PATH, not one set in the options;
        // a relative path with a slash starts from the new working directory.
        execvpe(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    close(in);
    program.pid = child;
    return program;
}

std::string OutputSoFar(const StartedProgram& program) {
    // pread: the child writes through the same file offset.
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t count = pread(program.output, buffer, sizeof buffer, at);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<size_t>(count));
        at += count;
    }
    return text;
}

// WNOWAIT leaves an ended child unreaped, so that FinishProgram can still collect its status. With
// WNOHANG, si_pid stays 0 while nothing has ended.
bool StillRunning(const StartedProgram& program) {
    siginfo_t exited{};
    return waitid(P_PID, static_cast<id_t>(program.pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 && exited.si_pid == 0;
}

ProgramResult FinishProgram(StartedProgram& program, int timeoutSeconds) {
    ProgramResult result;
    const int status = WaitFor(program.pid, timeoutSeconds, result.timedOut);
    // A program killed at its timeout by SIGKILL (9) gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = ReadAll(program.output);
    result.errors = ReadAll(program.errors);
    // Both descriptors are closed and the child is reaped, so the old numbers could soon belong to
    // something else.
    program = StartedProgram{};
    return result;
}

ProgramResult RunProgram(const std::vector<std::string>& arguments, const ProgramOptions& options) {
    StartedProgram program = StartProgram(arguments, options);
    return FinishProgram(program, options.timeoutSeconds);
}

// The timeout stays 0, so this waits for as long as the program runs.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& input) {
    ProgramOptions options;
    options.input = input;
    return RunProgram(arguments, options);
}

}  // namespace testsupport
