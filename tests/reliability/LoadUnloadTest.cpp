// PLENK.so loaded and unloaded many times in one process, with tag calls in
// between, through a host that knows the library only by its path. Nothing of
// the library runs at load or unload; each load selects the installer afresh;
// and nothing of the process grows but the one reference to the installer
// library that each load keeps.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/SlotWatchingHost.h"

namespace {

constexpr char kInstallerLibrary[] = "libodbcinst.so.2";
constexpr char kTitle[] = "Error occurred in tag CFX_PLENK";

// A host's request object: attributes by name, errors recorded, and its own
// exception thrown from RaiseTagError.
class Request : public SlotWatchingHost {
public:
    explicit Request(std::map<std::string, std::string> attributes) : attributes_(std::move(attributes)) {}
    std::vector<std::string> errors;
    std::vector<CCFXException*> handedBack;
    CCFXException exception;

    int IsAttributePresent(const char* name) override { return attributes_.count(name) != 0 ? 1 : 0; }
    const char* GetAttributeValue(const char* name) override {
        auto found = attributes_.find(name);
        return found != attributes_.end() ? found->second.c_str() : "";
    }
    void RaiseTagError(const char* error, const char* detail) override {
        errors.push_back(std::string(error) + ": " + detail);
        throw &exception;
    }
    void RaiseHostException(CCFXException* thrown) override { handedBack.push_back(thrown); }

protected:
    void HostSlotCalled(int slot) override { errors.push_back("slot " + std::to_string(slot)); }

private:
    std::map<std::string, std::string> attributes_;
};

struct TagCall {
    std::map<std::string, std::string> attributes;
    std::vector<std::string> expectedErrors;
};

const std::vector<TagCall>& Calls() {
    static const std::vector<TagCall> calls = {
        {{{"ACTION", "REMOVE"}, {"DSN", "DSN=plenk-reliability"}}, {}},
        {{{"ACTION", "ADD"},
          {"DSN", "DSN=plenk-reliability"},
          {"SERVER", "SERVER=127.0.0.1"},
          {"DATABASE", "DATABASE=sales"},
          {"USERNAME", "UID=app"},
          {"PASSWORD", "PWD=s3cret"},
          {"PORT", "PORT=3306"},
          {"OPTION", "OPTION=3"}},
         // The sandbox's driver has no setup library, so the installer refuses.
         {std::string(kTitle) + ": There is a problem to create the DSN file."}},
        {{{"ACTION", "MODIFY"}},
         {std::string(kTitle) + ": An invalid ACTION attribute (MODIFY) was specified. Valid attributes are ADD and REMOVE."}},
    };
    return calls;
}

using ProcessTagRequestFunction = void (*)(CTagRequest*);

int CountEntries(const char* directory) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        (void)entry;
        ++count;
    }
    return count;
}

std::vector<std::string> MapsLines() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> lines;
    for (std::string line; std::getline(maps, line);) lines.push_back(line);
    return lines;
}

bool IsMapped(const std::string& path) {
    for (const std::string& line : MapsLines()) {
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
    }
    return false;
}

long StatusField(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// The references this process holds to the installer library, counted in a
// child process by giving them all back there: each round takes one more and
// releases two. The parent keeps them, as the design does; unloading the
// installer here would lose memory that unixODBC keeps for its own.
int InstallerReferences() {
    int channel[2];
    if (pipe(channel) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        int references = 0;
        while (void* handle = dlopen(kInstallerLibrary, RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(handle);
            dlclose(handle);
            if (++references > 1000000) break;
        }
        const ssize_t written = write(channel[1], &references, sizeof references);
        _exit(written == sizeof references ? 0 : 1);
    }
    close(channel[1]);
    int references = -1;
    if (read(channel[0], &references, sizeof references) != sizeof references) references = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return references;
}

// Under a sanitizer its own allocator maps memory and holds freed memory back,
// so mappings and resident size are reported there but not compared.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Snapshot {
    size_t mappings;
    int descriptors;
    long threads;
    long residentKiB;
};

Snapshot Take() {
    return Snapshot{MapsLines().size(), CountEntries("/proc/self/fd"), StatusField("Threads"), StatusField("VmRSS")};
}

class LoadUnloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        void* installer = dlopen(kInstallerLibrary, RTLD_NOW | RTLD_LOCAL);
        if (installer == nullptr) GTEST_SKIP() << "the ODBC installer library is missing: apt-get install libodbcinst2";
        dlclose(installer);
        sandbox_ = std::filesystem::temp_directory_path() / ("plenk-load-unload-" + std::to_string(getpid()));
        std::filesystem::create_directories(sandbox_);
        std::ofstream(sandbox_ / "odbcinst.ini") << "[MySQL]\nDriver=/nonexistent/driver.so\n";
        setenv("ODBCSYSINI", sandbox_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ODBCSYSINI");
        if (!sandbox_.empty()) std::filesystem::remove_all(sandbox_);
    }

    // One load: every call of the mix, each with its expected answer.
    static void RunCalls(ProcessTagRequestFunction processTagRequest, int cycle) {
        for (const TagCall& call : Calls()) {
            Request request(call.attributes);
            processTagRequest(&request);
            EXPECT_EQ(request.errors, call.expectedErrors) << "cycle " << cycle;
            EXPECT_EQ(request.handedBack.size(), call.expectedErrors.size()) << "cycle " << cycle;
        }
    }

    std::filesystem::path sandbox_;
};

TEST_F(LoadUnloadTest, ManyLoadsKeepOneInstallerReferenceEachAndNothingElse) {
    constexpr int kCycles = 1000;
    const std::string library = std::filesystem::canonical(PLENK_LIBRARY_PATH).string();
    const int referencesBefore = InstallerReferences();
    Snapshot afterFirst{};
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        if (cycle == 1) {
            // Loading alone binds nothing: the installer comes with the first call.
            EXPECT_EQ(InstallerReferences(), referencesBefore) << "the load itself bound the installer";
        }
        auto processTagRequest = reinterpret_cast<ProcessTagRequestFunction>(dlsym(handle, "ProcessTagRequest"));
        ASSERT_NE(processTagRequest, nullptr);
        RunCalls(processTagRequest, cycle);
        ASSERT_EQ(dlclose(handle), 0) << dlerror();
        ASSERT_FALSE(IsMapped(library)) << "cycle " << cycle << ": PLENK.so stayed mapped after it was unloaded";
        if (cycle == 1) afterFirst = Take();
    }
    const Snapshot afterAll = Take();

    if (!kSanitized) {
        EXPECT_EQ(afterAll.mappings, afterFirst.mappings) << "mappings grew over the loads";
        // Room for the allocator's own pages; a kilobyte kept per load would show.
        EXPECT_LT(afterAll.residentKiB - afterFirst.residentKiB, 1024) << "resident memory grew over the loads";
    }
    EXPECT_EQ(afterAll.descriptors, afterFirst.descriptors) << "file descriptors grew over the loads";
    EXPECT_EQ(afterAll.threads, afterFirst.threads) << "threads were left running";
    const int references = InstallerReferences() - referencesBefore;
    EXPECT_EQ(references, kCycles) << "references to the installer library kept";
    std::printf("[ figures  ] %d loads of %s, %zu tag calls; after the first and after all: %zu/%zu mappings, "
                "%d/%d descriptors, %ld/%ld threads, VmRSS %ld/%ld KiB; %d installer references kept\n",
                kCycles, library.c_str(), kCycles * Calls().size(), afterFirst.mappings, afterAll.mappings,
                afterFirst.descriptors, afterAll.descriptors, afterFirst.threads, afterAll.threads,
                afterFirst.residentKiB, afterAll.residentKiB, references);
}

// A build of the library whose system directory is the test's own: there a
// small copy without version information is moved aside by every selection,
// which shows when a selection runs.
TEST_F(LoadUnloadTest, EachLoadSelectsAfreshOnItsFirstCallAndNothingRunsAtLoadOrUnload) {
    constexpr int kCycles = 50;
    const std::filesystem::path system = PLENK_TEST_SYSTEM_DIRECTORY;
    std::filesystem::create_directories(system);
    const std::filesystem::path stub = system / "stub";
    std::ofstream(stub) << std::string(100, 'x');
    const std::filesystem::path systemCopy = system / kInstallerLibrary;
    const std::filesystem::path quarantined = system / "libodbcinst.bad";
    auto placeStub = [&] {
        std::filesystem::remove(systemCopy);
        std::filesystem::remove(quarantined);
        std::filesystem::create_symlink("stub", systemCopy);
    };
    auto stubInPlace = [&] { return std::filesystem::is_symlink(std::filesystem::symlink_status(systemCopy)); };

    const int referencesBefore = InstallerReferences();
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        placeStub();
        void* handle = dlopen(PLENK_TEST_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        EXPECT_TRUE(stubInPlace()) << "the load itself selected";
        auto processTagRequest = reinterpret_cast<ProcessTagRequestFunction>(dlsym(handle, "ProcessTagRequest"));
        ASSERT_NE(processTagRequest, nullptr);

        RunCalls(processTagRequest, cycle);
        EXPECT_FALSE(stubInPlace()) << "the first call of this load did not select";
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(quarantined)));

        placeStub();
        RunCalls(processTagRequest, cycle);
        EXPECT_TRUE(stubInPlace()) << "a later call of the same load selected again";

        ASSERT_EQ(dlclose(handle), 0) << dlerror();
        EXPECT_TRUE(stubInPlace()) << "the unload ran the selection";
    }
    EXPECT_EQ(InstallerReferences() - referencesBefore, kCycles) << "references to the installer library kept";
    std::filesystem::remove_all(system);
}

}  // namespace
