// The run loop and its fault trap, and the TRY stack.
#include "vm/machine.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "foundation/runtime_error.h"
#include "foundation/script_lock.h"
#include "foundation/thread_machine.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "platform/kernel/fault_guard.h"
#include "foundation/runtime_memory.h"
#include "vm/applications.h"
#include "vm/control_flow.h"
#include "vm/script_code_entry.h"
#include "vm/script_threads.h"
#include "vm/fault_text.h"

// stop_flag, try_depth and current_procedure_name live with the rest of the machine
// state in foundation/machine_state.cpp: the variable layer and the reporter read them.
CallFrame* current_frame = nullptr;
thread_local uint32_t guarded_loops_here = 0;

// The first thread's TRY stack; every other thread that runs script code gets its own.
TryEntry first_try_stack[kTrySlots];
TryEntry* TryStack = first_try_stack;
InstructionNode* try_handler_entry = nullptr;

Pool* emit_pool = nullptr;
uint32_t emit_scope_key = 0;

// Getters, setters, constructors and destructors of the variable layer call procedures
// through this pointer, native code's door into script code: filled as soon as the
// machine is part of the program.
[[maybe_unused]] static const bool procedure_caller_filled = (procedure_caller = run_script_code, true);

// A thread waiting at a blocking point keeps its innermost call and its TRY resume point,
// and shows its calls to the threads that run meanwhile.
[[maybe_unused]] static const bool script_state_filled = (
    script_state_save_machine = [](ScriptThreadState* state) {
      state->machine[0] = current_frame;
      state->machine[1] = try_handler_entry;
      state->stopped_by_end_of = script_thread_program();
    },
    script_state_enter_machine = [](const ScriptThreadState* innermost_wait_here) {
      await_ended_script_thread();
      current_frame = innermost_wait_here ? static_cast<CallFrame*>(innermost_wait_here->machine[0]) : nullptr;
    },
    // A wait's turn looks at threads' ends: the thread that ended its last turn has ended.
    script_turn_taken = await_ended_script_thread,
    script_state_restore_machine = [](const ScriptThreadState* state) {
      await_ended_script_thread();
      current_frame = static_cast<CallFrame*>(state->machine[0]);
      try_handler_entry = static_cast<InstructionNode*>(state->machine[1]);
      // A thread whose program ended while it waited ends every call of that program; one
      // whose program's end waits for its calls ends them, as the thread that asked would.
      if (script_thread_end_requested() || application_end_pending(state->program)) {
        exiting_program = state->program;
        stop_flag = 1;
      }
    },
    true);

namespace {

// A fault whose TRY belongs to a calling procedure: the calls in between end with the
// stop flag set, and the owner's loop resumes at resume_at.
bool unwind_pending = false;
CallFrame* unwind_frame = nullptr;
InstructionNode* unwind_resume = nullptr;
int32_t unwind_depth = 0;
HeldStackTop unwind_stack{};
int32_t unwind_marks = 0;

// The machine's share of a thread's own state (foundation/thread_machine.h): its TRY stack
// and loop-start records, whose tables the globals point at while it runs, and the state of
// a fault being unwound and the one-shot switch of WHILE.
struct MachinePart {
  TryEntry* try_stack;
  void* loop_starts;
  bool owns_tables;  // false for the first thread, which runs on the static tables
  uint8_t while_first_pass;
  InstructionNode* try_handler_entry;
  bool unwind_pending;
  CallFrame* unwind_frame;
  InstructionNode* unwind_resume;
  int32_t unwind_depth;
  HeldStackTop unwind_stack;
  int32_t unwind_marks;
};
bool first_part_made = false;

// A part with tables of its own, for a thread other than the first.
void* part_make() {
  auto part = std::make_unique<MachinePart>();
  std::unique_ptr<TryEntry[]> try_stack(new TryEntry[kTrySlots]{});
  part->loop_starts = loop_starts_make();
  if (!part->loop_starts) throw std::bad_alloc();
  part->try_stack = try_stack.release();
  part->owns_tables = true;
  return part.release();
}

// A part with tables of its own, and its tables.
void part_discard(void* slot) {
  auto* part = static_cast<MachinePart*>(slot);
  if (!part) return;
  delete[] part->try_stack;
  loop_starts_free(part->loop_starts);
  delete part;
}

void part_take_up(void** slot) {
  auto* part = static_cast<MachinePart*>(*slot);
  if (!part) {
    if (first_part_made) {
      *slot = part = static_cast<MachinePart*>(part_make());
    } else {
      // The thread that found the globals as start-up left them runs on them.
      first_part_made = true;
      *slot = part = new MachinePart{};
      part->try_stack = TryStack;
      part->loop_starts = loop_starts_current();
      part->while_first_pass = while_first_pass;
      part->try_handler_entry = try_handler_entry;
      return;
    }
  }
  TryStack = part->try_stack;
  loop_starts_install(part->loop_starts);
  while_first_pass = part->while_first_pass;
  try_handler_entry = part->try_handler_entry;
  unwind_pending = part->unwind_pending;
  unwind_frame = part->unwind_frame;
  unwind_resume = part->unwind_resume;
  unwind_depth = part->unwind_depth;
  unwind_stack = part->unwind_stack;
  unwind_marks = part->unwind_marks;
}

void part_put_aside(void* slot) {
  auto* part = static_cast<MachinePart*>(slot);
  if (!part) return;
  part->while_first_pass = while_first_pass;
  part->try_handler_entry = try_handler_entry;
  part->unwind_pending = unwind_pending;
  part->unwind_frame = unwind_frame;
  part->unwind_resume = unwind_resume;
  part->unwind_depth = unwind_depth;
  part->unwind_stack = unwind_stack;
  part->unwind_marks = unwind_marks;
}

// The thread ended: its walks go, and the tables it ran on; the globals point at the first
// thread's until the next thread takes its own up.
void part_release(void* slot, const void* machine) {
  foreach_drop_machine_cursors(machine);
  auto* part = static_cast<MachinePart*>(slot);
  if (!part) return;
  if (part->owns_tables) {
    if (TryStack == part->try_stack) TryStack = first_try_stack;
    part_discard(part);
  } else {
    delete part;
  }
  unwind_pending = false;
}

[[maybe_unused]] const bool machine_part_filled =
    (machine_part_take_up = part_take_up, machine_part_put_aside = part_put_aside,
     machine_part_release = part_release, machine_part_make = part_make, machine_part_discard = part_discard, true);

// The owner's loop goes on at the TRY's handler. The loops the fault left inside the TRY
// never reached their end: their levels go, with what was made at them and their walks.
void resume_after_fault() {
  unwind_pending = false;
  stop_flag = 0;
  current_instruction = unwind_resume;
  ProgramContext* program = current_program;
  if (!program) return;
  // The statements left behind never took their argument lists and cells back: the
  // stack is the TRY's again (current_program is the TRY's program, as for the depth).
  stack_drop_since(program, unwind_stack, unwind_marks);
  if (program->call_depth > unwind_depth) {
    if (open_cursors) foreach_leave_levels(program, unwind_depth);
    while (program->call_depth > unwind_depth) {
      if (program->owned) context_release_depth(program, static_cast<uint32_t>(program->call_depth));
      --program->call_depth;
    }
  }
  if (kept_texts) [[unlikely]] kept_texts_release(program);
}

// The hot path: one indirect call, one load of the successor, one byte test. Kept out
// of the function that holds the guard so that sigsetjmp does not pessimise it. Aligned so
// that it never straddles a page of code, which under qemu-user costs a lookup at every
// jump across (tests/vm/hot_code_pages.py).
[[gnu::noinline, gnu::aligned(64)]] void run_instructions() {
  do {
    current_instruction->handler();
    current_instruction = current_instruction->next;
  } while (!stop_flag);
}

// Where the loop goes on after the innermost TRY caught a fault, or null (no TRY, or an
// EXCEPT target without successor, which would fault again at once).
InstructionNode* resume_point(const TryEntry& entry) {
  return entry.except_target ? entry.except_target->next : nullptr;
}

// What a loop with a guard sets up on entry: the call it runs for and the running state
// its faults restore.
struct LoopState {
  CallFrame* frame;
  ProgramContext* program;
  const char* procedure_name;
  Variable* scope;
  Variable* object;
};

// The running state of call while its own loop runs.
void restore_running_state(const LoopState& host, CallFrame* call) {
  if (call == host.frame || !call) {
    current_frame = host.frame;
    current_program = host.program;
    current_procedure_name = host.procedure_name;
    current_scope = host.scope;
    current_object = host.object;
    return;
  }
  current_frame = call;
  current_program = call->program;
  current_procedure_name = call->procedure_name;
  current_scope = call->scope;
  current_object = call->object;
}

// The loop of current_frame has stopped. True, with current_instruction set, when the
// host's loop goes on: a TRY of the stopped call caught a fault of a call it made, or a
// call whose native frames a fault skipped ended and its caller goes on after the CALL.
// False when the host's own call is over.
bool continues_after_stop(CallFrame* host) {
  for (;;) {
    CallFrame* running = current_frame;
    if (unwind_pending && unwind_frame == running) {
      resume_after_fault();
      return true;
    }
    if (running == host || !running) return false;
    vm_end_call(running);
    current_instruction = current_instruction->next;
    if (!stop_flag) return true;
  }
}

// When the stack unwinds past the loop (ExitThread of a script thread): leaves the guard
// while it still exists, then ends the calls the loop ran for their skipped frames. On the
// normal and the fault paths the guard is already left and the host's call is running.
struct GuardLeave {
  platform::FaultGuard* guard;
  ~GuardLeave() {
    if (platform::fault_guard_innermost() == guard) platform::fault_guard_leave(guard);
  }
};

struct LoopRelease {
  CallFrame* host;
  ~LoopRelease() {
    while (current_frame && current_frame != host) vm_release_call(current_frame);
  }
};

struct LoopCount {
  LoopCount() { ++guarded_loops_here; }
  ~LoopCount() { --guarded_loops_here; }
  LoopCount(const LoopCount&) = delete;
  LoopCount& operator=(const LoopCount&) = delete;
};

// After an error that ended the instruction of current_frame, with that call's running
// state restored: the stop flag is raised so that continues_after_stop ends the calls up
// to the TRY's owner, which resumes (with no TRY, the call ends and its caller goes on).
void stop_after_error() {
  if (try_depth > 0 && try_depth <= kTrySlots) {
    const TryEntry entry = TryStack[try_depth - 1];
    // The handler part starts now: its own faults go to the next TRY out, not back to it.
    if (InstructionNode* resume = resume_point(entry)) {
      vm_try_pop();
      try_handler_entry = resume;
      unwind_pending = true;
      unwind_frame = entry.frame;
      unwind_resume = resume;
      unwind_depth = entry.call_depth;
      unwind_stack = entry.stack;
      unwind_marks = entry.mark_count;
    }
  }
  stop_flag = 1;
}

// After a fault caught by the host's guard, while current_frame is the call that
// faulted: reported, then stopped as every error that ends an instruction is.
void recover_from_fault(platform::FaultGuard& guard, const LoopState& host) {
  EXCEPTION_POINTERS pointers = guard.pointers();
  vm_fault_filter(guard.code, &pointers);
  restore_running_state(host, current_frame);
  stop_after_error();
}

// A built-in asked for more memory than the machine can give (a size taken from a script
// number): the allocation's exception ended the instruction, and the calls it ran inside
// the host's were released on the way out. It ends as a fault does, as a run-time error.
void recover_from_exhaustion(const LoopState& host) {
  restore_running_state(host, current_frame);
  runtime_error("Out of memory");
  stop_after_error();
}

}  // namespace

void vm_error_ends_instruction() { stop_after_error(); }

bool vm_try_push(InstructionNode* except_target) {
  try_handler_entry = nullptr;
  if (try_depth < 0 || try_depth >= kTrySlots) [[unlikely]] {
    runtime_error("Too many nested TRY blocks (more than %d)", kTrySlots);
    // Its block must not run unguarded, and its EXCEPT would close the enclosing block:
    // the enclosing block's EXCEPT takes over.
    stop_after_error();
    return false;
  }
  ProgramContext* program = current_program;
  TryStack[try_depth] = program ? TryEntry{except_target, current_frame, program->call_depth, stack_hold_top(program),
                                           program->mark_count}
                                : TryEntry{except_target, current_frame, 0, HeldStackTop{}, 0};
  ++try_depth;
  return true;
}

void vm_try_pop() {
  // The instruction where a fault resumed: the fault already closed that block.
  if (current_instruction && current_instruction == try_handler_entry) {
    try_handler_entry = nullptr;
    return;
  }
  if (try_depth > 0) --try_depth;
}

void vm_run_loop(InstructionNode* first) {
  // Script code runs only under the script lock (uncontended with one thread).
  ScriptLockHold script_lock_held;
  const LoopState host{current_frame, current_program, current_procedure_name, current_scope, current_object};
  current_instruction = first;
  stop_flag = 0;
  LoopCount counted;
  volatile bool after_fault = false;
  LoopRelease release{host.frame};
  for (;;) {
    platform::FaultGuard guard;
    GuardLeave leave_on_unwind{&guard};
    if (FAULT_GUARD_ENTER(guard)) {
      bool exhausted = false;
      try {
        if (!after_fault || continues_after_stop(host.frame)) {
          do run_instructions();
          while (continues_after_stop(host.frame));
        }
      } catch (const std::bad_alloc&) {
        exhausted = true;
      } catch (const std::length_error&) {
        exhausted = true;
      }
      platform::fault_guard_leave(&guard);
      if (!exhausted) return;
      recover_from_exhaustion(host);
      after_fault = true;
      continue;
    }
    recover_from_fault(guard, host);
    after_fault = true;
  }
}

void vm_run_nested_loop(InstructionNode* first) {
  CallFrame* const frame = current_frame;
  current_instruction = first;
  stop_flag = 0;
  for (;;) {
    run_instructions();
    if (!unwind_pending || unwind_frame != frame) return;
    // A called procedure faulted inside one of this call's TRY blocks.
    resume_after_fault();
  }
}

bool vm_unwind_pending() { return unwind_pending; }
