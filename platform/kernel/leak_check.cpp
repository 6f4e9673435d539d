// The leak check's records: a list of the live C runtime blocks through their headers,
// each with the return addresses of its allocation behind its data, and the report.
#include "platform/kernel/leak_check.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/fault_guard.h"
#include "platform/kernel/leak_records.h"

namespace platform {
namespace {

std::mutex& list_lock() {
  static std::mutex lock;
  return lock;
}

// The ring of tracked blocks: a tracked block's prev and next are never null, so a block
// allocated before the check started (both null) is told from a tracked one.
BlockHeader ring = {&ring, &ring, 0, 0};

enum class LeakMode { kOff, kCaller, kFullStacks };

LeakMode read_mode() {
  const char* value = std::getenv("ZRK_LEAK_CHECK");
  if (!value || !*value || std::strcmp(value, "0") == 0) return LeakMode::kOff;
  return std::strcmp(value, "full") == 0 ? LeakMode::kFullStacks : LeakMode::kCaller;
}

const LeakMode leak_mode = read_mode();

LeakTrail* trail_of(BlockHeader* header) {
  uintptr_t end = reinterpret_cast<uintptr_t>(header + 1) + header->size + kLeakTerminator;
  return reinterpret_cast<LeakTrail*>((end + 3) & ~uintptr_t{3});
}

// A frame as addr2line reads it: the module's file and the address less its load bias.
struct Frame {
  std::string file;
  uintptr_t address = 0;
};

Frame locate(void* pointer) {
  Frame frame;
  Dl_info info;
  link_map* map = nullptr;
  if (dladdr1(pointer, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map) {
    if (map->l_name && *map->l_name) {
      frame.file = map->l_name;
    } else {
      // The program itself; addr2line, a process of its own, needs its real path.
      char path[4096];
      ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
      if (length > 0) frame.file.assign(path, static_cast<size_t>(length));
    }
    // A return address points past its call: one byte back names the calling line.
    frame.address = reinterpret_cast<uintptr_t>(pointer) - map->l_addr - 1;
  }
  return frame;
}

// Function names of the frames, through addr2line; the address itself where it cannot tell.
std::map<void*, std::string> name_frames(const std::vector<void*>& pointers) {
  std::map<std::string, std::vector<std::pair<void*, uintptr_t>>> by_file;
  std::map<void*, std::string> names;
  for (void* pointer : pointers) {
    Frame frame = locate(pointer);
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    names[pointer] = text;
    if (!frame.file.empty()) by_file[frame.file].push_back({pointer, frame.address});
  }
  for (auto& [file, frames] : by_file) {
    constexpr size_t kPerCall = 200;
    for (size_t first = 0; first < frames.size(); first += kPerCall) {
      std::string command = "addr2line -C -f -e '" + file + "'";
      size_t last = std::min(frames.size(), first + kPerCall);
      for (size_t index = first; index < last; ++index) {
        char text[24];
        std::snprintf(text, sizeof text, " 0x%lx", static_cast<unsigned long>(frames[index].second));
        command += text;
      }
      command += " 2>/dev/null";
      FILE* pipe = popen(command.c_str(), "r");
      if (!pipe) continue;
      char function[4096];
      char place[4096];
      for (size_t index = first; index < last; ++index) {
        if (!std::fgets(function, sizeof function, pipe) || !std::fgets(place, sizeof place, pipe)) break;
        function[std::strcspn(function, "\n")] = 0;
        if (std::strcmp(function, "??") != 0) names[frames[index].first] = function;
      }
      pclose(pipe);
    }
  }
  return names;
}

// The allocator's own frames open every trail; a site starts at its first caller.
bool allocator_frame(const std::string& name) {
  for (const char* prefix : {"crt::malloc(", "crt::calloc(", "crt::realloc(", "crt::(anonymous", "platform::leak_"}) {
    if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
  }
  return false;
}

}  // namespace

const bool leak_tracking = leak_mode != LeakMode::kOff;

bool leak_check_enabled() { return leak_tracking; }

void leak_track(BlockHeader* header, void* caller) {
  LeakTrail* trail = trail_of(header);
  // Unwinding costs about ten times the allocation itself: only asked for, the whole stack.
  if (leak_mode == LeakMode::kFullStacks) {
    void* frames[kLeakFrames + 1];
    int count = backtrace(frames, kLeakFrames + 1);
    // The first frame is this function's own.
    trail->count = count > 1 ? static_cast<uint32_t>(count - 1) : 0;
    std::memcpy(trail->frames, frames + 1, trail->count * sizeof(void*));
  } else {
    trail->count = 1;
    trail->frames[0] = caller;
  }
  std::lock_guard<std::mutex> hold(list_lock());
  header->prev = &ring;
  header->next = ring.next;
  ring.next->prev = header;
  ring.next = header;
}

void leak_untrack(BlockHeader* header) {
  if (!header->prev) return;
  std::lock_guard<std::mutex> hold(list_lock());
  header->prev->next = header->next;
  header->next->prev = header->prev;
  header->prev = header->next = nullptr;
}

namespace {

struct Tracked {
  uintptr_t begin;
  uintptr_t end;
  BlockHeader* header;
  uint8_t state;  // 0 unreached, 1 reached, 2 referenced by an unreached block
};

// The tracked block holding address, or null.
Tracked* block_at(std::vector<Tracked>& blocks, uintptr_t address) {
  if (blocks.empty() || address < blocks.front().begin || address >= blocks.back().end) return nullptr;
  auto after = std::upper_bound(blocks.begin(), blocks.end(), address,
                                [](uintptr_t value, const Tracked& block) { return value < block.begin; });
  if (after == blocks.begin()) return nullptr;
  Tracked* block = &*(after - 1);
  return address < block->end ? block : nullptr;
}

// Marks every tracked block that an aligned word of [begin, end) points into, queueing the
// newly marked ones. It reads memory of any kind on purpose (the address sanitizer would
// take a read of a neighbour's red zone for a fault).
__attribute__((no_sanitize_address)) void scan_words(std::vector<Tracked>& blocks, uintptr_t begin, uintptr_t end,
                                                     uint8_t mark, std::vector<Tracked*>& queue) {
  begin = (begin + sizeof(uintptr_t) - 1) & ~(sizeof(uintptr_t) - 1);
  for (uintptr_t at = begin; at + sizeof(uintptr_t) <= end; at += sizeof(uintptr_t)) {
    Tracked* block = block_at(blocks, *reinterpret_cast<const uintptr_t*>(at));
    if (block && block->state < mark) {
      block->state = mark;
      queue.push_back(block);
    }
  }
}

// Scans [from, to) within one page, stepping over tracked blocks: what they hold counts
// only once they are reached themselves.
void scan_page(std::vector<Tracked>& blocks, uintptr_t from, uintptr_t to, std::vector<Tracked*>& queue) {
  while (from < to) {
    auto next = std::upper_bound(blocks.begin(), blocks.end(), from,
                                 [](uintptr_t value, const Tracked& block) { return value < block.begin; });
    if (next != blocks.begin() && from < (next - 1)->end) {
      from = (next - 1)->end;  // inside a block
      continue;
    }
    const uintptr_t stop = next == blocks.end() ? to : std::min(to, next->begin);
    scan_words(blocks, from, stop, 1, queue);
    from = stop;
  }
}

// Scans the region's resident pages (a page never touched holds only zeros). Threads
// that still run while the process ends (one ending, its stack given back; an allocator
// trimming its heap) can unmap a page between the listing of the maps and its reading:
// residency is asked page by page where the range has a hole, and a page that faults when
// read is passed over. What a page read halfway marked stays marked: it was reachable.
void scan_region(std::vector<Tracked>& blocks, uintptr_t begin, uintptr_t end, std::vector<Tracked*>& queue) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr uintptr_t kPagesAsked = 256;  // residency asked for this many pages at once
  unsigned char resident[kPagesAsked];
  uintptr_t asked_from = 0;
  uintptr_t asked_to = 0;
  for (uintptr_t first = begin & ~(page - 1); first < end; first += page) {
    if (first >= asked_to) {
      asked_from = first;
      asked_to = std::min(first + kPagesAsked * page, (end + page - 1) & ~(page - 1));
      if (mincore(reinterpret_cast<void*>(asked_from), asked_to - asked_from, resident) != 0) {
        for (uintptr_t at = asked_from; at < asked_to; at += page) {
          unsigned char& entry = resident[(at - asked_from) / page];
          if (mincore(reinterpret_cast<void*>(at), page, &entry) != 0) entry = 0;
        }
      }
    }
    if (!(resident[(first - asked_from) / page] & 1)) continue;
    const uintptr_t from = std::max(first, begin);
    const uintptr_t to = std::min(first + page, end);
    FaultGuard guard;
    call_guarded(guard, [&] { scan_page(blocks, from, to, queue); });
  }
}

// Marks the blocks reachable from the program's writable memory: the data of its modules,
// the heaps of other allocators, the stacks (the calling thread's from stack_here on), and
// from there through the blocks reached.
void mark_reachable(std::vector<Tracked>& blocks, uintptr_t stack_here) {
  std::vector<Tracked*> queue;
  if (FILE* maps = std::fopen("/proc/self/maps", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
      unsigned long begin = 0;
      unsigned long end = 0;
      char permissions[8] = {};
      if (std::sscanf(line, "%lx-%lx %7s", &begin, &end, permissions) != 3) continue;
      if (permissions[0] != 'r' || permissions[1] != 'w') continue;
      if (std::strstr(line, "[vvar]") || std::strstr(line, "[vsyscall]")) continue;
      // Below the current frame lie only dead frames, whose stale addresses would hide leaks.
      if (stack_here >= begin && stack_here < end) begin = stack_here;
      // The table of blocks itself names every block.
      const auto table = reinterpret_cast<uintptr_t>(blocks.data());
      const uintptr_t table_end = table + blocks.size() * sizeof(Tracked);
      if (table < end && table_end > begin) {
        if (table > begin) scan_region(blocks, begin, table, queue);
        if (table_end < end) scan_region(blocks, table_end, end, queue);
      } else {
        scan_region(blocks, begin, end, queue);
      }
    }
    std::fclose(maps);
  }
  while (!queue.empty()) {
    Tracked* block = queue.back();
    queue.pop_back();
    scan_words(blocks, block->begin, block->end, 1, queue);
  }
  // Lost blocks that other lost blocks point into are lost with them (indirect).
  for (Tracked& block : blocks) {
    if (block.state != 0) continue;
    std::vector<Tracked*> inner;
    scan_words(blocks, block.begin, block.end, 2, inner);
  }
}

}  // namespace

size_t leak_check_report() {
  if (!leak_tracking) return 0;
  struct Site {
    size_t blocks = 0;
    size_t bytes = 0;
  };
  // Direct (a block nothing points into) before indirect, then by site.
  std::map<std::pair<bool, std::vector<void*>>, Site> sites;
  size_t blocks_lost = 0;
  size_t bytes_lost = 0;
  {
    std::lock_guard<std::mutex> hold(list_lock());
    // Made at its full size at once: a table that grew would leave its earlier copies,
    // naming every block, in freed memory.
    size_t count = 0;
    for (BlockHeader* header = ring.next; header != &ring; header = header->next) ++count;
    std::vector<Tracked> blocks;
    blocks.reserve(count);
    for (BlockHeader* header = ring.next; header != &ring; header = header->next) {
      auto begin = reinterpret_cast<uintptr_t>(header + 1);
      // A block of no bytes still has its address: a pointer to it reaches it.
      blocks.push_back({begin, begin + std::max<size_t>(header->size, 1), header, 0});
    }
    std::sort(blocks.begin(), blocks.end(), [](const Tracked& a, const Tracked& b) { return a.begin < b.begin; });
    // The report's own frames hold stale addresses of whatever ran there before.
    mark_reachable(blocks, reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
    for (const Tracked& block : blocks) {
      if (block.state == 1) continue;
      LeakTrail* trail = trail_of(block.header);
      Site& site = sites[{block.state == 2, std::vector<void*>(trail->frames, trail->frames + trail->count)}];
      ++site.blocks;
      site.bytes += block.header->size;
      ++blocks_lost;
      bytes_lost += block.header->size;
    }
  }
  if (blocks_lost == 0) return 0;
  std::vector<void*> pointers;
  for (const auto& [key, site] : sites) pointers.insert(pointers.end(), key.second.begin(), key.second.end());
  std::map<void*, std::string> names = name_frames(pointers);
  // Sites are told apart by the functions they name: two calls in one function are one place.
  constexpr size_t kShown = 8;
  std::map<std::pair<bool, std::vector<std::string>>, Site> named;
  for (const auto& [key, site] : sites) {
    const std::vector<void*>& frames = key.second;
    size_t first = 0;
    while (first + 1 < frames.size() && allocator_frame(names[frames[first]])) ++first;
    std::vector<std::string> shown;
    for (size_t index = first; index < frames.size() && index < first + kShown; ++index) shown.push_back(names[frames[index]]);
    Site& merged = named[{key.first, shown}];
    merged.blocks += site.blocks;
    merged.bytes += site.bytes;
  }
  std::fprintf(stderr, "ZRK leak check: %zu byte(s) in %zu block(s) lost\n", bytes_lost, blocks_lost);
  for (const auto& [key, site] : named) {
    std::fprintf(stderr, "%s leak of %zu byte(s) in %zu block(s) allocated from:\n", key.first ? "Indirect" : "Direct",
                 site.bytes, site.blocks);
    for (const std::string& name : key.second) std::fprintf(stderr, "    %s\n", name.c_str());
  }
  std::fflush(stderr);
  return blocks_lost;
}

}  // namespace platform
