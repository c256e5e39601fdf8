/*
 * Loads the library under test by path and hands out its one entry point, either as a fresh copy
 * that the caller unloads or as a shared one that stays loaded. A failed load or lookup ends the
 * process with status 2, so callers need no null check.
 */
#include "PlenkLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "BenchHost.h"

PlenkLibrary LoadPlenk() {
    PlenkLibrary library;
    library.handle = dlopen(PLENK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", PLENK_LIBRARY_PATH, dlerror());
        std::exit(2);
    }
    library.processTagRequest = reinterpret_cast<ProcessTagRequestFunction>(dlsym(library.handle, "ProcessTagRequest"));
    if (library.processTagRequest == nullptr) {
        std::fprintf(stderr, "%s exports no ProcessTagRequest\n", PLENK_LIBRARY_PATH);
        std::exit(2);
    }
    return library;
}

void UnloadPlenk(PlenkLibrary& library) {
    if (library.handle != nullptr) dlclose(library.handle);
    library = PlenkLibrary();
}

namespace {
bool gWarmPlenkLoaded = false;
}

bool WarmPlenkLoaded() { return gWarmPlenkLoaded; }

PlenkLibrary& WarmPlenk() {
    // The static's initialiser runs once, even with several threads calling; its REMOVE makes the
    // first call here, outside any caller's timing.
    static PlenkLibrary library = [] {
        gWarmPlenkLoaded = true;
        PlenkLibrary loaded = LoadPlenk();
        BenchHost host;
        SetRemoveAttributes(host);
        loaded.processTagRequest(&host);
        return loaded;
    }();
    return library;
}

bool ForgetLoadedLibrary(const char* name) {
    // RTLD_NOLOAD adds a reference if the library is resident, so each round closes twice to drop
    // one net; the bound ends the loop for a library that never unloads.
    for (int reference = 0; reference < 16; ++reference) {
        void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return true;
        dlclose(handle);  // the reference just taken
        dlclose(handle);  // one left behind
    }
    return dlopen(name, RTLD_NOW | RTLD_NOLOAD) == nullptr;
}
