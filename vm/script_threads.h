// Script threads: createthread runs a procedure of the program on a new thread, in the
// creator's context, under the script lock.
#pragma once

#include <cstdint>

#include "foundation/script_lock.h"
#include "platform/kernel/types.h"

struct InstructionNode;
struct ProgramContext;

struct ThreadMachine;

// What the new thread needs; calloc'd by createthread, freed by the thread when it ends.
struct ThreadStart {
  InstructionNode* procedure;  // the procedure's head node, null for none
  int32_t argument;
  ProgramContext* program;
  uint32_t spare;
  ThreadMachine* machine;  // the thread's own state, made by the creator (thread_machine_make)
};

// createthread(stack size, procedure, argument, creation flags, spare) -> thread handle.
void builtin_createthread();

// Whether node heads one of the program's procedures.
bool is_program_procedure(const ProgramContext* program, const InstructionNode* node);

// Stops the threads the program created and closes their handles: called when the
// program ends, before its code goes. A thread still blocked after a few seconds is left.
void close_program_threads(ProgramContext* program);

// The run ends (from the device, whichever thread ends it): every thread createthread made
// runs no more script code from its next turn on; none is waited for.
void end_every_script_thread();

// How many threads createthread made have not ended yet (read under the script lock).
uint32_t script_threads_alive();

// True on a script thread whose program has ended: it must run no more script code.
bool script_thread_end_requested();
// On a script thread whose program ended, once its calls of another program (one it called
// into) ended: its own program's calls end next, so it runs no more script code. True when
// the thread has such calls to end (ended is not its own program).
[[gnu::cold]] bool stop_script_thread_in_its_program(const ProgramContext* ended);

// Whether the calling thread is one createthread made.
bool running_on_created_thread();
// The program that made the calling thread (null on threads createthread did not make).
const ProgramContext* script_thread_program();

// The hand-over of the script lock at running code: every jump counts down, and at 0 the
// lock goes to the threads waiting for it (this thread queues behind them), or, on a
// thread whose program ended, the run stops. Cheap while no other thread waits.
[[gnu::cold]] void script_turn_due();
[[gnu::always_inline]] inline void script_turn_tick() {
  if (--script_turn_countdown <= 0) [[unlikely]] script_turn_due();
}
// Called by the thread that takes the lock: waits for a created thread that ended its last
// turn to have ended.
void await_ended_script_thread();

// The thread routine: runs the procedure and ends with its result as the exit code.
DWORD script_thread_entry(LPVOID parameter);

void register_script_thread_builtins();
