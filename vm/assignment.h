// Assignment: "=" with its store dispatch over the kinds of value and target, the fused
// assignments, multiple assignment "M=", "__set_push" and "validint".
#pragma once

#include <cstdint>

#include "foundation/list_elements.h"
#include "foundation/value_cell.h"
#include "foundation/variable.h"
#include "foundation/variable_store.h"

// One-shot: the next assignment pushes the assigned variable's value, then clears it.
extern uint8_t push_after_assign;

// Hooks of the packed-list layer for stores into one item of a packed list; while they
// are null such a store keeps the item's old content.
struct PackedItemStore {
  // Frees the item's old content and stores a registered copy of text, or the number.
  void (*set_value)(void* item, void* text, double number, ReferenceNode** references);
  // Frees the item's old content and stores a registered deep copy of list.
  void (*set_list)(void* item, void* list, ReferenceNode** references);
};
extern PackedItemStore packed_item_store;

// The variable the current instruction's text names, resolved as a variable push
// resolves it: cached in the instruction's extension, found or declared on a miss, and
// its alias chain followed unless alias_follow_suppressed is set (which it clears).
Variable* instruction_variable();
// Where a fused instruction reads or writes its variable: the data block of a typed,
// owned, packed-list or adopted-data variable, else null.
void* variable_typed_address(const Variable* variable);

// The byte size of a value's text: its block's size, or (for a text that is no heap
// block) its length with the terminator, so a copy never reads past the text.
int32_t text_block_size(const void* text, bool wide);
// Whether a store target's element address (taken before its value was worked out) still
// lies in the variable's array or packed list; else a run-time error and false.
bool store_target_live(const Variable* variable, const void* typed);
// The same check for an element's value read through its address after script code ran
// (an argument bound once the later arguments were worked out).
bool read_source_live(const Variable* variable, const void* typed);

// A store into the list element that a read by index named (a cell with kCellElementOffset
// and its list_element): for the focus's life the list variable shows that element, so the
// store writes there, and then its own cursor again. When the element left the list while
// the right side ran, live() is false after the error the other stores give. A read
// (a copy out of the element) reports nothing: its cell still holds the number or text read.
class ListElementFocus {
 public:
  ListElementFocus(Variable* variable, uint32_t cell_flags, ListElement* element, bool read = false);
  ~ListElementFocus();
  ListElementFocus(const ListElementFocus&) = delete;
  ListElementFocus& operator=(const ListElementFocus&) = delete;
  bool live() const { return live_; }

 private:
  Variable* list_ = nullptr;
  ListElement* shown_ = nullptr;
  bool live_ = true;
};

// A plain variable shows its text as UTF-16 exactly while it holds UTF-16 text; typed
// slots (into_slot: an element's or field's), structures, arrays and lists keep their own
// width.
void mark_text_width(Variable* variable, const ValueCell* value, bool into_slot);

// Stores value into the target cell's variable by the kinds of both (the dispatch of "=").
void assign_cell(ValueCell* target, ValueCell* value);
// When push_after_assign is set: pushes the variable's value (the end of its alias chain
// unless alias_follow_suppressed is set) as a variable cell and clears the switch.
void push_assigned_value(Variable* variable);

// The place a store whose value the expression uses writes to, taken before the store:
// the variable, and for an element of an array or an item of a packed list its address
// with the element's index, by which the place is found again after a setter the store
// ran moved or freed the array. Only a store whose value is used takes an address.
struct StorePlace {
  Variable* variable;
  void* slot;
  ElementPlace element;
};
// The place of a store into the variable at typed, the address a target cell's element
// read gave (null for the variable itself).
StorePlace place_of_used_store(Variable* variable, void* typed);
// Inline so that a store whose value no expression uses (the switch is off: nearly every
// store) makes no call for its place; the switch is read again after the store.
inline StorePlace store_place(Variable* variable, void* typed) {
  if (!push_after_assign) return StorePlace{variable, nullptr, {}};
  return place_of_used_store(variable, typed);
}
// When push_after_assign is set: pushes the value of the place stored, as a read of it
// would (an element's cell names its address), and clears the switch. A place the store
// lost (its element re-dimensioned away) gives 0; the variable itself is pushed as
// push_assigned_value pushes it.
void push_used_place_value(const StorePlace& place);
inline void push_place_value(const StorePlace& place) {
  if (push_after_assign) push_used_place_value(place);
}
// When push_after_assign is set: a store that lost its place stored nothing, and the value
// the expression uses is the number 0; clears the switch.
void push_nothing_stored();

// "=": pops the value, then the target, and stores.
void op_assign();
// "=2": pops the value and stores it into the instruction's variable; a non-zero operand
// makes the target by-reference.
void op_assign2();
// "=3": stores the instruction's number into its variable.
void op_assign3();
// "=4": stores the text whose address the instruction's number holds.
void op_assign4();
// "=5": pops a target and stores the instruction's constant (its text, else its number);
// never pushes.
void op_assign5();
// "M=": pops the count, the values above the innermost mark and as many targets; the
// first target receives the first value, missing values are the number 0.
void op_massign();
// "__set_push": the next assignment yields its value.
void op_set_push();
// "validint": 1 when every argument reads as a number (and there is one), else 0.
void op_validint();

// Registers "=", "M=", "__set_push" and "validint" by name and marks "=4" as owning the
// text its operand addresses.
void register_assignment_handlers();
