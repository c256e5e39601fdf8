// What every platform operation of the in-memory world does first: run the
// test's hook, take the world's lock, record the call, and tell whether the
// script makes it fail.
#ifndef PLENK_PLATFORM_MEMORY_WORLD_CALL_H
#define PLENK_PLATFORM_MEMORY_WORLD_CALL_H

#include "platform/memory/MemoryWorld.h"

namespace memory_world {

inline bool Fails(World& world, const char* call) {
    world.calls.push_back(call);
    return static_cast<int>(world.calls.size()) == world.failCallNumber || world.failCallName == call;
}

}  // namespace memory_world

#define PLENK_WORLD_CALL(name)                                                          \
    if (memory_world::TheWorld().beforeCall) memory_world::TheWorld().beforeCall(name); \
    std::lock_guard<std::recursive_mutex> lock(memory_world::WorldLock());              \
    ::memory_world::World& world = memory_world::TheWorld();                            \
    const bool failing = memory_world::Fails(world, name)

#endif
