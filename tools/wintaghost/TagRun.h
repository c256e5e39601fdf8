// The tag library, loaded by path, and one occurrence of the tag run on it
// as a host runs it, with what follows a refusal: the installer's records
// and, for a refused ADD, the registry view's missing driver.
#ifndef PLENK_TOOLS_WINTAGHOST_TAG_RUN_H
#define PLENK_TOOLS_WINTAGHOST_TAG_RUN_H

#include "tools/wintaghost/Text.h"

enum class OnError { Stop, Continue };

// The attributes of one occurrence: names matched without regard to case;
// of a name given twice the last value counts.
class Attributes {
public:
    static constexpr int kMost = 64;
    // False when there are kMost already.
    bool Set(const char* name, size_t nameLength, const char* value, size_t valueLength);
    const Text* Find(const char* name) const;
    void Clear() { count_ = 0; }

private:
    Text names_[kMost];
    Text values_[kMost];
    int count_ = 0;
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
// a line when no driver "MySQL" is registered in this process's registry
// view. Returns the number of errors raised.
int RunTag(const TagLibrary& library, const Attributes& attributes, OnError onError);

#endif
