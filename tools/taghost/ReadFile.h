// Reading a whole file, or standard input, into memory.
#ifndef PLENK_TOOLS_TAGHOST_READ_FILE_H
#define PLENK_TOOLS_TAGHOST_READ_FILE_H

#include <sys/types.h>

#include <string>

namespace taghost {

// Appends what remains to be read from `descriptor` to `text`. Returns false
// with errno set when a read fails or memory runs out.
bool ReadToEnd(int descriptor, std::string& text);

// Reads the file at `path` whole. Returns false with errno set when it cannot
// be opened or read.
bool ReadWholeFile(const std::string& path, std::string& text);

// As above, and `mode` is the mode of the file read (fstat of the descriptor
// read from, so it is that file's and not one renamed into its place since).
bool ReadWholeFile(const std::string& path, std::string& text, mode_t& mode);

}  // namespace taghost

#endif
