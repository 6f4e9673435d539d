// What the C runtime allocator and the leak check share. Internal to the platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/block_header.h"

namespace platform {

// Zero bytes the allocator keeps past every block's size (see crt_memory.cpp).
constexpr size_t kLeakTerminator = 4;
constexpr uint32_t kLeakFrames = 12;

// Behind a tracked block's hidden terminator, 4-aligned: the return addresses of its
// allocation, innermost first (the allocator's caller alone unless whole stacks are kept).
struct LeakTrail {
  uint32_t count;
  void* frames[kLeakFrames];
};
// Room to ask for a tracked block beyond its size and terminator.
constexpr size_t kLeakTrailRoom = sizeof(LeakTrail) + 3;

// Set once, when the library is loaded, from ZRK_LEAK_CHECK.
extern const bool leak_tracking;

// Records the header's block; its trail is caller alone or, with ZRK_LEAK_CHECK=full, the
// whole stack.
void leak_track(BlockHeader* header, void* caller);
// Forgets the block; one never tracked (prev null) is ignored.
void leak_untrack(BlockHeader* header);
// With the check on, clears memory about to be freed: an address left in freed memory
// would count as a reference and hide the leak of the block it names.
inline void leak_scrub(void* memory, size_t size) {
  if (leak_tracking) __builtin_memset(memory, 0, size);
}

}  // namespace platform
