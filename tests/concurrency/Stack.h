// The real stack in a sandbox of a test's own: a configuration directory
// (ODBCSYSINI) whose odbcinst.ini registers driver "MySQL" with the shipped
// setup library, its odbc.ini, a home directory with the user's file
// (HOME, ODBCINI), and the threaded host running PLENK.so there, as this
// process's account or as nobody.
#ifndef PLENK_TESTS_CONCURRENCY_STACK_H
#define PLENK_TESTS_CONCURRENCY_STACK_H

#include <sys/types.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/concurrency/DataSources.h"
#include "tests/linux/Sandbox.h"
#include "tests/support/RunProgram.h"

namespace concurrencytest {

using testsupport::ProgramResult;
using testsupport::StartedProgram;

// A host run that takes longer than this is taken to hang (unixODBC 2.3.13 and
// later deadlock on a setup library that calls back into them) and fails.
constexpr int kHostTimeoutSeconds = 120;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

constexpr char kTagTitle[] = "Error occurred in tag CFX_PLENK";
constexpr char kCreateFailed[] = "There is a problem to create the DSN file.";
constexpr char kRemoveFailed[] = "There is a problem to remove the DSN file.";

enum class Account { Self, Nobody };

// A section as unixODBC's reader takes it.
struct Section {
    std::string name;
    Entries entries;
};
using Sections = std::vector<Section>;

// The sections of an ini text in file order, as unixODBC's reader takes them:
// blanks around names, keywords and values trimmed, comment and blank lines
// skipped. A name that stands twice is listed twice.
Sections ParseSections(const std::string& text);

// What is wrong with `got`, one line a fault, empty when nothing: each of
// `required` there once and as AddedDataSource makes it, each of `optional`
// absent or so, and nothing else.
std::string Faults(const Sections& got, const std::vector<std::string>& required,
                   const std::vector<std::string>& optional = {});

// The "error ..." lines of a threaded host's output.
std::string ErrorLines(const std::string& hostOutput);
// The error line of a tag error raised on data source `name`.
std::string TagErrorLine(const std::string& name, const std::string& text);

// A file as it stands, for telling that a request left it as it was.
struct FileState {
    bool exists = false;
    bool isLink = false;
    std::string linkTarget;
    std::string bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    ino_t inode = 0;
    bool operator==(const FileState& other) const;
};
FileState StateOf(const std::string& path);
// What differs between the two, empty when nothing.
std::string Differences(const FileState& before, const FileState& after);

// The names in a directory, without . and ..
std::set<std::string> Listing(const std::string& directory);

// The program's path on PATH, empty when it is not there.
std::string FindOnPath(const std::string& program);

// Why a test that runs the host as nobody cannot run here, empty when it can.
std::string CannotRunAsNobody();

// Marks the test skipped with `why`, or failed under CI, where every
// component is installed.
#define CONCURRENCY_SKIP(why)                                          \
    do {                                                               \
        if (std::getenv("CI") != nullptr && *std::getenv("CI") != '\0') \
            FAIL() << (why);                                           \
        GTEST_SKIP() << (why);                                         \
    } while (0)

class Stack;

// Who runs the host, and who owns the configuration directory and odbc.ini
// (Self: this process's account), with the directory's mode; odbc.ini is 0600.
struct Layout {
    const char* name;
    Account host;
    Account directoryOwner;
    mode_t directoryMode;
    Account fileOwner;
};

// The host's account creates files in the directory: commits by rename.
constexpr Layout kRename = {"Rename", Account::Self, Account::Self, 0755, Account::Self};
// nobody may write odbc.ini but not create files beside it: commits in place.
constexpr Layout kInPlace = {"InPlace", Account::Nobody, Account::Self, 0755, Account::Nobody};

inline void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// Names a case of a layout and a table's row by both: Layout_row.
struct LayoutAndRowName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    }
};

// Makes the layout; says why it cannot be made here, empty when it was.
std::string Arrange(const Stack& stack, const Layout& layout);

class Stack {
public:
    Stack();

    const std::string& Root() const { return sandbox_.Directory(); }
    std::string Path(const std::string& name) const { return sandbox_.Path(name); }
    // The configuration directory: odbcinst.ini and odbc.ini.
    std::string Configuration() const { return Path("etc"); }
    std::string DataSourcesFile() const { return Configuration() + "/odbc.ini"; }
    std::string UserDataSourcesFile() const { return Path("home/.odbc.ini"); }

    void WriteDataSources(const std::string& text) const;
    // odbcinst.ini as the tests need it.
    static std::string DriverFile();

    // The threaded host's command line, run as `account`.
    std::vector<std::string> Host(Account account, const std::string& action, const std::string& name, int threads,
                                  int count, const std::vector<std::string>& options = {}) const;
    ProgramResult Run(const std::vector<std::string>& argv, int timeoutSeconds = kHostTimeoutSeconds) const;
    StartedProgram Start(const std::vector<std::string>& argv) const;

    // The system data sources as unixODBC reads them back, in a process of its own.
    Sections ReadBack() const;

    // What became of the user's file, which holds a data source of its own
    // and no request here may touch; empty when nothing.
    std::string UserFileFaults() const;

private:
    linuxtest::Sandbox sandbox_;
    FileState userFile_;
};

}  // namespace concurrencytest

#endif
