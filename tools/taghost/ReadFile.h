// Reading a whole file, or standard input, into memory.
#ifndef PLENK_TOOLS_TAGHOST_READ_FILE_H
#define PLENK_TOOLS_TAGHOST_READ_FILE_H

#include <string>

namespace taghost {

// Appends what remains to be read from `descriptor` to `text`. Returns false
// with errno set when a read fails or memory runs out.
bool ReadToEnd(int descriptor, std::string& text);

// Reads the file at `path` whole. Returns false with errno set when it cannot
// be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text);

}  // namespace taghost

#endif
