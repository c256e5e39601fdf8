// _mbsicmp where the library meets only the ASCII words ADD and REMOVE:
// ASCII letters fold, and a byte of 0x80 or above matches only itself, so it
// never matches either word.
#include "platform/Platform.h"

namespace platform {

int _mbsicmp(const unsigned char* left, const unsigned char* right) {
    for (;; ++left, ++right) {
        unsigned char l = *left;
        unsigned char r = *right;
        if (l >= 'a' && l <= 'z') l = static_cast<unsigned char>(l - 'a' + 'A');
        if (r >= 'a' && r <= 'z') r = static_cast<unsigned char>(r - 'a' + 'A');
        if (l != r) return l < r ? -1 : 1;
        if (l == '\0') return 0;
    }
}

}  // namespace platform
