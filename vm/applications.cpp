// The application built-ins, delay, and the name lists of functions and variables.
#include "vm/applications.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/conversion.h"
#include "foundation/list_elements.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/script_lock.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "platform/platform.h"
#include "vm/builtin_arguments.h"
#include "vm/builtin_registry.h"
#include "vm/machine.h"
#include "vm/script_threads.h"

void (*pump_pending_messages)() = nullptr;
void (*post_application_end)(HANDLE window, ProgramContext* program) = nullptr;
void (*application_instance_end)(ProgramContext* program) = nullptr;

namespace {

std::mutex deferred_mutex;
std::vector<ProgramContext*> deferred_ends;

// Pops a handle; a non-zero one that names no loaded program is reported and gives null.
ProgramContext* pop_application(bool* given = nullptr) {
  ValueCell* cell = stack_pop(current_program);
  uint32_t address = static_cast<uint32_t>(truncate_to_int(cell_number(cell)));
  if (given) *given = address != 0;
  if (address == 0) return nullptr;
  auto* program = platform::pointer_from<ProgramContext>(address);
  if (!program_is_loaded(program)) {
    runtime_error("Invalid application handle 0x%08X", address);
    return nullptr;
  }
  return program;
}

// Pops a handle and pushes what read gives for it (0 for a bad handle).
template <typename Read>
void push_application_fact(Read read) {
  ProgramContext* program = pop_application();
  stack_push_number(current_program, program ? read(program) : 0.0);
}

}  // namespace

bool program_is_loaded(const ProgramContext* program) {
  if (!program) return false;
  for (const ProgramContext* entry = program_list; entry; entry = entry->next) {
    if (entry == program) return true;
  }
  return false;
}

namespace {

bool chain_runs(const CallFrame* innermost, const ProgramContext* program) {
  for (const CallFrame* frame = innermost; frame; frame = frame->caller) {
    if (frame->program == program || frame->saved_program == program) return true;
  }
  return false;
}

}  // namespace

// The calling thread's own calls only: the current program may be what another thread,
// now waiting, left when this one took the script lock (the message loop's case).
bool program_is_running(const ProgramContext* program) {
  return program && chain_runs(current_frame, program);
}

bool program_runs_on_a_waiting_thread(const ProgramContext* program) {
  for (const ScriptThreadState* state = script_threads_waiting(); state; state = state->next_waiting) {
    if (state->stopped_by_end_of == program) continue;
    if (chain_runs(static_cast<const CallFrame*>(state->machine[0]), program)) return true;
  }
  return false;
}

namespace {

struct EndUnderWay {
  const ProgramContext* program;
  DWORD thread;
};
// Few at a time (a program's end may end others); changed and read under the script lock.
std::vector<EndUnderWay> ends_under_way;

}  // namespace

ProgramEndOnThisThread::ProgramEndOnThisThread(const ProgramContext* program) : program_(program) {
  ends_under_way.push_back({program, GetCurrentThreadId()});
}

ProgramEndOnThisThread::~ProgramEndOnThisThread() {
  for (auto entry = ends_under_way.begin(); entry != ends_under_way.end(); ++entry) {
    if (entry->program != program_) continue;
    ends_under_way.erase(entry);
    return;
  }
}

bool program_takes_calls_here(const ProgramContext* program, bool taken_afresh) {
  // Programs are freed only under the lock: a caller that held it since it found program
  // has a loaded one, and only a fresh take pays for the walk.
  if (taken_afresh && !program_is_loaded(program)) return false;
  // The ending thread's own calls (a form's procedure as its windows close, a destroy
  // method) run on.
  if (!program->ending) return true;
  const DWORD self = GetCurrentThreadId();
  return std::any_of(ends_under_way.begin(), ends_under_way.end(),
                     [&](const EndUnderWay& entry) { return entry.program == program && entry.thread == self; });
}

void end_application(ProgramContext* program) {
  // Its end is under way already (an event or message of that end asks again).
  if (program->ending) return;
  if (!program_is_running(program) && !program_runs_on_a_waiting_thread(program)) {
    if (application_instance_end) application_instance_end(program);
    return;
  }
  // Freeing it now would free the code the loop is executing, or that a thread waiting at a
  // blocking point runs on in: its calls end first, and the last of them ends it (a waiting
  // thread's take up the end when it runs again).
  {
    std::lock_guard<std::mutex> lock(deferred_mutex);
    for (ProgramContext* pending : deferred_ends) {
      if (pending == program) return;
    }
    deferred_ends.push_back(program);
  }
  exiting_program = program;
  if (program == current_program) stop_flag = 1;
}

bool application_end_pending(const ProgramContext* program) {
  if (!program) return false;
  std::lock_guard<std::mutex> lock(deferred_mutex);
  return std::find(deferred_ends.begin(), deferred_ends.end(), program) != deferred_ends.end();
}

bool application_end_if_deferred(ProgramContext* program) {
  {
    std::lock_guard<std::mutex> lock(deferred_mutex);
    auto found = std::find(deferred_ends.begin(), deferred_ends.end(), program);
    if (found == deferred_ends.end()) return false;
    deferred_ends.erase(found);
  }
  if (!program_is_loaded(program) || !application_instance_end) return false;
  application_instance_end(program);
  return true;
}

void builtin_findapp() {
  ValueCell* cell = stack_pop(current_program);
  // A copy: the argument may be the caller's variable text or an instruction's constant.
  char* name = crt::_strdup(cell_text(cell));
  ProgramContext* found = nullptr;
  if (name) {
    crt::_strupr(name);
    for (ProgramContext* program = program_list; program && !found; program = program->next) {
      if (program->name && std::strcmp(program->name, name) == 0) found = program;
    }
    crt::free(name);
  }
  stack_push_number(current_program, static_cast<double>(platform::address_of(found)));
}

void builtin_killapp() {
  ProgramContext* program = pop_application();
  if (!program) return;
  if (program->forms && post_application_end) {
    post_application_end(program->forms->window, program);
    return;
  }
  end_application(program);
}

void builtin_freeapp() {
  if (ProgramContext* program = pop_application()) end_application(program);
}

void builtin_appname() {
  ProgramContext* program = pop_application();
  if (!program) {
    stack_push_number(current_program, 0);
    return;
  }
  stack_push_value(program->name, 0, nullptr, 0);
}

void builtin_appsize() {
  push_application_fact([](ProgramContext* program) { return static_cast<double>(program->code_size); });
}

void builtin_appuniqueid() {
  push_application_fact([](ProgramContext* program) {
    uint64_t words = static_cast<uint64_t>(program->unique_id[1]) << 32 | program->unique_id[0];
    return static_cast<double>(static_cast<int64_t>(words));
  });
}

void builtin_appbuffer() {
  push_application_fact(
      [](ProgramContext* program) { return static_cast<double>(platform::address_of(program->first_instruction)); });
}

void builtin_appform() {
  push_application_fact([](ProgramContext* program) {
    return program->forms ? static_cast<double>(platform::address_of(program->forms->window)) : 0.0;
  });
}

namespace {

// delay under the virtual clock while script threads run: each millisecond of the wait is
// one turn of the script lock. The thread queues behind every thread that waits for the
// lock, and when its turn comes the clock moves to the end of its millisecond, unless the
// waits of other threads moved it there already. So which thread runs next and when each
// wait ends follow the order of the turns and virtual time alone, never the host's
// scheduling; a thread that never waits runs one turn in every millisecond of the others'.
// When every thread is in such a wait, the rounds in which none ends pass in one move.
bool program_has_windows() {
  for (const ProgramContext* program = program_list; program; program = program->next) {
    if (program->forms) return true;
  }
  return false;
}

// The first time at which the wait started at tick start has passed wait milliseconds by
// GetTickCount (more than wait ticks since start); never for the longest wait.
uint64_t delay_due(DWORD wait, DWORD start) {
  if (wait == 0xFFFFFFFFu) return UINT64_MAX;
  const uint64_t ticks = platform::clock_now_microseconds() / 1000u;
  const uint64_t start_ticks = ticks - static_cast<DWORD>(static_cast<DWORD>(ticks) - start);
  return (start_ticks + wait + 1) * 1000u;
}

// A delay without an end that looks at its queue in each turn, as the idle wait of a
// message loop: while no other thread runs and only their timed waits can end, its turns
// up to the first of those ends pass in one move there, when nothing of its own (a timer,
// timed input, the idle limit) can come before. Its steps and looks are held at that end
// anyway (platform::input_wait_clock_limit), so the turns find what they found one by one.
void pass_to_next_timed_end() {
  const uint64_t end = platform::timed_wait_end_while_none_runs();
  const uint64_t now = platform::clock_now_microseconds();
  if (end == UINT64_MAX || end <= now || platform::clock_follower_busy()) return;
  // The next turn looks a millisecond on, and every turn after it as often or less.
  const uint64_t quiet_looks = platform::empty_peeks_ahead(now + 1000, 1000);
  if (quiet_looks < (end - now + 999) / 1000) return;
  platform::clock_advance_to(end);
}

// Whether the wait is over: its time passed or its thread's program ends; false when the
// other threads are gone first (the main thread then waits on alone).
bool delay_among_threads(DWORD wait, DWORD start) {
  const bool endless = wait == 0xFFFFFFFFu;
  ClockOnlyWait turns{platform::clock_now_microseconds(), delay_due(wait, start)};
  // The first turn follows what the thread did before the delay: it is queued as one that
  // may have done anything, so the others' waits look again before time jumps.
  bool after_running = true;
  for (;;) {
    if (!running_on_created_thread() && script_threads_alive() == 0) return false;
    // A delay without an end is a wait for input: the idle rule ends it as it ends a message
    // loop, so the quiet rounds may go as far as that.
    if (endless) turns.due = platform::input_wait_due();
    turns.step_end = std::max(turns.step_end, platform::clock_now_microseconds()) + 1000u;
    // Another thread's wait for input may move the clock up to this wait's end at any time
    // between its looks (platform::input_wait_clock_limit); a step stops at the end, so the
    // wait ends there however that move fell among this thread's steps.
    if (!endless) turns.step_end = std::min(turns.step_end, turns.due);
    {
      // A turn that will look at the queue is no wait for time alone either: what it finds
      // may be anything, and the look moves the clock itself.
      const bool may_look = pump_pending_messages && program_has_windows();
      ScriptLockYield turn(ScriptLockYield::Requeue::kNow, after_running || may_look ? nullptr : &turns);
      after_running = false;
    }
    // A program with windows looks at its queue in every turn, and a look moves the clock.
    const bool looks_at_queue = pump_pending_messages && program_has_windows();
    // With no window to look at, a delay without an end is a loop of 1 ms steps as any delay
    // is, up to the idle limit: no other thread holds its steps, and one that gives up the
    // lock begins its wait after the step queued before it. Past the limit only the others'
    // timed waits keep the run: it waits for input alone, its moves held by them.
    std::optional<platform::InputWaitSteps> stepping;
    if (endless && !looks_at_queue && platform::clock_now_microseconds() + 1 < platform::input_wait_due()) {
      stepping.emplace();
    }
    if (!looks_at_queue) script_lock_pass_quiet_rounds(&turns);
    platform::clock_advance_to(turns.step_end);
    if (GetTickCount() - start > wait || script_thread_end_requested()) return true;
    // An empty look at the message queue is a millisecond of waiting under the virtual
    // clock: only a program with windows looks, so the clock follows the turns alone.
    if (looks_at_queue) {
      pump_pending_messages();
      if (endless) pass_to_next_timed_end();
    } else if (endless) {
      platform::end_run_if_idle();
    }
    if (GetTickCount() - start > wait) return true;
  }
}

// Under the virtual clock with no other script thread, delay's loop below looks at the
// queue every other millisecond (the look's own millisecond, then Sleep(1)), and between
// looks only time passes. The passes whose look would find nothing and whose time stays
// within the wait are one move of the clock here: the wait ends, and every timer and
// input comes in, at the same virtual time and in the same look as pass by pass, for one
// move instead of two host wake-ups per pass. elapsed: the wait's milliseconds so far.
void pass_quiet_milliseconds(DWORD wait, DWORD elapsed) {
  // Another thread may run, post or set a timer meanwhile: the passes go one by one.
  if (script_threads_alive() || script_lock_others_waiting()) return;
  constexpr uint64_t kPass = 2000;  // microseconds
  uint64_t passes = (wait - elapsed) / 2;
  if (pump_pending_messages) {
    const uint64_t next_look = platform::clock_now_microseconds() + kPass / 2;
    passes = std::min(passes, platform::empty_peeks_ahead(next_look, kPass));
  }
  if (passes > 0) platform::clock_advance_microseconds(passes * kPass);
}

// On the real clock the thread sleeps until the wait's end or until the queue may have
// something, which the pump then takes in.
void delay_on_real_clock(DWORD wait, DWORD start) {
  // A script thread looks for its program's end at least this often, since the end waits
  // for it to stop; the main thread sleeps through.
  constexpr DWORD kEndLookMilliseconds = 10;
  constexpr DWORD kIdleLookMilliseconds = 100;
  const bool created_thread = running_on_created_thread();
  const bool endless = wait == 0xFFFFFFFFu;
  while (GetTickCount() - start <= wait && !script_thread_end_requested()) {
    if (pump_pending_messages) pump_pending_messages();
    // Headless, a wait for input that cannot come ends the run.
    if (endless) platform::end_endless_wait_if_idle();
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed > wait) return;
    // Up to the first tick past the wait, where the loop's test ends it.
    DWORD left = wait - elapsed + 1;
    if (created_thread && left > kEndLookMilliseconds) left = kEndLookMilliseconds;
    // An endless wait looks again now and then whether anything can still come.
    if (endless && left > kIdleLookMilliseconds) left = kIdleLookMilliseconds;
    if (pump_pending_messages) {
      platform::wait_for_queue(left);
    } else {
      Sleep(left);
    }
  }
}

}  // namespace

void builtin_delay() {
  DWORD wait = static_cast<DWORD>(truncate_to_int(cell_number(stack_pop(current_program))));
  DWORD start = GetTickCount();
  // A delay ends by itself, so a headless run waits it out even with no input to come. A
  // delay of 0 too: it lasts a millisecond as any delay lasts its argument and one, and a
  // thread that loops on it keeps the run as one that loops on delay(1) does.
  platform::TimedWait timed(delay_due(wait, start));
  // A delay without an end waits for input alone: the thread keeps no run going by it.
  std::optional<platform::InputWait> endless;
  if (wait == 0xFFFFFFFFu) endless.emplace();
  if (platform::clock_is_virtual() && script_threads_alive() && script_lock_levels() > 0) {
    if (delay_among_threads(wait, start)) return;
  }
  // Other script threads run while this one waits.
  ScriptLockYield waiting;
  if (!platform::clock_is_virtual()) {
    delay_on_real_clock(wait, start);
    return;
  }
  // A thread whose program ends stops waiting: the end waits for it to stop.
  while (GetTickCount() - start <= wait && !script_thread_end_requested()) {
    if (pump_pending_messages) pump_pending_messages();
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed > wait) break;
    pass_quiet_milliseconds(wait, elapsed);
    Sleep(1);
  }
}

void builtin_functions() {
  int32_t mode = truncate_to_int(cell_number(stack_pop(current_program)));
  Variable* variable = pop_whole_variable("functions");
  std::vector<std::string> names;
  for (int32_t index = 0; index < builtin_registry.count; ++index) {
    const BuiltinEntry* entry = builtin_entry(index);
    if (!entry || !entry->name) continue;
    if (mode == 0 && entry->library) continue;
    names.push_back(entry->name);
  }
  stack_push_number(current_program, fill_text_list(variable, names));
}

void builtin_variables() {
  int32_t selector = truncate_to_int(cell_number(stack_pop(current_program)));
  Variable* variable = pop_whole_variable("variables");
  Variable* list = nullptr;
  if (selector == 0) list = current_scope;
  else if (selector == 1) list = current_program ? current_program->globals : nullptr;
  else if (selector == 2) list = percent_variables;
  std::vector<std::string> names;
  for (Variable* record = list; record; record = record->next) {
    // The head record and records freed for reuse carry no name.
    if (record->name) names.push_back(record->name);
  }
  stack_push_number(current_program, fill_text_list(variable, names));
}

void register_application_builtins() {
  struct Row {
    const char* name;
    BuiltinHandler handler;
  };
  static constexpr Row kRows[] = {
      {"findapp", builtin_findapp},         {"killapp", builtin_killapp},     {"freeapp", builtin_freeapp},
      {"appname", builtin_appname},         {"appsize", builtin_appsize},     {"appuniqueid", builtin_appuniqueid},
      {"appbuffer", builtin_appbuffer},     {"appform", builtin_appform},     {"delay", builtin_delay},
      {"functions", builtin_functions},     {"variables", builtin_variables},
  };
  for (const Row& row : kRows) builtin_register(row.name, row.handler);
}
