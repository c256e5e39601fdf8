/*
 * Turns a write log, cut into intervals at its flushes, into disk states a power cut could leave,
 * and builds the image for one of them. ChooseStates gathers candidates for each interval, drops
 * those that describe the same disk and puts the fully written disk last. A state holds only
 * indices into the intervals, so WriteState must be given the same intervals, along with the base
 * image they were recorded over. It replays the earlier intervals whole, then the chosen blocks of
 * the state's own.
 */
#include "tests/powercut/CrashStates.h"

#include "tests/powercut/DiskImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>

namespace powercut {

namespace {

// `count` of 0..total-1, spread evenly; all of them when there are no more.
std::vector<size_t> Spread(size_t total, size_t count) {
    // Spread(9, 4) gives 0, 2, 4, 6: the picks start at 0, are distinct and stay below `total`.
    std::vector<size_t> picks;
    if (total <= count) {
        for (size_t i = 0; i < total; ++i) picks.push_back(i);
        return picks;
    }
    for (size_t i = 0; i < count; ++i) picks.push_back(i * total / count);
    return picks;
}

std::vector<size_t> Prefix(size_t length) {
    std::vector<size_t> blocks;
    for (size_t i = 0; i < length; ++i) blocks.push_back(i);
    return blocks;
}

void AddWithin(std::vector<CrashState>& states, size_t interval, size_t blocks, const StateBounds& bounds,
               std::mt19937& random) {
    const std::string flush = "flush " + std::to_string(interval);
    const std::string of = " of " + std::to_string(blocks);
    for (size_t length : Spread(blocks, bounds.prefixes)) {
        // Length 0 is the bare flush, which ChooseStates has already added.
        if (length == 0) continue;
        states.push_back({interval, Prefix(length), -1, 0, flush + " + prefix " + std::to_string(length) + of});
    }
    // Leaving out an only block would give the bare flush again.
    if (blocks > 1) {
        for (size_t left : Spread(blocks, bounds.leftOut)) {
            std::vector<size_t> rest;
            for (size_t i = 0; i < blocks; ++i)
                if (i != left) rest.push_back(i);
            states.push_back({interval, rest, -1, 0, flush + " + all but block " + std::to_string(left) + of});
        }
    }
    // Two blocks have four subsets: none, both, and the two single ones that a prefix and a
    // left-out block already give.
    if (blocks > 2) {
        for (size_t n = 0; n < bounds.randomSubsets; ++n) {
            std::vector<size_t> subset;
            for (size_t i = 0; i < blocks; ++i)
                if (random() & 1) subset.push_back(i);
            states.push_back({interval, subset, -1, 0, flush + " + random subset " + std::to_string(n) + of});
        }
    }
    for (size_t torn : Spread(blocks, bounds.torn)) {
        // All the interval's blocks before the torn one, and a proper, nonempty
        // part of its sectors.
        const uint32_t all = (1u << (kBlockSize / kSectorSize)) - 1;
        // Drawn again until it is a real tear: no sectors would equal the shorter prefix, all of
        // them the untorn block.
        uint32_t sectors = 0;
        while (sectors == 0 || sectors == all) sectors = random() & all;
        // The torn block has to be in `blocks` too, as WriteState visits only the indices listed
        // there.
        states.push_back({interval, Prefix(torn + 1), static_cast<long>(torn), sectors,
                          flush + " + block " + std::to_string(torn) + of + " torn"});
    }
}

void Put(int file, uint64_t offset, const char* bytes, size_t length, const std::string& path) {
    if (pwrite(file, bytes, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
}

}  // namespace

std::vector<CrashState> ChooseStates(const std::vector<Interval>& intervals, const StateBounds& bounds,
                                     uint32_t seed) {
    // One generator serves all intervals in turn, so an added or removed draw changes the later
    // choices for the same seed.
    std::mt19937 random(seed);
    std::vector<CrashState> candidates;
    for (size_t interval = 0; interval < intervals.size(); ++interval) {
        candidates.push_back({interval, {}, -1, 0, "flush " + std::to_string(interval)});
        AddWithin(candidates, interval, intervals[interval].size(), bounds, random);
    }
    // A disk is tried once: an interval's blocks all written, untorn, are the
    // next flush, and a random subset may repeat another choice.
    const size_t last = intervals.size() - 1;
    const CrashState allWritten = {last, Prefix(intervals[last].size()), -1, 0, "all written"};
    std::vector<CrashState> states;
    // Seeded with the final state, so that a candidate equal to it is dropped and "all written"
    // stays the last entry.
    std::set<std::tuple<size_t, std::vector<size_t>, long, uint32_t>> seen = {
        {last, allWritten.blocks, -1L, 0u}};
    for (CrashState& state : candidates) {
        // If interval 2 has 5 blocks, a random subset holding 0 to 4 gets the key of flush 3;
        // coming first, it stays and "flush 3" is dropped.
        const bool whole = state.tornBlock < 0 && state.blocks == Prefix(intervals[state.interval].size());
        const auto disk = whole && state.interval < last
                              ? std::make_tuple(state.interval + 1, std::vector<size_t>{}, -1L, 0u)
                              : std::make_tuple(state.interval, state.blocks, state.tornBlock, state.tornSectors);
        if (seen.insert(disk).second) states.push_back(std::move(state));
    }
    states.push_back(allWritten);
    return states;
}

void WriteState(const std::string& base, const std::vector<Interval>& intervals, const CrashState& state,
                const std::string& path) {
    CopyImage(base, path);
    const int file = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    try {
        // Log order matters: a later write to the same offset must overwrite the earlier one.
        for (size_t interval = 0; interval < state.interval; ++interval) {
            for (const Block& block : intervals[interval]) {
                Put(file, block.offset, block.bytes.data(), block.bytes.size(), path);
            }
        }
        for (size_t index : state.blocks) {
            const Block& block = intervals[state.interval][index];
            if (static_cast<long>(index) != state.tornBlock) {
                Put(file, block.offset, block.bytes.data(), block.bytes.size(), path);
                continue;
            }
            // Sectors of the disk's block: a write shorter than a block covers
            // only some of them.
            for (uint64_t at = 0; at < block.bytes.size(); at += kSectorSize) {
                // Bits count from the start of the disk's block, not of the write: a write
                // starting one sector in begins at bit 1.
                const uint64_t sector = (block.offset + at) % kBlockSize / kSectorSize;
                if ((state.tornSectors >> sector) & 1) {
                    Put(file, block.offset + at, block.bytes.data() + at,
                        std::min<uint64_t>(kSectorSize, block.bytes.size() - at), path);
                }
            }
        }
    } catch (...) {
        close(file);
        throw;
    }
    // Closing can report a write error that came late, so the image counts as written only once
    // this succeeds.
    if (close(file) != 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace powercut
