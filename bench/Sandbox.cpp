#include "Sandbox.h"

#include <stdlib.h>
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
        std::string pattern = (std::filesystem::temp_directory_path() / "plenk-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        gSandbox = pattern;
        std::atexit(RemoveSandbox);
    }
    std::ofstream(gSandbox + "/odbcinst.ini") << driverFileText;
    std::ofstream(gSandbox + "/odbc.ini", std::ios::app);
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
    if (!setupLibrary.empty()) text += "Setup=" + setupLibrary + "\n";
    text += "UsageCount=1\n";
    return text;
}
