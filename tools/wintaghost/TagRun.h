// The tag library, loaded by path, and one occurrence of the tag run on it
// as a host runs it, with what follows a refusal: the installer's records
// and, for a refused ADD, the registry view's missing driver.
#ifndef PLENK_TOOLS_WINTAGHOST_TAG_RUN_H
#define PLENK_TOOLS_WINTAGHOST_TAG_RUN_H

#include "tools/wintaghost/Text.h"

enum class OnError { Stop, Continue };

// The attributes of one occurrence: names matched without regard to case;
// of a name given twice the last value counts. Kept off the stack, whose
// frames here stay under a page.
class Attributes {
public:
    Attributes() = default;
    ~Attributes() { free(entries_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    // False when memory runs out.
    bool Set(const char* name, size_t nameLength, const char* value, size_t valueLength);
    // The value, NUL-terminated, valid until the next Set; null when absent.
    const char* Find(const char* name) const;
    void Clear() {
        count_ = 0;
        text_.Clear();
    }

private:
    struct Entry {
        size_t name, value;  // offsets into text_, each ended by a NUL
    };
    Text text_;
    Entry* entries_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

class TagLibrary {
public:
    using Entry = void(__cdecl*)(void* request);
    // Loads the library: a bare name from taghost.exe's own directory, a
    // path as given. On failure `error` says why and Loaded() is false.
    explicit TagLibrary(const char* path);
    bool Loaded() const { return entry_ != nullptr; }
    const Text& Error() const { return error_; }
    Entry ProcessTagRequest() const { return entry_; }

private:
    Entry entry_ = nullptr;
    Text error_;
};

// Runs one occurrence; each error it raises goes to standard error as
// "title: detail". After one that raised an error: each record of the ODBC
// installer that the library loaded, "installer: message", and for an ADD
// a line for each of its values that holds no '=' (as the Linux taghost
// does) and one when no driver "MySQL" is registered in this process's
// registry view. Returns the number of errors raised.
int RunTag(const TagLibrary& library, const Attributes& attributes, OnError onError);

#endif
