// The script lock: script threads share the machine's global state, so only the thread
// that holds this lock runs script code. Blocking points (delay, waits, message pumps,
// message boxes, the debugger's wait) give it up for their duration, and running code
// hands it on at a fixed interval when another thread waits for it. Turns are taken in
// the order they were asked for, so every runnable thread makes progress.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

struct InstructionNode;
struct ProgramContext;
struct Variable;

// Takes the lock for the calling thread; a thread that holds it may take it again.
void script_lock_enter();
// Gives back one level taken by script_lock_enter.
void script_lock_leave();
// How many levels the calling thread holds (0: it runs no script code).
uint32_t script_lock_levels();

// The run's end (platform::end_run): the thread that ends it takes the lock and tears the
// runtime down, giving the lock up meanwhile (it waits for threads to end, shows boxes).
// From then on no other thread runs script code: one that would take the lock or a turn of
// it back parks for good, with no turn kept that the ender would wait behind. Only threads
// the teardown waits for (those whose program's end stops them) still end their calls.
// On the ender, takes the lock; on a thread that asked to end the run after another did,
// gives up every level and turn it has and parks.
void script_lock_take_for_run_end();
// Whether the calling thread still ends its calls while another thread ends the run; set
// by the machine.
extern bool (*script_thread_unwinds_at_run_end)();
// Whether the calling thread was left for good by its program's end, which no longer
// waits for it: it never takes the lock again. Set by the machine.
extern bool (*script_thread_left_for_good)();

// Places a turn at the back of the queue for a thread that will ask for the lock soon (one
// just created): the turn is its own when it comes, however late the thread starts, so
// the order of turns does not depend on the host's scheduling. Called under the lock.
void script_lock_reserve_turn(DWORD thread_id);

// Whether another thread waits for the lock (or has a turn reserved). A lock-free read.
bool script_lock_others_waiting();
// How many turns wait to be served, reserved ones included. A lock-free read.
uint32_t script_lock_turns_waiting();

// Before a wait moves the virtual clock: a thread that gave up the lock at a blocking
// point waits until every thread that asked for the lock before it had its turn, so
// that time moves only after the runnable threads ran. Does nothing for a thread that
// holds the lock or waits nowhere, nor when no thread runs or waits. True when another
// thread held the lock or waited for it.
bool script_lock_let_runnable_threads_run();

// The hand-over at running code: the machine counts down at every jump and calls
// script_turn_due at 0. The count is read and written only by the holder of the lock, so
// a plain global suffices, and with one thread the whole cost is the decrement: the due
// check finds no waiter and starts a new count.
constexpr int32_t kScriptTurnInterval = 2000;
extern int32_t script_turn_countdown;

// The running state of one thread, saved while it waits at a blocking point so that other
// threads may run script code meanwhile.
struct ScriptThreadState {
  ProgramContext* program;
  InstructionNode* instruction;
  const char* procedure_name;
  Variable* scope;
  Variable* object;
  int32_t try_depth;
  uint8_t stop_flag;
  // Set by the machine for a thread that createthread made: the program that made it, whose
  // end stops it. Any other program's end, and any other thread, waits for its calls to end.
  const ProgramContext* stopped_by_end_of;
  void* machine[2];  // the machine's own part (its innermost call and the like)
  ScriptThreadState* next_waiting;
};

// The states of the threads waiting at blocking points now, the newest first. Read and
// changed only under the script lock.
const ScriptThreadState* script_threads_waiting();

// Fill the machine's own part of a ScriptThreadState; set by the machine.
extern void (*script_state_save_machine)(ScriptThreadState* state);
extern void (*script_state_restore_machine)(const ScriptThreadState* state);
// Sets the machine's own part for a thread that takes the lock afresh, from the state of
// that thread's innermost wait (null when it waits nowhere); set by the machine.
extern void (*script_state_enter_machine)(const ScriptThreadState* innermost_wait_here);

// Under the virtual clock, one turn of a wait at a blocking point (a ScriptLockYield made
// without arguments): the thread queues behind every thread that waits for the lock now,
// and when its turn comes the clock moves to the end of its next millisecond, never past
// until. False, and the turn given up, when the thread takes no turns: it keeps none (the
// real clock, a thread that is not waiting at such a point, one that holds the lock), or
// no other thread waits for the lock or has a turn reserved, so nothing but this wait
// could run. The platform's waits call it through the clock (clock_wait_turn). due: when
// time alone ends the wait, if only another thread's running can end it sooner (see
// ClockOnlyWait); platform::kWaitNotBoundByTime for a wait that may end otherwise.
bool script_lock_wait_turn(uint64_t until, uint64_t due);

// A wait that only time ends as long as no other thread runs (delay; a Sleep; a wait for
// an object or a message, which only a running thread signals or posts, with the time-out
// or the next timer or input as due): in each of its turns the thread moves the clock up
// to step_end, when the clock is behind, and the wait ends once the clock reached due, or
// once something another thread did since its last look lets it. Its turns are queued with
// this record, so that a wait can see when every turn in the queue is one of these, each
// looked after the last thing any thread did, and no thread can do anything until the
// first of them is due.
struct ClockOnlyWait {
  uint64_t step_end;  // microseconds of the virtual clock
  uint64_t due;  // UINT64_MAX: time alone never ends it
  uint64_t looked_in = 0;  // set as its turn is queued: what the threads had done by then
};

// Under the virtual clock, for a thread at the start of a turn of its own ClockOnlyWait
// (holding the lock, or keeping its turn in a platform's wait), before it moves the clock
// to its step: when every other turn in the queue is a ClockOnlyWait (no thread runs, none
// is reserved a turn, none waits otherwise), no thread did anything since each of them and
// own looked, no sound plays, and each wait's step ends one millisecond from now, the
// rounds of turns in which no wait is due are passed in one move of the clock, and own's
// step with it. Returns how many.
uint64_t script_lock_pass_quiet_rounds(ClockOnlyWait* own);

// Run at the start of each turn a wait takes, before the wait looks at what it waits for:
// the thread that ended its last turn has ended by then. Set by the machine.
extern void (*script_turn_taken)();

// Takes back the turn reserved for a thread that has not asked for it yet (one suspended
// before it started); true when there was one. Called under the lock.
bool script_lock_cancel_reservation(DWORD thread_id);

// A thread another thread suspends (a declared SuspendThread, under the lock): the turn it
// has reserved or, under the virtual clock, the one it waits for in the queue is taken
// back, so that it asks again on the turn its resumer reserves, at a place the order of
// turns decides and not the host's timing. True when a turn was taken back.
bool script_lock_withdraw_turn(DWORD thread_id);

// A blocking point: for its lifetime the calling thread holds no level of the lock, and the
// running state it had comes back with the lock. A thread that holds no level is untouched.
// Under the virtual clock the wait goes by turns: the thread queues behind every thread
// that waits now and waits inside its own turns (see script_lock_wait_turn), so what it
// sees and when it ends follow the order of turns, whatever the host's timing.
class ScriptLockYield {
 public:
  // A turn given to the threads that wait for the lock: the thread's next turn is queued
  // in the same step as the lock goes, so no thread that runs meanwhile can queue before it.
  enum class Requeue { kNow };
  // clock_only: the turn queued is one of that wait's (see ClockOnlyWait), given when the
  // thread did nothing since its last look but look at the time; it must live until the
  // lock comes back.
  explicit ScriptLockYield(Requeue, ClockOnlyWait* clock_only = nullptr);
  // The lock given up with no turn kept: the thread parks (it suspended itself) and asks
  // again once resumed, on the turn its resumer reserved for it.
  // kHostWait: the thread waits for other threads in host time (the end of their
  // program) and keeps no turn meanwhile, so that they can take the lock.
  enum class Park { kSuspended, kHostWait };
  explicit ScriptLockYield(Park);
  ScriptLockYield();
  ~ScriptLockYield();
  ScriptLockYield(const ScriptLockYield&) = delete;
  ScriptLockYield& operator=(const ScriptLockYield&) = delete;

 private:
  void put_aside();
  uint32_t levels_;
  int64_t ticket_ = -1;  // the turn queued with the release, -1 for none
  bool by_turns_ = false;  // the wait goes by turns (the virtual clock)
  ScriptThreadState state_;
  const ScriptThreadState* outer_wait_here_;
};

// Levels the calling thread took through script_lock_enter and holds now.
extern thread_local uint32_t script_lock_levels_here;

// Holds the lock for a scope; left on every way out (ExitThread included). A thread that
// holds it already (a call inside script code) takes no further level: it is that cheap.
class ScriptLockHold {
 public:
  ScriptLockHold() : taken_(script_lock_levels_here == 0) {
    if (taken_) script_lock_enter();
  }
  ~ScriptLockHold() {
    if (taken_) script_lock_leave();
  }
  ScriptLockHold(const ScriptLockHold&) = delete;
  ScriptLockHold& operator=(const ScriptLockHold&) = delete;

 private:
  bool taken_;
};
