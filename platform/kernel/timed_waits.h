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
// nor is one that ends as it begins (a sleep of 0 only lets others run), nor one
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

// The calling program thread gives up the script lock at a blocking point: until its wait
// begins there it acts, as a thread just back from a timed wait does, so a wait for input
// does not move the clock between what the thread did last and the start of its wait.
void blocking_point_entered();
// Back from that blocking point without having waited there: it acts no more than any
// running thread does.
void blocking_point_left();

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

// The threads that run the program's code (script threads and the thread that made them),
// for the idle rule: each can act by itself unless it is parked or in an input wait.
// Marked by the thread that makes one, before it can run; a thread leaves as it ends.
void program_thread_mark(DWORD thread);
void program_thread_ended();

// While the calling thread waits for what only input or another thread can bring (a wait
// for messages, a delay without an end, a wait for an object without a time-out): it
// cannot act by itself meanwhile. timed: something of its own is due at a known time (a
// timer), so it will act, but only as timers do (the idle limit ends such runs).
class InputWait {
 public:
  explicit InputWait(bool timed = false);
  ~InputWait();
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;

 private:
  DWORD thread_;
  bool timed_;
};

// Under the virtual clock a wait for input moves the clock no further than this: the
// earliest end among other threads' timed waits (not parked), so each of those ends at
// its own device time whatever the wait for input does meanwhile, and not at all (now)
// while another thread acts on the end of its timed wait, so that it reads the time of
// its end. A wait for input inside a timed wait of the same thread (a delay that looks at
// its queue) is held at that wait's end too: a look made just before another thread moved
// the clock there would pass it. UINT64_MAX: nothing holds the clock. Only waits for input
// are held: timed waits keep the order of their ends by their turns.
uint64_t input_wait_clock_limit();
// Whether the calling thread is in an input wait now.
bool input_wait_here();
// Whether a move of the clock by the calling thread is held as input_wait_clock_limit says:
// it is in an input wait that does not step the clock by itself (InputWaitSteps).
bool input_wait_clock_held_here();

// While it lives, the calling thread's input wait steps the virtual clock a millisecond a
// turn as any delay does, and no other thread holds its moves (neither the ends of their
// timed waits nor their ways into a wait): the order of turns alone keeps those ends on
// time (main's delay without an end, with no window to look at, up to the idle limit).
class InputWaitSteps {
 public:
  InputWaitSteps();
  ~InputWaitSteps();
  InputWaitSteps(const InputWaitSteps&) = delete;
  InputWaitSteps& operator=(const InputWaitSteps&) = delete;
};

// Whether another thread, not parked, will act by itself: it runs or may run (a program
// thread in no input wait), a timed wait of its ends later than now, or one has ended and
// it has not acted on it yet; with kRunningAndTimers also one whose input wait has a
// timer. Past the idle limit such waits count no more: timers keep a run only so long.
enum class ActingThreads { kRunning, kRunningAndTimers };
bool threads_will_act(ActingThreads counted = ActingThreads::kRunning);
// The earliest end among other threads' timed waits (not parked) while every other
// program thread waits (for input or for time) and none acts on a wait's end: a wait for
// input with nothing of its own to come may then move the clock there at once, as no
// thread can start an earlier wait meanwhile. UINT64_MAX while one runs, or none waits
// for time.
uint64_t timed_wait_end_while_none_runs();

}  // namespace platform
