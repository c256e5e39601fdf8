// Global operator new and delete of this test program, replaced so that a
// test can make the n-th allocation that the library makes during one tag
// call fail, either by throwing std::bad_alloc (as on Linux) or by returning
// null (as msvcrt's operator new does on Windows).
//
// Only the library's own allocations count. The tag's texts and list are the
// allocations made outside every call into the platform, the host and the
// installer: the world's beforeCall hook marks the thread as inside the
// platform, and the test's host and installer mark it as back in the library
// (their own bookkeeping is paused). The version blocks of the installer
// selection are counted at the platform's LocalAlloc, whose failure is the
// platform's own: a null block.
#ifndef PLENK_TESTS_RELIABILITY_ALLOCATION_COUNTER_H
#define PLENK_TESTS_RELIABILITY_ALLOCATION_COUNTER_H

#include <string>
#include <vector>

namespace allocation_counter {

enum class Kind { Text, VersionBlock };
enum class Failure { Throw, ReturnNull };

// Starts counting: allocation number `failAt` (1-based; 0: none) fails.
void Arm(int failAt, Failure failure);
void Disarm();

// What the armed stretch saw.
const std::vector<Kind>& Counted();
// Allocations of the library made while armed and not yet freed.
int Outstanding();

// Called by the world's beforeCall hook: from here until the next Pause the
// thread runs platform code. A LocalAlloc is counted as a version block;
// true when it is the one to fail.
bool EnterPlatform(const char* call);

// Held while the test's host or installer runs: its allocations are its own,
// and when it returns the thread is back in the library.
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

}  // namespace allocation_counter

#endif
