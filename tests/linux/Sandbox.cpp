/*
 * Gives a test a private directory and runs programs against it, with the environment set so that
 * unixODBC's configuration, the home directory and the setup library's record all lie inside it.
 * The constructor makes the directory, the writers fill it, Run passes the environment from
 * Options to RunProgram, and RecordLines reads back what was recorded. All of them build on
 * directory_, which is set once, so files that a program needs have to be written before Run.
 */
#include "Sandbox.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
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
    // A name ending in '_' matches as a prefix, the others only as a whole name: PLENK_ covers
    // "PLENK_SETUP_RECORD=x", while HOME covers "HOME=/root" but not "HOMEDIR=/x".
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
    // mkdtemp replaces the X's in pattern itself, so afterwards pattern holds the name of the
    // directory made.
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
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

void Sandbox::WriteDriverFile(const std::string& section) const {
    WriteFile("odbcinst.ini", "[" + section + "]\nDescription = recording setup\nSetup = " PLENK_RECORDING_SETUP "\n");
}

std::vector<std::string> Sandbox::RecordLines() const {
    std::vector<std::string> lines;
    std::istringstream record(ReadFile(Path("record")));
    for (std::string line; std::getline(record, line);) lines.push_back(line);
    return lines;
}

testsupport::ProgramOptions Sandbox::Options(const std::vector<std::string>& extraEnvironment) const {
    testsupport::ProgramOptions options;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (IsControlledVariable(text)) options.environment[text.substr(0, text.find('='))] = std::nullopt;
    }
    options.environment["ODBCSYSINI"] = directory_;
    options.environment["HOME"] = directory_;
    options.environment["PLENK_SETUP_RECORD"] = Path("record");
    // Applied last, so a test can override the sandbox's own values. The split is at the first
    // '=': "A=b=c" sets A to "b=c".
    for (const std::string& entry : extraEnvironment) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            options.environment[entry] = std::nullopt;
        } else {
            options.environment[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
    return options;
}

RunResult Sandbox::Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                       const std::string& input) const {
    testsupport::ProgramOptions options = Options(extraEnvironment);
    options.input = input;
    return testsupport::RunProgram(argv, options);
}

std::vector<std::string> Unprivileged(std::vector<std::string> argv) {
    if (geteuid() != 0) return argv;
    // setpriv becomes argv[0] and runs the original command after "--". Clearing the groups
    // matters because root's supplementary groups could still grant access.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return argv;
}

std::string RealInstallerFile() {
    std::error_code error;
    const auto real = std::filesystem::canonical(PLENK_ODBCINST_LIBDIR "/libodbcinst.so.2", error);
    // A missing library is reported through error and becomes the empty string that
    // PLENK_SKIP_WITHOUT_UNIXODBC tests for.
    return error ? std::string() : real.string();
}

std::string RecordLine(int request, const std::string& caller, const std::string& escapedAttributes) {
    return "request=" + std::to_string(request) + " mode=system driver=MySQL caller=" + caller +
           " attributes=" + escapedAttributes;
}

}  // namespace linuxtest
