// The process's one clock: real (CLOCK_MONOTONIC) or virtual, for deterministic runs.
// GetTickCount, QueryPerformanceCounter and the game timer all read it.
#pragma once

#include <cstdint>

namespace platform {

// Microseconds since the clock's origin (library load in real mode, 0 in virtual mode).
// Never goes backwards.
uint64_t clock_now_microseconds();

// Whether the virtual clock is in use. ZRK_CLOCK=virtual selects it; the setting is read
// once, at the first use of the clock, and holds for the rest of the process.
bool clock_is_virtual();

// Moves the virtual clock forward by microseconds; does nothing in real mode. Waits call it
// (Sleep by its length, a timed-out wait by its timeout), so do queues and sinks that stand
// for time passing.
void clock_advance_microseconds(uint64_t microseconds);
// Moves the virtual clock forward to end unless it is there already. A step toward a time
// moves so: another thread (a wait for input) may move the clock between the step's look
// at the time and its move, and a move by the difference would then pass end.
void clock_advance_to(uint64_t end);

// What a wait does before it moves the virtual clock, set by the runtime: the script
// threads that can run take their turns first, so time moves only once they ran. The
// gate tells whether there were any.
void clock_set_wait_gate(bool (*gate)());
// Passes the gate in either mode: true when other threads could run (a run is not idle).
bool clock_let_runnable_threads_run();
// A wait's move of the virtual clock: through the gate, then clock_advance_microseconds.
// Returns what the gate told; nothing is done in real mode (false).
bool clock_wait_advance_microseconds(uint64_t microseconds);
// The same up to a time (clock_advance_to). A wait that ends at a known time moves so,
// since another thread (a wait for input, a thread let run by the gate) may have moved
// the clock toward end since the wait last looked.
bool clock_wait_advance_to(uint64_t end);

// What follows each move of the virtual clock, set by the sound output: it plays the time
// the move covers before the move returns, so whatever the program looks at afterwards
// (a sound's state, the frames written out) has caught up with the new time, however
// the host schedules its threads. Null: nothing follows.
void clock_set_move_follower(void (*follower)());
// Whether the follower has something to play, set by the sound output: while it has, the
// clock moves in the waits' own steps, since what it plays may end a wait (an event set as
// a buffer ends) at a time no wait knows.
void clock_set_follower_busy(bool (*busy)());
bool clock_follower_busy();

// Under the virtual clock a script thread that waits at a blocking point while other
// script threads live waits by turns, set by the runtime: each call is one turn, taken
// after every thread that asked before it had its own, and moves the clock to the end of
// this thread's next millisecond, never past until (until at or before now: a turn with
// no time passing). The wait checks what it waits for between turns, so when a wait ends
// and which thread runs next follow the order of turns and virtual time, never the
// host's scheduling. False when the calling thread takes no turns (the real clock, no
// other script thread, not a script thread waiting at a blocking point): the wait then
// goes as it would without them, for the rest of it.
//
// due: the first time at which the wait ends by time alone (UINT64_MAX: never), when nothing
// but another thread's running can end it before that: then, while every thread waits so,
// the rounds of turns in which no wait can end pass in one move of the clock. A wait that
// something else may end (a peek, whose caller runs on after it) passes kWaitNotBoundByTime.
constexpr uint64_t kWaitNotBoundByTime = 0;
void clock_set_wait_turn(bool (*turn)(uint64_t until, uint64_t due));
bool clock_wait_turn(uint64_t until, uint64_t due = kWaitNotBoundByTime);

// Marks the calling thread as one of the runtime's own service threads (the sound
// output's): under the virtual clock its sleeps and timed waits take real time and leave
// the clock alone, so only the program's own waits move it and a run stays repeatable
// however the threads are scheduled.
void clock_follow_on_this_thread();
bool clock_follows_on_this_thread();

// Test hook: switches between the virtual and the real clock, overriding ZRK_CLOCK.
// The virtual time keeps its value across switches.
void clock_select_virtual(bool use_virtual);

}  // namespace platform
