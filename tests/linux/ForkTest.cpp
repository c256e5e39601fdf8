// A child forked without exec while another thread of its parent is inside a
// tag: PLENK's process-wide installer lock, held by a thread that does not
// exist in the child, is free there, so the child's own tag completes; the
// parent's held tag completes too.
#include <gtest/gtest.h>

#include <string>

#include "Sandbox.h"

namespace {

using linuxtest::Sandbox;

TEST(ForkTest, TheChildsOwnTagCompletesWhileTheParentsIsInside) {
    PLENK_SKIP_WITHOUT_UNIXODBC();
    Sandbox sandbox;
    sandbox.WriteDriverFile("MySQL");
    const std::string hold = sandbox.Path("release");
    const linuxtest::RunResult result =
        sandbox.Run({PLENK_FORKING_HOST, PLENK_LIBRARY, hold}, {"PLENK_SETUP_HOLD=" + hold});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, "child exit 0\nheld errors 0\n") << result.errors;
    // The child's ADD reached the setup library, from the child.
    bool childAdded = false;
    for (const std::string& line : sandbox.RecordLines()) {
        if (line.find("DSN=child\\0") != std::string::npos) childAdded = true;
    }
    EXPECT_TRUE(childAdded);
}

}  // namespace
