// The script lock as a queue of turns: recursive for its holder, granted in the order the
// turns were asked for, and waiting for it is a park point, so a thread suspended while
// it waits does not take it.
#include "foundation/script_lock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "foundation/machine_state.h"
#include "foundation/program_context.h"
#include "foundation/thread_machine.h"
#include "platform/platform.h"
#include "platform/user/messages.h"

void (*script_state_save_machine)(ScriptThreadState* state) = nullptr;
void (*script_state_restore_machine)(const ScriptThreadState* state) = nullptr;
void (*script_state_enter_machine)(const ScriptThreadState* innermost_wait_here) = nullptr;
bool (*script_thread_unwinds_at_run_end)() = nullptr;
bool (*script_thread_left_for_good)() = nullptr;

int32_t script_turn_countdown = kScriptTurnInterval;

namespace {

// A turn reserved for a thread that has not asked yet.
struct Reservation {
  DWORD thread;
  uint32_t ticket;
  // When the queue first stood at this turn with the lock free (the epoch: not yet).
  std::chrono::steady_clock::time_point due;
};

// On the real clock only. A thread reserved a turn for and never came (suspended before
// it started): once the queue has stood at its turn this long it goes on without it, and
// the thread queues afresh when it comes. Counted from the turn, not from the reservation,
// so that a queue slow to get there (a busy host, long turns before it) does not pass a
// thread that comes as soon as it may. Under the virtual clock a reservation is kept
// however long it takes, and a declared SuspendThread takes back the turn of a thread that
// has not started.
constexpr auto kReservationLimit = std::chrono::seconds(2);
// On the real clock only: how long a wait that only lets others run before time moves
// stays in the queue (the holder may be waiting for this very thread).
constexpr auto kLetRunLimit = std::chrono::milliseconds(250);

// Everything below is under turn_mutex, except owner (read lock-free by held_here) and
// turns_waiting (read lock-free by the hand-over check).
std::mutex turn_mutex;
uint32_t next_ticket = 0;
uint32_t serving = 0;  // the holder's ticket while held, else the next to be served
bool held = false;
std::vector<Reservation> reservations;
std::vector<uint32_t> abandoned;  // tickets whose threads stopped waiting
std::atomic<uint32_t> turns_waiting{0};
std::atomic<DWORD> owner{0};
uint32_t recursion = 0;  // the holder's levels; touched only by the holder
// Whether the holder's last take of the lock found another thread's state in the globals.
bool globals_changed_hands = false;
// Moves on each time a thread gives up the lock or its turn after it may have done
// something (run script code, ended, looked at a message queue inside a delay): every way
// of giving them up but queueing a ClockOnlyWait's turn. A ClockOnlyWait whose look came
// before the latest move may be ended by what was done since, which it has not seen.
uint64_t quiet_epoch = 0;  // never wraps: a stale look could otherwise match it again

// The turns queued and not served yet, by thread (a thread queues one at a time), from the
// moment each is queued: a declared SuspendThread of the thread takes its turn back under
// the virtual clock, also when the thread has not started waiting for it yet.
struct QueuedTurn {
  DWORD thread;
  uint32_t ticket;
  ClockOnlyWait* clock_only;  // the wait the turn belongs to, when it only lets time pass
};
std::vector<QueuedTurn> queued_turns;
// Turns taken back so: their threads park when they look, and ask again on the turn
// their resumers reserve.
std::vector<uint32_t> withdrawn_turns;

// A thread waiting for its ticket, woken alone when that ticket is served or taken back:
// with one condition for every waiter, each hand-over woke them all to look, and a
// thousand threads waiting made every hand-over cost a thousand wake-ups.
struct TurnWaiter {
  uint32_t ticket;
  std::condition_variable wake;
  // Set when the ticket is served or taken back: a waiter that looks for it before it
  // sleeps takes the turn with no system call on either side.
  std::atomic<bool> called{false};
  bool sleeping = false;  // on wake, so the giver must notify it; under turn_mutex
};
// At most one waiter per ticket: a ticket belongs to one thread, which waits for it once.
std::vector<TurnWaiter*> turn_waiters;

void wake_waiter_of(uint32_t ticket) {
  for (TurnWaiter* waiter : turn_waiters) {
    if (waiter->ticket != ticket) continue;
    waiter->called.store(true, std::memory_order_release);
    if (waiter->sleeping) waiter->wake.notify_one();
    return;
  }
}

// A hand-over through the host's sleep and wake-up costs far more than a turn of a thread
// that waits again at once (a loop on delay(0)), all the more where every system call is
// emulated. So a waiter polls for its call a short while before it sleeps, the giver
// notifies only a waiter that sleeps, and the mutex is polled before a thread sleeps on
// it: its holder keeps it for a few bookkeeping steps. The polls stay short (a pause
// costs about 0.15 us under qemu-user): on a host with more runnable threads than cores a
// waiter that kept polling, or yielding, would take the core from the thread it waits
// for, and one that sleeps is run first when it is woken.
constexpr int kPausePolls = 32;
constexpr int kMutexPolls = 100;

inline void pause_processor() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Takes turn_mutex, which the lock does not hold.
void lock_turns(std::unique_lock<std::mutex>& lock) {
  for (int poll = 0; poll < kMutexPolls; ++poll) {
    if (lock.try_lock()) return;
    pause_processor();
  }
  lock.lock();
}

std::unique_lock<std::mutex> turns_locked() {
  std::unique_lock lock(turn_mutex, std::defer_lock);
  lock_turns(lock);
  return lock;
}

// Waits a bounded while, turn_mutex given up meanwhile, for the waiter to be called.
void poll_for_call(std::unique_lock<std::mutex>& lock, const TurnWaiter& waiter) {
  lock.unlock();
  const auto called = [&] { return waiter.called.load(std::memory_order_acquire); };
  for (int poll = 0; poll < kPausePolls && !called(); ++poll) pause_processor();
  lock_turns(lock);
}

ScriptThreadState* waiting_states = nullptr;
// The calling thread's innermost wait that gave up the lock.
thread_local const ScriptThreadState* innermost_wait_here = nullptr;

// Under the virtual clock a blocking point waits by turns. Between two of its turns the
// thread keeps the one it has: serving is kept_ticket and the lock is free, so no other
// thread takes the lock while the wait looks at what it waits for, and what it sees does
// not depend on the host's timing. -1: the calling thread keeps no turn.
thread_local int64_t kept_ticket = -1;
// The calling thread's blocking points that wait by turns (nested when a window procedure
// runs inside a wait and waits itself); while any is open, giving the lock back keeps the
// turn for the wait around it.
thread_local uint32_t turn_waits_here = 0;
// Set while the calling thread runs script_turn_taken: its own waits there take no turns.
thread_local bool in_turn_hook = false;

bool held_here() { return owner.load(std::memory_order_relaxed) == GetCurrentThreadId(); }

// Moves the queue to the next turn, past turns whose threads stopped waiting.
void serve_next(std::unique_lock<std::mutex>&) {
  ++serving;
  for (auto found = std::find(abandoned.begin(), abandoned.end(), serving); found != abandoned.end();
       found = std::find(abandoned.begin(), abandoned.end(), serving)) {
    abandoned.erase(found);
    ++serving;
  }
  // Only the thread whose turn came can go on; a later one waits for its own.
  wake_waiter_of(serving);
}

// A new turn for the calling thread at the back of the queue, one of turns_waiting.
uint32_t queue_ticket(std::unique_lock<std::mutex>&, ClockOnlyWait* clock_only = nullptr) {
  if (clock_only) {
    clock_only->looked_in = quiet_epoch;
  } else {
    ++quiet_epoch;
  }
  turns_waiting.fetch_add(1, std::memory_order_relaxed);
  queued_turns.push_back({GetCurrentThreadId(), next_ticket, clock_only});
  return next_ticket++;
}

// A turn: the calling thread's reservation, or a new one at the back of the queue.
uint32_t take_ticket(std::unique_lock<std::mutex>& lock) {
  const DWORD self = GetCurrentThreadId();
  for (auto it = reservations.begin(); it != reservations.end(); ++it) {
    if (it->thread != self) continue;
    uint32_t ticket = it->ticket;
    reservations.erase(it);
    queued_turns.push_back({self, ticket, nullptr});
    return ticket;
  }
  return queue_ticket(lock);
}

bool withdrawn(uint32_t ticket) {
  return std::find(withdrawn_turns.begin(), withdrawn_turns.end(), ticket) != withdrawn_turns.end();
}

// The turn being served belongs to a thread that never came: the queue goes on.
void pass_overdue_reservation(std::unique_lock<std::mutex>& lock) {
  if (held) return;
  for (auto it = reservations.begin(); it != reservations.end(); ++it) {
    if (it->ticket != serving) continue;
    const auto now = std::chrono::steady_clock::now();
    if (it->due == std::chrono::steady_clock::time_point{}) it->due = now;
    if (now - it->due < kReservationLimit) return;
    reservations.erase(it);
    turns_waiting.fetch_sub(1, std::memory_order_relaxed);
    serve_next(lock);
    return;
  }
}

// Waits until ticket is served with the lock free, or taken back; false when deadline
// passed first.
bool wait_for_turn(std::unique_lock<std::mutex>& lock, uint32_t ticket,
                   std::chrono::steady_clock::time_point deadline) {
  const auto served = [&] { return (!held && serving == ticket) || withdrawn(ticket); };
  if (served()) return true;
  TurnWaiter waiter{ticket, {}};
  turn_waiters.push_back(&waiter);
  poll_for_call(lock, waiter);
  bool came = true;
  // Under the virtual clock nothing of real time decides whose turn comes next.
  if (platform::clock_is_virtual() && deadline == std::chrono::steady_clock::time_point::max()) {
    while (!served()) {
      waiter.sleeping = true;
      waiter.wake.wait(lock);
      waiter.sleeping = false;
    }
  } else {
    while (!served()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        came = false;
        break;
      }
      pass_overdue_reservation(lock);
      waiter.sleeping = true;
      waiter.wake.wait_for(lock, std::chrono::milliseconds(50));
      waiter.sleeping = false;
    }
  }
  *std::find(turn_waiters.begin(), turn_waiters.end(), &waiter) = turn_waiters.back();
  turn_waiters.pop_back();
  return came;
}

// Once a thread ends the run, no other thread runs script code again: the teardown gives the
// lock up while it waits (for a thread's end, on a box), and a thread that would take it
// then would run on what is being freed. Every way back to the lock, and to a turn of a
// wait by turns, comes through wait_for_own_turn, so the rule stands there. The threads
// the teardown waits for are let through to end their calls.
bool shut_out_by_run_end() {
  if (script_thread_left_for_good && script_thread_left_for_good()) return true;
  if (!platform::run_is_ending() || platform::run_ends_on_this_thread()) return false;
  return !(script_thread_unwinds_at_run_end && script_thread_unwinds_at_run_end());
}

// A thread shut out by the run's end waits here until the process exits, holding no level
// and no turn.
[[noreturn]] void park_for_good() {
  static std::mutex parked_mutex;
  static std::condition_variable never_notified;
  std::unique_lock parked(parked_mutex);
  for (;;) never_notified.wait(parked);
}

// Waits until ticket is served and keeps it, the thread not suspended: one suspended while
// it waited lets the turn go on, parks, and queues again once resumed (on the turn its
// resumer reserved, when a declared SuspendThread took its turn back). counted: the ticket
// is one of turns_waiting. Returns the ticket kept.
uint32_t wait_for_own_turn(std::unique_lock<std::mutex>& lock, uint32_t ticket, bool counted) {
  for (;;) {
    wait_for_turn(lock, ticket, std::chrono::steady_clock::time_point::max());
    if (withdrawn(ticket)) {
      // The turn and its count went with the withdrawal; the thread is suspended, and the
      // declared ResumeThread that lets it go reserves its next turn before it can wake.
      withdrawn_turns.erase(std::find(withdrawn_turns.begin(), withdrawn_turns.end(), ticket));
      lock.unlock();
      platform::thread_park_point();
      lock.lock();
      ticket = take_ticket(lock);
      counted = true;
      continue;
    }
    const auto queued = std::find_if(queued_turns.begin(), queued_turns.end(),
                                     [&](const QueuedTurn& turn) { return turn.ticket == ticket; });
    if (queued != queued_turns.end()) queued_turns.erase(queued);
    if (counted) turns_waiting.fetch_sub(1, std::memory_order_relaxed);
    counted = true;
    if (shut_out_by_run_end()) {
      // The turn goes on at once: the ender may be the next to be served.
      serve_next(lock);
      lock.unlock();
      park_for_good();
    }
    if (!platform::thread_suspended_here()) return ticket;
    serve_next(lock);
    lock.unlock();
    platform::thread_park_point();
    lock.lock();
    ticket = take_ticket(lock);
  }
}

// Takes the lock with levels for the calling thread, which does not hold it; queued_ticket
// is a turn it queued already (see release_queueing), else -1.
void acquire(uint32_t levels, int64_t queued_ticket = -1) {
  // A thread that holds a turn already (queued with its release, or kept by its wait) must
  // not park before the queue knows: suspended there, the turn would come to a thread that
  // never takes it, and every thread behind it would wait for good. It parks in its turn
  // instead, letting the turn go first (wait_for_own_turn).
  if (queued_ticket < 0 && kept_ticket < 0) platform::thread_park_point();
  auto lock = turns_locked();
  // A wait that kept its turn has it being served: no other thread ran since its last look.
  bool counted = kept_ticket < 0;
  uint32_t ticket = kept_ticket >= 0    ? static_cast<uint32_t>(kept_ticket)
                    : queued_ticket >= 0 ? static_cast<uint32_t>(queued_ticket)
                                         : take_ticket(lock);
  kept_ticket = -1;
  wait_for_own_turn(lock, ticket, counted);
  held = true;
  owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
  recursion = levels;
  lock.unlock();
  // The machine's globals become this thread's state (a no-op when they are already).
  globals_changed_hands = thread_machine_take_up();
}

// Gives the lock up, every level, from its holder. Inside a wait that goes by turns the
// turn stays with the thread: script code run inside the wait (a window procedure) ends,
// and the wait looks again before any other thread runs.
void release() {
  owner.store(0, std::memory_order_relaxed);
  recursion = 0;
  auto lock = turns_locked();
  held = false;
  ++quiet_epoch;
  if (turn_waits_here > 0) {
    kept_ticket = serving;
    return;
  }
  serve_next(lock);
}

// Gives the lock up and queues the holder's next turn in one step: its turn comes after
// every thread that waits now, and before any that asks later.
uint32_t release_queueing(ClockOnlyWait* clock_only = nullptr) {
  owner.store(0, std::memory_order_relaxed);
  recursion = 0;
  auto lock = turns_locked();
  held = false;
  const uint32_t ticket = queue_ticket(lock, clock_only);
  serve_next(lock);
  return ticket;
}

// Waits for ticket, queued already, and keeps the turn when it comes; a thread suspended
// meanwhile lets it go, parks, and queues again once resumed. The turn's hook runs then.
void take_turn(uint32_t ticket) {
  auto lock = turns_locked();
  kept_ticket = wait_for_own_turn(lock, ticket, true);
  lock.unlock();
  if (script_turn_taken) {
    in_turn_hook = true;
    script_turn_taken();
    in_turn_hook = false;
  }
}

}  // namespace

void (*script_turn_taken)() = nullptr;

thread_local uint32_t script_lock_levels_here = 0;

void script_lock_enter() {
  if (held_here()) {
    ++recursion;
  } else {
    acquire(1);
  }
  // The registers are what the thread that held the lock before left: this thread's calls
  // are none, or those of its own innermost wait (a window procedure run inside it). So
  // are the object and scope a call made now runs inside: never those of the method or
  // procedure another thread was handed over in.
  if (script_lock_levels_here++ == 0) {
    if (globals_changed_hands) {
      current_object = innermost_wait_here ? innermost_wait_here->object : nullptr;
      current_scope = innermost_wait_here ? innermost_wait_here->scope : nullptr;
    }
    if (script_state_enter_machine) script_state_enter_machine(innermost_wait_here);
  }
}

void script_lock_leave() {
  if (!held_here()) return;
  if (--recursion == 0) release();
  if (script_lock_levels_here > 0) --script_lock_levels_here;
}

uint32_t script_lock_levels() { return held_here() ? recursion : 0; }

void script_lock_take_for_run_end() {
  if (platform::run_ends_on_this_thread()) {
    script_lock_enter();
    return;
  }
  // Another thread ends the run: this one lets go of the lock or the turn it keeps, either
  // of which the ender may be waiting for, and stops.
  auto lock = turns_locked();
  if (held_here() || kept_ticket >= 0) {
    owner.store(0, std::memory_order_relaxed);
    recursion = 0;
    held = false;
    kept_ticket = -1;
    ++quiet_epoch;
    serve_next(lock);
  }
  script_lock_levels_here = 0;
  lock.unlock();
  park_for_good();
}

void script_lock_reserve_turn(DWORD thread_id) {
  auto lock = turns_locked();
  reservations.push_back({thread_id, next_ticket++, {}});
  turns_waiting.fetch_add(1, std::memory_order_relaxed);
}

bool script_lock_others_waiting() { return turns_waiting.load(std::memory_order_relaxed) != 0; }

uint32_t script_lock_turns_waiting() { return turns_waiting.load(std::memory_order_relaxed); }

bool script_lock_wait_turn(uint64_t until, uint64_t due) {
  if (turn_waits_here == 0 || kept_ticket < 0 || in_turn_hook || held_here()) return false;
  const uint64_t now = platform::clock_now_microseconds();
  ClockOnlyWait turns{std::min(now + 1000u, std::max(until, now)), due};
  const bool time_alone = due != platform::kWaitNotBoundByTime;
  auto lock = turns_locked();
  if (next_ticket == serving + 1) {
    // No other thread waits for a turn or has one reserved, and none holds the lock (this
    // thread keeps its turn): only this wait could bring another in, so it goes on as
    // without threads.
    ++quiet_epoch;
    kept_ticket = -1;
    serve_next(lock);
    return false;
  }
  const uint32_t ticket = queue_ticket(lock, time_alone ? &turns : nullptr);
  kept_ticket = -1;
  serve_next(lock);
  lock.unlock();
  take_turn(ticket);
  if (time_alone) script_lock_pass_quiet_rounds(&turns);
  platform::clock_advance_to(turns.step_end);
  return true;
}

// Invariant the move relies on: the rounds passed are exactly those the turns would go
// through one by one with nothing else happening. The queue is served in a fixed cycle
// (each waiter queues its next turn behind the others); when every step ends a millisecond
// from now, the caller's turn (a round's first) moves the clock by that millisecond, the
// rest of the round sees the same time and moves nothing, and each waiter only finds that
// its time has not come. No turn can bring anything else in: every thread that could run
// is in the queue waiting for time alone, and one outside it needs a running thread to let
// it in (suspended, or not started: a reserved turn stops the move) or comes when the host
// lets it, however the clock moves. What can end a wait other than time (an object set, a
// thread's end, a message posted, a window to paint, a program's end) is done by a thread
// that runs, and it gives up the lock or its turn afterwards, which moves quiet_epoch: a
// wait whose look came before that may have something to find, so the rounds go one by
// one until every wait has looked again (a thread that ended has ended before any turn's
// look, script_turn_taken). Input of the timeline and timers come at times each wait's due
// counts in; a look that delivers the input due to another thread's queue comes at or past
// that thread's due. The sound output plays as the clock moves and may set an event as a
// buffer ends: while a device is open the rounds go one by one. So the first round in which
// a wait may end comes at the same time and in the same order as turn by turn; the others'
// steps, left behind the clock, move nothing there, as they would not have. A waiter not
// yet in step (one just come, one behind another's move) keeps the rounds going one by one
// until it is.
uint64_t script_lock_pass_quiet_rounds(ClockOnlyWait* own) {
  constexpr uint64_t kRound = 1000;  // microseconds: a step of a wait by turns
  if (!platform::clock_is_virtual() || !(held_here() || kept_ticket >= 0)) return 0;
  const uint64_t now = platform::clock_now_microseconds();
  if (own->step_end != now + kRound) return 0;
  uint64_t due = own->due;
  {
    auto lock = turns_locked();
    if (!reservations.empty() || own->looked_in != quiet_epoch) return 0;
    for (const QueuedTurn& turn : queued_turns) {
      if (!turn.clock_only || turn.clock_only->step_end != now + kRound) return 0;
      if (turn.clock_only->looked_in != quiet_epoch) return 0;
      due = std::min(due, turn.clock_only->due);
    }
  }
  if (platform::clock_follower_busy()) return 0;
  // Waits with no end would keep going round as they do: the clock is not sent to its end.
  if (due == UINT64_MAX || due <= now) return 0;
  // Round m (from 0) sees now + (m + 1) ms; it is quiet while that stays short of due.
  const uint64_t rounds = (due - now - 1) / kRound;
  if (rounds == 0) return 0;
  platform::clock_advance_to(now + rounds * kRound);
  own->step_end += rounds * kRound;
  return rounds;
}

namespace {
// A turn no thread will take: the queue goes on past it, now if it is being served.
void drop_turn(std::unique_lock<std::mutex>& lock, uint32_t ticket) {
  turns_waiting.fetch_sub(1, std::memory_order_relaxed);
  if (ticket == serving && !held) {
    serve_next(lock);
  } else {
    abandoned.push_back(ticket);
  }
}
}  // namespace

bool script_lock_cancel_reservation(DWORD thread_id) {
  auto lock = turns_locked();
  for (auto it = reservations.begin(); it != reservations.end(); ++it) {
    if (it->thread != thread_id) continue;
    const uint32_t ticket = it->ticket;
    reservations.erase(it);
    drop_turn(lock, ticket);
    return true;
  }
  return false;
}

bool script_lock_withdraw_turn(DWORD thread_id) {
  if (script_lock_cancel_reservation(thread_id)) return true;
  // On the real clock a thread suspended in the queue lets its turn go when it comes, and
  // queues afresh once resumed.
  if (!platform::clock_is_virtual()) return false;
  auto lock = turns_locked();
  for (auto it = queued_turns.begin(); it != queued_turns.end(); ++it) {
    if (it->thread != thread_id) continue;
    const uint32_t ticket = it->ticket;
    queued_turns.erase(it);
    withdrawn_turns.push_back(ticket);
    drop_turn(lock, ticket);
    wake_waiter_of(ticket);
    return true;
  }
  return false;
}

bool script_lock_let_runnable_threads_run() {
  if (!innermost_wait_here || held_here()) return false;
  // Under the virtual clock a wait that keeps its turn gives one (no time passes); the
  // others' turns are theirs to take, and no limit of real time cuts them short.
  if (platform::clock_is_virtual()) {
    if (script_lock_wait_turn(0, platform::kWaitNotBoundByTime)) return true;
    auto lock = turns_locked();
    if (!held && turns_waiting.load(std::memory_order_relaxed) == 0) return false;
    // A wait for input that keeps no turn (it once found no other thread to wait for) and
    // finds one now queues again and keeps its turns: a thread that runs script code ends
    // its turn (at its next wait or hand-over) before this wait moves the clock, so the
    // move falls between the two where the order of turns puts it, and never between a
    // thread's look at the time and the start of its wait.
    if (!platform::input_wait_here() || turn_waits_here == 0 || kept_ticket >= 0 || in_turn_hook) return true;
    const uint32_t ticket = queue_ticket(lock);
    lock.unlock();
    take_turn(ticket);
    return true;
  }
  auto lock = turns_locked();
  if (!held && turns_waiting.load(std::memory_order_relaxed) == 0) return false;
  uint32_t ticket = next_ticket++;
  turns_waiting.fetch_add(1, std::memory_order_relaxed);
  if (!wait_for_turn(lock, ticket, std::chrono::steady_clock::now() + kLetRunLimit)) {
    abandoned.push_back(ticket);
    turns_waiting.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  turns_waiting.fetch_sub(1, std::memory_order_relaxed);
  serve_next(lock);
  return true;
}

const ScriptThreadState* script_threads_waiting() { return waiting_states; }

ScriptLockYield::ScriptLockYield() : levels_(script_lock_levels()), state_{}, outer_wait_here_(nullptr) {
  if (levels_ == 0) return;
  put_aside();
  if (!platform::clock_is_virtual()) {
    release();
    return;
  }
  // Under the virtual clock the thread queues behind every thread that waits now, and
  // the wait starts in its turn.
  platform::blocking_point_entered();
  by_turns_ = true;
  const uint32_t ticket = release_queueing();
  ++turn_waits_here;
  take_turn(ticket);
}

ScriptLockYield::ScriptLockYield(Park) : levels_(script_lock_levels()), state_{}, outer_wait_here_(nullptr) {
  if (levels_ == 0) return;
  put_aside();
  const uint32_t outer_waits = turn_waits_here;
  turn_waits_here = 0;  // the turn goes with the lock: the thread does not look at anything
  release();
  turn_waits_here = outer_waits;
}

ScriptLockYield::ScriptLockYield(Requeue, ClockOnlyWait* clock_only)
    : levels_(script_lock_levels()), state_{}, outer_wait_here_(nullptr) {
  if (levels_ == 0) return;
  put_aside();
  ticket_ = release_queueing(clock_only);
}

void ScriptLockYield::put_aside() {
  state_.program = current_program;
  state_.instruction = current_instruction;
  state_.procedure_name = current_procedure_name;
  state_.scope = current_scope;
  state_.object = current_object;
  state_.try_depth = try_depth;
  state_.stop_flag = stop_flag;
  if (script_state_save_machine) script_state_save_machine(&state_);
  state_.next_waiting = waiting_states;
  waiting_states = &state_;
  outer_wait_here_ = innermost_wait_here;
  innermost_wait_here = &state_;
  script_lock_levels_here = 0;
}

ScriptLockYield::~ScriptLockYield() {
  if (levels_ == 0) return;
  if (by_turns_) platform::blocking_point_left();
  acquire(levels_, ticket_);
  if (by_turns_) --turn_waits_here;
  script_lock_levels_here = levels_;
  innermost_wait_here = outer_wait_here_;
  // Threads wake in any order: the list is as long as the number of threads waiting.
  if (waiting_states == &state_) {
    waiting_states = state_.next_waiting;
  } else {
    for (ScriptThreadState* state = waiting_states; state; state = state->next_waiting) {
      if (state->next_waiting != &state_) continue;
      state->next_waiting = state_.next_waiting;
      break;
    }
  }
  current_program = state_.program;
  current_instruction = state_.instruction;
  current_procedure_name = state_.procedure_name;
  current_scope = state_.scope;
  current_object = state_.object;
  try_depth = state_.try_depth;
  stop_flag = state_.stop_flag;
  if (script_state_restore_machine) script_state_restore_machine(&state_);
}

// Waits that move the virtual clock let the runnable script threads run first.
[[maybe_unused]] static const bool wait_gate_set =
    (platform::clock_set_wait_gate(script_lock_let_runnable_threads_run),
     platform::clock_set_wait_turn(script_lock_wait_turn), true);
