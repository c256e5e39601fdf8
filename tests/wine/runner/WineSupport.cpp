#include "WineSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "RunProgram.h"

namespace winetest {

namespace {

// Records a failure that does not stop the test and yields an empty path, so GetLayout can finish
// and report all missing variables at once. As the layout is built once, only the first test to
// ask for it gets these failures.
fs::path RequiredPath(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << variable << " is not set; run the Wine tests through ctest";
        return {};
    }
    return value;
}

std::string OptionalValue(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A copy of the template prefix. The system directories, which hold most of
// its size (about 1.2 GB in a 64-bit prefix), are linked file by file: wine
// only reads them, and a test that places a file there removes the link
// first. Everything else (the registry files, win.ini) is copied.
void CopyPrefix(const fs::path& from, const fs::path& to) {
    const fs::path windows = fs::path("drive_c") / "windows";
    const std::vector<fs::path> linked = {windows / "system32", windows / "syswow64"};
    fs::create_directories(to);
    // The walk yields a directory before its contents, so the parent of each target exists by the
    // time a file is copied or linked into it.
    for (auto entry = fs::recursive_directory_iterator(from); entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::path relative = entry->path().lexically_relative(from);
        const fs::path target = to / relative;
        // Compares whole path components, not characters: drive_c/windows/system32/a.dll lies
        // under a linked directory, drive_c/windows/system32x/a.dll does not.
        const bool isLinked = std::any_of(linked.begin(), linked.end(), [&](const fs::path& directory) {
            const auto mismatch = std::mismatch(directory.begin(), directory.end(), relative.begin(), relative.end());
            return mismatch.first == directory.end();
        });
        // Has to come before the directory check, which follows links. A prefix holds links such
        // as dosdevices/c: to ../drive_c; copied as they are, relative ones lead into the new
        // prefix and not back to the template.
        if (entry->is_symlink()) {
            fs::copy_symlink(entry->path(), target);
            entry.disable_recursion_pending();
        } else if (entry->is_directory()) {
            fs::create_directory(target);
        } else if (isLinked) {
            // A hard link needs both prefixes on one file system; otherwise this throws, and SetUp
            // reports the failure.
            fs::create_hard_link(entry->path(), target);
        } else {
            fs::copy_file(entry->path(), target);
        }
    }
}

// Parameterized tests have slashes in their names, which would nest directories:
// Wine/VersionTest.CarriesTheProjectVersion/TagHost becomes
// Wine_VersionTest.CarriesTheProjectVersion_TagHost. The name is the same in each run, so SetUp
// may find an earlier run's directory. Call it only while a test is running, as there is no
// current test info otherwise.
std::string TestDirectoryName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

}  // namespace

const Layout& GetLayout() {
    // The values are matched to Layout's fields by position alone. Most are paths, so two in the
    // wrong order would still compile; a new field needs its value at the same place here.
    static const Layout layout = {
        RequiredPath("PLENK_WINE_DLL"),       RequiredPath("PLENK_WINE_TEST_HOST"),
        RequiredPath("PLENK_WINE_DRIVER_TOOL"),
        RequiredPath("PLENK_WINE_FIXTURES"),  RequiredPath("PLENK_WINE_TEMPLATE_PREFIX"),
        RequiredPath("PLENK_WINE_WORK"),      RequiredPath("PLENK_WINE_ARTIFACTS"),
        OptionalValue("PLENK_WINE_PREFIX_ARCH", "win32"), OptionalValue("PLENK_WINE_REGISTRY_VIEW", ""),
        OptionalValue("PLENK_WINE_SYSTEM_DIRECTORY", "system32"),
        RequiredPath("PLENK_WINE_DRIVER_TOOL_SEAMS"), RequiredPath("PLENK_WINE_TAG_HOST"),
        RequiredPath("PLENK_WINE_EXAMPLES"),  OptionalValue("PLENK_VERSION", ""),
        OptionalValue("PLENK_WINE_DATA_SOURCE_LAYOUT", ""),
    };
    return layout;
}

// The order of the names outranks the order of PATH: with {"wine", "wine-stable"}, a wine in the
// last directory is preferred to a wine-stable in the first. Empty PATH entries are passed over.
std::optional<fs::path> FindProgram(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    for (const std::string& name : names) {
        std::stringstream directories(path);
        std::string directory;
        while (std::getline(directories, directory, ':')) {
            const fs::path candidate = fs::path(directory) / name;
            if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return std::nullopt;
}

Result RunProgram(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment,
           int timeoutSeconds, const fs::path& workingDirectory) {
    testsupport::ProgramOptions options;
    for (const auto& [name, value] : environment) {
        // An empty value turns into nullopt, which takes the variable out of the program's
        // environment. The empty entries of wineEnvironment_ rely on this.
        options.environment[name] = value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
    options.timeoutSeconds = timeoutSeconds;
    options.workingDirectory = workingDirectory.string();
    const testsupport::ProgramResult run = testsupport::RunProgram(command, options);
    // A timeout fails the test but does not end it: the caller still gets the status and whatever
    // output was collected.
    if (run.timedOut) ADD_FAILURE() << command[0] << " did not end within " << timeoutSeconds << " s";
    // Wine's own complaints stay in the test's log, as when they went there directly.
    std::cerr << run.errors;

    Result result;
    result.exitStatus = run.status;
    result.errors = run.errors;
    for (char c : run.output) {
        if (c != '\r') result.output += c;
    }
    return result;
}

// A final line end adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

std::string Upper(std::string text) {
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Only the first equals sign separates name and value: "USERNAME=UID=clerk" is the attribute
// USERNAME with the value "UID=clerk".
const std::vector<std::string> kShopAdd = {
    "ACTION=ADD",         "DSN=DSN=shop",        "SERVER=SERVER=db.example", "DATABASE=DATABASE=sales",
    "USERNAME=UID=clerk", "PASSWORD=PWD=s3cret", "PORT=PORT=3306",           "OPTION=OPTION=3"};

std::string TagErrorLine(const std::string& detail) {
    return std::string("RaiseTagError: [") + kTagErrorTitle + "] [" + detail + "]";
}

// A skip or a fatal failure returns from here at once; gtest then leaves out the test body but
// still calls TearDown, which therefore has to cope with members that are not set yet.
void WinePrefixTest::SetUp() {
    const auto wine = FindProgram({"wine", "wine-stable"});
    if (!wine) {
        GTEST_SKIP() << "wine is not installed: apt-get install wine wine32:i386 wine64 "
                        "(after dpkg --add-architecture i386)";
    }
    wine_ = *wine;
    wineserver_ = FindProgram({"wineserver", "wineserver-stable"}).value_or("/usr/lib/wine/wineserver");

    const Layout& layout = GetLayout();
    // Checked before prefix_ is set, so that without a template TearDown finds it empty and does
    // nothing.
    ASSERT_TRUE(fs::is_directory(layout.templatePrefix / "drive_c"))
        << "no template prefix at " << layout.templatePrefix << "; the wine.template-prefix-" << layout.prefixArch << " test makes it";
    prefix_ = layout.work / TestDirectoryName();
    // Clears what a failed run may have left under the same name; copying onto existing files
    // would throw.
    fs::remove_all(prefix_);
    fs::create_directories(layout.work);
    try {
        CopyPrefix(layout.templatePrefix, prefix_);
    } catch (const fs::filesystem_error& error) {
        FAIL() << "copying the template prefix to " << prefix_ << ": " << error.what();
    }

    hostDirectory_ = prefix_ / "drive_c" / "host";
    systemDirectory_ = prefix_ / "drive_c" / "windows" / layout.systemDirectoryName;
    fs::create_directories(hostDirectory_);
    fs::copy_file(layout.plenkDll, hostDirectory_ / "PLENK.dll");
    fs::copy_file(layout.testHost, hostDirectory_ / "wintesthost.exe");

    // Wine accepts only an absolute WINEPREFIX, so PLENK_WINE_WORK must be absolute. The empty
    // values remove variables, so that settings from the developer's own session do not reach the
    // tests.
    wineEnvironment_ = {
        {"WINEPREFIX", prefix_.string()},
        {"WINEARCH", layout.prefixArch},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", ""},
        // Without a display a message box returns at once; only the message
        // box test gives one.
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
    };
}

void WinePrefixTest::TearDown() {
    if (prefix_.empty() || wine_.empty()) return;
    // Ends the prefix's server and the programs attached to it, including those from StartWine,
    // before their files go. Removing the prefix afterwards only unlinks: hard-linked files live
    // on in the template, and symbolic links are not followed.
    RunProgram({wineserver_.string(), "-k"}, wineEnvironment_);
    // A failed test's prefix stays for a look, but not a 64-bit one: those
    // take over a gigabyte each (less its links).
    if (!HasFailure() || GetLayout().prefixArch == "win64") fs::remove_all(prefix_);
}

Result WinePrefixTest::Wine(const std::vector<std::string>& arguments, const std::string& overrides,
                            const std::map<std::string, std::string>& environment) {
    // Later settings win: the prefix's own variables, then `overrides`, then `environment`, where
    // an empty value removes a variable.
    std::map<std::string, std::string> variables = wineEnvironment_;
    if (!overrides.empty()) variables["WINEDLLOVERRIDES"] = overrides;
    for (const auto& [name, value] : environment) variables[name] = value;
    std::vector<std::string> command = {wine_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Under load Wine now and then fails to start a program in a prefix that
    // is new, and falls back to the shell, which says so: nothing of the
    // program ran, so it is started again once the server has settled.
    constexpr char kNotStarted[] = "ShellExecuteEx failed";
    Result result = RunProgram(command, variables, 120, hostDirectory_);
    // At most three runs in all, each with its own 120 seconds. Only standard output is searched
    // for the message, and if the third run shows it too, that result is returned as it is.
    for (int attempt = 1; attempt < 3 && result.output.find(kNotStarted) != std::string::npos; ++attempt) {
        // With -w the call waits until this prefix's server has ended, so the next attempt starts
        // a new one.
        RunProgram({wineserver_.string(), "-w"}, wineEnvironment_);
        result = RunProgram(command, variables, 120, hostDirectory_);
    }
    return result;
}

int WinePrefixTest::StartWine(const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment) {
    std::vector<std::string> command = {wine_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> variables = wineEnvironment_;
    for (const auto& [name, value] : environment) variables[name] = value;
    const pid_t child = fork();
    if (child != 0) return child;
    for (const auto& [name, value] : variables) {
        if (value.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    const int nowhere = open("/dev/null", O_RDWR);
    dup2(nowhere, 1);
    dup2(nowhere, 2);
    if (chdir(hostDirectory_.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The host's options go before the DLL's path and the tag's attributes after it, as in
// wintesthost.exe --repeat 2 PLENK.dll ACTION=ADD. The result suits both Wine and StartWine, which
// put wine itself in front.
std::vector<std::string> WinePrefixTest::TagCommand(const std::vector<std::string>& options,
                                                    const std::vector<std::string>& attributes) const {
    std::vector<std::string> command = {std::string(kHostDirectory) + "\\wintesthost.exe"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(std::string(kHostDirectory) + "\\PLENK.dll");
    command.insert(command.end(), attributes.begin(), attributes.end());
    return command;
}

Result WinePrefixTest::RunTag(const std::vector<std::string>& options, const std::vector<std::string>& attributes,
                              const std::string& overrides) {
    return Wine(TagCommand(options, attributes), overrides);
}

void WinePrefixTest::LinkUserDataSources() {
    PlaceFixture("locktool.exe", hostDirectory_ / "locktool.exe");
    // Creates the link's target in the DLL's registry view. The user's own key is then deleted to
    // make room for the link; that result goes unchecked, since the key may not exist.
    ASSERT_EQ(0, Reg({"add", "HKLM\\Software\\ODBC\\ODBC.INI", "/f"}).exitStatus);
    Reg({"delete", "HKCU\\Software\\ODBC\\ODBC.INI", "/f"});
    // The native path of the DLL's view of HKLM's key.
    const std::string target = ImageBitness() == "32-bit" && !GetLayout().registryView.empty()
                                   ? "\\Registry\\Machine\\Software\\Wow6432Node\\ODBC\\ODBC.INI"
                                   : "\\Registry\\Machine\\Software\\ODBC\\ODBC.INI";
    const Result linked = Wine({std::string(kHostDirectory) + "\\locktool.exe", "link-user-data-sources", target});
    ASSERT_EQ(0, linked.exitStatus) << "HKCU\\Software\\ODBC\\ODBC.INI could not be linked to " << target;
}

void WinePrefixTest::RegisterDriver(const std::string& setupLibrary) {
    PlaceFixture(setupLibrary, hostDirectory_ / setupLibrary);
    const std::string path = std::string(kHostDirectory) + "\\" + setupLibrary;
    for (const char* value : {"Driver", "Setup"}) {
        // /f overwrites an existing value without asking, so the driver can be registered again
        // with another library.
        const Result added = Reg({"add", kDriverKey, "/v", value, "/t", "REG_SZ", "/d", path, "/f"});
        ASSERT_EQ(0, added.exitStatus) << "wine reg add " << kDriverKey << " /v " << value << ": " << added.output;
    }
}

std::optional<RegistryValues> WinePrefixTest::QueryKey(const std::string& key) {
    const Result query = Reg({"query", key});
    // Any failure of the query counts as a missing key, not only an absent one.
    if (query.exitStatus != 0) return std::nullopt;
    RegistryValues values;
    constexpr char kIndent[] = "    ";
    for (const std::string& line : Lines(query.output)) {
        // Value lines are indented by four spaces; the lines that name the key and its subkeys are
        // not, and are skipped.
        if (line.rfind(kIndent, 0) != 0) continue;
        const std::string entry = line.substr(4);
        const size_t type = entry.find("    REG_");
        if (type == std::string::npos) continue;
        // In "Driver    REG_SZ    C:\host\x.dll" the type's gap is at 6, the search from 10 finds
        // the next gap at 16, and the data starts at 20. Without a second gap the value is empty.
        const size_t value = entry.find(kIndent, type + 4);
        values[entry.substr(0, type)] = value == std::string::npos ? "" : entry.substr(value + 4);
    }
    return values;
}

Result WinePrefixTest::Reg(std::vector<std::string> arguments, const std::string& view) {
    // A view given by the caller wins over the layout's. If both are empty, no /reg option is
    // added.
    const std::string chosen = view.empty() ? GetLayout().registryView : view;
    arguments.insert(arguments.begin(), "reg");
    if (!chosen.empty()) arguments.push_back("/reg:" + chosen);
    return Wine(arguments);
}

// Check for the empty result before passing it to Reg, which would take it as the DLL's own view.
std::string WinePrefixTest::OtherRegistryView() {
    const std::string& view = GetLayout().registryView;
    return view.empty() ? "" : view == "32" ? "64" : "32";
}

std::string WinePrefixTest::ImageBitness() { return GetLayout().registryView == "64" ? "64-bit" : "32-bit"; }

void WinePrefixTest::PlaceFixture(const std::string& fixture, const fs::path& target, std::uintmax_t paddedSize) {
    const fs::path source = GetLayout().fixtures / fixture;
    // A failed assertion leaves only this method; the caller goes on unless it checks for the
    // failure itself.
    ASSERT_TRUE(fs::exists(source)) << "fixture " << source << " was not built";
    // Remove first: the file may be shared with the template prefix.
    fs::remove(target);
    fs::copy_file(source, target);
    if (paddedSize != 0) {
        // The file must be strictly smaller than the padded size, so one that already has that
        // size fails too.
        ASSERT_LT(fs::file_size(target), paddedSize) << fixture << " is too large to pad";
        fs::resize_file(target, paddedSize);
    }
}

}  // namespace winetest
