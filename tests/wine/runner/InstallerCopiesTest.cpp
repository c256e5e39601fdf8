// Which copy of the installer library serves, on a real file system: stand-in
// copies of odbccp32.dll with version resources beside the host (found by the
// search for the name; WINEDLLOVERRIDES=odbccp32=n,b lets Wine load them) and
// in the system directory. Each stand-in says which copy served the call.
#include <fstream>
#include <iterator>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kNativeInstaller[] = "odbccp32=n,b";
constexpr char kBesideHost[] = "C:\\host\\odbccp32.dll";
constexpr char kSystemCopy[] = "C:\\windows\\system32\\odbccp32.dll";
constexpr char kNoVersion[] = "standin-odbccp32-noversion.dll";
constexpr char kOldQuarantine[] = "an older quarantined copy";
constexpr std::uintmax_t kStubThreshold = 20000;

std::string StandIn(const std::string& version) { return "standin-odbccp32-" + version + ".dll"; }

std::string ServedBy(const std::string& label, const std::string& path) {
    return "installer copy " + label + " at " + path + ": request 6, driver MySQL";
}

std::string Contents(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

enum class SystemCopyAfter { Unchanged, Quarantined };

struct CopyCase {
    const char* name;
    std::string besideHost;            // fixture, or none
    std::string systemCopy;            // fixture, or none
    std::uintmax_t systemCopySize;     // padded to this size, or as built
    std::string expectedServer;        // the line of the copy that served
    SystemCopyAfter systemCopyAfter;
};

class InstallerCopyTest : public WinePrefixTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(InstallerCopyTest, ServesFromTheChosenCopy) {
    const CopyCase& test = GetParam();
    const fs::path systemCopy = systemDirectory_ / "odbccp32.dll";
    const fs::path quarantine = systemDirectory_ / "odbccp32.bad";
    if (!test.besideHost.empty()) PlaceFixture(test.besideHost, hostDirectory_ / "odbccp32.dll");
    fs::remove(systemCopy);
    if (!test.systemCopy.empty()) PlaceFixture(test.systemCopy, systemCopy, test.systemCopySize);
    { std::ofstream(quarantine, std::ios::binary) << kOldQuarantine; }
    const std::string systemBytes = Contents(systemCopy);

    const Result result = RunTag({}, {"ACTION=REMOVE", "DSN=DSN=shop"}, kNativeInstaller);

    EXPECT_EQ(0, result.exitStatus) << result.output;
    EXPECT_EQ(std::vector<std::string>{test.expectedServer}, Lines(result.output)) << "the copy that served";
    if (test.systemCopyAfter == SystemCopyAfter::Quarantined) {
        EXPECT_FALSE(fs::exists(systemCopy)) << systemCopy << " was not moved";
        EXPECT_EQ(systemBytes, Contents(quarantine)) << quarantine << " does not hold the moved copy";
    } else {
        EXPECT_EQ(systemBytes, Contents(systemCopy)) << systemCopy << " changed";
        EXPECT_EQ(kOldQuarantine, Contents(quarantine)) << quarantine << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wine, InstallerCopyTest,
    ::testing::Values(
        // Every versioned stand-in is a few kilobytes: small copies that have
        // version information stay in place.
        CopyCase{"SearchCopyOlderInTheSecondPart", StandIn("3.4.0.0"), StandIn("3.5.0.0"), 0,
                 ServedBy("3.5.0.0", kSystemCopy), SystemCopyAfter::Unchanged},
        CopyCase{"SearchCopyOlderInTheThirdPart", StandIn("3.5.0.0"), StandIn("3.5.1.0"), 0,
                 ServedBy("3.5.1.0", kSystemCopy), SystemCopyAfter::Unchanged},
        CopyCase{"EqualVersions", StandIn("3.5.0.0"), StandIn("3.5.0.0"), 0, ServedBy("3.5.0.0", kBesideHost),
                 SystemCopyAfter::Unchanged},
        CopyCase{"SearchCopyNewerInTheLastPart", StandIn("3.5.0.1"), StandIn("3.5.0.0"), 0,
                 ServedBy("3.5.0.1", kBesideHost), SystemCopyAfter::Unchanged},
        CopyCase{"SearchCopyNewerInTheFirstPart", StandIn("4.0.0.0"), StandIn("3.5.0.0"), 0,
                 ServedBy("4.0.0.0", kBesideHost), SystemCopyAfter::Unchanged},
        CopyCase{"SearchCopyWithoutVersion", kNoVersion, StandIn("3.5.0.0"), 0,
                 ServedBy("no version", kBesideHost), SystemCopyAfter::Unchanged},
        // The search finds the system copy itself: one module.
        CopyCase{"OnlyTheSystemCopy", "", StandIn("3.5.0.0"), 0, ServedBy("3.5.0.0", kSystemCopy),
                 SystemCopyAfter::Unchanged},
        CopyCase{"StubUnderTheThresholdIsQuarantined", StandIn("3.5.0.0"), kNoVersion, kStubThreshold - 1,
                 ServedBy("3.5.0.0", kBesideHost), SystemCopyAfter::Quarantined},
        CopyCase{"StubAtTheThresholdStaysAndLoses", StandIn("3.5.0.0"), kNoVersion, kStubThreshold,
                 ServedBy("3.5.0.0", kBesideHost), SystemCopyAfter::Unchanged}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace winetest
