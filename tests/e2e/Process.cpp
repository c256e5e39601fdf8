/*
 * Runs a program with its three standard streams on unlinked scratch files. The input is written
 * in full before the fork, and the outputs are read only after the wait. Neither process can
 * therefore stall on a full pipe, however long the text.
 */
#include "tests/e2e/Process.h"


#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

// A scratch file for one stream, unlinked at once; only the descriptor lives on.
int ScratchFile()
{
    char pattern[] = "/tmp/plenk-process-XXXXXX";
    int descriptor = mkstemp(pattern);
    if (descriptor < 0)
        throw std::runtime_error("cannot create a scratch file");
    unlink(pattern);
    return descriptor;
}

std::string ReadAll(int descriptor)
{
    std::string text;
    char buffer[4096];
    // The child's duplicate shares this offset, so it stands at the end of what the child wrote.
    lseek(descriptor, 0, SEEK_SET);
    ssize_t count;
    while ((count = read(descriptor, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(count));
    close(descriptor);
    return text;
}

}  // namespace

ProcessResult Run(const std::vector<std::string>& arguments, const std::string& input)
{
    int in = ScratchFile();
    int out = ScratchFile();
    int err = ScratchFile();
    if (write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("cannot write a program's input");
    lseek(in, 0, SEEK_SET);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. exit would run static destructors in the child, and
        // Sandbox's would delete the directory the parent still uses.
        _exit(127);
    }
    close(in);
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    ProcessResult result;
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
    result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    result.output = ReadAll(out);
    result.errors = ReadAll(err);
    return result;
}

}  // namespace e2e
