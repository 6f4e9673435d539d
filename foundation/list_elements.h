// Element chains of list variables: counting, indexing, inserting, removing (safely
// under a FOREACH standing on the element), moving, splitting and freeing.
#pragma once

#include <cstdint>

#include "foundation/variable.h"

struct IterationState;
struct Variable;
struct ProgramContext;

// A FOREACH loop state: the third field heads the loop's cursor nodes, innermost first.
struct IterationCursor {
  ListElement* element;
  uint32_t moved;  // kCursorOn... once the element was removed and the cursor moved to a neighbour
  IterationCursor* next;
  uint32_t call_serial;  // the call whose loop this cursor is
  // The running walks' cursors, newest first: the loop's state, the program and loop
  // level it runs at, and its neighbours in that list.
  IterationState* state;
  ProgramContext* program;
  int32_t depth;
  IterationCursor* open_older;
  IterationCursor* open_newer;
  // The thread whose walk this is (foundation/thread_machine.h): threads running the same
  // FOREACH walk with cursors of their own.
  const void* machine;
  // A walk of an array, packed list or structure: what it started on (the block, or the
  // member list) and the result variable that views it in place. A block walk whose block
  // went, or whose variable holds another value, ends at its next pass. A list walk keeps
  // its result too, which views the element's block in place.
  uint32_t walk_kind;
  const void* walked_block;
  const void* walked_members;
  Variable* walked_result;
  // The variable walked: a structure array walk's result copies the texts of its last
  // record from it when the walk ends (read only while walk_kind is not gone: its block is
  // still the walked one then); a list walk writes its result's array copy back through it.
  Variable* walked_collection;
  bool counted;  // in open_block_walks
  // A list walk whose result took its own copy of an element's array: the list variable
  // walked (walked_collection), and (in walked_block) the element's array block at the
  // pass's start. The copy goes back into the element when the pass ends, unless the
  // element went or took another value meanwhile (a release of that block clears it).
  // Set while another walk's copy goes into the same element, or (a packed list walk) while
  // the item its result viewed takes a new value.
  bool refresh;
  // A list walk whose element let go of the array the result copied (it took a new value
  // through the list variable): the result takes the new array once the value is whole.
  bool element_replaced;
  // The element's array bytes at the pass's start (its slots, for texts their blocks'
  // addresses): a store into the element by another way meanwhile (through the list
  // variable) changes them, and then the element keeps it. Grown, never shrunk, per walk.
  void* snapshot;
  uint32_t snapshot_size;
  uint32_t snapshot_capacity;
};
struct IterationState {
  uint32_t first_word;
  uint32_t second_word;
  IterationCursor* cursors;
};

// Where a cursor stands after its element was removed: on the element's successor (or on
// nothing, when the whole chain went), or on its predecessor when it had no successor.
constexpr uint32_t kCursorOnSuccessor = 1;
constexpr uint32_t kCursorOnPredecessor = 2;

// Loop states whose cursors stand on list elements. No element records the walks that
// stand on it: removing an element moves the cursors of registered states off it, and
// freeing a chain leaves them on nothing, so a walk never reads a freed element.
// Registering is idempotent; false when memory runs out (the state is not registered).
bool list_walk_register(IterationState* state);

// Open walks whose result views a block in place, and what freeing a block tells them: while
// any is open, the owners of variable and element blocks call walked_block_released before
// the block goes, so a walk's result never reads it and a block walk ends at its next pass.
extern uint32_t open_block_walks;
extern void (*walked_block_released)(const void* block);
// Set while a store gives a list's element a new value: a list walk's result that viewed
// the old value keeps a copy of it, as it keeps the last value at the walk's end, instead
// of showing nothing.
extern bool walked_results_keep_value;
inline void note_block_released(const void* block) {
  if (open_block_walks && walked_block_released) [[unlikely]] walked_block_released(block);
}
// The same for a block whose owner lets go of it for someone else (a waiting operand, a
// copy into the element): a result that viewed it keeps its own copy.
inline void note_block_released_keeping_views(const void* block) {
  if (!open_block_walks) return;
  const bool keeping = walked_results_keep_value;
  walked_results_keep_value = true;
  note_block_released(block);
  walked_results_keep_value = keeping;
}
// What a store tells the walks, only while walks are open:
// - A list walk's result keeps a copy of the array of the element it stands on, kept in step
//   with the element: a store into one of the element's slots by another way (through the
//   list variable, l%[2] = 30) is made in that copy too, so the copy the pass writes back at
//   its end holds both stores.
// - A packed list walk's result views its item in place: a store of a number or a text into
//   the result goes into the item, held by the packed list. True when it did (the caller
//   stores nothing more).
// - A packed item given a new value, by the walk's result or by index (m%[1] = "x"): the
//   results viewing it let go of the old value before it goes (walked_item_leaving, true
//   when any did) and view the item anew after (walked_item_taken), so none reads a text's
//   address as the item's number.
extern void (*walked_element_slot_stored)(const ListElement* element, const void* slot, void* text, double number,
                                          int32_t size);
// - A store into a slot of a list walk's copy of its element's array is made in the element
//   too, so a read or compound store through the list variable in the same pass sees it.
extern void (*walked_copy_slot_stored)(Variable* copy, const void* slot, void* text, double number, int32_t size);
// - A variable given a new value or shape as a whole by a built-in or a copy (dim, redim,
//   strtoarray, struct, free, an array or structure copied in): a list walk's result gives
//   it to its element at once, and a list variable standing on an element gives it to the
//   results of the walks standing there.
extern void (*walked_value_given)(Variable* variable);
// - A whole number, text or packed list a store operator gave a list walk's result, or the
//   list variable's current element: between plain values, the element the walk stands on
//   and the result read the same. Told by the operators, not by set_variable: a built-in
//   builds a value in steps, and its store back tells the walks at its end.
extern void (*walked_plain_value_stored)(Variable* variable);
// - A store into a member (at any depth) of a list walk's copy of its element's structure is
//   made in the element's member too, and one into the element's member through the list
//   variable standing on it in the copy (slot: the array slot stored, else null).
extern void (*walked_member_stored)(Variable* member, const void* slot, void* text, double number, int32_t size);
// A store into a walk's result that shows a slot it does not own: a number or a text (list
// null), or a list (into a packed item only), goes into the slot, held by the slot's owner.
// True when it did (the caller stores nothing more).
extern bool (*walked_item_stored)(Variable* result, void* text, double number, int32_t size, const void* list);
// The variable whose reference list holds the blocks of the slot a walk's result shows, at
// any depth (a walk over another walk's result gives the outermost owner): the array, the
// member's structure, the packed list walked. Null for a variable that shows no slot of an
// open walk. A text stored through a view hangs on this list, and a read resolves there.
extern Variable* (*walked_view_owner)(const Variable* view);
// Whether a store at typed (null: the variable's own value) names the value a view shows
// rather than an item of a nested list it shows (whose first item lies at its data).
inline bool store_names_shown_value(const Variable* view, const void* typed) {
  return !typed || (typed == view->data && !(view->flags & kVariablePackedList));
}
extern bool (*walked_item_leaving)(const void* item);
extern void (*walked_item_taken)(const void* item);
// Whether result is an open walk's result: what it shows without owning is the walked
// variable's, whatever marks it took from it (a block from new keeps its adopted mark).
// slot_holder is set to the variable whose slot an array or member walk's result views
// (the array, the member): the texts such a slot names hang on that variable's list, not
// on the result's. Null for other walks.
extern bool (*walked_result_view)(const Variable* result, Variable** slot_holder);
// Whether the variable shows data it neither owns nor was given: a walk's result, or a
// variable viewing another's block. slot_holder as walked_result_view sets it. A built-in
// that frees or takes such data as the variable's own frees it under its owner.
bool variable_shows_borrowed_data(const Variable* variable, Variable** slot_holder);
void list_walk_unregister(IterationState* state);

// Number of elements of the chain element belongs to; 0 for null.
uint32_t list_element_count(ListElement* element);
// Index of element in its chain; -1 for null.
int32_t list_element_count_from(ListElement* element);
// The index-th element from the first; past the end the last, below 1 the first.
ListElement* list_element_at(ListElement* element, int32_t index);
// New zeroed elements: after the last of the chain (alone for null), in front of the
// given one, or between the given one and its predecessor. Null without memory.
ListElement* list_element_append(ListElement* element);
ListElement* list_element_prepend(ListElement* first);
ListElement* list_element_insert_before(ListElement* element);
// Frees the element and all it owns; a registered walk standing on it moves to a neighbour.
// Gives the successor, else the predecessor (null when it was alone).
ListElement* list_element_remove(ListElement* element);
// Moves the element at index a to index b; *chain follows when it named the element at b.
ListElement* list_element_move(ListElement** chain, int32_t a, int32_t b);
ListElement* list_element_next(ListElement* element);
ListElement* list_element_prev(ListElement* element);
// Frees the whole chain; owned data only with free_data.
void list_element_chain_free(ListElement* element, bool free_data);
// Detaches the tail starting at index; *chain becomes the element before it (or null).
// A registered walk standing on the tail moves to that element, as after a removal.
ListElement* list_element_split(ListElement** chain, int32_t index);

// Frees what an element's info records hold and the records themselves.
void element_info_free(ListElement* element);
void struct_info_free(ListElement* element);
