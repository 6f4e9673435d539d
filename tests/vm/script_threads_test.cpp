// Script threads: the exit code is the procedure's result, a suspended thread runs only
// once resumed, two threads that hand the script lock to each other keep one global
// exact, only procedures of the program are run, running code hands the lock on only to
// a thread that waits, anywhere, each thread finding its own stack and marks again, a
// reserved turn comes before the turns asked for after it, and long delays of every thread
// cost moves of the virtual clock by their ends, not turns by the millisecond.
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

// A thread that takes the script lock once, notes that it ran, and gives it back.
std::atomic<int> turns_taken{0};
DWORD take_one_turn(LPVOID) {
  script_lock_enter();
  turns_taken.fetch_add(1);
  script_lock_leave();
  return 0;
}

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

}  // namespace
