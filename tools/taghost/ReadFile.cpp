/*
 * Collects a descriptor's bytes in a string, chunk by chunk until read returns 0; the overloads
 * that take a path open the file, hand it to ReadToEnd and report failure through errno as it
 * does.
 */
#include "ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace taghost {

bool ReadToEnd(int descriptor, std::string& text)
{
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(descriptor, chunk, sizeof chunk);
        if (got == 0)
            return true;
        if (got < 0) {
            // A signal interrupted the read before any byte came; trying again loses nothing.
            if (errno == EINTR)
                continue;
            return false;
        }
        try {
            text.append(chunk, static_cast<size_t>(got));
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return false;
        }
    }
}

bool ReadWholeFile(const std::string& path, std::string& text, mode_t& mode)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    bool read = ReadToEnd(descriptor, text);
    struct stat status;
    if (read && fstat(descriptor, &status) != 0)
        read = false;
    // close may overwrite errno, so the reason of an earlier failure is carried across it.
    const int reason = errno;
    close(descriptor);
    errno = reason;
    if (read)
        mode = status.st_mode;
    return read;
}

bool ReadWholeFile(const std::string& path, std::string& text)
{
    mode_t mode = 0;
    return ReadWholeFile(path, text, mode);
}

}  // namespace taghost
