#include "Sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace linuxtest {

namespace {

// Variables of the parent that would change which files unixODBC, the loader
// or the fixtures use.
bool IsControlledVariable(const std::string& entry) {
    static const char* const kNames[] = {"ODBCSYSINI", "ODBCINSTINI", "ODBCINI", "HOME", "LD_LIBRARY_PATH",
                                         "LD_PRELOAD", "LD_AUDIT", "PLENK_"};
    for (const char* name : kNames) {
        const std::string prefix = name;
        if (prefix.back() == '_' ? entry.rfind(prefix, 0) == 0 : entry.rfind(prefix + "=", 0) == 0) return true;
    }
    return false;
}

}  // namespace

Sandbox::Sandbox() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/plenk-linux-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a sandbox directory");
    directory_ = std::filesystem::canonical(pattern).string();
}

Sandbox::~Sandbox() {
    // A failed test leaves its directory behind to be looked at.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr && test->result()->Failed()) {
        std::cerr << "sandbox kept: " << directory_ << "\n";
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void Sandbox::WriteDriverFile(const std::string& section) const {
    WriteFile("odbcinst.ini", "[" + section + "]\nDescription = recording setup\nSetup = " PLENK_RECORDING_SETUP "\n");
}

void Sandbox::WriteFileAt(const std::string& path, const std::string& contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> Sandbox::RecordLines() const {
    std::vector<std::string> lines;
    std::istringstream record(ReadFile(Path("record")));
    for (std::string line; std::getline(record, line);) lines.push_back(line);
    return lines;
}

RunResult Sandbox::Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!IsControlledVariable(*entry)) environment.push_back(*entry);
    }
    environment.push_back("ODBCSYSINI=" + directory_);
    environment.push_back("HOME=" + directory_);
    environment.push_back("PLENK_SETUP_RECORD=" + Path("record"));
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

    std::vector<char*> argvPointers;
    for (const std::string& argument : argv) argvPointers.push_back(const_cast<char*>(argument.c_str()));
    argvPointers.push_back(nullptr);
    std::vector<char*> environmentPointers;
    for (const std::string& entry : environment) environmentPointers.push_back(const_cast<char*>(entry.c_str()));
    environmentPointers.push_back(nullptr);

    const int run = ++runs_;
    const std::string outPath = Path("run" + std::to_string(run) + ".out");
    const std::string errPath = Path("run" + std::to_string(run) + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argvPointers[0], &actions, nullptr, argvPointers.data(),
                                    environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::string RealInstallerFile() {
    std::error_code error;
    const auto real = std::filesystem::canonical(PLENK_ODBCINST_LIBDIR "/libodbcinst.so.2", error);
    return error ? std::string() : real.string();
}

std::string RecordLine(int request, const std::string& caller, const std::string& escapedAttributes) {
    return "request=" + std::to_string(request) + " mode=system driver=MySQL caller=" + caller +
           " attributes=" + escapedAttributes;
}

}  // namespace linuxtest
