// Assignment: "=" with its store dispatch over the kinds of value and target, the fused
// assignments, multiple assignment "M=", "__set_push" and "validint".
#include "vm/assignment.h"
#include "vm/push_instructions.h"
#include "foundation/record_to_store.h"

#include "foundation/packed_list.h"

#include <cstring>

#include "foundation/array_index.h"
#include "foundation/conversion.h"
#include "foundation/list_elements.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "foundation/viewed_slot.h"
#include "foundation/whole_value.h"
#include "platform/platform.h"
#include "vm/builtin_registry.h"
#include "vm/instruction_list.h"

uint8_t push_after_assign = 0;
namespace {
void store_item_value(void* item, void* text, double number, ReferenceNode** references) {
  packed_item_set_value(static_cast<PackedItem*>(item), static_cast<const char*>(text), number, references);
}
void store_item_list(void* item, void* list, ReferenceNode** references) {
  packed_item_set_list(static_cast<PackedItem*>(item), static_cast<const PackedItem*>(list), references);
}
}  // namespace

PackedItemStore packed_item_store{store_item_value, store_item_list};

namespace {

// "M=" keeps at most this many values.
constexpr int32_t kMultipleSlots = 255;
// An alias chain longer than this is taken to loop and is not followed further.
// The visible variable of that name, declared in the current scope when missing.
Variable* variable_by_name(const char* name) {
  if (!name || !*name) return nullptr;
  Variable* variable = find_variable(name);
  return variable ? variable : get_variable(current_scope, name);
}

// The variable a target cell stores into: its own (whose binding the store ends), else
// the variable its text names.
Variable* target_variable(ValueCell* target) {
  if (target->variable) {
    target->variable->alias = nullptr;
    return target->variable;
  }
  if (!target->text || (target->flags & (kCellWideText | kCellList))) return nullptr;
  return variable_by_name(static_cast<const char*>(target->text));
}

bool is_array(const Variable* variable) { return variable->element_count != 0; }
void* address(uint32_t word) { return platform::pointer_from(word); }

// The value's reference chain becomes the variable's.
void take_chain(Variable* variable, ValueCell* value) {
  if (!value->references) return;
  variable_free_references(variable);
  variable->references = value->references;
  value->references = nullptr;
}

void free_chain(ValueCell* value) {
  if (!value->references) return;
  reference_list_free(value->references);
  value->references = nullptr;
}

}  // namespace

void mark_text_width(Variable* variable, const ValueCell* value, bool into_slot) {
  if (value->text && (value->flags & kCellWideText)) {
    variable->flags |= kVariableWideText;
    return;
  }
  if (into_slot || variable->type_code || is_array(variable) ||
      (variable->flags & (kVariableStructure | kVariablePackedList | kVariableObject))) {
    return;
  }
  variable->flags &= ~kVariableWideText;
}

namespace {

// Storing through a by-reference target: the value replaces what the variable holds.
void replace_value(Variable* variable, ValueCell* value, Variable* source, int32_t size) {
  void* pointer = value->text;
  if (!pointer) {
    pointer = address(static_cast<uint32_t>(truncate_to_int(value->number)));
    size = -1;
  }
  if (variable->flags & kVariableStructure) {
    variable_set_data(variable, pointer, size, false);
    take_chain(variable, value);
  } else if (is_array(variable)) {
    variable_set_string(variable, pointer, size, false);
    take_chain(variable, value);
  } else if (!(variable->flags & (kVariablePackedList | kVariableObject))) {
    if (!value->text || !source || value->text != source->data) {
      set_variable(variable, value->text, value->number, nullptr, size);
      return;
    }
    // The same block as the source's: the variable shares it and owns nothing.
    variable_free_data(current_program, variable);
    variable->data = source->data;
    variable->type_code = source->type_code;
    variable_free_references(variable);
    variable->flags &= ~kVariableOwnsData;
  } else if (variable->flags & kVariableObject) {
    variable_set_int(variable, truncate_to_int(value->number));
  } else {
    variable_set_packed_list(variable, pointer, size, false);
    take_chain(variable, value);
  }
}

void store_packed_list(Variable* variable, void* list) {
  if (ownership_services.store_packed_list) ownership_services.store_packed_list(variable, list);
}

// A join result that nothing else holds becomes the plain variable's value as it is:
// kCellSoleText says no other cell or variable shows the block, and only the newest
// allocation of the depth can be taken off its records without a walk (an earlier store
// of a multiple assignment may have kept a snapshot since the join: a newer block).
bool take_sole_text(Variable* variable, ValueCell* value, void* typed) {
  ProgramContext* context = current_program;
  if (!(value->flags & kCellSoleText) || typed || value->references || !context ||
      !context_newest_allocation_is(context, value->text)) {
    return false;
  }
  // The record goes first: the store may own blocks of its own (a snapshot of the old
  // value that a waiting cell still shows) and they would become the newest.
  const uint32_t depth = context->owned->depth;
  context_take_newest_allocation(context);
  if (variable_adopt_text(variable, value->text, value->number)) return true;
  context_own_allocation(context, value->text, depth, kOwnedMemory);
  return false;
}

// A number into a variable that holds nothing but a number: what the dispatch would do
// comes down to writing the number (the counting loops' case).
inline bool plain_number_store(const Variable* variable, const ValueCell* value) {
  if (value->text || value->flags || value->data || value->references) return false;
  if (const Variable* source = value->variable) {
    if (source->element_count || (source->flags & (kVariableStructure | kVariableObject | kVariablePackedList))) {
      return false;
    }
  }
  return variable_takes_plain_number(variable);
}

// A list stored into a walk's result that shows a packed item becomes that item, as a
// store by index into the walked list would; false for any other variable.
bool store_list_through_walk(Variable* variable, const void* typed, const void* list) {
  return open_block_walks && store_names_whole_value(variable, typed) && store_through_view(variable, nullptr, 0, 0, list);
}

// Whether variable is list or a member, at any depth, of the record list shows.
bool belongs_to(const Variable* variable, const Variable* list) {
  for (const Variable* at = variable; at; at = at->owner != at ? at->owner : nullptr) {
    if (at == list) return true;
  }
  return false;
}

// A list's element read by index, stored into the same list or a member of its record: the
// cell names a copy of the element's whole value (released as a returned value is, once the
// store took it), or, for a number or a text, no variable (the list shows another element,
// whose kind is not the value's; the text's block stays the element's through the store).
// An object is named, not made again for a copy: its cell stays as it was read.
void take_element_apart(ValueCell* value) {
  Variable* list = value->variable;
  Variable* copy = nullptr;
  {
    const ListElementFocus read_focus(list, value->flags, value->list_element, true);
    if (read_focus.live() && (list->flags & kVariableObject)) return;
    if (read_focus.live() && holds_whole_value(list)) copy = whole_value_detach(current_program, list, 0);
  }
  value->flags &= ~kCellElementOffset;
  value->variable = copy;
  value->data = 0;
  if (!copy) return;
  free_chain(value);
  value->text = copy->data;
  value->number = copy->number;
}

// The store dispatch; plain_fused is the plain target of "=2", which tests the source's
// kinds in its own order and never marks an array as receiving an object.
void dispatch(ValueCell* target, ValueCell* value, bool plain_fused) {
  Variable* variable = target_variable(target);
  // No place to store into (an index out of range inside TRY reads as 0): the value's
  // blocks, handed to the store, go with it.
  if (!variable) return free_chain(value);
  const ListElementFocus focus(variable, target->flags, target->list_element);
  if (!focus.live() || (target->data && !store_target_live(variable, address(target->data)))) [[unlikely]] {
    free_chain(value);
    push_nothing_stored();
    return;
  }
  // A list's element read by index: the list shows that element while its value is taken,
  // so a structure, an array or a packed list there is copied whole, not as its bytes. Into
  // the same list or a member of its record the list cannot show two elements: the value is
  // copied out first, as a returned value is.
  if ((value->flags & kCellElementOffset) && value->variable && belongs_to(variable, value->variable)) {
    take_element_apart(value);
  }
  const bool read_by_index = (value->flags & kCellElementOffset) && !belongs_to(variable, value->variable);
  const ListElementFocus read_focus(read_by_index ? value->variable : nullptr, value->flags, value->list_element, true);
  int32_t size = value->text ? text_block_size(value->text, value->flags & kCellWideText)
                             : (target->variable ? target->variable->type_code : -1);
  void* typed = address(target->data);
  const bool into_slot = typed != nullptr;
  // "=2" names the variable itself: its typed address is no element.
  const StorePlace place = store_place(variable, plain_fused ? nullptr : typed);
  Variable* source = value->variable;
  bool target_reference = target->flags & kCellByReference;
  bool value_reference = value->flags & kCellByReference;
  const bool plain_target = !target_reference || target->data;
  if (source) {
    // A number or a text goes on as the cell holds it; only a whole value (an array, a
    // structure, a packed list, an object) goes to the one store, which decides by its kind.
    if (holds_whole_value(source) &&
        whole_value_store(StoreDestination{variable, typed, size, plain_fused}, *value,
                          !target_reference && !value_reference)) {
      // Taken whole.
    } else if (plain_target) {
      set_variable(variable, value->text, value->number, typed, size);
    } else {
      if (value_reference && !value->data) variable->alias = source;
      else if (!value_reference) replace_value(variable, value, source, size);
      store_value_back(variable);
    }
  } else if (plain_target) {
    if ((value->flags & kCellList) && value->text) {
      if (target->data && !(variable->flags & kVariablePackedList)) {
        // Only an item of a packed list has room for a list (a walk's result showing a
        // number item passes it on); a typed field or an array element holds a number or
        // a text's address.
        if (!store_list_through_walk(variable, typed, value->text)) {
          runtime_error("A list cannot be stored in a field of [%s]", variable->name ? variable->name : "");
        }
      } else if (target->data) {
        if (packed_item_store.set_list) packed_item_store.set_list(typed, value->text, variable_reference_list(variable));
        variable_reference_list_changed(variable);
      } else if (!store_list_through_walk(variable, nullptr, value->text)) {
        store_packed_list(variable, value->text);
      }
      free_chain(value);
    } else if (target->data && (variable->flags & kVariablePackedList)) {
      if (packed_item_store.set_value) {
        packed_item_store.set_value(typed, value->text, value->number, variable_reference_list(variable));
        variable_reference_list_changed(variable);
      }
    } else if (value->references && value->text && !(value->flags & kCellWideText)) {
      // A record with texts of its own (a structure a built-in made) is handed over.
      whole_value_store_own_record(StoreDestination{variable, typed, size, false}, value);
    } else if (!take_sole_text(variable, value, typed)) {
      free_chain(value);  // blocks without a record to hold them
      set_variable(variable, value->text, value->number, typed, size);
    }
  } else if (!value_reference) {
    replace_value(variable, value, nullptr, size);
    store_value_back(variable);
  } else {
    store_value_back(variable);
  }
  mark_text_width(variable, value, into_slot);
  push_place_value(place);
  // A function's returned value is handed over: the store took its copy, nothing else shows it.
  if (source && whole_value_is_detached(source)) context_release_taken_value(current_program, source->scope);
}

}  // namespace

int32_t text_block_size(const void* text, bool wide) {
  uint32_t size = alloc_block_size(text);
  if (size) return static_cast<int32_t>(size);
  if (wide) return static_cast<int32_t>((crt::wcslen(static_cast<const WCHAR*>(text)) + 1) * sizeof(WCHAR));
  return static_cast<int32_t>(std::strlen(static_cast<const char*>(text)) + 1);
}

namespace {

void report_element_gone(const Variable* variable, const char* use) {
  runtime_error("The element of [%s] %s was re-dimensioned or freed while the value was worked out",
                variable->name ? variable->name : "", use);
}

bool element_still_there(const Variable* variable, const void* typed, const char* use) {
  // A member cut off its structure is refused by the store itself, as every store into it is.
  if (!typed || variable_slot_live(variable, typed) || (variable->owner && !member_is_attached(variable))) {
    return true;
  }
  report_element_gone(variable, use);
  return false;
}

bool chain_holds(ListElement* chain, const ListElement* element) {
  for (const ListElement* at = list_element_first(chain); at; at = at->next) {
    if (at == element) return true;
  }
  return false;
}

}  // namespace

bool store_target_live(const Variable* variable, const void* typed) {
  return element_still_there(variable, typed, "stored into");
}

bool read_source_live(const Variable* variable, const void* typed) {
  return element_still_there(variable, typed, "passed");
}

ListElementFocus::ListElementFocus(Variable* variable, uint32_t cell_flags, ListElement* element, bool read) {
  if (!(cell_flags & kCellElementOffset) || !element || !variable || !(variable->flags & kVariableList)) [[likely]] {
    return;
  }
  ListElement* shown = variable->cursor;
  // The right side may have removed the element or emptied the list: the walk is the
  // store's only way to know, and a store by index walks the chain anyway.
  if (variable->alias || !shown || !chain_holds(shown, element)) {
    live_ = false;
    if (!read) report_element_gone(variable, "stored into");
    return;
  }
  if (shown == element) return;
  list_ = variable;
  shown_ = shown;
  variable->cursor = element;
  variable_load_from_element(variable);
}

ListElementFocus::~ListElementFocus() {
  if (!list_) return;
  // A setter the store ran may have removed the element shown before: then the list stays
  // on the one stored into.
  if (!(list_->flags & kVariableList) || !list_->cursor || !chain_holds(list_->cursor, shown_)) return;
  list_->cursor = shown_;
  variable_load_from_element(list_);
}

Variable* instruction_variable() {
  InstructionNode* node = current_instruction;
  if (!node || !node->text) return nullptr;
  // The push cache, which also checks that the cached record still carries the name.
  Variable* variable = instruction_variable(node);
  if (!alias_follow_suppressed) return follow_alias(variable);
  alias_follow_suppressed = 0;
  return variable;
}

void* variable_typed_address(const Variable* variable) {
  if (!variable) return nullptr;
  if (variable->type_code || variable->owner || (variable->flags & (kVariablePackedList | kVariableAdopted))) {
    return variable->data;
  }
  return nullptr;
}

void push_assigned_value(Variable* variable) {
  if (!push_after_assign) return;
  push_after_assign = 0;
  stack_push_variable_value(variable);
}

StorePlace place_of_used_store(Variable* variable, void* typed) {
  // Only an array's element or a packed list's item is a place of its own: any other
  // typed address (a member's field, a typed variable's block) is the variable's value.
  if (!typed || !variable ||
      (!variable->element_count && !(variable->flags & kVariablePackedList))) {
    return StorePlace{variable, nullptr, {}};
  }
  return StorePlace{variable, typed, element_place(variable, typed)};
}

namespace {

// The element's address as the array holds it now (a setter or getter may have moved it),
// null when the element is gone.
void* place_slot_now(const StorePlace& place) {
  void* slot = place.element.known ? element_address_again(place.variable, place.element) : place.slot;
  return slot && variable_slot_live(place.variable, slot) ? slot : nullptr;
}

}  // namespace

void push_nothing_stored() {
  if (!push_after_assign) return;
  push_after_assign = 0;
  stack_push_number(current_program, 0);
}

void push_used_place_value(const StorePlace& place) {
  if (!place.slot) return push_assigned_value(place.variable);
  Variable* variable = place.variable;
  void* slot = place_slot_now(place);
  if (!slot) return push_nothing_stored();
  push_after_assign = 0;
  void* text;
  double number;
  get_variable_value(variable, &text, &number, slot);
  // The cell names the element where it lies after the getter the read ran; a value whose
  // element the getter took away names none (no variable either: that would be the array).
  slot = place_slot_now(place);
  stack_push_value(text, number, slot ? variable : nullptr, platform::address_of(slot));
}

void assign_cell(ValueCell* target, ValueCell* value) { dispatch(target, value, false); }

// The store may run script code (a setter, the destroy method of the object the target
// held), which reuses the cells popped here or frees them (clearstack): the store works on
// copies, which own the cells' blocks from here on.
static ValueCell take_popped_cell(ProgramContext* program) {
  ValueCell* cell = stack_pop(program);
  ValueCell copy = *cell;
  cell->references = nullptr;
  return copy;
}

void op_assign() {
  ProgramContext* program = current_program;
  ValueCell value = take_popped_cell(program);
  ValueCell target = take_popped_cell(program);
  dispatch(&target, &value, false);
}

void op_assign2() {
  ValueCell* popped = stack_pop(current_program);
  Variable* variable = instruction_variable();
  if (!variable) return;
  if (current_instruction->operand == 0 && plain_number_store(variable, popped)) {
    variable->number = popped->number;
    variable->flags &= ~kVariableWideText;
    push_assigned_value(variable);
    return;
  }
  // Past the number store the store may run script code: it works on a copy of the cell.
  ValueCell value = *popped;
  popped->references = nullptr;
  ValueCell target{};
  target.variable = variable;
  bool by_reference = current_instruction->operand != 0;
  if (by_reference) {
    target.flags = kCellByReference;
  } else if (!(variable->flags & kVariablePackedList)) {
    // A packed-list variable takes a new list whole, not into its first item.
    target.data = platform::address_of(variable_typed_address(variable));
  }
  dispatch(&target, &value, !by_reference);
}

void op_assign3() {
  Variable* variable = instruction_variable();
  if (!variable) return;
  set_variable(variable, nullptr, current_instruction->operand, nullptr, variable->type_code);
  push_assigned_value(variable);
}

void op_assign4() {
  Variable* variable = instruction_variable();
  if (!variable) return;
  void* text = address(static_cast<uint32_t>(truncate_to_int(current_instruction->operand)));
  if (text) {
    set_variable(variable, text, 0, nullptr, text_block_size(text, false));
    ValueCell narrow{};
    narrow.text = text;
    mark_text_width(variable, &narrow, false);
  } else {
    set_variable(variable, nullptr, 0, nullptr, 0);
  }
  push_assigned_value(variable);
}

void op_assign5() {
  ValueCell* target = stack_pop(current_program);
  Variable* variable = target_variable(target);
  if (!variable) return;
  ValueCell constant{};
  int32_t size = -1;
  if (current_instruction->text) {
    constant.text = current_instruction->text;
    size = text_block_size(constant.text, false);
  } else {
    constant.number = current_instruction->operand;
  }
  void* typed = address(target->data);
  const ListElementFocus focus(variable, target->flags, target->list_element);
  if (!focus.live() || (target->data && !store_target_live(variable, typed))) return;
  if (target->data) {
    if (variable->flags & kVariablePackedList) {
      if (packed_item_store.set_value) {
        packed_item_store.set_value(typed, constant.text, constant.number, variable_reference_list(variable));
        variable_reference_list_changed(variable);
      }
    } else {
      set_variable(variable, constant.text, constant.number, typed, size);
    }
  } else if (target->flags & kCellByReference) {
    replace_value(variable, &constant, nullptr, size);
    store_value_back(variable);
  } else {
    set_variable(variable, constant.text, constant.number, nullptr, size);
    mark_text_width(variable, &constant, false);
  }
}

void op_massign() {
  ProgramContext* context = current_program;
  ValueCell* count_cell = stack_pop(context);
  double count_value = count_cell->text && !(count_cell->flags & (kCellWideText | kCellList))
                           ? text_to_number(static_cast<const char*>(count_cell->text))
                           : count_cell->number;
  int32_t count = truncate_to_int(count_value);
  ValueCell* mark;
  if (!stack_take_mark(context, &mark)) {
    push_after_assign = 0;
    return;
  }
  int32_t values = stack_count_above_mark(context, mark);
  if (values < 0) {
    push_after_assign = 0;
    return;
  }
  if (count > kMultipleSlots) {
    runtime_error("Multiple assignment to %d targets: at most %d are possible", count, kMultipleSlots);
    context->stack_top = mark;
    for (int32_t index = 0; index < count && context->stack_top; ++index) stack_pop(context);
    push_after_assign = 0;
    return;
  }
  // Values beyond the targets' count are dropped, so they are never taken as targets;
  // the targets receive the first values.
  while (values > count && values > 0) {
    ValueCell* surplus = stack_pop(context);
    if (surplus->references) reference_list_free(surplus->references);
    surplus->references = nullptr;
    --values;
  }
  for (; values < count; ++values) stack_push_number(context, 0);
  if (count < 1) {
    push_after_assign = 0;
    return;
  }
  // The values and targets are copied out before any store: a store that pushes its
  // result reuses the cells the stack gave back.
  ValueCell value_table[kMultipleSlots];
  ValueCell target_table[kMultipleSlots];
  for (int32_t index = 0; index < count; ++index) {
    ValueCell* cell = stack_pop(context);
    value_table[index] = *cell;
    cell->references = nullptr;
  }
  for (int32_t index = 0; index < count; ++index) {
    ValueCell* cell = stack_pop(context);
    target_table[index] = *cell;
    cell->references = nullptr;
  }
  uint8_t push = push_after_assign;
  for (int32_t index = 0; index < count; ++index) {
    push_after_assign = push;
    dispatch(&target_table[index], &value_table[index], false);
    free_chain(&value_table[index]);
  }
  push_after_assign = 0;
}

void op_set_push() { push_after_assign = 1; }

void op_validint() {
  ProgramContext* context = current_program;
  ValueCell* mark;
  if (!stack_take_mark(context, &mark)) {
    stack_push_number(context, 0);
    return;
  }
  int32_t count = 0;
  bool passed = true;
  while (context->stack_top && context->stack_top != mark) {
    ValueCell* cell = stack_pop(context);
    ++count;
    if (!passed) continue;
    if (!cell->text) {
      passed = is_numeric_text(cell_text(cell)) != 0;
    } else if (cell->flags & kCellWideText) {
      char* narrow = to_narrow(static_cast<const char16_t*>(cell->text));
      passed = narrow && is_numeric_text(narrow);
      crt::free(narrow);
    } else {
      passed = (cell->flags & kCellList) ? false : is_numeric_text(static_cast<const char*>(cell->text)) != 0;
    }
  }
  if (context->stack_top != mark) runtime_error("Argument list without a stack mark");
  stack_push_number(context, count > 0 && passed ? 1 : 0);
}

void register_assignment_handlers() {
  builtin_register("=", op_assign);
  builtin_register("M=", op_massign);
  builtin_register("__set_push", op_set_push);
  builtin_register_variadic_ex("validint", op_validint, 1, 1, 1);
  instruction_handler_owns_second_text(op_assign4);
}
