#include "AllocationCounter.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace allocation_counter {

namespace {

// Plain storage only: these are used from inside operator new.
constexpr int kMaxLive = 4096;
struct State {
    bool armed = false;
    int failAt = 0;
    Failure failure = Failure::Throw;
    int count = 0;
    void* live[kMaxLive] = {};
    int liveCount = 0;
};
State gState;
std::vector<Kind>* gCounted = nullptr;  // allocated while not armed
thread_local bool tInPlatform = false;
thread_local int tPaused = 0;

bool CountsHere() { return gState.armed && !tInPlatform && tPaused == 0; }

void RememberLive(void* block) {
    if (gState.liveCount < kMaxLive) gState.live[gState.liveCount++] = block;
}

void ForgetLive(void* block) {
    for (int i = 0; i < gState.liveCount; ++i) {
        if (gState.live[i] == block) {
            gState.live[i] = gState.live[--gState.liveCount];
            return;
        }
    }
}

// The kinds are recorded into a vector reserved before arming, so that the
// record itself never allocates while counting.
void Record(Kind kind) {
    if (gCounted != nullptr && gCounted->size() < gCounted->capacity()) gCounted->push_back(kind);
}

}  // namespace

void Arm(int failAt, Failure failure) {
    if (gCounted == nullptr) gCounted = new std::vector<Kind>();
    gCounted->clear();
    gCounted->reserve(kMaxLive);
    gState.failAt = failAt;
    gState.failure = failure;
    gState.count = 0;
    gState.liveCount = 0;
    tInPlatform = false;
    tPaused = 0;
    gState.armed = true;
}

void Disarm() {
    gState.armed = false;
    tInPlatform = false;
}

const std::vector<Kind>& Counted() { return *gCounted; }

int Outstanding() { return gState.liveCount; }

bool EnterPlatform(const char* call) {
    tInPlatform = true;
    if (!gState.armed || tPaused != 0 || std::strcmp(call, "LocalAlloc") != 0) return false;
    Record(Kind::VersionBlock);
    return ++gState.count == gState.failAt;
}

Pause::Pause() {
    tInPlatform = false;
    ++tPaused;
}

Pause::~Pause() { --tPaused; }

}  // namespace allocation_counter

using allocation_counter::gState;

// Returning null breaks the promise that this operator never does, which is
// the point; UndefinedBehaviorSanitizer is told not to stop on it.
__attribute__((no_sanitize("returns-nonnull-attribute"))) void* operator new(std::size_t size) {
    if (allocation_counter::CountsHere()) {
        allocation_counter::Record(allocation_counter::Kind::Text);
        if (++gState.count == gState.failAt) {
            if (gState.failure == allocation_counter::Failure::Throw) throw std::bad_alloc();
            // As msvcrt's operator new does; the volatile keeps the compiler
            // from refusing a null return it can see.
            void* volatile none = nullptr;
            return none;
        }
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block == nullptr) throw std::bad_alloc();
        allocation_counter::RememberLive(block);
        return block;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    if (gState.liveCount > 0) allocation_counter::ForgetLive(block);
    std::free(block);
}

void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
