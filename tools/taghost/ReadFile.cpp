#include "ReadFile.h"

#include <fcntl.h>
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

bool ReadWholeFile(const std::string& path, std::string& text)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool read = ReadToEnd(descriptor, text);
    const int reason = errno;
    close(descriptor);
    errno = reason;
    return read;
}

}  // namespace taghost
