/* The recorder's log: every write that reached the disk image and every
 * flush, in the order the device completed them. A record is this header,
 * followed for a write by its `length` bytes. */
#ifndef PLENK_TESTS_POWERCUT_BLOCK_LOG_H
#define PLENK_TESTS_POWERCUT_BLOCK_LOG_H

#include <stdint.h>

#define BLOCK_LOG_WRITE 0x57u /* 'W' */
#define BLOCK_LOG_FLUSH 0x46u /* 'F' */

struct BlockLogRecord {
    uint32_t kind;
    uint32_t reserved;
    uint64_t offset;
    uint64_t length;
};

#endif
