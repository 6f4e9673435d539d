// The waits under way that end by themselves at a known device time (a delay, a game loop
// with a duration, a sleep, a wait with a time-out): what keeps a headless run from being
// ended for want of input while one of them lasts.
#pragma once

#include <cstdint>

namespace platform {

// A timed wait under way on the calling thread for its lifetime: it ends by itself at end
// (device microseconds), so a headless run does not end for want of input before then,
// whichever thread waits for input meanwhile. A wait without an end (UINT64_MAX) is no
// timed wait; neither is one of the runtime's own service threads (the sound output's),
// whose waits stand for no program's.
class TimedWait {
 public:
  explicit TimedWait(uint64_t end);
  ~TimedWait();
  TimedWait(const TimedWait&) = delete;
  TimedWait& operator=(const TimedWait&) = delete;

 private:
  uint64_t end_;
};

// The latest end among the timed waits under way; 0 when there is none.
uint64_t latest_timed_wait_end();

}  // namespace platform
