// The record of each thread that runs script code: every piece of state that is the
// thread's own. Threads share the variables, objects, lists and programs, but each runs
// on a state of its own: its value stacks (a chain of cells per program) with their marks,
// generations, loop levels and the blocks owned at those levels, its TRY depth and the
// one-shot switches. Most of it is read at every instruction, so the globals hold the
// state of one thread, the running one; when the script lock goes to another thread the
// state is put aside in the leaving thread's record and the taker's is taken up. With one
// thread nothing is ever put aside: the swap costs one comparison at each take of the lock.
// What only built-ins read stays in the record for the thread's whole life (the blocks its
// built-ins hold, the evaluation its evalstring waits for): no swap is needed for it.
// The thread's waits at blocking points (ScriptThreadState, foundation/script_lock.h) are
// nested states of their own, one per wait, on the thread's native stack.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/types.h"

struct OwnedAllocation;
struct ProgramContext;
struct ValueCell;

// What one thread had in one program's fields while another ran.
struct ProgramStackState {
  ProgramContext* program;
  ValueCell* top;
  int32_t mark_count;
  uint32_t generation;
  int32_t call_depth;
  OwnedAllocation* owned;
  std::vector<ValueCell*> marks;  // the first mark_count of the program's marks
};

struct ThreadMachine {
  DWORD thread;
  // ---- Put aside while another thread runs; the globals hold it while this one does.
  // The programs' fields as this thread left them; filled while the thread is put aside.
  std::vector<ProgramStackState> stacks;
  uint32_t stacks_used;  // the first stacks_used entries are valid (capacity is kept)
  int32_t try_depth;
  uint8_t no_explicit_check;
  uint8_t alias_follow_suppressed;
  uint8_t list_copy_suppressed;
  void* machine_part;  // the machine's own part (its TRY stack, loop records), see below
  // ---- Kept here for the thread's life.
  // Blocks the thread's running built-ins hold (HeldValueBlocks), innermost last; a release
  // on any thread looks at every thread's, so a hold ends only its own.
  std::vector<const void*> held_blocks;
  // The evaluation the thread's innermost evalstring waits for (the driver's record).
  void* awaited_evaluation;
  ThreadMachine* next;
};

// The calling thread's record, made on its first use. Only the thread itself changes what
// is kept in it for its life; the record goes when the thread stops running script code.
ThreadMachine* thread_machine_here();

// A record for a thread that createthread starts, made by the creator: room that cannot
// be had is then an error of that built-in, while on the new thread, before it took the
// lock, no script code could report it and the thread could not run. The new thread adopts
// the record before it first takes the lock; one that never starts is discarded.
ThreadMachine* thread_machine_make();
void thread_machine_adopt(ThreadMachine* machine);
void thread_machine_discard(ThreadMachine* machine);

// The thread whose state the globals hold; null before any thread took the lock and after
// the one that held them ended. Read and written under the script lock.
extern ThreadMachine* running_machine;

// The records of every thread that has run script code, under the script lock.
ThreadMachine* thread_machines_first();

// Whether a built-in of any thread holds block now (ThreadMachine::held_blocks).
bool thread_machines_hold_block(const void* block);

// Called by the lock right after the calling thread took it afresh: the globals become
// this thread's state (the previous holder's put aside first). Nothing to do when the
// globals hold this thread's state already. True when they held another thread's (or
// one that ended): what is saved only at waits (the running object and scope) is then
// not this thread's either.
bool thread_machine_take_up();

// The calling thread, which holds the lock, stops running script code for good (a script
// thread's end, HALT included): its cells with their lists, its owned blocks and the texts
// kept for its cells are freed, and the globals are left empty for the next taker.
void thread_machine_end();

// A program is going: no record keeps its fields, and the cells other threads left on its
// stack are freed with it.
void thread_machines_forget_program(ProgramContext* program);

// Removes every record of pointer from the program's owned allocations, those the running
// thread's levels hold and those of every thread put aside: what a program owns (a COM
// object, a hosted control) is its own whichever thread made it, and any thread may free
// it, after which no thread's end or level may release it again.
void program_disown_pointer(ProgramContext* program, const void* pointer);

// The stack top another thread left in program; null when it left none. Used by the walks
// that must see every waiting cell (texts kept for cells of any thread).
template <typename Visit>
void for_each_put_aside_stack(Visit visit) {
  for (ThreadMachine* machine = thread_machines_first(); machine; machine = machine->next) {
    if (machine == running_machine) continue;
    for (uint32_t i = 0; i < machine->stacks_used; ++i) {
      const ProgramStackState& state = machine->stacks[i];
      if (state.top) visit(state.program, static_cast<const ValueCell*>(state.top), static_cast<const void*>(machine));
    }
  }
}

// The machine's own part of a thread's state; set by the machine. take_up installs part
// (creating it when *part is null: a thread new to script code), put_aside saves the
// globals into it, release frees it and everything of the thread it still holds.
extern void (*machine_part_take_up)(void** part);
// Makes the part of a thread that has not run yet, without installing it; frees one that
// was never taken up.
extern void* (*machine_part_make)();
extern void (*machine_part_discard)(void* part);
extern void (*machine_part_put_aside)(void* part);
extern void (*machine_part_release)(void* part, const void* machine);
