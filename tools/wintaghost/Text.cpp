/*
 * Grows a text's buffer by doubling, and keeps one flag for the whole program that a failed growth
 * sets and nothing clears.
 */
#include "tools/wintaghost/Text.h"

namespace {
bool g_outOfMemory = false;
}

bool Text::OutOfMemory() { return g_outOfMemory; }

void Text::Append(const char* bytes, size_t length) {
    if (length_ + length + 1 > capacity_) {
        // The extra byte is for the NUL: 63 bytes fit the first 64, while 64 bytes need 65 and
        // take 128.
        size_t capacity = capacity_ < 64 ? 64 : capacity_;
        while (capacity < length_ + length + 1) capacity *= 2;
        char* grown = static_cast<char*>(realloc(data_, capacity));
        if (grown == nullptr) {
            g_outOfMemory = true;
            return;
        }
        data_ = grown;
        capacity_ = capacity;
    }
    if (length != 0) memcpy(data_ + length_, bytes, length);
    length_ += length;
    data_[length_] = '\0';
}

void Text::AppendNumber(unsigned long number) {
    char digits[24];
    char* start = digits + sizeof digits;
    // Digits are written from the back of the buffer; testing after the first one makes 0 come out
    // as "0".
    do {
        *--start = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    Append(start, static_cast<size_t>(digits + sizeof digits - start));
}

bool EqualsNoCase(const char* left, size_t leftLength, const char* right) {
    for (size_t i = 0; i < leftLength; ++i) {
        if (right[i] == '\0' || UpperCase(left[i]) != UpperCase(right[i])) return false;
    }
    return right[leftLength] == '\0';
}
