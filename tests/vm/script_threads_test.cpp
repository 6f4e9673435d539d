// Script threads: the exit code is the procedure's result, a suspended thread runs only
// once resumed, two threads that hand the script lock to each other keep one global
// exact, only procedures of the program are run, running code hands the lock on only to
// a thread that waits, only with nothing of its own on the stack and outside procedures
// that built-ins call, and a reserved turn
// comes before the turns asked for after it.
#include "vm/script_threads.h"

#include <gtest/gtest.h>

#include <atomic>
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
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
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
  stack_push_number(context, 123);
  ValueCell* creator_value = context->stack_top;
  HANDLE thread = create(head, 5, 0);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(exit_code_of(thread), 0u);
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

// Waits (in real time) until a thread waits for the lock; false after two seconds.
bool another_thread_waits() {
  for (int tries = 0; tries < 2000 && !script_lock_others_waiting(); ++tries) Sleep(1);
  return script_lock_others_waiting();
}

TEST_F(ScriptThreads, RunningCodeHandsTheLockOnOnlyToAWaitingThreadWithNothingOfItsOwnOnTheStack) {
  ScriptLockHold script_lock_held;
  script_turn_base_here();
  const uint32_t loops_before = guarded_loops_here;
  guarded_loops_here = 1;  // as in the thread's own loop, not one a built-in runs
  // Alone: the due turn only starts a new count and keeps the lock.
  script_turn_countdown = 0;
  script_turn_due();
  EXPECT_EQ(script_turn_countdown, kScriptTurnInterval);
  EXPECT_EQ(script_lock_levels(), 1u);

  turns_taken = 0;
  HANDLE waiter = CreateThread(nullptr, 0, take_one_turn, nullptr, 0, nullptr);
  ASSERT_NE(waiter, nullptr);
  ASSERT_TRUE(another_thread_waits());
  // A cell of this thread's above its base would be taken by another thread for its own;
  // a built-in that called the running procedure holds what another thread could change.
  struct Row {
    const char* name;
    bool cell_of_its_own;
    uint32_t loops;
  } refused[] = {{"a cell of its own on the stack", true, 1}, {"inside a procedure a built-in called", false, 2}};
  for (const Row& row : refused) {
    guarded_loops_here = row.loops;
    if (row.cell_of_its_own) stack_push_number(context, 5);
    script_turn_due();
    EXPECT_EQ(turns_taken.load(), 0) << "handed on with " << row.name;
    if (row.cell_of_its_own) EXPECT_EQ(stack_pop(context)->number, 5);
  }
  guarded_loops_here = 1;
  // At its base it queues behind the waiting thread, which has run when it comes back.
  script_turn_due();
  EXPECT_EQ(turns_taken.load(), 1);
  EXPECT_EQ(script_lock_levels(), 1u);
  guarded_loops_here = loops_before;
  EXPECT_EQ(WaitForSingleObject(waiter, 10000), WAIT_OBJECT_0);
  CloseHandle(waiter);
}

TEST_F(ScriptThreads, AReservedTurnComesBeforeTurnsAskedForAfterIt) {
  turn_order.clear();
  DWORD late_id = 0;
  HANDLE late;
  HANDLE early;
  {
    ScriptLockHold script_lock_held;
    late = CreateThread(nullptr, 0, note_turn, platform::pointer_from<void>(1), CREATE_SUSPENDED, &late_id);
    ASSERT_NE(late, nullptr);
    script_lock_reserve_turn(late_id);
    // This one asks first, and waits; the reserved thread has not even started.
    early = CreateThread(nullptr, 0, note_turn, platform::pointer_from<void>(2), 0, nullptr);
    ASSERT_NE(early, nullptr);
    Sleep(100);
    ResumeThread(late);
  }
  EXPECT_EQ(WaitForSingleObject(late, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(early, 10000), WAIT_OBJECT_0);
  CloseHandle(late);
  CloseHandle(early);
  EXPECT_EQ(turn_order, (std::vector<int>{1, 2}));
}

}  // namespace
