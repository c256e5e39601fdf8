// Runs ADD tags through PLENK.so and the do-nothing installer for the two
// checks that a timer cannot make on a noisy machine:
//   plenk_one_add library N   N ADDs through the library, after the first fill
//   plenk_one_add direct N    the same N ADDs as one direct installer call each
//   plenk_one_add floor N     N times what an ADD cannot do without (bench/Floor.h)
//   plenk_one_add heap N      N ADDs, then the heap in use before and after
// Under valgrind --tool=callgrind --collect-atstart=no only the N calls are
// counted. With LD_LIBRARY_PATH putting the do-nothing installer first, that
// is the installer; without it, the real unixODBC, and then a third argument
// names the driver setup library for the sandbox's odbcinst.ini: a path, or
// "shipped-setup" for the shipped one (tools/setup).
#include <dlfcn.h>
#include <malloc.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchHost.h"
#include "Floor.h"
#include "PlenkLibrary.h"
#include "Sandbox.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: plenk_one_add library|direct|floor|heap COUNT [SETUP_LIBRARY|shipped-setup]\n");
    return 2;
}

int RunThroughLibrary(long count) {
    ProcessTagRequestFunction processTagRequest = WarmPlenk().processTagRequest;
    BenchHost host;
    SetAddAttributes(host);
    processTagRequest(&host);
    CALLGRIND_TOGGLE_COLLECT;
    for (long call = 0; call < count; ++call) processTagRequest(&host);
    CALLGRIND_TOGGLE_COLLECT;
    if (host.errors != 0) std::fprintf(stderr, "%s\n", host.lastError.c_str());
    return host.errors == 0 ? 0 : 1;
}

int RunDirect(long count) {
    void* module = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    auto function = reinterpret_cast<InstallerFunction>(module != nullptr ? dlsym(module, "SQLConfigDataSource") : nullptr);
    if (function == nullptr) return 1;
    const std::string list = AddAttributeList();
    int result = 1;
    CALLGRIND_TOGGLE_COLLECT;
    for (long call = 0; call < count; ++call) {
        result &= function(nullptr, 4, "MySQL", list.c_str());
    }
    CALLGRIND_TOGGLE_COLLECT;
    return result == 1 ? 0 : 1;
}

int RunFloor(long count) {
    void* module = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr || LookUpInstaller(module) == nullptr) return 1;
    const std::string list = AddAttributeList();
    const std::string path = DriverFilePath();
    // Once before counting, so that the lazy binding of the calls is not counted.
    LookUpDriverFileVariables();
    ReadDriverFileBare(path);
    int result = LookUpInstaller(module)(nullptr, 4, "MySQL", list.c_str());
    CALLGRIND_TOGGLE_COLLECT;
    for (long call = 0; call < count; ++call) {
        LookUpDriverFileVariables();
        ReadDriverFileBare(path);
        result &= LookUpInstaller(module)(nullptr, 4, "MySQL", list.c_str());
    }
    CALLGRIND_TOGGLE_COLLECT;
    return result == 1 ? 0 : 1;
}

// The heap in use after a warm-up and after `count` more calls: it must not grow.
int RunHeapCheck(long count) {
    ProcessTagRequestFunction processTagRequest = WarmPlenk().processTagRequest;
    BenchHost host;
    SetAddAttributes(host);
    for (int call = 0; call < 1000; ++call) processTagRequest(&host);
    const size_t before = mallinfo2().uordblks;
    for (long call = 0; call < count; ++call) processTagRequest(&host);
    const size_t after = mallinfo2().uordblks;
    std::printf("heap in use after 1000 ADDs: %zu bytes; after %ld more: %zu bytes; growth: %lld bytes\n", before,
                count, after, static_cast<long long>(after) - static_cast<long long>(before));
    if (host.errors != 0) std::fprintf(stderr, "%s\n", host.lastError.c_str());
    return after <= before && host.errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return Usage();
    const long count = std::strtol(argv[2], nullptr, 10);
    if (count <= 0) return Usage();
    const std::string setup = argc == 4 ? argv[3] : "";
    MakeOdbcSandbox(UsualDriverFile(setup == "shipped-setup" ? PLENK_SHIPPED_SETUP_PATH : setup));
    if (std::strcmp(argv[1], "library") == 0) return RunThroughLibrary(count);
    if (std::strcmp(argv[1], "direct") == 0) return RunDirect(count);
    if (std::strcmp(argv[1], "floor") == 0) return RunFloor(count);
    if (std::strcmp(argv[1], "heap") == 0) return RunHeapCheck(count);
    return Usage();
}
