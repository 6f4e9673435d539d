// Stack marks and the value-stack built-ins, over the value stack of current_program.
#include "vm/stack_builtins.h"

#include <cstring>
#include <vector>

#include "foundation/machine_state.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "platform/kernel/crt.h"
#include "platform/kernel/memory.h"
#include "vm/assignment.h"
#include "vm/builtin_registry.h"
#include "vm/machine.h"
#include "vm/procedure_call.h"

namespace {

void run_inner_handler() {
  if (current_instruction && current_instruction->inner_handler) current_instruction->inner_handler();
}

// A cell that shows an array, structure or object as a whole: push leaves it named by its
// variable, and pull copies or constructs from that variable (a copy at the push would lose
// what only the variable knows: an array's shape, a structure's members). A list, or a
// FOREACH result, is taken by its current element's value, which is copied at the push.
bool names_whole_composite(const ValueCell& cell) {
  constexpr uint32_t kNamedKinds = kVariableStructure | kVariablePackedList | kVariableObject;
  const Variable* source = cell.variable;
  return source && !cell.data && !(source->flags & kVariableList) &&
         ((source->flags & kNamedKinds) || source->element_count);
}

}  // namespace

// The arguments after a refused mark would be pushed into the caller's argument list,
// and the call's end would take the caller's mark: the statement cannot go on.
void builtin_savesp() {
  if (!stack_save_mark(current_program)) [[unlikely]] return vm_error_ends_instruction();
  run_inner_handler();
}

void builtin_savesp2() {
  if (!stack_save_mark(current_program)) [[unlikely]] return vm_error_ends_instruction();
  if (!stack_save_mark(current_program)) [[unlikely]] {
    // Half a pair would leave the consumer one mark short.
    --current_program->mark_count;
    return vm_error_ends_instruction();
  }
  run_inner_handler();
}

void builtin_push() {
  ProgramContext* program = current_program;
  ValueCell* mark;
  if (!stack_take_mark(program, &mark)) return;
  // The values wait on the stack past the statement while the variables they came from
  // change or go (a local at its call's end, a FOREACH result at the next pass): a plain
  // value, an array's element among them, is taken as it is now.
  for (ValueCell* cell = program->stack_top; cell && cell != mark; cell = cell->below) {
    if (!cell->variable) continue;
    if (names_whole_composite(*cell)) {
      cell->flags |= kCellNamedValue;
      call_note_named_cell(cell);
      continue;
    }
    // A structure array's record is read in place by the store, as pull gives it.
    const bool record = cell->data && (cell->variable->flags & kVariableStructure);
    if (record || (cell->flags & kCellList)) {
      call_note_named_cell(cell);
      continue;
    }
    // A getter that freed the stack took the values with it.
    if (!detach_result(program, cell, program->call_depth)) return;
  }
}

void builtin_pull() {
  ValueCell* mark;
  if (!stack_take_mark(current_program, &mark)) return;
  int32_t count = 0;
  for (const ValueCell* cell = current_program->stack_top; cell && cell != mark; cell = cell->below) ++count;
  // Popped cells are reused by the next push: each argument is copied out first, the
  // last argument first.
  std::vector<ValueCell> targets;
  targets.reserve(count);
  for (int32_t index = 0; index < count; ++index) targets.push_back(*stack_pop(current_program));
  if (count > kPullArgumentSlots) {
    runtime_error("pull takes at most %d variables, not %d", kPullArgumentSlots, count);
    return;
  }
  // The first argument takes the value nearest the mark, that is the one pushed last. A
  // program run on its caller's stack pulls nothing its caller holds (the arguments of the
  // built-in that runs it): those values are not there for it.
  ProgramContext* program = current_program;
  const ValueCell* floor =
      program->stack_floor && program->stack_floor_generation == program->stack_generation ? program->stack_floor
                                                                                          : nullptr;
  for (int32_t index = count - 1; index >= 0 && current_program->stack_top; --index) {
    if (floor && current_program->stack_top->height <= floor->height) {
      runtime_error("pull: the value stack holds no value pushed by this program");
      return;
    }
    // The value's list moves to the cell the store takes it from: the popped cell gives it up.
    ValueCell* popped = stack_pop(current_program);
    ValueCell value = *popped;
    popped->references = nullptr;
    if (value.flags & kCellNamedValue) show_named_value_now(&value, nullptr);
    const ValueCell& target = targets[index];
    stack_push_value(target.text, target.number, target.variable, target.data);
    stack_push_value(value.text, value.number, value.variable, value.data);
    // The value keeps its kind of text and the blocks it owns, which the store takes over.
    current_program->stack_top->flags = value.flags & (kCellWideText | kCellList | kCellListElement);
    current_program->stack_top->references = value.references;
    op_assign();
  }
}

namespace {

// A value holding blocks of its own (a returned structure or list) gets copies for its
// duplicate: one list has one owner, and the duplicate's bytes name the copies.
void copy_own_blocks(ValueCell* duplicate, const ValueCell& value) {
  ProgramContext* program = current_program;
  void* bytes = nullptr;
  if ((value.flags & kCellList) && returned_list_copy) {
    bytes = returned_list_copy(value.text, &duplicate->references);
  } else if (uint32_t size = alloc_block_size(value.text)) {
    bytes = crt::malloc(size);
    if (bytes) {
      std::memcpy(bytes, value.text, size);
      copy_blocks_to_cell(value.references, value.text, static_cast<char*>(bytes), size, duplicate);
    }
  }
  if (bytes && context_own_allocation(program, bytes, program->call_depth, kOwnedMemory)) {
    duplicate->text = bytes;
    return;
  }
  // Without memory the duplicate shows the value's bytes and owns nothing.
  release_cell_references(duplicate);
  crt::free(bytes);
}

}  // namespace

void builtin_dupstack() {
  ValueCell* top = current_program->stack_top;
  if (!top) {
    runtime_error("Value stack is empty");
    return;
  }
  // The spare cell reused for the copy may be the one above top; read before pushing.
  ValueCell copy = *top;
  ValueCell* pushed = current_program->stack_top;
  stack_push_value(copy.text, copy.number, copy.variable, copy.data);
  if (current_program->stack_top == pushed) return;
  pushed = current_program->stack_top;
  // A copy of a pushed value waits as the value does, to be read from its variable again.
  pushed->flags = copy.flags & (kCellNamedValue | kCellList | kCellWideText);
  if (pushed->variable) call_note_named_cell(pushed);
  if (copy.references) copy_own_blocks(pushed, copy);
}

void stack_drop() {
  run_inner_handler();
  stack_pop_releasing_references(current_program);
}

void builtin_countstack() {
  ValueCell* argument = stack_pop(current_program);
  Variable* variable = argument->variable;
  if (!variable && argument->text && !(argument->flags & (kCellWideText | kCellList))) {
    const char* name = static_cast<const char*>(argument->text);
    variable = find_variable(name);
    if (!variable) variable = get_variable(current_scope, name);
  }
  int32_t count = 0;
  for (const ValueCell* cell = current_program->stack_top; cell; cell = cell->below) ++count;
  if (variable) set_variable(variable, nullptr, count, nullptr, 0);
}

void builtin_clearstack() { stack_free_all(current_program); }

void register_stack_builtins() {
  builtin_register("__savesp", builtin_savesp);
  builtin_register("__savesp2", builtin_savesp2);
  builtin_register("push", builtin_push);
  builtin_register("pull", builtin_pull);
  builtin_register("countstack", builtin_countstack);
  builtin_register("dupstack", builtin_dupstack);
  builtin_register("dropstack", stack_drop);
  builtin_register("clearstack", builtin_clearstack);
}
