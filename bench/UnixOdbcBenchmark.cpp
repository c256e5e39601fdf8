// ADD and REMOVE through the library against the real unixODBC installer, in
// a sandboxed configuration whose MySQL driver names a do-nothing setup
// library, beside the same SQLConfigDataSource calls made directly and beside
// running unixODBC's odbcinst command for the change.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <odbcinst.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "BenchHost.h"
#include "Floor.h"
#include "PlenkLibrary.h"
#include "Sandbox.h"
#include "TagBenchmark.h"

extern char** environ;

namespace {

void BM_UnixOdbc_Add_ThroughLibrary(benchmark::State& state) {
    ProcessTagRequestFunction processTagRequest = WarmPlenk().processTagRequest;
    BenchHost host;
    SetAddAttributes(host);
    for (auto _ : state) {
        processTagRequest(&host);
        if (StopOnTagError(state, host)) break;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UnixOdbc_Add_DirectCalls(benchmark::State& state) {
    const std::string list = AddAttributeList();
    for (auto _ : state) {
        SQLConfigDataSource(nullptr, ODBC_REMOVE_SYS_DSN, "MySQL", list.c_str());
        if (!SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "MySQL", list.c_str())) {
            state.SkipWithError("unixODBC refused the add: is the setup library in the sandbox's odbcinst.ini?");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UnixOdbc_Remove_ThroughLibrary(benchmark::State& state) {
    BenchHost host;
    SetRemoveAttributes(host);
    TimeTagThroughLibrary(state, host);
    state.SetItemsProcessed(state.iterations());
}

void BM_UnixOdbc_Remove_DirectCall(benchmark::State& state) {
    const std::string list = RemoveAttributeList();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SQLConfigDataSource(nullptr, ODBC_REMOVE_SYS_DSN, "MySQL", list.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}

// The same calls through entries looked up afresh, after the two getenv and
// the bare system calls of the driver presence test: what the library cannot
// do without.
void* InstallerModule() {
    static void* module = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    return module;
}

void BM_UnixOdbc_Add_Floor(benchmark::State& state) {
    const std::string list = AddAttributeList();
    const std::string path = DriverFilePath();
    for (auto _ : state) {
        LookUpDriverFileVariables();
        ReadDriverFileBare(path);
        LookUpInstaller(InstallerModule())(nullptr, ODBC_REMOVE_SYS_DSN, "MySQL", list.c_str());
        if (!LookUpInstaller(InstallerModule())(nullptr, ODBC_ADD_SYS_DSN, "MySQL", list.c_str())) {
            state.SkipWithError("unixODBC refused the add: is the setup library in the sandbox's odbcinst.ini?");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UnixOdbc_Remove_Floor(benchmark::State& state) {
    const std::string list = RemoveAttributeList();
    const std::string path = DriverFilePath();
    for (auto _ : state) {
        LookUpDriverFileVariables();
        ReadDriverFileBare(path);
        benchmark::DoNotOptimize(LookUpInstaller(InstallerModule())(nullptr, ODBC_REMOVE_SYS_DSN, "MySQL", list.c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_UnixOdbc_Add_ThroughLibrary);
BENCHMARK(BM_UnixOdbc_Add_DirectCalls);
BENCHMARK(BM_UnixOdbc_Add_Floor);
BENCHMARK(BM_UnixOdbc_Remove_ThroughLibrary);
BENCHMARK(BM_UnixOdbc_Remove_DirectCall);
BENCHMARK(BM_UnixOdbc_Remove_Floor);

// The way without this library: one run of unixODBC's own command per
// change, writing the data source into the sandbox's odbc.ini.
void BM_OdbcinstCommand_Add(benchmark::State& state) {
    std::string templateFile = std::string(getenv("ODBCSYSINI")) + "/shop.template";
    std::ofstream(templateFile) << "[shop]\nDriver=MySQL\nSERVER=127.0.0.1\nDATABASE=sales\nUID=app\nPWD=secret\n"
                                   "PORT=3306\nOPTION=3\n";
    char* arguments[] = {const_cast<char*>("odbcinst"), const_cast<char*>("-i"), const_cast<char*>("-s"),
                         const_cast<char*>("-l"),       const_cast<char*>("-f"), templateFile.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "odbcinst", &quiet, nullptr, arguments, environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("odbcinst -i -s -l failed; it comes with the Debian package odbcinst");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_OdbcinstCommand_Add);

}  // namespace

int main(int argc, char** argv) {
    MakeOdbcSandbox(UsualDriverFile(PLENK_DO_NOTHING_SETUP_PATH));
    benchmark::AddCustomContext("installer", "unixODBC libodbcinst.so.2, sandboxed ODBCSYSINI");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
