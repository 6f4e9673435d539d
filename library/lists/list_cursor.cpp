// Showing a list element through its variable, and the arguments of variadic list built-ins.
#include "library/lists/list_cursor.h"

#include <cstdint>
#include <cstring>

#include "foundation/conversion.h"
#include "foundation/list_elements.h"
#include "foundation/packed_list.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "platform/kernel/memory.h"

// A value owned while no element was shown is released before the cursor moves; afterwards the
// shown bits are cleared, so the element alone sets them again.
void list_show_element(Variable* variable, ListElement* element) {
  if (!variable) return;
  // A value stored while the list showed no element is the list's own: it goes now (also
  // one a destroy method run by emptying the list gave it).
  if (!variable->cursor && !variable->alias && (variable->flags & kVariableOwnsData)) {
    // Texts that argument cells may still read are kept before the release frees the variable's
    // value.
    variable_keep_texts_for_cells(variable);
    variable_release(current_program, variable, true, false);
  }
  variable->cursor = element;
  variable->flags &= ~kListShownValueBits;
  if (element) {
    variable_load_from_element(variable);
    return;
  }
  // The elements that the shown value pointed into are gone.
  variable_forget_value_fields(variable);
}

ListElement* list_append_copy(ListElement* last, const void* units, uint32_t count, bool wide) {
  const uint32_t unit = wide ? 2 : 1;
  // Room for count units plus a terminator: a wide copy of 3 units takes 8 bytes, and the last 2
  // are zero.
  auto* copy = static_cast<char*>(crt::malloc((count + 1) * unit));
  if (!copy) return nullptr;
  // With count 0 nothing is read, so units may then be null.
  if (count) std::memcpy(copy, units, count * unit);
  std::memset(copy + count * unit, 0, unit);
  ListElement* element = list_element_append(last);
  if (!element) {
    // The copy is freed here because no element took it.
    crt::free(copy);
    return nullptr;
  }
  track_variable_block(copy);
  element->data = copy;
  element->flags = kVariableOwnsData | (wide ? kVariableWideText : 0);
  // The checksum is computed only after data and flags are set, so it covers them.
  element->checksum = list_element_checksum(element);
  return element;
}

ListElement* list_append_text(ListElement* last, const void* text, bool wide) {
  const uint32_t unit = wide ? 2 : 1;
  const uint32_t block = alloc_block_size(text);
  // A 10-byte block read as wide text allows at most 5 units. With no known block size (0), only
  // the terminating zero ends the scan.
  const uint32_t limit = block ? block / unit : UINT32_MAX;
  uint32_t length = 0;
  // A null text gives length 0, so the element holds an empty text.
  if (wide) {
    const auto* units = static_cast<const char16_t*>(text);
    while (units && length < limit && units[length]) ++length;
  } else {
    const auto* bytes = static_cast<const char*>(text);
    while (bytes && length < limit && bytes[length]) ++length;
  }
  return list_append_copy(last, text, length, wide);
}

ListElement* list_append_number(ListElement* last, double number) {
  ListElement* element = list_element_append(last);
  if (!element) return nullptr;
  element->number = number;
  // Like the copy, the checksum follows the value it covers.
  element->checksum = list_element_checksum(element);
  return element;
}

double list_element_number(const ListElement* element) {
  // Number elements and packed lists keep their value in number. Otherwise the text is read, and
  // wide text is first narrowed into a temporary copy.
  if (!element->data || (element->flags & kVariablePackedList)) return element->number;
  if (!(element->flags & kVariableWideText)) return text_to_number(static_cast<const char*>(element->data));
  char* narrow = to_narrow(static_cast<const char16_t*>(element->data));
  const double number = text_to_number(narrow);
  crt::free(narrow);
  return number;
}

void list_take_chain(Variable* variable, ListElement* chain) {
  if (!variable) {
    // With no variable to take the chain, it is freed.
    list_element_chain_free(chain, true);
    return;
  }
  variable_keep_texts_for_cells(variable);
  variable_clear_value(current_program, variable, false, false);
  // The list flag is set after the clear, and then the cursor goes to the chain's first element.
  variable->flags |= kVariableList;
  list_show_element(variable, list_element_first(chain));
}

bool take_list_arguments(const char* builtin, ListArguments* arguments, bool hold) {
  arguments->count = 0;
  ProgramContext* context = current_program;
  ValueCell* mark = nullptr;
  // Without a mark, count stays 0 and nothing is taken.
  if (!context || !stack_take_mark(context, &mark)) return false;
  int32_t total = 0;
  for (ValueCell* cell = context->stack_top; cell != mark; cell = cell->below) {
    // Reaching the bottom of the stack before the mark means the mark is not below the top.
    if (!cell) {
      runtime_error("Argument list without a stack mark", false);
      return false;
    }
    ++total;
  }
  if (total > kMaxListArguments) {
    // Too many arguments: the stack is cut back to the mark, dropping them all.
    context->stack_top = mark;
    runtime_error("%s: more than %d arguments", builtin, kMaxListArguments);
    return false;
  }
  // Walked from the last argument down, stored first to last.
  int32_t index = total;
  // For pushed a, b, c the top is c: cells[2] = c, cells[1] = b, cells[0] = a.
  for (ValueCell* cell = context->stack_top; cell != mark; cell = cell->below) arguments->cells[--index] = cell;
  arguments->count = total;
  if (!hold) {
    for (int32_t i = 0; i < total; ++i) {
      arguments->copies[i] = *arguments->cells[i];
      // The copy now alone owns the reference list, so the stack cell no longer points at it.
      arguments->cells[i]->references = nullptr;
      arguments->cells[i] = &arguments->copies[i];
    }
    arguments->copied = true;
    context->stack_top = mark;
    return true;
  }
  arguments->context = context;
  arguments->mark = mark;
  // The mark and top are kept so that release() can later find the arguments on the stack.
  arguments->top = stack_hold_top(context);
  return true;
}

void ListArguments::release() {
  if (copied) {
    copied = false;
    for (int32_t i = 0; i < count; ++i) release_cell_references(&copies[i]);
  }
  ProgramContext* program = context;
  // Clearing context makes a second release() do nothing more.
  if (!program) return;
  context = nullptr;
  // Script code the built-in ran may have left the stack elsewhere: the arguments go only
  // while they are still on it (not freed, not taken by a pull below them).
  if (!stack_held_cell_live(program, top)) return;
  // If the held top appears before the mark, the arguments are still there and the stack goes back
  // to the mark. If the mark comes first, they are already gone.
  for (ValueCell* cell = program->stack_top; cell; cell = cell->below) {
    if (cell == top.cell) {
      if (values_copied) {
        for (ValueCell* argument = cell; argument && argument != mark; argument = argument->below)
          release_temporary_list(argument);
      }
      program->stack_top = mark;
      return;
    }
    if (cell == mark) return;
  }
}

const PackedItem* cell_packed_list(const ValueCell* cell) {
  // In a list cell, text points at the packed items.
  if (cell->text && (cell->flags & kCellList)) return static_cast<const PackedItem*>(cell->text);
  return nullptr;
}

void release_temporary_list(ValueCell* cell) {
  // Cells backed by a variable are skipped. Clearing references makes a second call do nothing.
  if (cell->variable || !cell->references) return;
  reference_list_free(cell->references);
  cell->references = nullptr;
}

