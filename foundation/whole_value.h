// The one copy and the one store of a whole value: a variable's value of any kind, with
// everything it holds, given to another variable or a slot by every path that copies or
// stores one (=, parameters, list fillers, walks).
#pragma once

#include "foundation/variable.h"

struct ProgramContext;
struct ValueCell;

// What a list variable given as the source stands for: the whole list with its chain (a
// parameter, add of a list), or the value its current element holds (=, a walk's copy).
enum class ListSource { kWholeList, kCurrentElement };

// The destination lets go of its value and holds its own deep copy of source's: a number, a
// text, an array with its texts, an array of records, a structure with its members (their
// texts, lists, arrays and arrays of records), a packed list deeply, a block from new, an
// object (constructed anew) or a reference (its own class name). record, when given, names
// the slot of source the value was read through: a record of an array of records is copied
// as a structure of that record, any other slot as the number or text it holds. fresh: the
// destination holds nothing yet (a parameter being bound), so there is nothing to let go.
void whole_value_copy(Variable* destination, Variable* source, const void* record = nullptr,
                      ListSource list = ListSource::kCurrentElement, bool fresh = false);

// A parameter bound by reference names its argument instead of copying it: it becomes an
// alias of source (typed_address, when given, the record of an array of records it was
// read through). An object is named through the parameter's own copy of its class name, so
// the object stays its owner's. parameter holds nothing yet.
void whole_value_bind_reference(Variable* parameter, Variable* source, void* typed_address);

// Whether source holds a whole value (an array, a structure, a packed list, an object), which
// only the one store takes; any other variable gives a number or a text as its cell holds it.
[[gnu::always_inline]] inline bool holds_whole_value(const Variable* source) {
  return source->element_count || (source->flags & (kVariableStructure | kVariablePackedList | kVariableObject));
}

// Where a whole value is stored: a variable (a list variable: its current element, focused by
// the caller), or a slot of it named by typed: an element of an array, a record of an array
// of records, a member's field, an item of a packed list (a walk's result stands for the
// slot it shows). size is the slot's as the caller's plain store would give it.
struct StoreDestination {
  Variable* variable;
  void* typed;
  int32_t size;
  // The fused "=" names the variable itself: its typed address is no element, an object
  // into an array is constructed there and marks nothing.
  bool names_variable;
};

// Stores the whole value a cell shows (value.variable its source, value.data the source's
// element it was read through, value.text that element's bytes) into place, choosing by the
// source's kind once: a record into a record of an array of records or into a variable, a
// structure into a record, through a walk's view of a record, an array, a structure or a
// packed list copied whole, an object constructed anew; a whole value into a packed item is
// refused with a run-time error. by_value is false when either side is a reference: only an
// object into an array is stored then. False when the value goes as the number or text the
// cell holds (the caller's plain store).
bool whole_value_store(const StoreDestination& place, const ValueCell& value, bool by_value = true);

// Stores the value an argument of a list filler (add, ins) brought into
// the list's new element, which the list variable shows: a whole value the one store takes
// (a structure, a record of an array of records, an array or a packed list named whole, a
// list standing for its current element's) with everything it holds. An object is named by
// the element, not made again; a source that script code gave another value after the
// argument was taken gives the value the cell holds. False when the value goes as the
// number or text the cell holds (the caller's plain store).
bool whole_value_store_into_element(Variable* list, const ValueCell& value);

// Stores a record that brings texts of its own (value.references: the bytes of a structure a
// built-in made) into place, handing them over: through a walk's view of a record the record
// walked on takes it, a variable that takes a record in place takes its blocks, any other
// slot gets copies of the texts its bytes reach and the value's go. False when value.text
// is no such record (the caller stores it as it is).
bool whole_value_store_own_record(const StoreDestination& place, ValueCell* value);

// A whole value a function returns, held apart from the callee's variables, which go with
// its call: a variable on a list of its own (its members beside it) that the returned cell
// names, so that the caller's store takes everything the value holds (texts, members,
// lists, arrays, records) as a store from a variable does. Owned by context at depth, whose
// end releases it unless a cell still names it. Null when memory runs out.
Variable* whole_value_detach(ProgramContext* context, Variable* source, uint32_t depth);

// Releases a value whole_value_detach made (holder is the owned record's pointer).
void whole_value_release_detached(void* holder);

// Whether variable is a value whole_value_detach made; its holder is then variable->scope.
bool whole_value_is_detached(const Variable* variable);

// The value holder keeps (the variable a returned cell names).
inline Variable* whole_value_detached_of(const void* holder) { return static_cast<const Variable*>(holder)->next; }
