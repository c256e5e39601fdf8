/*
 * Loads the whole log and cuts it into intervals, each holding the writes between two flushes in
 * log order. A flush opens a new interval, so n flushes give n + 1, the last empty if nothing
 * follows the final flush. A truncated or unknown record throws.
 */
#include "tests/powercut/Writes.h"

#include <algorithm>
#include <stdexcept>

#include "tests/powercut/BlockLog.h"
#include "tests/support/Files.h"

namespace powercut {

std::vector<Interval> ReadBlockLog(const std::string& path) {
    const std::string log = testsupport::ReadFile(path);
    std::vector<Interval> intervals(1);
    size_t at = 0;
    while (at < log.size()) {
        BlockLogRecord record;
        if (log.size() - at < sizeof record) throw std::runtime_error(path + ": a record cut short");
        log.copy(reinterpret_cast<char*>(&record), sizeof record, at);
        at += sizeof record;
        if (record.kind == BLOCK_LOG_FLUSH) {
            intervals.emplace_back();
            continue;
        }
        // Comparing with the bytes left, not adding to `at`, keeps a huge length from overflowing.
        if (record.kind != BLOCK_LOG_WRITE || log.size() - at < record.length) {
            throw std::runtime_error(path + ": a bad record at byte " + std::to_string(at - sizeof record));
        }
        // A write that spans blocks may reach the disk block by block.
        for (uint64_t done = 0; done < record.length;) {
            const uint64_t offset = record.offset + done;
            // With 4096-byte blocks, 8192 bytes at offset 1024 become pieces of 3072, 4096 and
            // 1024.
            const uint64_t length = std::min(record.length - done, kBlockSize - offset % kBlockSize);
            intervals.back().push_back({offset, log.substr(at + done, length)});
            done += length;
        }
        at += record.length;
    }
    return intervals;
}

}  // namespace powercut
