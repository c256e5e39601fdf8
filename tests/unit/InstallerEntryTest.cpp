// The on-demand binding: selection on first use, the cached module, the
// message boxes, and the first fill under threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Gate.h"
#include "RecordingInstaller.h"
#include "TagFixture.h"
#include "installer/InstallerEntry.h"
#include "installer/SQLConfigDataSource.h"
#include "platform/memory/MemoryWorld.h"
#include "tag/ProcessTagRequest.h"

using namespace std::string_literals;
using memory_world::World;

namespace {

constexpr char kCaption[] = "ODBC Installer Error";
constexpr char kNotInstalled[] = "The ODBC installer DLL (ODBCCP32.DLL) is not installed on this system.";
const std::string kInstallerPath = "/usr/lib/" PLENK_INSTALLER_LIBRARY_NAME;

// The two blanks before "Press" belong to the text. Without the three names it has 146 characters,
// which the length test below builds on.
std::string MissingFunction(const std::string& program, const std::string& function, const std::string& installer) {
    return "The program " + program + ", or one of its DLLs attempted to call the function " + function +
           " which is not supported in the loaded ODBC installer DLL (" + installer + ").  Press OK to proceed.";
}

int Count(const std::vector<std::string>& calls, const std::string& name) {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// The literal's own NUL follows the written one, so the list ends with two NULs, as a list of
// attributes must.
const char kList[] = "DSN=shop\0";

class InstallerEntryTest : public TagTest {
protected:
    static platform::BOOL Call() { return SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "MySQL", kList); }

    // Compares all boxes shown since the world was last reset, in order, so an empty list means
    // that none appeared.
    static void ExpectBoxes(const std::vector<std::string>& texts) {
        std::vector<std::string> shown;
        for (const memory_world::MessageBoxShown& box : World().messageBoxes) {
            EXPECT_EQ(box.caption, kCaption);
            EXPECT_EQ(box.owner, nullptr);
            EXPECT_EQ(box.type, platform::MB_ICONINFORMATION);
            shown.push_back(box.text);
        }
        EXPECT_EQ(shown, texts);
    }
};

TEST_F(InstallerEntryTest, ForwardsAllFourArgumentsAndTheResultUnchanged) {
    // Static, because the installer's entry must be a plain function pointer: a lambda that
    // captures does not convert to one, and static locals can be used without capturing.
    static const char* receivedAttributes = nullptr;
    static platform::HWND receivedWindow = nullptr;
    World().files[kInstallerPath].exports["SQLConfigDataSource"] = reinterpret_cast<platform::FARPROC>(
        +[](platform::HWND window, platform::WORD request, const char* driver, const char* attributes)
            WINAPI -> platform::BOOL {
            receivedWindow = window;
            receivedAttributes = attributes;
            // 7 rather than TRUE shows that the result is passed through and not turned into 0 or
            // 1; a changed request or driver would give 0.
            return request == 2 && std::string(driver) == "Other" ? 7 : 0;
        });
    auto window = reinterpret_cast<platform::HWND>(0x1234);
    EXPECT_EQ(SQLConfigDataSource(window, 2, "Other", kList), 7);
    EXPECT_EQ(receivedWindow, window);
    // Compares the addresses, not the texts: the installer must get the caller's own list, which a
    // copy ending at the first NUL would cut.
    EXPECT_EQ(receivedAttributes, kList);
    ExpectBoxes({});
}

TEST_F(InstallerEntryTest, TheSameModuleServesEveryLaterCall) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(), platform::TRUE);

    // Three calls make one selection but three look-ups: the module is cached, the function's
    // address is not. The single reference below shows that later calls do not load the module
    // again.
    EXPECT_EQ(Count(World().calls, "GetSystemDirectoryA"), 1) << "selected more than once";
    EXPECT_EQ(Count(World().calls, "GetProcAddress"), 3) << "the entry is looked up afresh on every call";
    EXPECT_EQ(World().PathOf(InstallerModuleForTesting()), kInstallerPath);
    EXPECT_EQ(World().ReferencesTo(kInstallerPath), 1);
    EXPECT_EQ(Installer().calls.size(), 3u);
}

TEST_F(InstallerEntryTest, NotInstalledIsShownOnEveryCallUntilACopyLoads) {
    // Both are cleared so that neither a file in the system directory nor the library search leads
    // to a copy.
    World().files.clear();
    World().searchFinds.clear();
    EXPECT_EQ(Call(), platform::FALSE);
    EXPECT_EQ(Call(), platform::FALSE);
    ExpectBoxes({kNotInstalled, kNotInstalled});
    // A failed selection leaves nothing cached. That is what lets the third call select again and
    // find the installer that has appeared, with the number of boxes still at two.
    EXPECT_EQ(InstallerModuleForTesting(), nullptr);

    InstallRecordingInstaller();  // the installer appears
    EXPECT_EQ(Call(), platform::TRUE);
    EXPECT_EQ(World().messageBoxes.size(), 2u);
    EXPECT_EQ(World().PathOf(InstallerModuleForTesting()), kInstallerPath);
}

TEST_F(InstallerEntryTest, AModuleWithoutTheFunctionStaysCachedAndIsReportedOnEveryCall) {
    // The file still loads, but the look-up of the function fails. Unlike a missing installer,
    // this outcome keeps the module, so the second call repeats the look-up and the box without a
    // new selection.
    World().files[kInstallerPath].exports.clear();
    EXPECT_EQ(Call(), platform::FALSE);
    EXPECT_EQ(Call(), platform::FALSE);

    const std::string text = MissingFunction("/opt/host/taghost", "SQLConfigDataSource", kInstallerPath);
    ExpectBoxes({text, text});
    EXPECT_EQ(Count(World().calls, "GetSystemDirectoryA"), 1) << "the module without the export was not kept";
    EXPECT_EQ(World().ReferencesTo(kInstallerPath), 1);
}

TEST_F(InstallerEntryTest, TheInstallersFalseAndTheBindingsFalseLookTheSame) {
    // Here the installer is reached and answers FALSE itself. After the reset no recording
    // installer is put in place, so the second FALSE comes from the binding; a caller cannot tell
    // them apart by the result.
    Installer().addResult = platform::FALSE;
    const platform::BOOL installerFalse = Call();
    ForgetInstallerModuleForTesting();
    memory_world::ResetWorld();
    const platform::BOOL bindingFalse = Call();
    EXPECT_EQ(installerFalse, platform::FALSE);
    EXPECT_EQ(bindingFalse, platform::FALSE);
}

TEST_F(InstallerEntryTest, AddWithoutAnyInstallerShowsOneBoxThenTheDsnFileText) {
    World().files.clear();
    World().searchFinds.clear();
    RecordingHost host(RecordingHost::OnError::Return);
    SetCompleteAdd(host);
    ProcessTagRequest(&host);
    // The two reports come from different layers: the box from the binding, then the error on the
    // host from the tag, which sees the FALSE. One box means that the tag tried the installer
    // once.
    ExpectBoxes({kNotInstalled});
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], (RaisedError{kTitle, "There is a problem to create the DSN file."}));
}

TEST_F(InstallerEntryTest, RemoveWithoutTheFunctionShowsOneBoxAndRaisesNothing) {
    World().files[kInstallerPath].exports.clear();
    RecordingHost host(RecordingHost::OnError::Return);
    host.Set("ACTION", "REMOVE").Set("DSN", "DSN=shop");
    ProcessTagRequest(&host);
    ExpectBoxes({MissingFunction("/opt/host/taghost", "SQLConfigDataSource", kInstallerPath)});
    // REMOVE meets the same FALSE as ADD but raises no error for it, so the box is all that the
    // user gets.
    EXPECT_TRUE(host.errors.empty());
}

// ---- Buffers at their limits ----

TEST_F(InstallerEntryTest, TheLongestMissingFunctionTextFitsWhole) {
    const std::string program = "/" + std::string(259, 'p');
    // sizeof counts the NUL, so the parts add up to 260 whatever the library's name is: two
    // slashes, 259 - sizeof fill characters and sizeof - 1 for the name.
    const std::string installer = "/" + std::string(259 - sizeof(PLENK_INSTALLER_LIBRARY_NAME), 'i') + "/" +
                                  PLENK_INSTALLER_LIBRARY_NAME;
    ASSERT_EQ(installer.size(), 260u);
    World().mainProgram = program;
    World().files.clear();
    World().files[installer] = memory_world::File();
    World().searchFinds = installer;
    const std::string function(117, 'f');

    // Called directly, since SQLConfigDataSource asks for its own fixed name and could not bring
    // in one of 117 characters.
    EXPECT_EQ(GetInstallerEntry(function.c_str()), nullptr);

    const std::string expected = MissingFunction(program, function, installer);
    // 146 characters of fixed text, 260 for the program, 117 for the function and 260 for the
    // installer make 783.
    EXPECT_EQ(expected.size(), 783u);
    ExpectBoxes({expected});
}

TEST_F(InstallerEntryTest, ModuleNamesLongerThanTheirBuffersAreCutAsTheBufferHoldsThem) {
    const std::string program = "/" + std::string(300, 'p');
    const std::string installer = "/" + std::string(300, 'i') + "/" PLENK_INSTALLER_LIBRARY_NAME;
    World().mainProgram = program;
    World().files.clear();
    World().files[installer] = memory_world::File();
    World().searchFinds = installer;

    EXPECT_EQ(Call(), platform::FALSE);
    // The program's name has 301 characters and loses its last 41. The installer's cut falls
    // within its directory, so the box shows no library name at all; the load itself used the
    // whole path.
    ExpectBoxes({MissingFunction(program.substr(0, 260), "SQLConfigDataSource", installer.substr(0, 260))});
}

// The length is that of the whole directory, its leading slash included. 260 characters still lead
// to a system path and 261 do not.
struct SystemDirectoryCase {
    const char* name;
    size_t length;
    bool systemCopyExamined;
};

class SystemDirectoryLimitTest : public InstallerEntryTest,
                                 public ::testing::WithParamInterface<SystemDirectoryCase> {};

TEST_P(SystemDirectoryLimitTest, PathsAreBuiltWholeOrNotAtAll) {
    const std::string directory = "/" + std::string(GetParam().length - 1, 'd');
    World().systemDirectory = directory;
    const std::string systemPath = World().SystemPath();
    // The stub has no exports, so the call can succeed only through the search copy, in both
    // cases.
    World().files[systemPath] = memory_world::File();
    World().files[systemPath].size = 100;  // a stub without version information

    EXPECT_EQ(Call(), platform::TRUE);

    // With a whole directory the stub is found and moved to quarantine. With one that is too long
    // the system copy must be left out altogether: not opened, not moved and not loaded, since a
    // cut path could name some other file.
    if (GetParam().systemCopyExamined) {
        ASSERT_EQ(World().moves.size(), 1u);
        EXPECT_EQ(World().moves[0].from, systemPath);
        EXPECT_EQ(World().moves[0].to, World().QuarantinePath());
    } else {
        EXPECT_TRUE(World().moves.empty());
        EXPECT_EQ(Count(World().calls, "CreateFileA"), 0) << "a system path was built from a cut directory";
        EXPECT_EQ(Count(World().calls, "LoadLibraryA"), 1) << "only the search copy may be loaded";
    }
    EXPECT_EQ(World().PathOf(InstallerModuleForTesting()), kInstallerPath);
}

INSTANTIATE_TEST_SUITE_P(Cases, SystemDirectoryLimitTest,
                         ::testing::Values(SystemDirectoryCase{"Longest", 260, true},
                                           SystemDirectoryCase{"OneTooLong", 261, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The length counts the terminating NUL, so the path has one character less: 521 for the case that
// fits, 522 for the one that is cut.
struct SearchNameCase {
    const char* name;
    size_t length;
    std::string expectedWinner;  // "system" or "search"
};

class SearchCopyNameLimitTest : public InstallerEntryTest, public ::testing::WithParamInterface<SearchNameCase> {};

TEST_P(SearchCopyNameLimitTest, VersionsAreReadOnlyUnderAWholeName) {
    const std::string searchPath =
        "/" + std::string(GetParam().length - 2 - sizeof(PLENK_INSTALLER_LIBRARY_NAME), 's') + "/" +
        PLENK_INSTALLER_LIBRARY_NAME;
    ASSERT_EQ(searchPath.size(), GetParam().length - 1);
    World().files.clear();
    memory_world::File older;
    older.hasVersion = true;
    older.version = memory_world::Version(1, 0, 0, 0);
    older.exports["SQLConfigDataSource"] = RecordingInstallerEntry();
    // Both copies export the same entry, so the call succeeds with either and the cached module's
    // path alone tells which was chosen.
    memory_world::File newer = older;
    newer.version = memory_world::Version(2, 0, 0, 0);
    World().files[searchPath] = older;
    World().searchFinds = searchPath;
    World().files[World().SystemPath()] = newer;

    EXPECT_EQ(Call(), platform::TRUE);
    const std::string winner = GetParam().expectedWinner == "system" ? World().SystemPath() : searchPath;
    EXPECT_EQ(World().PathOf(InstallerModuleForTesting()), winner);
    // The copy that lost must have been released, whichever it was.
    EXPECT_EQ(World().TotalModuleReferences(), 1);
}

// The buffer holds 521 characters and the NUL; a cut name names no file.
INSTANTIATE_TEST_SUITE_P(Cases, SearchCopyNameLimitTest,
                         ::testing::Values(SearchNameCase{"FillsTheBuffer", 522, "system"},
                                           SearchNameCase{"CutByTheBuffer", 523, "search"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The first fill under threads ----

TEST_F(InstallerEntryTest, ThreadsRacingToTheFirstCallKeepOneSelectionAndBalanceReferences) {
    constexpr int kThreads = 16;
    // How the threads interleave differs from run to run, so the race is repeated, each time from
    // a reset world and a forgotten module.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        memory_world::ResetWorld();
        ForgetInstallerModuleForTesting();
        InstallRecordingInstaller();
        World().files[kInstallerPath].hasVersion = true;
        World().files[kInstallerPath].version = memory_world::Version(1, 0, 0, 0);
        memory_world::File newer;
        newer.hasVersion = true;
        newer.version = memory_world::Version(9, 0, 0, 0);
        newer.exports["SQLConfigDataSource"] = RecordingInstallerEntry();
        World().files[World().SystemPath()] = newer;

        // No thread gets past its first load until all 16 are there. By then each has found the
        // cache empty, so none can be served by another's selection and exactly 16 selections
        // follow.
        Gate gate(kThreads);
        World().beforeCall = [&gate](const char* call) {
            // One flag per thread; the threads are new in each round, so it starts false again.
            thread_local bool arrived = false;
            if (!arrived && std::string(call) == "LoadLibraryA") {
                arrived = true;
                gate.Arrive();
            }
        };
        std::atomic<int> successes{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                if (Call() == platform::TRUE) ++successes;
            });
        }
        for (std::thread& thread : threads) thread.join();
        // The hook refers to this round's gate, so it is removed before the gate goes, and after
        // the last thread that could call it.
        World().beforeCall = nullptr;

        EXPECT_EQ(successes.load(), kThreads);
        EXPECT_EQ(Count(World().calls, "GetSystemDirectoryA"), kThreads) << "the threads did not all select";
        EXPECT_EQ(World().PathOf(InstallerModuleForTesting()), World().SystemPath());
        EXPECT_EQ(World().TotalModuleReferences(), 1) << "references of the losing selections were kept";
        EXPECT_EQ(World().versionLibraryReferences, 0);
        EXPECT_EQ(World().blocksAllocated, 0);
        EXPECT_TRUE(World().messageBoxes.empty());
    }
}

// ---- Installer calls take turns ----

// Only the forwarded call holds the lock: the look-up before it, the
// selection and a message box do not.
TEST_F(InstallerEntryTest, TheLockSpansTheForwardedCallAlone) {
    // The first call selects the module and makes the lock, the second finds both. Together they
    // show which steps are repeated.
    ASSERT_EQ(Call(), platform::TRUE);
    ASSERT_EQ(Call(), platform::TRUE);
    std::vector<std::string> trace;
    // The trace leaves out the calls of the selection, so that the order of look-up, lock and
    // release can be compared exactly.
    for (const std::string& call : World().calls) {
        if (call == "GetProcAddress" || call == "CreateMutexExA" || call == "WaitForSingleObject" ||
            call == "ReleaseMutex") {
            trace.push_back(call);
        }
    }
    // The lock is made once and kept.
    EXPECT_EQ(trace, (std::vector<std::string>{"GetProcAddress", "CreateMutexExA", "WaitForSingleObject",
                                               "ReleaseMutex", "GetProcAddress", "WaitForSingleObject",
                                               "ReleaseMutex"}));
    const std::vector<std::string>& calls = World().calls;
    const auto acquired = std::find(calls.begin(), calls.end(), "WaitForSingleObject");
    ASSERT_NE(acquired, calls.end());
    // Looks at the unfiltered record, where the call right after the lock is taken must be its
    // release.
    EXPECT_EQ(*(acquired + 1), "ReleaseMutex") << "a platform call was made under the lock";
    EXPECT_EQ(World().mutexesMade, 1);
    EXPECT_EQ(World().mutexesClosed, 0);
    for (const InstallerCall& call : Installer().calls) EXPECT_TRUE(call.underInstallerLock);
    EXPECT_EQ(World().installerLockHolders, 0);
}

TEST_F(InstallerEntryTest, MessageBoxesAreShownWithoutTheLock) {
    World().files.clear();
    World().searchFinds.clear();
    EXPECT_EQ(Call(), platform::FALSE);
    ASSERT_EQ(World().messageBoxes.size(), 1u);
    // A box waits for the user; shown under the lock, it would hold up the installer calls of all
    // other threads.
    EXPECT_FALSE(World().messageBoxes[0].underInstallerLock);
    EXPECT_EQ(Count(World().calls, "WaitForSingleObject"), 0) << "the lock was taken with nothing to call";
}

// Tags of many threads at once, ADD and REMOVE mixed, the first fill among
// them: no two installer calls overlap.
TEST_F(InstallerEntryTest, ThreadsNeverMeetInTheInstaller) {
    constexpr int kThreads = 8;
    constexpr int kTagsPerThread = 25;
    // Makes the threads' first tags race for the selection and for the making of the lock.
    ForgetInstallerModuleForTesting();
    Gate gate(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&gate, i] {
            gate.Arrive();
            for (int tag = 0; tag < kTagsPerThread; ++tag) {
                RecordingHost host(RecordingHost::OnError::Return);
                // Neighbouring threads are one step apart: at tag 0 thread 0 adds while thread 1
                // removes, and at tag 1 they swap.
                if ((i + tag) % 2 == 0) {
                    SetCompleteAdd(host);
                } else {
                    host.Set("ACTION", "REMOVE").Set("DSN", "DSN=shop");
                }
                ProcessTagRequest(&host);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(Installer().mostAtOnce, 1) << "installer calls overlapped";
    // 8 threads with 25 tags make 200 requests, one per tag whether it adds or removes.
    EXPECT_EQ(Installer().calls.size(), static_cast<size_t>(kThreads * kTagsPerThread));
    for (const InstallerCall& call : Installer().calls) EXPECT_TRUE(call.underInstallerLock);
    EXPECT_EQ(World().installerLockHolders, 0);
    // Several threads may each make a lock before one is kept; the others must be closed, so the
    // difference is one however the race went.
    EXPECT_EQ(World().mutexesMade - World().mutexesClosed, 1) << "the losing threads' locks were kept";
    EXPECT_EQ(World().TotalModuleReferences(), 1);
}

}  // namespace
