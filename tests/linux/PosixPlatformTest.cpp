// The posix platform layer called directly, on real files and real threads:
// how a registry key answers a file that cannot be read, and the unnamed
// mutexes behind the process-wide installer lock (error-checking, timed to
// the millisecond, closed for good, not used up by threads that race to
// make the first).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "installer/InstallerEntry.h"
#include "installer/InstallerLocks.h"
#include "platform/Platform.h"

// A seam under the platform's reads: while `failingPath` is set, every read()
// of the file it names (as /proc/self/fd names it) fails with `error`.
namespace seam {
std::string failingPath;
int error = 0;
}  // namespace seam

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    using ReadFunction = ssize_t (*)(int, void*, size_t);
    static ReadFunction next = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    if (!seam::failingPath.empty()) {
        char link[64];
        char path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, path, sizeof path - 1);
        if (length > 0 && std::string(path, static_cast<size_t>(length)) == seam::failingPath) {
            errno = seam::error;
            return -1;
        }
    }
    return next(fd, buffer, count);
}

// A seam in the making of a mutex: while `racers` is set, each thread that
// marked itself racing waits in pthread_once() (the first call the platform
// makes when it makes one) until all of them are there. So each has found
// the process lock empty before any has stored one: every round is a race
// that all but one lose.
namespace seam {
std::mutex gateLock;
std::condition_variable gateChanged;
int racers = 0;
int arrived = 0;
thread_local bool racing = false;
}  // namespace seam

extern "C" int pthread_once(pthread_once_t* control, void (*routine)()) {
    using OnceFunction = int (*)(pthread_once_t*, void (*)());
    static OnceFunction next = reinterpret_cast<OnceFunction>(dlsym(RTLD_NEXT, "pthread_once"));
    if (seam::racing) {
        std::unique_lock<std::mutex> lock(seam::gateLock);
        ++seam::arrived;
        seam::gateChanged.notify_all();
        seam::gateChanged.wait_for(lock, std::chrono::seconds(60), [] { return seam::arrived >= seam::racers; });
    }
    return next(control, routine);
}

// A release by a thread that does not hold the mutex is a case under test
// here, refused as it should be, which the thread sanitizer reports as a
// misuse of the mutex.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
extern "C" const char* __tsan_default_suppressions() { return "mutex:UnnamedMutexTest_ReleaseByANonHolderFails\n"; }
#endif
#endif

namespace {

using platform::DWORD;
using platform::HANDLE;

constexpr platform::WORD kAddRequest = 4;  // ODBC_ADD_SYS_DSN
constexpr DWORD kCreateFailed = 18;       // ODBC_ERROR_CREATE_DSN_FAILED
constexpr char kHeldText[] =
    "Other tags of this process held the ODBC installer for 30 seconds; the request was not made.";

// ---- Registry keys of files that cannot be read ----

struct ReadFailureCase {
    const char* name;
    int error;  // 0: the read succeeds
    platform::LONG answer;
};

void PrintTo(const ReadFailureCase& c, std::ostream* out) { *out << c.name; }

class ReadFailureTest : public testing::TestWithParam<ReadFailureCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/plenk-posix-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        directory_ = pattern;
        testsupport::WriteFile(directory_ + "/odbcinst.ini", "[MySQL]\nDriver=libmaodbc.so\n");
        setenv("ODBCSYSINI", directory_.c_str(), 1);
        unsetenv("ODBCINSTINI");
    }
    void TearDown() override {
        seam::failingPath.clear();
        unsetenv("ODBCSYSINI");
        unlink((directory_ + "/odbcinst.ini").c_str());
        rmdir(directory_.c_str());
    }
    std::string directory_;
};

// A file that opens but cannot be read answers as the registry would for its
// key: access denied where the system denied the read, a read fault else.
TEST_P(ReadFailureTest, AnswersAsTheRegistryWould) {
    const ReadFailureCase& c = GetParam();
    if (c.error != 0) {
        seam::error = c.error;
        seam::failingPath = directory_ + "/odbcinst.ini";
    }
    platform::HKEY key = nullptr;
    const platform::LONG answer =
        platform::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\ODBC\\ODBCINST.INI\\MySQL", 0, platform::KEY_READ, &key);
    seam::failingPath.clear();
    EXPECT_EQ(c.answer, answer);
    if (answer == platform::ERROR_SUCCESS) platform::RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Errors, ReadFailureTest,
                         testing::Values(ReadFailureCase{"Read", 0, platform::ERROR_SUCCESS},
                                         ReadFailureCase{"ReadAccessDenied", EACCES, platform::ERROR_ACCESS_DENIED},
                                         ReadFailureCase{"ReadNotPermitted", EPERM, platform::ERROR_ACCESS_DENIED},
                                         ReadFailureCase{"ReadFault", EIO, platform::ERROR_READ_FAULT}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Unnamed mutexes ----

HANDLE MakeMutex() {
    return platform::CreateMutexExA(nullptr, nullptr, 0, platform::SYNCHRONIZE | platform::MUTEX_MODIFY_STATE);
}

// A thread that takes the mutex and holds it until told to let go.
class Holder {
public:
    explicit Holder(HANDLE mutex)
        : thread_([this, mutex] {
              const DWORD waited = platform::WaitForSingleObject(mutex, platform::INFINITE);
              std::unique_lock<std::mutex> lock(lock_);
              taken_ = waited == platform::WAIT_OBJECT_0;
              held_ = true;
              changed_.notify_all();
              changed_.wait(lock, [this] { return letGo_; });
              released_ = taken_ && platform::ReleaseMutex(mutex) == platform::TRUE;
          }) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return held_; });
    }
    // Whether the holder's own release succeeded.
    bool LetGo() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            letGo_ = true;
        }
        changed_.notify_all();
        thread_.join();
        return released_;
    }
    bool Taken() const { return taken_; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool letGo_ = false;
    bool taken_ = false;
    bool released_ = false;
    std::thread thread_;
};

// As ReleaseMutex, a release by a thread that does not hold the mutex fails,
// and leaves it held.
TEST(UnnamedMutexTest, ReleaseByANonHolderFails) {
    HANDLE mutex = MakeMutex();
    ASSERT_NE(nullptr, mutex);
    EXPECT_EQ(platform::FALSE, platform::ReleaseMutex(mutex)) << "released while nobody held it";
    Holder holder(mutex);
    ASSERT_TRUE(holder.Taken());
    EXPECT_EQ(platform::FALSE, platform::ReleaseMutex(mutex)) << "released by a thread that does not hold it";
    EXPECT_EQ(platform::WAIT_TIMEOUT, platform::WaitForSingleObject(mutex, 0)) << "no longer held";
    EXPECT_TRUE(holder.LetGo());
    EXPECT_EQ(platform::TRUE, platform::CloseHandle(mutex));
}

// A wait on a held mutex lasts its milliseconds, the part under a second
// included, and says it timed out. The tolerance above 1.5 s is 1.5 s: a
// deadline on 2 busy cores is kept within tens of milliseconds, and a wait
// cut to whole seconds (1 s) or rounded up to the next (2 s) falls outside
// one side or shows in the lower bound.
TEST(UnnamedMutexTest, TimedWaitOnAHeldMutexLastsItsMilliseconds) {
    HANDLE mutex = MakeMutex();
    ASSERT_NE(nullptr, mutex);
    Holder holder(mutex);
    ASSERT_TRUE(holder.Taken());
    const auto start = std::chrono::steady_clock::now();
    const DWORD waited = platform::WaitForSingleObject(mutex, 1500);
    const auto lasted = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(holder.LetGo());
    EXPECT_EQ(platform::WAIT_TIMEOUT, waited);
    const double seconds = std::chrono::duration<double>(lasted).count();
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(platform::TRUE, platform::CloseHandle(mutex));
}

// A closed handle is no mutex any more: waiting on it and releasing it fail.
TEST(UnnamedMutexTest, ClosedHandleCannotBeWaitedOn) {
    HANDLE mutex = MakeMutex();
    ASSERT_NE(nullptr, mutex);
    ASSERT_EQ(platform::TRUE, platform::CloseHandle(mutex));
    EXPECT_EQ(platform::WAIT_FAILED, platform::WaitForSingleObject(mutex, 0));
    EXPECT_EQ(platform::WAIT_FAILED, platform::WaitForSingleObject(mutex, platform::INFINITE));
    EXPECT_EQ(platform::FALSE, platform::ReleaseMutex(mutex));
}

// How many mutexes the platform can still make (each closed again).
size_t MutexesLeft() {
    std::vector<HANDLE> made;
    for (HANDLE mutex; made.size() < 1000 && (mutex = MakeMutex()) != nullptr;) made.push_back(mutex);
    for (HANDLE mutex : made) platform::CloseHandle(mutex);
    return made.size();
}

// Threads that find the process lock not yet made each make one; those that
// lose the race to store theirs close it. 20 such races among 4 threads (60
// lost, more than the platform has mutexes for if the losers kept theirs)
// leave every mutex to be made again, and the lock usable.
TEST(UnnamedMutexTest, FirstFillRacesLeaveTheInstallerLockUsable) {
    constexpr int kRounds = 20;
    constexpr int kThreads = 4;
    // Also the platform's one-time set-up, before any thread races.
    const size_t before = MutexesLeft();
    ASSERT_LT(0u, before);
    std::vector<std::string> faults;
    for (int round = 0; round < kRounds; ++round) {
        ForgetInstallerLocksForTesting();
        {
            std::lock_guard<std::mutex> lock(seam::gateLock);
            seam::racers = kThreads;
            seam::arrived = 0;
        }
        std::vector<HANDLE> held(kThreads, nullptr);
        std::vector<bool> acquired(kThreads, false);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&held, &acquired, i] {
                seam::racing = true;
                HeldInstallerLocks locks;
                acquired[i] = AcquireInstallerLocks(kAddRequest, &locks) == platform::TRUE;
                seam::racing = false;
                held[i] = locks.process;
                if (acquired[i]) ReleaseInstallerLocks(locks);
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int i = 0; i < kThreads; ++i) {
            if (!acquired[i]) faults.push_back("round " + std::to_string(round) + ": thread " + std::to_string(i) +
                                               " did not get the lock");
            else if (held[i] != held[0]) faults.push_back("round " + std::to_string(round) + ": two locks");
        }
        // The winner's, which a freshly loaded library would not have.
        if (held[0] != nullptr) platform::CloseHandle(held[0]);
    }
    EXPECT_EQ(before, MutexesLeft()) << "mutexes kept by the threads that lost a race";
    ForgetInstallerLocksForTesting();
    HeldInstallerLocks locks;
    EXPECT_EQ(platform::TRUE, AcquireInstallerLocks(kAddRequest, &locks)) << "after the races";
    ReleaseInstallerLocks(locks);
    if (locks.process != nullptr) platform::CloseHandle(locks.process);
    ForgetInstallerLocksForTesting();
    EXPECT_EQ(std::vector<std::string>(), faults);
}

// A tag that waits out the process lock is refused with the record that says
// the lock was held for 30 seconds, not the one for a lock that failed. The
// installer (the system's libodbcinst, the system directory of this build
// being empty) keeps the record.
TEST(InstallerLockTimeoutTest, RecordIsTheThirtySecondOne) {
    void* installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    if (installer == nullptr) {
        if (std::getenv("CI") != nullptr) FAIL() << "libodbcinst.so.2 is missing";
        GTEST_SKIP() << "unixODBC's installer library libodbcinst.so.2 is missing: apt-get install libodbcinst2";
    }
    using ErrorFunction = short (*)(unsigned short, unsigned long long*, char*, unsigned short, unsigned short*);
    const auto installerError = reinterpret_cast<ErrorFunction>(dlsym(installer, "SQLInstallerError"));
    ASSERT_NE(nullptr, installerError);
    ASSERT_NE(nullptr, GetInstallerEntry("SQLConfigDataSource")) << "the installer was not selected";
    HeldInstallerLocks first;
    std::mutex lock;
    std::condition_variable changed;
    bool taken = false;
    bool done = false;
    std::thread holder([&] {
        const bool got = AcquireInstallerLocks(kAddRequest, &first) == platform::TRUE;
        std::unique_lock<std::mutex> guard(lock);
        taken = true;
        changed.notify_all();
        changed.wait(guard, [&] { return done; });
        if (got) ReleaseInstallerLocks(first);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return taken; });
    }
    ASSERT_NE(nullptr, first.process) << "the first tag did not get the lock";

    HeldInstallerLocks second;
    const platform::BOOL acquired = AcquireInstallerLocks(kAddRequest, &second);

    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_EQ(platform::FALSE, acquired);
    unsigned long long code = 0;
    char message[512] = "";
    unsigned short length = 0;
    ASSERT_EQ(0, installerError(1, &code, message, sizeof message, &length)) << "no record";
    EXPECT_EQ(kCreateFailed, static_cast<DWORD>(code));
    EXPECT_STREQ(kHeldText, message);
}

}  // namespace
