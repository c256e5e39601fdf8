// A counted 8-bit string, as the class framework's CString: it may hold NUL
// bytes inside its contents, is always followed by one terminating NUL, takes
// a null pointer as the empty text, and throws CMemoryException when memory
// runs out.
#ifndef PLENK_TAG_CSTRING_H
#define PLENK_TAG_CSTRING_H

class CMemoryException {};

class CString {
public:
    CString() = default;
    CString(const char* text);  // NOLINT: implicit, as the framework's
    CString(const CString& other);
    CString& operator=(const CString& other);
    ~CString();

    // The appends are inline where the bytes fit: the installer list is built
    // of them, a few bytes at a time.
    CString& operator+=(const char* text) {
        if (text != nullptr) Append(text, __builtin_strlen(text));
        return *this;
    }
    CString& operator+=(char character) {
        Append(&character, 1);
        return *this;
    }

    unsigned GetLength() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }
    operator const char*() const { return data_ != nullptr ? data_ : ""; }

private:
    void Append(const char* bytes, decltype(sizeof 0) count) {
        if (count < capacity_ - length_) {
            if (count != 0) __builtin_memcpy(data_ + length_, bytes, count);
            length_ += static_cast<unsigned>(count);
            data_[length_] = '\0';
        } else {
            AppendGrowing(bytes, count);
        }
    }
    void AppendGrowing(const char* bytes, decltype(sizeof 0) count);
    void Swap(CString& other);

    char* data_ = nullptr;
    unsigned length_ = 0;
    unsigned capacity_ = 0;
};

CString operator+(const CString& left, const char* right);

#endif
