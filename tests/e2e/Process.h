// Runs a program as a test's client would: arguments passed as they are (no
// shell), standard input from a string, both outputs captured.
#ifndef PLENK_TESTS_E2E_PROCESS_H
#define PLENK_TESTS_E2E_PROCESS_H

#include <string>
#include <vector>

namespace e2e {

struct ProcessResult {
    int status;  // the exit status, or 128 + the signal that ended it
    std::string output;
    std::string errors;
};

ProcessResult Run(const std::vector<std::string>& arguments, const std::string& input = "");

}  // namespace e2e

#endif
