// Runtime memory: type sizes, block pools, owned allocations, interned names,
// allocation tracking, block sizes and member lists.
#include "foundation/runtime_memory.h"
#include "foundation/list_elements.h"

#include <algorithm>
#include <cstring>

#include "foundation/hashes.h"
#include "foundation/objects.h"
#include "foundation/packed_list.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/variable.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "foundation/whole_value.h"
#include "platform/kernel/crt.h"
#include "platform/kernel/memory.h"

uint32_t type_size(int32_t type_code) {
  switch (type_code) {
    case -9: case -8: return 8;
    case -5: case -4: case -3: return 4;
    case -2: return 2;
    case -1: return 1;
    default: return type_code < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(type_code)) : static_cast<uint32_t>(type_code);
  }
}

// ---- Block pools ----

Pool* pool_create(uint32_t block_size) {
  auto* pool = static_cast<Pool*>(crt::calloc(1, sizeof(Pool)));
  if (pool) pool->block_size = block_size;
  return pool;
}

void* pool_alloc(Pool* pool, uint32_t flags, uint32_t size) {
  // Tested before rounding so that a size near 4 GiB cannot wrap around.
  if (size > pool->block_size) return nullptr;
  uint32_t total = (size + 3u) & ~3u;
  if (flags & kPoolSizePrefix) total += 4;
  if (total > pool->block_size) return nullptr;
  PoolBlock* block = pool->current;
  if (!block || !block->data || pool->block_size - block->used < total) {
    block = static_cast<PoolBlock*>(crt::calloc(1, sizeof(PoolBlock)));
    if (!block) return nullptr;
    block->data = static_cast<uint8_t*>(crt::calloc(1, pool->block_size ? pool->block_size : 1));
    if (!block->data) {
      crt::free(block);
      return nullptr;
    }
    block->older = pool->current;
    pool->current = block;
  }
  uint8_t* result = block->data + block->used;
  if (flags & kPoolSizePrefix) {
    uint8_t prefix[4] = {uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24)};
    std::memcpy(result, prefix, 4);
    result += 4;
  }
  block->used += total;
  block->live += 1;
  return result;
}

void pool_free(Pool* pool, void* pointer) {
  auto* byte = static_cast<uint8_t*>(pointer);
  for (PoolBlock* block = pool->current; block; block = block->older) {
    if (!block->data || byte < block->data || byte >= block->data + block->used) continue;
    if (block->live > 0 && --block->live == 0) {
      crt::free(block->data);  // release-point: a pool block of records, no value's block
      block->data = nullptr;
    }
    return;
  }
}

bool pool_holds(const Pool* pool, const void* pointer) {
  if (!pool || !pointer) return false;
  const auto* byte = static_cast<const uint8_t*>(pointer);
  for (const PoolBlock* block = pool->current; block; block = block->older) {
    if (block->data && byte >= block->data && byte < block->data + block->used) return true;
  }
  return false;
}

void pool_destroy(Pool* pool) {
  if (!pool) return;
  PoolBlock* block = pool->current;
  while (block) {
    PoolBlock* older = block->older;
    crt::free(block->data);  // release-point: a pool block of records, no value's block
    crt::free(block);
    block = older;
  }
  crt::free(pool);
}

char* pool_strdup(Pool* pool, const char* text) {
  size_t length = std::strlen(text) + 1;
  if (length > UINT32_MAX) return nullptr;
  auto* copy = static_cast<char*>(pool_alloc(pool, 0, static_cast<uint32_t>(length)));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

// ---- Owned allocations ----

ComObjectRelease com_object_release = {nullptr, nullptr, nullptr};

namespace {

void unlink_owned(ProgramContext* context, OwnedAllocation* node) {
  if (node->previous) node->previous->next = node->next;
  else context->owned = node->next;
  if (node->next) node->next->previous = node->previous;
}

void release_com_object(void* wrapper) {
  if (com_object_release.release) com_object_release.release(wrapper);
  if (com_object_release.uninitialize) com_object_release.uninitialize();
  if (com_object_release.destroy) com_object_release.destroy(wrapper);
}

// Releases what a record names; the record itself is already unlinked.
void release_pointer(void* pointer, uint32_t kind) {
  if (!pointer) return;
  if (kind == kOwnedMemory) {
    // A block kept for the stack may be a packed item's value a walk's result views.
    note_block_released(pointer);
    release_value_block(pointer, ValueBlockRelease::kCellsAnswered);
  }
  else if (kind == kOwnedComObject) release_com_object(pointer);
  else if (kind == kOwnedValue) whole_value_release_detached(pointer);
  // Other kinds: nothing registers them, and an object of unknown type cannot be
  // deleted safely, so only the record goes.
}

// Calls visit(block) for every block a cell shows: its text, and when that is a packed list
// (kCellList) the texts and nested lists its items point at, at any depth. A list a cell
// shows is read through them (an operand of an element-wise operator, a returned list), and
// a result list's inner blocks are owned records of their own, released at the depth's end
// like any other: each must stand as long as the cell does. A shown list's tree is kept
// whole (here, and by the keep before a variable's release), so the walk never enters a
// freed list. Stops, giving true, once visit gives true.
template <typename Visit>
bool visit_list_tree(const PackedItem* list, Visit& visit, uint32_t depth) {
  if (depth > kPackedListMaxDepth) return false;
  const uint32_t count = packed_list_count(list, false);
  for (uint32_t index = 0; index < count; ++index) {
    const uint8_t kind = list[index].kind;
    if (kind != kPackedString && kind != kPackedList) continue;
    const void* inner = packed_item_block(&list[index]);
    if (!inner) continue;
    if (visit(inner)) return true;
    if (kind == kPackedList && visit_list_tree(static_cast<const PackedItem*>(inner), visit, depth + 1)) return true;
  }
  return false;
}

template <typename Visit>
bool visit_blocks_shown(const ValueCell* cell, Visit visit) {
  if (!cell->text) return false;
  if (visit(cell->text)) return true;
  if ((cell->flags & (kCellList | kCellWideText)) != kCellList) return false;
  return visit_list_tree(static_cast<const PackedItem*>(cell->text), visit, 0);
}

bool cell_shows_block(const ValueCell* cell, BlockSpan& span) {
  return visit_blocks_shown(cell, [&span](const void* block) { return span.holds(block); });
}

// Whether a cell of the context's value stack, at or below the top, shows pointer. Walked
// only when a depth that owns blocks ends, and the stack is as deep as the values its
// running calls wait on.
bool held_by_stack(const ProgramContext* context, const void* pointer) {
  BlockSpan span(pointer);
  for (const ValueCell* cell = context->stack_top; cell; cell = cell->below) {
    if (cell_shows_block(cell, span)) return true;
  }
  return false;
}

// Whether a cell of the context's value stack names the returned value holder keeps: few
// are made (a call's whole structure or array result) and the store that takes one
// releases it at once, so the rest are looked for with a walk.
bool value_named_by_stack(const ProgramContext* context, const void* holder) {
  const Variable* value = whole_value_detached_of(holder);
  for (const ValueCell* cell = context->stack_top; cell; cell = cell->below) {
    if (cell->variable == value) return true;
  }
  return false;
}

// Whether the cells of a stack hold a block, asked for the blocks of one release. A block a
// pass left on the stack (push) sits near the top, so a look starts with a walk from the
// top; past a few blocks the cells' blocks are gathered once, sorted, and searched, so that
// a release of many blocks over a deep stack (the end of a loop that pushed them) stays
// linear. Without memory for the table the walks go on.
enum class Holding { Held, Free, Unknown };

class StackHolders {
 public:
  explicit StackHolders(const ProgramContext* context) : context_(context) {}
  StackHolders(const StackHolders&) = delete;
  StackHolders& operator=(const StackHolders&) = delete;
  ~StackHolders() {
    if (blocks_) crt::free(blocks_);
  }

  // The whole answer.
  bool hold(const void* pointer) {
    if (!context_->stack_top) return false;
    if (walks_ < kDirectWalks || !gather()) {
      ++walks_;
      return held_by_stack(context_, pointer);
    }
    // The first address shown at or past the block's start, if within it.
    const void* const* shown = std::lower_bound(blocks_, blocks_ + count_, pointer);
    BlockSpan span(pointer);
    return shown != blocks_ + count_ && span.holds(*shown);
  }

  // The answer of the cells near the top: Unknown when the stack goes deeper and they do
  // not hold the block.
  Holding near_top(const void* pointer) const {
    uint32_t looked = 0;
    BlockSpan span(pointer);
    for (const ValueCell* cell = context_->stack_top; cell; cell = cell->below) {
      if (cell_shows_block(cell, span)) return Holding::Held;
      if (++looked == kNearTop && cell->below) return Holding::Unknown;
    }
    return Holding::Free;
  }

  // How many blocks may wait for a look at the whole stack: a share of its depth, so the
  // look costs each of them a few cells.
  uint32_t waiting_allowed() const {
    const uint32_t height = stack_height();
    return height / 4 > kNearTop ? height / 4 : kNearTop;
  }

  // How many bytes the waiting blocks may hold: as many per cell as the look costs, so
  // a look is paid for by the writing of what waits, and a loop making large texts over a
  // deep stack holds no more than a bounded share of them at once.
  uint32_t waiting_bytes_allowed() const {
    const uint32_t bytes = stack_height() * kWaitingBytesPerCell;
    return bytes > kWaitingBytesFloor ? bytes : kWaitingBytesFloor;
  }

  static constexpr uint32_t kNearTop = 64;

 private:
  static constexpr int kDirectWalks = 8;
  static constexpr uint32_t kWaitingBytesPerCell = 64;
  static constexpr uint32_t kWaitingBytesFloor = 1u << 20;

  uint32_t stack_height() const {
    const ValueCell* top = context_->stack_top;
    return top ? top->height : 0;
  }

  bool gather() {
    if (blocks_) return true;
    if (failed_) return false;
    uint32_t count = 0;
    for (const ValueCell* cell = context_->stack_top; cell; cell = cell->below) {
      visit_blocks_shown(cell, [&count](const void*) {
        ++count;
        return false;
      });
    }
    blocks_ = static_cast<const void**>(crt::malloc((count ? count : 1) * sizeof(void*)));
    if (!blocks_) {
      failed_ = true;
      return false;
    }
    for (const ValueCell* cell = context_->stack_top; cell; cell = cell->below) {
      visit_blocks_shown(cell, [this, count](const void* block) {
        if (count_ < count) blocks_[count_++] = block;
        return false;
      });
    }
    std::sort(blocks_, blocks_ + count_);
    return true;
  }

  const ProgramContext* context_;
  int walks_ = 0;
  bool failed_ = false;
  const void** blocks_ = nullptr;
  uint32_t count_ = 0;
};

// The depth whose end releases what a spared block of depth: the calls around it, and
// for the outermost those of native code.
uint32_t depth_around(uint32_t depth) {
  return depth > 1 && depth != kReturnedToNativeDepth ? depth - 1 : kReturnedToNativeDepth;
}

}  // namespace

bool context_own_allocation(ProgramContext* context, void* pointer, uint32_t depth, uint32_t kind) {
  auto* node = static_cast<OwnedAllocation*>(crt::calloc(1, sizeof(OwnedAllocation)));
  if (!node) return false;
  node->pointer = pointer;
  node->depth = depth ? depth : static_cast<uint32_t>(context->call_depth);
  node->kind = kind;
  // Behind the records of deeper depths (a RETURN's results belong to its caller's depth
  // while the call's own levels still own blocks), so that the depths never grow towards
  // the end of the list. Almost always the front.
  OwnedAllocation* before = nullptr;
  OwnedAllocation* after = context->owned;
  while (after && after->depth > node->depth) {
    before = after;
    after = after->next;
  }
  node->previous = before;
  node->next = after;
  if (after) after->previous = node;
  if (before) before->next = node;
  else context->owned = node;
  return true;
}

namespace {

// A chain of records taken out of the list while it is walked, put back in one piece.
struct Chain {
  OwnedAllocation* first = nullptr;
  OwnedAllocation* last = nullptr;

  void append(OwnedAllocation* node) {
    node->previous = last;
    node->next = nullptr;
    if (last) last->next = node;
    else first = node;
    last = node;
  }
};

// Puts the chain back in front of place (at the end when null).
void insert_before(ProgramContext* context, OwnedAllocation* place, const Chain& chain) {
  if (!chain.first) return;
  OwnedAllocation* before = place ? place->previous : nullptr;
  if (!place) {
    before = context->owned;
    while (before && before->next) before = before->next;
  }
  chain.first->previous = before;
  chain.last->next = place;
  if (before) before->next = chain.first;
  else context->owned = chain.first;
  if (place) place->previous = chain.last;
}

// Frees what an unlinked record names, and the record.
void release_record(OwnedAllocation* node) {
  void* pointer = node->pointer;
  uint32_t kind = node->kind;
  crt::free(node);
  release_pointer(pointer, kind);
}

// The waiting group of depth: the records that wait for one look lie together behind the
// depth's other records, the first holding how many. From place, the first record of depth
// or lower, walks past the depth's other records (those made since its last release, few)
// to the group's first record, or to where it would begin (a lower depth's record, or null).
OwnedAllocation* group_place(OwnedAllocation* place, uint32_t depth, OwnedAllocation** head) {
  *head = nullptr;
  while (place && place->depth == depth && !place->unresolved) place = place->next;
  if (place && place->depth == depth) *head = place;
  return place;
}

// The bytes of an owned block, for the waiting group's bound.
uint32_t owned_block_bytes(const OwnedAllocation* node) {
  const size_t size = crt::_msize(node->pointer);
  return size == static_cast<size_t>(-1) ? 0 : static_cast<uint32_t>(size);
}

uint32_t saturating_sum(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// Puts the chain (count records) in front of the waiting group of depth, which they join
// as its first records (*head); the group's size, and in *bytes the bytes its blocks hold.
uint32_t join_group(ProgramContext* context, OwnedAllocation* place, uint32_t depth, Chain& chain, uint32_t count,
                    OwnedAllocation** head, uint32_t* bytes) {
  OwnedAllocation* old_head = nullptr;
  place = group_place(place, depth, &old_head);
  const uint32_t size = count + (old_head ? old_head->unresolved : 0);
  uint32_t group_bytes = old_head ? old_head->waiting_bytes : 0;
  for (OwnedAllocation* node = chain.first; node; node = node->next) {
    node->depth = depth;
    node->unresolved = 1;
    node->waiting_bytes = 0;
    group_bytes = saturating_sum(group_bytes, owned_block_bytes(node));
  }
  if (old_head) {
    old_head->unresolved = 1;
    old_head->waiting_bytes = 0;
  }
  chain.first->unresolved = size;
  chain.first->waiting_bytes = group_bytes;
  *bytes = group_bytes;
  *head = chain.first;
  insert_before(context, place, chain);
  chain = Chain{};
  return size;
}

// Answers each record of an unlinked chain of depth: a block a cell holds is handed to the
// depth around (the chain returned), the others are freed.
Chain answer_chain(StackHolders& holders, const Chain& chain, uint32_t depth) {
  Chain spared;
  for (OwnedAllocation* node = chain.first; node;) {
    OwnedAllocation* next = node->next;
    node->unresolved = 0;
    if (holders.hold(node->pointer)) {
      node->depth = depth_around(depth);
      spared.append(node);
    } else {
      release_record(node);
    }
    node = next;
  }
  return spared;
}

// Takes the waiting group that starts at head (size records of depth) out of the list and
// answers it; the kept records go where it stood.
void answer_group(ProgramContext* context, StackHolders& holders, OwnedAllocation* head, uint32_t size,
                  uint32_t depth) {
  Chain group;
  OwnedAllocation* node = head;
  for (uint32_t left = size; node && left > 0 && node->depth == depth; --left) {
    OwnedAllocation* next = node->next;
    unlink_owned(context, node);
    group.append(node);
    node = next;
  }
  insert_before(context, node, answer_chain(holders, group, depth));
}

// Releases the records of depth. The list is ordered by depth, deepest first
// (context_own_allocation keeps it so): the walk ends at the first record of a lower depth,
// or at the depth's waiting group, so a release looks at what its depth made since its last
// one, not at what the levels around it own. A block is looked for only among the cells near
// the top of the stack: one they show free goes; one they show held (a push) is kept;
// one they cannot tell about on a deep stack waits, in a group, until enough wait to pay for
// one look at the whole stack. At a pass's end (pass) the kept and the waiting stay at
// depth; at the depth's end (a call's, a loop's) a kept block goes to the depth around, and
// the whole group joins that depth's. So every end costs what its depth made, however deep
// the stack (a loop pushing what a called function made), and no block outlives a look
// that finds no cell holding it. When the depth around is native code's, whose records
// are released once it is done with them, every block is answered at once, as in the
// release of what was returned to native code, whose records lie among the others, and in
// a release that may have changed the list (a COM object's): those walk the whole list.
void release_depth(ProgramContext* context, uint32_t depth, bool pass) {
  StackHolders holders(context);
  bool ordered = depth < kReturnedToNativeDepth;
  const uint32_t around = depth_around(depth);
  bool defer = ordered && (pass || around != kReturnedToNativeDepth);
  Chain waiting;
  Chain spared;
  uint32_t waiting_count = 0;
  OwnedAllocation* group = nullptr;
  OwnedAllocation* node = context->owned;
  while (node) {
    OwnedAllocation* next = node->next;
    if (node->depth < depth && ordered) break;
    if (node->depth != depth) {
      node = next;
      continue;
    }
    if (defer && node->unresolved) {
      // The rest of the depth's records wait already: they are not looked at one by one.
      group = node;
      break;
    }
    if (node->kind == kOwnedValue && value_named_by_stack(context, node->pointer)) {
      // Its cell outlives the pass or the depth (a push): the value waits on whoever takes it.
      unlink_owned(context, node);
      node->unresolved = 0;
      if (!pass) node->depth = around;
      spared.append(node);
      node = next;
      continue;
    }
    if (node->kind == kOwnedMemory) {
      const Holding holding = defer ? holders.near_top(node->pointer)
                                    : (holders.hold(node->pointer) ? Holding::Held : Holding::Free);
      if (holding != Holding::Free) {
        unlink_owned(context, node);
        node->unresolved = 0;
        if (pass || holding == Holding::Unknown) {
          ++waiting_count;
          waiting.append(node);
        } else {
          // Its cell outlives the depth: the value goes to whoever takes the cell.
          node->depth = around;
          spared.append(node);
        }
        node = next;
        continue;
      }
    }
    // Unlinked before the release, so a release that reaches this list again cannot
    // free the same pointer twice.
    unlink_owned(context, node);
    const bool memory = node->kind == kOwnedMemory;
    release_record(node);
    if (!memory) {
      next = context->owned;
      ordered = false;
      defer = false;
    }
    node = next;
  }
  if (!defer) {
    // Those that waited for a look before the list changed are answered now.
    if (!ordered) node = nullptr;
    insert_before(context, node, answer_chain(holders, waiting, depth));
    insert_before(context, node, spared);
    return;
  }
  if (!pass && group) {
    // The depth ends: its group leaves with the ones that wait now.
    for (uint32_t left = group->unresolved; group && left > 0 && group->depth == depth; --left) {
      OwnedAllocation* next = group->next;
      unlink_owned(context, group);
      waiting.append(group);
      ++waiting_count;
      group = next;
    }
    node = group;
    group = nullptr;
  }
  if (group) node = group;
  // Kept records are of the depth around: in front of its records, behind this depth's.
  insert_before(context, node, spared);
  if (!waiting_count) return;
  const uint32_t target = pass ? depth : around;
  if (spared.first) node = spared.first;
  OwnedAllocation* head = nullptr;
  uint32_t bytes = 0;
  const uint32_t size = join_group(context, node, target, waiting, waiting_count, &head, &bytes);
  if (size >= holders.waiting_allowed() || bytes >= holders.waiting_bytes_allowed()) {
    answer_group(context, holders, head, size, target);
  }
}

}  // namespace

// Whether the depth may own a record: the list is ordered, so a front record of a lower
// depth says none (the common case of a call's end that made nothing).
inline bool may_own_at(const ProgramContext* context, uint32_t depth) {
  const OwnedAllocation* front = context->owned;
  return front && (front->depth >= depth || depth >= kReturnedToNativeDepth);
}

void context_release_depth(ProgramContext* context, uint32_t depth) {
  if (may_own_at(context, depth)) release_depth(context, depth, false);
}

void context_release_pass(ProgramContext* context, uint32_t depth) {
  if (may_own_at(context, depth)) release_depth(context, depth, true);
}

void context_release_owned(ProgramContext* context) {
  while (OwnedAllocation* node = context->owned) {
    unlink_owned(context, node);
    void* pointer = node->pointer;
    uint32_t kind = node->kind;
    crt::free(node);
    release_pointer(pointer, kind);
  }
}

void context_release_owned_values(ProgramContext* context) {
  OwnedAllocation* node = context->owned;
  while (node) {
    OwnedAllocation* next = node->next;
    if (node->kind == kOwnedValue) {
      unlink_owned(context, node);
      void* pointer = node->pointer;
      crt::free(node);
      release_pointer(pointer, kOwnedValue);
      // Releasing may run destroy methods that change the list: look again from its head.
      next = context->owned;
    }
    node = next;
  }
}

void context_hand_over_stack_blocks(ProgramContext* from, ProgramContext* to) {
  if (!from || !to || from == to) return;
  // The ended program pushed onto the chain it shares with to, and its top may stand above
  // to's own record of it: a caller between them, run in its caller's stack as well (the
  // braced code of evalstring), gives its top back to to only when it ends. The cells are
  // looked at from the higher top.
  const ProgramContext* chain = to;
  if (from->stack_top && (!to->stack_top || from->stack_top->height > to->stack_top->height)) chain = from;
  if (!chain->stack_top) return;
  StackHolders holders(chain);
  OwnedAllocation* node = from->owned;
  while (node) {
    OwnedAllocation* next = node->next;
    if (node->kind == kOwnedMemory && node->pointer && holders.hold(node->pointer)) {
      // The ended program's waiting groups go with it whole: a record taken out of one
      // leaves only a count that nothing reads again.
      unlink_owned(from, node);
      void* pointer = node->pointer;
      crt::free(node);
      // Without memory for the record the block stays shown and unowned: freeing it would be worse.
      context_own_allocation(to, pointer, 0, kOwnedMemory);
    }
    node = next;
  }
}

void context_hand_over_returned_values(ProgramContext* from, ProgramContext* to) {
  if (!from || !to || from == to) return;
  ProgramContext* chain = to;
  if (from->stack_top && (!to->stack_top || from->stack_top->height > to->stack_top->height)) chain = from;
  const uint32_t depth = to->call_depth > 0 ? static_cast<uint32_t>(to->call_depth) : kReturnedToNativeDepth;
  for (OwnedAllocation* node = from->owned; node;) {
    OwnedAllocation* next = node->next;
    if (node->kind != kOwnedValue || !value_named_by_stack(chain, node->pointer)) {
      node = next;
      continue;
    }
    Variable* value = whole_value_detached_of(node->pointer);
    Variable* copy = whole_value_detach(to, value, depth);
    for (ValueCell* cell = chain->stack_top; cell; cell = cell->below) {
      if (cell->variable != value) continue;
      cell->variable = copy;
      cell->text = copy ? copy->data : nullptr;
      cell->number = copy ? copy->number : 0;
    }
    unlink_owned(from, node);
    release_record(node);
    // The copy may have run script code (an object constructed anew): look again from the head.
    node = from->owned;
  }
}

void context_disown_pointer(ProgramContext* context, const void* pointer) {
  OwnedAllocation* node = context->owned;
  while (node) {
    OwnedAllocation* next = node->next;
    if (node->pointer == pointer) {
      unlink_owned(context, node);
      crt::free(node);
    }
    node = next;
  }
}

bool context_newest_allocation_is(const ProgramContext* context, const void* pointer) {
  const OwnedAllocation* node = context->owned;
  return pointer && node && node->pointer == pointer && node->kind == kOwnedMemory;
}

void context_replace_newest_allocation(ProgramContext* context, void* replacement) {
  if (context->owned) context->owned->pointer = replacement;
}

void context_take_newest_allocation(ProgramContext* context) {
  OwnedAllocation* node = context->owned;
  if (!node) return;
  unlink_owned(context, node);
  crt::free(node);
}

// ---- Interned names ----

namespace {
InternedName* interned_first = nullptr;
InternedName* interned_last = nullptr;
}  // namespace

char* intern_name(char* text) {
  if (!text) return nullptr;
  crt::_strlwr(text);
  uint32_t hash = hash_name_text(text);
  for (InternedName* node = interned_first; node; node = node->next) {
    if (node->hash == hash) return node->text;
  }
  auto* node = static_cast<InternedName*>(crt::calloc(1, sizeof(InternedName)));
  if (!node) return nullptr;
  node->text = crt::_strdup(text);
  if (!node->text) {
    crt::free(node);
    return nullptr;
  }
  node->hash = hash;
  if (interned_last) interned_last->next = node;
  else interned_first = node;
  interned_last = node;
  return node->text;
}

void interned_names_free() {
  InternedName* node = interned_first;
  while (node) {
    InternedName* next = node->next;
    crt::free(node->text);  // release-point: an interned name, no value's block
    crt::free(node);
    node = next;
  }
  interned_first = interned_last = nullptr;
}

InternedName* interned_names_first() { return interned_first; }

// ---- Allocation tracking ----

uint8_t memory_tracking = 0;
char* tracking_label = nullptr;
TrackedAllocation* tracked_allocations = nullptr;

void track_allocation(const char* name, uint32_t tag, void* pointer, uint32_t size) {
  if (!name) name = current_program && current_program->name ? current_program->name : "";
  auto* record = static_cast<TrackedAllocation*>(crt::calloc(1, sizeof(TrackedAllocation)));
  if (!record) return;
  record->name = crt::_strdup(name);
  record->hash = hash_name_text(name);
  record->label = tracking_label ? crt::_strdup(tracking_label) : nullptr;
  record->tag = tag;
  record->pointer = pointer;
  record->size = size ? size : alloc_block_size(pointer);
  record->next = tracked_allocations;
  if (tracked_allocations) tracked_allocations->previous = record;
  tracked_allocations = record;
}

void untrack_allocation(const void* pointer) {
  for (TrackedAllocation* record = tracked_allocations; record; record = record->next) {
    if (record->pointer != pointer) continue;
    if (record->previous) record->previous->next = record->next;
    else tracked_allocations = record->next;
    if (record->next) record->next->previous = record->previous;
    crt::free(record->name);
    crt::free(record->label);
    crt::free(record);
    return;
  }
}

// ---- Block sizes, variable data, member lists ----

bool alloc_block_known(const void* pointer, uint32_t* size) {
  *size = 0;
  if (!pointer) return false;
  platform::FaultGuard guard;
  volatile size_t block_size = 0;
  if (FAULT_GUARD_ENTER(guard)) {
    block_size = crt::_msize(const_cast<void*>(pointer));
    platform::fault_guard_leave(&guard);
  } else {
    runtime_fault(guard);
    return false;
  }
  if (block_size == static_cast<size_t>(-1)) return false;
  *size = static_cast<uint32_t>(block_size);
  return true;
}

uint32_t block_text_length(const char* text) {
  uint32_t size = 0;
  if (alloc_block_known(text, &size)) return static_cast<uint32_t>(strnlen(text, size));
  return static_cast<uint32_t>(std::strlen(text));
}

uint32_t block_bound(const void* pointer) {
  uint32_t size = 0;
  return alloc_block_known(pointer, &size) ? size : UINT32_MAX;
}

uint32_t alloc_block_size(const void* pointer) {
  uint32_t size = 0;
  alloc_block_known(pointer, &size);
  return size;
}

void variable_free_data(ProgramContext* context, Variable* variable) {
  if (!(variable->flags & (kVariableOwnsData | kVariableObject)) || !variable->data) return;
  void* data = variable->data;
  variable->data = nullptr;
  note_block_released(data);
  platform::FaultGuard guard;
  if (FAULT_GUARD_ENTER(guard)) {
    // The keep before a release asked the waiting cells; a built-in may still hold it.
    release_value_block(data, ValueBlockRelease::kCellsAnswered);
    platform::fault_guard_leave(&guard);
  } else {
    runtime_fault(guard);
  }
  if (memory_tracking) untrack_allocation(data);
}

Variable* find_variable_in_list(Variable* first, const char* name) {
  uint32_t hash = hash_name_text(name);
  for (Variable* variable = first; variable; variable = variable->next) {
    if (variable->hash == hash) return variable;
  }
  return nullptr;
}

bool member_list_add(Variable* structure, Variable* member) {
  auto* node = static_cast<MemberNode*>(crt::calloc(1, sizeof(MemberNode)));
  if (!node) return false;
  node->member = member;
  node->type_code = member->type_code;
  node->offset = member->member_offset;
  node->element_count = member->element_count;
  MemberNode* last = structure->members;
  while (last && last->next) last = last->next;
  if (last) {
    last->next = node;
    node->previous = last;
  } else {
    structure->members = node;
  }
  return true;
}

// ---- Variable records and list elements ----

Variable* variable_record_allocate(ProgramContext* context, bool c_allocator) {
  Variable* variable;
  if (c_allocator) variable = static_cast<Variable*>(crt::calloc(1, sizeof(Variable)));
  else if ((variable = object_records_take(context->heap))) return variable;
  else variable = static_cast<Variable*>(HeapAlloc(context->heap, HEAP_ZERO_MEMORY, sizeof(Variable)));
  if (variable) variable->allocation = c_allocator ? kVariableOnCAllocator : kVariableOnProgramHeap;
  return variable;
}

void variable_record_free(ProgramContext* context, Variable* variable) {
  if (!variable) return;
  if (variable->allocation == kVariableOnCAllocator) crt::free(variable);
  else HeapFree(context->heap, 0, variable);
}

ListElement* list_element_first(ListElement* element) {
  if (!element) return nullptr;
  while (element->prev) element = element->prev;
  return element;
}

void member_list_free(Variable* structure) {
  MemberNode* node = structure->members;
  structure->members = nullptr;
  // A walk over the members stands on a node: it ends, its result keeping what it showed.
  if (node) note_block_released(node);
  member_nodes_free(node);
}

void member_nodes_free(MemberNode* node) {
  while (node) {
    MemberNode* next = node->next;
    if (Variable* own = node->own) {
      if (node->member && node->member->alias == own) node->member->alias = nullptr;
      element_value_waits(own);
    }
    crt::free(node);
    node = next;
  }
}

void context_release_taken_value(ProgramContext* context, void* holder) {
  OwnedAllocation* node = context ? context->owned : nullptr;
  if (!node || node->pointer != holder || node->kind != kOwnedValue || value_named_by_stack(context, holder)) return;
  unlink_owned(context, node);
  release_record(node);
}
