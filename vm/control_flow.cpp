// Control-flow handlers: branches, FOR and FOREACH loops with their per-loop first pass
// and loop states, CASE slots with bound checks, and TRY blocks over the machine's stack.
#include "vm/control_flow.h"

#include <algorithm>
#include <cstring>

#include "foundation/array_index.h"
#include "foundation/conversion.h"
#include "foundation/hashes.h"
#include "foundation/list_elements.h"
#include "foundation/packed_list.h"
#include "foundation/machine_state.h"
#include "foundation/objects.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/thread_machine.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "foundation/viewed_slot.h"
#include "foundation/whole_value.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/types.h"
#include "vm/assignment.h"
#include "vm/builtin_arguments.h"
#include "vm/builtin_registry.h"
#include "vm/declarations.h"
#include "vm/instruction_list.h"
#include "vm/listing.h"
#include "vm/machine.h"
#include "vm/script_threads.h"

uint8_t while_first_pass = 0;
InstructionNode* pending_forward_link = nullptr;
IterationCursor* open_cursors = nullptr;

// A FOREACH node frees its loop states whenever it is freed, registered or not.
[[maybe_unused]] static const bool loop_chain_owned =
    (instruction_handler_owns_loop_chain(flow::op_foreach, foreach_state_release), true);

namespace {

// ---- First passes, kept per loop ----

// A loop whose INITFOR/INITFOREACH ran and whose FOR/FOREACH has not yet: recorded by the
// loop depth it opened in its program and call, so a loop that runs inside the limit
// expression of another (a called function with its own FOR) cannot consume its record.
struct LoopStart {
  ProgramContext* program;
  CallFrame* frame;
  int32_t depth;
};
constexpr int32_t kLoopStartSlots = 256;
// The running thread's records: each thread has its own levels, so one thread's loop
// never takes another's record (the table is swapped with the thread's machine state).
LoopStart first_loop_starts[kLoopStartSlots];
LoopStart* loop_starts = first_loop_starts;

LoopStart& loop_start_slot(int32_t depth) { return loop_starts[static_cast<uint32_t>(depth) % kLoopStartSlots]; }

void loop_start_record() {
  ProgramContext* program = current_program;
  loop_start_slot(program->call_depth) = LoopStart{program, current_frame, program->call_depth};
}

// True once, on the first pass of the loop opened at the running depth.
bool loop_start_take() {
  ProgramContext* program = current_program;
  LoopStart& slot = loop_start_slot(program->call_depth);
  if (slot.program != program || slot.frame != current_frame || slot.depth != program->call_depth) return false;
  slot = LoopStart{};
  return true;
}

void jump_to_link() {
  InstructionExtension* extension = current_instruction->extension;
  if (extension && extension->link) current_instruction = extension->link;
}

void enter_loop() {
  ++current_program->call_depth;
}

// Frees what was made at the running loop's depth: at a pass's end (pass) what the stack
// may hold may wait for a later pass, at the loop's end nothing waits. Inline: a pass that
// made nothing costs two tests.
[[gnu::always_inline]] inline void release_loop_depth(bool pass) {
  ProgramContext* program = current_program;
  if (program->owned && program->owned->depth != 0) {
    if (pass) context_release_pass(program, static_cast<uint32_t>(program->call_depth));
    else context_release_depth(program, static_cast<uint32_t>(program->call_depth));
  }
  if (kept_texts) [[unlikely]] kept_texts_release(program);
}

[[gnu::always_inline]] inline void release_loop_pass() { release_loop_depth(true); }

// The cells above the innermost mark, top first (at most capacity of them); the stack is
// left at the mark. -1 when there is no mark.
int32_t take_operands(ValueCell** cells, int32_t capacity) {
  ProgramContext* program = current_program;
  ValueCell* mark;
  if (!stack_take_mark(program, &mark)) return -1;
  // One walk: a chain that ends before the mark (script code inside took it) is counted
  // again by the reader that reports it, and the stack stays as it was.
  int32_t count = 0;
  for (ValueCell* cell = program->stack_top; cell != mark; cell = cell->below) {
    if (!cell) [[unlikely]] return stack_count_above_mark(program, mark);
    if (count < capacity) cells[count] = cell;
    ++count;
  }
  program->stack_top = mark;
  return count;
}

// A later pass of FOR over a counter that holds a plain number, with number bounds: the
// step is the store of the number, as set_variable would make it. False (nothing done)
// for every other loop.
inline bool step_plain_counter(ValueCell* const* cells, int32_t count) {
  const bool has_step = count == 4;
  ValueCell* counter = cells[has_step ? 3 : 2];
  Variable* variable = counter->variable;
  if (!variable || counter->text || counter->data || !variable_takes_plain_number(variable)) return false;
  const ValueCell* limit_cell = cells[has_step ? 1 : 0];
  const ValueCell* start_cell = cells[has_step ? 2 : 1];
  if (limit_cell->text || start_cell->text || (has_step && cells[0]->text)) return false;
  const double limit = limit_cell->number;
  const double step = has_step ? cells[0]->number : (limit < start_cell->number ? -1 : 1);
  const double value = counter->number + step;
  variable->number = value;
  if (step > 0 ? value > limit : value < limit) jump_to_link();
  return true;
}

// ---- FOREACH loop states ----

// The record a FOREACH instruction's work word holds: its cursors are the loop states,
// innermost first. A cursor's element is the position: a list element, a packed item, an
// array element or a member node. A list loop's state is registered with the list
// elements while it has cursors, so removals move them.
IterationState* foreach_state(InstructionNode* node, bool create) {
  auto* state = platform::pointer_from<IterationState>(node->work);
  if (!state && create) {
    state = static_cast<IterationState*>(crt::calloc(1, sizeof(IterationState)));
    if (!state) return nullptr;
    state->second_word = platform::address_of(node);
    node->work = platform::address_of(state);
  }
  return state;
}

void open_cursor_unlink(IterationCursor* cursor) {
  if (cursor->open_newer) cursor->open_newer->open_older = cursor->open_older;
  else if (open_cursors == cursor) open_cursors = cursor->open_older;
  if (cursor->open_older) cursor->open_older->open_newer = cursor->open_newer;
  cursor->open_older = cursor->open_newer = nullptr;
}

IterationCursor* push_cursor(IterationState* state) {
  auto* cursor = static_cast<IterationCursor*>(crt::calloc(1, sizeof(IterationCursor)));
  if (!cursor) return nullptr;
  cursor->next = state->cursors;
  state->cursors = cursor;
  cursor->state = state;
  cursor->program = current_program;
  cursor->depth = current_program->call_depth;
  cursor->machine = running_machine;
  cursor->open_older = open_cursors;
  if (open_cursors) open_cursors->open_newer = cursor;
  open_cursors = cursor;
  return cursor;
}

// The cursor goes (the state's innermost one but for a walk that RETURN or an error left
// while a recursion's inner walk of the same loop was also left); a state left without
// cursors stands on no list element.
void settle_result(IterationCursor* cursor);

void drop_cursor(IterationState* state, IterationCursor* cursor) {
  settle_result(cursor);
  IterationCursor** link = &state->cursors;
  while (*link && *link != cursor) link = &(*link)->next;
  if (*link) *link = cursor->next;
  if (cursor->counted) --open_block_walks;
  open_cursor_unlink(cursor);
  crt::free(cursor);
  if (!state->cursors) list_walk_unregister(state);
}

// The running thread's innermost cursor of the loop: the walks of one FOREACH node by
// several threads share its state, each thread's cursors in its own order. With one
// thread the first cursor is it.
IterationCursor* own_cursor(const IterationState* state) {
  const void* machine = running_machine;
  IterationCursor* cursor = state->cursors;
  while (cursor && cursor->machine != machine) cursor = cursor->next;
  return cursor;
}

// The running thread's innermost cursor goes.
void pop_cursor(IterationState* state) {
  if (IterationCursor* cursor = own_cursor(state)) drop_cursor(state, cursor);
}

template <typename T>
T* position_of(const IterationCursor* cursor) {
  return static_cast<T*>(static_cast<void*>(cursor->element));
}
template <typename T>
void set_position(IterationCursor* cursor, T* position) {
  cursor->element = static_cast<ListElement*>(static_cast<void*>(position));
}

// The loop is over: its state goes and the instruction jumps to the exit.
void end_foreach(IterationState* state) {
  pop_cursor(state);
  jump_to_link();
}

// The serial of the running call; cursors carry the one they were made in.
uint32_t running_call_serial() { return current_frame ? current_frame->serial : 0; }

// The state and cursor of this pass: a new cursor on the first pass (or when a later pass
// finds none). A call that left the loop by RETURN or EXIT left its cursor on top; a later
// pass of a caller's loop drops such cursors of calls made after its own. The one record
// per instruction serves every running walk of it: the innermost cursor is this walk's
// only because a first pass never reuses a live one (a recursion's outer walk still
// stands on its own) and later calls' cursors are dropped by their serial.
IterationCursor* pass_cursor(bool first_pass, bool list_loop, IterationState** state_out, bool* fresh) {
  IterationState* state = foreach_state(current_instruction, true);
  *state_out = state;
  if (!state) return nullptr;
  state->first_word = list_loop ? 1 : 0;  // the cursors are list elements
  const uint32_t serial = running_call_serial();
  IterationCursor* own = own_cursor(state);
  if (!first_pass) {
    while (own && own->call_serial > serial) {
      drop_cursor(state, own);
      own = own_cursor(state);
    }
  }
  *fresh = first_pass || !own;
  if (!*fresh) return own;
  IterationCursor* cursor = push_cursor(state);
  if (!cursor) return nullptr;
  cursor->call_serial = serial;
  // Removals and frees of list elements move a registered walk's cursors off them.
  if (list_loop && !list_walk_register(state)) {
    pop_cursor(state);
    return nullptr;
  }
  return cursor;
}

// A walk whose result views blocks in place: block frees are told to the walks from now on.
void count_open_walk(IterationCursor* cursor) {
  if (cursor->counted) return;
  cursor->counted = true;
  ++open_block_walks;
}

// What a walk that views its collection in place walks; a list walk is kind 0.
enum WalkKind : uint32_t { kWalkArray = 1, kWalkPacked, kWalkMembers, kWalkGone };

// A block walk's pass: a fresh cursor records the value it walks; a later pass goes on
// only over that same value, so a position into a freed or replaced block or member list
// is never followed. One comparison per pass.
bool same_walk(IterationCursor* cursor, bool fresh, WalkKind kind, Variable* collection, Variable* result) {
  if (fresh) {
    cursor->walk_kind = kind;
    cursor->walked_block = collection->data;
    cursor->walked_members = collection->members;
    cursor->walked_result = result;
    cursor->walked_collection = collection;
    count_open_walk(cursor);
    return true;
  }
  return cursor->walk_kind == kind && cursor->walked_block == collection->data &&
         cursor->walked_members == collection->members;
}

bool inside(const void* pointer, const uint8_t* start, uint32_t size) {
  auto* at = static_cast<const uint8_t*>(pointer);
  return at && at >= start && at < start + size;
}

// The result stops showing a block it does not own: it holds nothing.
void forget_view(Variable* result) {
  result->data = nullptr;
  result->type_code = 0;
  result->number = 0;
  result->element_count = 0;
  result->dim_count = 0;
  result->flags &= kVariablePublic;
}

// The result's own copy of the block it views: a packed list with the nested lists and
// texts it reads (on the result's reference list, as a store makes them), any other value
// as its one block. Null without memory.
void* result_copy(Variable* result, const void* block) {
  if (!(result->flags & kVariablePackedList)) return duplicate_block(block);
  ReferenceNode* references = nullptr;
  PackedItem* copy = packed_list_copy(static_cast<const PackedItem*>(block), &references);
  if (!copy) {
    reference_list_free(references);
    return nullptr;
  }
  result->references = references;
  return copy;
}

// A structure array walk's result views one record of the array's block, and keeps it past
// the loop (a record found and left by BREAK is read or copied after it). Once the walk is
// over nothing tells the result when that block goes (free, dim, a new value, the end of the
// array's scope), so it takes the record as its own copy, with copies of the texts its
// fields hold. Its members go on showing the array's record, held to the array by the
// attachment check. Without memory it shows nothing, as when the block goes during the walk.
void keep_record(Variable* result, const Variable* collection) {
  const auto* record = static_cast<const uint8_t*>(result->data);
  const uint32_t size = type_size(result->type_code);
  auto* copy = static_cast<uint8_t*>(size ? crt::malloc(size) : nullptr);
  if (!copy) return forget_view(result);
  // Laid out column by column, the record's fields are gathered from their columns.
  if (!record_gather(collection, record, copy)) std::memcpy(copy, record, size);
  track_variable_block(copy);
  ReferenceNode* texts = record_text_copies(collection, record, copy, size);
  result->data = copy;
  result->flags |= kVariableOwnsData;
  reference_list_join(&result->references, texts);
}

// A walk that ends leaves its result the value it last showed as a value of its own: the
// list element or array it viewed may go long after the loop. Once per walk; a result that
// took another value since, or whose block went while the walk ran, holds nothing to keep.
// A member walk's result keeps the last member's value, as the record may go too. A walk
// over a structure array keeps its last record (keep_record), and a walk's own record (a
// list's result that an object or structure copy made) already owns what it shows.
void settle_result(IterationCursor* cursor) {
  Variable* result = cursor->walked_result;
  cursor->walked_result = nullptr;
  constexpr uint32_t kNotAView = kVariableOwnsData | kVariableObject | kVariableStructure | kVariableList;
  // A walk that ended before its first position showed nothing: its result still shows
  // what it showed before (an outer walk's slot), which is not this walk's to keep.
  if (!result || !result->data || cursor->walk_kind == kWalkGone || !cursor->element) return;
  // A walk that is not gone still has its block (a release while it ran would have ended
  // it), and the result views a record in it unless it took another value (then it owns it,
  // or holds it by reference).
  if (cursor->walk_kind == kWalkArray && cursor->walked_collection &&
      (result->flags & (kNotAView | kVariableAdopted)) == kVariableStructure) {
    return keep_record(result, cursor->walked_collection);
  }
  if ((result->flags & kNotAView) || result->element_count) return;
  if (result->type_code) {
    void* text = nullptr;
    double number = 0;
    // Read as the view reads while the walk still shows it (a slot holding a text its owner
    // keeps gives that text), with no getter: no script code runs while a block goes.
    cursor->walked_result = result;
    variable_stored_value(result, &text, &number, nullptr);
    cursor->walked_result = nullptr;
    result->type_code = 0;
    result->number = number;
    result->data = text ? duplicate_block(text) : nullptr;
  } else {
    result->data = result_copy(result, result->data);
  }
  if (result->data) result->flags |= kVariableOwnsData;
  else result->flags &= ~kVariablePackedList;
}

// A walk's result that views block as its value (owning nothing) takes its own copy of it
// when keep is set and memory allows, else stops viewing it.
void keep_viewed_value(Variable* result, const void* block, bool keep) {
  if (!result || result->data != block || (result->flags & kVariableOwnsData)) return;
  void* copy = keep ? result_copy(result, block) : nullptr;
  if (!copy) {
    forget_view(result);
    return;
  }
  result->data = copy;
  result->flags |= kVariableOwnsData;
}

// The packed list a walk stands in goes (replaced, freed, re-dimensioned, emptied) while its
// result views an item: the result keeps the value it showed, as at the walk's end, so an
// operand or argument read after the call that replaced the list reads what was walked.
// Told before the list's texts and nested lists go, so they are copied while they stand.
void keep_packed_item(Variable* result, const uint8_t* start, uint32_t size) {
  if (result->type_code == kPackedSlotType && inside(result->data, start, size)) {
    // A number item, viewed in its slot.
    double number;
    std::memcpy(&number, result->data, sizeof number);
    forget_view(result);
    result->number = number;
    return;
  }
  if (result->data && !result->type_code) keep_viewed_value(result, result->data, true);
  else forget_view(result);
}

// A block is about to be freed or moved: the walks over it end at their next pass, and
// their results (and a structure walk's member variables) stop viewing it.
void release_walked_block(const void* block) {
  const auto* start = static_cast<const uint8_t*>(block);
  const uint32_t size = alloc_block_size(block);
  for (IterationCursor* cursor = open_cursors; cursor; cursor = cursor->open_older) {
    // A list walk's result owns its copy: nothing of the list's is viewed.
    if (!cursor->walk_kind) continue;
    // A packed list walk's result may show a nested list that goes with its item (a store
    // into the item): the walk goes on, and the result keeps the value it showed, as it
    // would at the walk's end.
    if (cursor->walk_kind == kWalkPacked && cursor->walked_block != block) {
      keep_viewed_value(cursor->walked_result, block, true);
      continue;
    }
    // A structure's member list goes (restruct, a new structure): the walk over it ends
    // and its result keeps the value it showed, as at the walk's end.
    if (cursor->walk_kind == kWalkMembers && cursor->walked_members == block) {
      settle_result(cursor);
      cursor->walk_kind = kWalkGone;
      continue;
    }
    // A column of a structure array starts inside its structure's block, past the first
    // record: the walk over it goes with that block.
    if (cursor->walked_block != block && !inside(cursor->walked_block, start, size)) continue;
    const bool packed = cursor->walk_kind == kWalkPacked;
    cursor->walk_kind = kWalkGone;
    Variable* result = cursor->walked_result;
    if (!result || (result->flags & kVariableOwnsData)) continue;
    if (packed) {
      keep_packed_item(result, start, size);
      continue;
    }
    for (MemberNode* node = result->members; node; node = node->next) {
      Variable* member = node->member;
      if (member && member != result && inside(member->data, start, size)) {
        member->data = nullptr;
        member->element_count = 0;
      }
    }
    if (inside(result->data, start, size)) forget_view(result);
  }
}

// Makes the result variable show a value in place, owning nothing.
void view_in_place(Variable* result, void* data, int32_t type_code, uint32_t flags) {
  variable_clear_value(current_program, result, false, true);
  result->data = data;
  result->number = 0;
  result->type_code = type_code;
  result->flags = (result->flags & kVariablePublic) | flags;
}

// What a walk's pass does once it found its next position.
enum class NextLook { kShow, kLookAgain, kEnd };

// The result lets go of a value of its own (one the body gave it, a list walk's copy)
// before it shows the next position, and only once there is one: a walk that ends leaves
// its result that value. A text, an array or a packed list goes at once. Any other release
// may run script code (the destroy method of an object the value holds), which may free,
// re-dimension or re-structure the collection or move a list's elements; so the pass looks
// for its position again (a walk that had not begun walks the collection as the release
// left it). Script code that gave the result a value again by then ends the walk rather
// than run once more under the position found.
NextLook let_go_before_showing(Variable* result, bool looked_again) {
  constexpr uint32_t kHeld = kVariableOwnsData | kVariableObject | kVariableList;
  constexpr uint32_t kMayHoldObjects = kVariableObject | kVariableList | kVariableStructure;
  if (!result || !(result->flags & kHeld)) return NextLook::kShow;
  if (!(result->flags & kMayHoldObjects)) {
    variable_clear_value(current_program, result, false, true);
    return NextLook::kShow;
  }
  if (looked_again) return NextLook::kEnd;
  variable_clear_value(current_program, result, false, true);
  return NextLook::kLookAgain;
}

// A packed list walk's result views its item: a number in its slot, a text item as its
// text and a nested list as a packed list, each in place. A new value of the item is viewed
// anew (return_item_views); a release of the list leaves the result a copy of the value.
void view_item(Variable* result, PackedItem* item) {
  if (item->kind == kPackedList) {
    view_in_place(result, packed_item_list(item), 0, kVariablePackedList);
  } else if (item->kind == kPackedString) {
    view_in_place(result, packed_item_block(item), 0, 0);
  } else {
    view_in_place(result, item, kPackedSlotType, 0);
  }
}

// The result views item as view_item made it show it (it took no value of its own since).
bool views_item(const Variable* result, PackedItem* item) {
  if (result->flags & kVariableOwnsData) return false;
  if (item->kind == kPackedList) return result->data == packed_item_list(item) && (result->flags & kVariablePackedList);
  if (item->kind == kPackedString) return result->data == packed_item_block(item) && !result->type_code;
  return result->data == item && result->type_code == kPackedSlotType;
}

// A walk of a block needs a result apart from the collection; a null result (the FOREACH's
// result is an element, which takes a copy of each value) walks the positions alone.
bool refuse_missing_result(Variable* result, Variable* collection) {
  if (result != collection) return false;
  runtime_error("Result variable is missing");
  jump_to_link();
  return true;
}

// The element a list walk's pass stands on next, from where the cursor stands; null at the
// walk's end. Reads the cursor only: the pass may look twice (let_go_before_showing).
ListElement* next_list_position(const IterationCursor* cursor, const Variable* collection, bool fresh, bool backward) {
  if (fresh) {
    ListElement* position = list_element_first(collection->cursor);
    if (backward) {
      while (position && position->next) position = position->next;
    }
    return position;
  }
  if (cursor->moved) {
    // The element the loop stood on was removed: the cursor stands on its successor or
    // predecessor, which is the next position when it lies ahead, else the step from it.
    ListElement* neighbour = cursor->element;
    const bool ahead = (cursor->moved == kCursorOnSuccessor) != backward;
    return !neighbour || ahead ? neighbour : (backward ? neighbour->prev : neighbour->next);
  }
  ListElement* left = cursor->element;
  return left ? (backward ? left->prev : left->next) : nullptr;
}

// The result takes its own copy of the value the list variable shows (its element's), as
// an assignment from the element makes one: a number, a text, an array, an array of
// records, a structure or a packed list with everything it holds. Nothing ties the copy to
// the element: a store through the result stays in it. An object is named, not copied: the
// result names the same object through its own copy of the class name (an object
// variable's name is freed with its value), a plain text block with no shape of its own.
void copy_element_value(Variable* result, Variable* list) {
  variable_clear_value(current_program, result, false, false);
  if ((list->flags & kVariableObject) && list->data) {
    result->data = crt::_strdup(static_cast<const char*>(list->data));
    result->number = list->number;
    result->class_hash = list->class_hash;
    if (result->data) result->flags |= kVariableObject;
    return;
  }
  // A block from new: its own copy of the bytes, of the same type and marks.
  constexpr uint32_t kBlockMarks = kVariableOwnsData | kVariableAdopted | kVariableWideText;
  if ((list->flags & kVariableAdopted) && list->data && list->type_code && !list->element_count &&
      !(list->flags & (kVariableStructure | kVariablePackedList))) {
    result->data = duplicate_block(list->data);
    if (!result->data) return;
    result->type_code = list->type_code;
    result->flags |= list->flags & kBlockMarks;
    return;
  }
  // The list variable stands for its current element here, not for the whole list.
  whole_value_copy(result, list);
}

void foreach_list(Variable* result, Variable* collection, bool backward, bool first_pass) {
  // A result that is the collection itself takes no copy: the list shows its element.
  if (result == collection) result = nullptr;
  IterationState* state;
  bool fresh;
  IterationCursor* cursor = pass_cursor(first_pass, true, &state, &fresh);
  if (!cursor) return jump_to_link();
  // The walk began over a block and the variable became a list: its position is no element.
  if (!fresh && cursor->walk_kind) return end_foreach(state);
  // A later pass walks the list the first one began on; the collection named now may be
  // another (the list member of the record a moved list variable shows). Its position comes
  // from the cursor alone, and a freed chain leaves the cursor on nothing: a later pass that
  // finds a position stands in a live chain, whose list variable lives while the chain does.
  if (fresh) {
    // A walk begins over a list only.
    if (!(collection->flags & kVariableList)) return end_foreach(state);
    cursor->walked_list = collection;
  }
  Variable* list = cursor->walked_list;
  ListElement* position = next_list_position(cursor, list, fresh, backward);
  if (!position) return end_foreach(state);
  // The result lets go of the copy the pass before gave it. A release that may run script
  // code makes the pass look for its position again.
  if (let_go_before_showing(result, false) != NextLook::kShow) [[unlikely]] {
    // The release may have freed the list, or made the collection of a first pass something
    // else.
    if (fresh && !(list->flags & kVariableList)) return end_foreach(state);
    position = next_list_position(cursor, list, fresh, backward);
    if (!position || let_go_before_showing(result, true) != NextLook::kShow) return end_foreach(state);
  }
  if (cursor->moved) cursor->moved = 0;

  // The walk stands on the element through its cursor alone: no record is attached.
  cursor->element = position;
  list->cursor = position;
  variable_load_from_element(list);
  if (result) copy_element_value(result, list);
}

// Whether this FOREACH's walk under way is a list walk: it goes on over its list whatever
// the collection named now holds. The state tells what its last pass walked (a list walk
// whose cursor is not the pass's own ends in foreach_list, as any mismatch does); two loads.
bool list_walk_under_way(bool first_pass) {
  if (first_pass) return false;
  const IterationState* state = foreach_state(current_instruction, false);
  return state && state->first_word && state->cursors;
}

void foreach_packed_list(Variable* result, Variable* collection, bool backward, bool first_pass) {
  if (refuse_missing_result(result, collection)) return;
  IterationState* state;
  bool fresh;
  IterationCursor* cursor = pass_cursor(first_pass, false, &state, &fresh);
  if (!cursor) return jump_to_link();
  PackedItem* position;
  for (bool looked_again = false;; looked_again = true) {
    auto* items = static_cast<PackedItem*>(collection->data);
    if (!(collection->flags & kVariablePackedList) || !items ||
        !same_walk(cursor, fresh, kWalkPacked, collection, result)) {
      return end_foreach(state);
    }
    if (fresh) {
      position = items;
      if (backward) {
        while (position->kind != kPackedEnd) ++position;
        position = position == items ? nullptr : position - 1;
      }
    } else {
      PackedItem* left = position_of<PackedItem>(cursor);
      position = backward ? (left == items ? nullptr : left - 1) : left + 1;
    }
    if (!position || position->kind == kPackedEnd) return end_foreach(state);
    const NextLook look = let_go_before_showing(result, looked_again);
    if (look == NextLook::kShow) break;
    if (look == NextLook::kEnd) return end_foreach(state);
  }
  set_position(cursor, position);
  if (result) view_item(result, position);
}

// The open walk whose result is view: the slot it stands on and that slot's holder (the
// array, the member or, once the member holds a value of its own, its structure, the packed
// list walked, the array of records), and whether the result still shows it: it took no
// value of its own since. False for any other variable.
bool walk_view(const Variable* view, ViewedSlot* answer) {
  constexpr uint32_t kOwnValue = kVariableOwnsData | kVariableList | kVariableObject;
  for (IterationCursor* cursor = open_cursors; cursor; cursor = cursor->open_older) {
    if (cursor->walked_result != view || cursor->walk_kind == kWalkGone) continue;
    Variable* collection = cursor->walked_collection;
    const bool own_value = !view->data || (view->flags & kOwnValue) || !collection;
    answer->walked = true;
    answer->holder = collection;
    answer->slot = position_of<void>(cursor);
    answer->shown = false;
    switch (cursor->walk_kind) {
      case kWalkArray:
        answer->kind = (collection && (collection->flags & kVariableStructure)) ? ViewKind::kRecord : ViewKind::kArraySlot;
        // A structure array walk's record shows it with the structure mark; another
        // structure was laid over the element.
        answer->shown = !own_value && view->data == answer->slot &&
                        (answer->kind == ViewKind::kRecord || !(view->flags & kVariableStructure));
        break;
      case kWalkMembers: {
        const MemberNode* position = position_of<MemberNode>(cursor);
        answer->kind = ViewKind::kMember;
        answer->slot = view->data;
        if (!position || !position->member) break;
        if (position->member->data == view->data) answer->holder = position->member;
        answer->shown = !own_value && !(view->flags & kVariableStructure);
        break;
      }
      case kWalkPacked:
        answer->kind = ViewKind::kPackedItem;
        answer->shown = !own_value && !(view->flags & kVariableStructure) &&
                        views_item(view, position_of<PackedItem>(cursor));
        break;
      default:
        answer->kind = ViewKind::kOwn;
        break;
    }
    return true;
  }
  return false;
}

// An item takes a new value: the results viewing it stop viewing it before its old text or
// nested list goes (no copy of a value the item no longer has), and are marked. True when
// any was.
bool leave_item_views(const void* item) {
  bool any = false;
  for (IterationCursor* cursor = open_cursors; cursor; cursor = cursor->open_older) {
    if (cursor->walk_kind != kWalkPacked || cursor->element != item) continue;
    Variable* result = cursor->walked_result;
    cursor->refresh = result && views_item(result, position_of<PackedItem>(cursor));
    if (!cursor->refresh) continue;
    forget_view(result);
    any = true;
  }
  return any;
}

// The marked results view the item's new value: a number in its slot, a text as its text.
void return_item_views(const void* item) {
  for (IterationCursor* cursor = open_cursors; cursor; cursor = cursor->open_older) {
    if (cursor->walk_kind != kWalkPacked || !cursor->refresh) continue;
    cursor->refresh = false;
    if (cursor->element == item) view_item(cursor->walked_result, position_of<PackedItem>(cursor));
  }
}

// The name of the result's copy of a member: result X$ and member S.A% give "X.A$".
char* element_member_name(const Variable* result, const Variable* member) {
  const char* result_name = result->name ? result->name : "";
  size_t result_length = std::strlen(result_name);
  const char* member_name = member->name ? member->name : "";
  if (const char* dot = std::strrchr(member_name, '.')) member_name = dot + 1;
  size_t member_length = std::strlen(member_name);
  if (!result_length || !member_length) return nullptr;
  auto* name = static_cast<char*>(crt::malloc(result_length + member_length + 2));
  if (!name) return nullptr;
  std::memcpy(name, result_name, result_length - 1);
  name[result_length - 1] = '.';
  std::memcpy(name + result_length, member_name, member_length - 1);
  name[result_length + member_length - 1] = result_name[result_length - 1];
  name[result_length + member_length] = '\0';
  return name;
}

// Structures nest only as deep as their templates did; the bound keeps a damaged member
// list from recursing without end.
constexpr int32_t kMaxNestedRecords = 64;

// Gives the structure variable one member variable per node of the template's member list,
// named after it ("%s.%s%c": the structure's name without its type character, the member's
// own name) and made in scope: each shows one field of one record, so its node has no count,
// and a nested structure's members get members of their own the same way. A list showing an
// element keeps that element's members, which the element frees with its chain: it gets none.
// A member made again gives its object to set_aside: the walk still reads the records.
void attach_record_members(Variable* structure, const Variable* records, const MemberNode* nodes, Variable* scope,
                           int32_t depth, ObjectsSetAside& set_aside) {
  if (!variable_owns_members(structure)) return;
  member_list_free(structure);
  if (depth > kMaxNestedRecords) return;
  for (const MemberNode* node = nodes; node; node = node->next) {
    if (!node->member || node->member == structure) continue;
    char* name = element_member_name(structure, node->member);
    Variable* member = name ? set_aside.remake(scope, name) : nullptr;
    crt::free(name);
    if (!member || member == structure || !member_list_add(structure, member)) continue;
    MemberNode* added = structure->members;
    while (added->next) added = added->next;
    added->type_code = node->type_code;
    // The result is one record: its fields lie where a record holds them, whatever the
    // records' layout (a copy of the result takes them from there).
    added->offset = depth == 0 ? record_field_offset(records, node) : node->offset;
    added->element_count = 0;
    member->flags |= node->member->flags & kVariableWideText;
    member->dim_count = 0;
    std::memset(member->dims, 0, sizeof member->dims);
    if ((node->member->flags & kVariableStructure) && variable_owns_members(member)) {
      member->flags |= kVariableStructure;
      attach_record_members(member, node->member, node->member->members, scope, depth + 1, set_aside);
    }
  }
}

// The result of a loop over a structure array gets one member variable per member of the
// elements; each pass re-points them at the element. They are made beside the result, where
// a lookup of its members looks (the collection may be another scope's: an object's member,
// a caller's variable).
void attach_element_members(Variable* result, Variable* collection, ObjectsSetAside& set_aside) {
  Variable* scope = result->scope ? result->scope : variable_list_first(result);
  attach_record_members(result, collection, collection->members, scope, 0, set_aside);
}

// Points the result's members at the fields of the element at index. Each is a field of the
// collection's block of records, and is held to it as a member of the collection: once that
// block goes or is replaced (free, tdim, a new structure), the attachment check refuses the
// member, during the walk or after it. Records lie stride bytes apart (a field at its offset
// in the record; a nested structure's column steps by the records holding it) or column by
// column (a field at its column's place for the element). A nested structure's members
// show the fields of its record in turn.
void point_element_members(Variable* result, const Variable* collection, uint32_t stride, uint32_t index) {
  auto* data = static_cast<uint8_t*>(collection->data);
  const MemberNode* field = collection->members;
  for (MemberNode* node = result->members; node && field; node = node->next, field = field->next) {
    Variable* member = node->member;
    if (!member || !member_drop_own_value(member)) continue;
    const uint32_t width = type_size(field->type_code);
    const uint32_t offset = collection->column_major ? field->offset + width * index : stride * index + field->offset;
    member->owner = const_cast<Variable*>(collection);
    member->type_code = field->type_code;
    member->member_offset = offset;
    member->element_count = 0;
    member->data = data + offset;
    if (member->flags & kVariableStructure) relink_struct_members(member);
  }
}

void foreach_array(Variable* result, Variable* collection, bool backward, bool first_pass) {
  if (refuse_missing_result(result, collection)) return;
  IterationState* state;
  bool fresh;
  IterationCursor* cursor = pass_cursor(first_pass, false, &state, &fresh);
  if (!cursor) return jump_to_link();
  uint8_t* position;
  uint32_t size;
  int64_t index;
  for (bool looked_again = false;; looked_again = true) {
    // A column of an array of records steps through the records of the variable holding them.
    const ArrayElements elements = array_elements(collection);
    size = elements.stride;
    uint8_t* data = elements.first;
    const int64_t count = std::min(collection->element_count, elements.holder->element_count);
    // A zero-sized element would never move the position.
    if (!size || !data || !same_walk(cursor, fresh, kWalkArray, collection, result)) {
      return end_foreach(state);
    }
    // A column of a structure array shows its records only while the structure still has
    // them: a new value of the structure leaves the column's address pointing at nothing.
    if (collection->owner && !member_check_attached(collection)) return end_foreach(state);
    if (fresh) {
      index = backward ? count - 1 : 0;
    } else {
      index = (position_of<uint8_t>(cursor) - data) / size + (backward ? -1 : 1);
    }
    if (index < 0 || index >= count) return end_foreach(state);
    position = data + index * size;
    const NextLook look = let_go_before_showing(result, looked_again);
    if (look == NextLook::kShow) break;
    if (look == NextLook::kEnd) return end_foreach(state);
  }
  set_position(cursor, position);
  if (!result) return;
  if (!(collection->flags & kVariableStructure)) return view_in_place(result, position, collection->type_code, 0);
  // The result shows the record before it gets members of its own: a list it was went with
  // its chain, and the members its element owned with it.
  view_in_place(result, position, collection->type_code, kVariableStructure);
  // Objects the result's members owned are destroyed once the members show the record, as
  // if by the body's first statement: a release of the records then leaves them refused.
  ObjectsSetAside set_aside;
  // So are the values of the old members' own records.
  const ElementObjectsHold hold;
  if (fresh) attach_element_members(result, collection, set_aside);
  point_element_members(result, collection, size, static_cast<uint32_t>(index));
}

// The field's slot in the structure's record. A member that holds a value of its own (an
// object, record, array or list stored into it) no longer shows the slot: its block is not of
// the field's type, and it is not the block the walk watches for frees, so the walk shows the
// slot the record keeps for the field, or nothing when the record no longer holds it.
void* member_slot(const Variable* collection, const MemberNode* position) {
  const Variable* member = position->member;
  if (!(member->flags & (kVariableOwnsData | kVariableObject | kVariableList))) return member->data;
  if (!collection->data) return nullptr;
  const uint32_t record =
      collection->type_code ? type_size(collection->type_code) : alloc_block_size(collection->data);
  if (uint64_t{position->offset} + type_size(position->type_code) > record) return nullptr;
  return static_cast<uint8_t*>(collection->data) + position->offset;
}

void foreach_members(Variable* result, Variable* collection, bool backward, bool first_pass) {
  if (refuse_missing_result(result, collection)) return;
  IterationState* state;
  bool fresh;
  IterationCursor* cursor = pass_cursor(first_pass, false, &state, &fresh);
  if (!cursor) return jump_to_link();
  MemberNode* position;
  for (bool looked_again = false;; looked_again = true) {
    if (!same_walk(cursor, fresh, kWalkMembers, collection, result)) return end_foreach(state);
    if (fresh) {
      position = collection->members;
      if (backward) {
        while (position && position->next) position = position->next;
      }
    } else {
      MemberNode* left = position_of<MemberNode>(cursor);
      position = left ? (backward ? left->previous : left->next) : nullptr;
    }
    if (!position || !position->member) return end_foreach(state);
    // The result reads the member's slot with the member's type: a record cut by resize or
    // freed by a new value of the structure no longer holds that slot, and the view would
    // read past or after its block.
    if (!member_check_attached(position->member)) return end_foreach(state);
    const NextLook look = let_go_before_showing(result, looked_again);
    if (look == NextLook::kShow) break;
    if (look == NextLook::kEnd) return end_foreach(state);
  }
  set_position(cursor, position);
  if (result) view_in_place(result, member_slot(collection, position), position->type_code, 0);
}

// ---- CASE ----

// The "==" operator's registry entry, found once and checked by its hash on each use
// (the registry may have been emptied and filled anew since, another entry at that
// index); the comparison below stands in while the operator is not registered.
int32_t equal_operator_index = -1;

BuiltinHandler equal_operator() {
  static const uint32_t hash = hash_name_text("==");
  BuiltinEntry* entry = equal_operator_index >= 0 ? builtin_entry(equal_operator_index) : nullptr;
  if (!entry || entry->name_hash != hash) {
    equal_operator_index = find_builtin_by_hash(hash);
    entry = equal_operator_index >= 0 ? builtin_entry(equal_operator_index) : nullptr;
  }
  return entry ? entry->handler : nullptr;
}

const char* narrow_text(const ValueCell* cell) {
  return (cell->flags & (kCellWideText | kCellList)) ? nullptr : static_cast<const char*>(cell->text);
}

// Numbers compare as numbers, two texts as bytes, a text against a number as the number
// it reads as (a text that is no number equals nothing).
bool values_equal(const ValueCell& left, const ValueCell& right) {
  const char* left_text = narrow_text(&left);
  const char* right_text = narrow_text(&right);
  if (left_text && right_text) return std::strcmp(left_text, right_text) == 0;
  if (left_text || right_text) {
    double converted = text_to_number(left_text ? left_text : right_text);
    if (not_a_number_flag) return false;
    return converted == (left_text ? right.number : left.number);
  }
  return left.number == right.number;
}

bool case_slot_index(int32_t* slot) {
  *slot = truncate_to_int(current_instruction->operand);
  if (*slot >= 0 && *slot < kCaseSlots) return true;
  runtime_error("CASE slot %d is out of range (0 to %d)", *slot, kCaseSlots - 1);
  return false;
}

void push_slot_value(const CaseSlot& slot) {
  if (slot.text) {
    stack_push_value(slot.text, 0, nullptr, 0);
  } else {
    stack_push_number(current_program, slot.number);
  }
}

// Tests the labels on the stack against the selector of the instruction's slot.
void compare_case_labels() {
  ProgramContext* program = current_program;
  int32_t labels = static_cast<int32_t>(current_instruction->work);
  int32_t slot_index;
  if (!case_slot_index(&slot_index)) {
    for (int32_t label = 0; label < labels; ++label) stack_pop(program);
    return jump_to_link();
  }
  const CaseSlot& slot = program->case_slots[slot_index];
  BuiltinHandler equal = equal_operator();
  for (int32_t label = 0; label < labels; ++label) {
    bool matched;
    if (equal) {
      push_slot_value(slot);
      equal();
      matched = cell_number(stack_pop(program)) != 0;
    } else {
      ValueCell selector{};
      selector.text = slot.text;
      selector.number = slot.number;
      matched = values_equal(*stack_pop(program), selector);
    }
    if (matched) {
      for (int32_t rest = label + 1; rest < labels; ++rest) stack_pop(program);
      return;
    }
  }
  jump_to_link();
}

}  // namespace


bool loop_first_pass_pending() {
  ProgramContext* program = current_program;
  const LoopStart& slot = loop_start_slot(program->call_depth);
  return slot.program == program && slot.frame == current_frame && slot.depth == program->call_depth;
}

bool cell_is_true(const ValueCell* cell) { return cell->text || cell->number != 0; }

void foreach_state_release(uint32_t chain) {
  auto* state = platform::pointer_from<IterationState>(chain);
  if (!state) return;
  list_walk_unregister(state);
  while (state->cursors) {
    IterationCursor* cursor = state->cursors;
    state->cursors = cursor->next;
    if (cursor->counted) --open_block_walks;
    open_cursor_unlink(cursor);
    crt::free(cursor);
  }
  crt::free(state);
}

void foreach_leave_levels(ProgramContext* program, int32_t depth) {
  // A thread's walks are opened and left in order, and every call that ends leaves its own
  // first: the walks of the levels being left are the thread's newest ones. Other threads'
  // walks may stand between them (their levels are their own) and stay.
  const void* machine = running_machine;
  IterationCursor* cursor = open_cursors;
  while (cursor) {
    IterationCursor* older = cursor->open_older;
    if (cursor->machine == machine) {
      if (cursor->program != program || cursor->depth <= depth) break;
      drop_cursor(cursor->state, cursor);
    }
    cursor = older;
  }
}

void foreach_drop_machine_cursors(const void* machine) {
  IterationCursor* cursor = open_cursors;
  while (cursor) {
    IterationCursor* older = cursor->open_older;
    if (cursor->machine == machine) drop_cursor(cursor->state, cursor);
    cursor = older;
  }
}

void* loop_starts_current() { return loop_starts; }
void loop_starts_install(void* table) { loop_starts = static_cast<LoopStart*>(table); }
void* loop_starts_make() { return crt::calloc(kLoopStartSlots, sizeof(LoopStart)); }
void loop_starts_free(void* table) {
  if (table == loop_starts) loop_starts = first_loop_starts;
  crt::free(table);
}

// Whether FOREACH's result names a place that is not a variable of its own: an element of
// an array or a list, a packed item, a structure's member, a list variable (which shows its
// element), the slot another walk's result still shows. A view there would detach the
// member, take the list's place or leave the other walk's slot behind.
bool result_names_place(const ValueCell& cell, const Variable* result, bool first_pass) {
  if (cell.data || (cell.flags & kCellElementOffset) || (result->owner && result->owner != result) ||
      (result->flags & kVariableList)) {
    return true;
  }
  // Only an open block walk's result shows a slot: with none open, a pass pays one test.
  if (!open_block_walks) return false;
  const ViewedSlot shown = viewed_slot(result);
  if (!shown.shown || shown.kind == ViewKind::kOwn || shown.kind == ViewKind::kRecord) return false;
  // On a later pass the slot may be this walk's own: its result shows what it walks.
  if (first_pass) return true;
  const IterationState* state = foreach_state(current_instruction, false);
  const IterationCursor* own = state ? own_cursor(state) : nullptr;
  return !own || own->walked_result != result;
}

// The value a walk without a result stands on goes where the result names (the walk goes
// on).
void store_walked_value(const ValueCell& result_cell, Variable* result, Variable* collection) {
  IterationState* state = foreach_state(current_instruction, false);
  IterationCursor* cursor = state ? own_cursor(state) : nullptr;
  if (!cursor) return;
  // A list walk stands on an element of the list it began on, which the collection named
  // now may no longer be (the list member of another record the moved list variable shows).
  if (!cursor->walk_kind && cursor->walked_list) collection = cursor->walked_list;
  void* text = nullptr;
  double number = 0;
  Variable* source = collection;
  const bool whole_place = !result_cell.data && !(result_cell.flags & kCellElementOffset);
  ValueCell whole{};
  whole.variable = collection;
  StoreDestination place{result, nullptr, -1, false};
  if ((collection->flags & kVariableList) &&
      ((collection->flags & (kVariableStructure | kVariablePackedList)) || collection->element_count)) {
    // A structure, an array or a packed list goes whole, as "=" from the list variable gives
    // it: into a variable at once, into a place the result names (a list's element by index,
    // a record of an array of records) as "=" stores there.
    if (whole_place) {
      whole_value_store(place, whole);
    } else {
      ValueCell target = result_cell;
      target.references = nullptr;
      assign_cell(&target, &whole);
    }
    return;
  }
  if (collection->flags & kVariableList) {
    get_variable_value(collection, &text, &number, nullptr);
  } else if (cursor->walk_kind == kWalkMembers) {
    const MemberNode* position = position_of<MemberNode>(cursor);
    source = position ? position->member : nullptr;
    if (source) get_variable_value(source, &text, &number, nullptr);
  } else if (cursor->walk_kind == kWalkArray && (collection->flags & kVariableStructure)) {
    // A record goes whole, its texts with it, as an assignment from it copies it: into a
    // variable or a record of an array of records (an element of a list takes none).
    if (!(result_cell.flags & kCellElementOffset)) {
      place.typed = platform::pointer_from<void>(result_cell.data);
      whole.data = platform::address_of(position_of<void>(cursor));
      // The record's bytes as a read by index gives them (gathered from its columns).
      get_variable_value(collection, &whole.text, &whole.number, position_of<void>(cursor));
      if (whole.text) whole_value_store(place, whole);
    }
    return;
  } else if (cursor->walk_kind == kWalkArray || cursor->walk_kind == kWalkPacked) {
    get_variable_value(collection, &text, &number, position_of<void>(cursor));
  }
  const bool wide = text && source && (source->flags & kVariableWideText);
  store_into_argument(result_cell, result, text, number, wide, false, "FOREACH");
}

namespace flow {

void vm_nop() {}

// Every loop's way back is a BRANCH or an UNTIL's conditional jump (never fused): counting
// there bounds how long a thread runs before another that waits gets the script lock.
void op_branch() {
  script_turn_tick();
  InstructionExtension* extension = current_instruction->extension;
  InstructionNode* target = extension ? extension->link : nullptr;
  if (!target) return;
  // A jump back to a loop's head ends one pass: what the pass made for itself (texts that
  // built-ins returned) goes now, not when the loop ends, so a long loop runs in the
  // memory one pass needs.
  const BuiltinHandler head = target->handler;
  if (head == op_initwhile || head == op_initfor || head == op_initforeach) {
    release_loop_pass();
    // A CONTINUE out of a guarded block: the next pass opens it again.
    if (try_depth > 0) vm_try_close_from_level(current_program->call_depth);
  }
  current_instruction = target;
}

void op_branch_if_false() {
  if (current_instruction->inner_handler) current_instruction->inner_handler();
  ProgramContext* program = current_program;
  ValueCell* top = program->stack_top;
  const bool jump = !top || !cell_is_true(top);
  // The condition is off the stack first: a pass that ends with the jump must not see it as
  // a value the stack still holds, and a hand-over needs nothing of this thread's on it.
  stack_pop(program);
  while_first_pass = 0;
  if (jump) {
    script_turn_tick();
    conditional_jump(current_instruction);
  }
}

void end_loop_pass() { release_loop_pass(); }

void op_initfor() {
  enter_loop();
  loop_start_record();
}

void op_initforeach() {
  enter_loop();
  loop_start_record();
}

void op_initwhile() {
  enter_loop();
  while_first_pass = 1;
}

void op_for() {
  ValueCell* cells[4];
  int32_t count = take_operands(cells, 4);
  bool first_pass = loop_start_take();
  if (count < 3) return jump_to_link();
  if (!first_pass && step_plain_counter(cells, count)) return;
  bool has_step = count == 4;
  int32_t at = 0;
  double step = has_step ? cell_number(cells[at++]) : 0;
  double limit = cell_number(cells[at++]);
  double start = cell_number(cells[at++]);
  ValueCell* variable_cell = cells[at];
  if (!has_step) step = limit < start ? -1 : 1;

  Variable* variable = cell_named_variable(variable_cell);
  if (!variable) return jump_to_link();
  // The counter counts where the loop variable names: an element of an array or a list, a
  // member, the slot a walk's result shows; a whole variable becomes the number at first.
  const double value = first_pass ? start : cell_number(variable_cell) + step;
  store_into_argument(*variable_cell, variable, nullptr, value, false, first_pass, "FOR");
  if (step > 0 ? value > limit : value < limit) jump_to_link();
}

void op_foreach() {
  ValueCell* cells[2];
  int32_t count = take_operands(cells, 2);
  bool first_pass = loop_start_take();
  if (count < 1) return jump_to_link();
  // FOREACH (result, collection): the result was pushed first, so it is the deeper cell.
  ValueCell* result_cell = count > 1 ? cells[1] : cells[0];
  ValueCell* collection_cell = cells[0];
  if (count > 1 && collection_cell->data) return;
  Variable* result = cell_named_variable(result_cell);
  Variable* collection = count > 1 ? cell_named_variable(collection_cell) : result;
  bool backward = current_instruction->operand != 0;
  // A result that names a place of its own cannot view the walked slots: the walk runs
  // without a result and the place takes each value as a store gives it.
  const bool by_store = count > 1 && result && result_names_place(*result_cell, result, first_pass);
  Variable* shown = by_store ? nullptr : result;
  InstructionNode* const at = current_instruction;
  if (!result && collection && !(collection->flags & kVariableList)) {
    refuse_missing_result(collection, collection);
    return release_loop_pass();
  }

  if (!collection) {
    jump_to_link();
  } else if ((collection->flags & kVariableList) || list_walk_under_way(first_pass)) {
    foreach_list(shown, collection, backward, first_pass);
  } else if (collection->flags & kVariablePackedList) {
    foreach_packed_list(shown, collection, backward, first_pass);
  } else if (collection->element_count) {
    foreach_array(shown, collection, backward, first_pass);
  } else if (collection->flags & kVariableStructure) {
    foreach_members(shown, collection, backward, first_pass);
  } else {
    jump_to_link();
  }
  if (by_store && current_instruction == at) store_walked_value(*result_cell, result, collection);

  release_loop_pass();
}

void op_break() {
  InstructionExtension* extension = current_instruction->extension;
  InstructionNode* loop = extension ? extension->link : nullptr;
  if (!loop) return;
  IterationState* state = foreach_state(loop, false);
  if (state) pop_cursor(state);
}

void op_endloop() {
  release_loop_depth(false);
  ProgramContext* program = current_program;
  // A BREAK out of a guarded block.
  if (try_depth > 0) vm_try_close_from_level(program->call_depth);
  if (program->call_depth > 0) --program->call_depth;
}

void op_pullcase() {
  ProgramContext* program = current_program;
  ValueCell* cell = stack_pop(program);
  int32_t slot;
  if (!case_slot_index(&slot)) return;
  program->case_slots[slot].text = static_cast<char*>(cell->text);
  program->case_slots[slot].number = cell->number;
}

void op_pushcase() { compare_case_labels(); }

void op_pushintcase() {
  const auto* label = reinterpret_cast<const double*>(current_instruction->text);
  stack_push_number(current_program, label ? *label : 0);
  compare_case_labels();
}

void op_try() {
  InstructionExtension* extension = current_instruction->extension;
  vm_try_push(extension ? extension->link : nullptr);
}

void op_leave_try() { vm_try_pop(); }

void op_first_op() {
  InstructionNode* node = pending_forward_link;
  if (!node) return;
  instruction_extension_for(node, emit_pool);
  if (node->extension) node->extension->link = current_instruction->next;
  pending_forward_link = nullptr;
}

}  // namespace flow

void register_control_flow_handlers() {
  using namespace flow;
  walked_block_released = release_walked_block;
  walked_item_leaving = leave_item_views;
  walked_item_taken = return_item_views;
  walk_view_of = walk_view;
  struct Row {
    const char* name;
    BuiltinHandler handler;
  };
  static const Row rows[] = {
      {"STARTPROC", vm_nop},         {"STARTPROCUNDEF", vm_nop},   {"BRANCH", op_branch},
      {"IF", op_branch_if_false},    {"WHILE", op_branch_if_false}, {"UNTIL", op_branch_if_false},
      {"INITFOREACH", op_initforeach}, {"INITFOR", op_initfor},    {"INITWHILE", op_initwhile},
      {"FOR", op_for},               {"FOREACH", op_foreach},      {"BREAK", op_break},
      {"ENDLOOP", op_endloop},       {"PULLCASE", op_pullcase},    {"PUSHCASE", op_pushcase},
      {"PUSHINTCASE", op_pushintcase}, {"TRY", op_try},            {"EXPECT", op_leave_try},
      {"EXCEPT", op_leave_try},      {"FIRST_OP", op_first_op},    {"FORWARDPROC", op_first_op},
  };
  for (const Row& row : rows) builtin_register(row.name, row.handler);
  instruction_handler_owns_loop_chain(op_foreach, foreach_state_release);
  // A branch fused over the node before it lists where it goes.
  listing_register_annotation(op_branch_if_false, ListingAnnotation::ConditionalJump);
  listing_register_annotation(op_branch, ListingAnnotation::Jump);
}

