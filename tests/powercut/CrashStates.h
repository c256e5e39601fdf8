// The disk states a power cut can leave, chosen from a log's intervals: every
// flush, and within each interval a bounded choice of subsets of its blocks
// (prefixes, each block left out, seeded random subsets) and blocks torn at a
// 512-byte sector.
#ifndef PLENK_TESTS_POWERCUT_CRASH_STATES_H
#define PLENK_TESTS_POWERCUT_CRASH_STATES_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/powercut/Writes.h"

namespace powercut {

struct CrashState {
    // The intervals before this one are on the disk whole.
    size_t interval = 0;
    // Of this interval's blocks, those that reached the disk, in log order.
    std::vector<size_t> blocks;
    // One of `blocks` that reached it only in part: its sectors whose bit is
    // set in `tornSectors`. -1: none.
    long tornBlock = -1;
    uint32_t tornSectors = 0;
    // How the state was chosen: "flush 3", "flush 3 + prefix 5 of 9", ...
    std::string label;
};

// How many states of each kind one interval gives at most; of more
// candidates, an even spread is taken.
struct StateBounds {
    size_t prefixes = 12;
    size_t leftOut = 24;
    size_t randomSubsets = 8;
    size_t torn = 8;
};

// The states, the first being the disk before any block of the log and the
// last the disk with all of them.
std::vector<CrashState> ChooseStates(const std::vector<Interval>& intervals, const StateBounds& bounds, uint32_t seed);

// The disk image of `state`: `base` with the state's blocks written over it,
// at `path`.
void WriteState(const std::string& base, const std::vector<Interval>& intervals, const CrashState& state,
                const std::string& path);

}  // namespace powercut

#endif
