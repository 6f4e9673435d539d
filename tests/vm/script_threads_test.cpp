// Script threads: the exit code is the procedure's result, a suspended thread runs only
// once resumed, two threads that hand the script lock to each other keep one global
// exact, only procedures of the program are run, running code hands the lock on only to
// a thread that waits, anywhere, each thread finding its own stack and marks again, a
// reserved turn comes before the turns asked for after it, and long delays and waits of
// every kind cost moves of the virtual clock by their ends, not turns by the millisecond.
#include "vm/script_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/runtime_error.h"
#include "foundation/script_lock.h"
#include "machine_fixture.h"
#include "platform/platform.h"
#include "vm/applications.h"

namespace {

Variable* shared_counter = nullptr;
thread_local int rounds = 0;
int rounds_per_thread = 0;

void op_drop_argument() { stack_pop(current_program); }
void op_result_seven() { stack_push_number(current_program, 7); }
void op_result_text() { stack_push_value(const_cast<char*>("42"), 0, nullptr, 0); }
void op_result_argument_doubled() {
  // The argument is still below: the procedure left it there for this test.
  stack_push_number(current_program, current_program->stack_top->number * 2);
}

// counter = counter + 1 in three steps, as compiled code reads, adds and stores.
void op_read_counter() { stack_push_number(current_program, shared_counter->number); }
void op_add_one() {
  double value = stack_pop(current_program)->number;
  stack_push_number(current_program, value + 1);
}
void op_store_counter() { shared_counter->number = stack_pop(current_program)->number; }
// Loops back to the procedure head until the rounds are done; every 5,000 rounds a delay
// of 0 hands the script lock to the other thread.
void op_loop() {
  ++rounds;
  if (rounds % 5000 == 0) {
    stack_push_number(current_program, 0);
    builtin_delay();
  }
  if (rounds < rounds_per_thread) current_instruction = current_instruction->extension->link;
}

class ScriptThreads : public VariableMachineTest {
 protected:
  void SetUp() override {
    VariableMachineTest::SetUp();
    shared_counter = make_variable(context->globals, "COUNTER%", nullptr, 0);
  }
  void TearDown() override {
    for (ProcedureTableEntry*& entry : table) {
      crt::free(entry);
      entry = nullptr;
    }
    context->procedure_count = 0;
    close_program_threads(context);
    VariableMachineTest::TearDown();
  }

  // Enters procedure (its head node) into the program's procedure table.
  void declare(InstructionNode* procedure) {
    auto* entry = static_cast<ProcedureTableEntry*>(crt::calloc(1, sizeof(ProcedureTableEntry)));
    entry->procedure = procedure;
    table.push_back(entry);
    context->procedures[context->procedure_count++] = entry;
  }

  // Calls createthread as compiled code does, holding the script lock; the handle it
  // pushed. Without the lock the new thread could push its argument onto the shared stack
  // before the handle is taken off it.
  HANDLE create(InstructionNode* procedure, int32_t argument, DWORD flags) {
    ScriptLockHold script_lock_held;
    for (double value : {0.0, static_cast<double>(platform::address_of(procedure)), static_cast<double>(argument),
                         static_cast<double>(flags), 0.0}) {
      stack_push_number(context, value);
    }
    builtin_createthread();
    return platform::pointer_from<void>(static_cast<uint32_t>(stack_pop(context)->number));
  }

  static DWORD exit_code_of(HANDLE thread) {
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    return code;
  }

  std::vector<ProcedureTableEntry*> table;
};

TEST_F(ScriptThreads, TheExitCodeIsTheProcedureResult) {
  struct Row {
    const char* name;
    BuiltinHandler result;
    int32_t argument;
    DWORD expected;
  } rows[] = {{"the number 7", op_result_seven, 0, 7}, {"a text read as a number", op_result_text, 0, 42},
              {"a result from the argument", op_result_argument_doubled, 21, 42}};
  for (const Row& row : rows) {
    Chain chain;
    InstructionNode* head = chain.procedure("PROCWORK");
    if (row.result != op_result_argument_doubled) chain.add(op_drop_argument);
    chain.add(row.result);
    chain.add(op_end);
    declare(head);
    HANDLE thread = create(head, row.argument, 0);
    ASSERT_NE(thread, nullptr) << row.name;
    EXPECT_EQ(exit_code_of(thread), row.expected) << row.name;
  }
}

TEST_F(ScriptThreads, AProcedureWithoutResultLeavesTheCreatorsValues) {
  Chain chain;
  InstructionNode* head = chain.procedure("PROCQUIET");
  chain.add(op_drop_argument);
  chain.add(op_end);
  declare(head);
  ValueCell* creator_value;
  HANDLE thread;
  {
    // Pushed under the lock, on this thread's own stack: without it the push goes to the
    // state of whichever thread held the lock last (one of an earlier test's threads).
    ScriptLockHold script_lock_held;
    stack_push_number(context, 123);
    creator_value = context->stack_top;
    thread = create(head, 5, 0);
  }
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(exit_code_of(thread), 0u);
  // The creator's stack is its own again once it holds the lock.
  ScriptLockHold script_lock_held;
  ASSERT_EQ(context->stack_top, creator_value);
  EXPECT_EQ(stack_pop(context)->number, 123);
}

TEST_F(ScriptThreads, ASuspendedThreadRunsOnlyOnceResumed) {
  Chain chain;
  InstructionNode* head = chain.procedure("PROCCOUNT");
  chain.add(op_drop_argument);
  chain.add(op_read_counter);
  chain.add(op_add_one);
  chain.add(op_store_counter);
  chain.add(op_result_seven);
  chain.add(op_end);
  declare(head);
  HANDLE thread = create(head, 0, CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 200), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(shared_counter->number, 0);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(exit_code_of(thread), 7u);
  EXPECT_EQ(shared_counter->number, 1);
}

TEST_F(ScriptThreads, TwoThreadsIncrementingOneGlobalLoseNoUpdate) {
  rounds_per_thread = 100000;
  Chain chain;
  InstructionNode* head = chain.procedure("PROCADD");
  chain.add(op_drop_argument);
  InstructionNode* loop_start = chain.add(op_read_counter);
  chain.add(op_add_one);
  chain.add(op_store_counter);
  Chain::jump_to(chain.add(op_loop), loop_start->previous);
  chain.add(op_result_seven);
  chain.add(op_end);
  declare(head);
  HANDLE first = create(head, 0, CREATE_SUSPENDED);
  HANDLE second = create(head, 0, CREATE_SUSPENDED);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ResumeThread(first);
  ResumeThread(second);
  EXPECT_EQ(exit_code_of(first), 7u);
  EXPECT_EQ(exit_code_of(second), 7u);
  EXPECT_EQ(shared_counter->number, 200000);
  EXPECT_EQ(script_lock_levels(), 0u);
}

TEST_F(ScriptThreads, OnlyProceduresOfTheProgramAreRun) {
  Chain chain;
  InstructionNode* head = chain.procedure("PROCNOTDECLARED");
  InstructionNode* body = chain.add(op_result_seven);
  chain.add(op_end);
  unsigned errors = runtime_error_count();
  EXPECT_EQ(create(head, 0, 0), nullptr);
  EXPECT_EQ(create(body, 0, 0), nullptr);
  EXPECT_EQ(runtime_error_count(), errors + 2);
  // No procedure at all: the thread ends at once with exit code 1.
  HANDLE empty = create(nullptr, 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(exit_code_of(empty), 1u);
}

TEST_F(ScriptThreads, TheProgramEndClosesItsThreadHandles) {
  Chain chain;
  InstructionNode* head = chain.procedure("PROCQUICK");
  chain.add(op_drop_argument);
  chain.add(op_result_seven);
  chain.add(op_end);
  declare(head);
  HANDLE thread = create(head, 0, 0);
  ASSERT_NE(thread, nullptr);
  exit_code_of(thread);
  close_program_threads(context);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
}

// How many threads took a turn of the script lock.
std::atomic<int> turns_taken{0};

// The order in which threads took the lock, by their parameter.
std::vector<int> turn_order;
DWORD note_turn(LPVOID parameter) {
  script_lock_enter();
  turn_order.push_back(static_cast<int>(platform::address_of(parameter)));
  script_lock_leave();
  return 0;
}

// Waits in real time, under either clock, until at least turns wait for the lock (reserved
// ones included); false after a minute, long enough for a thread to start and ask on the
// slowest host (an emulator, the sanitizers, every core busy).
bool turns_wait(uint32_t turns) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (script_lock_turns_waiting() < turns) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
bool another_thread_waits() { return turns_wait(1); }

// What a thread that took the lock found of the program's stack, and left there.
struct StackSeen {
  bool below_empty = false;  // nothing of the other thread's under its own cells
  double top = 0;
} seen_by_other;
DWORD push_on_own_stack(LPVOID parameter) {
  auto* program = static_cast<ProgramContext*>(parameter);
  script_lock_enter();
  const ValueCell* bottom = program->stack_top;
  seen_by_other.below_empty = bottom && !bottom->below && bottom->number == 0;
  stack_save_mark(program);
  stack_push_number(program, 7);
  stack_push_number(program, 8);
  seen_by_other.top = program->stack_top->number;
  turns_taken.fetch_add(1);
  script_lock_leave();
  return 0;
}

TEST_F(ScriptThreads, RunningCodeHandsTheLockOnAnywhereAndTakesItsOwnStackBack) {
  ScriptLockHold script_lock_held;
  // Alone: the due turn only starts a new count and keeps the lock.
  script_turn_countdown = 0;
  script_turn_due();
  EXPECT_EQ(script_turn_countdown, kScriptTurnInterval);
  EXPECT_EQ(script_lock_levels(), 1u);

  // In the middle of an argument list: a mark and a cell of this thread's own.
  const int32_t marks_before = context->mark_count;
  ASSERT_TRUE(stack_save_mark(context));
  stack_push_number(context, 5);
  turns_taken = 0;
  seen_by_other = StackSeen{};
  HANDLE waiter = CreateThread(nullptr, 0, push_on_own_stack, context, 0, nullptr);
  ASSERT_NE(waiter, nullptr);
  ASSERT_TRUE(another_thread_waits());
  script_turn_due();
  // The other thread ran on a stack of its own, and this one finds its cell and mark again.
  EXPECT_EQ(turns_taken.load(), 1);
  EXPECT_TRUE(seen_by_other.below_empty);
  EXPECT_EQ(seen_by_other.top, 8);
  EXPECT_EQ(script_lock_levels(), 1u);
  EXPECT_EQ(context->mark_count, marks_before + 1);
  EXPECT_EQ(stack_pop(context)->number, 5);
  ValueCell* mark = nullptr;
  ASSERT_TRUE(stack_take_mark(context, &mark));
  EXPECT_EQ(mark, context->stack_top);
  EXPECT_EQ(WaitForSingleObject(waiter, 60000), WAIT_OBJECT_0);
  CloseHandle(waiter);
}

// On both clocks: the real one stands at a reserved turn for a while from the moment it
// comes (however long the queue took to get there), the virtual one for as long as it takes.
TEST_F(ScriptThreads, AReservedTurnComesBeforeTurnsAskedForAfterIt) {
  for (bool virtual_clock : {false, true}) {
    platform::clock_select_virtual(virtual_clock);
    turn_order.clear();
    DWORD late_id = 0;
    HANDLE late;
    HANDLE early;
    {
      ScriptLockHold script_lock_held;
      late = CreateThread(nullptr, 0, note_turn, platform::pointer_from<void>(1), CREATE_SUSPENDED, &late_id);
      ASSERT_NE(late, nullptr);
      script_lock_reserve_turn(late_id);
      // This one asks first, and waits behind the reservation; the reserved thread has not
      // even started.
      early = CreateThread(nullptr, 0, note_turn, platform::pointer_from<void>(2), 0, nullptr);
      ASSERT_NE(early, nullptr);
      ASSERT_TRUE(turns_wait(2)) << virtual_clock;
      // The queue gets to the reserved turn later than the real clock's limit for a thread
      // that does not come: the limit counts from the turn, so it is not passed.
      if (!virtual_clock) std::this_thread::sleep_for(std::chrono::milliseconds(2200));
      ResumeThread(late);
    }
    EXPECT_EQ(WaitForSingleObject(late, 60000), WAIT_OBJECT_0) << virtual_clock;
    EXPECT_EQ(WaitForSingleObject(early, 60000), WAIT_OBJECT_0) << virtual_clock;
    CloseHandle(late);
    CloseHandle(early);
    EXPECT_EQ(turn_order, (std::vector<int>{1, 2})) << virtual_clock;
  }
  platform::clock_select_virtual(false);
}

// The clock when each thread's delay ended, in the order they ended.
std::vector<uint64_t> delays_ended_at;
int clock_moves = 0;
// delay's argument is the thread's own, which the start left on the stack.
void op_delay_and_note() {
  builtin_delay();
  delays_ended_at.push_back(platform::clock_now_microseconds());
}

// Threads that all wait in long delays under the virtual clock cost a few moves of it, not
// one turn of the lock per millisecond (tens of thousands of host wake-ups), and their
// delays end at the time and in the order the turns would have ended them one by one.
TEST_F(ScriptThreads, LongDelaysOfEveryThreadCostMovesOfTheClockByTheirEnds) {
  platform::clock_select_virtual(true);
  Chain chain;
  InstructionNode* head = chain.procedure("PROCWAIT");
  chain.add(op_delay_and_note);
  chain.add(op_result_seven);
  chain.add(op_end);
  declare(head);
  struct Row {
    int32_t first;
    int32_t second;
  } rows[] = {{30000, 30000}, {30000, 12000}};
  for (const Row& row : rows) {
    delays_ended_at.clear();
    clock_moves = 0;
    // Nothing plays here: the follower only counts.
    platform::clock_set_move_follower([] { ++clock_moves; });
    const uint64_t start = platform::clock_now_microseconds();
    HANDLE first;
    HANDLE second;
    {
      // Both start before either runs: their delays start at the same time.
      ScriptLockHold script_lock_held;
      first = create(head, row.first, 0);
      second = create(head, row.second, 0);
    }
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(exit_code_of(first), 7u) << row.second;
    EXPECT_EQ(exit_code_of(second), 7u) << row.second;
    platform::clock_set_move_follower(nullptr);
    CloseHandle(first);
    CloseHandle(second);
    // Turn by turn each round moves the clock a millisecond from where the delays started,
    // and a delay ends in the first round more than its milliseconds on.
    std::vector<uint64_t> expected{start + (std::min(row.first, row.second) + 1) * 1000u,
                                   start + (std::max(row.first, row.second) + 1) * 1000u};
    EXPECT_EQ(delays_ended_at, expected) << row.second;
    EXPECT_LE(clock_moves, 20) << row.second;
  }
  platform::clock_select_virtual(false);
}

// The waits of the table below, each a thread's whole work: which one, by its argument.
enum WaitKind : int32_t {
  kDelay,         // delay(milliseconds)
  kSleep,         // a declared Sleep(milliseconds)
  kTimeOut,       // a declared wait with that time-out for an event no one sets
  kTimer,         // a thread timer of that period, and GetMessageW until it comes
  kJoin,          // a declared wait with no time-out for the waiter of that index to end
  kPostAndDelay,  // delay(5), a message posted to the row's kMessage waiter, then delay(milliseconds)
  kMessage,       // GetMessageW until a message comes
};
// A waiter's argument: (index * 10 + kind) * 1,000,000 + milliseconds (or index joined).
constexpr int32_t kKindScale = 1000000;
HANDLE waiters[3];
DWORD message_waiter_id = 0;
HANDLE never_set = nullptr;
// The waiters' ends in the order they came: (index, milliseconds of the clock since start).
std::vector<std::pair<int, uint64_t>> waits_ended;
uint64_t waits_start = 0;

// Runs the wait the argument names, holding the script lock as a script does; the platform's
// waits give it up as a declared call does.
void wait_by_argument(int32_t argument) {
  const int index = argument / kKindScale / 10;
  const auto kind = static_cast<WaitKind>(argument / kKindScale % 10);
  const DWORD milliseconds = static_cast<DWORD>(argument % kKindScale);
  if (kind == kDelay || kind == kPostAndDelay) {
    if (kind == kPostAndDelay) {
      stack_push_number(current_program, 5);
      builtin_delay();
      PostThreadMessageW(message_waiter_id, WM_USER, 0, 0);
    }
    stack_push_number(current_program, milliseconds);
    builtin_delay();
  } else {
    ScriptLockYield waiting;
    MSG message{};
    UINT_PTR timer = 0;
    switch (kind) {
      case kSleep: Sleep(milliseconds); break;
      case kTimeOut: EXPECT_EQ(WaitForSingleObject(never_set, milliseconds), WAIT_TIMEOUT); break;
      case kTimer:
        timer = SetTimer(nullptr, 0, milliseconds, nullptr);
        EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
        EXPECT_EQ(message.message, WM_TIMER);
        KillTimer(nullptr, timer);
        break;
      case kJoin: EXPECT_EQ(WaitForSingleObject(waiters[milliseconds], INFINITE), WAIT_OBJECT_0); break;
      case kMessage:
        EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
        EXPECT_EQ(message.message, WM_USER);
        break;
      default: break;
    }
  }
  waits_ended.emplace_back(index, (platform::clock_now_microseconds() - waits_start) / 1000u);
}

void op_wait_by_argument() {
  wait_by_argument(static_cast<int32_t>(stack_pop(current_program)->number));
}

// Waits of every kind among threads under the virtual clock: each row's first waiter is the
// test's own thread taking turns (the program's main thread), the others threads it made.
// When every thread waits for time alone the clock passes the rounds in which no wait ends
// in a few moves, not a move per millisecond; the move stops at the first wait that can
// end (a timer, a time-out, a Sleep's end), and a wait that another thread's doing ends (a
// join of a thread that ended, a message posted) ends in the round it would turn by turn.
// Every end's time and order are those the turns give one by one.
TEST_F(ScriptThreads, WaitsOfEveryKindAmongThreadsPassQuietRoundsInFewMoves) {
  platform::clock_select_virtual(true);
  Chain chain;
  InstructionNode* head = chain.procedure("PROCWAITER");
  chain.add(op_wait_by_argument);
  chain.add(op_result_seven);
  chain.add(op_end);
  declare(head);
  never_set = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Waiter {
    WaitKind kind;
    int32_t milliseconds;
  };
  struct Row {
    const char* name;
    Waiter waiters[3];
    std::vector<std::pair<int, uint64_t>> ends;
  } rows[] = {
      // The message waits come first: headless, with no input to come, a run ends after a
      // minute of device time in which none came, and the clock does not go back.
      {"a timer due before the delays end", {{kJoin, 1}, {kDelay, 20000}, {kTimer, 5000}}, {{2, 5001}, {1, 20001}, {0, 20001}}},
      {"a message posted between delays", {{kMessage, 0}, {kPostAndDelay, 20000}, {kDelay, 20000}}, {{0, 6}, {2, 20001}, {1, 20007}}},
      // The thread that posts takes its turn after the one it posts to in each round, and
      // the next round's first turn is a delay's, which could move time on before the
      // message is seen.
      {"a message posted behind its waiter's turn", {{kDelay, 20000}, {kMessage, 0}, {kPostAndDelay, 20000}}, {{1, 7}, {0, 20001}, {2, 20007}}},
      {"a join of a thread in a long delay", {{kJoin, 1}, {kDelay, 30000}, {kDelay, 30000}}, {{1, 30001}, {2, 30001}, {0, 30001}}},
      {"a join of a thread that ends at once", {{kJoin, 2}, {kDelay, 30000}, {kDelay, 3}}, {{2, 4}, {0, 4}, {1, 30001}}},
      // The same with the ending thread's turn after its joiner's in each round, and a
      // delay's turn first in the next.
      {"a join behind its waiter's turn", {{kDelay, 30000}, {kJoin, 2}, {kDelay, 3}}, {{2, 4}, {1, 5}, {0, 30001}}},
      {"a join of a thread that ends before a delay's turn", {{kJoin, 1}, {kDelay, 3}, {kDelay, 30000}}, {{1, 4}, {0, 4}, {2, 30001}}},
      {"a declared Sleep among delays", {{kSleep, 12000}, {kDelay, 30000}, {kSleep, 20000}}, {{0, 12000}, {2, 20001}, {1, 30001}}},
      {"a wait with a time-out", {{kTimeOut, 12000}, {kDelay, 30000}, {kTimeOut, 25000}}, {{0, 12000}, {2, 25001}, {1, 30001}}},
  };
  for (const Row& row : rows) {
    waits_ended.clear();
    clock_moves = 0;
    // Nothing plays here: the follower only counts.
    platform::clock_set_move_follower([] { ++clock_moves; });
    waits_start = platform::clock_now_microseconds();
    message_waiter_id = GetCurrentThreadId();
    {
      // Every waiter starts before any runs.
      ScriptLockHold script_lock_held;
      for (int index = 1; index < 3; ++index) {
        const Waiter& waiter = row.waiters[index];
        waiters[index] = create(head, (index * 10 + waiter.kind) * kKindScale + waiter.milliseconds, 0);
        ASSERT_NE(waiters[index], nullptr) << row.name;
        if (waiter.kind == kMessage) message_waiter_id = platform::thread_id_of(waiters[index]);
      }
      wait_by_argument(row.waiters[0].kind * kKindScale + row.waiters[0].milliseconds);
    }
    for (int index = 1; index < 3; ++index) {
      EXPECT_EQ(exit_code_of(waiters[index]), 7u) << row.name;
      CloseHandle(waiters[index]);
    }
    platform::clock_set_move_follower(nullptr);
    EXPECT_EQ(waits_ended, row.ends) << row.name;
    EXPECT_LE(clock_moves, 30) << row.name;
  }
  CloseHandle(never_set);
  platform::clock_select_virtual(false);
}

}  // namespace
