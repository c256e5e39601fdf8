// The version resources of the shipped images, read back under Wine through
// version.dll (GetFileVersionInfoA, VerQueryValueA) and compared with the
// project's version, which the build passes in PLENK_VERSION.
#include <cstdlib>
#include <sstream>

#include "WineSupport.h"

namespace winetest {
namespace {

// Decides how the file gets into C:\host: kTagLibrary is there already, since
// WinePrefixTest::SetUp copies PLENK.dll in, while the test body copies the other three from where
// the build left them.
enum class Image { kTagLibrary, kFixture, kDriverTool, kTagHost };

struct VersionCase {
    const char* name;
    Image image;
    std::string fileName;  // also the fixture's, for Image::kFixture
    std::string description;  // without the bitness that ends it
    const char* fileType;     // 1 an application, 2 a DLL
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
    // Fatal, because the lines below build std::string objects from this pointer, which must not
    // be null.
    ASSERT_TRUE(projectVersion != nullptr && *projectVersion != '\0') << "PLENK_VERSION is not set";
    PlaceFixture("versionreader.exe", hostDirectory_ / "versionreader.exe");
    if (test.image == Image::kFixture) PlaceFixture(test.fileName, hostDirectory_ / test.fileName);
    if (test.image == Image::kDriverTool) fs::copy_file(GetLayout().driverTool, hostDirectory_ / test.fileName);
    if (test.image == Image::kTagHost) fs::copy_file(GetLayout().tagHost, hostDirectory_ / test.fileName);
    const std::string image = std::string(kHostDirectory) + "\\" + test.fileName;

    const Result result = Wine({std::string(kHostDirectory) + "\\versionreader.exe", image});

    ASSERT_EQ(0, result.exitStatus) << image << " has no version resource: " << result.output;
    const std::vector<std::string> expected = {
        "FILEVERSION " + FourPartVersion(projectVersion),
        "PRODUCTVERSION " + FourPartVersion(projectVersion),
        std::string("FILETYPE ") + test.fileType,
        "CompanyName=the PLENK authors",
        "FileDescription=" + test.description + " (" + ImageBitness() + ")",
        std::string("FileVersion=") + projectVersion,
        "InternalName=" + test.fileName.substr(0, test.fileName.rfind('.')),
        "LegalCopyright=Copyright (c) the PLENK authors",
        "OriginalFilename=" + test.fileName,
        "ProductName=PLENK",
        std::string("ProductVersion=") + projectVersion,
    };
    EXPECT_EQ(expected, Lines(result.output));
}

// The case names end the test names, so they must be unique and hold no spaces or hyphens, which
// gtest rejects there. TestDirectoryName also builds the prefix's directory from them.
INSTANTIATE_TEST_SUITE_P(
    Wine, VersionTest,
    ::testing::Values(
        VersionCase{"TagLibrary", Image::kTagLibrary, "PLENK.dll", "PLENK tag library: ODBC data sources for MySQL",
                    "2"},
        VersionCase{"SetupLibrary", Image::kFixture, "plenksetup.dll", "PLENK ODBC driver setup library (ConfigDSN)",
                    "2"},
        VersionCase{"DriverTool", Image::kDriverTool, "plenk-driver.exe",
                    "PLENK driver registration: the ODBC driver MySQL from an installed connector", "1"},
        VersionCase{"TagHost", Image::kTagHost, "taghost.exe", "PLENK taghost: tries the tag CFX_PLENK by hand", "1"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winetest
