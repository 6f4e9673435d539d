// Variable store and load: plain values, typed slots, getters and setters, and the
// list-variable mirror of the current element with its checksum.
#include "foundation/variable_store.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/array_index.h"
#include "foundation/conversion.h"
#include "foundation/instruction_node.h"
#include "foundation/list_elements.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/objects.h"
#include "foundation/packed_list.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/thread_machine.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/viewed_slot.h"
#include "foundation/variables.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/wide_string.h"

namespace {

int64_t truncate_to_int64(double value) {
  if (!(std::fabs(value) < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(value);
}

// Bytes of a text handed over with a size: the size when given, else its block size,
// else its length with the zero.
uint32_t text_length(const void* text, int32_t size, bool wide) {
  if (size >= 0) return static_cast<uint32_t>(size);
  if (uint32_t block = alloc_block_size(text)) return block;
  if (wide) return static_cast<uint32_t>((crt::wcslen(static_cast<const WCHAR*>(text)) + 1) * 2);
  return static_cast<uint32_t>(std::strlen(static_cast<const char*>(text)) + 1);
}

void* copy_block(const void* source, uint32_t length) {
  void* block = crt::malloc(length ? length : 1);
  if (!block) return nullptr;
  if (length) std::memcpy(block, source, length);
  track_variable_block(block);
  return block;
}

void write_address(Variable* variable, void* slot, int32_t type_code, void* block) {
  store_typed_value(variable, slot, type_code, nullptr, static_cast<double>(platform::address_of(block)));
}

// The accessors the calling thread is inside, innermost first. A read or store of a
// variable inside its own getter or setter takes the value as it is (running the accessor
// again would recurse without end). The accessor stays on the variable the whole time: the
// state is the running thread's, so another thread that reads or stores the variable
// meanwhile runs it as usual, and a thread that ends inside one (HALT) takes the state
// with it and leaves the variable as it was.
struct AccessorRun {
  const Variable* variable;
  const InstructionNode* accessor;
  const AccessorRun* outer;
};
thread_local const AccessorRun* accessors_running = nullptr;

bool accessor_running(const Variable* variable, const InstructionNode* accessor) {
  for (const AccessorRun* run = accessors_running; run; run = run->outer) {
    if (run->variable == variable && run->accessor == accessor) return true;
  }
  return false;
}

// Marks the accessor as running on this thread for its scope.
class InsideAccessor {
 public:
  InsideAccessor(const Variable* variable, const InstructionNode* accessor)
      : run_{variable, accessor, accessors_running} {
    accessors_running = &run_;
  }
  ~InsideAccessor() { accessors_running = run_.outer; }
  InsideAccessor(const InsideAccessor&) = delete;
  InsideAccessor& operator=(const InsideAccessor&) = delete;

 private:
  AccessorRun run_;
};

// A copy of a text a store keeps across script code, given back through the release
// point at the store's end (the script code may have pushed it).
struct TextCopy {
  void* block = nullptr;
  TextCopy() = default;
  TextCopy(const TextCopy&) = delete;
  TextCopy& operator=(const TextCopy&) = delete;
  ~TextCopy() {
    if (block) release_value_block(block, ValueBlockRelease::kAskCells);
  }
  bool take(const void* text, uint32_t length) {
    block = crt::malloc(length ? length : 1);
    if (block && length) std::memcpy(block, text, length);
    return block != nullptr;
  }
};

// Pushes the value handed to an accessor. A packed list's nested lists and texts live in
// blocks of the variable's, which the accessor may free by giving the variable another
// value: a list it reads or returns is a whole copy of its own, as a call's argument is.
void push_accessor_value(ProgramContext* context, void* text, double number, bool packed_list) {
  if (text && packed_list) {
    ReferenceNode* references = nullptr;
    PackedItem* copy = packed_list_copy(static_cast<const PackedItem*>(text), &references);
    if (copy && context_own_allocation(context, copy, 0, kOwnedMemory)) {
      stack_push_value(copy, 0.0, nullptr, 0);
      context->stack_top->flags = kCellList;
      context->stack_top->references = references;
      return;
    }
    packed_list_free(copy, &references);
    text = nullptr;
  }
  stack_push_value(text, text ? 0.0 : number, nullptr, 0);
}

// Runs a getter or setter: three cells (typed address, value, a by-reference cell of
// the variable), the procedure, then its one result. The script code may give the
// variable another value or shape: the caller finds its element address and the text it
// read again afterwards. own_list: the value is the variable's own packed list (a getter's).
ValueCell* run_accessor(Variable* variable, InstructionNode* procedure, void* text, double number,
                        void* typed_address, bool own_list = false) {
  ProgramContext* context = current_program;
  if (!context || !procedure_caller) return nullptr;
  uint32_t address = platform::address_of(typed_address);
  const HeldStackTop before = stack_hold_top(context);
  stack_push_number(context, static_cast<double>(address));
  push_accessor_value(context, text, number, own_list);
  stack_push_value(text, number, variable, address);
  context->stack_top->flags = kCellByReference;
  call_program = context;
  call_procedure = procedure;
  procedure_caller();
  if (!context->stack_top || !stack_top_moved(context, before)) return nullptr;
  return stack_pop(context);
}

// An accessor's result is read after its cell is gone (the next push frees a reused cell's
// reference list): the blocks the cell owns, a packed list's nested lists and texts, go to
// the running depth, which owns the list's first block already, so the value stands as
// long as the statement that read it.
void hand_result_blocks_to_depth(ValueCell* result) {
  ReferenceNode* nodes = result->references;
  result->references = nullptr;
  for (ReferenceNode* node = nodes; node; node = node->next) {
    if (node->block && !context_own_allocation(current_program, node->block, 0, kOwnedMemory)) {
      release_value_block(node->block, ValueBlockRelease::kAskCells);
    }
  }
  reference_nodes_free(nodes);
}

ReferenceNode* reference_list_of_owner(Variable* variable) { return *variable_reference_list(variable); }

void copy_element_info(Variable* variable, const ElementInfo* info) {
  if (info) {
    variable->reserved1 = info->reserved1;
    variable->element_count = info->element_count;
    std::memcpy(variable->dims, info->dims, sizeof variable->dims);
    variable->dim_count = info->dim_count;
    variable->class_hash = info->class_hash;
    variable->getter = info->getter;
    variable->setter = info->setter;
    variable->column_major = info->column_major;
  } else {
    variable->reserved1 = 0;
    variable->element_count = 0;
    std::memset(variable->dims, 0, sizeof variable->dims);
    variable->dim_count = 0;
    variable->class_hash = 0;
    variable->getter = variable->setter = nullptr;
    variable->column_major = 0;
  }
}

bool slot_in_block(const void* block, const uint8_t* slot, uint64_t extent) {
  const auto* base = static_cast<const uint8_t*>(block);
  return base && slot >= base && static_cast<uint64_t>(slot - base) < extent;
}

}  // namespace

ElementPlace element_place(const Variable* variable, const void* slot) {
  if (!slot || !variable->element_count || (variable->flags & kVariablePackedList)) return {};
  const ArrayElements at = array_elements(variable);
  const auto* address = static_cast<const uint8_t*>(slot);
  if (!at.first || !at.stride || address < at.first) return {};
  const auto offset = static_cast<uint32_t>(address - at.first);
  return {true, offset / at.stride, offset % at.stride, at.stride};
}

void* element_address_again(const Variable* variable, const ElementPlace& place) {
  if (!variable->element_count || (variable->flags & kVariablePackedList)) return nullptr;
  const ArrayElements at = array_elements(variable);
  if (!at.first || at.stride != place.stride) return nullptr;
  const uint32_t count = variable->element_count < at.holder->element_count ? variable->element_count
                                                                            : at.holder->element_count;
  if (place.index >= count) return nullptr;
  return array_element_at(at, place.index) + place.within;
}

bool variable_slot_live(const Variable* variable, const void* typed) {
  const auto* slot = static_cast<const uint8_t*>(typed);
  if (variable->flags & kVariablePackedList) {
    if (slot_in_block(variable->data, slot, alloc_block_size(variable->data))) return true;
    // The nested lists hang on the list's owner: a walk's result viewing an item keeps none.
    for (const ReferenceNode* node = *variable_reference_list(const_cast<Variable*>(variable)); node;
         node = node->next) {
      if (slot_in_block(node->block, slot, alloc_block_size(node->block))) return true;
    }
    return false;
  }
  if (!variable->element_count) {
    // Any other kind stores into a slot of its own (a typed variable, a member's field,
    // an adopted block): a variable that lost its array or packed list has none there.
    if (slot == variable->data) return true;
    const Variable* owner = variable->owner;
    const void* block = owner && !(variable->flags & kVariableOwnsData) ? owner->data : variable->data;
    return slot_in_block(block, slot, alloc_block_size(block));
  }
  // An array's elements, or a column's fields of the records its holder keeps.
  const ArrayElements elements = array_elements(variable);
  const Variable* holder = elements.holder;
  return slot_in_block(holder->data, slot, uint64_t{elements.stride} * holder->element_count);
}

void track_variable_block(void* block) {
  if (!memory_tracking || !block) return;
  InstructionExtension* extension = current_instruction ? current_instruction->extension : nullptr;
  if (!extension) return;
  track_allocation(extension->name_operand, extension->kind, block, 0);
}

// A reference cell holds its variable's text as a snapshot by pointer, not by copy (pushes
// are hot). A store that would free that block while such a cell still waits on a value
// stack hands the block to the kept texts instead, one record for each stack that shows it,
// naming the lowest such cell. The record goes, and with the last one the block, once that
// cell is above the stack's top or shows another value: all cells above it were popped
// then, and a push after the store reads the new text. Pops are hot, so this is looked at
// at a loop pass, at a call's end and at the next keep: the statement that read the block
// has ended by the first of these after it, and the list holds only blocks still shown.
// Only a store that frees a plain text block walks the stacks; the stacks walked are those
// of every program, since '%' names are shared by all of them.
struct KeptText {
  void* block;
  const void* shown;      // the block the cell shows: this one, or the packed list holding it
  uint32_t shown_bytes;   // how far past shown the cell's address may lie and still show it
  ProgramContext* owner;  // the program whose cells the stack holds (see stack_owner)
  const ValueCell* cell;  // the lowest cell of that stack that showed the block
  uint16_t height;        // that cell's height
  const void* machine;    // the thread whose chain holds the cell (foundation/thread_machine.h)
  KeptText* next;
};

KeptText* kept_texts = nullptr;

namespace {

// A program run in its caller's stack (an eval in the caller's scope) pushes onto the
// caller's chain of cells: the records of that chain are the first program's.
ProgramContext* stack_owner(ProgramContext* program) {
  for (int32_t guard = 0; guard < 64 && program->run_mode != 0 && program->run_mode != kRunModeKeep &&
                          program->parent && program->parent != program;
       ++guard) {
    program = program->parent;
  }
  return program;
}

bool block_is_kept(const void* block) {
  for (const KeptText* record = kept_texts; record; record = record->next) {
    if (record->block == block) return true;
  }
  return false;
}

// Unlinks the records that pass the test and frees each block no other record keeps.
template <typename Gone>
void release_kept(Gone gone) {
  KeptText** link = &kept_texts;
  while (KeptText* record = *link) {
    if (!gone(*record)) {
      link = &record->next;
      continue;
    }
    *link = record->next;
    void* block = record->block;
    crt::free(record);
    if (block_is_kept(block)) continue;
    note_block_released(block);
    release_value_block(block, ValueBlockRelease::kCellsAnswered);
  }
}

// Only the running thread's records are judged by its top: another thread's cells lie in a
// chain of their own, which a top of this one tells nothing about.
void release_unshown(ProgramContext* owner, const ValueCell* top) {
  const void* machine = running_machine;
  release_kept([owner, top, machine](const KeptText& record) {
    return record.owner == owner && record.machine == machine &&
           (!top || top->height < record.height ||
            reinterpret_cast<uintptr_t>(record.cell->text) - reinterpret_cast<uintptr_t>(record.shown) >=
                record.shown_bytes);
  });
}

// The lowest cell of the chain from top that shows block (at its start or within it);
// null when none does.
const ValueCell* lowest_cell_showing(const ValueCell* top, BlockSpan& span) {
  const ValueCell* lowest = nullptr;
  for (const ValueCell* cell = top; cell; cell = cell->below) {
    if (cell->text && span.holds(cell->text)) lowest = cell;
  }
  return lowest;
}

bool keep_for_chain(ProgramContext* program, const ValueCell* top, const void* machine, void* block,
                    const void* shown) {
  BlockSpan span(shown);
  const ValueCell* cell = lowest_cell_showing(top, span);
  if (!cell) return false;
  auto* record = static_cast<KeptText*>(crt::malloc(sizeof(KeptText)));
  // Without memory for the record the block is left to leak: freeing it would be worse.
  if (record) {
    *record = KeptText{block, shown, span.bytes(), stack_owner(program), cell, cell->height, machine, kept_texts};
    kept_texts = record;
  }
  return true;
}

bool keep_for_stack(ProgramContext* program, void* block, const void* shown) {
  return keep_for_chain(program, program->stack_top, running_machine, block, shown);
}

// The cells other threads left waiting (put aside while this one runs) show '%' names too.
bool keep_for_put_aside_stacks(void* block, const void* shown) {
  bool kept = false;
  for_each_put_aside_stack([&](ProgramContext* program, const ValueCell* top, const void* machine) {
    if (keep_for_chain(program, top, machine, block, shown)) kept = true;
  });
  return kept;
}

// A stack at most this deep is looked at whole by a call's end (the owned blocks' near top).
constexpr uint16_t kShownNearTop = 64;

// keep_for_stack on the stack of every program, the current one first ('%' names are
// shared by all of them): true when some cell of one of them shows the block (or the packed
// list it belongs to, `shown`), which is then the kept records' and no longer tracked as
// its owner's.
// On a deep stack of the program's own, a block (not one of a packed list's) is not looked
// for there: the running depth owns it instead, whose release at the pass's or call's end
// looks at the cells near the top and lets one it cannot tell about wait, with others, for
// one look at the whole stack (unless another program's stack shows it already). A store
// in a loop over a stack its passes deepen (a push of each pass's text) so costs the same
// at every pass. The cells that show the block may lie anywhere (a pull of a caller's
// cells, then a push): the look, not a bound, answers, and the block is freed only once
// no cell shows it.
bool keep_for_every_stack(ProgramContext* current, void* block, const void* shown = nullptr) {
  if (!shown) shown = block;
  const ValueCell* top = current->stack_top;
  // A block the records keep already (a text of a packed list a cell shows, which another
  // cell also shows by itself) stays theirs alone: a depth would free it a second time when
  // it ends, and its stale record then frees whatever block took the address.
  const bool hand_to_depth = shown == block && top && top->height > kShownNearTop &&
                             stack_owner(current) == current && current->call_depth > 0 &&
                             !block_is_kept(block);
  bool kept = !hand_to_depth && keep_for_stack(current, block, shown);
  for (ProgramContext* program = program_list; program; program = program->next) {
    if (program != current && keep_for_stack(program, block, shown)) kept = true;
  }
  if (keep_for_put_aside_stacks(block, shown)) kept = true;
  if (!kept && hand_to_depth) kept = context_own_allocation(current, block, 0, kOwnedMemory);
  if (kept && memory_tracking) untrack_allocation(block);
  return kept;
}

// Whether test holds for the chain of cells of some stack: the running program's, every
// other program's (a '%' name is shared by all of them), and those other threads left
// waiting while this one runs.
template <typename Test>
bool some_stack(const ProgramContext* current, Test test) {
  if (test(current->stack_top)) return true;
  for (const ProgramContext* program = program_list; program; program = program->next) {
    if (test(program->stack_top)) return true;
  }
  bool found = false;
  for_each_put_aside_stack([&](ProgramContext*, const ValueCell* top, const void*) {
    if (!found) found = test(top);
  });
  return found;
}

// Whether a cell of some stack shows a text: without one no block needs a look.
bool any_cell_shows_text(const ProgramContext* current) {
  return some_stack(current, [](const ValueCell* top) {
    for (const ValueCell* cell = top; cell; cell = cell->below) {
      if (cell->text) return true;
    }
    return false;
  });
}

// Whether a cell of some stack was read from variable and shows a text (an element or item
// of it, pushed as an operand).
bool any_cell_reads_text_of(const ProgramContext* current, const Variable* variable) {
  return some_stack(current, [variable](const ValueCell* top) {
    for (const ValueCell* cell = top; cell; cell = cell->below) {
      if (cell->variable == variable && cell->text) return true;
    }
    return false;
  });
}

// Whether a cell of some stack shows block.
bool some_cell_shows(const ProgramContext* current, const void* block) {
  BlockSpan span(block);
  return some_stack(current, [&span](const ValueCell* top) { return lowest_cell_showing(top, span) != nullptr; });
}

// How a reference list lets go of a block kept for the cells: its node goes (the list stays
// in use: a store into one of its items), or the node only lets go of the block (the whole
// list is released next, and its nodes may be under a walk meanwhile). False when no node
// holds the block: it is someone else's. Without a list every block is the list's own.
enum class LetGo { kNode, kBlock };

bool reference_lets_go(ReferenceNode** references, void* block, LetGo how) {
  if (!references) return true;
  if (how == LetGo::kNode) return reference_list_forget_block(references, block);
  for (ReferenceNode* node = *references; node; node = node->next) {
    if (node->block != block) continue;
    node->block = nullptr;
    return true;
  }
  return false;
}

// Keeps the texts and nested lists of list's tree for the cells that show `shown`, each one
// its reference list lets go of. A nested list no node holds is someone else's and is not
// entered, as its free would not enter it. A list is recorded after its contents: the
// records, taken from the newest, let go of it while the blocks it points to still stand
// for a walk's result to copy. A cell may show a block of the tree by itself too (an
// operand m%[1][0]) and outlast the cells that show the list: a record of its own keeps it.
void keep_list_tree_for_cells(ProgramContext* current, PackedItem* list, const void* shown,
                              ReferenceNode** references, LetGo how) {
  const uint32_t count = packed_list_count(list, false);
  for (uint32_t index = 0; index < count; ++index) {
    const uint8_t kind = list[index].kind;
    void* block = packed_item_block(&list[index]);
    if ((kind != kPackedString && kind != kPackedList) || !block) continue;
    if (!reference_lets_go(references, block, how)) continue;
    if (kind == kPackedList) keep_list_tree_for_cells(current, static_cast<PackedItem*>(block), shown, references, how);
    keep_for_every_stack(current, block, shown);
    keep_for_every_stack(current, block);
  }
}

// The item of list's tree that holds block as a nested list; null when none does.
const PackedItem* nested_list_item(const PackedItem* list, const void* block, uint32_t depth = 0) {
  if (depth > kPackedListMaxDepth) return nullptr;
  const uint32_t count = packed_list_count(list, false);
  for (uint32_t index = 0; index < count; ++index) {
    if (list[index].kind != kPackedList) continue;
    const auto* nested = static_cast<const PackedItem*>(packed_item_block(&list[index]));
    if (!nested) continue;
    if (nested == block) return &list[index];
    if (const PackedItem* found = nested_list_item(nested, block, depth + 1)) return found;
  }
  return nullptr;
}

// The blocks the cells of every stack show, sorted: one look at the stacks answers for the
// many blocks of a list.
std::vector<const void*> blocks_cells_show(const ProgramContext* current) {
  std::vector<const void*> shown;
  some_stack(current, [&shown](const ValueCell* top) {
    for (const ValueCell* cell = top; cell; cell = cell->below) {
      if (cell->text) shown.push_back(cell->text);
    }
    return false;
  });
  std::sort(shown.begin(), shown.end());
  return shown;
}

// In a packed list about to be released that no cell shows as a whole, the texts and nested
// lists cells show by themselves are kept for them, and their nodes let go of them (the
// release then passes them by); a nested list with its whole tree. A cell may show one
// long after it was read, through a walk's result it was pushed from (push(e$) in a
// foreach over the list): every cell is looked at, once. Only the blocks a cell shows are
// looked up in the tree.
void keep_shown_parts_of_packed_list(ProgramContext* current, PackedItem* list, ReferenceNode** references) {
  if (kept_texts) kept_texts_release(current);
  const std::vector<const void*> shown = blocks_cells_show(current);
  if (shown.empty()) return;
  for (ReferenceNode* node = *references; node; node = node->next) {
    void* block = node->block;
    if (!block || !std::binary_search(shown.begin(), shown.end(), block)) continue;
    node->block = nullptr;
    if (nested_list_item(list, block)) {
      keep_list_tree_for_cells(current, static_cast<PackedItem*>(block), block, references, LetGo::kBlock);
    }
    keep_for_every_stack(current, block);
  }
}

// In a replaced item's list that no cell shows as a whole, the texts and nested lists (with
// their trees) a cell shows by themselves are kept for it, and their nodes go; without a
// reference list the item lets go of its block instead, so that the list's free passes
// them by.
void keep_replaced_parts_for_cells(ProgramContext* current, PackedItem* list, ReferenceNode** references) {
  const uint32_t count = packed_list_count(list, false);
  for (uint32_t index = 0; index < count; ++index) {
    PackedItem* item = &list[index];
    void* block = packed_item_block(item);
    if ((item->kind != kPackedString && item->kind != kPackedList) || !block) continue;
    if (!some_cell_shows(current, block)) {
      // Entered only when it is the list's own, as its free would.
      if (item->kind == kPackedList && (!references || reference_list_holds(*references, block))) {
        keep_replaced_parts_for_cells(current, static_cast<PackedItem*>(block), references);
      }
      continue;
    }
    if (!reference_lets_go(references, block, LetGo::kNode)) continue;
    if (item->kind == kPackedList) {
      keep_list_tree_for_cells(current, static_cast<PackedItem*>(block), block, references, LetGo::kNode);
    }
    keep_for_every_stack(current, block);
    if (!references) {
      item->value = 0;
      item->kind = kPackedNumber;
    }
  }
}

// A packed list a waiting cell shows is read through its nested lists and texts, which its
// reference list holds: the whole tree is kept for the cells that show its first block, and
// the owner lets go of it (the reference nodes go, their blocks are the kept records').
// False when no cell shows the list, keeping only the parts cells show by themselves.
bool keep_packed_list_for_cells(ProgramContext* current, void* list, ReferenceNode** references,
                                const Variable* owner = nullptr) {
  if (kept_texts) kept_texts_release(current);
  if (!some_cell_shows(current, list)) {
    // A cell may still show one of its texts or nested lists by itself (an operand m%[1],
    // a pushed e$ of foreach (e$, m%), which shows the item's own block): those are kept.
    keep_shown_parts_of_packed_list(current, static_cast<PackedItem*>(list), references);
    return false;
  }
  const bool owner_read = owner && any_cell_reads_text_of(current, owner);
  for (ReferenceNode* node = *references; node;) {
    ReferenceNode* next = node->next;
    // The list is shown, so each block is kept (or, without memory for its record, leaks).
    // A cell showing one of its texts by itself (an operand m%[1]) keeps it on its own.
    if (node->block) {
      keep_for_every_stack(current, node->block, list);
      if (owner_read) keep_for_every_stack(current, node->block);
    }
    crt::free(node);
    node = next;
  }
  *references = nullptr;
  // Recorded last, the first block is released first (the records are taken from the
  // newest), while the blocks it points to still stand for a walk's result to copy.
  keep_for_every_stack(current, list);
  return true;
}

// The texts of an array's or a structure's elements are blocks of its reference list: each
// one a waiting cell shows is kept for it, and the list lets go of it.
void keep_reference_blocks_of_waiting_cells(ProgramContext* current, ReferenceNode* references) {
  if (kept_texts) kept_texts_release(current);
  if (!any_cell_shows_text(current)) return;
  for (ReferenceNode* node = references; node; node = node->next) {
    if (node->block && keep_for_every_stack(current, node->block)) node->block = nullptr;
  }
}

void keep_text_of_waiting_cells(Variable* variable) {
  constexpr uint32_t kNotPlainText = kVariableStructure | kVariablePackedList | kVariableList | kVariableObject |
                                     kVariableAdopted | kVariableWideText;
  ProgramContext* current = current_program;
  // A packed list marked as an object as well (assign on it) is freed as a packed list all
  // the same (release_owned_value): kept as one.
  if (current && variable->data && (variable->flags & kVariableOwnsData) &&
      (variable->flags & (kVariablePackedList | kVariableList)) == kVariablePackedList) {
    if (keep_packed_list_for_cells(current, variable->data, &variable->references, variable)) {
      variable->data = nullptr;
      variable->flags &= ~(kVariableOwnsData | kVariablePackedList);
    }
    return;
  }
  // The texts an array or a structure holds in blocks of their own come first.
  const bool own_texts =
      variable->references && !(variable->flags & (kVariablePackedList | kVariableList | kVariableObject));
  if (current && own_texts) keep_reference_blocks_of_waiting_cells(current, variable->references);
  if (current && (variable->flags & kVariableOwnsData)) {
    structure_member_reference_lists(
        variable,
        [](ReferenceNode** list, void* program) {
          keep_reference_blocks_of_waiting_cells(static_cast<ProgramContext*>(program), *list);
        },
        current);
  }
  void* block = variable->data;
  // A structure's record, a block from new, a wide text or an array, whose texts were
  // looked at above, are plain memory too, for a built-in to keep
  // (n% + structtolist(n%, n%), n% + wnew(n%, 4) with n% an array).
  constexpr uint32_t kSingleBlock = kVariableStructure | kVariableAdopted | kVariableWideText;
  const bool plain_record = !(variable->flags & kNotPlainText & ~kSingleBlock) && (own_texts || !variable->references);
  if (!current || !block || !(variable->flags & kVariableOwnsData) || ((variable->flags & kNotPlainText) && !plain_record) ||
      (variable->references && !own_texts) || (variable->type_code && !plain_record)) {
    return;
  }
  if (kept_texts) kept_texts_release(current);
  if (!keep_for_every_stack(current, block)) return;
  variable->data = nullptr;
  variable->flags &= ~kVariableOwnsData;
  variable_forget_shape(variable);
  // A release frees the texts only with an owned block: the variable lets go of them now.
  variable_free_references(variable);
}

// Keeps an element's value for the cells that show it, as keep_text_of_waiting_cells does
// a variable's: a single block (a text, a wide text, a block from new, an object's class
// name), an array's or a structure's block with the texts of its reference list, or a
// packed list with its whole tree. The element lets go of what is kept. True when the
// element's reference nodes went (a variable showing the element shares them).
bool keep_element_text(ProgramContext* current, ListElement* element) {
  void* block = element->data;
  if (!block || !(element->flags & kVariableOwnsData)) return false;
  StructInfo* info = element->struct_info;
  if (element->flags & kVariablePackedList) {
    ReferenceNode* none = nullptr;
    if (!keep_packed_list_for_cells(current, block, info ? &info->references : &none)) return false;
    element->data = nullptr;
    element->flags &= ~(kVariableOwnsData | kVariablePackedList);
    return true;
  }
  // An object's class name stays with the element: the release that follows destroys the
  // object and keeps the name for the cells that show it (the release point asks them).
  if (element->flags & kVariableObject) return false;
  const bool texts = info && info->references;
  if (texts) keep_reference_blocks_of_waiting_cells(current, info->references);
  if (!keep_for_every_stack(current, block)) return false;
  element->data = nullptr;
  element->flags &= ~kVariableOwnsData;
  if (!texts) return false;
  // A release frees the texts only with an owned block: the element lets go of those no
  // cell shows now, or the store back would leave them to no one.
  reference_list_free(info->references);
  info->references = nullptr;
  return true;
}

}  // namespace

namespace {

bool release_shown_element_value_once(Variable* variable) {
  ListElement* element = variable->cursor;
  if (!(variable->flags & kVariableList) || variable->alias || variable->pending_element || !element ||
      !variable->data || element->data != variable->data || !(element->flags & kVariableOwnsData)) {
    return false;
  }
  const ElementObjectsHold hold;
  if (variable->flags & kVariableObject) {
    // An object the element owns is destroyed once the element holds nothing (the hold's
    // end); one it names without owning lives on.
    object_element_lets_go(element);
    note_block_released(variable->data);
    free_block_kept_for_cells(variable->data);
    variable->flags &= ~(kVariableObject | kVariableOwnsData);
  } else {
    // Released as the plain value the variable shows; the element takes the new value at
    // the store back, which rebuilds its records from the variable.
    ReferenceNode* const shown_references = variable->references;
    variable->flags &= ~kVariableList;
    keep_text_of_waiting_cells(variable);
    variable_release(current_program, variable, true, true);
    variable->flags |= kVariableList;
    // The blocks its slots held went with the value: the element no longer names them.
    if (element->struct_info && shown_references && !variable->references &&
        element->struct_info->references == shown_references) {
      element->struct_info->references = nullptr;
    }
  }
  variable->data = nullptr;
  variable_forget_shape(variable);
  element->data = nullptr;
  element->flags &= ~(kVariableOwnsData | kVariablePackedList);
  return true;
}

}  // namespace

bool variable_release_shown_element_value(Variable* variable) {
  // An object the element owned is destroyed as the release ends: its method may give the
  // element a value, which goes too, as the one it replaced did, or the caller's new value
  // would be written over it. The bound ends a method that gives it a new object each time.
  bool released = false;
  for (int32_t round = 0; round < 64 && release_shown_element_value_once(variable); ++round) released = true;
  return released;
}

bool packed_list_keep_replaced_for_cells(void* list, ReferenceNode** references) {
  ProgramContext* current = current_program;
  if (!current || !list) return false;
  if (kept_texts) kept_texts_release(current);
  if (!any_cell_shows_text(current)) return false;
  // A nested list no node holds is someone else's: its free passes it by too.
  if (references && !reference_list_holds(*references, list)) return false;
  auto* items = static_cast<PackedItem*>(list);
  if (!some_cell_shows(current, list)) {
    keep_replaced_parts_for_cells(current, items, references);
    return false;
  }
  keep_list_tree_for_cells(current, items, list, references, LetGo::kNode);
  if (references) reference_list_forget_block(references, list);
  keep_for_every_stack(current, list);
  return true;
}

namespace {

// A kept block leaves the value that held it (an element's data, the nodes of its reference
// list): so only values about to go are kept. A release that keeps a list's binding lets go
// of its shown element's value alone, and keeping the other elements' would leave them
// slots whose texts are freed with the cells that waited on them.
enum class KeptElements { kAll, kShown };

void keep_texts_for_cells(Variable* variable, KeptElements elements) {
  ProgramContext* current = current_program;
  if (!variable || !current) return;
  if (!(variable->flags & kVariableList)) {
    keep_text_of_waiting_cells(variable);
    return;
  }
  if (variable->alias) return;
  if (!variable->cursor) {
    // A list without a current element shows a value of its own, kept as a plain one's.
    if (!(variable->flags & kVariableOwnsData)) return;
    variable->flags &= ~kVariableList;
    keep_text_of_waiting_cells(variable);
    variable->flags |= kVariableList;
    return;
  }
  if (kept_texts) kept_texts_release(current);
  if (!any_cell_shows_text(current)) return;
  const void* shown = variable->data;
  ListElement* const first = elements == KeptElements::kAll ? list_element_first(variable->cursor) : variable->cursor;
  ListElement* const end = elements == KeptElements::kAll ? nullptr : variable->cursor->next;
  for (ListElement* element = first; element != end; element = element->next) {
    if (keep_element_text(current, element) && element == variable->cursor) variable->references = nullptr;
  }
  // The variable shows its current element's value: it lets go of it with the element.
  if (shown && variable->cursor && variable->cursor->data != shown && variable->data == shown) {
    variable->data = nullptr;
    variable->flags &= ~kVariableOwnsData;
  }
}

}  // namespace

void variable_keep_texts_for_cells(Variable* variable) { keep_texts_for_cells(variable, KeptElements::kAll); }

void variable_keep_shown_texts_for_cells(Variable* variable) { keep_texts_for_cells(variable, KeptElements::kShown); }

void list_element_keep_value_for_cells(ListElement* element) {
  ProgramContext* current = current_program;
  if (!element || !current) return;
  if (kept_texts) kept_texts_release(current);
  if (!any_cell_shows_text(current)) return;
  keep_element_text(current, element);
}

// ---- The release point ----

namespace {

// The blocks a release met while some thread's built-in held them (HeldValueBlocks): those
// wait for the last hold that names them to end. Each thread keeps its own holds in its
// record, so one thread's hold ending never ends another's; a release on any thread looks
// at all of them. They stay tiny (a built-in holds its few arguments), so a plain scan
// answers; the count of holds of every thread is the whole cost while nothing is held.
// All of it is read and changed under the script lock, as built-ins run.
uint32_t held_block_count = 0;
void** deferred_blocks = nullptr;
uint32_t deferred_count = 0;
uint32_t deferred_capacity = 0;

bool block_is_held(const void* block) { return held_block_count && thread_machines_hold_block(block); }

// Defers the release of a held block; false without memory (the block is then left to
// leak: freeing it under its holder would be worse, so true is returned all the same by
// the caller).
void defer_block(void* block) {
  for (uint32_t index = 0; index < deferred_count; ++index) {
    if (deferred_blocks[index] == block) return;
  }
  if (deferred_count == deferred_capacity) {
    const uint32_t capacity = deferred_capacity ? deferred_capacity * 2 : 16;
    auto* grown = static_cast<void**>(crt::malloc(capacity * sizeof(void*)));
    if (!grown) return;
    if (deferred_count) std::memcpy(grown, deferred_blocks, deferred_count * sizeof(void*));
    crt::free(deferred_blocks);  // release-point: the list of deferred blocks, not a value's block
    deferred_blocks = grown;
    deferred_capacity = capacity;
  }
  deferred_blocks[deferred_count++] = block;
}

// Frees the deferred blocks no hold of any thread names any more.
void free_deferred_blocks_let_go() {
  uint32_t kept = 0;
  for (uint32_t index = 0; index < deferred_count; ++index) {
    void* block = deferred_blocks[index];
    if (block_is_held(block)) {
      deferred_blocks[kept++] = block;
    } else {
      crt::free(block);  // release-point: a deferred value block, untracked when it was met
    }
  }
  deferred_count = kept;
}

// The last step of every release: no holder shows the block any more.
void free_value_block(void* block) {
  if (memory_tracking) untrack_allocation(block);
  crt::free(block);  // release-point: the one place a value's block goes back to the heap
}

}  // namespace

void release_value_block(void* block, ValueBlockRelease how) {
  if (!block) return;
  if (held_block_count && block_is_held(block)) [[unlikely]] {
    note_block_released(block);
    if (memory_tracking) untrack_allocation(block);
    defer_block(block);
    return;
  }
  ProgramContext* current = current_program;
  if (how == ValueBlockRelease::kAskCells && current) {
    if (kept_texts) kept_texts_release(current);
    if (keep_for_every_stack(current, block)) return;
  }
  free_value_block(block);
}

void free_block_kept_for_cells(void* block) { release_value_block(block, ValueBlockRelease::kAskCells); }

HeldValueBlocks::HeldValueBlocks() : thread_(thread_machine_here()), first_(thread_->held_blocks.size()) {}

void HeldValueBlocks::hold(const void* block) {
  if (!block) return;
  thread_->held_blocks.push_back(block);
  ++held_block_count;
}

HeldValueBlocks::~HeldValueBlocks() {
  std::vector<const void*>& held = thread_->held_blocks;
  if (held.size() <= first_) return;
  held_block_count -= held.size() - first_;
  held.resize(first_);
  free_deferred_blocks_let_go();
}

void held_blocks_let_go(ThreadMachine* thread) {
  if (thread->held_blocks.empty()) return;
  held_block_count -= thread->held_blocks.size();
  thread->held_blocks.clear();
  free_deferred_blocks_let_go();
}

void kept_texts_release(ProgramContext* program) {
  if (!program) return;
  release_unshown(stack_owner(program), program->stack_top);
}

void kept_texts_drop(ProgramContext* program) {
  if (!program || !kept_texts) return;
  ProgramContext* owner = stack_owner(program);
  const void* machine = running_machine;
  release_kept([owner, machine](const KeptText& record) { return record.owner == owner && record.machine == machine; });
}

void kept_texts_drop_machine(const void* machine, ProgramContext* program) {
  if (!kept_texts) return;
  ProgramContext* owner = program ? stack_owner(program) : nullptr;
  release_kept([owner, machine](const KeptText& record) {
    return (!machine || record.machine == machine) && (!owner || record.owner == owner);
  });
}

namespace {

// The bytes an array of records spans from its data: its records lie stride bytes apart (a
// nested structure's column steps by the records holding it), the last one whole.
uint64_t records_extent(const Variable* owner) {
  const uint64_t record = static_cast<uint32_t>(owner->type_code);
  return uint64_t{array_elements(owner).stride} * (owner->element_count - 1) + record;
}

// Whether the owner's block still holds every element of an array member: a block given to
// the owner since (new, wnew) may have taken the old one's address but is not its size. A
// structure array's type is one record and its block holds its element count of records
// (laid out record by record, or column by column); a plain structure's field lies in one.
bool member_column_fits(const Variable* owner, const Variable* member) {
  const uint64_t width = type_size(member->type_code);
  const uint64_t count = member->element_count;
  const uint64_t offset = member->member_offset;
  if (owner->element_count) {
    if (owner->type_code <= 0) return true;
    const uint64_t stride = array_elements(member).stride;
    const uint64_t reach = owner->column_major ? offset + width * count : offset + stride * (count - 1) + width;
    return count <= owner->element_count && reach <= records_extent(owner);
  }
  const uint32_t record = owner->type_code ? type_size(owner->type_code) : alloc_block_size(owner->data);
  return offset + width * count <= record;
}

// Whether a single field lies in its owner's value: one record (a structure's type is its
// record size; a type of 0, a block of no type, has its size), or for an array of records
// (a walk's result member shows a field of one of them) the records its block holds.
bool field_fits(const Variable* owner, const Variable* member) {
  const uint64_t end = uint64_t{member->member_offset} + type_size(member->type_code);
  if (owner->element_count && owner->type_code > 0) {
    uint64_t records = records_extent(owner);
    uint32_t held = 0;
    if (alloc_block_known(owner->data, &held) && held < records) records = held;
    return end <= records;
  }
  const uint32_t record = owner->type_code ? type_size(owner->type_code) : alloc_block_size(owner->data);
  return end <= record;
}

}  // namespace

bool is_pointer_slot(int32_t type_code) {
  return type_code == -9 || type_code == -8 || type_code == -5 || type_code == -4 || type_code == -3;
}

bool member_is_attached(const Variable* member) {
  // A nested structure's member shows a field of its owner's record, which lies in the
  // record of the owner's own owner: each level is checked up to the variable holding the block.
  for (int32_t level = 0; level < 64; ++level) {
    const Variable* owner = member->owner;
    if (!owner || owner == member || (member->flags & (kVariableOwnsData | kVariableList))) return true;
    if (!(owner->flags & kVariableStructure) || !owner->data) return false;
    if (static_cast<const uint8_t*>(owner->data) + member->member_offset != member->data) return false;
    // A record that lost its fields (a smaller type given to the structure variable) ends
    // before them; the columns of a structure array are laid out past one record, and reach
    // as far as their count of records (or of column slots) goes into the owner's block.
    if (member->element_count) {
      if (!member_column_fits(owner, member)) return false;
    } else if (!field_fits(owner, member)) {
      return false;
    }
    member = owner;
  }
  return false;
}

void variable_let_go_of_class_name(Variable* variable) {
  if (void* name = variable->data) {
    variable->data = nullptr;
    // A walk's result may view the class name (a walk over a structure's members), and
    // so may a waiting operand (n% + newobject(n%, ...)).
    note_block_released(name);
    free_block_kept_for_cells(name);
  }
  variable->number = 0;
  variable->class_hash = 0;
  variable->flags &= ~kVariableObject;
}

bool member_drop_own_value(Variable* member) {
  // An object it owns or a list goes only by script code (a destroy method) or with the
  // member itself: it keeps them, attached as an owner of its value is, and is not
  // repointed (its data is the object's class name or the list's element value, which a
  // slot address must never replace).
  if ((member->flags & kVariableList) ||
      (member->flags & (kVariableObject | kVariableOwnsData)) == (kVariableObject | kVariableOwnsData)) {
    return false;
  }
  // An object it names without owning is its own copy of the class name: it lets go of it.
  if (member->flags & kVariableObject) variable_let_go_of_class_name(member);
  // From here on it shows its slot: the value would otherwise be freed from the slot, and
  // member_is_attached passes a member that owns its data without looking at its owner.
  if (member->flags & kVariableOwnsData) {
    // A record copied into the member goes with its members, whose offsets are the copied
    // type's and not the field's.
    const bool record = member->flags & kVariableStructure;
    variable_release(current_program, member, true, !record);
    if (record) member->flags &= ~kVariableStructure;
  }
  member->flags &= ~kVariablePackedList;
  return true;
}

bool member_check_attached(const Variable* member) {
  if (member_is_attached(member)) return true;
  runtime_error("Variable %s is no longer a member of a structure", member->name ? member->name : "");
  return false;
}

void set_variable(Variable* variable, void* text, double number, void* typed_address, int32_t size) {
  if (!variable || variable->read_only) return;
  // Members are rarely stored through here; the test costs the others one branch.
  if (variable->owner && !member_check_attached(variable)) return;
  // A variable showing number slots it does not own while walks are open may be a walk's
  // result: its store goes where the view leads (below), not only into the slot it shows.
  const bool may_be_view = open_block_walks && !(variable->flags & kVariableOwnsData);
  if (typed_address && !text && variable_slots_hold_numbers(variable) && !may_be_view) {
    // A number into an element of a number array: no setter, no owned block to drop.
    store_typed_value(variable, typed_address, variable->type_code, nullptr, number);
    return;
  }
  // The store's own copy of a text handed over by value: the setter may free or replace
  // whatever held the text (the source variable, the target itself).
  TextCopy held;
  if (variable->setter && !accessor_running(variable, variable->setter)) {
    InstructionNode* setter = variable->setter;
    if (text && size >= 0 && held.take(text, text_length(text, size, false))) text = held.block;
    const ElementPlace place = element_place(variable, typed_address);
    ValueCell* result;
    {
      InsideAccessor inside(variable, setter);
      result = run_accessor(variable, setter, text, number, typed_address);
    }
    // The setter may have re-dimensioned the array: the element is found again by its index.
    if (place.known) typed_address = element_address_again(variable, place);
    if (result) {
      text = result->text;
      number = result->number;
      size = text ? static_cast<int32_t>(text_length(text, -1, result->flags & kCellWideText)) : -1;
    }
    // The setter may have shrunk or freed the array, re-structured the record the field
    // lies in, or cut the member loose.
    if ((place.known && !typed_address) || (typed_address && !variable_slot_live(variable, typed_address))) {
      runtime_error("The element or field of [%s] stored into was re-dimensioned or freed by its setter",
                    variable->name ? variable->name : "");
      return;
    }
    if (variable->owner && !member_check_attached(variable)) return;
  }
  // A variable viewing a block it does not own, while walks are open, may be a walk's result:
  // a store into it (not into an item of a nested list it shows, whose first item lies at
  // its data) goes into the slot it views. Plain variables stop at the first two tests.
  if (open_block_walks && variable->data && !(variable->flags & (kVariableOwnsData | kVariableList)) &&
      store_names_whole_value(variable, typed_address)) [[unlikely]] {
    if (store_through_view(variable, text, number, size, nullptr)) return;
  }
  // The walks are told of a store into a member, an array's slot or a list's element after
  // it, which lets go of a text the slot held: a slot stored from itself tells them a copy.
  if (open_block_walks && text && size >= 0 && !held.block &&
      (variable->owner || variable->element_count || (variable->flags & kVariableList)) &&
      held.take(text, text_length(text, size, false))) [[unlikely]] {
    text = held.block;
  }
  if (typed_address) {
    store_value_at(typed_address, variable, text, number, size);
  } else if (variable->type_code) {
    store_value_at(variable->data, variable, text, number, size);
  } else {
    bool is_list = variable->flags & kVariableList;
    // The copy is taken before the variable lets go of its value, which may hold the text
    // (an item of its own packed list, a field of its own records).
    const bool copies = text && size != -1 && text != variable->data;
    void* copy = copies ? copy_block(text, static_cast<uint32_t>(size < 0 ? 0 : size)) : nullptr;
    if ((variable->flags & (kVariableOwnsData | kVariableObject)) && !is_list && text != variable->data) {
      keep_text_of_waiting_cells(variable);
      variable_release(current_program, variable, true, true);
    } else if (is_list && text != variable->data) {
      if (!variable->cursor && !variable->alias) {
        // Showing no element, the list holds the value on its own, kept for waiting cells
        // as a plain variable's (l% = l% % f() with l% an empty list).
        variable_keep_texts_for_cells(variable);
        variable_release(current_program, variable, true, true);
      } else {
        variable_release_shown_element_value(variable);
      }
    }
    // A plain value takes the place of a packed list the variable held or viewed.
    variable->flags &= ~kVariablePackedList;
    if (!text) {
      if (memory_tracking && variable->data) untrack_allocation(variable->data);
      variable->number = number;
      variable->data = nullptr;
    } else if (size == -1) {
      variable->number = number;
      variable->data = text;
    } else {
      if (copies) {
        variable->data = copy;
        if (copy) variable->flags |= kVariableOwnsData;
        else variable->flags &= ~kVariableOwnsData;
      }
      variable->number = number;
    }
  }
  if ((variable->flags & kVariableList) && variable->cursor && !variable->alias) {
    if (variable->pending_element) {
      ListElement* cursor = variable->cursor;
      variable->cursor = variable->pending_element;
      variable->pending_element = nullptr;
      variable_store_to_element(variable);
      variable->cursor = cursor;
      variable_load_from_element(variable);
    } else {
      variable_store_to_element(variable);
    }
  }
}

bool variable_adopt_text(Variable* variable, void* block, double number) {
  constexpr uint32_t kNotPlain =
      kVariableStructure | kVariablePackedList | kVariableList | kVariableObject | kVariableAdopted;
  if (!variable || !block || variable->read_only || variable->setter || variable->type_code || variable->owner ||
      variable->element_count || (variable->flags & kNotPlain) || block == variable->data) {
    return false;
  }
  // A view of a block it does not own may be a walk's result, whose store goes where it
  // views (set_variable).
  if (open_block_walks && variable->data && !(variable->flags & kVariableOwnsData)) return false;
  if (variable->flags & kVariableOwnsData) {
    keep_text_of_waiting_cells(variable);
    variable_release(current_program, variable, true, true);
  }
  variable->data = block;
  variable->number = number;
  variable->flags |= kVariableOwnsData;
  track_variable_block(block);
  return true;
}

Variable* set_variable_by_name(const char* name, void* text, double number, void* typed_address, int32_t size) {
  Variable* variable = find_variable(name);
  if (!variable) {
    Variable* scope = choose_creation_scope(current_scope, name);
    if (!scope && !(name && *name && (name[std::strlen(name) - 1] == '%' || name[std::strlen(name) - 1] == '$')))
      return nullptr;
    variable = create_variable(scope, name, true);
  }
  if (!variable) return nullptr;
  set_variable(variable, text, number, typed_address, size);
  return variable;
}

namespace {

// Inlined into both readers, so the run loop's plain reads stay one test and a load. True
// when the value read is all there is: no getter may run for it (none, or the read stopped).
[[gnu::always_inline]] inline bool read_stored_value(Variable* variable, void** text, double* number,
                                                     void* typed_address) {
  *text = nullptr;
  *number = 0;
  if (!variable) return true;
  // The common case of the run loop: a plain text or number.
  if (!typed_address && !variable->type_code && !variable->getter && !variable->references &&
      !(variable->flags & (kVariableList | kVariableStructure)) && !variable->owner) {
    *text = variable->data;
    *number = variable->number;
    return true;
  }
  if (variable_slots_hold_numbers(variable) && variable->element_count) {
    // A number array: the block itself, or the number of one element.
    if (!typed_address) {
      *text = variable->data;
      *number = variable->number;
    } else {
      load_typed_value(variable, typed_address, variable->type_code, text, number);
    }
    return true;
  }
  if ((variable->flags & kVariableList) && variable->cursor && !variable->alias &&
      variable->checksum != variable->cursor->checksum) {
    variable_load_from_element(variable);
  }
  if (variable->owner && !member_check_attached(variable)) return true;
  if (typed_address) {
    load_typed_value(variable, typed_address, variable->type_code, text, number);
  } else if (!variable->type_code || (variable->flags & kVariableStructure) ||
             (variable->element_count && !variable->owner)) {
    *text = variable->data;
    *number = variable->number;
  } else {
    load_typed_value(variable, variable->data, variable->type_code, text, number);
  }
  if (!*text) {
    // A pointer slot that holds an owned string reads as that string.
    ReferenceNode* owned = reference_list_of_owner(variable);
    uint32_t value = owned ? static_cast<uint32_t>(truncate_to_int(*number)) : 0;
    if (value) {
      for (ReferenceNode* node = owned; node; node = node->next) {
        if (platform::address_of(node->block) != value) continue;
        *text = node->block;
        *number = 0;
        break;
      }
    }
  }
  return false;
}

}  // namespace

void variable_stored_value(Variable* variable, void** text, double* number, void* typed_address) {
  read_stored_value(variable, text, number, typed_address);
}

void get_variable_value(Variable* variable, void** text, double* number, void* typed_address) {
  if (read_stored_value(variable, text, number, typed_address)) return;
  if (variable->getter && !accessor_running(variable, variable->getter)) {
    InstructionNode* getter = variable->getter;
    InsideAccessor inside(variable, getter);
    const ElementPlace place = element_place(variable, typed_address);
    const bool own_list = !typed_address && (variable->flags & kVariablePackedList);
    ValueCell* result = run_accessor(variable, getter, *text, *number, typed_address, own_list);
    if (result) {
      if (result->references) hand_result_blocks_to_depth(result);
      *text = result->text;
      *number = result->number;
      return;
    }
    // A getter without a result (a proc) leaves the value as the variable holds it now: what
    // was read before it ran may be gone with a value it gave the variable.
    *text = nullptr;
    *number = 0;
    if (place.known) typed_address = element_address_again(variable, place);
    else if (typed_address && !variable_slot_live(variable, typed_address)) return;
    if (place.known && !typed_address) return;
    get_variable_value(variable, text, number, typed_address);
  }
}

Variable* get_value_by_name(const char* name, void** text, double* number, void* typed_address) {
  *text = nullptr;
  *number = 0;
  Variable* variable = find_variable(name);
  if (variable) {
    get_variable_value(variable, text, number, typed_address);
    return variable;
  }
  if (!name || !*name) return nullptr;
  char last = name[std::strlen(name) - 1];
  if (last != '%' && last != '$') return nullptr;
  return create_variable(choose_creation_scope(current_scope, name), name, true);
}

void store_value_at(void* address, Variable* variable, void* text, double number, int32_t size) {
  if (!address || !variable) return;
  int32_t type_code = variable->type_code;
  bool wide = variable->flags & kVariableWideText;
  if (!text) {
    int32_t code = (!(variable->flags & kVariableAdopted) && type_code) ? type_code : size;
    if (is_pointer_slot(code)) reference_drop_slot(variable, address, false);
    store_typed_value(variable, address, code, nullptr, number);
    return;
  }
  switch (type_code) {
    case -9: case -8: case -5: case -4: case -3: {
      // The copy is made before the slot lets go of its block, which may be the text
      // itself (r% = r% on a pointer slot).
      void* block;
      if (type_code == -3) block = wide ? crt::_wcsdup(static_cast<const WCHAR*>(text)) : to_wide(static_cast<const char*>(text));
      else block = copy_block(text, text_length(text, size, wide));
      if (type_code == -3) track_variable_block(block);
      reference_drop_slot(variable, address, false);
      if (!block) return;
      write_address(variable, address, type_code, block);
      variable_add_reference(variable, block, address, type_code);
      return;
    }
    case -2: {
      // A text in a 16-bit slot keeps its first character's code. The slot's width need
      // not be the text's: an empty 8-bit text has one byte, and its second is read only
      // from a block that has it.
      const auto* bytes = static_cast<const uint8_t*>(text);
      double code = static_cast<double>(static_cast<int8_t>(bytes[0]));
      if (wide && (bytes[0] || alloc_block_size(text) >= 2)) code = bytes[0] | (bytes[1] << 8);
      store_typed_value(variable, address, -2, nullptr, code);
      return;
    }
    case -1: {
      if (variable->element_count) {
        // Never past the string, never past the room left in the array.
        uint32_t room = variable->element_count;
        auto* slot = static_cast<uint8_t*>(address);
        auto* start = static_cast<uint8_t*>(variable->data);
        if (start && slot >= start && slot < start + variable->element_count)
          room = variable->element_count - static_cast<uint32_t>(slot - start);
        uint32_t length = static_cast<uint32_t>(std::strlen(static_cast<const char*>(text)) + 1);
        std::memcpy(address, text, length < room ? length : room);
      } else {
        store_typed_value(variable, address, -1, nullptr, static_cast<double>(*static_cast<const int8_t*>(text)));
      }
      return;
    }
    default: {
      if (variable->flags & kVariablePackedList) {
        void* copy = copy_block(text, text_length(text, size, wide));
        store_typed_value(variable, address, type_code ? type_code : 8, copy, number);
        return;
      }
      uint32_t slot_size = type_size(type_code);
      uint32_t length = text_length(text, size, wide);
      // The slot is filled whole: the text, then zeros.
      auto* block = static_cast<uint8_t*>(crt::calloc(1, slot_size ? slot_size : 1));
      if (!block) return;
      std::memcpy(block, text, length < slot_size ? length : slot_size);
      store_typed_value(variable, address, type_code, block, number);
      return;
    }
  }
}

void store_typed_value(Variable* variable, void* address, int32_t type_code, void* copy, double number) {
  if (!address) {
    crt::free(copy);
    return;
  }
  switch (type_code) {
    case -9: {
      int64_t value = truncate_to_int64(number);
      std::memcpy(address, &value, 8);
      return;
    }
    case -8:
      std::memcpy(address, &number, 8);
      return;
    case -5: case -4: case -3: {
      int32_t value = truncate_to_int(number);
      std::memcpy(address, &value, 4);
      return;
    }
    case -2: {
      auto value = static_cast<uint16_t>(truncate_to_int(number));
      std::memcpy(address, &value, 2);
      return;
    }
    case -1:
      *static_cast<uint8_t*>(address) = static_cast<uint8_t>(truncate_to_int(number));
      return;
    default:
      break;
  }
  if (variable && (variable->flags & kVariablePackedList)) {
    // A 9-byte packed item: an 8-byte value and its kind.
    auto* item = static_cast<uint8_t*>(address);
    double old_value;
    std::memcpy(&old_value, item, 8);
    void* old_block = platform::pointer_from<void>(static_cast<uint32_t>(truncate_to_int(old_value)));
    if (item[8] == 2) {
      reference_drop_block(variable, old_block, item, false);
    } else if (item[8] == 3 && !packed_list_keep_replaced_for_cells(old_block, variable_reference_list(variable))) {
      if (ownership_services.packed_list_free_items)
        ownership_services.packed_list_free_items(old_block, variable_reference_list(variable));
      reference_drop_block(variable, old_block, item, false);
    }
    if (copy) {
      double value = static_cast<double>(platform::address_of(copy));
      std::memcpy(item, &value, 8);
      item[8] = 2;
      variable_add_reference(variable, copy, item, -8);
    } else {
      std::memcpy(item, &number, 8);
      item[8] = 1;
    }
    return;
  }
  if (copy) {
    // A record of records laid out column by column goes back into its columns.
    const bool record = variable && type_code == variable->type_code && (variable->flags & kVariableStructureArray);
    if (!record || !record_scatter(variable, address, static_cast<const uint8_t*>(copy))) {
      std::memcpy(address, copy, type_size(type_code));
    }
    crt::free(copy);
  }
}

void load_typed_value(Variable* variable, void* address, int32_t type_code, void** text, double* number) {
  *text = nullptr;
  *number = 0;
  if (!address) return;
  if (variable && (variable->flags & kVariablePackedList)) {
    std::memcpy(number, address, 8);
    return;
  }
  switch (type_code) {
    case -9: {
      int64_t value;
      std::memcpy(&value, address, 8);
      *number = static_cast<double>(value);
      return;
    }
    case -8:
      std::memcpy(number, address, 8);
      return;
    case -5: {
      uint32_t value;
      std::memcpy(&value, address, 4);
      *number = value;
      return;
    }
    case -4: case -3: {
      int32_t value;
      std::memcpy(&value, address, 4);
      *number = value;
      return;
    }
    case -2: {
      int16_t value;
      std::memcpy(&value, address, 2);
      *number = value;
      return;
    }
    case -1:
      *number = *static_cast<const uint8_t*>(address);
      return;
    default:
      break;
  }
  // A record of records laid out column by column is gathered from its columns.
  const bool record = variable && type_code == variable->type_code && (variable->flags & kVariableStructureArray);
  if (variable && (variable->flags & kVariableAdopted) && !(record && variable->column_major)) {
    *text = address;
    return;
  }
  uint32_t length = type_size(type_code);
  void* copy = crt::malloc(length ? length : 1);
  if (!copy) return;
  if (!record || !record_gather(variable, address, static_cast<uint8_t*>(copy))) std::memcpy(copy, address, length);
  if (current_program && !context_own_allocation(current_program, copy, 0, kOwnedMemory)) {
    crt::free(copy);
    return;
  }
  *text = copy;
}

namespace {

constexpr uint32_t kHashMultiplier = 65599u;

// The element's own 40 bytes hashed from 0: the sum of each signed byte times the multiplier
// to the power of the bytes after it. SSE2 multiplies 16-bit lanes, so each power is split
// into a low half taken as signed and a high half that makes up for it; eight bytes a step.
struct ElementPowers {
  alignas(16) int16_t low[sizeof(ListElement)];
  alignas(16) int16_t high[sizeof(ListElement)];
};

constexpr ElementPowers element_powers() {
  ElementPowers powers{};
  uint32_t power = 1;
  for (size_t i = sizeof(ListElement); i-- > 0;) {
    const uint32_t low = power & 0xFFFFu;
    const uint32_t high = ((power >> 16) + (low >= 0x8000u ? 1u : 0u)) & 0xFFFFu;
    powers.low[i] = static_cast<int16_t>(low >= 0x8000u ? static_cast<int32_t>(low) - 0x10000 : low);
    powers.high[i] = static_cast<int16_t>(high >= 0x8000u ? static_cast<int32_t>(high) - 0x10000 : high);
    power *= kHashMultiplier;
  }
  return powers;
}
constexpr ElementPowers kElementPowers = element_powers();
static_assert(sizeof(ListElement) == 40, "the element hash takes 16 + 16 + 8 bytes");

uint32_t element_bytes_hash(const ListElement* element) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(element);
  __m128i low_sum = _mm_setzero_si128();
  __m128i high_sum = _mm_setzero_si128();
  auto powers = [](const int16_t* lanes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes)); };
  auto add = [&](__m128i words, size_t at) {
    low_sum = _mm_add_epi32(low_sum, _mm_madd_epi16(words, powers(kElementPowers.low + at)));
    high_sum = _mm_add_epi32(high_sum, _mm_madd_epi16(words, powers(kElementPowers.high + at)));
  };
  for (size_t at = 0; at < 32; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    add(_mm_srai_epi16(_mm_unpacklo_epi8(chunk, chunk), 8), at);
    add(_mm_srai_epi16(_mm_unpackhi_epi8(chunk, chunk), 8), at + 8);
  }
  const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 32));
  add(_mm_srai_epi16(_mm_unpacklo_epi8(tail, tail), 8), 32);
  const __m128i sums = _mm_add_epi32(low_sum, _mm_slli_epi32(high_sum, 16));
  const __m128i pairs = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128i total = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(total));
}

}  // namespace

uint32_t list_element_checksum(const ListElement* element) {
  uint32_t hash = element_bytes_hash(element);
  // hash * 65599 + byte, byte by byte; four steps at once as one sum of independent
  // products (exact in 32-bit wrap-around).
  auto run = [&hash](const void* bytes, size_t count) {
    constexpr uint32_t k1 = kHashMultiplier, k2 = k1 * k1, k3 = k2 * k1, k4 = k3 * k1;
    const auto* p = static_cast<const int8_t*>(bytes);
    auto at = [p](size_t i) { return static_cast<uint32_t>(static_cast<int32_t>(p[i])); };
    size_t i = 0;
    for (; i + 4 <= count; i += 4) hash = hash * k4 + at(i) * k3 + at(i + 1) * k2 + at(i + 2) * k1 + at(i + 3);
    for (; i < count; ++i) hash = hash * k1 + at(i);
  };
  if (element->info) run(element->info, sizeof(ElementInfo));
  if (element->struct_info) run(element->struct_info, sizeof(StructInfo));
  return hash & 0x7FFFFFFFu;
}

void variable_load_from_element(Variable* variable) {
  ListElement* element = variable->cursor;
  variable->pending_element = nullptr;
  if (!element) return;
  variable->data = element->data;
  variable->number = element->number;
  variable->type_code = element->type_code;
  copy_element_info(variable, element->info);
  if (StructInfo* info = element->struct_info) {
    variable->owner = info->owner;
    variable->member_offset = info->member_offset;
    variable->references = info->references;
    variable->members = info->members;
  } else {
    variable->owner = nullptr;
    variable->member_offset = 0;
    variable->members = nullptr;
    variable->references = nullptr;
  }
  // Every mark of the value shown before goes: an object's mark left on a structure would
  // have the next store release the structure as an object.
  variable->flags = element->flags | (variable->flags & ~kListShownValueBits);
  if (element->flags & kVariableStructure) relink_struct_members(variable);
  variable->checksum = element->checksum;
}

void variable_store_to_element(Variable* variable) {
  ListElement* element = variable->cursor;
  if (!element) return;
  element->data = variable->data;
  element->number = variable->number;
  element->type_code = variable->type_code;
  // The records are rebuilt from the variable, which shares its member and reference
  // lists with them: only the records go, not what they point at.
  void* iteration = nullptr;
  if (element->info) {
    iteration = element->info->iteration;
    crt::free(element->info);
    element->info = nullptr;
  }
  if (element->struct_info) {
    crt::free(element->struct_info);
    element->struct_info = nullptr;
  }
  if (variable->owner || variable->member_offset || variable->references || variable->members) {
    auto* info = static_cast<StructInfo*>(crt::calloc(1, sizeof(StructInfo)));
    if (info) {
      info->owner = variable->owner;
      info->member_offset = variable->member_offset;
      info->references = variable->references;
      info->members = variable->members;
    }
    element->struct_info = info;
  }
  if (variable->reserved1 || variable->element_count || variable->dim_count || variable->class_hash ||
      variable->getter || variable->setter || variable->column_major || iteration) {
    auto* info = static_cast<ElementInfo*>(crt::calloc(1, sizeof(ElementInfo)));
    if (info) {
      info->reserved1 = variable->reserved1;
      info->element_count = variable->element_count;
      std::memcpy(info->dims, variable->dims, sizeof info->dims);
      info->dim_count = static_cast<uint8_t>(variable->dim_count);
      info->class_hash = variable->class_hash;
      info->getter = variable->getter;
      info->setter = variable->setter;
      info->column_major = variable->column_major;
      info->iteration = iteration;
    }
    element->info = info;
  }
  element->flags = variable->flags & ~(kVariablePublic | kVariableList);
  // An element that names an object holds its own copy of the class name, whether or not it
  // owns the object (the record tells that): it goes with the element.
  if ((element->flags & kVariableObject) && element->data) element->flags |= kVariableOwnsData;
  uint32_t checksum = list_element_checksum(element);
  element->checksum = checksum;
  variable->checksum = checksum;
}

namespace {

// of_element: the members are a list element's, whose named members stand for the
// element's own records (a list, a structure holding one) and for nothing else.
void relink_members(Variable* structure, bool of_element) {
  for (MemberNode* node = structure->members; node; node = node->next) {
    Variable* member = node->member;
    if (!member || member == structure) continue;
    if (of_element) member->alias = node->own;
    if (Variable* own = node->own) {
      // Its shown element's members are the ones named now.
      if ((own->flags & kVariableList) && own->cursor) variable_load_from_element(own);
      if (own->flags & kVariableList) continue;
      // A list or an array (of records too) lies in no field of the record; the columns of
      // an array of records lie in its block.
      const bool columns = structure->element_count && !(structure->flags & kVariableList);
      if (!columns && (!(own->flags & kVariableStructure) || own->element_count)) {
        if (own->element_count && (own->flags & kVariableStructure)) relink_members(own, true);
        continue;
      }
      member = own;
    } else if (!member_drop_own_value(member)) {
      continue;
    }
    member->owner = structure;
    member->type_code = node->type_code;
    member->member_offset = node->offset;
    member->element_count = node->element_count;
    member->data = static_cast<uint8_t*>(structure->data) + node->offset;
    if (member->flags & kVariableStructure) relink_members(member, node->own != nullptr);
  }
}

}  // namespace

void relink_struct_members(Variable* structure) {
  relink_members(structure, (structure->flags & kVariableList) != 0);
}

void variable_set_int(Variable* variable, int32_t value) {
  if (!variable) return;
  if (variable->number != value) {
    variable->number = value;
    variable->flags &= ~kVariableOwnsData;
  }
  if ((variable->flags & kVariableList) && variable->cursor && !variable->alias) variable_store_to_element(variable);
}

namespace {

enum class DataKind { kData, kString, kPackedList };

void replace_data(Variable* variable, void* pointer, int32_t size, bool copy, DataKind kind) {
  if (!variable || pointer == variable->data) return;
  if (size == -1 || !copy) {
    if (kind != DataKind::kData && current_program) context_disown_pointer(current_program, pointer);
    variable_free_data(current_program, variable);
    variable->data = pointer;
    variable->flags = (variable->flags & ~kVariableOwnsData) | kVariableAdopted;
    if (kind != DataKind::kPackedList) variable->flags &= ~kVariablePackedList;
  } else if (kind == DataKind::kPackedList) {
    // The store copies the list before the variable lets go of its value.
    if (ownership_services.store_packed_list) ownership_services.store_packed_list(variable, pointer);
  } else {
    // The copy comes first: the old value's release may run script code (a destroy method)
    // that frees the block pointer shows. The copy is the variable's own: marking it owned
    // is what frees it later.
    void* copy = copy_block(pointer, static_cast<uint32_t>(size));
    variable_release(current_program, variable, true, true);
    variable->data = copy;
    if (copy) variable->flags |= kVariableOwnsData;
    else variable->flags &= ~kVariableOwnsData;
  }
  if (kind == DataKind::kData) {
    for (MemberNode* node = variable->members; node; node = node->next) {
      if (node->member && variable->data) node->member->data = static_cast<uint8_t*>(variable->data) + node->offset;
    }
  }
  if ((variable->flags & kVariableList) && variable->cursor && !variable->alias) variable_store_to_element(variable);
}

}  // namespace

void variable_set_data(Variable* variable, void* pointer, int32_t size, bool copy) {
  replace_data(variable, pointer, size, copy, DataKind::kData);
}
void variable_set_string(Variable* variable, void* pointer, int32_t size, bool copy) {
  replace_data(variable, pointer, size, copy, DataKind::kString);
}
void variable_set_packed_list(Variable* variable, void* pointer, int32_t size, bool copy) {
  replace_data(variable, pointer, size, copy, DataKind::kPackedList);
}
