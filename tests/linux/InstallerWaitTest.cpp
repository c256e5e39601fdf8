// The bound on a tag's wait for its process's turn at the installer, on the
// real stack: one tag of a host with 5 threads stays inside the setup
// library for 45 seconds; the 4 queued behind it each raise the create error
// after about 30 seconds of their own, instead of waiting for each other.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Sandbox.h"

namespace {

using linuxtest::Sandbox;

TEST(InstallerWaitTest, QueuedTagsGiveUpAfterThirtySecondsEach) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    Sandbox sandbox;
    sandbox.WriteDriverFile("MySQL");
    const std::string release = sandbox.Path("release");
    // Let go 45 s after the start: past the queued tags' 30 s, with 15 s for
    // the host to come up, which it does in well under one on 2 busy cores.
    std::thread releaser([&release] {
        std::this_thread::sleep_for(std::chrono::seconds(45));
        const int fd = open(release.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    });
    const linuxtest::RunResult result =
        sandbox.Run({PLENK_THREADED_HOST, PLENK_LIBRARY, "ADD", "held", "5", "1"}, {"PLENK_SETUP_HOLD=" + release});
    releaser.join();

    int errors = 0;
    std::vector<double> seconds;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("error held: ", 0) == 0) {
            ++errors;
            EXPECT_EQ(line, "error held: Error occurred in tag CFX_PLENK: There is a problem to create the DSN file.");
        } else if (line.rfind("end held ", 0) == 0) {
            seconds.push_back(std::stod(line.substr(9)) / 1e6);
        }
    }
    EXPECT_EQ(result.status, 1) << result.output << result.errors;
    EXPECT_EQ(errors, 4) << result.output;
    ASSERT_EQ(seconds.size(), 5u) << result.output;
    std::sort(seconds.begin(), seconds.end());
    // The bound is 30 s; 6 s more is the tolerance for a loaded machine.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GE(seconds[i], 29.0) << "a queued tag gave up early";
        EXPECT_LE(seconds[i], 36.0) << "a queued tag waited past the bound";
    }
    // Measured from its own start, which came after the releaser's.
    EXPECT_GT(seconds[4], seconds[3]) << "the held tag did not stay inside while the others gave up";
    EXPECT_GE(seconds[4], 30.0) << "the held tag did not stay inside";
}

}  // namespace
