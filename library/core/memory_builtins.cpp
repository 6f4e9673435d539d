// C-like memory for scripts: blocks owned by variables, free-standing blocks, the C block
// operations, size queries, typed reads and writes at an address and bit-field helpers.
// Addresses are plain numbers: nothing here can tell a good one from a bad one, so a wrong
// address faults as the platform does and the run loop's trap reports it.
#include "library/core/memory_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/conversion.h"
#include "foundation/list_elements.h"
#include "foundation/live_handles.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/objects.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "platform/platform.h"
#include "vm/builtin_arguments.h"
#include "vm/applications.h"
#include "vm/builtin_registry.h"
#include "vm/declarations.h"

namespace {

// Multi-byte values are moved byte by byte: script addresses need no alignment.
// Reads of raw memory go unchecked by the sanitizer build too, as in the release build: the
// address is the script's own, and a wild one faults into the fault guard's run-time error
// (the sanitizer's report on an address outside its range can hang under the emulator).
// A read cannot harm the sanitizer's own records; writes stay checked.
template <typename T>
__attribute__((no_sanitize_address)) T read_at(uint32_t address) {
  T value;
  std::memcpy(&value, platform::pointer_from(address), sizeof value);
  return value;
}

template <typename T>
void write_at(uint32_t address, T value) {
  std::memcpy(platform::pointer_from(address), &value, sizeof value);
}

uint32_t pop_unsigned() { return static_cast<uint32_t>(truncate_to_int(pop_number())); }

// Truncation toward zero to 64 bits; NaN, infinities and numbers beyond the range give 0
// (a plain conversion would be undefined for them).
int64_t truncate_to_int64(double value) {
  if (!(std::fabs(value) < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(value);
}

void push_address(const void* pointer) { stack_push_uint(platform::address_of(pointer)); }

void* tracked_block(uint32_t size, uint32_t count) {
  void* block = crt::calloc(size, count);
  if (block && memory_tracking) track_allocation("memory", 0, block, size * count);
  return block;
}

// A loaded program's context or a live handle of the core built-ins (an evaluation
// scope, an object record, a memory pool) is no block of the script's: freed here, the
// records that list it would name freed memory. Its own built-in (freeapp, freeeval,
// freeobject, the pool's free) ends it.
bool is_runtime_handle(const void* block) {
  return program_is_loaded(static_cast<const ProgramContext*>(block)) ||
         live_handle_is(LiveHandleKind::EvaluationScope, block) ||
         live_handle_is(LiveHandleKind::ObjectRecord, block) || live_handle_is(LiveHandleKind::MemoryPool, block);
}

// A raw block goes through the release point like a value's: a cell may still show it as
// a text (memset's result, an adopted block pushed as an operand) while a call further
// right frees it, and then reads it once that call is done. An address the script freed
// itself and then uses (through a copy of it, as in C) is the script's fault: no cell
// shows it, and nothing here can tell it from a live one. The cost is one look at the
// stacks per free(), as for any owned text a store lets go of; malloc and the reads and
// writes at an address stay as they were.
void free_tracked(void* block) {
  if (!block) return;
  if (is_runtime_handle(block)) {
    // The error's handler is script code: nothing of the block is used after it.
    runtime_error("free: 0x%08X is a handle, not a block", platform::address_of(block));
    return;
  }
  untrack_allocation(block);
  release_value_block(block, ValueBlockRelease::kAskCells);
}

// The variable whose block new/wnew/resize work on, after their number argument.
Variable* pop_variable_argument() {
  ValueCell* cell = stack_pop(current_program);
  return cell_named_variable(cell);
}

void give_block(Variable* variable, void* block, int32_t type_code, uint32_t extra_flags) {
  if (block) {
    variable->data = block;
    variable->type_code = type_code;
    variable->flags |= kVariableOwnsData | kVariableAdopted | extra_flags;
  } else {
    variable->type_code = 0;
  }
  store_value_back(variable);
  stack_push_number(current_program, variable->type_code != 0 ? 1 : 0);
}

// new and wnew: the variable's old value goes and a zeroed block of size x count bytes
// takes its place.
void make_variable_block(uint32_t size, uint32_t count, int32_t type_code, uint32_t extra_flags) {
  Variable* variable = pop_variable_argument();
  if (!variable) {
    stack_push_number(current_program, 0);
    return;
  }
  variable_keep_shown_texts_for_cells(variable);
  if (!variable_release_shown_element_value(variable)) variable_release(current_program, variable, true, false);
  variable->data = nullptr;
  // A list keeps its flags through the release, the packed list mark of the value it
  // showed included: the raw block read as a packed list would be walked past its end.
  variable->flags &= ~(kVariableOwnsData | kVariableAdopted | kVariableWideText | kVariablePackedList);
  // Nor does the array shape of that value describe the new block.
  variable_forget_shape(variable);
  give_block(variable, tracked_block(size, count), type_code, extra_flags);
}

void builtin_new() {
  int32_t type_code = pop_integer();
  make_variable_block(type_size(type_code), 1, type_code, 0);
}

void builtin_wnew() {
  int32_t characters = pop_integer();
  uint32_t count = characters < 0 ? 0u - static_cast<uint32_t>(characters) : static_cast<uint32_t>(characters);
  // A count whose byte size leaves the type code's range is more than memory can hold.
  const int64_t bytes = int64_t{characters} * 2;
  if (bytes > INT32_MAX || bytes < -INT32_MAX) count = 0x80000000u;
  // A negative count of 1, 2 or 4 characters gives the code of a number slot (-2, -4,
  // -8), which holds no text: marked UTF-16, a text stored into it would be read as two
  // bytes a character, past the end of a one-byte text.
  const bool number_slot = bytes >= -9 && bytes <= -1;
  make_variable_block(count, 2, static_cast<int32_t>(bytes), number_slot ? 0 : kVariableWideText);
}

void builtin_resize() {
  int32_t type_code = pop_integer();
  Variable* variable = pop_variable_argument();
  if (!variable) return;
  // An object's data is its class name, which the object's end frees.
  if (variable->flags & kVariableObject) {
    runtime_error("resize: the variable holds an object");
    return;
  }
  // A packed list's block ends with its end item and owns its texts: cut or grown as
  // raw memory it would be freed as a list it no longer is.
  if (variable->flags & kVariablePackedList) {
    runtime_error("resize: the variable holds a packed list");
    return;
  }
  // The member columns of an array of structures address records across the whole
  // block; cut or grown as one raw block they would reach past it.
  if ((variable->flags & kVariableStructure) && variable->element_count) {
    runtime_error("resize: the variable holds an array of structures");
    return;
  }
  uint32_t new_size = type_size(type_code);
  const bool owned = variable->flags & kVariableOwnsData;
  if (variable->data) {
    // The variable may show a block it does not own: a walk's view of an item, an element
    // or a record, or an address it was given. It takes a block of its own with the bytes
    // it showed, and only a block it owned goes: marked owned as it was, the view would be
    // freed under its owner and read as a block of the new size.
    uint32_t old_size = variable->type_code != 0 ? type_size(variable->type_code) : alloc_block_size(variable->data);
    // A new block and a copy rather than a realloc: a waiting operand that shows the old
    // block keeps it.
    void* grown = crt::calloc(new_size ? new_size : 1, 1);
    if (!grown) return;  // the old block stays, and so does the type that describes its size
    uint32_t copied = std::min(old_size, new_size);
    copied = std::min(copied, block_bound(variable->data));
    std::memcpy(grown, variable->data, copied);
    if (owned) {
      note_block_released(variable->data);
      free_block_kept_for_cells(variable->data);
    }
    variable->data = grown;
    if (new_size > old_size) std::memset(static_cast<char*>(grown) + old_size, 0, new_size - old_size);
    // Cut to no size, the one byte left is an empty text.
    if (!new_size) *static_cast<char*>(grown) = 0;
    if (memory_tracking) track_allocation("memory", 0, variable->data, new_size);
  } else if (owned) {
    variable->data = tracked_block(new_size, 1);
  }
  variable->type_code = variable->data ? type_code : 0;
  variable->flags |= kVariableOwnsData;
  // The block is now one value of the new type code: an array's element count no longer
  // describes it.
  variable->element_count = 0;
  variable->dim_count = 0;
  variable->column_major = 0;
  // A structure's members follow its block; those beyond its new size show nothing.
  if (variable->flags & kVariableStructure) relink_struct_members(variable);
  store_value_back(variable);
}

// The pointer slot of the variable's data (its own, or an array element's) that holds block
// as one of its reference list's blocks; null when none does.
void* slot_holding(Variable* variable, const void* block) {
  if (!is_pointer_slot(variable->type_code) || (variable->flags & (kVariablePackedList | kVariableList))) return nullptr;
  for (ReferenceNode* node = *variable_reference_list(variable); node; node = node->next) {
    if (node->block == block) return node->slot;
  }
  return nullptr;
}

// The variable's own value goes; cells still waiting on it keep a copy.
void release_variable_value(Variable* variable) {
  variable_keep_shown_texts_for_cells(variable);
  // A list's shown value is its element's: the element lets go of it too, or it would keep
  // the freed block (and its shape) for the next time it is shown. A value a waiting cell
  // took leaves the element's members with the list, as a freed value does: the store back
  // rebuilds the element's records from the variable, which would otherwise name none.
  const bool element_members = (variable->flags & kVariableList) && variable->cursor;
  if (!variable_release_shown_element_value(variable)) {
    variable_release(current_program, variable, true, element_members);
  }
  variable->data = nullptr;
  variable->flags &= ~(kVariableOwnsData | kVariableAdopted | kVariablePackedList);
  variable_forget_shape(variable);
}

void let_go_of_block(Variable* variable) {
  variable->flags &= ~kVariableAdopted;
  variable->data = nullptr;
  variable_forget_shape(variable);
}

// An element of an array or an item of a packed list named by index (a%[i], a column's
// a.x$[i], m%[i]) whose cell holds no address as its number: an element's text goes and its
// slot reads 0, as free through a walk's result showing the slot does; a number, a record or
// an item (which has no empty state) has nothing of its own to let go of. The array or list
// stays, though its first slot lies at its data. True when the cell named one.
bool free_named_element(const ValueCell* cell, Variable* variable) {
  if (!variable || !cell->data || cell->number != 0.0 || (variable->flags & kVariableList) ||
      !(variable->element_count || (variable->flags & kVariablePackedList))) {
    return false;
  }
  if (variable->flags & kVariablePackedList) return true;
  void* slot = platform::pointer_from(cell->data);
  if (cell->text && slot_holding(variable, cell->text) == slot) store_value_at(slot, variable, nullptr, 0, 0);
  return true;
}

void free_one(ValueCell* cell) {
  Variable* variable = cell->variable;
  if (variable && (variable->flags & kVariableObject)) {
    object_destroy(current_program, variable);
    return;
  }
  if (free_named_element(cell, variable)) return store_value_back(variable);
  void* pointer = variable && (variable->flags & kVariableAdopted)
                      ? variable->data
                      : platform::pointer_from(static_cast<uint32_t>(cell_to_int(cell)));
  // A variable may show what another holds: a walk's view of an item, an element or a
  // record, and the text a viewed slot names. That block is its owner's, who would read
  // it freed: the variable lets go of it.
  Variable* slot_holder = nullptr;
  const bool view = variable && variable_shows_borrowed_data(variable, &slot_holder);
  void* viewed_slot = view && slot_holder ? slot_holding(slot_holder, pointer) : nullptr;
  if (pointer) {
    if (!variable) {
      free_tracked(pointer);
    } else if (pointer == variable->data) {
      if (variable->flags & kVariableOwnsData) {
        release_variable_value(variable);
      } else {
        if (!view) free_tracked(pointer);
        let_go_of_block(variable);
      }
    } else if (void* slot = slot_holding(variable, pointer)) {
      // A text a pointer slot of the variable holds (a typed variable's, an array
      // element's): the slot lets go of it and reads 0, or it would name the freed block.
      store_value_at(slot, variable, nullptr, 0, 0);
    } else if (viewed_slot) {
      // The same for a walk's result viewing the slot, as free(a%[i]) would.
      store_value_at(viewed_slot, slot_holder, nullptr, 0, 0);
    } else if (view && cell->text == pointer) {
      let_go_of_block(variable);
    } else if (cell->number != 0.0 || cell->data) {
      // The variable holds an address as its number.
      free_tracked(pointer);
    } else if (variable->data && (variable->flags & kVariableOwnsData)) {
      // The address is the cell's own text, a copy of the variable's value (a text read
      // out of its typed block): the variable's value goes, not the copy.
      release_variable_value(variable);
    }
    // Else the cell's text is a copy kept for it of a value the variable no longer holds
    // (an earlier argument freed it, as in free(w$, w$)): no block of the script's.
  }
  if (variable) store_value_back(variable);
}

void builtin_free() {
  ValueCell* mark;
  if (!stack_take_mark(current_program, &mark)) return;
  while (current_program->stack_top && current_program->stack_top != mark) {
    free_one(stack_pop(current_program));
  }
}

void builtin_malloc() {
  uint32_t size = pop_unsigned();
  push_address(tracked_block(size, 1));
}

void builtin_memset() {
  uint32_t count = pop_unsigned();
  int32_t value = pop_integer();
  uint32_t address = pop_address();
  void* block = platform::pointer_from(address);
  if (count) std::memset(block, value & 0xFF, count);
  stack_push_value(block, 0, nullptr, 0);
}

void builtin_memchr() {
  uint32_t count = pop_unsigned();
  int32_t value = pop_integer();
  uint32_t address = pop_address();
  const void* found = count ? std::memchr(platform::pointer_from(address), value & 0xFF, count) : nullptr;
  push_address(found);
}

void builtin_memcmp() {
  uint32_t count = pop_unsigned();
  uint32_t second = pop_address();
  uint32_t first = pop_address();
  int result = count ? std::memcmp(platform::pointer_from(first), platform::pointer_from(second), count) : 0;
  stack_push_number(current_program, result);
}

void builtin_memmove() {
  uint32_t count = pop_unsigned();
  uint32_t destination = pop_address();
  uint32_t source = pop_address();
  if (count) std::memmove(platform::pointer_from(destination), platform::pointer_from(source), count);
  stack_push_uint(destination);
}

void builtin_memcpy() {
  uint32_t count = pop_unsigned();
  uint32_t source = pop_address();
  uint32_t destination = pop_address();
  if (count) std::memmove(platform::pointer_from(destination), platform::pointer_from(source), count);
  stack_push_uint(destination);
}

void builtin_memsize() { stack_push_uint(alloc_block_size(platform::pointer_from(pop_address()))); }

// The bytes of a text before its terminator (two a character for UTF-16); a heap block
// (a zero-sized one, or one filled to its end) ends the text at its size.
uint32_t text_length(const void* text, bool wide) {
  if (!wide) return block_text_length(static_cast<const char*>(text));
  uint32_t limit = 0;
  if (!alloc_block_known(text, &limit)) limit = UINT32_MAX;
  uint32_t units = 0;
  for (const auto* unit = static_cast<const char16_t*>(text); (units + 1) * 2 <= limit && *unit; ++unit) ++units;
  return units * 2;
}

void builtin_sizeof() {
  ValueCell* cell = stack_pop(current_program);
  uint32_t size;
  if (Variable* variable = cell->variable) {
    if (variable->element_count) {
      size = variable->type_code ? variable->element_count * type_size(variable->type_code) : 0;
    } else if (variable->type_code == 0) {
      // A text variable without a block has no characters to count.
      size = variable->data ? text_length(variable->data, variable->flags & kVariableWideText) : 0;
    } else if (variable->type_code >= -9 && variable->type_code <= -1) {
      size = type_size(variable->type_code);
    } else {
      size = variable->type_code < 0 ? 0u - static_cast<uint32_t>(variable->type_code)
                                     : static_cast<uint32_t>(variable->type_code);
    }
  } else {
    size = cell->text ? text_length(cell->text, cell->flags & kCellWideText) : 8;
  }
  if (cell->data) size = 8;
  stack_push_uint(size);
}

void builtin_size() {
  ValueCell* cell = stack_pop(current_program);
  uint32_t size = cell->text ? alloc_block_size(cell->text) : 8;
  if (cell->data) size = 8;
  stack_push_uint(size);
}

}  // namespace

__attribute__((no_sanitize_address)) double raw_read_typed(uint32_t address, int32_t type_code) {
  switch (type_code) {
    case -9: return static_cast<double>(read_at<int64_t>(address));
    case -8: return read_at<double>(address);
    case -5: return read_at<uint32_t>(address);
    case -4:
    case -3: return read_at<int32_t>(address);
    case -2: return read_at<int16_t>(address);
    case -1: return read_at<uint8_t>(address);
    default: return 0;
  }
}

namespace {

// One unit at address. The reads below step the address as a number, not a pointer: a
// wild text near the top of memory wraps to address 0, where the fault guard stops it,
// instead of making an overflowing pointer.
template <typename Unit>
[[gnu::always_inline]] __attribute__((no_sanitize_address)) inline Unit raw_unit(uint32_t address) {
  return *platform::pointer_from<const volatile Unit>(address);
}

// Inlined, so a report names the raw read that asked for the text.
template <typename Text>
[[gnu::always_inline]] __attribute__((no_sanitize_address)) inline Text raw_read_terminated(uint32_t address) {
  using Unit = typename Text::value_type;
  Text text;
  for (Unit unit; (unit = raw_unit<Unit>(address)) != 0; address += sizeof(Unit)) text.push_back(unit);
  return text;
}

}  // namespace

__attribute__((no_sanitize_address)) void raw_read_bytes(uint32_t address, void* bytes, uint32_t count) {
  // Byte by byte through a volatile source: a memcpy call would be checked by the
  // sanitizer's interceptor all the same.
  auto* target = static_cast<uint8_t*>(bytes);
  for (uint32_t index = 0; index < count; ++index) target[index] = raw_unit<uint8_t>(address + index);
}

// Unit by unit, as raw_read_bytes: strlen would be checked by the interceptor.
__attribute__((no_sanitize_address)) std::string raw_read_text(uint32_t address) {
  return raw_read_terminated<std::string>(address);
}

__attribute__((no_sanitize_address)) std::u16string raw_read_wide_text(uint32_t address) {
  return raw_read_terminated<std::u16string>(address);
}

namespace {

void builtin_peek() {
  int32_t type_code = pop_integer();
  uint32_t address = pop_address();
  if (type_code >= -9 && type_code <= -1) {
    stack_push_number(current_program, raw_read_typed(address, type_code));
    return;
  }
  // Other codes read the word at the address as the address of a text, never more than
  // the eight bytes a number holds.
  uint32_t size = type_code < 0 ? 0u - static_cast<uint32_t>(type_code) : static_cast<uint32_t>(type_code);
  if (size > 8) size = 8;
  auto* copy = static_cast<char*>(crt::calloc(9, 1));
  if (!copy) return;
  raw_read_bytes(read_at<uint32_t>(address), copy, size);
  context_own_allocation(current_program, copy, current_program->call_depth, 32);
  stack_push_value(copy, 0, nullptr, 0);
}

void builtin_poke() {
  int32_t type_code = pop_integer();
  ValueCell* value = stack_pop(current_program);
  const double number = cell_number(value);
  const void* text = value->text;
  const bool value_wide = (value->flags & kCellWideText) != 0;
  uint32_t address = pop_address();
  switch (type_code) {
    case -9: write_at<int64_t>(address, truncate_to_int64(number)); return;
    case -8: write_at<double>(address, number); return;
    case -5: write_at<uint32_t>(address, static_cast<uint32_t>(truncate_to_int(number))); return;
    case -4:
    case -3: write_at<int32_t>(address, truncate_to_int(number)); return;
    case -2: write_at<int16_t>(address, static_cast<int16_t>(truncate_to_int(number))); return;
    case -1: write_at<uint8_t>(address, static_cast<uint8_t>(truncate_to_int(number))); return;
    default: break;
  }
  uint32_t size = type_code < 0 ? 0u - static_cast<uint32_t>(type_code) : static_cast<uint32_t>(type_code);
  if (text) {
    // A text gives no more than its block (or its characters and terminator); the rest
    // of the field is zeroed rather than read from beyond it.
    uint32_t available = alloc_block_size(text);
    if (available == 0) available = text_length(text, value_wide) + (value_wide ? 2 : 1);
    uint32_t copied = size < available ? size : available;
    std::memcpy(platform::pointer_from(address), text, copied);
    if (copied < size) std::memset(platform::pointer_from<char>(address) + copied, 0, size - copied);
  } else {
    // A number has only its eight bytes to give.
    if (size > 8) size = 8;
    std::memcpy(platform::pointer_from(address), &number, size);
  }
}

uint32_t pop_bits() { return static_cast<uint32_t>(truncate_to_int(pop_number())); }

void builtin_hiword() { stack_push_uint((pop_bits() >> 16) & 0xFFFF); }
void builtin_loword() { stack_push_uint(pop_bits() & 0xFFFF); }
void builtin_hibyte() { stack_push_uint((pop_bits() & 0xFF00) >> 8); }
void builtin_lobyte() { stack_push_uint(pop_bits() & 0xFF); }

uint64_t pop_double_bits() {
  double number = pop_number();
  uint64_t bits;
  std::memcpy(&bits, &number, sizeof bits);
  return bits;
}

void builtin_hi() { stack_push_uint(static_cast<uint32_t>(pop_double_bits() >> 32)); }
void builtin_lo() { stack_push_uint(static_cast<uint32_t>(pop_double_bits())); }

// The value argument of a typed write; a number needs no conversion call.
int32_t pop_value_integer() {
  const ValueCell* cell = stack_pop(current_program);
  return truncate_to_int(cell->text ? cell_number(cell) : cell->number);
}

void builtin_setint() {
  int32_t value = pop_value_integer();
  write_at<int32_t>(pop_address(), value);
}
void builtin_getint() { stack_push_number(current_program, read_at<int32_t>(pop_address())); }
void builtin_setbyte() {
  uint32_t value = pop_unsigned();
  write_at<uint8_t>(pop_address(), static_cast<uint8_t>(value));
}
void builtin_getbyte() { stack_push_number(current_program, read_at<uint8_t>(pop_address())); }
void builtin_setshort() {
  int32_t value = pop_value_integer();
  write_at<int16_t>(pop_address(), static_cast<int16_t>(value));
}
void builtin_getshort() { stack_push_number(current_program, read_at<int16_t>(pop_address())); }
void builtin_setdouble() {
  double value = pop_number();
  write_at<double>(pop_address(), value);
}
void builtin_getdouble() { stack_push_number(current_program, read_at<double>(pop_address())); }

}  // namespace

void register_memory_builtins() {
  const struct {
    const char* name;
    BuiltinHandler handler;
  } kBuiltins[] = {
      {"new", builtin_new},         {"wnew", builtin_wnew},       {"resize", builtin_resize},
      {"free", builtin_free},       {"malloc", builtin_malloc},   {"memset", builtin_memset},
      {"memchr", builtin_memchr},   {"memcmp", builtin_memcmp},   {"memmove", builtin_memmove},
      {"memcpy", builtin_memcpy},   {"memsize", builtin_memsize}, {"sizeof", builtin_sizeof},
      {"size", builtin_size},       {"peek", builtin_peek},       {"poke", builtin_poke},
      {"hiword", builtin_hiword},   {"loword", builtin_loword},   {"hibyte", builtin_hibyte},
      {"lobyte", builtin_lobyte},   {"hi", builtin_hi},           {"lo", builtin_lo},
      {"setint", builtin_setint},   {"getint", builtin_getint},   {"setbyte", builtin_setbyte},
      {"getbyte", builtin_getbyte}, {"setshort", builtin_setshort}, {"getshort", builtin_getshort},
      {"setdouble", builtin_setdouble}, {"getdouble", builtin_getdouble},
  };
  for (const auto& builtin : kBuiltins) builtin_register(builtin.name, builtin.handler);
}
