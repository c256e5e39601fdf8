// Running the Windows build under wine: one throwaway prefix per test, copied
// from the template that the suite makes once per run, with the test host
// and PLENK.dll in C:\host. The prefix is 32-bit Windows, or 64-bit Windows
// running a 32-bit or a 64-bit DLL: the environment of the CTest entry says
// which, and with it the registry view and the system directory that the
// DLL's process sees.
#ifndef PLENK_TESTS_WINE_WINE_SUPPORT_H
#define PLENK_TESTS_WINE_WINE_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winetest {

namespace fs = std::filesystem;

// What the build and the suite's set-up give the tests (environment of the
// CTest entries).
struct Layout {
    fs::path plenkDll;
    fs::path testHost;
    fs::path driverTool;      // plenk-driver.exe
    fs::path fixtures;        // stand-in installer copies, setup libraries
    fs::path templatePrefix;  // made once per run by make-template-prefix.sh
    fs::path work;            // the tests' own prefixes
    fs::path artifacts;       // screenshots
    std::string prefixArch;   // WINEARCH of the template: win32 or win64
    // The registry view of the DLL's process (`wine reg ... /reg:32` or
    // /reg:64), or empty in a 32-bit prefix, which has only one.
    std::string registryView;
    // The directory under C:\windows that the process's system directory
    // (C:\windows\system32 by its own account) really is: syswow64 for a
    // 32-bit process on 64-bit Windows, else system32.
    std::string systemDirectoryName;
    fs::path driverToolSeams;  // plenk-driver.exe with its test seams
    fs::path tagHost;          // the Windows taghost.exe of the zips
    fs::path examples;         // the example pages and settings
    std::string version;       // the project's version
    // HKCU\Software\ODBC\ODBC.INI made a link to the DLL's view of HKLM's
    // before the tests of data sources, so that Wine 8 keeps the pairs
    // beside the data source's key, as Windows does ("linked"), or Wine's own
    // layout (empty).
    std::string dataSourceLayout;
};
const Layout& GetLayout();

// The program on PATH with one of these names, if any.
std::optional<fs::path> FindProgram(const std::vector<std::string>& names);

struct Result {
    int exitStatus = -1;
    std::string output;  // standard output, carriage returns removed
    std::string errors;  // standard error, as it came
};

// Runs a program with extra environment variables (an empty value removes
// the variable) and returns its exit status and standard output.
Result RunProgram(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment = {},
           int timeoutSeconds = 120, const fs::path& workingDirectory = {});

std::vector<std::string> Lines(const std::string& text);

// The text with ASCII letters in upper case: registry names, and Windows
// paths, are compared without regard to case.
std::string Upper(std::string text);

// The values of one registry key as `wine reg query` lists them, or nothing
// when the key does not exist.
using RegistryValues = std::map<std::string, std::string>;

constexpr char kTagErrorTitle[] = "Error occurred in tag CFX_PLENK";
std::string TagErrorLine(const std::string& detail);

constexpr char kDriverKey[] = "HKLM\\Software\\ODBC\\ODBCINST.INI\\MySQL";

// A complete ADD of the data source "shop", as the tag's attributes (NAME=VALUE).
extern const std::vector<std::string> kShopAdd;
constexpr char kHostDirectory[] = "C:\\host";

// A test in a fresh prefix of its own. Skips when wine is missing.
class WinePrefixTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // wine with this test's prefix; `overrides` is WINEDLLOVERRIDES.
    Result Wine(const std::vector<std::string>& arguments, const std::string& overrides = "",
                const std::map<std::string, std::string>& environment = {});
    // The test host running PLENK.dll from C:\host, with host options
    // (--throw, --repeat N) and the tag's attributes (NAME=VALUE).
    Result RunTag(const std::vector<std::string>& options, const std::vector<std::string>& attributes,
                  const std::string& overrides = "");
    // wine with this test's prefix started in the background, with extra
    // environment variables, its output dropped; the process id of the
    // program it runs (wine execs it in its own process), for the caller to
    // kill and reap.
    int StartWine(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment = {});
    std::vector<std::string> TagCommand(const std::vector<std::string>& options,
                                        const std::vector<std::string>& attributes) const;

    // Places the setup library in C:\host and registers the driver MySQL
    // with it, as the driver's installation would.
    void RegisterDriver(const std::string& setupLibrary);
    std::optional<RegistryValues> QueryKey(const std::string& key);
    // `wine reg` in the registry view of the DLL's process, or in the one
    // given ("32" or "64").
    Result Reg(std::vector<std::string> arguments, const std::string& view = "");
    // The registry view that the DLL's process does not see ("32" or "64"),
    // or empty in a 32-bit prefix.
    static std::string OtherRegistryView();
    // "32-bit" or "64-bit": the bitness of the DLL's process, which sees the
    // 32-bit registry view unless it is a 64-bit one.
    static std::string ImageBitness();

    // Makes HKCU\Software\ODBC\ODBC.INI a registry link to the DLL's view
    // of HKLM\Software\ODBC\ODBC.INI (locktool.exe, placed in C:\host).
    void LinkUserDataSources();

    // Places a fixture file in the prefix (C:\host, or C:\windows\system32),
    // optionally padded with zero bytes to an exact size.
    void PlaceFixture(const std::string& fixture, const fs::path& target, std::uintmax_t paddedSize = 0);

    fs::path prefix_;
    fs::path hostDirectory_;    // C:\host
    fs::path systemDirectory_;  // what C:\windows\system32 is to the DLL's process
    std::map<std::string, std::string> wineEnvironment_;

private:
    fs::path wine_;
    fs::path wineserver_;
};

}  // namespace winetest

#endif
