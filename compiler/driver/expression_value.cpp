// Expressions evaluated in the running program's scope.
#include "compiler/driver/expression_value.h"

#include "compiler/driver/compile_and_run.h"
#include "compiler/driver/program_end.h"
#include "foundation/compile_messages.h"
#include "foundation/conversion.h"
#include "foundation/file_helpers.h"
#include "foundation/program_context.h"
#include "foundation/string_helpers.h"
#include "foundation/thread_machine.h"
#include "foundation/value_stack.h"
#include "platform/platform.h"
#include "vm/script_code_entry.h"

namespace {

// The value the running evaluation waits for, with the caller's top noted before the run;
// evaluations nest (an expression may interpolate a text itself), each with its own. It is
// the thread's own (ThreadMachine::awaited_evaluation): an evaluation waits (delay) while
// another thread evaluates, and each must get its own value.
struct AwaitedValue {
  ExpressionValue* value;
  ProgramContext* caller;
  HeldStackTop top;
};

AwaitedValue* awaited_value_here() { return static_cast<AwaitedValue*>(thread_machine_here()->awaited_evaluation); }

// Whether the top of the shared chain of cells is a cell the run pushed above the noted top:
// an expression that leaves no value ({free(q%)}, a call of a procedure) leaves the top
// there or below it, at a cell of the caller's, which is not its value.
bool run_left_a_value(const ProgramContext* run, const AwaitedValue& awaited) {
  const ValueCell* top = run->stack_top;
  // A stack freed under the run (clearstack), or empty before it, holds only the run's cells.
  if (!stack_held_cell_live(awaited.caller, awaited.top) || !awaited.top.cell) return top != nullptr;
  for (const ValueCell* cell = top; cell; cell = cell->below) {
    if (cell == awaited.top.cell) return cell != top;
  }
  return false;
}

// Takes off whatever was pushed above top. A stack that no longer holds top (the run
// popped below it) is left as it is; one the run freed (clearstack) is freed again, as
// everything on it came after top.
void drop_cells_above(ProgramContext* program, const HeldStackTop& top) {
  if (!stack_held_cell_live(program, top)) {
    stack_return_to(program, top);
    return;
  }
  for (ValueCell* cell = program->stack_top; cell; cell = cell->below) {
    if (cell == top.cell) {
      program->stack_top = top.cell;
      return;
    }
  }
}

std::string program_text(const std::string& expression) {
  char* resolved = resolve_program_file(crt::_strdup(expression.c_str()));
  const bool names_file = resolved && file_exists(resolved);
  crt::free(resolved);
  if (names_file) return expression;
  return std::string(kExpressionValueName) + "(" + expression + ");";
}

}  // namespace

ExpressionValue evaluate_expression(const std::string& expression) {
  ExpressionValue value;
  ProgramContext* caller = current_program;
  if (!caller) return value;
  const HeldStackTop top = stack_hold_top(caller);
  // The outer evaluation waits again, and the caller's stack is as it was, on every way
  // out: a HALT on a script thread unwinds through here (the run ends with it).
  ThreadMachine* const thread = thread_machine_here();
  struct Await {
    ThreadMachine* thread;
    AwaitedValue awaited;
    void* outer;
    ~Await() {
      thread->awaited_evaluation = outer;
      current_program = awaited.caller;
      drop_cells_above(awaited.caller, awaited.top);
    }
  };
  ProgramContext* run = nullptr;
  {
    Await await{thread, {&value, caller, top}, thread->awaited_evaluation};
    thread->awaited_evaluation = &await.awaited;
    ScriptCodeInside inside;
    run = run_file_report_error(program_text(expression).c_str(), 0, kRunInCallerScope);
  }
  if (!run) return value;
  value.ran = true;
  app_instance_end(run);
  current_program = caller;
  return value;
}

void builtin_expression_value() {
  ProgramContext* context = current_program;
  if (!context) return;
  AwaitedValue* const awaited_value = awaited_value_here();
  // Only a cell of the expression's own run is its value: none gives an empty piece.
  if (awaited_value && !run_left_a_value(context, *awaited_value)) return;
  ValueCell* cell = stack_pop(context);
  if (!awaited_value) return;
  ExpressionValue& value = *awaited_value->value;
  ++value.values;
  value.number = cell->number;
  value.is_text = cell->text && !(cell->flags & kCellList);
  if (cell->flags & kCellList) {
    value.text.clear();
  } else if (!cell->text) {
    value.text = number_string(cell->number);
  } else if (cell->flags & kCellWideText) {
    char* narrow = to_narrow(static_cast<const char16_t*>(cell->text));
    value.text = narrow ? narrow : "";
    crt::free(narrow);
  } else {
    value.text = static_cast<const char*>(cell->text);
  }
}
