// Threads: suspended start, exit codes, suspension at park points, ids, priorities, Sleep.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

#include "platform/kernel/threads.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds of steady time since the given point, truncated toward zero, so a 60.9 ms
// wait reads as 60.
long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Polls until condition holds or a minute passes: long enough for a thread to get there on
// the slowest host (an emulator, the sanitizers, every core busy), and no longer than it
// takes where it does.
template <typename Condition>
bool eventually(Condition condition) {
  // The deadline is on the steady clock, so a change to the wall clock can neither shorten nor
  // stretch the wait.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    Sleep(10);
  }
  // One more check after the deadline, so a condition that came true during the last 10 ms sleep
  // still counts.
  return condition();
}

// How long a test waits for a thread to end: as long as eventually waits.
constexpr DWORD kEndWait = 60000;

// The check is EXPECT rather than ASSERT so the calling test goes on; a failed call leaves the
// code at 0, which no test here expects.
DWORD exit_code_of(HANDLE thread) {
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  return code;
}

// Shared by the two tests that start set_flag_and_return_seven; each clears it before creating its
// thread.
std::atomic<int> started_flag{0};

DWORD set_flag_and_return_seven(LPVOID) {
  started_flag = 1;
  return 7;
}

// A thread created with CREATE_SUSPENDED starts with a suspend count of 1, so ResumeThread must
// report 1 as the previous count, and the routine may run only after that call.
TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
  started_flag = 0;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, set_flag_and_return_seven, nullptr, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  // Gives a wrongly started thread 100 ms to set the flag, so the next check can catch it.
  Sleep(100);
  EXPECT_EQ(started_flag, 0) << "the routine ran while the thread was suspended";
  EXPECT_EQ(exit_code_of(thread), STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(thread), 1u);
  ASSERT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  EXPECT_EQ(started_flag, 1);
  EXPECT_EQ(exit_code_of(thread), 7u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  EXPECT_TRUE(CloseHandle(thread));
}

// Counts its own destruction, once for each stack frame that held it, so the test can tell whether
// ExitThread unwound those frames.
struct UnwindProbe {
  std::atomic<int>* destroyed;
  ~UnwindProbe() { ++*destroyed; }
};

std::atomic<int> probes_destroyed{0};
std::atomic<int> after_exit{0};
std::atomic<bool> exit_at_bottom{true};

// Recurses from the given depth down to 0, each frame holding a probe, and calls ExitThread at
// depth 0; a call with depth 3 therefore has 4 probes on the stack when the thread ends.
void exit_from_deep_inside(int depth) {
  UnwindProbe probe{&probes_destroyed};
  if (depth > 0)
    exit_from_deep_inside(depth - 1);
  else if (exit_at_bottom)
    ExitThread(9);
}

DWORD exit_via_nested_exit_thread(LPVOID) {
  exit_from_deep_inside(3);
  // Reached only if ExitThread returned; the test checks that this stays 0.
  after_exit = 1;
  return 1;
}

TEST(Threads, ExitThreadFromNestedFunctionSetsTheExitCodeAndUnwinds) {
  probes_destroyed = 0;
  after_exit = 0;
  HANDLE thread = CreateThread(nullptr, 0, exit_via_nested_exit_thread, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  EXPECT_EQ(exit_code_of(thread), 9u);
  EXPECT_EQ(after_exit, 0) << "code after ExitThread ran";
  EXPECT_EQ(probes_destroyed, 4) << "the frames between ExitThread and the start were not unwound";
  CloseHandle(thread);
}

// Holds a thread at a manual-reset event, created unsignalled, until the test sets it; passed
// records that the thread got past the wait.
struct Gate {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> passed{0};
  ~Gate() { CloseHandle(event); }
};

// Waits on the gate with no timeout, then marks it passed and ends with code 3.
DWORD pass_gate(LPVOID parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  WaitForSingleObject(gate->event, INFINITE);
  gate->passed = 1;
  return 3;
}

TEST(Threads, ClosingTheHandleDoesNotEndTheThread) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, pass_gate, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Lets the thread reach its wait before the handle is closed.
  Sleep(20);
  EXPECT_EQ(exit_code_of(thread), STILL_ACTIVE);
  // From here the test holds no handle to the thread; only the gate's flag shows that it still
  // runs to its end.
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(gate.event);
  EXPECT_TRUE(eventually([&] { return gate.passed == 1; })) << "the thread did not finish its work";
}

TEST(Threads, SuspendAndResumeReturnThePreviousCount) {
  struct Step {
    const char* operation;
    DWORD expected;
  };
  // Created suspended, the count starts at 1. Two suspends take it to 3, and resumes bring it down
  // with previous counts 3, 2 and 1. The last two resumes find 0 and report 0.
  const Step steps[] = {{"suspend", 1}, {"suspend", 2}, {"resume", 3}, {"resume", 2},
                        {"resume", 1},  {"resume", 0},  {"resume", 0}};
  started_flag = 0;
  HANDLE thread = CreateThread(nullptr, 0, set_flag_and_return_seven, nullptr, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  int row = 0;
  for (const auto& step : steps) {
    bool suspend = std::string(step.operation) == "suspend";
    DWORD previous = suspend ? SuspendThread(thread) : ResumeThread(thread);
    EXPECT_EQ(previous, step.expected) << "step " << row << " (" << step.operation << ")";
    // After step 3 the count is still 1, so the thread must not have run yet; step 4 takes it to
    // 0, after which the flag may be set.
    if (row < 4) {
      EXPECT_EQ(started_flag, 0) << "ran at step " << row;
    }
    ++row;
  }
  ASSERT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  // 0xFFFFFFFF is (DWORD)-1, the failure value of SuspendThread.
  EXPECT_EQ(SuspendThread(thread), 0xFFFFFFFFu) << "an ended thread cannot be suspended";
  CloseHandle(thread);
}

TEST(Threads, SuspendCountHasAMaximum) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, pass_gate, &gate, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  // The thread starts at count 1, so each suspend returns the count it found, from 1 up to
  // MAXIMUM_SUSPEND_COUNT - 1, and leaves the count at MAXIMUM_SUSPEND_COUNT.
  for (DWORD count = 1; count < MAXIMUM_SUSPEND_COUNT; ++count) ASSERT_EQ(SuspendThread(thread), count);
  // One suspend past the maximum is refused and must leave the count unchanged, which the resume
  // loop below relies on.
  EXPECT_EQ(SuspendThread(thread), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), ERROR_SIGNAL_REFUSED);
  // Resumes walk the count from the maximum back to 0, each returning the count it found, so the
  // thread can run only after the last one.
  for (DWORD count = MAXIMUM_SUSPEND_COUNT; count > 0; --count) ASSERT_EQ(ResumeThread(thread), count);
  // Opened only after the last resume, so the thread finishes instead of blocking in its wait for
  // ever.
  SetEvent(gate.event);
  EXPECT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  CloseHandle(thread);
}

// A thread blocked in a wait when it is suspended must not return from the wait before it
// is resumed, even when the object is signalled meanwhile (the sound mixer relies on it).
TEST(Threads, ThreadSuspendedInAWaitParksBeforeReturning) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, pass_gate, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Gives the thread time to block in WaitForSingleObject before it is suspended.
  Sleep(50);
  EXPECT_EQ(SuspendThread(thread), 0u);
  // The event is set while the thread is suspended in its wait; it must stay inside the wait until
  // ResumeThread below.
  SetEvent(gate.event);
  Sleep(100);
  EXPECT_EQ(gate.passed, 0) << "returned from the wait while suspended";
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  EXPECT_EQ(gate.passed, 1);
  CloseHandle(thread);
}

// The mixer's loop: poll a stop event every 1 ms, take the semaphore within 3 ms, "mix".
struct Mixer {
  // An auto-reset stop event, and a semaphore that starts at 0 with room for 100 counts; each
  // count taken is one buffer mixed.
  HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE buffers_free = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  std::atomic<int> mixed{0};
  ~Mixer() {
    CloseHandle(stop);
    CloseHandle(buffers_free);
  }
};

DWORD mixer_loop(LPVOID parameter) {
  auto* mixer = static_cast<Mixer*>(parameter);
  // Polls stop with a 1 ms timeout. Between polls it drains every available semaphore count with 3
  // ms waits, so a burst of releases is mixed in a single pass.
  while (WaitForSingleObject(mixer->stop, 1) == WAIT_TIMEOUT) {
    while (WaitForSingleObject(mixer->buffers_free, 3) == WAIT_OBJECT_0) ++mixer->mixed;
  }
  return 0;
}

TEST(Threads, SuspendedMixerMixesNoMoreBuffers) {
  Mixer mixer;
  HANDLE thread = CreateThread(nullptr, 0, mixer_loop, &mixer, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ReleaseSemaphore(mixer.buffers_free, 2, nullptr);
  ASSERT_TRUE(eventually([&] { return mixer.mixed == 2; }));
  EXPECT_EQ(SuspendThread(thread), 0u);
  // Five counts are released while the thread is suspended; after the resume the loop must take
  // all of them, making 2 + 5 = 7.
  ReleaseSemaphore(mixer.buffers_free, 5, nullptr);
  Sleep(100);
  EXPECT_EQ(mixer.mixed, 2) << "mixed while suspended";
  ResumeThread(thread);
  EXPECT_TRUE(eventually([&] { return mixer.mixed == 7; }));
  // Only the outer loop polls stop, so the thread ends once the inner loop's 3 ms wait times out.
  SetEvent(mixer.stop);
  EXPECT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  CloseHandle(thread);
}

struct Spinner {
  std::atomic<int> rounds{0};
  std::atomic<bool> stop{false};
};

// Each round passes platform::thread_park_point before counting, so a suspend takes effect within
// one round.
DWORD spin_with_park_points(LPVOID parameter) {
  auto* spinner = static_cast<Spinner*>(parameter);
  while (!spinner->stop) {
    platform::thread_park_point();
    ++spinner->rounds;
  }
  return 0;
}

TEST(Threads, BusyThreadStopsAtItsNextParkPoint) {
  Spinner spinner;
  HANDLE thread = CreateThread(nullptr, 0, spin_with_park_points, &spinner, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Waits until the thread is spinning steadily before suspending it.
  ASSERT_TRUE(eventually([&] { return spinner.rounds > 1000; }));
  EXPECT_EQ(SuspendThread(thread), 0u);
  int at_suspend = spinner.rounds;
  Sleep(100);
  // It may finish the round it was in, but passes no park point.
  EXPECT_LE(spinner.rounds, at_suspend + 1);
  ResumeThread(thread);
  EXPECT_TRUE(eventually([&] { return spinner.rounds > at_suspend + 1000; }));
  spinner.stop = true;
  EXPECT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  CloseHandle(thread);
}

std::atomic<int> before_self_suspend{0};
std::atomic<int> after_self_suspend{0};
std::atomic<DWORD> self_suspend_result{0};

// Suspends itself through GetCurrentThread and stores the previous count, which the test expects
// to be 0.
DWORD suspend_self(LPVOID) {
  before_self_suspend = 1;
  self_suspend_result = SuspendThread(GetCurrentThread());
  after_self_suspend = 1;
  return 0;
}

TEST(Threads, ThreadCanSuspendItself) {
  before_self_suspend = 0;
  after_self_suspend = 0;
  HANDLE thread = CreateThread(nullptr, 0, suspend_self, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // After this the 50 ms sleep lets the self-suspend take hold; after_self_suspend still at 0
  // shows that it parked.
  ASSERT_TRUE(eventually([] { return before_self_suspend == 1; }));
  Sleep(50);
  EXPECT_EQ(after_self_suspend, 0);
  // The count of 1 comes from the thread's own suspend.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  EXPECT_EQ(after_self_suspend, 1);
  EXPECT_EQ(self_suspend_result, 0u);
  CloseHandle(thread);
}

std::atomic<DWORD> id_seen_inside{0};

DWORD record_own_id(LPVOID) {
  id_seen_inside = GetCurrentThreadId();
  return 0;
}

TEST(Threads, IdsAreNonZeroAndDistinct) {
  DWORD main_id = GetCurrentThreadId();
  EXPECT_NE(main_id, 0u);
  EXPECT_EQ(GetCurrentThreadId(), main_id);
  // The process id is the host's pid.
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  DWORD reported = 0;
  HANDLE thread = CreateThread(nullptr, 0, record_own_id, nullptr, 0, &reported);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  // The id the thread reads for itself must equal the id CreateThread wrote out.
  EXPECT_EQ(id_seen_inside, reported);
  EXPECT_NE(reported, main_id);
  CloseHandle(thread);
}

std::atomic<size_t> stack_seen{0};

// Reads the running thread's stack size through pthread_getattr_np; if that call fails the size
// stays 0, and the test's minimum check fails.
DWORD record_stack_size(LPVOID) {
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  stack_seen = size;
  return 0;
}

TEST(Threads, StackSizeIsHonoured) {
  struct Row {
    DWORD requested;
    size_t at_least;
  };
  // Sizes are passed as CreateThread's stack argument. 8 MiB and 3 MiB must be granted at least in
  // full, and a request of 4096 bytes must still give at least 1 MiB.
  const Row rows[] = {{8u << 20, 8u << 20}, {3u << 20, 3u << 20}, {4096, 1u << 20}};
  for (const auto& row : rows) {
    stack_seen = 0;
    HANDLE thread = CreateThread(nullptr, row.requested, record_stack_size, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr) << row.requested;
    ASSERT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
    EXPECT_GE(stack_seen, row.at_least) << "requested " << row.requested;
    CloseHandle(thread);
  }
  // Requests near and at the DWORD maximum must fail with ERROR_NOT_ENOUGH_MEMORY instead of
  // starting a thread.
  for (DWORD too_large : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, too_large, record_stack_size, nullptr, 0, nullptr), nullptr) << too_large;
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY) << too_large;
  }
}

// The main thread's stack worked out without the memory map is what the C library reads
// from it, under every stack limit it answers for; elsewhere the map decides.
TEST(Threads, MainStackExtentMatchesTheHostsAnswer) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  struct Row {
    rlim_t limit;
    bool answered;
  };
  // Each row sets the soft stack limit and says whether main_stack_extent answers. Limits up to 64
  // MiB get an answer, the current limit included when it is that small; 64 MiB + 4096 and
  // RLIM_INFINITY get none.
  const Row rows[] = {{saved.rlim_cur, saved.rlim_cur <= (64u << 20)}, {1u << 20, true}, {(16u << 20) + 123, true},
                      {64u << 20, true}, {(64u << 20) + 4096, false}, {RLIM_INFINITY, false}};
  for (const Row& row : rows) {
    // The soft limit cannot be raised above the hard limit, so such rows are skipped.
    if (row.limit > saved.rlim_max) continue;
    rlimit limit = saved;
    limit.rlim_cur = row.limit;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &limit), 0) << row.limit;
    rlimit applied{};
    // qemu-user accepts a stack limit and keeps its own: such a row tells nothing.
    if (getrlimit(RLIMIT_STACK, &applied) != 0 || applied.rlim_cur != row.limit) continue;
    uintptr_t lowest = 0;
    size_t size = 0;
    // Asked while the row's limit is in force; the return value says whether an answer was given.
    bool answered = platform::main_stack_extent(&lowest, &size);
    void* host_low = nullptr;
    size_t host_size = 0;
    pthread_attr_t attributes;
    bool host = pthread_getattr_np(pthread_self(), &attributes) == 0 &&
                pthread_attr_getstack(&attributes, &host_low, &host_size) == 0;
    if (host) pthread_attr_destroy(&attributes);
    // The saved limit is restored before any expectation about the row, so every row starts from
    // the same limit.
    EXPECT_EQ(setrlimit(RLIMIT_STACK, &saved), 0);
    EXPECT_EQ(answered, row.answered) << row.limit;
    if (!answered || !host) continue;
    // When both answered, the lowest address and the size must match what pthread_attr_getstack
    // reports for the main thread.
    EXPECT_EQ(lowest, reinterpret_cast<uintptr_t>(host_low)) << row.limit;
    EXPECT_EQ(size, host_size) << row.limit;
  }
  std::atomic<int> on_thread{-1};
  // On any thread but the main one, main_stack_extent must give no answer.
  std::thread other([&] {
    uintptr_t lowest = 0;
    size_t size = 0;
    on_thread = platform::main_stack_extent(&lowest, &size) ? 1 : 0;
  });
  other.join();
  EXPECT_EQ(on_thread, 0);
}

TEST(Threads, PriorityIsRecorded) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, pass_gate, &gate, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
  // Each of these values is refused with ERROR_INVALID_PARAMETER and must leave the earlier
  // HIGHEST in place, as checked just after.
  for (int bad : {-1, 8, 15}) {
    EXPECT_FALSE(SetThreadPriority(thread, bad)) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << bad;
  }
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
  // The calling thread's priority can be set through the GetCurrentThread pseudo-handle. It is set
  // back to NORMAL so that later tests on this thread run as before.
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_IDLE);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  // The thread still sits at its suspended start; resuming it and opening the gate lets it end
  // before the gate goes out of scope.
  ResumeThread(thread);
  SetEvent(gate.event);
  EXPECT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(Threads, BadHandlesAreRefused) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // A handle that was valid but is closed before use. Every row, including an event that is not a
  // thread, must be refused by each thread call.
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  struct Row {
    const char* name;
    HANDLE handle;
  };
  const Row rows[] = {{"null", nullptr}, {"invalid", INVALID_HANDLE_VALUE}, {"event", event}, {"closed", closed}};
  for (const auto& row : rows) {
    DWORD code = 0;
    SetLastError(0);
    EXPECT_EQ(SuspendThread(row.handle), 0xFFFFFFFFu) << row.name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << row.name;
    EXPECT_EQ(ResumeThread(row.handle), 0xFFFFFFFFu) << row.name;
    EXPECT_FALSE(GetExitCodeThread(row.handle, &code)) << row.name;
    EXPECT_FALSE(SetThreadPriority(row.handle, THREAD_PRIORITY_NORMAL)) << row.name;
    EXPECT_EQ(GetThreadPriority(row.handle), THREAD_PRIORITY_ERROR_RETURN) << row.name;
  }
  CloseHandle(event);
  SetLastError(0);
  // A null start routine is refused, and no thread is returned.
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

std::atomic<int> sleep_entered{0};

DWORD sleep_then_set(LPVOID parameter) {
  sleep_entered = 1;
  // The test waits 600 ms while this thread is suspended, twice the sleep, so an unsuspended
  // thread would have got past it.
  Sleep(300);
  static_cast<Gate*>(parameter)->passed = 1;
  return 0;
}

TEST(Threads, ThreadSuspendedInSleepParksAfterIt) {
  Gate gate;
  sleep_entered = 0;
  HANDLE thread = CreateThread(nullptr, 0, sleep_then_set, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Suspended in its sleep, or just before it (it parks at the sleep's entry then): either
  // way it must not get past the sleep, however late a busy host runs either thread.
  ASSERT_TRUE(eventually([] { return sleep_entered == 1; }));
  SuspendThread(thread);
  Sleep(600);
  EXPECT_EQ(gate.passed, 0);
  ResumeThread(thread);
  EXPECT_EQ(WaitForSingleObject(thread, kEndWait), WAIT_OBJECT_0);
  EXPECT_EQ(gate.passed, 1);
  CloseHandle(thread);
}

TEST(Threads, SleepWaitsAtLeastItsLength) {
  // Selects the real clock, so Sleep is measured against steady time and not moved by the virtual
  // clock.
  platform::clock_select_virtual(false);
  auto start = Clock::now();
  Sleep(60);
  long took = elapsed_ms(start);
  EXPECT_GE(took, 60);
  // Upper bounds far above what a busy emulated host adds, far below a unit mistaken.
  EXPECT_LT(took, 10000);
  start = Clock::now();
  // Sleep(0) only yields, so it must return well under a second.
  Sleep(0);
  EXPECT_LT(elapsed_ms(start), 1000);
}

// ExitThread on the main thread ends the process even while other threads run for ever.
TEST(Threads, ExitThreadOnTheMainThreadEndsTheProcess) {
  // The binary directory macro is a string literal joined to the command. timeout ends the child
  // with status 124 if it is still running after 20 s.
  std::string command = "timeout 20 " ZRK_TEST_BINARY_DIR "/exit_main_thread";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5) << "124 means the process did not end";
}

}  // namespace
