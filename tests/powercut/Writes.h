// A recorder's log read back as the disk's history: between two flushes, the
// blocks written, each a 4096-byte block of the disk or the part of one that
// a write covered. What a flush precedes is on the disk for good; the blocks
// after the last flush reached it in any order, or in part.
#ifndef PLENK_TESTS_POWERCUT_WRITES_H
#define PLENK_TESTS_POWERCUT_WRITES_H

#include <cstdint>
#include <string>
#include <vector>

namespace powercut {

constexpr uint64_t kBlockSize = 4096;
constexpr uint64_t kSectorSize = 512;

struct Block {
    uint64_t offset;
    std::string bytes;
};

// The blocks written after one flush (or the start) up to the next flush (or
// the end), in the order they were written.
using Interval = std::vector<Block>;

// The log's intervals; throws std::runtime_error when it cannot be read or a
// record is cut short.
std::vector<Interval> ReadBlockLog(const std::string& path);

}  // namespace powercut

#endif
