// A host that forks while one of its threads is inside a tag, as a server
// that starts a helper process without exec does, and then runs a tag in the
// child.
//
//   forking_host LIBRARY HOLD_PATH
//
// A thread runs an ADD of the data source "held", which the recording setup
// library keeps inside ConfigDSN until HOLD_PATH exists (PLENK_SETUP_HOLD);
// once it is inside, the host forks, and the child runs an ADD of "child"
// and ends (within 20 s, or SIGALRM ends it). The parent then releases the
// held tag. Standard output: "child exit N" or "child signal N", then
// "held errors N".
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tools/taghost/TagHost.h"

namespace {

taghost::Attributes AddOf(const std::string& name) {
    return {{"ACTION", "ADD"},          {"DSN", "DSN=" + name},   {"SERVER", "SERVER=db"},
            {"DATABASE", "DATABASE=d"}, {"USERNAME", "UID=u"},    {"PASSWORD", "PWD=p"},
            {"PORT", "PORT=3306"},      {"OPTION", "OPTION=3"}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: forking_host LIBRARY HOLD_PATH\n");
        return 2;
    }
    taghost::TagLibrary library(argv[1]);
    if (!library.Loaded()) {
        std::fprintf(stderr, "%s\n", library.Error().c_str());
        return 2;
    }
    const std::string holdPath = argv[2];
    const std::string insidePath = holdPath + ".inside";

    int heldErrors = -1;
    std::thread held([&] { heldErrors = taghost::RunTag(library, AddOf("held"), taghost::OnError::Continue); });
    for (int waited = 0; waited < 3000 && access(insidePath.c_str(), F_OK) != 0; ++waited) usleep(10000);
    if (access(insidePath.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "the held tag never reached the setup library\n");
        return 2;
    }

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        const int errors = taghost::RunTag(library, AddOf("child"), taghost::OnError::Continue);
        std::fflush(nullptr);
        _exit(errors == 0 ? 0 : 1);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);

    const int release = open(holdPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (release >= 0) close(release);
    held.join();

    if (child < 0) {
        std::printf("fork failed\n");
    } else if (WIFEXITED(status)) {
        std::printf("child exit %d\n", WEXITSTATUS(status));
    } else {
        std::printf("child signal %d\n", WTERMSIG(status));
    }
    std::printf("held errors %d\n", heldErrors);
    return 0;
}
