// A growable text of bytes, always ended by a NUL that its length does not
// count. Running out of memory is remembered rather than reported at each
// step: the program checks OutOfMemory() where it matters.
#ifndef PLENK_TOOLS_WINTAGHOST_TEXT_H
#define PLENK_TOOLS_WINTAGHOST_TEXT_H

#include "tools/wintaghost/Win32.h"

class Text {
public:
    Text() = default;
    explicit Text(const char* text) { Append(text); }
    ~Text() { free(data_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    void Append(const char* bytes, size_t length);
    void Append(const char* text) { Append(text, strlen(text)); }
    void Append(const Text& text) { Append(text.Data(), text.Length()); }
    void AppendNumber(unsigned long number);
    void Assign(const char* bytes, size_t length) {
        Clear();
        Append(bytes, length);
    }
    void Clear() {
        length_ = 0;
        if (data_ != nullptr) data_[0] = '\0';
    }

    const char* Data() const { return data_ != nullptr ? data_ : ""; }
    size_t Length() const { return length_; }
    bool Empty() const { return length_ == 0; }
    char operator[](size_t at) const { return data_[at]; }

    static bool OutOfMemory();

private:
    char* data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

// ASCII alone: the tag's names are ASCII, and a host matches them without
// regard to case.
inline char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool EqualsNoCase(const char* left, size_t leftLength, const char* right);

#endif
