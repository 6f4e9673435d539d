// The table of live handles the runtime gave to scripts.
#include "foundation/live_handles.h"

#include <mutex>
#include <unordered_map>

namespace {

// One entry per address; every lookup also checks kind, so an address asked about under another
// kind counts as absent.
struct LiveHandle {
  LiveHandleKind kind;
  const void* heap;
  // Counted up by live_handle_enter and down by live_handle_leave, never below zero;
  // live_handle_remove ends the entry whatever this count is.
  uint32_t running = 0;  // running uses (live_handle_enter)
};

// Guards every read and write of the table, so threads may add, check and end handles at the same
// time.
std::mutex table_mutex;
std::unordered_map<const void*, LiveHandle>& table() {
  // Never destroyed: program ends during process exit may still ask.
  static auto* handles = new std::unordered_map<const void*, LiveHandle>();
  return *handles;
}

}  // namespace

void live_handle_add(LiveHandleKind kind, const void* address, const void* heap) {
  if (!address) return;
  std::lock_guard<std::mutex> lock(table_mutex);
  // An address already present is replaced, kind and heap included, and its running count starts
  // again at zero.
  table()[address] = LiveHandle{kind, heap, 0};
}

bool live_handle_is(LiveHandleKind kind, const void* address) {
  if (!address) return false;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto found = table().find(address);
  return found != table().end() && found->second.kind == kind;
}

const void* live_handle_heap(LiveHandleKind kind, const void* address) {
  if (!address) return nullptr;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto found = table().find(address);
  return found != table().end() && found->second.kind == kind ? found->second.heap : nullptr;
}

// Ends only a matching entry; a second remove of the same address gives false.
bool live_handle_remove(LiveHandleKind kind, const void* address) {
  if (!address) return false;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto found = table().find(address);
  if (found == table().end() || found->second.kind != kind) return false;
  table().erase(found);
  return true;
}

bool live_handle_enter(LiveHandleKind kind, const void* address) {
  if (!address) return false;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto found = table().find(address);
  if (found == table().end() || found->second.kind != kind) return false;
  ++found->second.running;
  return true;
}

void live_handle_leave(LiveHandleKind kind, const void* address) {
  if (!address) return;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto found = table().find(address);
  // A leave without a matching enter, or after the handle ended, changes nothing.
  if (found != table().end() && found->second.kind == kind && found->second.running) --found->second.running;
}

bool live_handle_in_use(LiveHandleKind kind, const void* address) {
  if (!address) return false;
  std::lock_guard<std::mutex> lock(table_mutex);
  auto found = table().find(address);
  return found != table().end() && found->second.kind == kind && found->second.running;
}

// Gives copies of the addresses, so the caller may end them after the lock is dropped; their order
// is the hash map's.
std::vector<const void*> live_handles_on_heap(LiveHandleKind kind, const void* heap) {
  std::vector<const void*> found;
  if (!heap) return found;
  std::lock_guard<std::mutex> lock(table_mutex);
  for (const auto& [address, handle] : table()) {
    if (handle.kind == kind && handle.heap == heap) found.push_back(address);
  }
  return found;
}

// A null heap gives 0 and erases nothing, so handles that live on no heap are never ended here.
uint32_t live_handles_forget_heap(const void* heap) {
  if (!heap) return 0;
  std::lock_guard<std::mutex> lock(table_mutex);
  uint32_t objects = 0;
  // Erases entries of every kind on heap in one pass but counts only object records: two pools and
  // three records on the heap give 3.
  std::erase_if(table(), [heap, &objects](const auto& entry) {
    if (entry.second.heap != heap) return false;
    if (entry.second.kind == LiveHandleKind::ObjectRecord) ++objects;
    return true;
  });
  return objects;
}
