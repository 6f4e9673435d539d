// A store whose setter may re-dimension the array: the shapes the check must tell apart.
#include "foundation/variable_store.h"

void run_script_code() { vm_call_procedure(); }

ValueCell* run_accessor(Variable* variable, InstructionNode* procedure) {
  call_procedure = procedure;
  run_script_code();
  return stack_pop(current_program);
}

// The element address the caller took is used after the setter ran: listed.
void set_variable(Variable* variable, void* text, double number, void* typed_address, int32_t size) {
  if (variable->setter) {
    const ElementPlace place = element_place(variable, typed_address);
    ValueCell* result = run_accessor(variable, variable->setter);
    if (result) text = result->text;
  }
  store_value_at(typed_address, variable, text, number, size);
}

// Found again after the setter: not listed.
void set_variable_again(Variable* variable, void* text, double number, void* typed_address, int32_t size) {
  if (variable->setter) {
    const ElementPlace place = element_place(variable, typed_address);
    ValueCell* result = run_accessor(variable, variable->setter);
    if (place.known) typed_address = element_address_again(variable, place);
    if (result) text = result->text;
  }
  store_value_at(typed_address, variable, text, number, size);
}

// Checked against the variable's storage after the store: not listed.
void store_checked(Variable* variable, ValueCell* value) {
  void* typed = variable_typed_address(variable);
  set_variable(variable, nullptr, value->number, typed, 0);
  if (!variable_slot_live(variable, typed)) return;
  write_at(typed);
}

// A popped cell read after a call that reaches the setter through set_variable: listed.
void store_popped() {
  ValueCell* value = stack_pop(current_program);
  Variable* variable = find_variable("a%");
  set_variable(variable, value->text, value->number, nullptr, -1);
  if (value->flags & kCellWideText) variable->flags |= kVariableWideText;
}

// A text read from the variable, used after its getter ran again in the other branch: not listed.
void read_twice(Variable* variable, bool again) {
  void* text = variable->data;
  if (again) {
    set_variable(variable, nullptr, 0, nullptr, -1);
    return;
  } else {
    show(text);
  }
  show(text);
}

// A cell of the stack written after a setter ran, the stack's top held before and asked
// after: not listed.
void write_held(ValueCell* cell, Variable* variable) {
  const HeldStackTop held = stack_hold_top(current_program);
  set_variable(variable, nullptr, 0, nullptr, -1);
  if (stack_held_cell_live(current_program, held)) cell->number = 1;
}

// The same write with no hold (the setter's clearstack frees the cell): listed.
void write_unheld(ValueCell* cell, Variable* variable) {
  set_variable(variable, nullptr, 0, nullptr, -1);
  if (current_program->stack_top) cell->number = 1;
}

// A text the cell showed, used after the held check, which answers for the cell, not for
// what the setter may have freed: listed.
void text_after_held(ValueCell* cell, Variable* variable) {
  void* text = cell->text;
  const HeldStackTop held = stack_hold_top(current_program);
  set_variable(variable, nullptr, 0, nullptr, -1);
  if (stack_held_cell_live(current_program, held)) show(text);
}

// A return in an unbraced branch ends that branch only: the use after it still follows
// the setter: listed.
void show_unless_quiet(Variable* variable, bool quiet) {
  void* text = variable->data;
  set_variable(variable, nullptr, 0, nullptr, -1);
  if (quiet) return;
  show(text);
}
