// The run loop: jumps continue at the target's successor, the stop flag ends the loop,
// faults are reported or resume in the TRY that owns them, and calls give back their state.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/runtime_error.h"
#include "machine_fixture.h"
#include "platform/kernel/crt.h"
#include "platform/kernel/memory.h"
#include "vm/fault_text.h"
#include "vm/procedure_call.h"
#include "vm/script_code_entry.h"

// Handlers that fault at a known instruction, so the reported address can be checked.
extern "C" {
// Both handlers take no arguments and return nothing, so they can stand wherever a BuiltinHandler
// goes, in a chain node or in a FaultCase row.
void fault_write_handler();
void fault_divide_handler();
// These labels mark the faulting instruction itself rather than the handler's entry, so the
// address in a fault text can be compared exactly with hex_address of the label.
extern const char fault_write_at[], fault_divide_at[];
}

// fault_write_handler clears eax and stores through it, which writes to address zero.
// fault_divide_handler sets eax to 1 and ecx to 0, sign-extends eax into edx with cltd, then
// divides by ecx. Each ret is reached only if the instruction before it does not fault. The
// .hidden lines give the symbols hidden visibility.
asm(R"(
  .text
  .globl fault_write_handler, fault_write_at, fault_divide_handler, fault_divide_at
  .hidden fault_write_handler, fault_write_at, fault_divide_handler, fault_divide_at
  .type fault_write_handler, @function
fault_write_handler:
  xorl %eax, %eax
fault_write_at:
  movl $1, (%eax)
  ret
  .type fault_divide_handler, @function
fault_divide_handler:
  movl $1, %eax
  xorl %ecx, %ecx
  cltd
fault_divide_at:
  idivl %ecx
  ret
)");

namespace {

using RunLoop = MachineTest;

// Formats an address the way fault texts show it: lowercase hex after 0x, with no padding. For
// example, an address of 4096 gives "0x1000". The buffer of 32 bytes is far more than such a text
// needs.
std::string hex_address(const void* address) {
  char text[32];
  crt::_snprintf(text, sizeof text, "0x%x", platform::address_of(address));
  return text;
}

// With its jump target set, op_branch resumes at the node after the target. So trace 2 and the
// target's own trace 3 are both skipped, giving 1 then 4 before op_end.
TEST_F(RunLoop, JumpContinuesAtTheTargetsSuccessor) {
  Chain chain;
  chain.add(op_trace, 1);
  InstructionNode* jump = chain.add(op_branch);
  chain.add(op_trace, 2);
  InstructionNode* target = chain.add(op_trace, 3);
  chain.add(op_trace, 4);
  chain.add(op_end);
  Chain::jump_to(jump, target);
  vm_run_loop(chain.first);
  EXPECT_EQ(trace, (std::vector<int>{1, 4}));
}

// The loop checks the stop flag only after a handler returns. So op_end's own effect takes hold at
// once, the trace 2 node after it never runs, and the flag is left set for the caller to see.
TEST_F(RunLoop, StopFlagEndsTheLoopAfterTheHandler) {
  Chain chain;
  chain.add(op_trace, 1);
  chain.add(op_end);
  chain.add(op_trace, 2);
  vm_run_loop(chain.first);
  EXPECT_EQ(trace, (std::vector<int>{1}));
  EXPECT_EQ(stop_flag, 1);
}

// Describes one fault source: the handler to place in a chain, the label where its fault occurs,
// and the message a fault report starts with.
struct FaultCase {
  const char* name;
  BuiltinHandler handler;
  const char* at;
  const char* text;
};

const FaultCase kFaults[] = {
    {"null write", fault_write_handler, fault_write_at, "Access violation"},
    {"divide by zero", fault_divide_handler, fault_divide_at, "Integer divide by 0"},
};

// PROCMAIN traces 10, calls the named procedure (which traces 1, runs handler and traces
// 2) and traces 11.
struct CallThrough {
  Chain callee;
  Chain caller;
  InstructionNode* head = nullptr;
  // The callee is built first so its procedure node can be the target of PROCMAIN's call node.
  // head is what call() starts from.
  CallThrough(const char* callee_name, BuiltinHandler handler) {
    InstructionNode* procedure = callee.procedure(callee_name);
    callee.add(op_trace, 1);
    callee.add(handler);
    callee.add(op_trace, 2);
    callee.add(op_end);
    head = caller.procedure("PROCMAIN");
    caller.add(op_trace, 10);
    // The third argument is the node's text, here none; the fourth is the procedure the call
    // enters.
    caller.add(vm_call_procedure, 0, nullptr, procedure);
    caller.add(op_trace, 11);
    caller.add(op_end);
  }
};

// With no TRY, the fault counts as one runtime error. Its text starts with the procedure name in
// parentheses, without its PROC prefix, so PROCFAULTY gives "(FAULTY)". The faulting procedure
// stops (no trace 2), but PROCMAIN goes on to trace 11, and no frame, call depth or stop flag is
// left behind.
TEST_F(RunLoop, FaultWithoutTryIsReportedAndEndsOnlyTheProcedure) {
  for (const FaultCase& fault : kFaults) {
    trace.clear();
    CallThrough chains("PROCFAULTY", fault.handler);
    unsigned errors = runtime_error_count();
    call(context, chains.head);
    EXPECT_EQ(trace, (std::vector<int>{10, 1, 11})) << fault.name;
    EXPECT_EQ(runtime_error_count(), errors + 1) << fault.name;
    EXPECT_EQ(std::string(runtime_error_last_text()),
              std::string("(FAULTY)\n") + fault.text + " at " + hex_address(fault.at))
        << fault.name;
    EXPECT_EQ(stop_flag, 0) << fault.name;
    EXPECT_EQ(current_frame, nullptr) << fault.name;
    EXPECT_EQ(context->call_depth, 0) << fault.name;
  }
}

// Saves a stack mark, raising mark_count. The TRY tests use it to check that a fault drops marks
// set after TRY.
void op_mark_stack() { stack_save_mark(current_program); }

// push 5; TRY; push 7; mark; push 8; handler; trace 1; END. The EXCEPT part traces the
// TRY depth it sees.
struct TryAround : Chain {
  // Only 5 is pushed before TRY; 7, the mark and 8 come after it. So restoring the state saved at
  // TRY leaves 5 on top and mark_count at zero. jump_to makes the TRY's target the op_nothing
  // node, so the EXCEPT part starts at op_trace_try_depth.
  explicit TryAround(BuiltinHandler handler) {
    add(op_push_operand, 5);
    InstructionNode* open = add(op_try);
    add(op_push_operand, 7);
    add(op_mark_stack);
    add(op_push_operand, 8);
    add(handler);
    add(op_trace, 1);
    add(op_end);
    InstructionNode* except = add(op_nothing);
    add(op_trace_try_depth);
    add(op_end);
    jump_to(open, except);
  }
};

TEST_F(RunLoop, FaultInsideTryResumesAfterTheExceptTarget) {
  for (const FaultCase& fault : kFaults) {
    trace.clear();
    TryAround chain(fault.handler);
    unsigned errors = runtime_error_count();
    vm_run_loop(chain.first);
    // The handler part runs with its block closed, so its own faults cannot re-enter it.
    EXPECT_EQ(trace, (std::vector<int>{0})) << fault.name << ": the TRY depth seen by the EXCEPT part";
    EXPECT_EQ(runtime_error_count(), errors) << fault.name;
    EXPECT_EQ(std::string(last_fault_text()), std::string(fault.text) + " at " + hex_address(fault.at))
        << fault.name;
    // What the abandoned statements pushed and the argument list they opened are gone.
    ASSERT_NE(context->stack_top, nullptr) << fault.name;
    EXPECT_EQ(context->stack_top->number, 5.0) << fault.name << ": the stack is as it was at TRY";
    EXPECT_EQ(context->mark_count, 0) << fault.name;
    // Pops the surviving 5 and zeroes the TRY depth, so a failed expectation in one fault case
    // cannot carry over into the next.
    stack_pop(context);
    try_depth = 0;
  }
}

// Built-ins whose allocation was sized past what the machine can give.
void vector_too_large_handler() {
  std::vector<int> cells;
  // Asking for one more element than max_size makes reserve throw std::length_error before
  // anything is allocated.
  cells.reserve(cells.max_size() + 1);
}
// std::bad_array_new_length derives from std::bad_alloc, unlike the length_error above. Both rows
// still expect the same "Out of memory" error.
void array_too_long_handler() { throw std::bad_array_new_length(); }

struct ExhaustionCase {
  const char* name;
  BuiltinHandler handler;
};

const ExhaustionCase kExhaustions[] = {
    {"vector too large", vector_too_large_handler},
    {"array too long", array_too_long_handler},
};

// The exception unwinds the calls that run inside the guarded loop (their frames go back
// on the way out): the error ends them up to the call whose loop holds the guard.
TEST_F(RunLoop, AllocationTooLargeIsAnErrorThatEndsTheGuardedCall) {
  for (const ExhaustionCase& exhaustion : kExhaustions) {
    trace.clear();
    CallThrough chains("PROCGREEDY", exhaustion.handler);
    unsigned errors = runtime_error_count();
    call(context, chains.head);
    // The trace stops at 1. Unlike a fault, the exception also ends PROCMAIN, so neither 2 nor 11
    // appears. One error is still counted, and the frame and depth are given back.
    EXPECT_EQ(trace, (std::vector<int>{10, 1})) << exhaustion.name;
    EXPECT_EQ(runtime_error_count(), errors + 1) << exhaustion.name;
    EXPECT_EQ(std::string(runtime_error_last_text()), "Out of memory") << exhaustion.name;
    EXPECT_EQ(current_frame, nullptr) << exhaustion.name;
    EXPECT_EQ(context->call_depth, 0) << exhaustion.name;
  }
}

TEST_F(RunLoop, AllocationTooLargeInsideTryResumesAfterTheExceptTarget) {
  for (const ExhaustionCase& exhaustion : kExhaustions) {
    trace.clear();
    TryAround chain(exhaustion.handler);
    // As with a fault, the EXCEPT part runs. The stack goes back to the lone 5 pushed before TRY,
    // and the mark set inside the block is dropped.
    vm_run_loop(chain.first);
    // The EXCEPT part runs with its block closed.
    EXPECT_EQ(trace, (std::vector<int>{0})) << exhaustion.name;
    ASSERT_NE(context->stack_top, nullptr) << exhaustion.name;
    EXPECT_EQ(context->stack_top->number, 5.0) << exhaustion.name;
    EXPECT_EQ(context->mark_count, 0) << exhaustion.name;
    stack_pop(context);
    try_depth = 0;
  }
}

// The write fault in the inner block resumes at the inner EXCEPT part, which traces 1 and then
// faults on the divide. That second fault resumes at the outer EXCEPT part (trace 2), so the last
// fault text is the divide's.
TEST_F(RunLoop, FaultInTheExceptPartIsCaughtByTheOuterTry) {
  Chain chain;
  InstructionNode* outer = chain.add(op_try);
  InstructionNode* inner = chain.add(op_try);
  chain.add(fault_write_handler);
  chain.add(op_end);
  InstructionNode* inner_except = chain.add(op_nothing);
  chain.add(op_leave_try);
  chain.add(op_trace, 1);
  chain.add(fault_divide_handler);
  chain.add(op_end);
  InstructionNode* outer_except = chain.add(op_nothing);
  chain.add(op_trace, 2);
  chain.add(op_end);
  Chain::jump_to(outer, outer_except);
  Chain::jump_to(inner, inner_except);
  vm_run_loop(chain.first);
  EXPECT_EQ(trace, (std::vector<int>{1, 2}));
  // rfind from position 0 can only match at the start, so this checks that the text begins with
  // the divide message.
  EXPECT_EQ(std::string(last_fault_text()).rfind("Integer divide by 0", 0), 0u);
}

// The fault in PROCINNER skips the rest of PROCINNER and PROCMIDDLE, and PROCOUTER's trace 4,
// resuming in PROCOUTER's EXCEPT part. No runtime error is counted because a TRY owns the fault,
// and the EXCEPT part sees depth 0.
TEST_F(RunLoop, FaultInACalleeUnwindsToTheCallersTry) {
  Chain inner;
  InstructionNode* inner_head = inner.procedure("PROCINNER");
  inner.add(op_trace, 1);
  inner.add(fault_write_handler);
  inner.add(op_trace, 2);
  inner.add(op_end);
  Chain middle;
  InstructionNode* middle_head = middle.procedure("PROCMIDDLE");
  middle.add(vm_call_procedure, 0, nullptr, inner_head);
  middle.add(op_trace, 3);
  middle.add(op_end);
  Chain outer;
  InstructionNode* outer_head = outer.procedure("PROCOUTER");
  InstructionNode* open = outer.add(op_try);
  outer.add(vm_call_procedure, 0, nullptr, middle_head);
  outer.add(op_trace, 4);
  outer.add(op_end);
  InstructionNode* except = outer.add(op_nothing);
  outer.add(op_trace, 5);
  outer.add(op_trace_try_depth);
  outer.add(op_end);
  Chain::jump_to(open, except);

  unsigned errors = runtime_error_count();
  call(context, outer_head);
  EXPECT_EQ(trace, (std::vector<int>{1, 5, 0}));
  EXPECT_EQ(runtime_error_count(), errors);
  EXPECT_EQ(std::string(last_fault_text()), "Access violation at " + hex_address(fault_write_at));
  EXPECT_EQ(stop_flag, 0);
  EXPECT_EQ(context->call_depth, 0);
  EXPECT_EQ(current_frame, nullptr);
}

// Calls made by CALL instructions run under the guard of the outermost loop: a fault two
// calls deep must still end only the calls it should, and the calls it skipped must go
// on (or end) as if each had its own loop, faults while they go on included.
TEST_F(RunLoop, FaultTwoCallsDeepEndsTheRightCallsAndTheSkippedCallsGoOn) {
  enum TryOwner { kNone, kMiddle, kTop };
  struct Case {
    const char* name;
    TryOwner owner;
    bool leaf_faults;
    std::vector<int> expected;
    unsigned errors;
  };
  // Tracing "no TRY": PROCINNER traces 1 and faults, which is one error. PROCMIDDLE goes on with
  // 3, PROCLEAF gives 7 and 9, then come 8 and 4. When the leaf also faults, its 9 is lost and a
  // second error is counted. With the middle TRY, 6 replaces 3 and the inner fault costs no error.
  const Case cases[] = {
      {"no TRY", kNone, false, {1, 3, 7, 9, 8, 4}, 1},
      {"no TRY, the going-on caller's call faults too", kNone, true, {1, 3, 7, 8, 4}, 2},
      {"TRY in the middle call", kMiddle, false, {1, 6, 7, 9, 8, 4}, 0},
      {"TRY in the middle call, its handler's call faults", kMiddle, true, {1, 6, 7, 8, 4}, 1},
      {"TRY in the top call", kTop, false, {1, 5}, 0},
  };
  for (const Case& row : cases) {
    trace.clear();
    Chain leaf;
    InstructionNode* leaf_head = leaf.procedure("PROCLEAF");
    leaf.add(op_trace, 7);
    if (row.leaf_faults) leaf.add(fault_divide_handler);
    leaf.add(op_trace, 9);
    leaf.add(op_end);
    Chain inner;
    InstructionNode* inner_head = inner.procedure("PROCINNER");
    inner.add(op_trace, 1);
    inner.add(fault_write_handler);
    inner.add(op_trace, 2);
    inner.add(op_end);
    Chain middle;
    InstructionNode* middle_head = middle.procedure("PROCMIDDLE");
    InstructionNode* middle_try = row.owner == kMiddle ? middle.add(op_try) : nullptr;
    middle.add(vm_call_procedure, 0, nullptr, inner_head);
    middle.add(op_trace, 3);
    middle.add(vm_call_procedure, 0, nullptr, leaf_head);
    middle.add(op_trace, 8);
    middle.add(op_end);
    if (middle_try) {
      Chain::jump_to(middle_try, middle.add(op_nothing));
      middle.add(op_trace, 6);
      middle.add(vm_call_procedure, 0, nullptr, leaf_head);
      middle.add(op_trace, 8);
      middle.add(op_end);
    }
    Chain top;
    InstructionNode* top_head = top.procedure("PROCTOP");
    InstructionNode* top_try = row.owner == kTop ? top.add(op_try) : nullptr;
    top.add(vm_call_procedure, 0, nullptr, middle_head);
    top.add(op_trace, 4);
    top.add(op_end);
    if (top_try) {
      Chain::jump_to(top_try, top.add(op_nothing));
      top.add(op_trace, 5);
      top.add(op_end);
    }

    unsigned errors = runtime_error_count();
    // A sentinel name, to check that the outermost returning call puts the outside name back.
    current_procedure_name = "OUTSIDE";
    call(context, top_head);
    EXPECT_EQ(trace, row.expected) << row.name;
    EXPECT_EQ(runtime_error_count(), errors + row.errors) << row.name;
    EXPECT_EQ(stop_flag, 0) << row.name;
    EXPECT_EQ(try_depth, 0) << row.name;
    EXPECT_EQ(context->call_depth, 0) << row.name;
    EXPECT_EQ(current_frame, nullptr) << row.name;
    EXPECT_STREQ(current_procedure_name, "OUTSIDE") << row.name;
    int scopes = 0;
    for (LocalScopeCacheEntry* entry = context->scope_cache; entry; entry = entry->next, ++scopes) {
      EXPECT_EQ(entry->in_use, 0) << row.name << ": every ended call gave its scope back";
    }
    // The expected count matches the distinct procedures that ran: four, or three when top's TRY
    // ends the run before PROCLEAF is ever called.
    EXPECT_EQ(scopes, row.owner == kTop ? 3 : 4) << row.name;
    // Drops the cached scopes so the next row's count starts from none.
    release_local_scopes(context);
  }
}

// The callee returns with its TRY still open. The caller then sees depth 0, and its own fault is
// counted as an error instead of resuming in the callee's EXCEPT part (no trace 99).
TEST_F(RunLoop, TryLeftOpenByAReturningCallDoesNotCatchTheCallersFault) {
  Chain callee;
  InstructionNode* callee_head = callee.procedure("PROCLEAVES");
  InstructionNode* open = callee.add(op_try);
  callee.add(op_end);
  InstructionNode* except = callee.add(op_nothing);
  callee.add(op_trace, 99);
  callee.add(op_end);
  Chain::jump_to(open, except);
  Chain caller;
  InstructionNode* caller_head = caller.procedure("PROCMAIN");
  caller.add(vm_call_procedure, 0, nullptr, callee_head);
  caller.add(op_trace_try_depth);
  caller.add(fault_write_handler);
  caller.add(op_trace, 2);
  caller.add(op_end);

  unsigned errors = runtime_error_count();
  call(context, caller_head);
  EXPECT_EQ(trace, (std::vector<int>{0}));
  EXPECT_EQ(runtime_error_count(), errors + 1);
}

TEST_F(RunLoop, TryStackRefusesTheBlockPastItsSize) {
  Chain chain;
  InstructionNode* target = chain.add(op_nothing);
  // Exactly kTrySlots pushes succeed. The next one is refused, counted as one runtime error, and
  // leaves the depth unchanged.
  for (int depth = 0; depth < kTrySlots; ++depth) ASSERT_TRUE(vm_try_push(target)) << depth;
  unsigned errors = runtime_error_count();
  EXPECT_FALSE(vm_try_push(target));
  EXPECT_EQ(try_depth, kTrySlots);
  EXPECT_EQ(runtime_error_count(), errors + 1);
  vm_try_pop();
  EXPECT_EQ(try_depth, kTrySlots - 1);
  try_depth = 0;
  // Popping with no block open leaves the depth at zero rather than going negative.
  vm_try_pop();
  EXPECT_EQ(try_depth, 0) << "closing with none open";
}

// The refused block must not run unguarded, and its EXCEPT would close the enclosing
// block: the enclosing block's EXCEPT runs instead, with the stack as at its TRY.
TEST_F(RunLoop, TryRefusedPastTheStackSizeResumesAtTheEnclosingExcept) {
  Chain filler;
  InstructionNode* nowhere = filler.add(op_nothing);
  // Fills all but one slot, so the outer TRY takes the last slot and the inner TRY is refused.
  for (int depth = 0; depth < kTrySlots - 1; ++depth) ASSERT_TRUE(vm_try_push(nowhere)) << depth;
  Chain chain;
  InstructionNode* outer = chain.add(op_try);
  chain.add(op_push_operand, 7);
  chain.add(op_mark_stack);
  InstructionNode* inner = chain.add(op_try);
  chain.add(op_trace, 1);
  chain.add(op_end);
  InstructionNode* inner_except = chain.add(op_nothing);
  chain.add(op_trace, 2);
  chain.add(op_end);
  InstructionNode* outer_except = chain.add(op_nothing);
  chain.add(op_trace_try_depth);
  chain.add(op_end);
  Chain::jump_to(outer, outer_except);
  Chain::jump_to(inner, inner_except);
  ValueCell* const top_before = context->stack_top;
  const int32_t marks_before = context->mark_count;
  unsigned errors = runtime_error_count();
  vm_run_loop(chain.first);
  // The outer EXCEPT part sees kTrySlots - 1, because the outer block is closed while its EXCEPT
  // part runs. Neither inner trace appears.
  EXPECT_EQ(trace, (std::vector<int>{kTrySlots - 1}));
  EXPECT_EQ(runtime_error_count(), errors + 1);
  // The 7 pushed and the mark set after the outer TRY are both gone.
  EXPECT_EQ(context->stack_top, top_before);
  EXPECT_EQ(context->mark_count, marks_before);
}

// op_exit in PROCLEAF ends PROCLEAF, PROCMIDDLE and PROCTOP without traces 1, 2 or 3. The host
// procedure in the other program still goes on to trace 11.
TEST_F(RunLoop, ExitEndsEveryCallOfItsProgramAndTheCallingProgramGoesOn) {
  ProgramContext* other = create_program_context();
  ASSERT_NE(other, nullptr);
  Chain exiting;
  InstructionNode* exiting_head = exiting.procedure("PROCLEAF");
  exiting.add(op_exit);
  exiting.add(op_trace, 1);
  Chain middle;
  InstructionNode* middle_head = middle.procedure("PROCMIDDLE");
  middle.add(vm_call_procedure, 0, nullptr, exiting_head);
  middle.add(op_trace, 2);
  middle.add(op_end);
  Chain top;
  InstructionNode* top_head = top.procedure("PROCTOP");
  top.add(vm_call_procedure, 0, nullptr, middle_head);
  top.add(op_trace, 3);
  top.add(op_end);

  // The other program's procedure runs the exiting program's top procedure natively,
  // as an event would, then goes on.
  static InstructionNode* event_procedure;
  // Kept in statics because only a lambda without captures converts to the plain function pointer
  // a handler slot takes.
  static ProgramContext* event_program;
  event_procedure = top_head;
  event_program = context;
  Chain host;
  InstructionNode* host_head = host.procedure("PROCHOST");
  host.add(op_trace, 10);
  host.add([] { call(event_program, event_procedure); });
  host.add(op_trace, 11);
  host.add(op_end);

  call(other, host_head);
  EXPECT_EQ(trace, (std::vector<int>{10, 11}));
  EXPECT_EQ(exiting_program, nullptr) << "cleared when the program's outermost call returned";
  EXPECT_EQ(stop_flag, 0);
  EXPECT_EQ(context->call_depth, 0);
  EXPECT_EQ(current_program, context) << "the caller's program is current again";
  // The other program was created by this test, so it is released here.
  program_context_release(other);
}

TEST_F(RunLoop, EntrySkipStartsFurtherIn) {
  struct Case {
    uint8_t skip;
    std::vector<int> expected;
  };
  // Each row gives the traces expected for one entry_skip value, and the call resets the value to
  // 0 afterwards. A skip is therefore consumed by the single call it precedes.
  const Case cases[] = {{0, {1, 2, 3, 4, 5}}, {1, {5}}, {2, {3, 4, 5}}};
  for (const Case& row : cases) {
    trace.clear();
    Chain chain;
    InstructionNode* head = chain.procedure("PROCEVENT");
    for (int step = 1; step <= 5; ++step) chain.add(op_trace, step);
    chain.add(op_end);
    entry_skip = row.skip;
    call(context, head);
    EXPECT_EQ(trace, row.expected) << "entry_skip " << int(row.skip);
    EXPECT_EQ(entry_skip, 0);
  }
}

TEST_F(RunLoop, CallRestoresTheRunningStateAndReleasesItsDepth) {
  // Static for the same reason as above: the handler lambda must not capture.
  static ProgramContext* program;
  program = context;
  Chain callee;
  InstructionNode* head = callee.procedure("PROCOWNS");
  // Inside the call the depth is 1 and the current name is OWNS, the procedure name without PROC.
  // The block owned there is given back when the call returns, so context->owned ends empty.
  callee.add([] {
    trace.push_back(program->call_depth);
    void* block = crt::malloc(16);
    context_own_allocation(program, block, 0, kOwnedMemory);
    trace.push_back(std::strcmp(current_procedure_name, "OWNS") == 0);
  });
  callee.add(op_end);
  current_procedure_name = "OUTSIDE";
  call(context, head);
  EXPECT_EQ(trace, (std::vector<int>{1, 1}));
  EXPECT_EQ(context->owned, nullptr) << "the block owned at the call's depth is gone";
  EXPECT_EQ(context->call_depth, 0);
  EXPECT_STREQ(current_procedure_name, "OUTSIDE");
}

}  // namespace

// The variable layer's procedure_caller hook must be run_script_code itself, so procedure calls
// made from that layer take the same entry as the machine's own calls.
TEST(MachineLink, VariableLayerCallsProceduresThroughTheMachine) {
  // Through the one door into script code, which puts the statement's switches aside.
  EXPECT_EQ(procedure_caller, run_script_code);
}
