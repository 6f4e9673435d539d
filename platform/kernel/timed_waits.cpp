// The ends of the timed waits under way, for the rule that ends a headless run only in
// waits that input alone could end.
#include "platform/kernel/timed_waits.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/kernel/clock.h"

namespace platform {
namespace {
// The ends by value: a wait left by a fault's jump leaves at worst a finite end behind,
// never a pointer into a gone stack. The record and its room are made as the library
// loads and the room is kept, so a wait allocates nothing while the program runs (a
// program that counts its bytes in use sees none come and go with its waits).
struct TimedWaits {
  std::mutex lock;
  std::vector<uint64_t> ends;
};
TimedWaits& timed_waits() {
  static auto* instance = [] {
    auto* made = new TimedWaits;
    made->ends.reserve(64);
    return made;
  }();
  return *instance;
}
[[maybe_unused]] TimedWaits& made_at_load = timed_waits();
}  // namespace

TimedWait::TimedWait(uint64_t end) : end_(end) {
  if (end_ != UINT64_MAX && clock_follows_on_this_thread()) end_ = UINT64_MAX;
  if (end_ == UINT64_MAX) return;
  std::lock_guard hold(timed_waits().lock);
  timed_waits().ends.push_back(end_);
}

TimedWait::~TimedWait() {
  if (end_ == UINT64_MAX) return;
  std::lock_guard hold(timed_waits().lock);
  auto& ends = timed_waits().ends;
  auto found = std::find(ends.begin(), ends.end(), end_);
  if (found != ends.end()) ends.erase(found);
}

uint64_t latest_timed_wait_end() {
  std::lock_guard hold(timed_waits().lock);
  uint64_t latest = 0;
  for (uint64_t end : timed_waits().ends) latest = std::max(latest, end);
  return latest;
}

}  // namespace platform
