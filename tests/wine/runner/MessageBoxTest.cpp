// The message boxes for real: under Xvfb with a window manager, ADD with no
// loadable installer library shows the modal "ODBC Installer Error" box
// once, for its one add request; the test finds it by its caption, saves a screenshot, presses OK (Return), and sees
// the tag end with the DSN-file error.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kCaption[] = "ODBC Installer Error";
constexpr char kNoInstaller[] = "odbccp32=";

// A program that runs beside the test, ended (by its own id) when the test ends.
class Background {
public:
    Background(const std::vector<std::string>& command, const std::map<std::string, std::string>& environment,
               const fs::path& output = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            for (const auto& [name, value] : environment) {
                if (value.empty()) {
                    unsetenv(name.c_str());
                } else {
                    setenv(name.c_str(), value.c_str(), 1);
                }
            }
            if (!output.empty()) {
                FILE* file = std::fopen(output.c_str(), "w");
                if (file != nullptr) dup2(fileno(file), STDOUT_FILENO);
            }
            std::vector<char*> arguments;
            for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
            arguments.push_back(nullptr);
            execvp(arguments[0], arguments.data());
            _exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status, or nothing when it has not ended within the time.
    std::optional<int> Wait(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

class MessageBoxTest : public WinePrefixTest {
protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "xdotool", "import"}) {
            if (!FindProgram({program})) {
                GTEST_SKIP() << program << " is not installed: apt-get install xvfb openbox xdotool imagemagick";
            }
        }
        WinePrefixTest::SetUp();
    }

    // The windows with the caption, as xdotool finds them.
    std::vector<std::string> FindWindows(const std::map<std::string, std::string>& display) {
        return Lines(RunProgram({"xdotool", "search", "--name", std::string("^") + kCaption + "$"}, display, 10).output);
    }

    std::optional<std::string> WaitForWindow(const std::map<std::string, std::string>& display,
                                             std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> windows = FindWindows(display);
            if (!windows.empty()) return windows.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return std::nullopt;
    }
};

TEST_F(MessageBoxTest, AddWithoutInstallerShowsTheBoxOnceThenRaisesTheDsnFileError) {
    // A display of its own, named by Xvfb itself.
    int displayPipe[2];
    ASSERT_EQ(0, pipe(displayPipe));
    Background xvfb({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp"},
                    {});
    close(displayPipe[1]);
    std::string displayNumber;
    char c;
    while (read(displayPipe[0], &c, 1) == 1 && c != '\n') displayNumber += c;
    close(displayPipe[0]);
    ASSERT_FALSE(displayNumber.empty()) << "Xvfb did not start";
    const std::map<std::string, std::string> display = {{"DISPLAY", ":" + displayNumber}};

    // Without a window manager the box has no title bar and cannot be activated.
    Background windowManager({"openbox", "--sm-disable"}, display);

    std::map<std::string, std::string> hostEnvironment = wineEnvironment_;
    hostEnvironment["DISPLAY"] = ":" + displayNumber;
    hostEnvironment["WINEDLLOVERRIDES"] = kNoInstaller;
    const fs::path hostOutput = prefix_ / "host-output.txt";
    std::vector<std::string> command = {FindProgram({"wine", "wine-stable"}).value().string()};
    for (const std::string& argument : TagCommand({}, kShopAdd)) command.push_back(argument);
    Background host(command, hostEnvironment, hostOutput);

    const fs::path artifacts = GetLayout().artifacts;
    fs::create_directories(artifacts);
    for (int box = 1; box <= 1; ++box) {
        // Bounds on events, far beyond a start of Wine with a display on 2 busy cores.
        const auto window = WaitForWindow(display, std::chrono::seconds(120));
        ASSERT_TRUE(window.has_value()) << "message box " << box << " captioned \"" << kCaption << "\" not shown";
        // The tag is still waiting for the user.
        EXPECT_FALSE(host.Wait(std::chrono::seconds(0)).has_value()) << "the host ended while box " << box
                                                                      << " was shown";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it paint
        const fs::path screenshot = artifacts / ("installer-error-" + std::to_string(box) + ".png");
        EXPECT_EQ(0, RunProgram({"import", "-window", "root", screenshot.string()}, display, 30).exitStatus)
            << "screenshot " << screenshot;
        EXPECT_EQ(0, RunProgram({"xdotool", "windowactivate", "--sync", *window}, display, 10).exitStatus)
            << "activating box " << box;
        // A real key press (XTEST) to the active box: an event sent to the
        // window itself closes it on the press and leaves the release behind.
        EXPECT_EQ(0, RunProgram({"xdotool", "key", "Return"}, display, 10).exitStatus) << "pressing OK in box " << box;
        // Wait for this box to go before looking for the next one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> windows = FindWindows(display);
            if (std::find(windows.begin(), windows.end(), *window) == windows.end()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const auto exitStatus = host.Wait(std::chrono::seconds(120));
    ASSERT_TRUE(exitStatus.has_value()) << "the host did not end after the box";
    EXPECT_EQ(1, *exitStatus);
    std::ifstream output(hostOutput);
    const std::string text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::vector<std::string>{TagErrorLine("There is a problem to create the DSN file.")}, Lines(text));
    EXPECT_TRUE(FindWindows(display).empty()) << "a second box was shown";
}

}  // namespace
}  // namespace winetest
