// The record of each thread's own state: its machine state is put aside and taken up when
// the script lock changes hands.
#include "foundation/thread_machine.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "foundation/machine_state.h"
#include "foundation/program_context.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "platform/kernel/memory.h"
#include "platform/platform.h"

ThreadMachine* running_machine = nullptr;

void (*machine_part_take_up)(void** part) = nullptr;
void* (*machine_part_make)() = nullptr;
void (*machine_part_discard)(void* part) = nullptr;
void (*machine_part_put_aside)(void* part) = nullptr;
void (*machine_part_release)(void* part, const void* machine) = nullptr;

namespace {

// The registry is changed by a thread that takes the lock for the first time or ends, and
// read under the lock; its own mutex covers threads that end without the lock.
std::mutex registry_mutex;
ThreadMachine* machines = nullptr;

// Whether a thread took the lock yet: the first one finds the globals as start-up made
// them (the programs loaded before any script code ran) and takes them as its own.
bool globals_owned = false;

void unregister(ThreadMachine* machine) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  for (ThreadMachine** link = &machines; *link; link = &(*link)->next) {
    if (*link != machine) continue;
    *link = machine->next;
    return;
  }
}

// A thread's record, made when it first takes the lock; a thread that ends without the
// lock (one that never ran script code again) only leaves the registry.
struct MachineHolder {
  ThreadMachine* machine = nullptr;
  ~MachineHolder() {
    if (!machine) return;
    {
      // The machine may still be the running one (the next thread to take the lock puts
      // it aside): that thread must find it gone before it is freed here, not after. The
      // registry's mutex orders this end with that hand-over (thread_machine_take_up).
      std::lock_guard<std::mutex> lock(registry_mutex);
      if (running_machine == machine) running_machine = nullptr;
    }
    if (machine_part_release) machine_part_release(machine->machine_part, machine);
    if (!machine->held_blocks.empty()) held_blocks_let_go(machine);
    unregister(machine);
    delete machine;
  }
};
thread_local MachineHolder this_thread;

}  // namespace

ThreadMachine* thread_machine_make() {
  auto machine = std::make_unique<ThreadMachine>();
  if (machine_part_make) machine->machine_part = machine_part_make();
  return machine.release();
}

void thread_machine_adopt(ThreadMachine* machine) {
  machine->thread = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    machine->next = machines;
    machines = machine;
  }
  this_thread.machine = machine;
}

void thread_machine_discard(ThreadMachine* machine) {
  if (!machine) return;
  if (machine_part_discard) machine_part_discard(machine->machine_part);
  delete machine;
}

ThreadMachine* thread_machine_here() {
  if (!this_thread.machine) thread_machine_adopt(new ThreadMachine{});
  return this_thread.machine;
}

namespace {

void put_aside(ThreadMachine* machine) {
  uint32_t used = 0;
  for (ProgramContext* program = program_list; program; program = program->next) {
    if (used == machine->stacks.size()) machine->stacks.emplace_back();
    ProgramStackState& state = machine->stacks[used++];
    state.program = program;
    state.top = program->stack_top;
    state.mark_count = program->mark_count;
    state.generation = program->stack_generation;
    state.call_depth = program->call_depth;
    state.owned = program->owned;
    const int32_t marks = std::clamp(program->mark_count, 0, kStackMarkSlots);
    state.marks.assign(program->stack_marks, program->stack_marks + marks);
  }
  machine->stacks_used = used;
  machine->try_depth = try_depth;
  machine->no_explicit_check = no_explicit_check;
  machine->alias_follow_suppressed = alias_follow_suppressed;
  machine->list_copy_suppressed = list_copy_suppressed;
  if (machine_part_put_aside) machine_part_put_aside(machine->machine_part);
}

const ProgramStackState* record_of(const ThreadMachine* machine, const ProgramContext* program) {
  for (uint32_t i = 0; i < machine->stacks_used; ++i) {
    if (machine->stacks[i].program == program) return &machine->stacks[i];
  }
  return nullptr;
}

void take_up(ThreadMachine* machine) {
  for (ProgramContext* program = program_list; program; program = program->next) {
    if (const ProgramStackState* state = record_of(machine, program)) {
      program->stack_top = state->top;
      program->mark_count = state->mark_count;
      program->stack_generation = state->generation;
      program->call_depth = state->call_depth;
      program->owned = state->owned;
      std::copy(state->marks.begin(), state->marks.end(), program->stack_marks);
      continue;
    }
    // A program this thread has not run in yet: a chain of its own, started with a bottom
    // cell as a program's own stack is, so that popping it empty never loses a cell. The
    // generation differs from the one any cell of another chain was held in.
    program->stack_top = nullptr;
    program->mark_count = 0;
    ++program->stack_generation;
    program->call_depth = 0;
    program->owned = nullptr;
    if (program->heap) program->stack_top = stack_alloc_cell(program);
  }
  machine->stacks_used = 0;
  try_depth = machine->try_depth;
  no_explicit_check = machine->no_explicit_check;
  alias_follow_suppressed = machine->alias_follow_suppressed;
  list_copy_suppressed = machine->list_copy_suppressed;
  if (machine_part_take_up) machine_part_take_up(&machine->machine_part);
}

// The lowest cell of the chain top stands in.
ValueCell* chain_bottom(ValueCell* top) {
  while (top && top->below) top = top->below;
  return top;
}

// Frees a chain of cells, spare ones above the top included, with the lists they own.
void free_chain(ValueCell* bottom, HANDLE heap) {
  while (bottom) {
    ValueCell* above = bottom->above;
    release_cell_references(bottom);
    if (heap) HeapFree(heap, 0, bottom);
    bottom = above;
  }
}

}  // namespace

ThreadMachine* thread_machines_first() { return machines; }

bool thread_machines_hold_block(const void* block) {
  // The registry's mutex: a thread that ends without the lock may leave it meanwhile.
  std::lock_guard<std::mutex> lock(registry_mutex);
  for (const ThreadMachine* machine = machines; machine; machine = machine->next) {
    if (std::find(machine->held_blocks.begin(), machine->held_blocks.end(), block) != machine->held_blocks.end()) {
      return true;
    }
  }
  return false;
}

bool thread_machine_take_up() {
  ThreadMachine* mine = thread_machine_here();
  if (running_machine == mine) return false;
  // A thread that ended without the lock frees its machine under this mutex (MachineHolder).
  std::lock_guard<std::mutex> registry(registry_mutex);
  if (running_machine) {
    put_aside(running_machine);
    take_up(mine);
  } else if (globals_owned) {
    take_up(mine);
  } else {
    // The machine's part records what the globals hold now as this thread's.
    if (machine_part_take_up) machine_part_take_up(&mine->machine_part);
    globals_owned = true;
    running_machine = mine;
    return false;
  }
  running_machine = mine;
  return true;
}

void thread_machine_end() {
  ThreadMachine* mine = this_thread.machine;
  if (!mine) return;
  if (machine_part_release) machine_part_release(mine->machine_part, mine);
  mine->machine_part = nullptr;
  held_blocks_let_go(mine);
  if (running_machine == mine) {
    kept_texts_drop_machine(mine, nullptr);
    // Programs sharing a chain (one run on its caller's stack) free it once.
    std::vector<std::pair<ValueCell*, HANDLE>> chains;
    for (ProgramContext* program = program_list; program; program = program->next) {
      if (program->owned) context_release_owned(program);
      ValueCell* bottom = chain_bottom(program->stack_top);
      if (bottom && std::find_if(chains.begin(), chains.end(), [bottom](const auto& chain) {
                      return chain.first == bottom;
                    }) == chains.end()) {
        chains.emplace_back(bottom, program->heap);
      }
      program->stack_top = nullptr;
      program->mark_count = 0;
      ++program->stack_generation;
      program->call_depth = 0;
      program->owned = nullptr;
    }
    for (const auto& chain : chains) free_chain(chain.first, chain.second);
    try_depth = 0;
    running_machine = nullptr;
  }
  unregister(mine);
  this_thread.machine = nullptr;
  delete mine;
}

void program_disown_pointer(ProgramContext* program, const void* pointer) {
  if (!program || !pointer) return;
  context_disown_pointer(program, pointer);
  for (ThreadMachine* machine = machines; machine; machine = machine->next) {
    if (machine == running_machine) continue;
    for (uint32_t i = 0; i < machine->stacks_used; ++i) {
      ProgramStackState& state = machine->stacks[i];
      if (state.program != program || !state.owned) continue;
      // The list of records is walked where the program's field points: the put-aside
      // head stands in for the running one meanwhile.
      OwnedAllocation* const running = program->owned;
      program->owned = state.owned;
      context_disown_pointer(program, pointer);
      state.owned = program->owned;
      program->owned = running;
    }
  }
}

void thread_machines_forget_program(ProgramContext* program) {
  for (ThreadMachine* machine = machines; machine; machine = machine->next) {
    for (uint32_t i = 0; i < machine->stacks_used; ++i) {
      ProgramStackState& state = machine->stacks[i];
      if (state.program != program) continue;
      // A program with a heap of its own takes its cells along; what they and the blocks
      // owned at the thread's levels hold goes first. Others' cells are their caller's.
      if (machine != running_machine && program->run_mode == 0) {
        OwnedAllocation* const owned = program->owned;
        program->owned = state.owned;
        if (program->owned) context_release_owned(program);
        program->owned = owned;
        for (ValueCell* cell = chain_bottom(state.top); cell; cell = cell->above) release_cell_references(cell);
      }
      std::swap(state, machine->stacks[--machine->stacks_used]);
      break;
    }
  }
  kept_texts_drop_machine(nullptr, program);
}
