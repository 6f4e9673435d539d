// The ends of the timed waits under way, for the rule that ends a headless run only in
// waits that input alone could end.
#include "platform/kernel/timed_waits.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/threads.h"

namespace platform {
namespace {

struct TimedEnd {
  uint64_t end;
  DWORD thread;
};

// A program thread and how many input waits it is in now (nested: a window procedure run
// inside one may wait again), and how many of them have a timer.
struct ProgramThread {
  DWORD thread;
  uint32_t input_waits;
  uint32_t timed_input_waits;
};

// The ends by value: a wait left by a fault's jump leaves at worst a finite end behind,
// never a pointer into a gone stack. The record and its room are made as the library
// loads and the room is kept, so a wait allocates nothing while the program runs (a
// program that counts its bytes in use sees none come and go with its waits).
struct TimedWaits {
  std::mutex lock;
  std::vector<TimedEnd> ends;
  std::vector<DWORD> parked;     // suspended threads, parked: no wait of theirs ends meanwhile
  std::vector<DWORD> acting;  // a timed wait of theirs ended: they act on it before they wait again
  std::vector<ProgramThread> program_threads;
};
TimedWaits& timed_waits() {
  static auto* instance = [] {
    auto* made = new TimedWaits;
    made->ends.reserve(64);
    made->parked.reserve(64);
    made->acting.reserve(64);
    made->program_threads.reserve(64);
    return made;
  }();
  return *instance;
}
[[maybe_unused]] TimedWaits& made_at_load = timed_waits();

thread_local bool acting_here = false;  // spares a wait the lock when it has nothing to clear
// Acting only since it entered a blocking point, no wait begun there yet.
thread_local bool entering_here = false;
thread_local uint32_t input_waits_here = 0;  // nested input waits of the calling thread
thread_local uint32_t stepping_waits_here = 0;  // InputWaitSteps of the calling thread

void erase_thread(std::vector<DWORD>& threads, DWORD thread) {
  threads.erase(std::remove(threads.begin(), threads.end(), thread), threads.end());
}

bool contains(const std::vector<DWORD>& threads, DWORD thread) {
  return std::find(threads.begin(), threads.end(), thread) != threads.end();
}

// Whether a thread other than self, not parked, acts on the end of its timed wait now.
bool another_acts(const TimedWaits& waits, DWORD self) {
  for (DWORD thread : waits.acting) {
    if (thread != self && !contains(waits.parked, thread)) return true;
  }
  return false;
}

// The earliest end among the timed waits of threads other than self, not parked.
uint64_t earliest_end_of_others(const TimedWaits& waits, DWORD self) {
  uint64_t earliest = UINT64_MAX;
  for (const TimedEnd& end : waits.ends) {
    if (end.thread != self && !contains(waits.parked, end.thread)) earliest = std::min(earliest, end.end);
  }
  return earliest;
}

ProgramThread* program_thread(DWORD thread) {
  for (ProgramThread& entry : timed_waits().program_threads) {
    if (entry.thread == thread) return &entry;
  }
  return nullptr;
}

}  // namespace

TimedWait::TimedWait(uint64_t end) : end_(end) {
  if (end_ != UINT64_MAX && clock_follows_on_this_thread()) end_ = UINT64_MAX;
  if (end_ != UINT64_MAX && end_ <= clock_now_microseconds()) end_ = UINT64_MAX;
  if (end_ == UINT64_MAX) {
    timed_wait_acted_on();
    return;
  }
  thread_ = GetCurrentThreadId();
  std::lock_guard hold(timed_waits().lock);
  erase_thread(timed_waits().acting, thread_);
  acting_here = false;
  entering_here = false;
  timed_waits().ends.push_back({end_, thread_});
}

TimedWait::~TimedWait() {
  if (end_ == UINT64_MAX) return;
  std::lock_guard hold(timed_waits().lock);
  auto& ends = timed_waits().ends;
  auto found = std::find_if(ends.begin(), ends.end(), [&](const TimedEnd& e) { return e.end == end_ && e.thread == thread_; });
  if (found != ends.end()) ends.erase(found);
  if (!contains(timed_waits().acting, thread_)) timed_waits().acting.push_back(thread_);
  acting_here = true;
}

void timed_wait_acted_on() {
  if (!acting_here) return;
  acting_here = false;
  entering_here = false;
  const DWORD thread = GetCurrentThreadId();
  std::lock_guard hold(timed_waits().lock);
  erase_thread(timed_waits().acting, thread);
}

void blocking_point_entered() {
  // acting_here is true exactly while the thread is among the acting: nothing to add.
  if (acting_here) return;
  const DWORD thread = GetCurrentThreadId();
  std::lock_guard hold(timed_waits().lock);
  if (!contains(timed_waits().acting, thread)) timed_waits().acting.push_back(thread);
  acting_here = true;
  entering_here = true;
}

void blocking_point_left() {
  if (entering_here) timed_wait_acted_on();
}

TimedWaitsParked::TimedWaitsParked() : thread_(GetCurrentThreadId()) {
  std::lock_guard hold(timed_waits().lock);
  timed_waits().parked.push_back(thread_);
}

TimedWaitsParked::~TimedWaitsParked() {
  std::lock_guard hold(timed_waits().lock);
  auto& parked = timed_waits().parked;
  auto found = std::find(parked.begin(), parked.end(), thread_);
  if (found != parked.end()) parked.erase(found);
}

uint64_t latest_timed_wait_end() {
  std::lock_guard hold(timed_waits().lock);
  uint64_t latest = 0;
  for (const TimedEnd& end : timed_waits().ends) latest = std::max(latest, end.end);
  return latest;
}

void program_thread_mark(DWORD thread) {
  std::lock_guard hold(timed_waits().lock);
  if (!program_thread(thread)) timed_waits().program_threads.push_back({thread, 0, 0});
}

void program_thread_ended() {
  const DWORD thread = GetCurrentThreadId();
  std::lock_guard hold(timed_waits().lock);
  auto& threads = timed_waits().program_threads;
  threads.erase(std::remove_if(threads.begin(), threads.end(), [&](const ProgramThread& t) { return t.thread == thread; }),
                threads.end());
}

InputWait::InputWait(bool timed) : thread_(GetCurrentThreadId()), timed_(timed) {
  timed_wait_acted_on();
  ++input_waits_here;
  std::lock_guard hold(timed_waits().lock);
  if (ProgramThread* entry = program_thread(thread_)) {
    ++entry->input_waits;
    if (timed_) ++entry->timed_input_waits;
  }
}

InputWait::~InputWait() {
  --input_waits_here;
  std::lock_guard hold(timed_waits().lock);
  if (ProgramThread* entry = program_thread(thread_)) {
    if (entry->input_waits > 0) --entry->input_waits;
    if (timed_ && entry->timed_input_waits > 0) --entry->timed_input_waits;
  }
}

bool input_wait_here() { return input_waits_here > 0; }

bool input_wait_clock_held_here() { return input_waits_here > 0 && stepping_waits_here == 0; }

InputWaitSteps::InputWaitSteps() { ++stepping_waits_here; }

InputWaitSteps::~InputWaitSteps() { --stepping_waits_here; }

uint64_t timed_wait_end_while_none_runs() {
  const DWORD self = GetCurrentThreadId();
  std::lock_guard hold(timed_waits().lock);
  const TimedWaits& waits = timed_waits();
  if (another_acts(waits, self)) return UINT64_MAX;
  for (const ProgramThread& entry : waits.program_threads) {
    if (entry.thread == self || entry.input_waits > 0 || contains(waits.parked, entry.thread)) continue;
    const bool waits_for_time = std::any_of(waits.ends.begin(), waits.ends.end(),
                                            [&](const TimedEnd& end) { return end.thread == entry.thread; });
    if (!waits_for_time) return UINT64_MAX;
  }
  return earliest_end_of_others(waits, self);
}

uint64_t input_wait_clock_limit() {
  const DWORD self = GetCurrentThreadId();
  std::lock_guard hold(timed_waits().lock);
  const TimedWaits& waits = timed_waits();
  if (another_acts(waits, self)) return clock_now_microseconds();
  uint64_t limit = earliest_end_of_others(waits, self);
  for (const TimedEnd& end : waits.ends) {
    if (end.thread == self) limit = std::min(limit, end.end);
  }
  return limit;
}

bool threads_will_act(ActingThreads counted) {
  const bool with_timers = counted == ActingThreads::kRunningAndTimers;
  const uint64_t now = clock_now_microseconds();
  const DWORD self = GetCurrentThreadId();
  std::lock_guard hold(timed_waits().lock);
  const TimedWaits& waits = timed_waits();
  for (const ProgramThread& entry : waits.program_threads) {
    if (entry.thread == self || contains(waits.parked, entry.thread)) continue;
    if (entry.input_waits == 0 || (with_timers && entry.timed_input_waits > 0)) return true;
  }
  for (const TimedEnd& end : waits.ends) {
    if (end.thread != self && end.end > now && !contains(waits.parked, end.thread)) return true;
  }
  for (DWORD thread : waits.acting) {
    if (thread != self && !contains(waits.parked, thread)) return true;
  }
  return false;
}

}  // namespace platform
