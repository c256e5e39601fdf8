#include "WineSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace winetest {

namespace {

fs::path RequiredPath(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << variable << " is not set; run the Wine tests through ctest";
        return {};
    }
    return value;
}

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
    static const Layout layout = {
        RequiredPath("PLENK_WINE_DLL"),       RequiredPath("PLENK_WINE_TEST_HOST"),
        RequiredPath("PLENK_WINE_FIXTURES"),  RequiredPath("PLENK_WINE_TEMPLATE_PREFIX"),
        RequiredPath("PLENK_WINE_WORK"),      RequiredPath("PLENK_WINE_ARTIFACTS"),
    };
    return layout;
}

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
    Result result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        for (const auto& [name, value] : environment) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
        std::vector<char*> arguments;
        for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    if (child < 0) {
        close(pipeEnds[0]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }

    // Read until the program has ended. Helpers it starts (wineserver) may
    // keep the pipe open, so end of file is not waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool ended = false;
    char buffer[4096];
    for (;;) {
        pollfd readable = {pipeEnds[0], POLLIN, 0};
        const int ready = poll(&readable, 1, ended ? 0 : 100);
        if (ready > 0 && (readable.revents & POLLIN) != 0) {
            const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
            if (count > 0) {
                result.output.append(buffer, static_cast<size_t>(count));
                continue;
            }
        }
        if (ended) break;
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << command[0] << " did not end within " << timeoutSeconds << " s";
            ended = true;
        }
    }
    close(pipeEnds[0]);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string cleaned;
    for (char c : result.output) {
        if (c != '\r') cleaned += c;
    }
    result.output = cleaned;
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

const std::vector<std::string> kShopAdd = {
    "ACTION=ADD",         "DSN=DSN=shop",        "SERVER=SERVER=db.example", "DATABASE=DATABASE=sales",
    "USERNAME=UID=clerk", "PASSWORD=PWD=s3cret", "PORT=PORT=3306",           "OPTION=OPTION=3"};

std::string TagErrorLine(const std::string& detail) {
    return std::string("RaiseTagError: [") + kTagErrorTitle + "] [" + detail + "]";
}

void WinePrefixTest::SetUp() {
    const auto wine = FindProgram({"wine", "wine-stable"});
    if (!wine) {
        GTEST_SKIP() << "wine is not installed: apt-get install wine wine32:i386 "
                        "(after dpkg --add-architecture i386)";
    }
    wine_ = *wine;
    wineserver_ = FindProgram({"wineserver", "wineserver-stable"}).value_or("/usr/lib/wine/wineserver");

    const Layout& layout = GetLayout();
    ASSERT_TRUE(fs::is_directory(layout.templatePrefix / "drive_c"))
        << "no template prefix at " << layout.templatePrefix << "; the wine.template-prefix test makes it";
    prefix_ = layout.work / TestDirectoryName();
    fs::remove_all(prefix_);
    fs::create_directories(layout.work);
    const Result copy = RunProgram({"cp", "-a", layout.templatePrefix.string(), prefix_.string()});
    ASSERT_EQ(0, copy.exitStatus) << "copying the template prefix to " << prefix_;

    hostDirectory_ = prefix_ / "drive_c" / "host";
    systemDirectory_ = prefix_ / "drive_c" / "windows" / "system32";
    fs::create_directories(hostDirectory_);
    fs::copy_file(layout.plenkDll, hostDirectory_ / "PLENK.dll");
    fs::copy_file(layout.testHost, hostDirectory_ / "wintesthost.exe");

    wineEnvironment_ = {
        {"WINEPREFIX", prefix_.string()},
        {"WINEARCH", "win32"},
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
    RunProgram({wineserver_.string(), "-k"}, wineEnvironment_);
    if (!HasFailure()) fs::remove_all(prefix_);
}

Result WinePrefixTest::Wine(const std::vector<std::string>& arguments, const std::string& overrides,
                            const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> variables = wineEnvironment_;
    if (!overrides.empty()) variables["WINEDLLOVERRIDES"] = overrides;
    for (const auto& [name, value] : environment) variables[name] = value;
    std::vector<std::string> command = {wine_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command, variables, 120, hostDirectory_);
}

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

void WinePrefixTest::RegisterDriver(const std::string& setupLibrary) {
    PlaceFixture(setupLibrary, hostDirectory_ / setupLibrary);
    const std::string path = std::string(kHostDirectory) + "\\" + setupLibrary;
    for (const char* value : {"Driver", "Setup"}) {
        const Result added = Wine({"reg", "add", kDriverKey, "/v", value, "/t", "REG_SZ", "/d", path, "/f"});
        ASSERT_EQ(0, added.exitStatus) << "wine reg add " << kDriverKey << " /v " << value << ": " << added.output;
    }
}

std::optional<RegistryValues> WinePrefixTest::QueryKey(const std::string& key) {
    const Result query = Wine({"reg", "query", key});
    if (query.exitStatus != 0) return std::nullopt;
    RegistryValues values;
    constexpr char kIndent[] = "    ";
    for (const std::string& line : Lines(query.output)) {
        if (line.rfind(kIndent, 0) != 0) continue;
        const std::string entry = line.substr(4);
        const size_t type = entry.find("    REG_");
        if (type == std::string::npos) continue;
        const size_t value = entry.find(kIndent, type + 4);
        values[entry.substr(0, type)] = value == std::string::npos ? "" : entry.substr(value + 4);
    }
    return values;
}

void WinePrefixTest::PlaceFixture(const std::string& fixture, const fs::path& target, std::uintmax_t paddedSize) {
    const fs::path source = GetLayout().fixtures / fixture;
    ASSERT_TRUE(fs::exists(source)) << "fixture " << source << " was not built";
    // Remove first: the file may be shared with the template prefix.
    fs::remove(target);
    fs::copy_file(source, target);
    if (paddedSize != 0) {
        ASSERT_LT(fs::file_size(target), paddedSize) << fixture << " is too large to pad";
        fs::resize_file(target, paddedSize);
    }
}

}  // namespace winetest
