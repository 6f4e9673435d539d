// The C runtime's allocator: glibc blocks behind a 16-byte header that records the exact
// requested size and a check word, so sizes read back are exact and foreign pointers show.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/block_header.h"
#include "platform/kernel/leak_records.h"
#include "platform/kernel/memory.h"

namespace crt {

using platform::BlockHeader;

namespace {

// Zero bytes kept past the size of every block. A script may fill a text block to its last
// byte (new, resize, a fixed-length field) and every reader of texts stops at a zero: these
// end such a text at its block's end, as an 8-bit or a wide text at either parity, instead of
// in whatever memory follows. They are not part of the block: its size reads back without them.
constexpr size_t kHiddenTerminator = platform::kLeakTerminator;

// Bytes to ask of glibc for a block of size: with the leak check on, a tracked block also
// carries its allocation's trail.
size_t raw_size(size_t size) {
  return sizeof(BlockHeader) + size + kHiddenTerminator + (platform::leak_tracking ? platform::kLeakTrailRoom : 0);
}

// caller: the return address into the code that called the allocator, for the leak check.
void* finish_block(BlockHeader* header, size_t size, void* caller) {
  platform::block_stamp(header, size, platform::kCrtBlockMagic);
  std::memset(reinterpret_cast<char*>(header + 1) + size, 0, kHiddenTerminator);
  header->prev = header->next = nullptr;
  if (platform::leak_tracking) platform::leak_track(header, caller);
  return header + 1;
}

void* allocate(size_t size, void* caller) {
  if (size > platform::kLargestBlock) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(raw_size(size)));
  if (!header) return nullptr;
  return finish_block(header, size, caller);
}

// realloc with the leak check on: a new block, so the old one is cleared before it goes
// (glibc would leave the addresses it held in freed memory). A block allocated before the
// check started also gets room for a trail this way.
void* move_block(BlockHeader* header, size_t size, void* caller) {
  void* moved = allocate(size, caller);
  if (!moved) return nullptr;
  std::memcpy(moved, header + 1, std::min<size_t>(size, header->size));
  crt::free(header + 1);
  return moved;
}

}  // namespace

void* malloc(size_t size) { return allocate(size, __builtin_return_address(0)); }

// Large blocks come through glibc's calloc, which skips the clearing of fresh pages (the
// kernel gives them zeroed): a large pool that is mostly never used then costs no page
// faults. Small blocks are cleared here, reusing freed blocks as malloc does.
constexpr size_t kFreshPagesBlock = 128 * 1024;  // glibc maps blocks this large on their own

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > platform::kLargestBlock / size) return nullptr;
  size_t bytes = count * size;
  if (bytes < kFreshPagesBlock) {
    void* block = allocate(bytes, __builtin_return_address(0));
    if (block) std::memset(block, 0, bytes);
    return block;
  }
  auto* header = static_cast<BlockHeader*>(std::calloc(1, raw_size(bytes)));
  if (!header) return nullptr;
  return finish_block(header, bytes, __builtin_return_address(0));
}

void* realloc(void* block, size_t size) {
  if (!block) return allocate(size, __builtin_return_address(0));
  BlockHeader* header = platform::block_header(block, platform::kCrtBlockMagic);
  if (!header || size > platform::kLargestBlock) return nullptr;
  if (size == 0) {
    free(block);
    return nullptr;
  }
  if (platform::leak_tracking) return move_block(header, size, __builtin_return_address(0));
  platform::block_unstamp(header);
  auto* moved = static_cast<BlockHeader*>(std::realloc(header, raw_size(size)));
  if (!moved) {
    header->magic = platform::block_check(header->size, platform::kCrtBlockMagic);
    return nullptr;
  }
  return finish_block(moved, size, nullptr);
}

void free(void* block) {
  if (!block) return;
  BlockHeader* header = platform::block_header(block, platform::kCrtBlockMagic);
  if (!header) return;  // not ours: leaking it beats corrupting the heap
  platform::leak_untrack(header);
  platform::leak_scrub(block, header->size);
  platform::block_unstamp(header);
  std::free(header);
}

size_t _msize(void* block) {
  if (!block) return static_cast<size_t>(-1);
  BlockHeader* header = platform::block_header(block, platform::kCrtBlockMagic);
  return header ? header->size : static_cast<size_t>(-1);
}

char* _strdup(const char* text) {
  if (!text) return nullptr;
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(allocate(size, __builtin_return_address(0)));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace crt
