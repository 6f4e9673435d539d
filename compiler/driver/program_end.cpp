// Program end: windows, variables, value stack, class list, instructions, procedure
// table, event bindings and owned allocations of one program are released in a fixed
// order, and the program leaves the list of programs.
#include "compiler/driver/program_end.h"

#include <string>
#include <vector>

#include "foundation/script_lock.h"
#include "foundation/compile_messages.h"
#include "foundation/machine_state.h"
#include "foundation/program_context.h"
#include "foundation/string_helpers.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/time.h"
#include "vm/applications.h"
#include "vm/builtin_registry.h"
#include "vm/game_hooks.h"
#include "vm/instruction_list.h"
#include "vm/procedure_call.h"
#include "vm/push_instructions.h"
#include "vm/script_threads.h"

ProgramEndHooks program_end_hooks = {};

namespace {

struct FreshScope {
  ProgramContext* program;
  Variable* scope;
};
// Few at a time: one for each mode -3 program running or kept.
std::vector<FreshScope> fresh_scopes;

// Takes the program's fresh scope out of the table; null when it has none.
Variable* take_fresh_scope(const ProgramContext* program) {
  for (auto entry = fresh_scopes.begin(); entry != fresh_scopes.end(); ++entry) {
    if (entry->program != program) continue;
    Variable* scope = entry->scope;
    fresh_scopes.erase(entry);
    return scope;
  }
  return nullptr;
}

// Another live program still reads this class list (a program run in its caller's
// scope starts from the caller's list): it is not this program's to free.
bool class_list_shared(const ProgramContext* program) {
  if (!program->classes) return false;
  for (const ProgramContext* other = program_list; other; other = other->next) {
    if (other != program && other->classes == program->classes) return true;
  }
  return false;
}

void close_forms(ProgramContext* program) {
  program->closing_forms = 1;
  FormRecord* form = program->forms;
  while (form) {
    if (form->keep_open) {
      form = form->next;
      continue;
    }
    HANDLE window = form->window;
    ProgramContext* caller = current_program;
    current_program = program;
    destroy_app_windows(static_cast<HWND>(window));
    current_program = caller;
    // Each pass removes one record; the walk starts over at the head.
    if (find_form_record(window) == form) remove_form_record(window);
    form = program->forms;
  }
  program->closing_forms = 0;
}

// Mode 0 releases the program's own globals, cached scopes, the scopes of its calls still
// running and its stack; mode -3 its cached scopes and the fresh scope it ran in; other modes
// share their caller's. Whether the scope that was current went with them.
bool release_variables(ProgramContext* program, Variable* current) {
  bool current_released = false;
  if (program->run_mode != 0 && program->run_mode != -3) return false;
  Variable* fresh = take_fresh_scope(program);
  forget_cache_pairs_into(program, fresh);
  for (LocalScopeCacheEntry* entry = program->scope_cache; entry; entry = entry->next) {
    if (entry->scope == current) current_released = true;
  }
  // The cells the program left on its own stack are read by no one now, and go first: a
  // destroy method run by the releases below ends calls, whose ends look at the cells,
  // which must not show a value released before them.
  if (program->run_mode == 0) stack_free_all(program);
  if (release_running_call_scopes(program, current)) current_released = true;
  if (program->run_mode == 0) {
    if (program->globals == current) current_released = true;
    variable_list_release(program, program->globals, true);
    variable_list_free(program, program->globals);
    program->globals = nullptr;
    program_note_globals(program);
  }
  release_local_scopes(program);
  if (fresh) {
    if (fresh == current) current_released = true;
    // Its caller's stack may hold values pushed from it: their top is the running program's.
    if (current_program && current_program->heap == program->heap) detach_cells_naming_scope(current_program, fresh);
    variable_list_release(program, fresh, true);
    variable_list_free(program, fresh);
  }
  if (program->run_mode == 0) stack_free_all(program);
  return current_released;
}

void free_instructions(ProgramContext* program) {
  InstructionNode* last = program->code;
  if (!last) {
    last = program->first_instruction;
    while (last && last->next) last = last->next;
  }
  if (last && program->pool) free_instruction_list(program, last);
  program->code = nullptr;
  program->first_instruction = nullptr;
}

void log_end(const ProgramContext* program, DWORD start_ticks, DWORD end_ticks) {
  DWORD elapsed = end_ticks >= start_ticks ? end_ticks - start_ticks : start_ticks - end_ticks;
  char* milliseconds = number_to_grouped_text(static_cast<double>(elapsed));
  std::string line = std::string(program->name ? program->name : "") + " ended (" +
                     (milliseconds ? milliseconds : "0") + " ms)";
  crt::free(milliseconds);
  log_line(line.c_str());
  MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  char* available = number_to_grouped_text(static_cast<double>(status.dwAvailPhys));
  line = std::string("Available memory ") + (available ? available : "0") + " bytes";
  crt::free(available);
  log_line(line.c_str());
}

// Programs run in this one's scope and left running (eval with end 0) keep their variable
// records, fresh scopes and cells on its heap, which its end destroys: they end first, each
// handing what it left on the stack to this program, while the heap still holds them.
void end_programs_on_heap(ProgramContext* program) {
  for (bool ended = true; ended;) {
    ended = false;
    for (ProgramContext* other = program_list; other; other = other->next) {
      if (other == program || other->heap != program->heap || other->run_mode == 0 ||
          other->run_mode == kRunModeKeep || other->ending) {
        continue;
      }
      // Its end may end others: the walk starts again from the head.
      app_instance_end(other);
      ended = true;
      break;
    }
  }
}

// A program that a program run in this one's scope made and left running (an eval inside
// evalstring's braces) names this one as its parent, for its classes and its stack's owner:
// it names this one's parent from now on, never a freed record.
void adopt_children(const ProgramContext* program) {
  for (ProgramContext* other = program_list; other; other = other->next) {
    if (other != program && other->parent == program) other->parent = program->parent;
  }
}

// Whether a call runs on program's stack (its own or the one it shares), on this thread or
// on one waiting at a blocking point.
bool stack_runs_a_call(const ProgramContext* program) {
  for (const ProgramContext* other = program_list; other; other = other->next) {
    if (other->heap != program->heap) continue;
    if (program_is_running(other) || program_runs_on_a_waiting_thread(other)) return true;
  }
  return false;
}

}  // namespace

void program_fresh_scope_set(ProgramContext* program, Variable* scope) {
  if (program && scope) fresh_scopes.push_back(FreshScope{program, scope});
}

void app_instance_end(ProgramContext* program) {
  if (!program || program->run_mode == kRunModeKeep || program->ending) return;
  program->ending = 1;
  // Its threads may be running: they stop at the lock until the end lets them see it.
  ScriptLockHold script_lock_held;
  ProgramEndOnThisThread end_here(program);
  // Its threads stop first, at a safe point, and their handles go: they may run in code of
  // programs that end with this one (an eval's on its heap), which must not go under them.
  close_program_threads(program);
  if (program->run_mode == 0) end_programs_on_heap(program);
  Variable* saved_scope = current_scope;
  DWORD now = GetTickCount();

  const ProgramEndHooks& hooks = program_end_hooks;
  if (hooks.owns_game_display && hooks.owns_game_display(program)) {
    shut_game_display();
    if (hooks.clear_game_display_owner) hooks.clear_game_display_owner();
  }
  close_forms(program);
  bool scope_released = release_variables(program, saved_scope);

  // The foundation frees the class list only when the parent shares none of it; a parent
  // may be gone already, so the decision is made here against the live programs.
  if (class_list_shared(program)) program->classes = nullptr;
  else name_nodes_free(&program->classes);
  adopt_children(program);
  program->parent = nullptr;

  free_instructions(program);
  auto count = static_cast<int32_t>(program->procedure_count);
  free_record_array(reinterpret_cast<void**>(program->procedures), &count);
  program->procedure_count = 0;

  if (hooks.remove_program_events) hooks.remove_program_events(program);
  if (!program->quiet_end && program->run_mode == 0) log_end(program, program->start_ticks, now);
  // A program run in its caller's stack and left running kept the top it had there, which
  // its callers have popped since unless a call on that stack still runs: the cells above
  // the owner's top are no one's, and what they showed may be freed. The owner's top is
  // then the live one.
  if (program->run_mode != 0 && !stack_runs_a_call(program)) program->stack_top = nullptr;
  // Pool, list unlinking, heap (mode 0), owned allocations, names and the record.
  program_context_release(program);
  current_scope = scope_released ? nullptr : saved_scope;
}

int32_t destroy_app_windows(HWND window) {
  FormRecord* form = find_form_record(window);
  if (!form) return 0;
  const ProgramEndHooks& hooks = program_end_hooks;
  if (hooks.release_form_extras) hooks.release_form_extras(form);
  BOOL destroyed = hooks.destroy_window ? hooks.destroy_window(window) : TRUE;
  remove_form_record(window);
  if (hooks.remove_window_events) hooks.remove_window_events(window);
  return destroyed;
}
