// The argument and result conventions shared by every built-in.
#include "vm/builtin_arguments.h"

#include <cstring>

#include "foundation/conversion.h"
#include "foundation/list_elements.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_cell.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "foundation/viewed_slot.h"
#include "platform/kernel/memory.h"
#include "vm/assignment.h"

double cell_number(const ValueCell* cell) {
  if (!cell->text || (cell->flags & kCellList)) return cell->number;
  if (!(cell->flags & kCellWideText)) return text_to_number(static_cast<const char*>(cell->text));
  char* narrow = to_narrow(cell_wide_text(cell));
  double number = text_to_number(narrow);
  crt::free(narrow);
  return number;
}

double pop_number() { return cell_number(stack_pop(current_program)); }

int32_t pop_integer() { return truncate_to_int(pop_number()); }

RECT pop_rect() {
  RECT rect;
  rect.bottom = pop_integer();
  rect.right = pop_integer();
  rect.top = pop_integer();
  rect.left = pop_integer();
  return rect;
}

uint32_t pop_address() { return static_cast<uint32_t>(stack_pop_int(current_program)); }

Variable* cell_variable(const ValueCell* cell) {
  if (cell->variable) return follow_alias(cell->variable);
  if (cell->flags & (kCellList | kCellWideText)) return nullptr;
  const char* name = cell_text(cell);
  if (!name || !*name) return nullptr;
  if (Variable* found = find_variable(name)) return follow_alias(found);
  return get_variable(current_scope, name);
}

Variable* pop_variable() { return cell_variable(stack_pop(current_program)); }

namespace {

// A list's element read by index leaves the list as the cell's variable and the element beside it.
bool names_list_element(const ValueCell& cell) {
  return (cell.flags & kCellElementOffset) && cell.variable && (cell.variable->flags & kVariableList);
}

// An array's element or a packed list's item: the read left its address. A member's field
// and a typed variable's block are the variable's own value, written as a whole.
bool names_slot(const ValueCell& cell) {
  const Variable* variable = cell.variable;
  return cell.data && variable && (variable->element_count || (variable->flags & kVariablePackedList));
}

void refuse_element(const ValueCell& cell, const char* builtin, const char* why) {
  runtime_error("%s cannot write into an element of [%s]: %s", builtin,
                cell.variable && cell.variable->name ? cell.variable->name : "", why);
}

}  // namespace

bool store_into_named_element(const ValueCell& cell, const void* text, double number, bool wide, const char* builtin) {
  const bool list_element = names_list_element(cell);
  if (list_element && !cell.list_element) {
    refuse_element(cell, builtin, "the list has no elements");
    return true;
  }
  if (!list_element && !names_slot(cell)) return false;
  // The store of "=": it checks that the element is still where the read found it (a
  // list's element, that it is still in the list).
  ValueCell target = cell;
  target.flags &= ~(kCellByReference | kCellNamedValue | kCellSoleText | (list_element ? 0 : kCellElementOffset));
  target.references = nullptr;
  ValueCell value{};
  value.text = const_cast<void*>(text);
  value.number = number;
  if (text && wide) value.flags = kCellWideText;
  const uint8_t pending_push = push_after_assign;
  push_after_assign = 0;
  assign_cell(&target, &value);
  push_after_assign = pending_push;
  return true;
}

namespace {

// Whether a whole variable shows a slot it does not own: a structure's member (a member of
// a list's current record too) or an open walk's result showing an array slot, a member or
// a packed item. What it is given goes into that slot (set_variable leads it there).
bool shows_slot_of_another(const Variable* variable) {
  if (variable->owner && variable->owner != variable) return true;
  if (!open_block_walks) return false;
  const ViewedSlot shown = viewed_slot(variable);
  return shown.shown && shown.kind != ViewKind::kRecord;
}

}  // namespace

void store_whole_value(Variable* variable, const void* text, double number, bool wide, bool replaces) {
  if (!variable) return;
  const int32_t size = text ? text_block_size(text, wide) : 0;
  // The release of the old value may run script code (an object's destroy method) that frees
  // the block the text lies in: the store takes its own copy first.
  const bool releases = replaces && !shows_slot_of_another(variable);
  void* own = releases && text ? crt::malloc(static_cast<uint32_t>(size)) : nullptr;
  if (own) std::memcpy(own, text, static_cast<uint32_t>(size));
  ValueCell value{};
  value.text = own ? own : const_cast<void*>(text);
  value.number = number;
  if (text && wide) value.flags = kCellWideText;
  // A list variable keeps its binding: its current element lets go of its value.
  if (releases) {
    variable_keep_texts_for_cells(variable);
    variable_clear_value(current_program, variable, true, false);
  }
  set_variable(variable, value.text, number, nullptr, size);
  mark_text_width(variable, &value, false);
  crt::free(own);
}

void store_into_argument(const ValueCell& cell, Variable* variable, const void* text, double number, bool wide,
                         bool replaces, const char* builtin) {
  if (replaces && names_list_element(cell) && cell.list_element) {
    // A list's element by index given a value of its own (FOR's counter at its first pass)
    // lets go of the whole value it held, as the element the list shows does.
    const ListElementFocus focus(cell.variable, cell.flags, cell.list_element);
    if (focus.live()) store_whole_value(cell.variable, text, number, wide, true);
    return;
  }
  if (!store_into_named_element(cell, text, number, wide, builtin)) {
    store_whole_value(variable, text, number, wide, replaces);
  }
}

void store_number_argument(const ValueCell& cell, double number, const char* builtin) {
  store_into_argument(cell, cell_variable(&cell), nullptr, number, false, false, builtin);
}

bool argument_names_whole_variable(const ValueCell& cell, const char* builtin) {
  if (!names_list_element(cell) && !names_slot(cell)) return true;
  refuse_element(cell, builtin, "it needs a whole variable");
  return false;
}

Variable* whole_variable(const ValueCell* cell, const char* builtin) {
  return argument_names_whole_variable(*cell, builtin) ? cell_variable(cell) : nullptr;
}

Variable* kind_change_target(Variable* variable, const char* builtin, bool to_record) {
  MemberNode* node = variable ? shown_element_field_node(variable) : nullptr;
  if (!node) return variable;
  // The named member is every element's: a list or array left in it would be shared by
  // all of them and dropped by the next move of the list.
  if (to_record || (variable->flags & kVariableStructure)) {
    runtime_error("%s cannot change the kind of [%s]: a field of a list element's record", builtin, variable->name);
    return nullptr;
  }
  store_whole_value(variable, nullptr, 0, false, false);
  Variable* own = element_member_record_for(node);
  if (!own) runtime_error("Not enough memory for [%s]", variable->name);
  return own;
}

Variable* pop_whole_variable(const char* builtin) { return whole_variable(stack_pop(current_program), builtin); }

const char* cell_narrow_text(const ValueCell* cell) {
  static char empty[1] = "";
  // A list or raw block is no text: reading one as text could run past its end.
  if (cell->text && (cell->flags & kCellList)) return empty;
  if (cell->text && (cell->flags & kCellWideText)) {
    char* narrow = to_narrow(cell_wide_text(cell));
    if (!narrow) return empty;
    if (!context_own_allocation(current_program, narrow, current_program->call_depth, kOwnedMemory)) {
      crt::free(narrow);
      return empty;
    }
    return narrow;
  }
  const char* text = cell_text(cell);
  return text ? text : empty;
}

const char* pop_narrow_text() { return cell_narrow_text(stack_pop(current_program)); }

namespace {

void push_owned(void* text, bool wide) {
  static char empty[1] = "";
  if (text && !context_own_allocation(current_program, text, current_program->call_depth, kOwnedMemory)) {
    crt::free(text);
    text = nullptr;
  }
  stack_push_value(text ? text : (wide ? nullptr : empty), 0, nullptr, 0);
  if (wide && text) current_program->stack_top->flags |= kCellWideText;
}

}  // namespace

void push_owned_text(char* text) { push_owned(text, false); }

void push_owned_wide_text(char16_t* text) {
  if (!text) text = static_cast<char16_t*>(crt::calloc(1, sizeof(char16_t)));
  push_owned(text, true);
}

int32_t fill_text_list(Variable* variable, const std::vector<std::string>& texts) {
  if (!variable) return 0;
  variable_keep_texts_for_cells(variable);
  variable_clear_value(current_program, variable, false, false);
  variable->flags |= kVariableList;
  ListElement* first = nullptr;
  ListElement* last = nullptr;
  int32_t count = 0;
  for (const std::string& text : texts) {
    ListElement* element = list_element_append(last);
    if (!element) break;
    if (!first) first = element;
    last = element;
    element->data = crt::_strdup(text.c_str());
    element->flags = kVariableOwnsData;
    element->checksum = list_element_checksum(element);
    ++count;
  }
  variable->cursor = first;
  if (first) variable_load_from_element(variable);
  return count;
}
