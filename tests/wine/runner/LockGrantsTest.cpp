// The machine-wide lock and the entries of ODBC.INI's access list that
// refuse writing, under Wine: an account that the key refuses is refused
// the mutex too, ahead of any entry that allows it, and a mutex that such an
// account made is not used. Wine checks no access, so what is shown is the
// list the lock is made with and the owner check; that the list keeps the
// account out is Windows' part.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "WineSupport.h"

namespace winetest {
namespace {

constexpr char kLockName[] = "Global\\PLENK.ODBC.INI";
// SYNCHRONIZE, MUTEX_MODIFY_STATE and READ_CONTROL.
constexpr char kMutexAccess[] = "00120001";

// ODBC.INI made by a first data source, then, in the registry view given
// (empty: the DLL's own), refused to Everyone for writing ahead of an entry
// that allows Everyone everything.
class LockGrantsFixture : public WinePrefixTest {
protected:
    void SetUpIn(const std::string& view) {
        WinePrefixTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        RegisterDriver("plenksetup.dll");
        if (HasFatalFailure()) return;
        PlaceFixture("locktool.exe", hostDirectory_ / "locktool.exe");
        if (HasFatalFailure()) return;
        const Result first = RunTag({}, kShopAdd);
        ASSERT_EQ(0, first.exitStatus) << first.output;
        std::vector<std::string> deny = {LockTool(), "deny-everyone-writing"};
        if (!view.empty()) {
            const Result made = Reg({"add", "HKLM\\Software\\ODBC\\ODBC.INI\\other", "/v", "SERVER", "/d", "x", "/f"}, view);
            ASSERT_EQ(0, made.exitStatus) << "ODBC.INI of the " << view << "-bit view was not made";
            deny.push_back(view);
        }
        ASSERT_EQ(0, Wine(deny).exitStatus) << "ODBC.INI's list was not set";
    }

    static std::string LockTool() { return std::string(kHostDirectory) + "\\locktool.exe"; }

    // The access list of the mutex that a host made, one entry a line: read
    // while the host, its ADD run (refused, since Everyone may not write
    // ODBC.INI, but under the lock), waits with the mutex still open, and
    // then killed.
    std::vector<std::string> MutexListOfAHost() {
        const fs::path marker = hostDirectory_ / "paused";
        const int host = StartWine(TagCommand({"--pause-after", std::string(kHostDirectory) + "\\paused"}, kShopAdd));
        EXPECT_GT(host, 0);
        if (host <= 0) return {};
        int status = 0;
        pid_t ended = 0;
        // Bounded for a host that hangs elsewhere, far beyond any start on a
        // busy machine.
        for (int i = 0; i < 6000 && ended == 0 && !fs::exists(marker); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = waitpid(host, &status, WNOHANG);
        }
        EXPECT_EQ(0, ended) << "the host ended (status " << status << ") before its tag had run";
        const Result shown = fs::exists(marker) ? Wine({LockTool(), "show-mutex-list", kLockName}) : Result{};
        if (ended == 0) {
            kill(host, SIGKILL);
            waitpid(host, &status, 0);
        }
        EXPECT_EQ(0, shown.exitStatus) << "the host's mutex was not found while the host had it open";
        return Lines(shown.output);
    }
};

class LockGrantsTest : public LockGrantsFixture {
protected:
    void SetUp() override { SetUpIn(""); }
};

// On 64-bit Windows: the other view's key alone refuses Everyone writing.
class LockGrantsViewTest : public LockGrantsFixture {
protected:
    void SetUp() override { SetUpIn(OtherRegistryView()); }
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST_F(LockGrantsTest, TheMutexRefusesWhomTheKeyRefusesWriting) {
    const std::vector<std::string> entries = MutexListOfAHost();
    ASSERT_FALSE(entries.empty()) << "the mutex's list is empty";
    EXPECT_EQ(std::string("deny S-1-1-0 ") + kMutexAccess, entries.front()) << Joined(entries);
    bool allowed = false;
    for (const std::string& entry : entries) allowed = allowed || entry == std::string("allow S-1-1-0 ") + kMutexAccess;
    EXPECT_TRUE(allowed) << "the allowing entry was dropped: " << Joined(entries);
}

// The mutex's list comes from the writers of both views: an entry of the
// other view's key that refuses writing refuses the mutex as well.
TEST_F(LockGrantsViewTest, TheMutexListComesFromBothViews) {
    const std::vector<std::string> entries = MutexListOfAHost();
    ASSERT_FALSE(entries.empty()) << "the mutex's list is empty";
    EXPECT_EQ(std::string("deny S-1-1-0 ") + kMutexAccess, entries.front())
        << "the other view's refusing entry is not in the list: " << Joined(entries);
}

TEST_F(LockGrantsTest, AMutexMadeByAnAccountThatTheKeyRefusesIsNotUsed) {
    PlaceFixture("standin-odbccp32-4.0.0.0.dll", hostDirectory_ / "odbccp32.dll");
    const fs::path marker = hostDirectory_ / "squatting";
    constexpr char kRelease[] = "PLENK.test.squat";
    std::thread squatter(
        [&] { Wine({LockTool(), "squat", kLockName, kRelease, std::string(kHostDirectory) + "\\squatting"}); });
    for (int i = 0; i < 1200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool squatted = fs::exists(marker);
    const Result result = squatted ? RunTag({}, kShopAdd, "odbccp32=n,b") : Result{};
    Wine({LockTool(), "open-gate", kRelease, "0"});
    squatter.join();
    ASSERT_TRUE(squatted) << "locktool never made " << kLockName;
    EXPECT_EQ(1, result.exitStatus) << result.output;
    EXPECT_EQ("installer record 18: The ODBC installer's machine-wide lock (Global\\PLENK.ODBC.INI) belongs to "
              "S-1-1-0, an account that may not write ODBC.INI; the request was not made.\n" +
                  TagErrorLine("There is a problem to create the DSN file.") + "\n",
              result.output);
}

}  // namespace
}  // namespace winetest
