// The choice between the system copy and the search copy of libodbcinst, and
// the quarantine of a stub, on real files and with the real loader.
//
// PLENK_scratch.so takes the scratch directory below the build tree for its
// system directory, so these cases share it and never run side by side. Each
// case runs in a process of its own (installer_probe), because a process
// selects its installer copy once.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Sandbox.h"

namespace fs = std::filesystem;

namespace {

using linuxtest::RecordLine;
using linuxtest::RunResult;
using linuxtest::Sandbox;

constexpr char kLink[] = "libodbcinst.so.2";
constexpr char kQuarantine[] = "libodbcinst.bad";
constexpr char kOlderQuarantine[] = "an older quarantined file\n";

// How the search for "libodbcinst.so.2" is arranged.
enum class Search {
    Loader,           // nothing of ours: the loader's cache finds the system's real library
    OwnDirectory,     // a directory of the case's own on LD_LIBRARY_PATH
    SystemDirectory,  // LD_LIBRARY_PATH names the scratch system directory itself
    Hidden,           // bare-name loads of libodbcinst find nothing (loader audit module)
};

// Which file is expected to serve the installer calls.
enum class Served { Loader, OwnDirectory, SystemDirectory, Nothing };

struct CopyCase {
    const char* label;
    const char* systemTarget;  // what scratch/libodbcinst.so.2 links to; null for no system copy
    long systemStubSize;       // 0: a copy of the real library; else a stub of that many bytes
    bool olderQuarantine;      // a libodbcinst.bad is there before
    Search search;
    const char* searchTarget;  // for Search::OwnDirectory: what its libodbcinst.so.2 links to
    Served served;
    std::vector<std::string> systemDirectoryAfter;  // see Listing()
};

std::ostream& operator<<(std::ostream& out, const CopyCase& c) { return out << c.label; }

// A system copy of one byte whose file is `name`: quarantined when the name
// carries no version, left where it is when it does.
CopyCase StubNamed(const char* label, const char* name, bool carriesVersion) {
    std::vector<std::string> after = {std::string(name) + " (1 bytes)",
                                      std::string(carriesVersion ? kLink : kQuarantine) + " -> " + name};
    std::sort(after.begin(), after.end());
    return {label, name, 1, false, Search::Loader, nullptr, Served::Loader, after};
}

const CopyCase kCopyCases[] = {
    {"EqualVersionsKeepTheSearchCopy", "libodbcinst.so.2.0.0", 0, false, Search::Loader, nullptr, Served::Loader,
     {"libodbcinst.so.2 -> libodbcinst.so.2.0.0", "libodbcinst.so.2.0.0 (copy of the installer)"}},
    {"HigherSearchCopyServes", "libodbcinst.so.2.0.0", 0, false, Search::OwnDirectory, "libodbcinst.so.2.1.0",
     Served::OwnDirectory,
     {"libodbcinst.so.2 -> libodbcinst.so.2.0.0", "libodbcinst.so.2.0.0 (copy of the installer)"}},
    {"LowerSearchCopyIsReleased", "libodbcinst.so.2.0.0", 0, false, Search::OwnDirectory, "libodbcinst.so.1.9.0",
     Served::SystemDirectory,
     {"libodbcinst.so.2 -> libodbcinst.so.2.0.0", "libodbcinst.so.2.0.0 (copy of the installer)"}},
    {"VersionlessSearchCopyIsKept", "libodbcinst.so.2.0.0", 0, false, Search::OwnDirectory, "libodbcinst-copy.so",
     Served::OwnDirectory,
     {"libodbcinst.so.2 -> libodbcinst.so.2.0.0", "libodbcinst.so.2.0.0 (copy of the installer)"}},
    {"SearchInTheSystemDirectoryIsOneModule", "libodbcinst.so.2.0.0", 0, false, Search::SystemDirectory, nullptr,
     Served::SystemDirectory,
     {"libodbcinst.so.2 -> libodbcinst.so.2.0.0", "libodbcinst.so.2.0.0 (copy of the installer)"}},
    {"SearchFindingNothingLeavesTheSystemCopy", "libodbcinst.so.2.0.0", 0, false, Search::Hidden, nullptr,
     Served::SystemDirectory,
     {"libodbcinst.so.2 -> libodbcinst.so.2.0.0", "libodbcinst.so.2.0.0 (copy of the installer)"}},
    {"NoSystemCopyLeavesTheSearchCopy", nullptr, 0, false, Search::Loader, nullptr, Served::Loader, {}},
    {"NoCopyAtAll", nullptr, 0, false, Search::Hidden, nullptr, Served::Nothing, {}},
    {"VersionlessStubIsQuarantined", "libodbcinst-stub", 19999, true, Search::Loader, nullptr, Served::Loader,
     {"libodbcinst-stub (19999 bytes)", "libodbcinst.bad -> libodbcinst-stub"}},
    {"VersionlessStubIsQuarantinedWithoutAnOlderOne", "libodbcinst-stub", 1, false, Search::Loader, nullptr,
     Served::Loader, {"libodbcinst-stub (1 bytes)", "libodbcinst.bad -> libodbcinst-stub"}},
    {"VersionlessStubOfThresholdSizeStays", "libodbcinst-stub", 20000, true, Search::Loader, nullptr, Served::Loader,
     {"libodbcinst-stub (20000 bytes)", "libodbcinst.bad (26 bytes)", "libodbcinst.so.2 -> libodbcinst-stub"}},
    {"VersionedStubStays", "libodbcinst.so.2.5.0", 19999, true, Search::Loader, nullptr, Served::Loader,
     {"libodbcinst.bad (26 bytes)", "libodbcinst.so.2 -> libodbcinst.so.2.5.0", "libodbcinst.so.2.5.0 (19999 bytes)"}},
    // The name the library is loaded by always carries a version.
    {"StubAtTheLibraryNameItselfStays", "", 100, true, Search::Loader, nullptr, Served::Loader,
     {"libodbcinst.bad (26 bytes)", "libodbcinst.so.2 (100 bytes)"}},
    // What follows ".so." is a version only as one to four numbers of at most 65535.
    StubNamed("TrailingTextIsNoVersion", "libodbcinst.so.2.0.0-old", false),
    StubNamed("FifthPartIsNoVersion", "libodbcinst.so.2.0.0.0.1", false),
    StubNamed("PartOver65535IsNoVersion", "libodbcinst.so.65536", false),
    StubNamed("TrailingDotIsNoVersion", "libodbcinst.so.2.0.", false),
    StubNamed("EmptyPartIsNoVersion", "libodbcinst.so.2..0", false),
    StubNamed("EmptyFirstPartIsNoVersion", "libodbcinst.so..2", false),
    StubNamed("NothingAfterTheSoIsNoVersion", "libodbcinst.so.", false),
    StubNamed("FourPartsAreAVersion", "libodbcinst.so.2.0.0.1", true),
    StubNamed("Part65535IsAVersion", "libodbcinst.so.65535", true),
};

// Each entry of a directory: "name -> target" for a symbolic link, else
// "name (copy of the installer)" or "name (N bytes)", sorted by name.
std::vector<std::string> Listing(const std::string& directory, const std::string& installer) {
    std::vector<std::string> entries;
    if (!fs::exists(directory)) return entries;
    const std::string installerContents = linuxtest::ReadFile(installer);
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            entries.push_back(name + " -> " + fs::read_symlink(entry.path()).string());
        } else if (linuxtest::ReadFile(entry.path().string()) == installerContents) {
            entries.push_back(name + " (copy of the installer)");
        } else {
            entries.push_back(name + " (" + std::to_string(fs::file_size(entry.path())) + " bytes)");
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// scratch/libodbcinst.so.2 and what it links to, as the case has them.
void ArrangeSystemDirectory(const CopyCase& c, const std::string& system, const std::string& installer) {
    fs::remove_all(system);
    fs::create_directories(system);
    if (c.olderQuarantine) {
        testsupport::WriteFile(system + "/" + kQuarantine, kOlderQuarantine);
    }
    if (c.systemTarget == nullptr) return;
    const std::string target = system + "/" + (*c.systemTarget != '\0' ? c.systemTarget : kLink);
    if (c.systemStubSize == 0) {
        fs::copy_file(installer, target);
    } else {
        testsupport::WriteFile(target, std::string(static_cast<size_t>(c.systemStubSize), 'x'));
    }
    if (*c.systemTarget != '\0') fs::create_symlink(c.systemTarget, system + "/" + kLink);
}

const std::vector<std::string> kAdd = {"ACTION=ADD",   "DSN=DSN=plenk_copy", "SERVER=SERVER=db.example.test",
                                       "DATABASE=DATABASE=sales_db", "USERNAME=UID=app_user",
                                       "PASSWORD=PWD=Pw-s3cr3t!",    "PORT=PORT=3306", "OPTION=OPTION=3"};
constexpr char kAddList[] =
    "DSN=plenk_copy\\0SERVER=db.example.test\\0DATABASE=sales_db\\0UID=app_user\\0PWD=Pw-s3cr3t!\\0PORT=3306\\0"
    "OPTION=3\\0\\0";

class CopySelectionTest : public testing::TestWithParam<CopyCase> {};

TEST_P(CopySelectionTest, ServesFromTheChosenCopy) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    const CopyCase& c = GetParam();
    const std::string installer = linuxtest::RealInstallerFile();
    const std::string system = PLENK_SCRATCH_SYSTEM_DIRECTORY;
    Sandbox sandbox;
    sandbox.WriteDriverFile("MySQL");
    ArrangeSystemDirectory(c, system, installer);

    std::vector<std::string> environment;
    const std::string ownDirectory = sandbox.Path("search");
    switch (c.search) {
        case Search::Loader: break;
        case Search::OwnDirectory:
            fs::create_directory(ownDirectory);
            fs::copy_file(installer, ownDirectory + "/" + c.searchTarget);
            fs::create_symlink(c.searchTarget, ownDirectory + "/" + kLink);
            environment.push_back("LD_LIBRARY_PATH=" + ownDirectory);
            break;
        case Search::SystemDirectory: environment.push_back("LD_LIBRARY_PATH=" + system); break;
        case Search::Hidden:
            environment.push_back("LD_AUDIT=" PLENK_HIDE_INSTALLER);
            environment.push_back("PLENK_HIDE_INSTALLER=search");
            break;
    }

    std::vector<std::string> argv = {PLENK_INSTALLER_PROBE, PLENK_SCRATCH_LIBRARY};
    argv.insert(argv.end(), kAdd.begin(), kAdd.end());
    const RunResult result = sandbox.Run(argv, environment);
    ASSERT_EQ(0, result.status) << "probe's exit status; its errors: " << result.errors;

    std::string served;
    switch (c.served) {
        case Served::Loader: served = installer; break;
        case Served::OwnDirectory: served = ownDirectory + "/" + c.searchTarget; break;
        case Served::SystemDirectory: served = system + "/" + c.systemTarget; break;
        case Served::Nothing: break;
    }
    std::string expectedReport;
    std::vector<std::string> expectedCalls;
    std::string expectedErrors;
    if (served.empty()) {
        expectedReport = "tag-error There is a problem to create the DSN file.\n";
        expectedErrors = "ODBC Installer Error: The ODBC installer DLL (ODBCCP32.DLL) is not installed on this system.\n";
    } else {
        expectedReport = "mapped " + served + "\nreferences " + served + " 1\n";
        expectedCalls = {RecordLine(1, served, kAddList)};
    }
    EXPECT_EQ(expectedReport, result.output) << "probe's report: tag errors, mapped installer files, their references";
    EXPECT_EQ(expectedErrors, result.errors) << "probe's standard error";
    EXPECT_EQ(expectedCalls, sandbox.RecordLines()) << "ConfigDSN calls and the copy that made them";
    EXPECT_EQ(c.systemDirectoryAfter, Listing(system, installer)) << "system directory afterwards";
    if (c.olderQuarantine && c.systemDirectoryAfter.size() > 0) {
        struct stat status;
        const std::string quarantine = system + "/" + kQuarantine;
        if (lstat(quarantine.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            EXPECT_EQ(kOlderQuarantine, linuxtest::ReadFile(quarantine)) << "the older quarantined file";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Linux, CopySelectionTest, testing::ValuesIn(kCopyCases),
                         [](const testing::TestParamInfo<CopyCase>& info) { return info.param.label; });

}  // namespace
