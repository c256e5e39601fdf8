// PLENK.so as a host sees it: loaded by path, its one export looked up.
#ifndef PLENK_BENCH_PLENK_LIBRARY_H
#define PLENK_BENCH_PLENK_LIBRARY_H

#include "host/TagRequest.h"

using ProcessTagRequestFunction = void (*)(CTagRequest*);

struct PlenkLibrary {
    void* handle = nullptr;
    ProcessTagRequestFunction processTagRequest = nullptr;
};

// A freshly loaded copy; exits with a message when it cannot be had.
PlenkLibrary LoadPlenk();
void UnloadPlenk(PlenkLibrary& library);

// One copy loaded for the whole run, its installer already bound.
PlenkLibrary& WarmPlenk();
bool WarmPlenkLoaded();

// Gives back the load references that a loaded library name still holds, so
// that the next load of it is a first one again. False when it stays loaded.
bool ForgetLoadedLibrary(const char* name);

#endif
