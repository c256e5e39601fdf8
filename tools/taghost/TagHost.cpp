#include "TagHost.h"

#include <dlfcn.h>

#include <cctype>
#include <iostream>

#include "tools/taghost/HostRequest.h"
#include "tools/taghost/InstallerRecords.h"
#include "tools/taghost/RefusalHints.h"

namespace taghost {

namespace {

constexpr char kInstallerLinePrefix[] = "installer: ";
constexpr char kForeignException[] = "taghost: the tag library ended the tag with an exception of its own";

// The request object the library sees. It throws a CCFXException* from
// RaiseTagError to end the tag, or returns so that the tag goes on.
class Request : public HostRequest {
public:
    Request(const Attributes& attributes, OnError onError) : attributes_(attributes), onError_(onError) {}
    virtual ~Request() = default;

    int errors = 0;

    int IsAttributePresent(const char* name) override { return attributes_.count(UpperCase(name)) != 0 ? 1 : 0; }
    const char* GetAttributeValue(const char* name) override {
        auto found = attributes_.find(UpperCase(name));
        return found == attributes_.end() ? "" : found->second.c_str();
    }
    void RaiseTagError(const char* error, const char* detail) override {
        ++errors;
        std::cerr << (error != nullptr ? error : "") << ": " << (detail != nullptr ? detail : "") << std::endl;
        if (onError_ == OnError::Stop) throw &exception_;
    }
    // The library hands our exception back; ending the tag here is ours to do.
    void RaiseHostException(CCFXException* exception) override { throw exception; }

private:
    const Attributes& attributes_;
    OnError onError_;
    CCFXException exception_;
};

}  // namespace

std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TagLibrary::TagLibrary(const std::string& path) {
    if (path.empty()) {
        error_ = "the path of the tag library is empty";
        return;
    }
    // A bare name would be searched for; the host loads exactly the file named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = "cannot load the tag library " + path + ": " + dlerror();
        return;
    }
    entry_ = reinterpret_cast<Entry>(dlsym(handle_, "ProcessTagRequest"));
    if (entry_ == nullptr) error_ = "the tag library " + path + " has no ProcessTagRequest";
}

TagLibrary::~TagLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

int RunTag(const TagLibrary& library, const Attributes& attributes, OnError onError) {
    ClearInstallerRecords();
    Request request(attributes, onError);
    try {
        library.ProcessTagRequest()(&request);
    } catch (CCFXException*) {
        // The tag ended on an error already reported.
    } catch (...) {
        // Not the host's: a library that lets its own exception out has ended
        // the tag without a word, which the host reports in its place.
        std::cerr << kForeignException << std::endl;
        ++request.errors;
    }
    // The tag's texts are fixed; the installer's records say why it refused.
    if (request.errors != 0) {
        const std::vector<std::string> records = InstallerRecords();
        for (const std::string& record : records) std::cerr << kInstallerLinePrefix << record << "\n";
        for (const std::string& hint : RefusedAddHints(attributes, records)) std::cerr << hint << "\n";
    }
    return request.errors;
}

}  // namespace taghost
