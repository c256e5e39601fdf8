// The library's own cost per tag, measured beside the same do-nothing
// installer called directly: ADD and REMOVE, the first call against a later
// one, values from 10 bytes to 1 MB, and 1 to 8 threads at once.
//
// The do-nothing installer is a libodbcinst.so.2 of this build's own; the
// program puts its directory first on LD_LIBRARY_PATH and starts itself again,
// so that the library's search load finds it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "BenchHost.h"
#include "PlenkLibrary.h"
#include "Floor.h"
#include "Sandbox.h"
#include "TagBenchmark.h"
#include "platform/Platform.h"

namespace {

constexpr char kInstallerName[] = "libodbcinst.so.2";
constexpr unsigned short kAddRequest = 4;
constexpr unsigned short kRemoveRequest = 6;

// The installer as a direct caller holds it: loaded once, its function looked up once.
InstallerFunction DirectInstaller() {
    static InstallerFunction function = LookUpInstaller(dlopen(kInstallerName, RTLD_NOW | RTLD_LOCAL));
    return function;
}

void* DirectInstallerModule() {
    static void* module = dlopen(kInstallerName, RTLD_NOW | RTLD_LOCAL);
    return module;
}

// ---- The first call: selecting and loading the installer library ----
// Runs before anything else here holds a reference to the installer, so that
// each iteration finds it unloaded, as a freshly started host does: run these
// in a process of their own, or first and without random interleaving.

void BM_FirstAdd_ThroughLibrary(benchmark::State& state) {
    if (WarmPlenkLoaded()) {
        state.SkipWithError("run the first-call benchmarks on their own, without interleaving");
        return;
    }
    BenchHost host;
    SetAddAttributes(host);
    for (auto _ : state) {
        state.PauseTiming();
        PlenkLibrary library = LoadPlenk();
        state.ResumeTiming();
        library.processTagRequest(&host);
        state.PauseTiming();
        UnloadPlenk(library);
        const bool forgotten = ForgetLoadedLibrary(kInstallerName);
        state.ResumeTiming();
        if (StopOnTagError(state, host)) break;
        if (!forgotten) {
            state.SkipWithError("the installer library stays loaded; the first call cannot be repeated");
            break;
        }
    }
}

void BM_FirstAdd_DirectCall(benchmark::State& state) {
    if (WarmPlenkLoaded()) {
        state.SkipWithError("run the first-call benchmarks on their own, without interleaving");
        return;
    }
    const std::string list = AddAttributeList();
    for (auto _ : state) {
        void* module = dlopen(kInstallerName, RTLD_NOW | RTLD_LOCAL);
        InstallerFunction function = LookUpInstaller(module);
        benchmark::DoNotOptimize(function(nullptr, kAddRequest, "MySQL", list.c_str()));
        state.PauseTiming();
        dlclose(module);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FirstAdd_ThroughLibrary);
BENCHMARK(BM_FirstAdd_DirectCall);

// ---- A later call, one tag at a time and from 1 to 8 threads at once ----

void BM_Add_ThroughLibrary(benchmark::State& state) {
    BenchHost host;
    SetAddAttributes(host);
    TimeTagThroughLibrary(state, host);
    state.SetItemsProcessed(state.iterations());
}

void BM_Add_DirectCall(benchmark::State& state) {
    InstallerFunction function = DirectInstaller();
    const std::string list = AddAttributeList();
    for (auto _ : state) {
        benchmark::DoNotOptimize(function(nullptr, kAddRequest, "MySQL", list.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}

// What the library does for each installer call besides the call: look the
// function up afresh in the cached module (dlsym, under the loader's lock).
void BM_Add_DirectCallLookupEach(benchmark::State& state) {
    void* module = DirectInstallerModule();
    const std::string list = AddAttributeList();
    for (auto _ : state) {
        benchmark::DoNotOptimize(LookUpInstaller(module)(nullptr, kAddRequest, "MySQL", list.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}

// The driver presence test on its own: open, read and scan odbcinst.ini.
void BM_PresenceTest(benchmark::State& state) {
    for (auto _ : state) {
        platform::HKEY key = nullptr;
        if (platform::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\ODBC\\ODBCINST.INI\\MySQL", 0,
                                    platform::KEY_ALL_ACCESS, &key) != platform::ERROR_SUCCESS) {
            state.SkipWithError("the sandbox's odbcinst.ini has no MySQL section");
            break;
        }
        platform::RegCloseKey(key);
    }
    state.SetItemsProcessed(state.iterations());
}

// The system calls that the presence test cannot do without, made bare: open
// for reading and writing (full access), read, close; no scan.
void BM_DriverFileSystemCalls(benchmark::State& state) {
    const std::string path = DriverFilePath();
    for (auto _ : state) ReadDriverFileBare(path);
    state.SetItemsProcessed(state.iterations());
}

// What an ADD cannot do without, made bare: the two getenv that find the
// driver file and that file's system calls, then the installer's add
// request, its entry looked up afresh. Everything else an ADD through the
// library does is the library's own.
void BM_Add_Floor(benchmark::State& state) {
    void* module = DirectInstallerModule();
    const std::string list = AddAttributeList();
    const std::string path = DriverFilePath();
    for (auto _ : state) {
        LookUpDriverFileVariables();
        ReadDriverFileBare(path);
        benchmark::DoNotOptimize(LookUpInstaller(module)(nullptr, kAddRequest, "MySQL", list.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Remove_Floor(benchmark::State& state) {
    void* module = DirectInstallerModule();
    const std::string list = RemoveAttributeList();
    const std::string path = DriverFilePath();
    for (auto _ : state) {
        LookUpDriverFileVariables();
        ReadDriverFileBare(path);
        benchmark::DoNotOptimize(LookUpInstaller(module)(nullptr, kRemoveRequest, "MySQL", list.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Remove_ThroughLibrary(benchmark::State& state) {
    BenchHost host;
    SetRemoveAttributes(host);
    TimeTagThroughLibrary(state, host);
    state.SetItemsProcessed(state.iterations());
}

void BM_Remove_DirectCall(benchmark::State& state) {
    InstallerFunction function = DirectInstaller();
    const std::string list = RemoveAttributeList();
    for (auto _ : state) benchmark::DoNotOptimize(function(nullptr, kRemoveRequest, "MySQL", list.c_str()));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Add_ThroughLibrary)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Add_DirectCall)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Add_DirectCallLookupEach)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_PresenceTest)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_DriverFileSystemCalls)->ThreadRange(1, 8)->UseRealTime();
// The host's side of an ADD: its answers to the library's questions, which
// are neither the floor's nor the library's own.
void BM_Add_HostQuestions(benchmark::State& state) {
    BenchHost host;
    SetAddAttributes(host);
    CTagRequest* request = &host;
    benchmark::DoNotOptimize(request);
    for (auto _ : state) AskAddQuestions(request);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Add_Floor);
BENCHMARK(BM_Add_HostQuestions);
BENCHMARK(BM_Remove_ThroughLibrary);
BENCHMARK(BM_Remove_DirectCall);
BENCHMARK(BM_Remove_Floor);

// ---- The presence test as odbcinst.ini grows ----

void BM_PresenceTest_DriverSections(benchmark::State& state) {
    const int sections = static_cast<int>(state.range(0));
    const std::string name = "odbcinst-" + std::to_string(sections) + ".ini";
    {
        std::ofstream file(std::string(getenv("ODBCSYSINI")) + "/" + name);
        for (int section = 1; section < sections; ++section) {
            file << "[Driver " << section << "]\nDriver=/usr/lib/driver" << section
                 << ".so\nDescription=a driver\nUsageCount=1\n\n";
        }
        file << "[MySQL]\nDriver=libmaodbc.so\n";
        state.SetLabel(std::to_string(static_cast<long long>(file.tellp())) + " bytes");
    }
    setenv("ODBCINSTINI", name.c_str(), 1);
    BM_PresenceTest(state);
    unsetenv("ODBCINSTINI");
}

BENCHMARK(BM_PresenceTest_DriverSections)->Arg(2)->Arg(16)->Arg(128)->Arg(1024);

// ---- Attribute values from 10 bytes to 1 MB ----
// Seven values of the given size each; the cost per byte should stay flat.

void BM_Add_ValueBytes_ThroughLibrary(benchmark::State& state) {
    const size_t valueBytes = static_cast<size_t>(state.range(0));
    BenchHost host;
    SetAddAttributes(host, valueBytes);
    TimeTagThroughLibrary(state, host);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 7 * valueBytes));
}

// A direct caller that joins the same seven values itself (strlen and memcpy
// into a std::string) and makes the same add request.
void BM_Add_ValueBytes_DirectBuildList(benchmark::State& state) {
    const size_t valueBytes = static_cast<size_t>(state.range(0));
    InstallerFunction function = DirectInstaller();
    BenchHost host;
    SetAddAttributes(host, valueBytes);
    constexpr const char* kNames[] = {"DSN", "SERVER", "DATABASE", "USERNAME", "PASSWORD", "PORT", "OPTION"};
    for (auto _ : state) {
        std::string list;
        for (const char* name : kNames) {
            const char* value = host.GetAttributeValue(name);
            list.append(value, std::strlen(value));
            list += '\0';
        }
        benchmark::DoNotOptimize(function(nullptr, kAddRequest, "MySQL", list.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 7 * valueBytes));
}

BENCHMARK(BM_Add_ValueBytes_ThroughLibrary)->RangeMultiplier(10)->Range(10, 1000000);
BENCHMARK(BM_Add_ValueBytes_DirectBuildList)->RangeMultiplier(10)->Range(10, 1000000);

// Starts the program again with the do-nothing installer's directory first
// on LD_LIBRARY_PATH, which the loader reads only at start.
void PutDoNothingInstallerFirst(char** argv) {
    const std::string directory = PLENK_DO_NOTHING_INSTALLER_DIRECTORY;
    const char* current = getenv("LD_LIBRARY_PATH");
    const std::string path = current != nullptr ? current : "";
    if (path == directory || path.rfind(directory + ":", 0) == 0) return;
    const std::string value = path.empty() ? directory : directory + ":" + path;
    setenv("LD_LIBRARY_PATH", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv /proc/self/exe");
    std::exit(2);
}

void RequireDoNothingInstaller() {
    void* module = dlopen(kInstallerName, RTLD_NOW | RTLD_LOCAL);
    const bool found = module != nullptr && dlsym(module, "PlenkBenchDoNothingInstaller") != nullptr;
    if (module != nullptr) dlclose(module);
    if (!found) {
        std::fprintf(stderr, "the library search does not find the do-nothing %s in %s\n", kInstallerName,
                     PLENK_DO_NOTHING_INSTALLER_DIRECTORY);
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    PutDoNothingInstallerFirst(argv);
    RequireDoNothingInstaller();
    MakeOdbcSandbox(UsualDriverFile());
    benchmark::AddCustomContext("installer", "do-nothing " + std::string(kInstallerName));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
