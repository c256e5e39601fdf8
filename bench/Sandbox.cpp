/*
 * Builds the throwaway ODBC configuration that the benchmarks run in, and the texts that fill it.
 * MakeOdbcSandbox must come first: it sets the directory that the subdirectories go under and that
 * is deleted at exit. The remaining functions only compose strings, so the caller decides when a
 * file is written.
 */
#include "Sandbox.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

std::string gSandbox;

void RemoveSandbox() {
    std::error_code ignored;
    if (!gSandbox.empty()) std::filesystem::remove_all(gSandbox, ignored);
}

}  // namespace

const std::string& MakeOdbcSandbox(const std::string& driverFileText) {
    if (gSandbox.empty()) {
        const char* parent = getenv("PLENK_BENCH_DIRECTORY");
        const std::filesystem::path base =
            parent != nullptr && *parent != '\0' ? std::filesystem::path(parent) : std::filesystem::temp_directory_path();
        // mkdtemp replaces the six X's in place, so the string's own buffer is passed and then
        // holds the real path.
        std::string pattern = (base / "plenk-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        gSandbox = pattern;
        // Registered only when the directory is made, so repeated calls add no second handler.
        std::atexit(RemoveSandbox);
    }
    std::ofstream(gSandbox + "/odbcinst.ini") << driverFileText;
    // Append mode creates the file if absent but keeps its contents on a later call, whereas
    // odbcinst.ini above is rewritten each time.
    std::ofstream(gSandbox + "/odbc.ini", std::ios::app);
    // The host's own file: a password is never added to one that every account may read.
    chmod((gSandbox + "/odbc.ini").c_str(), 0600);
    setenv("ODBCSYSINI", gSandbox.c_str(), 1);
    return gSandbox;
}

std::string UsualDriverFile(const std::string& setupLibrary) {
    std::string text =
        "[MariaDB Unicode]\n"
        "Driver=libmaodbc.so\n"
        "Description=MariaDB Connector/ODBC(Unicode)\n"
        "Threading=0\n"
        "UsageCount=1\n"
        "\n"
        "[MySQL]\n"
        "Description=MariaDB Connector/ODBC as MySQL\n"
        "Driver=libmaodbc.so\n";
    // Lands in [MySQL] because that section is still the last one open.
    if (!setupLibrary.empty()) text += "Setup=" + setupLibrary + "\n";
    text += "UsageCount=1\n";
    return text;
}

std::string MakeSandboxSubdirectory(const std::string& name, const std::string& driverFileText) {
    const std::string directory = gSandbox + "/" + name;
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/odbcinst.ini") << driverFileText;
    std::ofstream(directory + "/odbc.ini", std::ios::app);
    chmod((directory + "/odbc.ini").c_str(), 0600);
    return directory;
}

std::string DataSourceSection(const std::string& name) {
    return "[" + name +
           "]\nDriver=MySQL\nSERVER=127.0.0.1\nDATABASE=sales\nUID=app\nPWD=secret\nPORT=3306\nOPTION=3\n\n";
}

std::string DataSourceFileText(int count, const std::vector<std::string>& names) {
    std::string text;
    // If the names alone reach the count, this is zero or less and every name is placed in the
    // first pass.
    const int others = count - static_cast<int>(names.size());
    size_t placed = 0;
    for (int source = 0; source < others || placed < names.size(); ++source) {
        // Name k goes after (k + 1) / (names + 1) of the others.
        while (placed < names.size() &&
               static_cast<long long>(source) * static_cast<long long>(names.size() + 1) >=
                   static_cast<long long>(placed + 1) * others) {
            // With a count of 11 and two names there are 9 others: the first name goes in at
            // source 3 (3 * 3 >= 1 * 9), the second at source 6 (6 * 3 >= 2 * 9).
            text += DataSourceSection(names[placed++]);
        }
        if (source >= others) continue;
        const std::string number = std::to_string(source + 1);
        text += "[source" + number + "]\nDriver=MySQL\nSERVER=db" + number +
                ".example\nDATABASE=sales\nUID=app\nPWD=secret\nPORT=3306\nOPTION=3\n\n";
    }
    return text;
}
