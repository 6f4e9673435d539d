// Array, list and matrix conversions: each reads its source whole before it changes the
// target, so a source and target that are the same variable cannot see freed values.
#include "library/lists/conversion_builtins.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/array_index.h"
#include "foundation/conversion.h"
#include "foundation/list_elements.h"
#include "foundation/numbers.h"
#include "foundation/packed_list.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/string_helpers.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "library/core/array_builtins.h"
#include "library/core/marked_arguments.h"
#include "library/files/file_arguments.h"
#include "library/lists/list_cursor.h"
#include "platform/kernel/fault_guard.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/wide_string.h"
#include "vm/builtin_arguments.h"
#include "vm/builtin_registry.h"
#include "vm/elementwise.h"

namespace {

constexpr size_t kMaxFillValues = 1024;
const PackedItem kEmptyMatrix[1] = {{0.0, kPackedEnd}};

// The packed list a cell carries (a list literal, or a packed-list variable's value).
// Characters of a text, never read past its block when it has one.
size_t bounded_length(const void* text, bool wide) {
  const uint32_t block = alloc_block_size(text);
  size_t length = 0;
  if (wide) {
    const auto* units = static_cast<const char16_t*>(text);
    while ((!block || (length + 1) * 2 <= block) && units[length]) ++length;
  } else {
    const auto* bytes = static_cast<const char*>(text);
    while ((!block || length < block) && bytes[length]) ++length;
  }
  return length;
}

// A text as 8-bit text (UTF-16 converted).
std::string narrow_text(const void* text, bool wide) {
  if (!wide) return std::string(static_cast<const char*>(text), bounded_length(text, false));
  std::u16string units(static_cast<const char16_t*>(text), bounded_length(text, true));
  char* narrow = to_narrow(units.c_str());
  std::string result = narrow ? narrow : "";
  crt::free(narrow);
  return result;
}

// Where an array's elements lie (a column of an array of records steps through its
// holder's records), and how many slots of width bytes the call may touch: a plain array's
// block holds slots of width bytes one after another, a column one slot per record; never
// past the holder's block.
struct ElementSlots {
  ArrayElements at;
  uint32_t count;
};

ElementSlots element_slots(const Variable* array, uint32_t width) {
  ElementSlots slots{array_elements(array), 0};
  const Variable* holder = slots.at.holder;
  if (!slots.at.first || !width) return slots;
  uint64_t bytes = holder == array ? uint64_t{array->element_count} * slots.at.stride
                                   : uint64_t{holder->element_count} * slots.at.stride;
  bytes = std::min<uint64_t>(bytes, block_bound(holder->data));
  if (holder == array) {
    slots.at.stride = width;
    slots.count = static_cast<uint32_t>(bytes / width);
    return slots;
  }
  const uint64_t offset = static_cast<uint64_t>(slots.at.first - static_cast<const uint8_t*>(holder->data));
  const uint64_t fitting = offset + width <= bytes ? (bytes - offset - width) / slots.at.stride + 1 : 0;
  slots.count = static_cast<uint32_t>(std::min<uint64_t>(fitting, array->element_count));
  return slots;
}

// How many elements of the array an element-by-element read or store may visit.
uint32_t element_count(const Variable* array, const ArrayElements& at) {
  return at.first ? std::min(array->element_count, at.holder->element_count) : 0;
}

// Pushes a new packed list as the program's, its blocks on the result cell's references.
void push_matrix(PackedItem* list, ReferenceNode* references) {
  push_owned_result(list, kCellList);
  ValueCell* top = current_program ? current_program->stack_top : nullptr;
  if (top && list && top->text == list) {
    top->references = references;
  } else {
    reference_list_free(references);
  }
}

// A fill value, copied out of its cell: storing may run a setter, which pushes.
struct FillValue {
  void* text;
  double number;
  uint32_t cell_flags;
  ReferenceNode* temporary_references;  // a temporary packed list's blocks, freed after the fill

  bool wide() const { return text && (cell_flags & kCellWideText); }
  bool matrix() const { return text && (cell_flags & kCellList); }
};

// Stores the value into the variable (at typed_address when given) as set_variable does
// for an assignment; UTF-16 text goes in as 8-bit text unless the variable is UTF-16.
void store_fill_value(Variable* variable, const FillValue& value, void* typed_address) {
  if (!value.text) {
    set_variable(variable, nullptr, value.number, typed_address, -1);
  } else if (value.wide() && !(variable->flags & kVariableWideText)) {
    char* narrow = to_narrow(static_cast<const char16_t*>(value.text));
    set_variable(variable, narrow, value.number, typed_address, static_cast<int32_t>(std::strlen(narrow) + 1));
    crt::free(narrow);
  } else {
    const uint32_t block = alloc_block_size(value.text);
    const size_t size = block ? block : (bounded_length(value.text, value.wide()) + 1) * (value.wide() ? 2 : 1);
    set_variable(variable, value.text, value.number, typed_address, static_cast<int32_t>(size));
  }
}

// A store into an array's slot or a structure's member frees the text it held, which a
// later value of the same fill may show (fill(a$, "x", a$[0])); a setter run by a store
// may free any text. The texts are read from copies the fill owns, freed after it. A
// matrix value is copied by its store, before that store frees anything.
std::vector<void*> own_text_values(std::vector<FillValue>& values) {
  std::vector<void*> copies;
  for (FillValue& value : values) {
    if (!value.text || value.matrix()) continue;
    // The whole block, as the store takes it (a block from new holds more than its text).
    const uint32_t block = alloc_block_size(value.text);
    const size_t size = block ? block : (bounded_length(value.text, value.wide()) + 1) * (value.wide() ? 2 : 1);
    void* copy = crt::malloc(size);
    if (!copy) {
      value.text = nullptr;
      continue;
    }
    std::memcpy(copy, value.text, size);
    value.text = copy;
    copies.push_back(copy);
  }
  return copies;
}

int32_t fill_structure(Variable* target, const std::vector<FillValue>& values) {
  int32_t stored = 0;
  MemberNode* node = target->members;
  for (size_t index = 0; node && index < values.size(); node = node->next, ++index) {
    if (!node->member) continue;
    store_fill_value(node->member, values[index], nullptr);
    ++stored;
  }
  return stored;
}

int32_t fill_array(Variable* target, const std::vector<FillValue>& values) {
  const ArrayElements at = array_elements(target);
  const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(values.size()), element_count(target, at));
  for (uint32_t index = 0; index < count; ++index) store_fill_value(target, values[index], array_element_at(at, index));
  return static_cast<int32_t>(count);
}

int32_t fill_matrix(Variable* target, const std::vector<FillValue>& values) {
  // Each step's buffer keeps its blocks on a reference list of its own: on one shared
  // list the older buffer's nodes would lie behind the newer one's, and freeing it would
  // search past all of them for each of its blocks (a fill of a long matrix would take
  // time that grows with the square of its length).
  ReferenceNode* references = nullptr;
  const auto* source = target->data ? static_cast<const PackedItem*>(target->data) : kEmptyMatrix;
  PackedItem* current = packed_list_copy(source, &references);
  int32_t stored = 0;
  for (const FillValue& value : values) {
    if (!current) break;
    PackedItem* next;
    ReferenceNode* next_references = nullptr;
    if (value.matrix()) {
      next = packed_list_append(current, platform::address_of(value.text), kPackedList, &next_references);
    } else if (value.wide()) {
      char* narrow = to_narrow(static_cast<const char16_t*>(value.text));
      next = packed_list_append(current, platform::address_of(narrow), kPackedString, &next_references);
      crt::free(narrow);
    } else if (value.text) {
      next = packed_list_append(current, platform::address_of(value.text), kPackedString, &next_references);
    } else {
      next = packed_list_append(current, value.number, kPackedNumber, &next_references);
    }
    if (!next) {
      reference_list_free(next_references);
      break;
    }
    packed_list_free(current, &references);
    reference_list_free(references);
    references = next_references;
    current = next;
    ++stored;
  }
  if (current) {
    // A list's element lets go of its value through the store; a plain variable's packed
    // list that a waiting operand shows is kept for it.
    if (!(target->flags & kVariableList)) variable_keep_texts_for_cells(target);
    variable_store_packed_list(target, current);
    packed_list_free(current, &references);
  }
  reference_list_free(references);
  return stored;
}

// The list then holds just the values, each element owning its copy; the old elements
// are released once the new ones are made (a value may live in one of them).
int32_t fill_list(Variable* target, const std::vector<FillValue>& values) {
  // A text of an old element that a waiting cell shows outlives the old elements.
  variable_keep_texts_for_cells(target);
  ListElement* old = list_element_first(target->cursor);
  ListElement* first = nullptr;
  ListElement* last = nullptr;
  int32_t stored = 0;
  for (const FillValue& value : values) {
    ListElement* element;
    if (value.matrix()) {
      element = list_element_append(last);
      if (element) {
        list_show_element(target, element);
        variable_store_packed_list(target, value.text);
      }
    } else if (value.text) {
      element = list_append_text(last, value.text, value.wide());
    } else {
      element = list_append_number(last, value.number);
    }
    if (!element) break;
    if (!first) first = element;
    last = element;
    ++stored;
  }
  list_show_element(target, first);
  list_element_chain_free(old, true);
  return stored;
}

// Any other target: its data block from the start, texts as their characters and numbers
// as one byte each, never past the size of its type or of its block.
int32_t fill_block(Variable* target, const std::vector<FillValue>& values) {
  auto* data = static_cast<uint8_t*>(target->data);
  if (!data) return 0;
  uint32_t room = type_size(target->type_code);
  room = std::min(room, block_bound(data));
  uint32_t position = 0;
  int32_t stored = 0;
  for (const FillValue& value : values) {
    if (position >= room) break;
    if (value.text) {
      const bool wide = value.wide();
      const uint32_t bytes = static_cast<uint32_t>(bounded_length(value.text, wide) * (wide ? 2 : 1));
      const uint32_t taken = std::min(bytes, room - position);
      std::memcpy(data + position, value.text, taken);
      position += taken;
    } else {
      data[position++] = static_cast<uint8_t>(truncate_to_int(value.number));
    }
    ++stored;
  }
  return stored;
}

}  // namespace

void builtin_arraytolist() {
  ValueCell* list_cell = stack_pop(current_program);
  Variable* array = pop_variable();
  Variable* list = whole_variable(list_cell, "arraytolist");
  ListElement* last = nullptr;
  const bool wide = array && (array->flags & kVariableWideText);
  uint32_t made = 0;
  // Found again for each element, as arraytostr does: a getter may re-dimension the array.
  for (uint32_t index = 0; array; ++index) {
    const ArrayElements at = array_elements(array);
    if (index >= element_count(array, at)) break;
    void* text = nullptr;
    double number = 0;
    get_variable_value(array, &text, &number, array_element_at(at, index));
    ListElement* element = text ? list_append_text(last, text, wide) : list_append_number(last, number);
    if (!element) break;
    last = element;
    ++made;
  }
  list_take_chain(list, last);
  stack_push_number(current_program, made);
}

void builtin_carraytolist() {
  ValueCell* list_cell = stack_pop(current_program);
  const int32_t count = pop_integer();
  const uint32_t address = static_cast<uint32_t>(cell_to_int(stack_pop(current_program)));
  Variable* list = whole_variable(list_cell, "carraytolist");
  const auto* const* strings = platform::pointer_from<const char* const>(address);
  ListElement* volatile last = nullptr;
  volatile int32_t made = 0;
  if (count >= 1 && strings) {
    // The array and its strings come from foreign code: a bad pointer ends the copy.
    platform::FaultGuard guard;
    if (FAULT_GUARD_ENTER(guard)) {
      for (int32_t index = 0; index < count; ++index) {
        const char* text = strings[index];
        ListElement* element = list_append_text(last, text ? text : "", false);
        if (!element) break;
        last = element;
        made = made + 1;
      }
      platform::fault_guard_leave(&guard);
    } else {
      runtime_fault(guard);
    }
  }
  list_take_chain(list, last);
  stack_push_number(current_program, made);
}

void builtin_freecarray() {
  const uint32_t address = pop_address();
  const int32_t count = pop_integer();
  auto* const* strings = platform::pointer_from<char* const>(address);
  if (count < 1 || !strings) return;
  platform::FaultGuard guard;
  if (FAULT_GUARD_ENTER(guard)) {
    for (int32_t index = 0; index < count; ++index) crt::free(strings[index]);
    platform::fault_guard_leave(&guard);
  } else {
    runtime_fault(guard);
  }
}

namespace {

// The arguments of listtoarray and tlisttoarray: a list, then an array, dimensioned to
// the list's length when it has no elements yet. False (0 pushed) when they do not fit.
bool take_list_and_array(ListElement** first, Variable** array, const char* builtin) {
  *array = pop_whole_variable(builtin);
  Variable* list = pop_variable();
  *first = nullptr;
  if (!is_list_variable(list) || !*array) {
    stack_push_number(current_program, 0);
    return false;
  }
  *first = list_element_first(list->cursor);
  if (!(*array)->element_count && *first && !dim_numeric(*array, list_element_count(*first))) {
    stack_push_number(current_program, 0);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The count of slots a conversion wrote into the array, once the array's owner (a list
// element, the walks copying one) has taken them: they were written in place, past the
// stores that tell it.
void push_written(Variable* array, uint32_t written) {
  if (written) store_value_back(array);
  stack_push_number(current_program, written);
}

// Each value of the list from first converted to the array's type, as many as its slots hold.
uint32_t store_typed_values(Variable* array, const ListElement* first) {
  const int32_t type_code = array->type_code;
  const ElementSlots slots = element_slots(array, type_size(type_code));
  uint32_t written = 0;
  for (const ListElement* element = first; element && written < slots.count; element = element->next, ++written) {
    store_typed_value(array, array_element_at(slots.at, written), type_code, nullptr, list_element_number(element));
  }
  return written;
}

}  // namespace

void builtin_listtoarray() {
  Variable* array = nullptr;
  ListElement* first = nullptr;
  if (!take_list_and_array(&first, &array, "listtoarray")) return;
  // 8-byte slots whatever the type, but only as many as the block holds. A column of
  // records narrower than 8 bytes would spill into the next field: it takes the values in
  // its own type.
  const ElementSlots slots = element_slots(array, 8);
  if (slots.at.holder != array && type_size(array->type_code) != 8) {
    push_written(array, store_typed_values(array, first));
    return;
  }
  uint32_t written = 0;
  for (ListElement* element = first; element && written < slots.count; element = element->next, ++written) {
    uint8_t* slot = array_element_at(slots.at, written);
    double value = element->number;
    reference_drop_slot(array, slot, false);
    if (element->data) {
      const bool wide = element->flags & kVariableWideText;
      uint32_t size = alloc_block_size(element->data);
      if (!size) size = static_cast<uint32_t>((bounded_length(element->data, wide) + 1) * (wide ? 2 : 1));
      void* copy = crt::malloc(size);
      if (copy) {
        std::memcpy(copy, element->data, size);
        if (variable_add_reference(array, copy, slot, -8)) {
          value = static_cast<double>(platform::address_of(copy));
        } else {
          crt::free(copy);
        }
      }
    }
    std::memcpy(slot, &value, sizeof value);
  }
  push_written(array, written);
}

void builtin_tlisttoarray() {
  Variable* array = nullptr;
  ListElement* first = nullptr;
  if (!take_list_and_array(&first, &array, "tlisttoarray")) return;
  push_written(array, store_typed_values(array, first));
}

void builtin_arraytostr() {
  const std::string suffix = cell_narrow_text(stack_pop(current_program));
  const std::string prefix = cell_narrow_text(stack_pop(current_program));
  const std::string separator = cell_narrow_text(stack_pop(current_program));
  Variable* array = pop_variable();
  std::string result;
  const bool wide = array && (array->flags & kVariableWideText);
  // Each element is found again from the array: a getter run by the read before may have
  // re-dimensioned or freed it.
  for (uint32_t index = 0; array; ++index) {
    const ArrayElements at = array_elements(array);
    if (index >= element_count(array, at)) break;
    void* text = nullptr;
    double number = 0;
    get_variable_value(array, &text, &number, array_element_at(at, index));
    if (index) result += separator;
    result += prefix;
    result += text ? narrow_text(text, wide) : number_string(number);
    result += suffix;
  }
  auto* copy = static_cast<char*>(crt::malloc(result.size() + 1));
  if (copy) std::memcpy(copy, result.c_str(), result.size() + 1);
  push_owned_text(copy);
}

void builtin_matrixtoarray() {
  Variable* array = pop_whole_variable("matrixtoarray");
  ValueCell* matrix_cell = stack_pop(current_program);
  const PackedItem* matrix = cell_packed_list(matrix_cell);
  // Dimensioning the array releases its old value, which may be the matrix itself.
  ReferenceNode* references = nullptr;
  PackedItem* copy = matrix && array ? packed_list_copy(matrix, &references) : nullptr;
  release_temporary_list(matrix_cell);
  uint32_t written = 0;
  if (copy) {
    const uint32_t count = packed_list_count(copy, true);
    if (array->element_count || (count && dim_numeric(array, count))) {
      uint8_t* write = array_element_at(array_elements(array), 0);
      if (write) written = packed_list_to_typed_memory(copy, &write, array);
    }
    packed_list_free(copy, &references);
  }
  reference_list_free(references);
  push_written(array, written);
}

void builtin_matrixtostr() {
  ValueCell* matrix_cell = stack_pop(current_program);
  const PackedItem* matrix = cell_packed_list(matrix_cell);
  char* text = matrix ? static_cast<char*>(crt::malloc(packed_list_text_length(matrix))) : nullptr;
  if (text) packed_list_to_text(matrix, text, true);
  release_temporary_list(matrix_cell);
  push_owned_text(text);
}

void builtin_strtomatrix() {
  const char* text = cell_narrow_text(stack_pop(current_program));
  ReferenceNode* references = nullptr;
  PackedItem* matrix = packed_list_from_text(text, &references);
  push_matrix(matrix, references);
}

void builtin_fill() {
  std::vector<ValueCell*> cells;
  if (!take_marked_arguments(cells) || cells.empty()) {
    stack_push_number(current_program, 0);
    return;
  }
  Variable* target = whole_variable(cells[0], "fill");
  std::vector<FillValue> values;
  for (size_t index = 1; index < cells.size(); ++index) {
    ValueCell* cell = cells[index];
    ReferenceNode* temporary = cell->variable ? nullptr : cell->references;
    if (temporary) cell->references = nullptr;
    if (values.size() < kMaxFillValues) {
      values.push_back({cell->text, cell->number, cell->flags, temporary});
    } else {
      reference_list_free(temporary);
    }
  }
  int32_t stored = 0;
  std::vector<void*> copies;
  // A packed list's fill reads its values into a copy of the list; any other store (a list
  // shows its new first element before the later values are read) may free what they show.
  if (target && !(target->flags & kVariablePackedList)) copies = own_text_values(values);
  if (!target) {
    stored = 0;
  } else if (target->flags & kVariableStructure) {
    stored = fill_structure(target, values);
  } else if (target->element_count) {
    stored = fill_array(target, values);
  } else if (target->flags & kVariablePackedList) {
    stored = fill_matrix(target, values);
  } else if (target->flags & kVariableList) {
    stored = fill_list(target, values);
  } else {
    stored = fill_block(target, values);
  }
  for (const FillValue& value : values) reference_list_free(value.temporary_references);
  for (void* copy : copies) crt::free(copy);
  stack_push_number(current_program, stored);
}

void register_conversion_builtins() {
  const struct {
    const char* name;
    BuiltinHandler handler;
  } kBuiltins[] = {
      {"arraytolist", builtin_arraytolist},     {"carraytolist", builtin_carraytolist},
      {"freecarray", builtin_freecarray},       {"listtoarray", builtin_listtoarray},
      {"tlisttoarray", builtin_tlisttoarray},   {"arraytostr", builtin_arraytostr},
      {"matrixtoarray", builtin_matrixtoarray}, {"matrixtostr", builtin_matrixtostr},
      {"strtomatrix", builtin_strtomatrix},     {"fill", builtin_fill},
  };
  for (const auto& builtin : kBuiltins) builtin_register(builtin.name, builtin.handler);
}
