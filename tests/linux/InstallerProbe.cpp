// installer_probe: loads a PLENK.so, runs one tag occurrence through it and
// reports which copies of the ODBC installer library the process holds.
//
//   installer_probe [--again-in=DIR | --again-after=COMMAND] LIBRARY [NAME=VALUE ...]
//
// With --again-in the occurrence runs a second time after the probe has made
// DIR its working directory, as a host may between two pages; with
// --again-after, after the shell command COMMAND has run to its end, as
// another program may change the system between two pages.
//
// Standard output, one line each:
//   tag-error <detail>          each error the tag raised (the tag goes on after one)
//   mapped <file>               each libodbcinst* file mapped in /proc/self/maps, real path
//   references <file> <n>       load references held on that file: the probe takes one
//                               more with dlopen(RTLD_NOLOAD) and gives references back
//                               until the file is unmapped; "n+" when it stayed mapped
// Standard error carries what the library itself writes (its message lines).
// Exit status 0 when the report was made, 2 for a usage or loading problem.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tools/taghost/HostRequest.h"

namespace {

class ProbeRequest : public HostRequest {
public:
    explicit ProbeRequest(const std::map<std::string, std::string>& attributes) : attributes_(attributes) {}
    virtual ~ProbeRequest() = default;

    int IsAttributePresent(const char* name) override { return attributes_.count(name) != 0 ? 1 : 0; }
    const char* GetAttributeValue(const char* name) override {
        auto found = attributes_.find(name);
        return found == attributes_.end() ? "" : found->second.c_str();
    }
    // Returns, so that every error of the occurrence is reported.
    void RaiseTagError(const char*, const char* detail) override {
        std::cout << "tag-error " << (detail != nullptr ? detail : "") << "\n";
    }
    void RaiseHostException(CCFXException* exception) override { throw exception; }

private:
    const std::map<std::string, std::string>& attributes_;
};

bool IsInstallerFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    return path.compare(slash == std::string::npos ? 0 : slash + 1, 11, "libodbcinst") == 0;
}

std::set<std::string> MappedInstallerFiles() {
    std::set<std::string> files;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t path = line.find('/');
        if (path == std::string::npos) continue;
        const std::string file = line.substr(path);
        if (IsInstallerFile(file)) files.insert(file);
    }
    return files;
}

// The references held on a mapped file, found by giving them back one by one.
std::string ReferencesOn(const std::string& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return "unknown";
    for (int released = 0; released < 16; ++released) {
        if (dlclose(handle) != 0) return std::to_string(released) + "+";
        if (MappedInstallerFiles().count(file) == 0) return std::to_string(released);
    }
    return "16+";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string againInOption = "--again-in=";
    const std::string againAfterOption = "--again-after=";
    std::string againIn;
    std::string againAfter;
    if (argc > 1 && std::string(argv[1]).rfind(againInOption, 0) == 0) {
        againIn = argv[1] + againInOption.size();
        --argc;
        ++argv;
    } else if (argc > 1 && std::string(argv[1]).rfind(againAfterOption, 0) == 0) {
        againAfter = argv[1] + againAfterOption.size();
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::cerr << "Usage: installer_probe [--again-in=DIR | --again-after=COMMAND] LIBRARY [NAME=VALUE ...]\n";
        return 2;
    }
    std::map<std::string, std::string> attributes;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        if (equals == 0 || equals == std::string::npos) {
            std::cerr << "installer_probe: attribute " << i - 1 << " is not of the form NAME=VALUE\n";
            return 2;
        }
        attributes[argument.substr(0, equals)] = argument.substr(equals + 1);
    }

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::cerr << "installer_probe: cannot load " << argv[1] << ": " << dlerror() << "\n";
        return 2;
    }
    using Entry = void (*)(CTagRequest*);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "ProcessTagRequest"));
    if (entry == nullptr) {
        std::cerr << "installer_probe: " << argv[1] << " has no ProcessTagRequest\n";
        return 2;
    }

    ProbeRequest request(attributes);
    for (int run = againIn.empty() && againAfter.empty() ? 1 : 2; run > 0; --run) {
        try {
            entry(&request);
        } catch (CCFXException*) {
        }
        std::cout.flush();
        std::cerr.flush();
        if (run == 2 && !againIn.empty() && chdir(againIn.c_str()) != 0) {
            std::cerr << "installer_probe: cannot change to " << againIn << "\n";
            return 2;
        }
        if (run == 2 && !againAfter.empty() && std::system(againAfter.c_str()) != 0) {
            std::cerr << "installer_probe: the command given with --again-after failed\n";
            return 2;
        }
    }

    const std::set<std::string> mapped = MappedInstallerFiles();
    std::ostringstream report;
    for (const std::string& file : mapped) report << "mapped " << file << "\n";
    // The library is not told; it is not called again.
    for (const std::string& file : mapped) report << "references " << file << " " << ReferencesOn(file) << "\n";
    std::cout << report.str();
    return 0;
}
