/*
 * Points unixODBC at a scratch directory through environment variables and parses the ini files
 * found there. The constructor saves the old variables before it sets its own, and the destructor
 * deletes the directory and puts them back. Clear empties the directory between tests but leaves
 * the variables alone.
 */
#include "tests/e2e/Sandbox.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

static std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    // For " a b\t" first is 1 and the last non-blank 3, so 3 characters are kept: "a b".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

IniSections ParseIni(const std::string& text)
{
    IniSections sections;
    IniEntries* current = nullptr;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // A repeated header goes on filling the same entries. The pointer stays valid because
            // map elements never move on insertion.
            current = &sections[line.substr(1, line.find(']') - 1)];
            continue;
        }
        size_t equals = line.find('=');
        std::string key = Trim(line.substr(0, equals));
        // Only the first '=' splits: "PWD=a=b" gives the value "a=b". A line without one becomes a
        // key with an empty value.
        std::string value = equals == std::string::npos ? "" : Trim(line.substr(equals + 1));
        if (current == nullptr)
            current = &sections[""];
        current->emplace_back(key, value);
    }
    return sections;
}

static const char* const SandboxVariables[] = {"ODBCSYSINI", "ODBCINSTINI", "ODBCINI", "HOME"};

Sandbox::Sandbox()
{
    char pattern[] = "/tmp/plenk-sandbox-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot create a scratch directory");
    directory_ = pattern;
    for (const char* name : SandboxVariables) {
        const char* value = std::getenv(name);
        // The flag tells an unset variable from an empty one, so the destructor knows which to
        // unset.
        savedEnvironment_[name] = {value != nullptr, value != nullptr ? value : ""};
        unsetenv(name);
    }
    setenv("ODBCSYSINI", directory_.c_str(), 1);
    setenv("HOME", directory_.c_str(), 1);
    // unixODBC finds the user's file through the password database, not HOME.
    setenv("ODBCINI", UserDataSources().c_str(), 1);
}

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

Sandbox& Sandbox::OfThisProcess()
{
    static Sandbox sandbox;
    return sandbox;
}

void Sandbox::Clear()
{
    // FTW_DEPTH visits contents before their directory, which remove needs empty; FTW_PHYS removes
    // links without following them.
    nftw(directory_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    // The walk deleted the directory itself too, and the environment still names this path.
    mkdir(directory_.c_str(), 0700);
}

Sandbox::~Sandbox()
{
    nftw(directory_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    for (const auto& saved : savedEnvironment_) {
        if (saved.second.first)
            setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
        else
            unsetenv(saved.first.c_str());
    }
}

}  // namespace e2e
