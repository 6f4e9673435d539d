// The waits under way that end by themselves at a known device time (a delay, a game loop
// with a duration, a sleep, a wait with a time-out): what keeps a headless run from being
// ended for want of input while one of them lasts.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace platform {

// A timed wait under way on the calling thread for its lifetime: it ends by itself at end
// (device microseconds), so a headless run does not end for want of input before then,
// whichever thread waits for input meanwhile; nor after, until the thread has acted on
// its end (it waits again or ends). A wait without an end (UINT64_MAX) is no timed wait,
// nor is one that ends as it begins (a delay or sleep of 0 only lets others run), nor one
// of the runtime's own service threads (the sound output's), whose waits stand for no
// program's.
class TimedWait {
 public:
  explicit TimedWait(uint64_t end);
  ~TimedWait();
  TimedWait(const TimedWait&) = delete;
  TimedWait& operator=(const TimedWait&) = delete;

 private:
  uint64_t end_;
  DWORD thread_ = 0;
};

// The calling thread waits again (for input, or in another wait) or has ended: whatever
// its last timed wait's end led it to do is done.
void timed_wait_acted_on();

// While the calling thread is parked (suspended): its timed waits cannot end meanwhile,
// so they keep nothing pending until another thread resumes it.
class TimedWaitsParked {
 public:
  TimedWaitsParked();
  ~TimedWaitsParked();
  TimedWaitsParked(const TimedWaitsParked&) = delete;
  TimedWaitsParked& operator=(const TimedWaitsParked&) = delete;

 private:
  DWORD thread_;
};

// The latest end among the timed waits under way; 0 when there is none.
uint64_t latest_timed_wait_end();

// Whether another thread, not parked, will act by itself: a timed wait of its ends later
// than now, or one has ended and it has not acted on it yet.
bool threads_will_act();

}  // namespace platform
