// Many threads calling the tag at once, before and after the first fill of
// the installer module, with a mix of ADD, REMOVE and bad input: every call
// gets the answer it gets alone, the installer sees exactly the requests of
// all calls together, and one installer reference is kept in the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Gate.h"
#include "RecordingHost.h"
#include "RecordingInstaller.h"
#include "installer/InstallerEntry.h"
#include "platform/memory/MemoryWorld.h"
#include "tag/ProcessTagRequest.h"

using OnError = RecordingHost::OnError;

namespace {

// With twelve cases, threads 0 to 11 start on different ones and threads 12 to 15 start on cases 0
// to 3 again, so equal requests also meet at the start.
constexpr int kThreads = 16;
// 300 is 25 times the twelve cases, so a thread runs the whole mix evenly: 25 calls of each case
// per thread, 400 per round over all threads.
constexpr int kCallsPerThread = 300;

// The attributes are a vector because their positions count: Cases() takes single ones out by
// index. A nullopt value is passed on to the host as it is.
struct StressCase {
    const char* name;
    OnError onError;
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
};

// The positions are fixed: ACTION 0, DSN 1, SERVER 2, DATABASE 3, USERNAME 4, PASSWORD 5, PORT 6,
// OPTION 7. Adding or moving an entry shifts the erasures in Cases(). ACTION holds the bare word,
// while the others carry their keyword and an equals sign in the value.
std::vector<std::pair<std::string, std::optional<std::string>>> CompleteAdd(const std::string& action,
                                                                           const std::string& dsn) {
    return {{"ACTION", action},          {"DSN", "DSN=" + dsn},     {"SERVER", "SERVER=127.0.0.1"},
            {"DATABASE", "DATABASE=sales"}, {"USERNAME", "UID=app"}, {"PASSWORD", "PWD=s3cret"},
            {"PORT", "PORT=3306"},        {"OPTION", "OPTION=3"}};
}

// Built once, on the first call, which SetUp makes before any thread exists. The threads then
// share the one list and only read it.
const std::vector<StressCase>& Cases() {
    static const std::vector<StressCase> cases = [] {
        // The literal of the case outside ASCII is split before "DD" because D is a hexadecimal
        // digit: unsplit, the escape \x80 would take both letters into its number.
        std::vector<StressCase> all = {
            {"add", OnError::Throw, CompleteAdd("ADD", "shop")},
            {"add in lower case, returning host", OnError::Return, CompleteAdd("add", "lower")},
            {"remove", OnError::Throw, {{"ACTION", "REMOVE"}, {"DSN", "DSN=shop"}}},
            {"remove with an empty name", OnError::Return, {{"ACTION", "Remove"}, {"DSN", ""}}},
            {"invalid action", OnError::Return, {{"ACTION", "MODIFY"}}},
            {"action with blanks", OnError::Throw, {{"ACTION", " ADD "}}},
            {"action outside ASCII", OnError::Return, {{"ACTION", "\xC4\x80" "DD"}}},
            {"no action, returning host", OnError::Return, {}},
            {"no action, throwing host", OnError::Throw, {}},
            {"null values", OnError::Return, {{"ACTION", "ADD"}, {"DSN", std::nullopt}, {"PORT", std::nullopt}}},
        };
        StressCase missingPort{"add without PORT", OnError::Throw, CompleteAdd("ADD", "port")};
        // Index 6 of CompleteAdd's list is PORT.
        missingPort.attributes.erase(missingPort.attributes.begin() + 6);
        all.push_back(missingPort);
        StressCase missingTwo{"add without SERVER and OPTION, returning host", OnError::Return,
                              CompleteAdd("ADD", "two")};
        // OPTION at 7 goes before SERVER at 2. The other way round, OPTION would have moved to 6
        // and begin() + 7 would be the end of the list, which must not be erased.
        missingTwo.attributes.erase(missingTwo.attributes.begin() + 7);
        missingTwo.attributes.erase(missingTwo.attributes.begin() + 2);
        all.push_back(missingTwo);
        return all;
    }();
    return cases;
}

// What the host saw of one call, and the installer requests it made.
struct Answer {
    std::vector<RaisedError> errors;
    std::vector<CCFXException*> handedBack;  // relative: whether it was the host's own
    bool ownExceptionHandedBack = true;
    // Set when the exception that came out of the call is the host's own object; it stays false
    // when nothing was thrown.
    bool leftTheCall = false;
    // Filled in by SetUp for the calls made alone. Under load the installer's record is shared by
    // all threads, so a single call has no count of its own and operator== leaves this field out.
    size_t installerCalls = 0;
    // The handed back exceptions are compared by number, not by address, since each call has a
    // host of its own and the addresses differ between equal answers.
    bool operator==(const Answer& other) const {
        return errors == other.errors && handedBack.size() == other.handedBack.size() &&
               ownExceptionHandedBack == other.ownExceptionHandedBack && leftTheCall == other.leftTheCall;
    }
};

// The host lives on this call's stack, so threads share no request object. The pointers kept in
// handedBack may outlive it; after the return they are counted, not followed.
Answer Call(const StressCase& c) {
    RecordingHost host(c.onError);
    for (const auto& [name, value] : c.attributes) host.Set(name, value);
    Answer answer;
    try {
        ProcessTagRequest(&host);
    } catch (CCFXException* thrown) {
        answer.leftTheCall = thrown == &host.hostException;
    }
    answer.errors = host.errors;
    answer.handedBack = host.handedBack;
    // One foreign pointer turns the flag false for good; with nothing handed back it stays true.
    for (CCFXException* e : host.handedBack) answer.ownExceptionHandedBack &= e == &host.hostException;
    return answer;
}

std::string Describe(const Answer& answer) {
    std::string text;
    for (const RaisedError& error : answer.errors) text += "[" + error.title + ": " + error.detail + "] ";
    text += std::to_string(answer.handedBack.size()) + " handed back";
    return text;
}

const std::string kSearchCopy = "/usr/lib/" PLENK_INSTALLER_LIBRARY_NAME;

// The recording installer on the search path, and a newer copy in the system
// directory, so that every selection reads both versions.
void ScriptWorld() {
    memory_world::ResetWorld();
    ForgetInstallerModuleForTesting();
    InstallRecordingInstaller();
    memory_world::World& world = memory_world::TheWorld();
    world.files[kSearchCopy].hasVersion = true;
    world.files[kSearchCopy].version = memory_world::Version(1, 0, 0, 0);
    memory_world::File newer;
    newer.hasVersion = true;
    newer.version = memory_world::Version(3, 0, 0, 0);
    newer.exports["SQLConfigDataSource"] = RecordingInstallerEntry();
    world.files[world.SystemPath()] = newer;
}

std::vector<std::string> InstallerRecord() {
    // The lock keeps the record still while it is copied. Each request becomes one text, which
    // lets ExpectInstallerRecord sort and compare whole records.
    std::lock_guard<std::recursive_mutex> lock(memory_world::WorldLock());
    std::vector<std::string> record;
    for (const InstallerCall& call : TheInstaller().calls) {
        record.push_back(std::to_string(call.request) + " " + call.driver + " " + call.attributes);
    }
    return record;
}

class StressTest : public ::testing::Test {
protected:
    // The answers found here are the yardstick for the rounds. A new ScriptWorld() before each
    // case makes the installer's record that case's own, and the last one leaves the module
    // unselected for round 1.
    void SetUp() override {
        // Each case alone, on a library of its own.
        for (const StressCase& c : Cases()) {
            ScriptWorld();
            Answer answer = Call(c);
            answer.installerCalls = TheInstaller().calls.size();
            alone_.push_back(answer);
            aloneInstaller_.push_back(InstallerRecord());
        }
        ScriptWorld();
    }

    // All threads start together and each runs its share of the mix. On a
    // library that has not selected yet, the threads whose first call reaches
    // the installer are held at their first load until all of them are
    // there, so that they all select at once.
    void RunRound(int round) {
        // The count must not exceed the number of threads that will come to the gate, or those
        // waiting there would never go on. Hence it is taken from the calls made alone: thread 13
        // starts on case 13 % 12 = 1 and counts if that case reached the installer. Once a module
        // is cached it stays 0 and the hook holds nobody.
        int racers = 0;
        if (InstallerModuleForTesting() == nullptr) {
            for (int t = 0; t < kThreads; ++t) {
                if (alone_[static_cast<size_t>(t) % Cases().size()].installerCalls > 0) ++racers;
            }
        }
        Gate gate(racers);
        // Set before the threads start and cleared after they are joined, because it refers to the
        // local gate. The flag is per thread, so a thread stops at its first load and passes the
        // later ones.
        memory_world::TheWorld().beforeCall = [&gate, racers](const char* call) {
            thread_local int heldAt = 0;
            if (racers > 0 && heldAt == 0 && std::string(call) == "LoadLibraryA") {
                heldAt = 1;
                gate.Arrive();
            }
        };
        std::mutex mutex;
        std::condition_variable start;
        bool go = false;
        std::atomic<int> mismatches{0};
        // One slot per thread: a thread writes its own without a lock, and they are read after the
        // join.
        std::vector<std::string> firstMismatch(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // The condition covers a thread that gets here after the notification, and a
                    // wake-up without one.
                    start.wait(lock, [&] { return go; });
                }
                for (int i = 0; i < kCallsPerThread; ++i) {
                    // Thread 5 at its tenth call, i = 9, runs case 14 % 12 = 2.
                    const size_t which = static_cast<size_t>(t + i) % Cases().size();
                    const Answer answer = Call(Cases()[which]);
                    if (!(answer == alone_[which])) {
                        // Each difference is counted, but a thread keeps the text of its first
                        // one, so a broken run does not flood the output.
                        if (mismatches++ == 0 || firstMismatch[t].empty()) {
                            firstMismatch[t] = std::string(Cases()[which].name) + ": alone " +
                                               Describe(alone_[which]) + ", under load " + Describe(answer);
                        }
                    }
                }
            });
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Changed under the mutex, so that no thread can test the flag, miss the notification
            // and then sleep on.
            go = true;
        }
        start.notify_all();
        for (std::thread& thread : threads) thread.join();
        memory_world::TheWorld().beforeCall = nullptr;

        EXPECT_EQ(mismatches.load(), 0) << "round " << round << ": calls whose answer differed from the one alone";
        for (const std::string& text : firstMismatch) {
            if (!text.empty()) ADD_FAILURE() << text;
        }
    }

    // The installer saw each call's requests, and nothing else.
    void ExpectInstallerRecord(int rounds) {
        // The order in which threads reach the installer is open, so both lists are sorted and
        // compared as a whole; a lost, doubled or mixed-up request still shows. A case with one
        // request alone is expected 400 times per round, 800 times after two. The rounds must have
        // run on the same world, without a reset between them.
        std::vector<std::string> expected;
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kCallsPerThread; ++i) {
                const size_t which = static_cast<size_t>(t + i) % Cases().size();
                for (int r = 0; r < rounds; ++r) {
                    expected.insert(expected.end(), aloneInstaller_[which].begin(), aloneInstaller_[which].end());
                }
            }
        }
        std::vector<std::string> got = InstallerRecord();
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the installer's requests differ from those of the calls alone";
    }

    void ExpectOneInstallerReferenceAndNothingElse() {
        // Held over all the checks, so they describe one state of the world. The one reference
        // left belongs to the cached system copy; the search copy, read for its version, must have
        // been given back.
        std::lock_guard<std::recursive_mutex> lock(memory_world::WorldLock());
        const memory_world::World& world = memory_world::TheWorld();
        EXPECT_EQ(world.PathOf(InstallerModuleForTesting()), world.SystemPath());
        EXPECT_EQ(world.TotalModuleReferences(), 1);
        EXPECT_EQ(world.versionLibraryReferences, 0);
        EXPECT_EQ(world.blocksAllocated, 0);
        EXPECT_EQ(world.blocksLocked, 0);
        EXPECT_EQ(world.openFiles, 0);
        EXPECT_EQ(world.openKeys, 0);
        EXPECT_TRUE(world.messageBoxes.empty());
    }

    // Both lists run parallel to Cases(), one entry per case in the same order, and are not
    // changed once the threads run.
    std::vector<Answer> alone_;
    std::vector<std::vector<std::string>> aloneInstaller_;
};

TEST_F(StressTest, EveryCallGetsItsAnswerAloneBeforeAndAfterTheFirstFill) {
    // Round 1 starts on a freshly loaded library: the first calls race to
    // select the installer. Round 2 runs on the filled module.
    RunRound(1);
    ExpectOneInstallerReferenceAndNothingElse();
    size_t selections = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(memory_world::WorldLock());
        // A selection asks for the system directory, so these calls count the selections. The
        // number is taken before round 2 and is printed, not checked, as it depends on how the
        // threads meet.
        selections = static_cast<size_t>(
            std::count(memory_world::TheWorld().calls.begin(), memory_world::TheWorld().calls.end(), "GetSystemDirectoryA"));
    }
    RunRound(2);
    ExpectOneInstallerReferenceAndNothingElse();
    // The record was not cleared between the rounds, so it is checked once for both.
    ExpectInstallerRecord(2);
    std::printf("[ figures  ] %d threads x %d calls x 2 rounds over %zu cases; %zu selections raced in round 1; %zu "
                "installer requests\n",
                kThreads, kCallsPerThread, Cases().size(), selections, InstallerRecord().size());
}

}  // namespace
