// Which copy of the installer library is chosen, on scripted worlds: every
// row states the world, the copy expected, and what must have moved.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "installer/SelectInstallerLibrary.h"
#include "installer/VersionApi.h"
#include "platform/memory/MemoryWorld.h"

using memory_world::File;
using memory_world::Version;
using memory_world::World;

namespace {

// Paths serve as keys into the world's file table, so a script and an expectation that mean the
// same copy must use the same constant. The quarantine name sits in the same directory as the
// system copy; the search copy lives in another one.
const std::string kSystemPath = "/system/" PLENK_INSTALLER_LIBRARY_NAME;
const std::string kQuarantinePath = "/system/" PLENK_INSTALLER_QUARANTINE_NAME;
const std::string kSearchPath = "/opt/host/" PLENK_INSTALLER_LIBRARY_NAME;

// Builds a file that the caller puts into a world. Rows that pass false for hasVersion leave the
// version at its default; the fields not set here keep File's defaults, and a row that needs an
// unloadable file clears loadable afterwards.
File Copy(platform::DWORD size, bool hasVersion, memory_world::FileVersion version = {}) {
    File file;
    file.size = size;
    file.hasVersion = hasVersion;
    file.version = version;
    return file;
}

// The size of 300000 is far above the 20000 at which a copy without version information stops
// counting as a stub, so rows built with this differ by version alone.
File Versioned(unsigned a, unsigned b, unsigned c, unsigned d) { return Copy(300000, true, Version(a, b, c, d)); }

// Both assignments are needed: the first makes the file exist, the second makes the library search
// end at it. Some rows set searchFinds alone, to let the search end at the system copy.
void SearchCopy(World& world, const File& file) {
    world.files[kSearchPath] = file;
    world.searchFinds = kSearchPath;
}

// A world with a system copy and a search copy that is another file.
std::function<void(World&)> TwoCopies(const File& system, const File& search) {
    // Captures by value because the script runs later, inside the test body, when the temporaries
    // passed to this function are gone.
    return [system, search](World& w) {
        w.files[kSystemPath] = system;
        SearchCopy(w, search);
    };
}

// A newer system copy, whose version cannot be read for want of one of the
// version library's functions.
std::function<void(World&)> NewerSystemCopyWithoutVersionFunction(const std::string& function) {
    return [function](World& w) {
        TwoCopies(Versioned(9, 0, 0, 0), Versioned(1, 0, 0, 0))(w);
        w.versionFunctionMissing = function;
    };
}

// After any selection: the returned copy holds exactly one reference and
// nothing else is held; every version block and file handle is given back.
void ExpectEverythingReleased(const World& world, platform::HMODULE selected) {
    // The caller owns the one reference that comes with the returned module. A total of 1 means
    // that the losing copy was freed, and also that a file reached by both loads is not still held
    // twice.
    EXPECT_EQ(world.TotalModuleReferences(), selected != nullptr ? 1 : 0);
    if (selected != nullptr) {
        // The total alone would also be 1 if the wrong module were still held, so the reference is
        // checked on the returned handle itself.
        EXPECT_EQ(world.modules.at(selected).references, 1);
    }
    EXPECT_EQ(world.versionLibraryReferences, 0);
    EXPECT_EQ(world.blocksAllocated, 0);
    EXPECT_EQ(world.blocksLocked, 0);
    EXPECT_EQ(world.openFiles, 0);
}

// One row of the table. The script runs on a freshly reset world, and expectedMoves must match in
// number and order, so an empty list demands that no file moved.
struct SelectionCase {
    const char* name;
    std::function<void(World&)> script;
    std::string expectedCopy;  // path of the returned module; empty: null
    std::vector<std::string> expectedMoves;  // "from -> to"
    // True when the selection got far enough to read the search copy's file name. That includes
    // rows where one copy turns out to have no version, but not those where the version library or
    // one of its functions is missing.
    bool versionsCompared;
};

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {
protected:
    // The world is shared by the whole process, so without this reset one row's files, calls and
    // failures would carry over into the next.
    void SetUp() override { memory_world::ResetWorld(); }
};

TEST_P(SelectionTest, ReturnsTheExpectedCopy) {
    const SelectionCase& c = GetParam();
    World& world = memory_world::TheWorld();
    c.script(world);

    platform::HMODULE selected = SelectInstallerLibrary();

    EXPECT_EQ(world.PathOf(selected), c.expectedCopy);
    // Tells a null result from a handle whose path merely comes back empty.
    EXPECT_EQ(selected == nullptr, c.expectedCopy.empty());
    std::vector<std::string> moves;
    for (const memory_world::Move& move : world.moves) {
        // Replacing is needed when an older quarantined file already has the target name; copying
        // lets the move work across volumes.
        EXPECT_EQ(move.flags, platform::MOVEFILE_REPLACE_EXISTING | platform::MOVEFILE_COPY_ALLOWED);
        moves.push_back(move.from + " -> " + move.to);
    }
    EXPECT_EQ(moves, c.expectedMoves);
    // Stage 3 is the only one that reads the search copy's file name.
    bool searchCopyNameRead = false;
    // The comparison binds tighter than the assignment, so the flag turns true at the first
    // matching call and stays true.
    for (const std::string& call : world.calls) searchCopyNameRead |= call == "GetModuleFileNameA";
    EXPECT_EQ(searchCopyNameRead, c.versionsCompared);
    ExpectEverythingReleased(world, selected);
}

const std::vector<std::string> kNoMoves{};
// Built from the path constants above, which works because objects in one source file are
// initialised in the order of their definitions.
const std::vector<std::string> kStubMoved{kSystemPath + " -> " + kQuarantinePath};

// Rows run from missing copies through stubs to version comparisons and an unusable version
// library. A stub is smaller than 20000 and has no version: 19999 without one is moved, 20000
// without one stays, and so does 19999 with one. The unsigned rows use 40000 because, as the upper
// half of a 32-bit word, it gives 2621440000, which a signed comparison would take for a negative
// number. Each row's name becomes part of a test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    ::testing::Values(
        SelectionCase{"NoCopyAnywhere", [](World&) {}, "", kNoMoves, false},
        SelectionCase{"OnlyTheSearchCopy", [](World& w) { SearchCopy(w, Versioned(3, 0, 0, 0)); }, kSearchPath,
                      kNoMoves, false},
        SelectionCase{"OnlyTheSystemCopy", [](World& w) { w.files[kSystemPath] = Versioned(3, 0, 0, 0); },
                      kSystemPath, kNoMoves, false},
        SelectionCase{"SystemCopyThatDoesNotLoad",
                      [](World& w) {
                          w.files[kSystemPath] = Versioned(9, 0, 0, 0);
                          w.files[kSystemPath].loadable = false;
                          SearchCopy(w, Versioned(3, 0, 0, 0));
                      },
                      kSearchPath, kNoMoves, false},
        SelectionCase{"StubIsQuarantinedReplacingAnOlderOne",
                      [](World& w) {
                          w.files[kSystemPath] = Copy(19999, false);
                          // An older file already occupies the quarantine name, so the move
                          // succeeds only if it may replace it.
                          w.files[kQuarantinePath] = Copy(5, false);
                          SearchCopy(w, Versioned(3, 0, 0, 0));
                      },
                      kSearchPath, kStubMoved, false},
        SelectionCase{"StubQuarantinedAndNoOtherCopy", [](World& w) { w.files[kSystemPath] = Copy(10, false); }, "",
                      kStubMoved, false},
        SelectionCase{"StubOfExactlyTheThresholdStaysAndLoses",
                      TwoCopies(Copy(20000, false), Versioned(3, 0, 0, 0)),
                      kSearchPath, kNoMoves, true},
        SelectionCase{"SmallCopyWithVersionStaysAndWinsWhenNewer",
                      TwoCopies(Copy(19999, true, Version(4, 0, 0, 0)), Versioned(3, 0, 0, 0)),
                      kSystemPath, kNoMoves, true},
        SelectionCase{"StubThatCannotBeMovedStaysAndLoses",
                      [](World& w) {
                          w.files[kSystemPath] = Copy(100, false);
                          SearchCopy(w, Versioned(3, 0, 0, 0));
                          // The failed move leaves the stub in place and records nothing in moves.
                          // Both copies then load and are compared, and the stub loses for want of
                          // a version.
                          w.failCallName = "MoveFileExA";
                      },
                      kSearchPath, kNoMoves, true},
        SelectionCase{"StubThatCannotBeMovedIsAlsoTheSearchCopy",
                      [](World& w) {
                          w.files[kSystemPath] = Copy(100, false);
                          // With the stub still in place and the search ending at that same file,
                          // there is no second copy to compare, and the stub is returned rather
                          // than null.
                          w.searchFinds = kSystemPath;
                          w.failCallName = "MoveFileExA";
                      },
                      kSystemPath, kNoMoves, false},
        SelectionCase{"SearchFindsTheSystemCopy",
                      [](World& w) {
                          w.files[kSystemPath] = Versioned(3, 0, 0, 0);
                          // Both loads reach one file, so nothing is compared, and the release
                          // check still expects a single reference.
                          w.searchFinds = kSystemPath;
                      },
                      kSystemPath, kNoMoves, false},
        SelectionCase{"SearchOlderAtTheFirstPart",
                      TwoCopies(Versioned(3, 0, 0, 0), Versioned(2, 9, 9, 9)),
                      kSystemPath, kNoMoves, true},
        SelectionCase{"SearchOlderAtTheSecondPart",
                      TwoCopies(Versioned(3, 2, 0, 0), Versioned(3, 1, 9, 9)),
                      kSystemPath, kNoMoves, true},
        SelectionCase{"SearchOlderAtTheThirdPart",
                      TwoCopies(Versioned(3, 2, 1, 0), Versioned(3, 2, 0, 65535)),
                      kSystemPath, kNoMoves, true},
        SelectionCase{"SearchOlderAtTheFourthPart",
                      TwoCopies(Versioned(3, 2, 1, 5), Versioned(3, 2, 1, 4)),
                      kSystemPath, kNoMoves, true},
        SelectionCase{"VersionsCompareUnsigned",
                      TwoCopies(Versioned(40000, 0, 0, 40000), Versioned(1, 0, 0, 0)),
                      kSystemPath, kNoMoves, true},
        SelectionCase{"EqualVersionsKeepTheSearchCopy",
                      TwoCopies(Versioned(3, 2, 1, 5), Versioned(3, 2, 1, 5)),
                      kSearchPath, kNoMoves, true},
        SelectionCase{"SearchNewerAtTheFourthPart",
                      TwoCopies(Versioned(3, 2, 1, 5), Versioned(3, 2, 1, 6)),
                      kSearchPath, kNoMoves, true},
        SelectionCase{"SearchNewerUnsigned",
                      TwoCopies(Versioned(1, 0, 0, 0), Versioned(40000, 0, 0, 0)),
                      kSearchPath, kNoMoves, true},
        SelectionCase{"SearchCopyWithoutVersion",
                      TwoCopies(Versioned(9, 0, 0, 0), Copy(300000, false)),
                      kSearchPath, kNoMoves, true},
        SelectionCase{"SystemCopyWithoutVersion",
                      TwoCopies(Copy(300000, false), Versioned(1, 0, 0, 0)),
                      kSearchPath, kNoMoves, true},
        SelectionCase{"VersionLibraryMissing",
                      [](World& w) {
                          w.files[kSystemPath] = Versioned(9, 0, 0, 0);
                          SearchCopy(w, Versioned(1, 0, 0, 0));
                          // Without the library neither version can be learned, so the search copy
                          // is kept although it is older, and its file name is not even read.
                          w.versionLibraryPresent = false;
                      },
                      kSearchPath, kNoMoves, false},
        SelectionCase{"VersionLibraryWithoutTheSizeFunction",
                      NewerSystemCopyWithoutVersionFunction("GetFileVersionInfoSizeA"),
                      kSearchPath, kNoMoves, false},
        SelectionCase{"VersionLibraryWithoutTheInfoFunction",
                      NewerSystemCopyWithoutVersionFunction("GetFileVersionInfoA"),
                      kSearchPath, kNoMoves, false},
        SelectionCase{"VersionLibraryWithoutTheQueryFunction",
                      NewerSystemCopyWithoutVersionFunction("VerQueryValueA"),
                      kSearchPath, kNoMoves, false},
        SelectionCase{"StubWithoutVersionLibraryStaysInPlace",
                      [](World& w) {
                          // This file would be moved as a stub if its lack of a version could be
                          // established. With no version library that stays unknown, so the file
                          // must not be touched.
                          w.files[kSystemPath] = Copy(100, false);
                          SearchCopy(w, Versioned(1, 0, 0, 0));
                          w.versionLibraryPresent = false;
                      },
                      kSearchPath, kNoMoves, false}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

// ---- Faults: each platform call of a selection failing alone ----

struct FaultWorld {
    const char* name;
    std::function<void(World&)> script;
};

// Picks the calls that the fault loop skips. If one of these failed, the counts in
// ExpectEverythingReleased could not return to their expected values, however correct the
// selection was.
bool IsRelease(const std::string& call) {
    // A release that fails keeps its resource whatever its caller does.
    return call == "FreeLibrary" || call == "LocalUnlock" || call == "LocalFree" || call == "CloseHandle";
}

class SelectionFaultTest : public ::testing::TestWithParam<FaultWorld> {};

// Runs the selection once without faults to record its calls, then once more per recorded call
// with just that call failing. This relies on the selection making the same calls in the same
// order up to the fault.
TEST_P(SelectionFaultTest, EachFailingCallFallsBackAndReleasesEverything) {
    memory_world::ResetWorld();
    GetParam().script(memory_world::TheWorld());
    platform::HMODULE faultless = SelectInstallerLibrary();
    // Keeps the path and not the handle, because the world is reset before each later run. The
    // move count and the trace are copied for the same reason.
    const std::string faultlessCopy = memory_world::TheWorld().PathOf(faultless);
    const size_t faultlessMoves = memory_world::TheWorld().moves.size();
    const std::vector<std::string> trace = memory_world::TheWorld().calls;
    // Stage 3 starts with the version library's load after both copies' loads.
    size_t stage3Starts = trace.size();
    std::vector<bool> loadsACopy(trace.size(), false);
    for (size_t i = 0, load = 0, installerLoads = 0; i < trace.size(); ++i) {
        if (trace[i] != "LoadLibraryA") continue;
        // The loads list has one entry per LoadLibraryA call, so its index advances only on those
        // calls while i walks the whole trace.
        const std::string& file = memory_world::TheWorld().loads[load++];
        if (file != PLENK_VERSION_LIBRARY_NAME) {
            loadsACopy[i] = true;
            ++installerLoads;
        } else if (installerLoads == 2 && stage3Starts == trace.size()) {
            stage3Starts = i;
        }
    }

    // Calls are numbered from 1, as failCallNumber expects, while the trace is indexed from 0:
    // call 3 is trace[2].
    for (size_t call = 1; call <= trace.size(); ++call) {
        const std::string& failing = trace[call - 1];
        if (IsRelease(failing)) continue;
        SCOPED_TRACE("call " + std::to_string(call) + " (" + failing + ") fails");
        memory_world::ResetWorld();
        World& world = memory_world::TheWorld();
        GetParam().script(world);
        const std::string searchCopy = world.searchFinds;
        // Set after the reset and the script, so that the reset cannot clear it and the count
        // covers the selection's own calls.
        world.failCallNumber = static_cast<int>(call);

        platform::HMODULE selected = SelectInstallerLibrary();
        const std::string copy = world.PathOf(selected);

        if (call - 1 >= stage3Starts) {
            EXPECT_EQ(copy, searchCopy) << "a failure to learn a version keeps the search copy";
        } else {
            // Only a failed load of a copy may leave no copy at all.
            EXPECT_TRUE(copy == faultlessCopy || copy == searchCopy || copy == kSystemPath ||
                        (copy.empty() && loadsACopy[call - 1]))
                << "got '" << copy << "'";
        }
        // In stage 1 a failed size query reads as "no version information", so
        // it is the one fault that may move a small copy aside; no other may.
        const bool stage1SizeQuery = failing == "GetFileVersionInfoSizeA" && call - 1 < stage3Starts;
        if (!stage1SizeQuery) {
            // Fewer moves are allowed, because the fault may hit the move itself: the stub world
            // moves one file without faults and none when MoveFileExA fails.
            EXPECT_LE(world.moves.size(), faultlessMoves) << "a fault moved a file that stays without it";
        }
        ExpectEverythingReleased(world, selected);
    }
}

// The three worlds take different routes: a large system copy, a small one kept for its version,
// and a stub that is moved. In the first two the system copy wins without faults, so falling back
// to the search copy visibly changes the result.
INSTANTIATE_TEST_SUITE_P(Worlds, SelectionFaultTest,
                         ::testing::Values(FaultWorld{"SystemCopyNewer",
                                                      TwoCopies(Versioned(4, 0, 0, 0), Versioned(3, 0, 0, 0))},
                                           FaultWorld{"SmallSystemCopyWithVersionNewer",
                                                      TwoCopies(Copy(19999, true, Version(4, 0, 0, 0)), Versioned(3, 0, 0, 0))},
                                           FaultWorld{"StubAndASearchCopy",
                                                      TwoCopies(Copy(19999, false), Versioned(3, 0, 0, 0))}),
                         [](const ::testing::TestParamInfo<FaultWorld>& info) { return std::string(info.param.name); });

// ---- CompareFileVersions ----

struct CompareCase {
    // Each version is held as two words, ms for the first two parts and ls for the last two.
    memory_world::FileVersion a;
    memory_world::FileVersion b;
    // Describes a relative to b: '<' means that a is the older version.
    char expected;
};

class CompareFileVersionsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareFileVersionsTest, ComparesFromTheMostSignificantPartDown) {
    platform::VS_FIXEDFILEINFO a{};
    platform::VS_FIXEDFILEINFO b{};
    a.dwFileVersionMS = GetParam().a.ms;
    a.dwFileVersionLS = GetParam().a.ls;
    b.dwFileVersionMS = GetParam().b.ms;
    b.dwFileVersionLS = GetParam().b.ls;
    // The product version must not matter.
    a.dwProductVersionMS = 0xFFFFFFFFu;
    b.dwProductVersionLS = 0xFFFFFFFFu;
    EXPECT_EQ(CompareFileVersions(&a, &b), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareFileVersionsTest,
                         ::testing::Values(CompareCase{Version(1, 0, 0, 0), Version(2, 0, 0, 0), '<'},
                                           CompareCase{Version(2, 0, 0, 0), Version(1, 9, 9, 9), '>'},
                                           CompareCase{Version(3, 1, 0, 0), Version(3, 2, 0, 0), '<'},
                                           CompareCase{Version(3, 2, 1, 0), Version(3, 2, 0, 9), '>'},
                                           CompareCase{Version(3, 2, 1, 4), Version(3, 2, 1, 5), '<'},
                                           CompareCase{Version(3, 2, 1, 5), Version(3, 2, 1, 5), '='},
                                           CompareCase{Version(0, 0, 0, 0), Version(0, 0, 0, 0), '='},
                                           CompareCase{Version(65535, 0, 0, 0), Version(1, 0, 0, 0), '>'},
                                           CompareCase{Version(1, 0, 0, 1), Version(1, 0, 0, 65535), '<'}));

}  // namespace
