/*
 * Bare system and library calls, each standing for one step of a tag; results go to volatile
 * variables or back to the caller.
 */
#include "Floor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
// Keeps the results, so that no call is left out.
const char* volatile gVariable;
volatile ssize_t gBytesRead;
}  // namespace

std::string DriverFilePath() { return std::string(getenv("ODBCSYSINI")) + "/odbcinst.ini"; }

void LookUpDriverFileVariables() {
    gVariable = getenv("ODBCSYSINI");
    gVariable = getenv("ODBCINSTINI");
}

void ReadDriverFileBare(const std::string& path) {
    char buffer[4096];
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A single read, so at most the first 4096 bytes count.
    gBytesRead = read(fd, buffer, sizeof buffer);
    close(fd);
}

InstallerFunction LookUpInstaller(void* module) {
    // Nothing is cached: each call pays for a dlsym, which gives null when the module lacks the
    // name.
    return reinterpret_cast<InstallerFunction>(dlsym(module, "SQLConfigDataSource"));
}
