// A directory of a test's own that stands in for unixODBC's configuration
// directory, and runs programs there with a sandboxed environment:
// ODBCSYSINI and HOME point at it, so no program reads or writes the
// system's odbcinst.ini or odbc.ini, and the recording driver setup library
// writes its record into it.
#ifndef PLENK_TESTS_LINUX_SANDBOX_H
#define PLENK_TESTS_LINUX_SANDBOX_H

#include <string>
#include <vector>

#include "Files.h"
#include "RunProgram.h"

namespace linuxtest {

using RunResult = testsupport::ProgramResult;

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Directory() const { return directory_; }
    std::string Path(const std::string& name) const { return directory_ + "/" + name; }

    // odbcinst.ini with a section of this name whose Setup= names the
    // recording driver setup library.
    void WriteDriverFile(const std::string& section) const;
    void WriteFile(const std::string& name, const std::string& contents) const {
        testsupport::WriteFile(Path(name), contents);
    }

    // The recording setup library's lines, one per ConfigDSN call.
    std::vector<std::string> RecordLines() const;

    // The sandboxed environment changed by `extraEnvironment` (NAME=VALUE
    // each, or NAME alone to remove one), for running a program.
    testsupport::ProgramOptions Options(const std::vector<std::string>& extraEnvironment = {}) const;

    // Runs argv[0] with Options(extraEnvironment), and `input` on its
    // standard input, and waits for it.
    RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {},
                  const std::string& input = "") const;

private:
    std::string directory_;
};

using testsupport::ReadFile;

// As root no file mode denies access, so there `argv` is run as the user
// nobody; as anyone else it is returned as it is.
std::vector<std::string> Unprivileged(std::vector<std::string> argv);

// The real file of the system's libodbcinst.so.2, symlinks followed; empty
// when unixODBC's installer library is not installed.
std::string RealInstallerFile();

// What the recording setup library writes for one call made by `caller`.
std::string RecordLine(int request, const std::string& caller, const std::string& escapedAttributes);

}  // namespace linuxtest

#define PLENK_SKIP_WITHOUT_UNIXODBC()                                                                  \
    do {                                                                                               \
        if (linuxtest::RealInstallerFile().empty())                                                    \
            GTEST_SKIP() << "unixODBC's installer library libodbcinst.so.2 is missing: "               \
                            "apt-get install libodbcinst2 (package unixodbc brings it)";               \
    } while (0)

#endif
