#include "tag/CString.h"

namespace {

// The compiler's own forms of strlen and memcpy: no C library header is at
// hand on every target, and byte loops cost several times as much on long values.
unsigned TextLength(const char* text) {
    if (text == nullptr) return 0;
    const decltype(sizeof 0) length = __builtin_strlen(text);
    if (length >= static_cast<unsigned>(-1)) throw CMemoryException();  // more than a counted string holds
    return static_cast<unsigned>(length);
}

void CopyBytes(char* target, const char* source, unsigned count) {
    if (count != 0) __builtin_memcpy(target, source, count);
}

// The first buffer holds the usual installer list (a data source's seven
// pairs, under a hundred bytes) whole, so that building it allocates once;
// beyond it the buffer doubles.
constexpr unsigned kFirstCapacity = 128;

}  // namespace

CString::CString(const char* text) { Append(text, TextLength(text)); }

CString::CString(const CString& other) { Append(other.data_, other.length_); }

CString& CString::operator=(const CString& other) {
    if (this != &other) {
        CString copy(other);
        Swap(copy);
    }
    return *this;
}

void CString::Swap(CString& other) {
    char* data = other.data_;
    other.data_ = data_;
    data_ = data;
    unsigned value = other.length_;
    other.length_ = length_;
    length_ = value;
    value = other.capacity_;
    other.capacity_ = capacity_;
    capacity_ = value;
}

CString::~CString() { ::operator delete(data_); }

// Where the bytes do not fit: a larger buffer, or an exception when the
// length would no longer fit a counted string.
void CString::AppendGrowing(const char* bytes, decltype(sizeof 0) count) {
    if (count >= static_cast<unsigned>(-1) - length_) throw CMemoryException();
    const unsigned size = static_cast<unsigned>(count);
    const unsigned needed = length_ + size + 1;
    if (needed <= capacity_) {
        CopyBytes(data_ + length_, bytes, size);
    } else {
        unsigned capacity = capacity_ < kFirstCapacity ? kFirstCapacity : capacity_;
        while (capacity < needed) {
            capacity = capacity * 2 > capacity ? capacity * 2 : needed;
        }
        // Where operator new returns null instead of throwing (msvcrt), the
        // string raises its own exception, as the framework's does. Compilers
        // take operator new never to return null and drop a plain check, so
        // the result is read back through a volatile.
        char* volatile allocated = static_cast<char*>(::operator new(capacity));
        char* data = allocated;
        if (data == nullptr) throw CMemoryException();
        // The appended bytes may lie inside the old contents: copy before freeing.
        CopyBytes(data, data_, length_);
        CopyBytes(data + length_, bytes, size);
        ::operator delete(data_);
        data_ = data;
        capacity_ = capacity;
    }
    length_ += size;
    data_[length_] = '\0';
}

CString operator+(const CString& left, const char* right) {
    CString result(left);
    result += right;
    return result;
}
