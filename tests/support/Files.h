// Whole files as texts, byte for byte.
#ifndef PLENK_TESTS_SUPPORT_FILES_H
#define PLENK_TESTS_SUPPORT_FILES_H

#include <string>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file's contents; throws std::runtime_error when it cannot.
void WriteFile(const std::string& path, const std::string& text);

}  // namespace testsupport

#endif
