// Storing values into variables and reading them back: plain values, typed slots of
// every type code, getters and setters, and the mirror between a list variable and
// its current element.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/list_elements.h"
#include "foundation/variable.h"

// The marks a list variable takes from the element it shows, the value's and no other.
constexpr uint32_t kListShownValueBits = kVariableOwnsData | kVariableWideText | kVariableStructure |
                                         kVariablePackedList | kVariableObject | kVariableAdopted;

// Stores a text or data pointer (null: none) and a number. size is the byte count to
// copy, -1 to adopt the pointer. typed_address, when given, is the slot to write with the
// variable's type code. A read-only variable is left alone; a setter decides the value.
void set_variable(Variable* variable, void* text, double number, void* typed_address, int32_t size);
// A structure member shows a field of its owner's record only while the owner holds that
// record: a structure whose data, at the member's offset, is where the member points, with
// the field inside the record. A variable of no owner, or one that holds a block or list
// of its own, passes.
bool member_is_attached(const Variable* member);
// Whether a slot of the type code holds a text's address (a text the variable's reference
// list owns) rather than a value.
bool is_pointer_slot(int32_t type_code);
// The same, reporting a run-time error for a member whose structure was replaced.
bool member_check_attached(const Variable* member);
// Makes a member that is about to show its slot in its structure's record let go of a
// value of its own (a text block, a packed list, a copied record): owned, that value
// would make it pass as attached while it points into the structure's block. False for a
// member that keeps its value (an object it owns, a list): it must not be repointed.
bool member_drop_own_value(Variable* member);

// True for a variable that set_variable would give a number (with no text and no typed
// address) by writing its number field alone: no setter, type, data, list, structure,
// object, array or owner, and not read-only. The run loop's counters take this path.
[[gnu::always_inline]] inline bool variable_takes_plain_number(const Variable* variable) {
  constexpr uint32_t kNotPlain = kVariableOwnsData | kVariableObject | kVariableList | kVariablePackedList |
                                 kVariableStructure | kVariableAdopted;
  return !(variable->flags & kNotPlain) && !variable->data && !variable->setter && !variable->type_code &&
         !variable->owner && !variable->element_count && !variable->read_only;
}

// True for a variable whose typed slots (an array's elements) hold plain numbers: a
// numeric type code, no getter or setter, no owned blocks (its own or an owner's
// references), and not a list, packed list, structure or adopted block. Such a slot is read
// and written as the bare number, which is what the full paths do for it.
inline bool variable_slots_hold_numbers(const Variable* variable) {
  constexpr uint32_t kNotPlain = kVariableList | kVariablePackedList | kVariableStructure | kVariableAdopted;
  const int32_t code = variable->type_code;
  return code >= -9 && code <= -1 && code != -7 && code != -6 && !variable->getter && !variable->setter &&
         !variable->references && !variable->owner && !(variable->flags & kNotPlain);
}

// ---- Values held while script code runs ----
// An instruction or built-in may hold a value, an address or a handle (an operand or an
// argument waiting on the value stack, a store target's element address, the arguments it
// took) while script code runs before it uses them: a function in a later argument or
// operand, a method, a destroy method run by a release, code run by evalstring, the
// unwinding after an error. That code may replace, free or re-dimension what was taken.
// One rule: what is held either stays owned for its holder or is looked up again after
// the code ran, and the value taken first is the one used (or a run-time error where no
// value can be had).
// - Cells on a value stack show values by pointer. Every release of a variable's value
//   that replaces or drops it (set_variable, variable_clear_value, and so every built-in
//   giving a variable a new value or kind, a call's end releasing its locals) goes through
//   the keep below: a block a cell still shows is kept until that cell is gone.
// - Arguments a list built-in takes are its own copies where it only names variables
//   (script code it runs pushes onto popped cells), and stay on the stack while add and ins
//   read their values, so what a store replaces meanwhile is kept for them (ListArguments).
// - A store target's element address is checked against the variable's storage when the
//   store happens (store_target_live), a structure member against its owner
//   (member_check_attached).
// - A program run on its caller's stack cannot pull its caller's cells (stack_floor).
// - A structure member that owns an object, or is a list, keeps that value whatever its
//   structure's block does (resized, laid out anew, freed, replaced): it is never pointed
//   at a slot (member_drop_own_value), so the object goes once, with the member's own
//   release, and nothing reads it through the old block.
// - A list walk's result views an element's value in place only when it can copy it whole
//   once the element lets go of it (a text, a packed list with its nested lists); any
//   other value (a record, an array whose texts its reference list holds, an object) is
//   the result's own copy each pass, so no release of the element or its list leaves the
//   result showing a part of it. An array's copy stands for the element: it goes back into
//   the element when the pass ends, unless the element went, took another value or was
//   stored into another way meanwhile. A packed list walk's result shows a text item or a
//   nested list in place, and keeps its own copy of it (a number item: the number) when
//   the list or the item goes while the walk stands on it.
// The cost stays off the hot paths: a push copies a pointer, a release walks the stacks
// only when it frees an owned block, and a store to an element compares its address
// with the block's bounds.

// ---- Texts kept for waiting cells ----

// A cell pushed from a variable shows the variable's text block by pointer. A store that
// replaces that text while such a cell still waits on a value stack (a call further right
// in the expression stored into the variable, in this program or in another one: '%'
// names are shared) keeps the old block here instead of freeing it. Non-null while any is
// kept; the hooks below are called only then.
struct KeptText;
extern KeptText* kept_texts;

struct ProgramContext;
struct ThreadMachine;
// At a loop pass or a call's end in program: frees the blocks no cell of its stack can show
// any more (the cell that showed one is above the top, or shows something else now).
void kept_texts_release(ProgramContext* program);
// Before a built-in gives the variable a new value: an owned plain text of the variable,
// or of an element of its list, that a waiting cell of a stack shows is kept for that cell
// (freed once no cell can show it) instead of being freed under it.
// Each element of a list is kept: only before the whole list goes.
struct Variable;
void variable_keep_texts_for_cells(Variable* variable);
// The same before a release that keeps a list's binding (the variable's shown value alone
// goes: dim, type, new, struct, newobject on a list): of a list's elements only the shown
// one's value is kept. Keeping another element's would take its texts from it while it
// stays in the list.
void variable_keep_shown_texts_for_cells(Variable* variable);
// Before a list variable's current element takes a new value: the value it showed (owned
// by the element: a text, a block, a packed list, an object, with the blocks its reference
// list holds) is released, kept for waiting cells as a text is; so is a value an object's
// destroy method run by the release gives the element. False, releasing nothing, when the
// variable shows no value its element owns.
bool variable_release_shown_element_value(Variable* variable);
// Before a store into a packed list's item lets go of the nested list it holds: when a
// waiting cell shows that list, its whole tree is kept for the cells, its blocks leave
// references, and the result is true (the item lets go of it without a free). Else
// false, and the texts and nested lists of the tree a cell shows by themselves are kept
// alone and taken out of it, so that its free passes them by.
struct ReferenceNode;
bool packed_list_keep_replaced_for_cells(void* list, ReferenceNode** references);
// Before one element of a list goes or takes another value (del, copy): its value, as
// variable_keep_texts_for_cells keeps each element's, is kept for the waiting cells that
// show it, and the element lets go of it. A variable showing the element reloads it after.
struct ListElement;
void list_element_keep_value_for_cells(ListElement* element);
// The cells of program's stack are going (its end, clearstack): its kept blocks go too.
// Only the running thread's: the cells of other threads lie in chains of their own.
void kept_texts_drop(ProgramContext* program);
// The records of a thread's cells (machine, see foundation/thread_machine.h), of program's
// stack, or both, go with their blocks: the thread ended, or the program's cells went. A
// null machine or program stands for any.
void kept_texts_drop_machine(const void* machine, ProgramContext* program);
// ---- The release point ----
// Every block a script value can show (texts narrow and wide, arrays and their texts,
// structure records and columns, packed lists and their items, list elements' values,
// the old block of a resize) goes back to the heap through release_value_block, which
// keeps it while a holder may still show it: a cell waiting on a value stack (the kept
// texts above, or the running depth over a deep stack), or a built-in that registered it
// with HeldValueBlocks while it runs script code. The last holder's end frees it.
// scripts/check-release-point.sh lists any other code that frees or reallocates one.
enum class ValueBlockRelease {
  kAskCells,       // the stacks are looked at: a cell may show the block
  kCellsAnswered,  // the caller asked the cells already (the keep before a release)
};
void release_value_block(void* block, ValueBlockRelease how);
// Frees a block its variable lets go of (an object's class name) unless a waiting cell of
// a stack shows it: then it is kept for that cell as above.
void free_block_kept_for_cells(void* block);

// Blocks a built-in still reads after it runs script code (a window procedure, a setter, a
// destroy method): registered for the object's lifetime, a release meanwhile (on any
// thread) defers them to its end. Scoped: a thread's holds nest and end in the reverse
// order they began; the holds of other threads are their own and end when they do.
class HeldValueBlocks {
 public:
  HeldValueBlocks();
  HeldValueBlocks(const HeldValueBlocks&) = delete;
  HeldValueBlocks& operator=(const HeldValueBlocks&) = delete;
  ~HeldValueBlocks();
  void hold(const void* block);

 private:
  ThreadMachine* thread_;  // the holding thread's record, which outlives its holds
  size_t first_;
};
// The thread stops running script code: the holds its record still names end (a way out
// that skipped their ends), and the deferred blocks no other hold names go.
void held_blocks_let_go(ThreadMachine* thread);

// A variable that names an object lets go of its copy of the class name (freed, or kept
// for the cells that show it) and names no object any more.
void variable_let_go_of_class_name(Variable* variable);

// set_variable on the visible variable of that name, declared when missing. Null (and
// nothing stored) for a name without a type character.
Variable* set_variable_by_name(const char* name, void* text, double number, void* typed_address, int32_t size);

// A plain variable (no setter, type, list, structure, object or array) takes block, an
// exact-size text nothing else holds, as its value without a copy. False, taking
// nothing, for any other variable: the caller keeps the block.
bool variable_adopt_text(Variable* variable, void* block, double number);

// Whether an element or field address taken from the variable before script code ran
// (a setter, a getter, a call working out the value) still lies in its storage: the
// array's block, or its records for a column of a structure array; the packed list or one
// of its nested lists; the block or record of any other kind.
bool variable_slot_live(const Variable* variable, const void* slot);

// Where an element address lies in its array, to find it again after script code ran: its
// index and the offset within the element (a field of a record), by the stride then.
struct ElementPlace {
  bool known;
  uint32_t index;
  uint32_t within;
  uint32_t stride;
};
// The place of slot in the variable's array; not known for a packed list, a variable
// without elements or an address before the first element.
ElementPlace element_place(const Variable* variable, const void* slot);
// The address of the same element in the array as it is now; null when the array has no
// such element any more, or elements of another size.
void* element_address_again(const Variable* variable, const ElementPlace& place);

// Reads the value: *text the text or block (null for a number), *number the number.
void get_variable_value(Variable* variable, void** text, double* number, void* typed_address);
// The value as the variable holds it, without running its getter: for a reader that must run
// no script code (the debugger's view of a program stopped inside a statement).
void variable_stored_value(Variable* variable, void** text, double* number, void* typed_address);
// get_variable_value of the visible variable of that name; a missing one is declared and
// reads as nothing. Null for a name without a type character.
Variable* get_value_by_name(const char* name, void** text, double* number, void* typed_address);

// Writes a value into the typed slot at address by the variable's type code (see the
// table of codes); texts stored into pointer slots become owned blocks of the variable.
void store_value_at(void* address, Variable* variable, void* text, double number, int32_t size);
// Writes the number (or, for fixed-length slots, the bytes of copy, which it frees)
// at address with the type code.
void store_typed_value(Variable* variable, void* address, int32_t type_code, void* copy, double number);
// Reads the slot at address with the type code; fixed-length slots give a copy owned
// by the current program (or the address itself for adopted data).
void load_typed_value(Variable* variable, void* address, int32_t type_code, void** text, double* number);

// The list variable shows its cursor element / the element takes the variable's value.
void variable_load_from_element(Variable* variable);
void variable_store_to_element(Variable* variable);
// The checksum of an element with its info records, 31 bits.
uint32_t list_element_checksum(const ListElement* element);

// Points every member of the structure at its slot in the structure's data, recursively.
void relink_struct_members(Variable* structure);

// Sets the number to value when it differs, dropping the owns-data mark.
void variable_set_int(Variable* variable, int32_t value);
// Replace the data: adopt (size -1 or copy false) or take a copy of size bytes.
void variable_set_data(Variable* variable, void* pointer, int32_t size, bool copy);
void variable_set_string(Variable* variable, void* pointer, int32_t size, bool copy);
void variable_set_packed_list(Variable* variable, void* pointer, int32_t size, bool copy);

// Records a block the variable layer made in the memory report while tracking is on.
void track_variable_block(void* block);
