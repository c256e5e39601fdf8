// ADD and REMOVE through the library against the real unixODBC installer and
// the shipped driver setup library, in a sandboxed configuration, on odbc.ini
// files of 1 to 10,000 data sources: each beside its floor (bench/
// FloorRequest.h: what the tag's requests cannot do without on the same
// files) and beside the same SQLConfigDataSource calls made directly. Also:
// 1 and 8 threads at once, and unixODBC's own odbcinst command per change.
//
// With PLENK_BENCH_SETUP=do-nothing the MySQL driver names a do-nothing setup
// library instead, and only the benchmarks named DoNothingSetup run: they
// show what unixODBC itself costs a request when no file is written.
//
//   PLENK_BENCH_SIZES         data sources in odbc.ini, default 1,100,1000,10000
//   PLENK_BENCH_THREAD_SIZE   data sources for the thread benchmarks, default 1000
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <odbcinst.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchHost.h"
#include "FloorRequest.h"
#include "PlenkLibrary.h"
#include "Sandbox.h"
#include "TagBenchmark.h"

extern char** environ;

namespace {

constexpr char kName[] = "shop";
constexpr int kMostThreads = 8;

const FloorFiles& Files() {
    static const FloorFiles files = [] {
        FloorFiles made;
        FloorFilesIn(&made, getenv("ODBCSYSINI"));
        return made;
    }();
    return files;
}

// The odbc.ini that the running benchmark starts each iteration from.
std::string gText;

// Lays down odbc.ini of `count` data sources with `names` among them.
bool LayDown(benchmark::State& state, int count, const std::vector<std::string>& names) {
    gText = DataSourceFileText(count, names);
    if (!FloorCommitText(&Files(), gText.data(), gText.size())) {
        state.SkipWithError("cannot write the sandbox's odbc.ini");
        return false;
    }
    state.SetLabel(std::to_string(gText.size()) + " bytes");
    return true;
}

// Puts the file back as it was laid down, outside the timing.
void Restore(benchmark::State& state) {
    state.PauseTiming();
    FloorCommitText(&Files(), gText.data(), gText.size());
    state.ResumeTiming();
}

int Count(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

std::vector<std::string> With(const char* name) { return {name}; }

void SetAdd(BenchHost& host, const std::string& name) {
    SetAddAttributes(host);
    host.Set("DSN", "DSN=" + name);
}

// ---- ADD: of a name in the file (a replacement) and of a new one ----

// A replacing ADD takes the two values of kServers in turn, so that each one
// changes the section it replaces and commits, as the floor's does; the file
// is laid down with the first (DataSourceSection's).
const char* const kServers[] = {"127.0.0.1", "127.0.0.2"};

std::string WithServer(std::string text, int64_t iteration) {
    const size_t at = text.find(kServers[0]);
    if (at != std::string::npos) text.replace(at, std::strlen(kServers[0]), kServers[(iteration + 1) % 2]);
    return text;
}

void TimeAdd(benchmark::State& state, BenchHost& host, bool restore, bool alternate = false) {
    ProcessTagRequestFunction processTagRequest = WarmPlenk().processTagRequest;
    const std::string servers[2] = {WithServer("SERVER=127.0.0.1", 0), WithServer("SERVER=127.0.0.1", 1)};
    int64_t iteration = 0;
    for (auto _ : state) {
        if (alternate) host.Set("SERVER", servers[iteration++ % 2]);
        processTagRequest(&host);
        if (StopOnTagError(state, host)) break;
        if (restore) Restore(state);
    }
    state.SetItemsProcessed(state.iterations());
}

void TimeFloorAdd(benchmark::State& state, bool restore, bool alternate = false) {
    const std::string sections[2] = {WithServer(DataSourceSection(kName), alternate ? 0 : 1),
                                     WithServer(DataSourceSection(kName), 1)};
    FloorBuffer buffer = {};
    int64_t iteration = 0;
    for (auto _ : state) {
        const std::string& section = sections[iteration++ % 2];
        if (!FloorTagAdd(&Files(), kName, section.data(), section.size(), &buffer)) {
            state.SkipWithError("the floor's ADD failed");
            break;
        }
        if (restore) Restore(state);
    }
    FloorBufferFree(&buffer);
    state.SetItemsProcessed(state.iterations());
}

void BM_UnixOdbc_Add_ThroughLibrary(benchmark::State& state) {
    BenchHost host;
    SetAdd(host, kName);
    if (LayDown(state, Count(state), With(kName))) TimeAdd(state, host, false, true);
}

void BM_UnixOdbc_Add_Floor(benchmark::State& state) {
    if (LayDown(state, Count(state), With(kName))) TimeFloorAdd(state, false, true);
}

void BM_UnixOdbc_Add_DirectCall(benchmark::State& state) {
    if (!LayDown(state, Count(state), With(kName))) return;
    const std::string lists[2] = {WithServer(AddAttributeList(), 0), WithServer(AddAttributeList(), 1)};
    int64_t iteration = 0;
    for (auto _ : state) {
        if (!SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "MySQL", lists[iteration++ % 2].c_str())) {
            state.SkipWithError("unixODBC refused the add: is the setup library in the sandbox's odbcinst.ini?");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UnixOdbc_AddNew_ThroughLibrary(benchmark::State& state) {
    BenchHost host;
    SetAdd(host, kName);
    if (LayDown(state, Count(state), {})) TimeAdd(state, host, true);
}

void BM_UnixOdbc_AddNew_Floor(benchmark::State& state) {
    if (LayDown(state, Count(state), {})) TimeFloorAdd(state, true);
}

// ---- REMOVE: of a name in the file, and of one that is not there ----

void TimeRemove(benchmark::State& state, bool restore) {
    ProcessTagRequestFunction processTagRequest = WarmPlenk().processTagRequest;
    BenchHost host;
    SetRemoveAttributes(host);
    for (auto _ : state) {
        processTagRequest(&host);
        if (StopOnTagError(state, host)) break;
        if (restore) Restore(state);
    }
    state.SetItemsProcessed(state.iterations());
}

void TimeFloorRemove(benchmark::State& state, bool restore) {
    FloorBuffer buffer = {};
    for (auto _ : state) {
        if (!FloorTagRemove(&Files(), kName, &buffer)) {
            state.SkipWithError("the floor's REMOVE failed");
            break;
        }
        if (restore) Restore(state);
    }
    FloorBufferFree(&buffer);
    state.SetItemsProcessed(state.iterations());
}

void BM_UnixOdbc_Remove_ThroughLibrary(benchmark::State& state) {
    if (LayDown(state, Count(state), With(kName))) TimeRemove(state, true);
}

void BM_UnixOdbc_Remove_Floor(benchmark::State& state) {
    if (LayDown(state, Count(state), With(kName))) TimeFloorRemove(state, true);
}

void BM_UnixOdbc_Remove_DirectCall(benchmark::State& state) {
    if (!LayDown(state, Count(state), With(kName))) return;
    const std::string list = RemoveAttributeList();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SQLConfigDataSource(nullptr, ODBC_REMOVE_SYS_DSN, "MySQL", list.c_str()));
        Restore(state);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UnixOdbc_RemoveAbsent_ThroughLibrary(benchmark::State& state) {
    if (LayDown(state, Count(state), {})) TimeRemove(state, false);
}

void BM_UnixOdbc_RemoveAbsent_Floor(benchmark::State& state) {
    if (LayDown(state, Count(state), {})) TimeFloorRemove(state, false);
}

// ---- Threads: each ADDs (replaces) a data source of its own ----

std::string ThreadName(int thread) { return std::string(kName) + std::to_string(thread); }

int ThreadFileSize() {
    const char* value = getenv("PLENK_BENCH_THREAD_SIZE");
    return value != nullptr && std::atoi(value) > kMostThreads ? std::atoi(value) : 1000;
}

void LayDownThreadFile(const benchmark::State&) {
    std::vector<std::string> names;
    for (int thread = 0; thread < kMostThreads; ++thread) names.push_back(ThreadName(thread));
    gText = DataSourceFileText(ThreadFileSize(), names);
    FloorCommitText(&Files(), gText.data(), gText.size());
}

// Says on standard error how many sections odbc.ini holds afterwards beside
// the data sources laid down (unixODBC's own writer adds its list, [ODBC
// Data Sources]): requests that lose each other's writes show here.
void CountThreadFile(const benchmark::State& state) {
    std::ifstream file(std::string(getenv("ODBCSYSINI")) + "/odbc.ini");
    std::stringstream text;
    text << file.rdbuf();
    int sections = 0;
    std::string line;
    while (std::getline(text, line)) sections += !line.empty() && line[0] == '[';
    std::fprintf(stderr, "%d threads: odbc.ini holds %d sections afterwards; %d data sources were laid down\n",
                 state.threads(), sections, ThreadFileSize());
}

void BM_UnixOdbc_Add_ThroughLibrary_Threads(benchmark::State& state) {
    BenchHost host;
    SetAdd(host, ThreadName(state.thread_index()));
    TimeAdd(state, host, false, true);
    if (state.thread_index() == 0) state.SetLabel(std::to_string(ThreadFileSize()) + " data sources");
}

void BM_UnixOdbc_Add_Floor_Threads(benchmark::State& state) {
    const std::string name = ThreadName(state.thread_index());
    const std::string sections[2] = {WithServer(DataSourceSection(name), 0), WithServer(DataSourceSection(name), 1)};
    FloorBuffer buffer = {};
    int64_t iteration = 0;
    for (auto _ : state) {
        const std::string& section = sections[iteration++ % 2];
        FloorTagAdd(&Files(), name.c_str(), section.data(), section.size(), &buffer);
    }
    FloorBufferFree(&buffer);
    state.SetItemsProcessed(state.iterations());
}

// ---- unixODBC's own command, one run per change ----

// The way without this library: one run of odbcinst per change, writing the
// data source into an odbc.ini of its own directory.
void BM_OdbcinstCommand_Add(benchmark::State& state) {
    const std::string directory = MakeSandboxSubdirectory("odbcinst-command", UsualDriverFile());
    const std::string templateFile = directory + "/shop.template";
    std::ofstream(templateFile) << "[shop]\nDriver=MySQL\nSERVER=127.0.0.1\nDATABASE=sales\nUID=app\nPWD=secret\n"
                                   "PORT=3306\nOPTION=3\n";
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "ODBCSYSINI=", 11) != 0) variables.emplace_back(*variable);
    }
    variables.push_back("ODBCSYSINI=" + directory);
    std::vector<char*> childEnvironment;
    for (std::string& variable : variables) childEnvironment.push_back(variable.data());
    childEnvironment.push_back(nullptr);
    std::string file = templateFile;
    char* arguments[] = {const_cast<char*>("odbcinst"), const_cast<char*>("-i"), const_cast<char*>("-s"),
                         const_cast<char*>("-l"),       const_cast<char*>("-f"), file.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "odbcinst", &quiet, nullptr, arguments, childEnvironment.data()) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("odbcinst -i -s -l failed; it comes with the Debian package odbcinst");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
    state.SetItemsProcessed(state.iterations());
}

// ---- The do-nothing setup library, named as such ----

void BM_UnixOdbc_DoNothingSetup_Add_ThroughLibrary(benchmark::State& state) {
    BenchHost host;
    SetAdd(host, kName);
    TimeAdd(state, host, false);
}

void BM_UnixOdbc_DoNothingSetup_Add_DirectCall(benchmark::State& state) {
    const std::string list = AddAttributeList();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "MySQL", list.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<int> Sizes() {
    const char* value = getenv("PLENK_BENCH_SIZES");
    std::stringstream list(value != nullptr && *value != '\0' ? value : "1,100,1000,10000");
    std::vector<int> sizes;
    for (std::string size; std::getline(list, size, ',');) {
        if (std::atoi(size.c_str()) > 0) sizes.push_back(std::atoi(size.c_str()));
    }
    return sizes;
}

// Real time throughout: a commit waits for the disk, which costs no CPU time.
void RegisterSized(const char* name, void (*function)(benchmark::State&)) {
    benchmark::internal::Benchmark* benchmark = benchmark::RegisterBenchmark(name, function);
    for (int size : Sizes()) benchmark->Arg(size);
    benchmark->UseRealTime();
}

void RegisterShippedSetupBenchmarks() {
    RegisterSized("BM_UnixOdbc_Add_ThroughLibrary", BM_UnixOdbc_Add_ThroughLibrary);
    RegisterSized("BM_UnixOdbc_Add_Floor", BM_UnixOdbc_Add_Floor);
    RegisterSized("BM_UnixOdbc_Add_DirectCall", BM_UnixOdbc_Add_DirectCall);
    RegisterSized("BM_UnixOdbc_AddNew_ThroughLibrary", BM_UnixOdbc_AddNew_ThroughLibrary);
    RegisterSized("BM_UnixOdbc_AddNew_Floor", BM_UnixOdbc_AddNew_Floor);
    RegisterSized("BM_UnixOdbc_Remove_ThroughLibrary", BM_UnixOdbc_Remove_ThroughLibrary);
    RegisterSized("BM_UnixOdbc_Remove_Floor", BM_UnixOdbc_Remove_Floor);
    RegisterSized("BM_UnixOdbc_Remove_DirectCall", BM_UnixOdbc_Remove_DirectCall);
    RegisterSized("BM_UnixOdbc_RemoveAbsent_ThroughLibrary", BM_UnixOdbc_RemoveAbsent_ThroughLibrary);
    RegisterSized("BM_UnixOdbc_RemoveAbsent_Floor", BM_UnixOdbc_RemoveAbsent_Floor);
    for (auto* threaded : {benchmark::RegisterBenchmark("BM_UnixOdbc_Add_ThroughLibrary_Threads",
                                                        BM_UnixOdbc_Add_ThroughLibrary_Threads),
                           benchmark::RegisterBenchmark("BM_UnixOdbc_Add_Floor_Threads", BM_UnixOdbc_Add_Floor_Threads)}) {
        threaded->Setup(LayDownThreadFile)->Teardown(CountThreadFile)->Threads(1)->Threads(kMostThreads)->UseRealTime();
    }
    benchmark::RegisterBenchmark("BM_OdbcinstCommand_Add", BM_OdbcinstCommand_Add)->UseRealTime();
}

void RegisterDoNothingSetupBenchmarks() {
    benchmark::RegisterBenchmark("BM_UnixOdbc_DoNothingSetup_Add_ThroughLibrary",
                                 BM_UnixOdbc_DoNothingSetup_Add_ThroughLibrary);
    benchmark::RegisterBenchmark("BM_UnixOdbc_DoNothingSetup_Add_DirectCall", BM_UnixOdbc_DoNothingSetup_Add_DirectCall);
}

}  // namespace

int main(int argc, char** argv) {
    const char* setup = getenv("PLENK_BENCH_SETUP");
    const bool doNothing = setup != nullptr && std::strcmp(setup, "do-nothing") == 0;
    MakeOdbcSandbox(UsualDriverFile(doNothing ? PLENK_DO_NOTHING_SETUP_PATH : PLENK_SHIPPED_SETUP_PATH));
    benchmark::AddCustomContext("installer", "unixODBC libodbcinst.so.2, sandboxed ODBCSYSINI");
    benchmark::AddCustomContext("setup library", doNothing ? "do-nothing (bench/fixtures/DoNothingSetup.c)"
                                                           : "shipped (tools/setup)");
    // Bound before any file is laid down: the warm-up is a REMOVE of kName.
    WarmPlenk();
    if (doNothing) {
        RegisterDoNothingSetupBenchmarks();
    } else {
        RegisterShippedSetupBenchmarks();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
