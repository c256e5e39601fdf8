// The version resources of the shipped DLLs, read back under Wine through
// version.dll (GetFileVersionInfoA, VerQueryValueA) and compared with the
// project's version, which the build passes in PLENK_VERSION.
#include <cstdlib>
#include <sstream>

#include "WineSupport.h"

namespace winetest {
namespace {

struct VersionCase {
    const char* name;
    std::string fixture;  // the image, from the fixtures; empty: PLENK.dll in C:\host
    std::string fileName;
    std::string description;
};

// The project's version with four parts, as FILEVERSION holds it.
std::string FourPartVersion(const std::string& version) {
    std::stringstream parts(version);
    std::string part;
    std::vector<std::string> numbers;
    while (std::getline(parts, part, '.')) numbers.push_back(part);
    while (numbers.size() < 4) numbers.push_back("0");
    return numbers[0] + "." + numbers[1] + "." + numbers[2] + "." + numbers[3];
}

class VersionTest : public WinePrefixTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, CarriesTheProjectVersion) {
    const VersionCase& test = GetParam();
    const char* projectVersion = std::getenv("PLENK_VERSION");
    ASSERT_TRUE(projectVersion != nullptr && *projectVersion != '\0') << "PLENK_VERSION is not set";
    PlaceFixture("versionreader.exe", hostDirectory_ / "versionreader.exe");
    std::string image = std::string(kHostDirectory) + "\\PLENK.dll";
    if (!test.fixture.empty()) {
        PlaceFixture(test.fixture, hostDirectory_ / test.fixture);
        image = std::string(kHostDirectory) + "\\" + test.fixture;
    }

    const Result result = Wine({std::string(kHostDirectory) + "\\versionreader.exe", image});

    ASSERT_EQ(0, result.exitStatus) << image << " has no version resource: " << result.output;
    const std::vector<std::string> expected = {
        "FILEVERSION " + FourPartVersion(projectVersion),
        "PRODUCTVERSION " + FourPartVersion(projectVersion),
        "FILETYPE 2",  // a DLL
        "CompanyName=The PLENK developers",
        "FileDescription=" + test.description,
        std::string("FileVersion=") + projectVersion,
        "InternalName=" + test.fileName.substr(0, test.fileName.rfind('.')),
        "LegalCopyright=Copyright (C) 2026 The PLENK developers",
        "OriginalFilename=" + test.fileName,
        "ProductName=PLENK",
        std::string("ProductVersion=") + projectVersion,
    };
    EXPECT_EQ(expected, Lines(result.output));
}

INSTANTIATE_TEST_SUITE_P(
    Wine, VersionTest,
    ::testing::Values(VersionCase{"TagLibrary", "", "PLENK.dll", "PLENK tag library: ODBC data sources for MySQL"},
                      VersionCase{"SetupLibrary", "plenksetup.dll", "plenksetup.dll",
                                  "PLENK ODBC driver setup library (ConfigDSN)"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winetest
