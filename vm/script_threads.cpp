// createthread and the thread routine: a new thread runs a script procedure through the
// common call entry, holding the script lock while script code runs.
#include "vm/script_threads.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/conversion.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/script_lock.h"
#include "foundation/thread_machine.h"
#include "foundation/value_stack.h"
#include "platform/platform.h"
#include "vm/builtin_registry.h"
#include "vm/external_call.h"
#include "vm/machine.h"
#include "vm/script_code_entry.h"

namespace {

// What a created thread and the end of its program tell each other.
struct ThreadControl {
  // Set when the thread's program ends: the thread runs no more of its code.
  std::atomic<bool> end_requested{false};
  // Set under the script lock when the thread first holds it: until then it has run none
  // of its program's code, and it looks at end_requested before it runs any.
  std::atomic<bool> took_lock{false};
  // Set when its program's end stopped waiting for it: the program's code and context go,
  // so the thread never takes the lock again (it parks for good there).
  std::atomic<bool> left{false};
};
using EndRequest = std::shared_ptr<ThreadControl>;

// The handles createthread gave out, by program, closed when their program ends.
struct CreatedThread {
  ProgramContext* program;
  HANDLE handle;
  DWORD thread_id;
  EndRequest control;
};
std::mutex created_mutex;
std::vector<CreatedThread> created_threads;
// End requests of created threads that have not started yet, by thread id.
std::unordered_map<DWORD, EndRequest> unclaimed_end_requests;

// The calling script thread's end request and the program that made it (null on threads
// createthread did not make).
thread_local std::atomic<bool>* this_thread_end_request = nullptr;
thread_local std::atomic<bool>* this_thread_left = nullptr;
thread_local const ProgramContext* this_thread_program = nullptr;

// How long a program's end waits for its threads to stop at a blocking point, all of them
// together; a thread blocked for longer is left, and runs none of the program's code.
constexpr DWORD kThreadEndWaitMilliseconds = 5000;

double cell_number(const ValueCell* cell) {
  if (cell->text && !(cell->flags & kCellList)) return text_to_number(cell_text(cell));
  return cell->number;
}

int32_t pop_integer(ProgramContext* program) { return truncate_to_int(cell_number(stack_pop(program))); }

// Ends the ThreadStart on every way out of the thread, HALT's ExitThread included.
struct ThreadStartRelease {
  ThreadStart* start;
  ~ThreadStartRelease() {
    if (start) thread_machine_discard(start->machine);  // null once adopted
    crt::free(start);
  }
};

// The created thread that ended its last turn: the thread that takes the lock next waits
// until that thread has ended, so its exit code and handle tell its end as soon as script
// code runs again, whatever the host's scheduling.
DWORD ending_thread_id = 0;

// Created threads that have not ended, changed under the script lock.
uint32_t threads_alive = 0;

}  // namespace

uint32_t script_threads_alive() { return threads_alive; }

void script_turn_due() {
  script_turn_countdown = kScriptTurnInterval;
  if (script_lock_others_waiting()) {
    // This thread queues behind every thread that waits now: each runs before it again.
    // Each thread runs on a machine state of its own, so the hand-over may come anywhere:
    // inside expressions, argument lists, methods and procedures built-ins call.
    ScriptLockYield handing_on(ScriptLockYield::Requeue::kNow);
  }
  // The program's end is waiting for this thread, which may never reach a blocking point.
  if (script_thread_end_requested()) {
    exiting_program = current_program;
    stop_flag = 1;
  }
}

void await_ended_script_thread() {
  if (ending_thread_id == 0) return;
  const DWORD ended = ending_thread_id;
  ending_thread_id = 0;
  std::lock_guard<std::mutex> lock(created_mutex);
  for (const CreatedThread& thread : created_threads) {
    if (thread.thread_id != ended) continue;
    // It runs no script code any more: only its way out of the host's thread is left,
    // which takes host time and no device time.
    platform::thread_wait_end_host_time(thread.handle, kThreadEndWaitMilliseconds);
    return;
  }
}

bool is_program_procedure(const ProgramContext* program, const InstructionNode* node) {
  if (!program || !node) return false;
  uint32_t count = program->procedure_count;
  if (count > static_cast<uint32_t>(kProcedureSlots)) count = kProcedureSlots;
  for (uint32_t index = 0; index < count; ++index) {
    const ProcedureTableEntry* entry = program->procedures[index];
    if (entry && entry->procedure == node) return true;
  }
  return false;
}

// The thread runs no more script code: what it had of its own goes.
struct MachineEnd {
  ~MachineEnd() {
    if (script_lock_levels_here != 1) return;
    thread_machine_end();
    if (threads_alive > 0) --threads_alive;
  }
};

// Marks the thread's last turn, on every way out while it still holds the lock.
struct LastTurn {
  ~LastTurn() {
    if (running_on_created_thread() && script_lock_levels_here == 1) ending_thread_id = GetCurrentThreadId();
  }
};

DWORD script_thread_entry(LPVOID parameter) {
  auto* start = static_cast<ThreadStart*>(parameter);
  ThreadStartRelease release{start};
  if (!start) return 1;
  thread_machine_adopt(start->machine);
  start->machine = nullptr;
  EndRequest end_request;
  {
    std::lock_guard<std::mutex> lock(created_mutex);
    auto found = unclaimed_end_requests.find(GetCurrentThreadId());
    if (found != unclaimed_end_requests.end()) {
      end_request = found->second;
      unclaimed_end_requests.erase(found);
    }
  }
  this_thread_end_request = end_request ? &end_request->end_requested : nullptr;
  this_thread_left = end_request ? &end_request->left : nullptr;
  this_thread_program = start->program;
  // Taken even when there is nothing to run: the thread's turn was reserved.
  ScriptLockHold script_lock_held;
  LastTurn last_turn;
  // Its cells and blocks go while it still holds the lock, on every way out (HALT too).
  MachineEnd machine_end;
  if (end_request) end_request->took_lock.store(true);
  // The program ended before this thread got to run: its code is gone or going.
  if (end_request && end_request->end_requested.load()) return 0;
  if (!start->procedure) return 1;
  ProgramContext* program = start->program;
  // A procedure that returns nothing leaves the top as it was.
  const HeldStackTop start_top = stack_hold_top(program);
  stack_push_number(program, static_cast<double>(start->argument));
  call_program = program;
  call_procedure = start->procedure;
  call_scope = nullptr;
  call_object = nullptr;
  // A call with no object of its own runs in its caller's object; the thread has no caller,
  // and the globals still show the object, scope and instruction of whatever the lock's last
  // holder ran, which may be evaluated code that has ended and been freed since, its program
  // with it. The call's first look-ups (LASTERROR% carried in) go by them: the thread starts
  // from its own program and no scope or instruction.
  current_program = program;
  current_object = nullptr;
  current_scope = nullptr;
  current_instruction = nullptr;
  entry_skip = 0;
  run_script_code();
  // Its call ended the program (freeapp of its own handle), or the program's end stopped
  // it: the program's stack is gone or going.
  if (script_thread_end_requested()) return 0;
  if (!program->stack_top || !stack_top_moved(program, start_top)) return 0;
  const ValueCell* result = stack_pop(program);
  // The exit code is the result as an unsigned integer: -1 gives 0xFFFFFFFF.
  return static_cast<DWORD>(truncate_to_int(cell_number(result)));
}

void builtin_createthread() {
  ProgramContext* program = current_program;
  stack_pop(program);  // the spare argument
  DWORD flags = static_cast<DWORD>(pop_integer(program)) & 0xFFFFu;
  int32_t argument = pop_integer(program);
  auto* procedure = platform::pointer_from<InstructionNode>(static_cast<uint32_t>(pop_integer(program)));
  DWORD stack_size = static_cast<DWORD>(pop_integer(program));
  // Any other address would have the thread run whatever lies there.
  if (procedure && !is_program_procedure(program, procedure)) {
    runtime_error("createthread: the procedure is not a procedure of this program");
    stack_push_number(program, 0);
    return;
  }
  // A program that is ending (script code its teardown runs: a destroy method, a getter)
  // has had its threads stopped already, and its code and variables are going: a thread
  // started now would run in them, or after them, and no end would stop it.
  if (program->ending) {
    stack_push_number(program, 0);
    return;
  }
  // What the thread will need is made here, where running out of room is this built-in's
  // error (the run loop reports it); a throw leaves nothing made.
  std::unique_ptr<ThreadMachine, void (*)(ThreadMachine*)> machine(thread_machine_make(), thread_machine_discard);
  auto end_request = std::make_shared<ThreadControl>();
  if (created_threads.size() == created_threads.capacity()) created_threads.reserve(created_threads.size() * 2 + 8);
  auto* start = static_cast<ThreadStart*>(crt::calloc(1, sizeof(ThreadStart)));
  if (!start) {
    stack_push_number(program, 0);
    return;
  }
  *start = ThreadStart{procedure, argument, program, 0, machine.release()};
  DWORD thread_id = 0;
  // The new thread looks itself up in the table before it runs: it is filled first.
  std::unique_lock<std::mutex> lock(created_mutex);
  HANDLE thread = CreateThread(nullptr, stack_size, script_thread_entry, start, flags, &thread_id);
  if (!thread) {
    lock.unlock();
    ThreadStartRelease never_started{start};  // its start and state go as at a thread's end
    stack_push_number(program, 0);
    return;
  }
  created_threads.push_back({program, thread, thread_id, end_request});
  // Both run the program's code: the idle rule counts them from now on.
  platform::program_thread_mark(GetCurrentThreadId());
  platform::program_thread_mark(thread_id);
  unclaimed_end_requests[thread_id] = end_request;
  // Before the thread can ask for the lock (it looks itself up under created_mutex first);
  // a suspended one asks when resumed.
  if (!(flags & CREATE_SUSPENDED)) {
    script_lock_reserve_turn(thread_id);
  } else {
    script_thread_owed_turn_on_resume(thread_id);
  }
  ++threads_alive;
  lock.unlock();
  stack_push_number(program, static_cast<double>(platform::address_of(thread)));
}

bool script_thread_end_requested() { return this_thread_end_request && this_thread_end_request->load(); }

bool running_on_created_thread() { return this_thread_end_request != nullptr; }

bool stop_script_thread_in_its_program(const ProgramContext* ended) {
  if (!script_thread_end_requested() || !this_thread_program || this_thread_program == ended) return false;
  exiting_program = const_cast<ProgramContext*>(this_thread_program);
  stop_flag = 1;
  return true;
}

const ProgramContext* script_thread_program() { return this_thread_end_request ? this_thread_program : nullptr; }

void close_program_threads(ProgramContext* program) {
  std::vector<CreatedThread> closing;
  {
    std::lock_guard<std::mutex> lock(created_mutex);
    for (auto it = created_threads.begin(); it != created_threads.end();) {
      if (it->program == program) {
        it->control->end_requested.store(true);
        platform::thread_request_stop(it->handle);
        closing.push_back(*it);
        it = created_threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Each thread stops before the program's code and variables go: asked to stop, one
  // waiting anywhere (a sleep, a wait for an object or for messages, a delay) comes back at
  // once and ends its calls at its next safe point. They stop together, so the wait for
  // them has one bound for all, in host time whatever the clock: device time may not move
  // while they stop. One that has not held the lock yet is not waited for: this thread
  // holds the lock now, so that one finds its end requested before it runs anything. Nor
  // is one that is suspended: it cannot end before someone resumes it, and its program,
  // which could, is ending. A thread not waited for, or not stopped in time, is left for
  // good: it never takes the lock again, so it never runs in the code that goes now.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadEndWaitMilliseconds);
  std::vector<const CreatedThread*> awaited;
  for (const CreatedThread& thread : closing) {
    if (thread.thread_id == GetCurrentThreadId()) continue;
    if (!thread.control->took_lock.load() || platform::thread_is_suspended(thread.handle)) {
      thread.control->left.store(true);
    } else {
      awaited.push_back(&thread);
    }
  }
  if (!awaited.empty()) {
    // The lock goes with no turn kept: the threads take it to end their calls.
    ScriptLockYield waiting(ScriptLockYield::Park::kHostWait);
    for (const CreatedThread* awaited_thread : awaited) {
      const CreatedThread& thread = *awaited_thread;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!platform::thread_wait_end_host_time(thread.handle, left.count() > 0 ? static_cast<DWORD>(left.count()) : 0)) {
        thread.control->left.store(true);
      }
    }
  }
  for (const CreatedThread& thread : closing) CloseHandle(thread.handle);
}

void end_every_script_thread() {
  std::lock_guard<std::mutex> lock(created_mutex);
  for (const CreatedThread& thread : created_threads) {
    thread.control->end_requested.store(true);
    platform::thread_request_stop(thread.handle);
  }
}

// A created thread ends its calls while another thread ends the run: the teardown waits
// for it. Any other thread stops where it comes back for the lock, and so does a thread
// its program's end left. Whether it is let through cannot hang on its end request: the
// run is marked as ending before the ender asks the threads to stop, and a thread shut
// out in between would be waited for in vain.
[[maybe_unused]] static const bool unwinds_at_run_end_set =
    (script_thread_unwinds_at_run_end = running_on_created_thread,
     script_thread_left_for_good = [] { return this_thread_left && this_thread_left->load(); }, true);

void register_script_thread_builtins() { builtin_register("createthread", builtin_createthread); }
