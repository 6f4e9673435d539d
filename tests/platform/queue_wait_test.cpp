// Waiting on the message queue: a timed wait that a post, a timer or its time-out ends,
// and the count of peeks ahead that find nothing, which lets a waiter move the virtual
// clock over them in one step.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/time.h"
#include "platform/shell/shell.h"
#include "platform/user/user.h"
#include "message_drain.h"

namespace {

LRESULT quiet_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

class QueueWait : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW record{};
    record.lpfnWndProc = quiet_procedure;
    record.lpszClassName = u"QueueWaitWindow";
    RegisterClassW(&record);
    window = CreateWindowExW(0, u"QueueWaitWindow", u"wait", 0, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    drain_messages();  // the shell's windows paint first
  }
  void TearDown() override {
    platform::destroy_all_windows();
    platform::clock_select_virtual(false);
  }
  HWND window = nullptr;
};

// Each row: a timer's period, where the first of the peeks lies past the timer's start,
// and the peeks' period. Peeking at each of the times the count promises finds nothing;
// the next peek finds the timer.
TEST_F(QueueWait, EveryPeekCountedAsEmptyIsEmptyAndTheNextIsNot) {
  platform::clock_select_virtual(true);
  struct Row {
    UINT timer_ms;
    uint64_t first_look_us;
    uint64_t period_us;
  } rows[] = {{250, 1000, 2000}, {250, 0, 2000},   {251, 1000, 2000}, {100, 99000, 3000},
              {100, 100000, 2000}, {100, 101000, 2000}, {40, 500, 7000}, {10, 1000, 1000}};
  for (const Row& row : rows) {
    const uint64_t start = platform::clock_now_microseconds();
    ASSERT_NE(SetTimer(window, 5, row.timer_ms, nullptr), 0u);
    const uint64_t first = start + row.first_look_us;
    const uint64_t empty = platform::empty_peeks_ahead(first, row.period_us);
    ASSERT_LT(empty, 1000u) << row.timer_ms;
    MSG msg;
    for (uint64_t look = 0; look <= empty; ++look) {
      const uint64_t at = first + look * row.period_us;
      const uint64_t now = platform::clock_now_microseconds();
      if (at > now) platform::clock_advance_microseconds(at - now);
      ASSERT_EQ(platform::clock_now_microseconds(), at);
      const bool found = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
      EXPECT_EQ(found, look == empty) << "timer " << row.timer_ms << " ms, first look +" << row.first_look_us
                                      << " us, period " << row.period_us << " us, look " << look;
    }
    KillTimer(window, 5);
  }
}

TEST_F(QueueWait, NoPeekIsCountedOnTheRealClock) {
  EXPECT_EQ(platform::empty_peeks_ahead(platform::clock_now_microseconds() + 1000, 2000), 0u);
}

TEST_F(QueueWait, UnderTheVirtualClockTheWaitMovesToTheTimerOrItsEnd) {
  platform::clock_select_virtual(true);
  uint64_t start = platform::clock_now_microseconds();
  EXPECT_FALSE(platform::wait_for_queue(5000));
  EXPECT_EQ(platform::clock_now_microseconds() - start, 5000000u);
  start = platform::clock_now_microseconds();
  SetTimer(window, 3, 250, nullptr);
  EXPECT_TRUE(platform::wait_for_queue(5000));
  EXPECT_EQ(platform::clock_now_microseconds() - start, 250000u);
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

// On the real clock: the time-out, then what ends the wait early. The limits are wide:
// a busy host may wake the thread late, never early.
TEST_F(QueueWait, OnTheRealClockAPostOrATimerEndsTheWait) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point began = Clock::now();
  EXPECT_FALSE(platform::wait_for_queue(40));
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(40));

  const DWORD waiter = GetCurrentThreadId();
  began = Clock::now();
  std::thread poster([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PostThreadMessageW(waiter, WM_USER, 0, 0);
  });
  EXPECT_TRUE(platform::wait_for_queue(120000));
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(60));
  poster.join();
  EXPECT_EQ(drain_messages(), 1);

  began = Clock::now();
  SetTimer(window, 4, 30, nullptr);
  EXPECT_TRUE(platform::wait_for_queue(120000));
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(60));
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  KillTimer(window, 4);
}

}  // namespace
