// The real and the virtual clock behind every time query of the platform.
#include "platform/kernel/clock.h"

#include <time.h>

#include <sched.h>

#include <algorithm>
#include <atomic>

#include "platform/kernel/config.h"
#include "platform/kernel/timed_waits.h"

namespace platform {
namespace {

uint64_t monotonic_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// Taken when the library loads, so that "since start" means since the program started.
const uint64_t real_origin = monotonic_microseconds();

std::atomic<uint64_t> virtual_microseconds{0};

enum Mode : int { kUnread = 0, kReal = 1, kVirtual = 2 };
std::atomic<int> mode{kUnread};

int current_mode() {
  int value = mode.load(std::memory_order_acquire);
  if (value != kUnread) return value;
  int chosen = setting("ZRK_CLOCK") == "virtual" ? kVirtual : kReal;
  int expected = kUnread;
  // A concurrent first use or a test hook may have decided first; theirs stands.
  if (!mode.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel)) return expected;
  return chosen;
}

}  // namespace

uint64_t clock_now_microseconds() {
  if (current_mode() == kVirtual) return virtual_microseconds.load(std::memory_order_acquire);
  return monotonic_microseconds() - real_origin;
}

bool clock_is_virtual() { return current_mode() == kVirtual; }

namespace {
thread_local bool follows_clock = false;
}  // namespace

void clock_follow_on_this_thread() { follows_clock = true; }

bool clock_follows_on_this_thread() { return follows_clock; }

namespace {
std::atomic<bool (*)()> wait_gate{nullptr};
std::atomic<void (*)()> move_follower{nullptr};

void follow_move() {
  if (auto follower = move_follower.load(std::memory_order_acquire)) follower();
}
}  // namespace

void clock_set_move_follower(void (*follower)()) { move_follower.store(follower, std::memory_order_release); }

namespace {
std::atomic<bool (*)()> follower_busy{nullptr};
}  // namespace

void clock_set_follower_busy(bool (*busy)()) { follower_busy.store(busy, std::memory_order_release); }

bool clock_follower_busy() {
  auto busy = follower_busy.load(std::memory_order_acquire);
  return busy && busy();
}

namespace {
// How far a move from now toward end may go on the calling thread: from a wait for input,
// no further than the other threads' timed waits let it (input_wait_clock_limit); now when
// it is held where it is.
uint64_t held_move_end(uint64_t now, uint64_t end) {
  if (end <= now || !input_wait_clock_held_here()) return end;
  return std::min(end, std::max(now, input_wait_clock_limit()));
}

// Moves the virtual clock, held as held_move_end says. A move held back lets the host run
// the thread that holds it: the wait looks again and moves on once that thread has acted.
void move_virtual_clock(uint64_t microseconds) {
  if (microseconds > 0 && input_wait_clock_held_here()) {
    uint64_t now = virtual_microseconds.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t target = held_move_end(now, now + microseconds);
      if (target == now) {
        sched_yield();
        break;
      }
      if (virtual_microseconds.compare_exchange_weak(now, target, std::memory_order_acq_rel)) break;
    }
  } else {
    virtual_microseconds.fetch_add(microseconds, std::memory_order_acq_rel);
  }
  follow_move();
}

// Moves the virtual clock to end, held as move_virtual_clock is.
void move_virtual_clock_to(uint64_t end) {
  uint64_t now = virtual_microseconds.load(std::memory_order_acquire);
  const uint64_t target = held_move_end(now, end);
  if (target == now && end > now) sched_yield();
  while (now < target && !virtual_microseconds.compare_exchange_weak(now, target, std::memory_order_acq_rel)) {
  }
  follow_move();
}
}  // namespace

void clock_advance_microseconds(uint64_t microseconds) {
  if (current_mode() != kVirtual) return;
  move_virtual_clock(microseconds);
}

void clock_advance_to(uint64_t end) {
  if (current_mode() != kVirtual) return;
  move_virtual_clock_to(end);
}

void clock_set_wait_gate(bool (*gate)()) { wait_gate.store(gate, std::memory_order_release); }

bool clock_let_runnable_threads_run() {
  auto gate = wait_gate.load(std::memory_order_acquire);
  return gate && gate();
}

bool clock_wait_advance_microseconds(uint64_t microseconds) {
  if (current_mode() != kVirtual) return false;
  bool others_ran = clock_let_runnable_threads_run();
  move_virtual_clock(microseconds);
  return others_ran;
}

bool clock_wait_advance_to(uint64_t end) {
  if (current_mode() != kVirtual) return false;
  bool others_ran = clock_let_runnable_threads_run();
  move_virtual_clock_to(end);
  return others_ran;
}

namespace {
std::atomic<bool (*)(uint64_t, uint64_t)> wait_turn{nullptr};
}  // namespace

void clock_set_wait_turn(bool (*turn)(uint64_t until, uint64_t due)) {
  wait_turn.store(turn, std::memory_order_release);
}

bool clock_wait_turn(uint64_t until, uint64_t due) {
  if (current_mode() != kVirtual || follows_clock) return false;
  auto turn = wait_turn.load(std::memory_order_acquire);
  return turn && turn(until, due);
}

void clock_select_virtual(bool use_virtual) { mode.store(use_virtual ? kVirtual : kReal, std::memory_order_release); }

}  // namespace platform
