// A unixODBC configuration of a test's own: a scratch directory that holds
// odbcinst.ini and odbc.ini (ODBCSYSINI) and the user's .odbc.ini (ODBCINI),
// so that nothing outside it is read or written. unixODBC keeps
// the directory it first read for the rest of the process, so a test program
// makes one sandbox and resets the files in it for each test.
#ifndef PLENK_TESTS_E2E_SANDBOX_H
#define PLENK_TESTS_E2E_SANDBOX_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Files.h"

namespace e2e {

// The sections of an ini file by name, each with its keys and values in file order.
using IniEntries = std::vector<std::pair<std::string, std::string>>;
using IniSections = std::map<std::string, IniEntries>;

using testsupport::ReadFile;
using testsupport::WriteFile;

// The sections of an ini text as unixODBC reads them: blanks around keys and
// values trimmed, comment and blank lines ignored.
IniSections ParseIni(const std::string& text);

class Sandbox {
public:
    // Made on first use, removed when the process exits.
    static Sandbox& OfThisProcess();

    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Removes every file in the sandbox.
    void Clear();

    const std::string& Directory() const { return directory_; }
    std::string SystemDataSources() const { return directory_ + "/odbc.ini"; }
    std::string UserDataSources() const { return directory_ + "/.odbc.ini"; }
    std::string Drivers() const { return directory_ + "/odbcinst.ini"; }

private:
    Sandbox();
    ~Sandbox();

    std::string directory_;
    std::map<std::string, std::pair<bool, std::string>> savedEnvironment_;
};

}  // namespace e2e

#endif
