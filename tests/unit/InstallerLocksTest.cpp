// The process-wide installer lock's bound: a tag that cannot have it within
// 30 seconds, however many tags queue before it, is refused with the create
// or remove error and an installer record; a lock that cannot be made or
// waited for refuses too, and never lets a request run unlocked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Gate.h"
#include "TagFixture.h"
#include "installer/SQLConfigDataSource.h"
#include "tag/ProcessTagRequest.h"

namespace {

constexpr char kHeldText[] =
    "Other tags of this process held the ODBC installer for 30 seconds; the request was not made.";
constexpr char kUnavailableText[] =
    "The lock that keeps this process's installer requests apart could not be made or waited for; the request "
    "was not made.";
constexpr char kCreateError[] = "There is a problem to create the DSN file.";
constexpr char kRemoveError[] = "There is a problem to remove the DSN file.";
constexpr platform::DWORD kCreateFailed = 18;
constexpr platform::DWORD kRemoveFailed = 20;

class InstallerLocksTest : public TagTest {};

struct RefusalCase {
    const char* name;
    const char* failingCall;
    const char* action;
    platform::DWORD code;
    const char* tagError;
};

class LockRefusalTest : public InstallerLocksTest, public ::testing::WithParamInterface<RefusalCase> {};

// The request is not made, the tag reports its own error, and the record
// says why; the data source (kept by the world for REMOVE) may still exist.
TEST_P(LockRefusalTest, RefusesWithTheTagsErrorAndARecord) {
    const RefusalCase& refusal = GetParam();
    World().failCallName = refusal.failingCall;
    World().systemDataSources = {"shop"};
    RecordingHost host(RecordingHost::OnError::Return);
    if (std::string(refusal.action) == "ADD") {
        SetCompleteAdd(host);
    } else {
        host.Set("ACTION", "REMOVE").Set("DSN", "DSN=shop");
    }
    ProcessTagRequest(&host);

    EXPECT_TRUE(Installer().calls.empty()) << "the request ran without the lock";
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].detail, refusal.tagError);
    ASSERT_EQ(Installer().records.size(), 1u);
    EXPECT_EQ(Installer().records[0].code, refusal.code);
    EXPECT_EQ(Installer().records[0].text, kUnavailableText);
    EXPECT_TRUE(World().messageBoxes.empty());
    EXPECT_EQ(World().installerLockHolders, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockRefusalTest,
                         ::testing::Values(RefusalCase{"AddCannotMakeTheLock", "CreateMutexExA", "ADD", kCreateFailed,
                                                       kCreateError},
                                           RefusalCase{"RemoveCannotMakeTheLock", "CreateMutexExA", "REMOVE",
                                                       kRemoveFailed, kRemoveError},
                                           RefusalCase{"AddCannotWait", "WaitForSingleObject", "ADD", kCreateFailed,
                                                       kCreateError}),
                         [](const auto& info) { return std::string(info.param.name); });

// An installer without SQLPostInstallerError still refuses, and shows no
// message box for the missing function: that box is SQLConfigDataSource's.
TEST_F(InstallerLocksTest, AnInstallerWithoutTheRecordFunctionRefusesSilently) {
    World().files["/usr/lib/" PLENK_INSTALLER_LIBRARY_NAME].exports.erase("SQLPostInstallerError");
    World().failCallName = "CreateMutexExA";
    EXPECT_EQ(SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "MySQL", "DSN=shop\0"), platform::FALSE);
    EXPECT_TRUE(Installer().calls.empty());
    EXPECT_TRUE(World().messageBoxes.empty());
}

// One tag stays inside the installer until four more, queued behind it,
// are done: each of them is refused after at most about 30 seconds of its
// own, with the record, and none runs beside the first. The world's clock
// runs 10 times faster than the real one.
TEST_F(InstallerLocksTest, QueuedTagsWaitAtMostThirtySecondsEach) {
    constexpr int kQueued = 4;
    constexpr unsigned kScale = 10;
    World().clockScale = kScale;
    std::mutex insideLock;
    std::condition_variable insideChanged;
    bool firstInside = false;
    int queuedDone = 0;
    std::atomic<int> callsSoFar{0};
    Installer().duringCall = [&] {
        if (callsSoFar++ != 0) return;
        std::unique_lock<std::mutex> lock(insideLock);
        firstInside = true;
        insideChanged.notify_all();
        // A bound for a queued tag that never ends; they end after 3 s.
        insideChanged.wait_for(lock, std::chrono::seconds(120), [&] { return queuedDone == kQueued; });
    };

    std::thread holder([] {
        RecordingHost host(RecordingHost::OnError::Return);
        SetCompleteAdd(host);
        ProcessTagRequest(&host);
        EXPECT_TRUE(host.errors.empty());
    });
    {
        std::unique_lock<std::mutex> lock(insideLock);
        insideChanged.wait(lock, [&] { return firstInside; });
    }

    Gate gate(kQueued);
    std::vector<std::thread> queued;
    std::vector<platform::ULONGLONG> waited(kQueued);
    std::vector<std::vector<RaisedError>> errors(kQueued);
    for (int i = 0; i < kQueued; ++i) {
        queued.emplace_back([&, i] {
            gate.Arrive();
            RecordingHost host(RecordingHost::OnError::Return);
            SetCompleteAdd(host);
            const platform::ULONGLONG start = platform::GetTickCount64();
            ProcessTagRequest(&host);
            waited[i] = platform::GetTickCount64() - start;
            errors[i] = host.errors;
            std::lock_guard<std::mutex> lock(insideLock);
            ++queuedDone;
            insideChanged.notify_all();
        });
    }
    for (std::thread& thread : queued) thread.join();
    holder.join();

    for (int i = 0; i < kQueued; ++i) {
        ASSERT_EQ(errors[i].size(), 1u) << "queued tag " << i;
        EXPECT_EQ(errors[i][0].detail, kCreateError);
        // 30 seconds, and what the world's clock adds for threads that the
        // real one schedules late: 2 s of real time, which holds on 2 busy
        // cores; a tag that waited for the one queued before it would take 60.
        EXPECT_LE(waited[i], 30000u + 20000u) << "queued tag " << i;
    }
    EXPECT_EQ(Installer().calls.size(), 1u);
    EXPECT_EQ(Installer().mostAtOnce, 1);
    ASSERT_EQ(Installer().records.size(), static_cast<size_t>(kQueued));
    for (const InstallerRecord& record : Installer().records) {
        EXPECT_EQ(record.code, kCreateFailed);
        EXPECT_EQ(record.text, kHeldText);
    }
    for (platform::DWORD timeout : World().waitTimeouts) EXPECT_LE(timeout, 30000u);
    EXPECT_EQ(World().installerLockHolders, 0);
}

}  // namespace
