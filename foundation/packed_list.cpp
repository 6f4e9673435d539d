// Packed item lists: counting, deep copies, item edits, append, delete, slice and the
// write into typed array memory. Every owned block sits on a reference list.
#include "foundation/packed_list.h"

#include <algorithm>
#include <cstring>

#include "foundation/array_index.h"
#include "foundation/list_elements.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/program_context.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/types.h"

namespace {

// The room of a list that is no block of the runtime allocator: up to its end marker.
constexpr uint32_t kUnboundedRoom = 0xFFFFFFFFu;

void set_block(PackedItem* item, const void* block) { item->value = static_cast<double>(platform::address_of(block)); }

PackedItem* new_buffer(uint32_t items) {
  return static_cast<PackedItem*>(crt::calloc(items ? items : 1, sizeof(PackedItem)));
}

void close_list(PackedItem* end) {
  end->value = 0;
  end->kind = kPackedEnd;
}

// A copy of a string block: its whole block when it is a runtime block, else the text
// with its zero. A null block copies as the empty text.
void* duplicate_string(const void* block) {
  uint32_t size = block ? alloc_block_size(block) : 0;
  if (!size) size = block ? static_cast<uint32_t>(std::strlen(static_cast<const char*>(block)) + 1) : 1;
  auto* copy = static_cast<char*>(crt::malloc(size));
  if (!copy) return nullptr;
  if (block) std::memcpy(copy, block, size);
  else copy[0] = 0;
  return copy;
}

// A packed list's block or an item's: a walk's result may view it, a built-in may hold it.
void free_block(void* block) {
  if (!block) return;
  note_block_released(block);
  release_value_block(block, ValueBlockRelease::kCellsAnswered);
}

// An item's text a store replaces: a waiting operand may show it (a walk's result or an
// item pushed before the store, which script code in the same statement made), and then
// it is kept for that cell.
void drop_replaced_text(ReferenceNode** references, void* block) {
  if (!block || (references && !reference_list_forget_block(references, block))) return;
  note_block_released(block);
  release_value_block(block, ValueBlockRelease::kAskCells);
}

// Registers block with item as its slot; without a list the block is the list's own.
void register_block(ReferenceNode** references, void* block, PackedItem* item) {
  if (references && !reference_list_add(references, block, item, kPackedSlotType)) {
    // Unregistered it would never be freed; the item keeps an empty number instead.
    free_block(block);
    item->value = 0;
    item->kind = kPackedNumber;
  }
}

void drop_block(ReferenceNode** references, void* block) {
  if (references) reference_list_drop_block(references, block, false);
  else free_block(block);
}

// Frees what one item owns.
void free_item_content(PackedItem* item, ReferenceNode** references) {
  if (item->kind == kPackedString) {
    drop_block(references, packed_item_block(item));
  } else if (item->kind == kPackedList) {
    PackedItem* nested = packed_item_list(item);
    // A copy registers a nested list after its contents, so its node lies ahead of
    // theirs: taking it off first keeps every search near the list's head (freeing a
    // deeply nested list stays linear instead of quadratic).
    bool owned = !references || reference_list_forget_block(references, nested);
    // A nested list no node holds is someone else's, and may be gone already.
    if (nested && owned) packed_list_free_items(nested, references);
    if (owned) free_block(nested);
  }
}

// What a store into an item lets go of: its text, or its nested list's tree, is kept for
// a waiting cell that shows it.
void free_replaced_content(PackedItem* item, ReferenceNode** references) {
  if (item->kind == kPackedString) return drop_replaced_text(references, packed_item_block(item));
  if (item->kind == kPackedList && packed_list_keep_replaced_for_cells(packed_item_block(item), references)) return;
  free_item_content(item, references);
}

// Makes the item own block (a string or nested list of kind), registered on references;
// without a block (no memory) the item becomes the number 0.
void store_owned_block(PackedItem* item, void* block, uint8_t kind, ReferenceNode** references) {
  if (!block) {
    item->value = 0;
    item->kind = kPackedNumber;
    return;
  }
  set_block(item, block);
  item->kind = kind;
  register_block(references, block, item);
}

// A deep copy of list, or a new empty list where there is none; null when memory runs out.
PackedItem* copy_or_empty(const PackedItem* list, ReferenceNode** references) {
  if (list) return packed_list_copy(list, references);
  PackedItem* empty = new_buffer(1);
  if (empty) close_list(empty);
  return empty;
}

// Deep-copies source into target (an item of a new buffer).
void copy_item(const PackedItem* source, PackedItem* target, ReferenceNode** references) {
  target->value = source->value;
  target->kind = source->kind;
  if (source->kind == kPackedString) {
    store_owned_block(target, duplicate_string(packed_item_block(source)), kPackedString, references);
  } else if (source->kind == kPackedList) {
    store_owned_block(target, packed_list_copy(packed_item_list(source), references), kPackedList, references);
  }
}

bool in_range(uint32_t index, int32_t start, int32_t count) {
  int64_t first = start;
  int64_t last = first + static_cast<int64_t>(count) - 1;
  return static_cast<int64_t>(index) >= first && static_cast<int64_t>(index) <= last;
}

// Writes values until room runs out; nested lists are flattened in place.
void write_typed(const PackedItem* list, uint8_t** write, Variable* target, uint32_t stride, uint32_t* room,
                 uint32_t* written) {
  const uint32_t count = packed_list_count(list, false);
  for (const PackedItem* item = list; item != list + count && *room; ++item) {
    if (item->kind == kPackedList) {
      if (const PackedItem* nested = packed_item_list(item)) write_typed(nested, write, target, stride, room, written);
      continue;
    }
    store_typed_value(target, *write, target->type_code, nullptr, item->value);
    *write += stride;
    --*room;
    ++*written;
  }
}

}  // namespace

void* packed_item_block(const PackedItem* item) {
  return platform::pointer_from<void>(static_cast<uint32_t>(truncate_to_int(item->value)));
}

PackedItem* packed_item_list(const PackedItem* item) { return static_cast<PackedItem*>(packed_item_block(item)); }

uint32_t packed_list_room(const PackedItem* list) {
  uint32_t size = 0;
  if (!list) return 0;
  if (!alloc_block_known(list, &size)) return kUnboundedRoom;
  return size / sizeof(PackedItem);
}

uint32_t packed_list_count(const PackedItem* list, bool recursive) {
  uint32_t count = 0;
  if (!list) return 0;
  // Without its end marker inside the block, the list ends where the block does: the
  // last whole item is then taken as the end, so every copy closes within its source.
  uint32_t room = packed_list_room(list);
  uint32_t items = 0;
  while ((room == kUnboundedRoom || items + 1 < room) && list[items].kind != kPackedEnd) ++items;
  for (uint32_t i = 0; i < items; ++i) {
    if (recursive && list[i].kind == kPackedList) count += packed_list_count(packed_item_list(&list[i]), true);
    else ++count;
  }
  return count;
}

PackedItem* packed_list_copy(const PackedItem* list, ReferenceNode** references) {
  if (!list) return nullptr;
  uint32_t count = packed_list_count(list, false);
  PackedItem* copy = new_buffer(count + 1);
  if (!copy) return nullptr;
  for (uint32_t i = 0; i < count; ++i) copy_item(&list[i], &copy[i], references);
  close_list(&copy[count]);
  return copy;
}

void packed_list_free_items(void* list, ReferenceNode** references) {
  if (!list) return;
  // Last item first: a copy or a parse registers the items in order (a nested list after
  // its contents) at the head of the reference list, so the last item's node is the
  // head, and each search ends at once. Taken first to last, every search would pass the
  // nodes of all later items, and freeing a long list would take time that grows with the
  // square of its length. The count stops at the block's end (a list cut without its end).
  auto* items = static_cast<PackedItem*>(list);
  // A walk's result viewing the list is told while its nested lists and texts still stand:
  // a result that keeps the value copies the whole tree.
  note_block_released(list);
  for (uint32_t i = packed_list_count(items, false); i-- > 0;) free_item_content(&items[i], references);
}

void packed_list_free(PackedItem* list, ReferenceNode** references) {
  if (!list) return;
  packed_list_free_items(list, references);
  free_block(list);
}

void variable_store_packed_list(Variable* variable, void* list) {
  if (!variable) return;
  // The copy is made before the clear: list may be the variable's own value.
  ReferenceNode* references = nullptr;
  PackedItem* copy = copy_or_empty(static_cast<PackedItem*>(list), &references);
  variable_clear_value(current_program, variable, true, false);
  if (!copy) return;
  track_variable_block(copy);
  variable->data = copy;
  variable->references = references;
  variable->flags |= kVariableOwnsData | kVariablePackedList;
  store_value_back(variable);
}

namespace {

// Walks' results viewing the item let go of it while it changes, and view it anew after.
bool item_views_leave(const PackedItem* item) {
  return open_block_walks && walked_item_leaving && walked_item_leaving(item);
}
void item_views_return(const PackedItem* item, bool viewed) {
  if (viewed && walked_item_taken) walked_item_taken(item);
}

}  // namespace

void packed_item_set_value(PackedItem* item, const char* text, double number, ReferenceNode** references) {
  if (!item) return;
  // The copy comes first: the text may be the item's own.
  void* copy = text ? duplicate_string(text) : nullptr;
  const bool viewed = item_views_leave(item);
  free_replaced_content(item, references);
  if (!text) {
    item->value = number;
    item->kind = kPackedNumber;
  } else {
    store_owned_block(item, copy, kPackedString, references);
  }
  item_views_return(item, viewed);
}

void packed_item_set_list(PackedItem* item, const PackedItem* list, ReferenceNode** references) {
  if (!item) return;
  const bool viewed = item_views_leave(item);
  free_replaced_content(item, references);
  store_owned_block(item, copy_or_empty(list, references), kPackedList, references);
  item_views_return(item, viewed);
}

PackedItem* packed_list_append(const PackedItem* list, double number, uint8_t kind, ReferenceNode** references) {
  uint32_t count = packed_list_count(list, false);
  PackedItem* result = new_buffer(count + 2);
  if (!result) return nullptr;
  for (uint32_t i = 0; i < count; ++i) copy_item(&list[i], &result[i], references);
  if (kind == kPackedNumber) {
    result[count].value = number;
    result[count].kind = kPackedNumber;
    ++count;
  } else if (kind == kPackedString || kind == kPackedList) {
    // The handed-in block stays the caller's: the new item gets its own copy.
    PackedItem handed{number, kind};
    if (kind == kPackedList) {
      store_owned_block(&result[count], copy_or_empty(packed_item_list(&handed), references), kPackedList, references);
    } else {
      copy_item(&handed, &result[count], references);
    }
    ++count;
  }
  close_list(&result[count]);
  return result;
}

PackedItem* packed_list_delete(PackedItem* list, int32_t start, int32_t count, ReferenceNode** references) {
  uint32_t total = packed_list_count(list, false);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < total; ++i) kept += in_range(i, start, count) ? 0 : 1;
  PackedItem* result = new_buffer(kept + 1);
  if (!result) return nullptr;
  const uintptr_t first = platform::address_of(list);
  const uintptr_t end = first + static_cast<uintptr_t>(total) * sizeof(PackedItem);
  // The index of the item whose slot a node names, or -1 for a slot outside this buffer.
  auto index_of = [&](const ReferenceNode* node) -> int64_t {
    const uintptr_t slot = platform::address_of(node->slot);
    if (slot < first || slot >= end || (slot - first) % sizeof(PackedItem)) return -1;
    return static_cast<int64_t>((slot - first) / sizeof(PackedItem));
  };
  // The nodes of the items after the dropped ones lie ahead of theirs (see
  // packed_list_free_items): set aside while the dropped items are freed, last first,
  // each search ends at once instead of passing all of them.
  ReferenceNode* later = nullptr;
  ReferenceNode* later_tail = nullptr;
  if (references) {
    const int64_t last_dropped = static_cast<int64_t>(start) + count - 1;
    for (ReferenceNode* node = *references; node;) {
      ReferenceNode* following = node->next;
      if (index_of(node) > last_dropped) {
        if (node->prev) node->prev->next = node->next;
        else *references = node->next;
        if (node->next) node->next->prev = node->prev;
        node->next = nullptr;
        node->prev = later_tail;
        if (later_tail) later_tail->next = node;
        else later = node;
        later_tail = node;
      }
      node = following;
    }
  }
  for (uint32_t i = total; i-- > 0;) {
    if (in_range(i, start, count)) free_item_content(&list[i], references);
  }
  if (later) reference_list_join(references, later);
  uint32_t next = 0;
  for (uint32_t i = 0; i < total; ++i) {
    if (!in_range(i, start, count)) result[next++] = list[i];
  }
  close_list(&result[next]);
  // The old buffer goes away: the node of every moved block must name its new slot. One
  // pass over the nodes does it; items after the dropped ones move down by their number.
  if (references) {
    for (ReferenceNode* node = *references; node; node = node->next) {
      const int64_t index = index_of(node);
      if (index < 0 || in_range(static_cast<uint32_t>(index), start, count)) continue;
      node->slot = &result[index > start ? index - (total - kept) : index];
    }
  }
  return result;
}

PackedItem* packed_list_slice(const PackedItem* list, int32_t start, int32_t count, ReferenceNode** references) {
  uint32_t total = packed_list_count(list, false);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < total; ++i) kept += in_range(i, start, count) ? 1 : 0;
  PackedItem* result = new_buffer(kept + 1);
  if (!result) return nullptr;
  uint32_t next = 0;
  for (uint32_t i = 0; i < total; ++i) {
    if (in_range(i, start, count)) copy_item(&list[i], &result[next++], references);
  }
  close_list(&result[next]);
  return result;
}

uint32_t packed_list_to_typed_memory(const PackedItem* list, uint8_t** write, Variable* target) {
  if (!list || !write || !*write || !target) return 0;
  // A column of an array of records steps through its holder's records.
  const ArrayElements elements = array_elements(target);
  const uint32_t stride = elements.stride;
  uint8_t* start = elements.first;
  const uint32_t count = std::min(target->element_count, elements.holder->element_count);
  if (!stride || !type_size(target->type_code) || !start || !count) return 0;
  // Room is what is left of the array after the write pointer.
  uint8_t* end = start + static_cast<uint64_t>(count) * stride;
  if (*write < start || *write >= end) return 0;
  uint32_t room = static_cast<uint32_t>((end - *write) / stride);
  uint32_t written = 0;
  write_typed(list, write, target, stride, &room, &written);
  return written;
}
