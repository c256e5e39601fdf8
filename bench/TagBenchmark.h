// What the benchmark programs share: tags timed through the warm library.
#ifndef PLENK_BENCH_TAG_BENCHMARK_H
#define PLENK_BENCH_TAG_BENCHMARK_H

#include <benchmark/benchmark.h>

#include "BenchHost.h"
#include "PlenkLibrary.h"

// Skips the benchmark with the library's error text once one was raised.
inline bool StopOnTagError(benchmark::State& state, const BenchHost& host) {
    if (host.errors == 0) return false;
    state.SkipWithError(host.lastError.c_str());
    return true;
}

// The host's tag through the warm library, one call an iteration.
inline void TimeTagThroughLibrary(benchmark::State& state, BenchHost& host) {
    ProcessTagRequestFunction processTagRequest = WarmPlenk().processTagRequest;
    for (auto _ : state) processTagRequest(&host);
    StopOnTagError(state, host);
}

#endif
