// The least tag host: a tag library loaded by path, and one request object per
// tag occurrence.
#ifndef PLENK_TOOLS_TAGHOST_TAG_HOST_H
#define PLENK_TOOLS_TAGHOST_TAG_HOST_H

#include <map>
#include <string>

#include "host/TagRequest.h"

namespace taghost {

enum class OnError { Stop, Continue };

// Attribute names in upper case; the host matches them without regard to case.
using Attributes = std::map<std::string, std::string>;
std::string UpperCase(std::string text);

class TagLibrary {
public:
    using Entry = void (*)(CTagRequest*);
    // Loads the library at `path` and finds its ProcessTagRequest; on failure
    // `error` says why and Loaded() is false.
    explicit TagLibrary(const std::string& path);
    ~TagLibrary();
    TagLibrary(const TagLibrary&) = delete;
    TagLibrary& operator=(const TagLibrary&) = delete;

    bool Loaded() const { return entry_ != nullptr; }
    const std::string& Error() const { return error_; }
    Entry ProcessTagRequest() const { return entry_; }

private:
    void* handle_ = nullptr;
    Entry entry_ = nullptr;
    std::string error_;
};

// Runs one occurrence of the tag; each error it raises is written to standard
// error as "title: detail". When it raised one, each error record that the
// loaded ODBC installer holds from this occurrence follows as
// "installer: message", and after a refused ADD what RefusedAddHints says
// (RefusalHints.h). An exception of the library's own that ends the tag
// is reported and counted as an error. Returns the number of errors raised.
int RunTag(const TagLibrary& library, const Attributes& attributes, OnError onError);

}  // namespace taghost

#endif
