// Value ownership: reference lists, kind codes, and the copies and releases of
// variables, lists, structures and arrays, each block freed exactly once.
#include "foundation/value_ownership.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/array_index.h"
#include "foundation/conversion.h"
#include "foundation/list_elements.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/objects.h"
#include "foundation/packed_list.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "foundation/viewed_slot.h"
#include "platform/kernel/fault_guard.h"
#include "platform/kernel/memory.h"

constexpr OwnershipServices foundation_ownership_services = {packed_list_free_items, variable_store_packed_list,
                                                              object_destroy, object_construct};
OwnershipServices ownership_services = foundation_ownership_services;

namespace {

// A block its owner releases after the keep asked the waiting cells about it.
void free_block(void* block) {
  if (!block) return;
  note_block_released(block);
  release_value_block(block, ValueBlockRelease::kCellsAnswered);
}

// A list variable shows its element through copies of the element's records, the head of
// its reference list among them. A change made through the variable, or through a member of
// the structure it shows (whose blocks hang on the list variable's list), goes back to the
// element: left there, the old head would be freed again with the element, and the nodes
// added before it lost.
void store_back_to_element(Variable* owner) {
  if ((owner->flags & kVariableList) && owner->cursor && !owner->alias) variable_store_to_element(owner);
}

// A member of a structure whose record went (the structure given another value) has nothing
// to copy: an error, and the destination keeps its value.
bool source_still_attached(const Variable* source) {
  return !source->owner || member_check_attached(source);
}

// A structure stored into one of its own members would hold itself: refused with an error.
// The member list tells, not only the member's owner: a member given an object or a list
// forgets its owner but stays in the structure's list.
bool into_own_member(const Variable* destination, const Variable* source) {
  if (destination == source) return false;
  bool member = destination->owner == source;
  for (const MemberNode* node = source->members; node && !member; node = node->next) member = node->member == destination;
  if (!member) return false;
  runtime_error("A structure cannot be stored in its own member %s", destination->name ? destination->name : "");
  return true;
}

// Bytes write_slot writes for a slot type.
uint32_t slot_width(int32_t slot_type) { return slot_type == -8 || slot_type == -9 ? 8 : 4; }

// A node's slot lies in the copied data when its offset and width fit the source's extent
// and the copy's block (a node can outlive the data it was made for, or name a slot of a
// nested block). A size of 0 is unknown and checks nothing, as for data that is no block
// of the runtime allocator.
bool slot_fits(const ReferenceNode* node, const void* source_data, uint32_t source_size, uint32_t destination_size,
               uint32_t* offset) {
  uint32_t at = platform::address_of(node->slot) - platform::address_of(source_data);
  uint32_t end = at + slot_width(node->slot_type);
  if (end < at) return false;
  if (source_size && end > source_size) return false;
  if (destination_size && end > destination_size) return false;
  *offset = at;
  return true;
}

// Copies every block of source onto destination, each written into its slot at the same
// offset in destination_data; source_size and destination_size bound those slots (0: unknown).
void copy_reference_list(ReferenceNode* source, const void* source_data, uint32_t source_size,
                         ReferenceNode** destination, void* destination_data, uint32_t destination_size) {
  for (ReferenceNode* node = source; node; node = node->next) {
    uint32_t offset = 0;
    const bool slotted = node->slot && source_data && destination_data;
    // A block whose slot is not in the copied data belongs to nothing the copy holds.
    if (slotted && !slot_fits(node, source_data, source_size, destination_size, &offset)) continue;
    void* copy = duplicate_block(node->block);
    if (!copy) {
      // A node a keep took the block of: the copy's slot names nothing (an empty text).
      if (slotted) write_slot(static_cast<uint8_t*>(destination_data) + offset, node->slot_type, nullptr);
      continue;
    }
    void* slot = nullptr;
    if (slotted) {
      slot = static_cast<uint8_t*>(destination_data) + offset;
      write_slot(slot, node->slot_type, copy);
    }
    if (!reference_list_add(destination, copy, slot, node->slot_type)) free_block(copy);
  }
}

// Copies of the blocks whose slots lie in a record (data, size bytes), each written into
// its slot at the same offset of copy (copy_size bytes). Only those come along: a nested
// record's list is its outer structure's, and a block without a slot is no part of it.
ReferenceNode* copy_record_blocks(ReferenceNode* references, const void* data, uint32_t size, uint8_t* copy,
                                  uint32_t copy_size) {
  ReferenceNode* copies = nullptr;
  for (ReferenceNode* node = references; node && data && copy; node = node->next) {
    uint32_t offset = 0;
    if (!node->slot || !slot_fits(node, data, size, copy_size, &offset)) continue;
    void* block = duplicate_block(node->block);
    write_slot(copy + offset, node->slot_type, block);
    if (!block) continue;
    if (!reference_list_add(&copies, block, copy + offset, node->slot_type)) free_block(block);
  }
  return copies;
}

// Copies a column of an array of records (elements stride bytes apart from first) into
// copy, its elements width bytes apart, with the blocks its slots hold: one pass over the
// column's blocks, each written into the copy's slot of its element.
void copy_column(const Variable& column, const ArrayElements& elements, uint8_t* copy, ReferenceNode** references) {
  const uint32_t width = type_size(column.type_code);
  const uint32_t count = std::min(column.element_count, elements.holder->element_count);
  if (!elements.first || !copy || !width) return;
  for (uint32_t index = 0; index < count; ++index) {
    std::memcpy(copy + width * index, array_element_at(elements, index), width);
  }
  // A list's column keeps its texts with the element the list shows.
  for (ReferenceNode* node = *variable_reference_list(const_cast<Variable*>(&column)); node; node = node->next) {
    if (!node->slot) continue;
    const uint32_t at = platform::address_of(node->slot) - platform::address_of(elements.first);
    const uint32_t index = at / elements.stride;
    const uint32_t within = at % elements.stride;
    if (index >= count || within + slot_width(node->slot_type) > width) continue;
    void* block = duplicate_block(node->block);
    uint8_t* slot = copy + width * index + within;
    write_slot(slot, node->slot_type, block);
    if (!block) continue;
    if (!reference_list_add(references, block, slot, node->slot_type)) free_block(block);
  }
}

ReferenceNode* unlink_node(ReferenceNode** list, ReferenceNode* node) {
  if (node->prev) node->prev->next = node->next;
  else *list = node->next;
  if (node->next) node->next->prev = node->prev;
  return node;
}

// The name of a copied member: the destination's name without its type character, then
// the member's own name, after its last '.'. A nested structure's members carry the whole
// path ("T.POS.X%"): its copy "U.POS%" names them "U.POS.X%", as a lookup of u.pos.x% asks.
// kept_character, when given, ends the name instead of the member's own type character.
char* member_name(const Variable* destination, const Variable* member, char kept_character) {
  const char* base = destination->name ? destination->name : "";
  size_t base_length = std::strlen(base);
  if (base_length) --base_length;
  const char* dot = member->name ? std::strrchr(member->name, '.') : nullptr;
  const char* tail = dot ? dot + 1 : (member->name ? member->name : "");
  size_t tail_length = std::strlen(tail);
  auto* name = static_cast<char*>(crt::malloc(base_length + tail_length + 2));
  if (!name) return nullptr;
  std::memcpy(name, base, base_length);
  name[base_length] = '.';
  std::memcpy(name + base_length + 1, tail, tail_length + 1);
  // The type character the destination's members had (a structure declared c$ given a
  // record made as s%): the script reads the fields by those names.
  if (kept_character && tail_length && has_type_character(name)) name[base_length + tail_length] = kept_character;
  return name;
}

Variable* scope_of(Variable* variable) { return variable->scope ? variable->scope : variable_list_first(variable); }

// Members of a copy that take a copy of the source member's own array (a dim or tdim of the
// member), each with that source member.
using MemberArrays = std::vector<std::pair<Variable*, Variable*>>;

void copy_struct_from(Variable* destination, Variable* source, const void* data, int32_t mode, bool keep,
                      bool element);

void copy_struct_setting_aside(Variable* destination, Variable* source, const void* data, int32_t mode, bool keep,
                               bool element, bool of_element, ObjectsSetAside& set_aside);

void copy_list_setting_aside(Variable* destination, Variable* source, int32_t mode, bool keep, int32_t first,
                             int32_t last, ObjectsSetAside& set_aside);

// An array a member holds in a block of its own, not in its structure's record.
bool member_holds_own_array(const Variable* member) {
  return member->element_count && (member->flags & kVariableOwnsData) && !(member->flags & kVariableStructure);
}

// An array of records a member holds in a block of its own (tdim of the member).
bool member_holds_own_records(const Variable* member) {
  return member->element_count && (member->flags & kVariableOwnsData) && (member->flags & kVariableStructure);
}

// Whether a member's value lies outside its structure's record, where an element of a list
// keeps a record of its own for it: a list, an array of its own, or a structure with such
// a member.
bool member_keeps_own_value(const MemberNode* node, int32_t depth) {
  const Variable* value = node->own ? node->own : node->member;
  if (!value || depth > 64) return false;
  if ((value->flags & kVariableList) || member_holds_own_array(value) || member_holds_own_records(value)) return true;
  if (!(value->flags & kVariableStructure)) return false;
  for (const MemberNode* inner = value->members; inner; inner = inner->next) {
    if (inner->member != value && member_keeps_own_value(inner, depth + 1)) return true;
  }
  return false;
}

// A list element's own record of the member view names, outside any scope list: the
// nested members of its value are named after it in the view's scope.
Variable* own_member_record(const Variable* view) {
  Variable* own = variable_record_allocate(current_program, true);
  if (!own) return nullptr;
  own->name = crt::_strdup(view->name);
  if (!own->name) {
    variable_record_free(current_program, own);
    return nullptr;
  }
  own->hash = view->hash;
  own->dot_offset = view->dot_offset;
  own->scope_key = view->scope_key;
  own->scope = scope_of(const_cast<Variable*>(view));
  return own;
}

// Creates the destination's members after the source's member nodes; nested
// structures get their own members, nested lists a copy of their chain. A member made
// again gives its object to set_aside: the source is still read. Members of a list's
// element (of_element) keep a list, or a structure holding one, in a record of the
// element's own, which the named member stands for while the element is shown: shared by
// every element, the named one would hold one list for all of them.
void create_struct_members(Variable* destination, MemberNode* source_members, MemberNode** members,
                           ObjectsSetAside& set_aside, bool of_element, MemberArrays* arrays_later,
                           char kept_character = 0) {
  const bool records_own = of_element && !(destination->flags & kVariableList) &&
                           (destination->flags & kVariableStructure) && destination->element_count;
  for (MemberNode* node = source_members; node; node = node->next) {
    Variable* source = node->own ? node->own : node->member;
    if (!source) continue;
    char* name = member_name(destination, source, kept_character);
    // The columns of an element's own array of records lie in its block: records of their
    // own too, as the named columns are shared by every element.
    const bool own = of_element && (records_own || member_keeps_own_value(node, 0));
    // A list's range copied onto the list itself names the source's own members: they
    // stay as they are (made again, they would lose the nested members being copied).
    const bool same = !own && name && source->name && std::strcmp(name, source->name) == 0 &&
                      scope_of(destination) == scope_of(source);
    Variable* member = nullptr;
    // The named member of an element's own record keeps its value: it stands for the
    // record of the element shown.
    if (own) member = name ? variable_in_list(scope_of(destination), name) : nullptr;
    else member = same ? source : name ? set_aside.remake(scope_of(destination), name) : nullptr;
    crt::free(name);
    if (!member) continue;
    // A member made again keeps a list it held (a walk's result given the next record): a
    // member that holds none in the source holds none in the copy. The old list goes once
    // the copy is made: its elements' destroy methods may free the source.
    if (!own && !same && (member->flags & kVariableList) && !(source->flags & kVariableList)) {
      set_aside.take_list(member);
    }
    Variable* holder = own ? own_member_record(member) : member;
    if (!holder) continue;
    member->flags |= source->flags & kVariablePublic;
    holder->flags |= source->flags & (kVariablePublic | kVariableStructure | kVariableWideText);
    holder->type_code = node->type_code;
    holder->member_offset = node->offset;
    holder->element_count = node->element_count;
    if (node->element_count) {
      std::memcpy(holder->dims, source->dims, sizeof holder->dims);
      holder->dim_count = source->dim_count;
    }
    holder->owner = destination;
    auto* created = static_cast<MemberNode*>(crt::calloc(1, sizeof(MemberNode)));
    if (!created) {
      if (own) {
        crt::free(holder->name);
        variable_record_free(current_program, holder);
      }
      continue;
    }
    *created = *node;
    created->member = member;
    created->own = own ? holder : nullptr;
    created->previous = created->next = nullptr;
    MemberNode** tail = members;
    while (*tail) {
      created->previous = *tail;
      tail = &(*tail)->next;
    }
    *tail = created;
    if (same) continue;
    // A list member showing a structure element is a list all the same: its chain comes along.
    if (source->flags & kVariableList) {
      copy_list_setting_aside(holder, source, 0, false, -1, -1, set_aside);
    } else if (member_holds_own_records(source)) {
      // An array of records of its own: copied whole into the element's own record now, or
      // into the named member once it is linked (see below).
      if (own) {
        holder->owner = nullptr;
        copy_struct_setting_aside(holder, source, source->data, 0, true, false, true, set_aside);
      } else if (arrays_later) {
        arrays_later->push_back({holder, source});
      }
    } else if (source->flags & kVariableStructure) {
      create_struct_members(holder, source->members, &holder->members, set_aside, own, arrays_later, kept_character);
    } else if (own && !records_own) {
      // An array of its own: no field of the record, so no owner to be attached to. The
      // record is new: kept, it has nothing to let go of.
      holder->owner = nullptr;
      variable_copy_array(holder, source, 0, true);
    } else if (arrays_later && member_holds_own_array(source)) {
      // A named member shows its field once the members are linked, which lets go of any
      // array it holds: the copy's array is given to it after that.
      arrays_later->push_back({holder, source});
    }
  }
}

// A copy of one record of an array of records is a structure of one record: its fields
// count no elements and lie where a record holds them, in member order (by_column: the
// array's own offsets were its columns' places). Nested fields lie in their field as ever.
void shape_one_record(Variable* structure, bool by_column) {
  uint32_t offset = 0;
  for (MemberNode* node = structure->members; node; node = node->next) {
    if (by_column) node->offset = offset;
    offset += type_size(node->type_code);
    node->element_count = 0;
    Variable* member = node->member;
    if (!member || member == structure) continue;
    member->dim_count = 0;
    std::memset(member->dims, 0, sizeof member->dims);
    if (member->flags & kVariableStructure) shape_one_record(member, false);
  }
}

// An array of records keeps the texts of its fields with the column that holds each (a
// list's element, with the element): those a copy took onto the array's own list (from a
// list's element, which keeps them all) go to their columns, where reads find them.
void hand_texts_to_columns(Variable* records) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(records->data);
  for (ReferenceNode* node = records->references; node && records->data;) {
    ReferenceNode* next = node->next;
    const uintptr_t at = reinterpret_cast<uintptr_t>(node->slot);
    Variable* column = node->slot && at >= start ? records_column_at(records, static_cast<uint32_t>(at - start)) : nullptr;
    ReferenceNode** list = column ? variable_reference_list(column) : nullptr;
    if (list && list != &records->references) {
      unlink_node(&records->references, node);
      node->prev = nullptr;
      node->next = *list;
      if (*list) (*list)->prev = node;
      *list = node;
    }
    node = next;
  }
}

// element: data is the address of one record of source, an array of records (the first
// record's address is the array's own).
void copy_struct_from(Variable* destination, Variable* source, const void* data, int32_t mode, bool keep,
                      bool element) {
  // The destination's old object, and any its members made again own, are destroyed once
  // the copy is made: their destroy methods may free the source.
  ObjectsSetAside set_aside;
  copy_struct_setting_aside(destination, source, data, mode, keep, element, false, set_aside);
}

// of_element: destination is a list element's own record (of a member's array of records).
void copy_struct_setting_aside(Variable* destination, Variable* source, const void* data, int32_t mode, bool keep,
                               bool element, bool of_element, ObjectsSetAside& set_aside) {
  if (!source_still_attached(source) || into_own_member(destination, source)) return;
  if (mode == 1 && keep) {
    destination->alias = source;
    return;
  }
  if (!keep) set_aside.take(destination);
  // A structure declared c$ given a record made as s% keeps the names its fields were
  // declared by (C.NAME$): the script reads them so.
  const Variable* declared = destination->members ? destination->members->member : nullptr;
  const char kept_character = declared && declared->name && has_type_character(declared->name)
                                  ? declared->name[std::strlen(declared->name) - 1]
                                  : 0;
  const bool record = element && source->element_count;
  uint32_t size = alloc_block_size(source->data);
  if (record || data != source->data || !size) size = type_size(source->type_code) ? type_size(source->type_code) : size;
  // A record of records laid out column by column is one record, gathered from its columns.
  const bool one = record || !source->element_count;
  const Variable* by_column = mode == 0 && one ? records_by_column_at(source, data) : nullptr;
  if (by_column) size = type_size(by_column->type_code);
  if (mode == 0 && !keep && !by_column && !source->element_count && destination->owner &&
      variable_takes_record_in_place(destination)) {
    // A field nested in its owner's record takes the bytes in place: given a block of its
    // own it would leave the record, and a copy of the owner would not see the value.
    variable_store_record(destination, data, size, *variable_reference_list(source));
    return;
  }
  if (mode == 0) {
    // The copy is taken before the destination lets go of its value, which may hold the
    // source (a structure given a record of its own array).
    void* copy = crt::malloc(size ? size : 1);
    const bool gathered = by_column && copy && record_gather(by_column, data, static_cast<uint8_t*>(copy));
    if (copy && data && !gathered) std::memcpy(copy, data, size);
    // A structure whose record went (freed) has nothing to copy: its copy reads as empty.
    if (copy && !data && !gathered) std::memset(copy, 0, size ? size : 1);
    track_variable_block(copy);
    ReferenceNode* references = nullptr;
    // One record of an array of records keeps its texts with the array's columns.
    const bool of_records = one && data && records_viewed_at(source, data);
    if (of_records) {
      references = record_text_copies(source, data, static_cast<uint8_t*>(copy), size ? size : 1);
    } else if (source->owner && source->owner != source && !(source->flags & kVariableOwnsData)) {
      // A nested record's texts hang on the list of the structure holding its block.
      references = copy_record_blocks(*variable_reference_list(source), data, size ? size : 1,
                                      static_cast<uint8_t*>(copy), size ? size : 1);
    } else {
      copy_reference_list(source->references, data, size, &references, copy, copy ? (size ? size : 1) : 0);
    }
    if (!keep) variable_clear_value(current_program, destination, true, false);
    destination->data = copy;
    destination->flags |= kVariableStructure | (copy ? kVariableOwnsData : 0);
    reference_list_join(&destination->references, references);
  } else {
    // The old value's release may run script code (a destroy method) that frees or
    // re-dimensions the source: the record is shown only where the source still holds it.
    if (!keep) {
      variable_clear_value(current_program, destination, true, false);
      if (!variable_slot_live(source, data)) return;
    }
    destination->data = const_cast<void*>(data);
    destination->flags = (destination->flags & ~kVariableOwnsData) | kVariableStructure | kVariableAdopted;
  }
  destination->type_code = source->type_code;
  // An array of records copied whole keeps its shape: its members are columns of that many
  // records, which the copy's block holds.
  if (!record && data == source->data && source->element_count) {
    destination->element_count = source->element_count;
    std::memcpy(destination->dims, source->dims, sizeof destination->dims);
    destination->dim_count = source->dim_count;
    destination->column_major = source->column_major;
    destination->flags |= source->flags & kVariableStructureArray;
  }
  MemberArrays arrays;
  create_struct_members(destination, source->members, &destination->members, set_aside,
                        of_element || (destination->flags & kVariableList) != 0, &arrays, kept_character);
  if (record || (data != source->data && source->element_count)) shape_one_record(destination, source->column_major);
  relink_struct_members(destination);
  // A member's own array lies in no field: the copy carries it as the source holds it.
  for (auto [member, array] : arrays) {
    if (array->flags & kVariableStructure) copy_struct_setting_aside(member, array, array->data, 0, true, false, false, set_aside);
    else variable_copy_array(member, array, 0, true);
  }
  // The texts of an array's columns hang on each column's member (a list's on its element):
  // the copy's columns get copies of them, at the same places of its block.
  if (mode == 0 && !record && data == source->data && source->element_count && destination->data) {
    const MemberNode* to = destination->members;
    for (const MemberNode* from = source->members; from && to; from = from->next, to = to->next) {
      Variable* from_column = from->own ? from->own : from->member;
      Variable* to_column = to->own ? to->own : to->member;
      if (from_column && to_column && from_column != to_column && from->element_count) {
        copy_reference_list(from_column->references, data, size, variable_reference_list(to_column),
                            destination->data, size);
      }
    }
  }
  if (mode == 0 && !record && data == source->data && source->element_count) hand_texts_to_columns(destination);
  // A list's element takes the structure, members included, as its own value.
  store_value_back(destination);
}

}  // namespace

void store_value_back(Variable* variable) {
  Variable* owner = viewed_slot(variable).keeper;
  store_back_to_element(owner);
}

void write_slot(void* slot, int32_t slot_type, void* block) {
  uint32_t address = platform::address_of(block);
  switch (slot_type) {
    case -3: case -4: case -5:
      std::memcpy(slot, &address, 4);
      break;
    case -8: {
      double value = address;
      std::memcpy(slot, &value, 8);
      break;
    }
    case -9: {
      int64_t value = static_cast<int32_t>(address);
      std::memcpy(slot, &value, 8);
      break;
    }
    default:
      break;
  }
}

void* duplicate_block(const void* block) {
  // A reference node whose block a keep for waiting cells took has none to copy.
  if (!block) return nullptr;
  uint32_t size = 0;
  // A block we did not allocate holds a text: copy it with its terminator.
  if (!alloc_block_known(block, &size)) size = static_cast<uint32_t>(std::strlen(static_cast<const char*>(block)) + 1);
  void* copy = crt::malloc(size);
  if (!copy) return nullptr;
  std::memcpy(copy, block, size);
  track_variable_block(copy);
  return copy;
}

// ---- Kinds ----

int32_t variable_value_kind(const Variable* variable) {
  uint32_t flags = variable->flags;
  if (!variable->owner) {
    if (!variable->element_count) {
      if (flags & kVariableStructure) return 3;
      if (flags & kVariablePackedList) return 5;
      if (flags & kVariableAdopted) return 6;
      if (!variable->data) return 0;
      return (flags & kVariableWideText) ? 7 : 1;
    }
    return (flags & kVariableStructure) ? 8 : 2;
  }
  if (variable->type_code >= 0) return 1;
  void* text;
  double number;
  load_typed_value(nullptr, variable->data, variable->type_code, &text, &number);
  uint32_t value = static_cast<uint32_t>(truncate_to_int(number));
  ReferenceNode* held = variable->element_count ? variable->owner->references
                                                 : *variable_reference_list(const_cast<Variable*>(variable));
  for (ReferenceNode* node = held; value && node; node = node->next) {
    if (platform::address_of(node->block) == value) return 9;
  }
  return 0;
}

int32_t variable_kind(const Variable* variable) {
  if (variable->flags & kVariableList) return 4;
  return variable_value_kind(variable);
}

// ---- Reference lists ----

ReferenceNode** variable_reference_list(Variable* variable) { return &viewed_slot(variable).keeper->references; }

void variable_reference_list_changed(Variable* variable) { store_back_to_element(viewed_slot(variable).keeper); }

bool reference_list_add(ReferenceNode** list, void* block, void* slot, int32_t slot_type) {
  auto* node = static_cast<ReferenceNode*>(crt::calloc(1, sizeof(ReferenceNode)));
  if (!node) return false;
  node->block = block;
  node->slot = slot;
  node->slot_type = slot_type;
  node->next = *list;
  if (*list) (*list)->prev = node;
  *list = node;
  if (memory_tracking) track_variable_block(block);
  return true;
}

void reference_list_join(ReferenceNode** list, ReferenceNode* nodes) {
  if (!nodes) return;
  ReferenceNode* last = nodes;
  while (last->next) last = last->next;
  last->next = *list;
  if (*list) (*list)->prev = last;
  *list = nodes;
}

bool variable_add_reference(Variable* variable, void* block, void* slot, int32_t slot_type) {
  Variable* owner = viewed_slot(variable).keeper;
  bool added = reference_list_add(&owner->references, block, slot, slot_type);
  store_back_to_element(owner);
  return added;
}

bool cell_add_reference(ValueCell* cell, void* block, void* slot, int32_t slot_type) {
  return reference_list_add(&cell->references, block, slot, slot_type);
}

bool reference_list_holds(const ReferenceNode* list, const void* block) {
  for (const ReferenceNode* node = list; node; node = node->next) {
    if (node->block == block) return true;
  }
  return false;
}

bool reference_list_forget_block(ReferenceNode** list, void* block) {
  for (ReferenceNode* node = *list; node; node = node->next) {
    if (node->block != block) continue;
    crt::free(unlink_node(list, node));
    return true;
  }
  return false;
}

void reference_list_drop_block(ReferenceNode** list, void* block, bool free_anyway) {
  if (reference_list_forget_block(list, block) || free_anyway) free_block(block);
}

namespace {

// A slot's block that a waiting operand may still show (the text of a typed variable, an
// array element or a member, pushed before a store into that slot in the same statement)
// is kept for it instead of being freed under it.
void free_slot_block(void* block) {
  if (!block) return;
  note_block_released(block);
  free_block_kept_for_cells(block);
}

}  // namespace

void reference_drop_block(Variable* variable, void* block, void* slot, bool free_anyway) {
  Variable* owner = viewed_slot(variable).keeper;
  ReferenceNode** list = &owner->references;
  ReferenceNode* found = nullptr;
  for (ReferenceNode* node = *list; node; node = node->next) {
    if (node->block == block && node->slot == slot) {
      found = node;
      break;
    }
  }
  if (found) {
    crt::free(unlink_node(list, found));
    free_slot_block(block);
  } else if (free_anyway) {
    free_slot_block(block);
  }
  store_back_to_element(owner);
}

void reference_drop_slot(Variable* variable, void* slot, bool free_anyway) {
  Variable* owner = viewed_slot(variable).keeper;
  ReferenceNode** list = &owner->references;
  for (ReferenceNode* node = *list; node; node = node->next) {
    if (node->slot != slot) continue;
    void* block = node->block;
    crt::free(unlink_node(list, node));
    free_slot_block(block);
    break;
  }
  (void)free_anyway;  // without a node there is no block to free
  store_back_to_element(owner);
}

void column_release_texts(Variable* column) {
  const ArrayElements elements = array_elements(column);
  const uint32_t width = type_size(column->type_code);
  if (!elements.first || !width || !elements.stride) return;
  const uint32_t count = std::min(column->element_count, elements.holder->element_count);
  ReferenceNode** list = variable_reference_list(column);
  for (ReferenceNode* node = *list; node;) {
    ReferenceNode* next = node->next;
    // Slots below the column's first give a large unsigned offset: no element of it.
    const uint32_t at = platform::address_of(node->slot) - platform::address_of(elements.first);
    if (node->slot && at / elements.stride < count && at % elements.stride + slot_width(node->slot_type) <= width) {
      void* block = node->block;
      write_slot(node->slot, node->slot_type, nullptr);
      crt::free(unlink_node(list, node));
      free_slot_block(block);
    }
    node = next;
  }
  variable_reference_list_changed(column);
}

namespace {

[[gnu::noinline]] void free_reference_nodes(ReferenceNode* node) {
  while (node) {
    ReferenceNode* next = node->next;
    free_block(node->block);
    crt::free(node);
    node = next;
  }
}

}  // namespace

void reference_list_free(ReferenceNode* first) {
  platform::FaultGuard guard;
  if (FAULT_GUARD_ENTER(guard)) {
    free_reference_nodes(first);
    platform::fault_guard_leave(&guard);
  } else {
    runtime_fault(guard);
  }
}

namespace {

void visit_member_lists(Variable* structure, void (*visit)(ReferenceNode** list, void* context), void* context,
                        int32_t depth) {
  if (depth > 64) return;
  for (MemberNode* node = structure->members; node; node = node->next) {
    Variable* member = node->own ? node->own : node->member;
    // A member of its own value (a block, a list, an object) keeps that value's texts,
    // released with it; one that left the structure shows nothing of its block.
    if (!member || member == structure || member->owner != structure) continue;
    if (member->flags & (kVariableOwnsData | kVariableList | kVariableObject)) continue;
    if (member->flags & kVariableStructure) visit_member_lists(member, visit, context, depth + 1);
    if (member->references) visit(&member->references, context);
  }
}

}  // namespace

void structure_member_reference_lists(Variable* structure, void (*visit)(ReferenceNode** list, void* context),
                                      void* context) {
  // A list variable shows its element's members, which other elements may share: their
  // lists are not the shown record's alone.
  if ((structure->flags & (kVariableStructure | kVariableObject | kVariableList)) != kVariableStructure ||
      structure->cursor) {
    return;
  }
  visit_member_lists(structure, visit, context, 0);
}

void variable_free_references(Variable* variable) {
  reference_list_free(variable->references);
  variable->references = nullptr;
  // The texts of the columns hang on the column members but live in this block: they go
  // with it, or nothing would free them.
  structure_member_reference_lists(
      variable,
      [](ReferenceNode** list, void*) {
        reference_list_free(*list);
        *list = nullptr;
      },
      nullptr);
}

void copy_variable_references(Variable* source, Variable* destination) {
  copy_reference_list(source->references, source->data, alloc_block_size(source->data), &destination->references,
                      destination->data, alloc_block_size(destination->data));
}

void copy_record_references_into(ReferenceNode* source, const void* record, uint32_t record_size,
                                 Variable* destination, void* slot, uint32_t slot_size) {
  if (!slot || !slot_size) return;  // 0 would pass every slot
  copy_reference_list(source, record, record_size, &destination->references, slot, slot_size);
}

namespace {

// Calls visit(column, field, at, width) for each field of record index of records that is no
// nested record, with its place in the record laid out whole (at, width bytes). A nested
// record's fields are columns of their own: each holds the blocks of its own field.
template <class Visit>
void each_record_field(const Variable* records, const MemberNode* members, uint32_t offset, uint32_t index,
                       int32_t depth, const Visit& visit) {
  for (const MemberNode* member = members; member; member = member->next) {
    Variable* column = member->member;
    if (!column) continue;
    const uint32_t at = offset + (depth ? member->offset : record_field_offset(records, member));
    if ((column->flags & kVariableStructure) && column->members) {
      if (depth < 64) each_record_field(records, column->members, at, index, depth + 1, visit);
      continue;
    }
    if (uint8_t* field = array_element_at(array_elements(column), index))
      visit(column, field, at, type_size(member->type_code));
  }
}

bool record_index(const Variable* records, const void* element, uint32_t* index) {
  const uint32_t size = records->type_code > 0 ? static_cast<uint32_t>(records->type_code) : 0;
  const auto* data = static_cast<const uint8_t*>(records->data);
  const auto* at = static_cast<const uint8_t*>(element);
  if (!size || !data || at < data) return false;
  *index = static_cast<uint32_t>(at - data) / size;
  return *index < records->element_count;
}

bool slot_within(const ReferenceNode* node, const uint8_t* start, uint32_t width) {
  const auto* slot = static_cast<const uint8_t*>(node->slot);
  return slot && slot >= start && slot < start + width;
}

}  // namespace

void copy_record_references_into_records(ReferenceNode* source, const void* record, uint32_t record_size,
                                         Variable* records, const void* element) {
  uint32_t index = 0;
  if (!record || !record_index(records, element, &index)) return;
  const auto* from = static_cast<const uint8_t*>(record);
  each_record_field(records, records->members, 0, index, 0,
                    [&](Variable* column, uint8_t* field, uint32_t at, uint32_t width) {
                      if (uint64_t{at} + width > record_size) return;
                      // The copies come first: the source may be this very record.
                      std::vector<ReferenceNode> copies;
                      for (ReferenceNode* node = source; node; node = node->next) {
                        if (!slot_within(node, from + at, width)) continue;
                        // A node without a block (a keep took it) gives its slot no address.
                        void* copy = duplicate_block(node->block);
                        if (copy || !node->block) {
                          void* target = field + (static_cast<const uint8_t*>(node->slot) - (from + at));
                          copies.push_back({copy, target, node->slot_type, nullptr, nullptr});
                        }
                      }
                      // The store copied the field's bytes over whatever block it held: that
                      // block goes as a store into the field alone would let it go.
                      reference_drop_slot(column, field, false);
                      for (const ReferenceNode& copy : copies) {
                        write_slot(copy.slot, copy.slot_type, copy.block);
                        if (!copy.block) continue;
                        if (!variable_add_reference(column, copy.block, copy.slot, copy.slot_type)) free_block(copy.block);
                      }
                    });
}

ReferenceNode* record_references_of_records(Variable* records, const void* element, void* record) {
  ReferenceNode* found = nullptr;
  uint32_t index = 0;
  if (!record || !record_index(records, element, &index)) return nullptr;
  auto* to = static_cast<uint8_t*>(record);
  each_record_field(records, records->members, 0, index, 0,
                    [&](Variable* column, uint8_t* field, uint32_t at, uint32_t width) {
                      // A field's block hangs on its column, or on the records' own list.
                      ReferenceNode** column_list = variable_reference_list(column);
                      ReferenceNode** lists[] = {column_list, column_list == &records->references ? nullptr
                                                                                                 : &records->references};
                      for (ReferenceNode** list : lists) {
                        for (ReferenceNode* node = list ? *list : nullptr; node; node = node->next) {
                          if (!slot_within(node, field, width)) continue;
                          // A node of its own, not reference_list_add's: the block is no new one
                          // to record while tracking.
                          auto* copy = static_cast<ReferenceNode*>(crt::calloc(1, sizeof(ReferenceNode)));
                          if (!copy) continue;
                          copy->block = node->block;
                          copy->slot = to + at + (static_cast<uint8_t*>(node->slot) - field);
                          copy->slot_type = node->slot_type;
                          copy->next = found;
                          found = copy;
                        }
                      }
                    });
  return found;
}

ReferenceNode* record_text_copies(const Variable* source, const void* data, uint8_t* copy, uint32_t size) {
  const Variable* records = records_viewed_at(source, data);
  if (!records || !copy) return nullptr;
  ReferenceNode* texts = record_references_of_records(const_cast<Variable*>(records), data, copy);
  ReferenceNode* copies = copy_record_blocks(texts, copy, size, copy, size);
  reference_nodes_free(texts);
  return copies;
}

void reference_nodes_free(ReferenceNode* first) {
  while (first) {
    ReferenceNode* next = first->next;
    crt::free(first);
    first = next;
  }
}

void copy_references_to_variable(ReferenceNode* source, const void* source_data, Variable* destination) {
  uint32_t size = 0;
  if (destination->data) {
    // A block the runtime did not make (new()'s) is known only by its type's size; copies of
    // texts whose slots lie past its end have nowhere to go.
    if (!alloc_block_known(destination->data, &size)) size = type_size(destination->type_code);
    if (!size) return;  // no slot fits, where copy_reference_list's 0 would check none
  }
  copy_reference_list(source, source_data, alloc_block_size(source_data), &destination->references, destination->data,
                      size);
  store_value_back(destination);
}

bool variable_takes_record_in_place(const Variable* destination) {
  constexpr uint32_t kOtherValue = kVariableList | kVariableObject | kVariablePackedList | kVariableStructureArray;
  if (!(destination->flags & kVariableStructure) || (destination->flags & kOtherValue) || destination->setter ||
      destination->element_count || destination->type_code <= 0 || !destination->data) {
    return false;
  }
  if (!destination->owner || destination->owner == destination) {
    const uint32_t held = alloc_block_size(destination->data);
    return !held || held >= type_size(destination->type_code);
  }
  // A member only as a field of its owner's record: one cut off it refuses stores, and one
  // with a record of its own (given to a field of another type) keeps it.
  return !(destination->flags & (kVariableOwnsData | kVariableAdopted)) && member_is_attached(destination);
}

void variable_store_record(Variable* destination, const void* data, uint32_t size, ReferenceNode* references) {
  const uint32_t field = type_size(destination->type_code);
  if (!field) return;
  // The value is copied whole before the field lets go of anything: it may be the field's
  // own record, or lie in a block the field's texts hold.
  auto* bytes = static_cast<uint8_t*>(crt::calloc(1, field));
  if (!bytes) return;
  if (data) std::memcpy(bytes, data, size && size < field ? size : field);
  ReferenceNode* copies = copy_record_blocks(references, data, size ? size : field, bytes, field);
  // The texts the field's slots held go with the bytes that named them; the rest of the
  // holder's list (other fields, outer records) stays.
  Variable* owner = viewed_slot(destination).keeper;
  ReferenceNode** list = &owner->references;
  const uintptr_t start = reinterpret_cast<uintptr_t>(destination->data);
  for (ReferenceNode* node = *list; node;) {
    ReferenceNode* next = node->next;
    const uintptr_t at = reinterpret_cast<uintptr_t>(node->slot);
    if (node->slot && at >= start && at - start < field) {
      void* block = node->block;
      crt::free(unlink_node(list, node));
      free_slot_block(block);
    }
    node = next;
  }
  std::memcpy(destination->data, bytes, field);
  const uintptr_t base = reinterpret_cast<uintptr_t>(bytes);
  for (ReferenceNode* node = copies; node; node = node->next) {
    if (node->slot) node->slot = static_cast<uint8_t*>(destination->data) + (reinterpret_cast<uintptr_t>(node->slot) - base);
  }
  reference_list_join(list, copies);
  crt::free(bytes);
  store_back_to_element(owner);
}

namespace {

// Copies of the blocks of references, which belong to source_data, for an element's new data.
void copy_references_into_element(ReferenceNode* references, const void* source_data, ListElement* destination,
                                  void* destination_data) {
  // A zero-sized block has room for no slot, where copy_reference_list's 0 would check none.
  if (block_bound(destination_data) == 0) return;
  if (!destination->struct_info) {
    destination->struct_info = static_cast<StructInfo*>(crt::calloc(1, sizeof(StructInfo)));
    if (!destination->struct_info) return;
  }
  copy_reference_list(references, source_data, alloc_block_size(source_data), &destination->struct_info->references,
                      destination_data, alloc_block_size(destination_data));
}

}  // namespace

void copy_element_references(ListElement* source, ListElement* destination, void* destination_data) {
  if (source->struct_info && source->struct_info->references) {
    copy_references_into_element(source->struct_info->references, source->data, destination, destination_data);
  }
}

void copy_references_to_element(Variable* source, ListElement* destination, void* destination_data) {
  if (source->references) copy_references_into_element(source->references, source->data, destination, destination_data);
}

ReferenceNode* element_data_copy(const ListElement* source, ListElement* target) {
  // A packed list is copied deeply: its strings and nested lists hang off its items, not
  // off slots of its buffer alone, and each copy must own its own.
  ReferenceNode* packed_references = nullptr;
  if ((source->flags & kVariablePackedList) && source->data) {
    target->data = packed_list_copy(static_cast<const PackedItem*>(source->data), &packed_references);
    track_variable_block(target->data);
    if (target->data) target->flags |= kVariableOwnsData;
    else target->flags &= ~(kVariableOwnsData | kVariablePackedList);
  } else if ((source->flags & kVariableOwnsData) && source->data) {
    target->data = duplicate_block(source->data);
    if (!target->data) target->flags &= ~kVariableOwnsData;
  } else {
    target->data = source->data;
  }
  return packed_references;
}

// ---- Releases ----

namespace {

// Member variables show their fields by address: with the record gone they show none, or
// a block that later takes its address would pass for the record.
void detach_members(Variable* structure, int32_t depth) {
  if (depth > 64) return;
  for (MemberNode* node = structure->members; node; node = node->next) {
    Variable* member = node->member;
    if (!member || member == structure || member->owner != structure) continue;
    if (member->flags & (kVariableOwnsData | kVariableList)) continue;
    if (member->flags & kVariableStructure) detach_members(member, depth + 1);
    member->data = nullptr;
  }
}

}  // namespace

void variable_forget_shape(Variable* variable) {
  if (variable->flags & kVariableStructure) detach_members(variable, 0);
  variable->element_count = 0;
  variable->dim_count = 0;
  std::memset(variable->dims, 0, sizeof variable->dims);
  variable->column_major = 0;
  variable->type_code = 0;
}

namespace {

// A destroy method may give its variable a new object each time: past this many, the last
// is let go of alive (its program frees it at its end), not destroyed without end.
constexpr int32_t kReleaseRounds = 64;

// The object the variable owns is destroyed. The variable lets go of it before its destroy
// method runs (object_destroy), so the method's code may give the variable a new value: that
// goes too, as the old one did, so that the caller, which goes on to fill the variable,
// finds it released as it was when the method began.
void release_owned_object(ProgramContext* context, Variable* variable) {
  for (int32_t round = 0;; ++round) {
    // The blocks its slots own are its own, whatever the method gives it.
    variable_free_references(variable);
    // The variable as the method meets it: the object gone, nothing else changed.
    const uint32_t released_flags = variable->flags & ~(kVariableOwnsData | kVariableObject);
    const bool was_list = released_flags & kVariableList;
    const ListElement* shown = variable->cursor;
    if (ownership_services.object_destroy) ownership_services.object_destroy(context, variable);
    // What the method did: nothing to the variable, a new object for it, or another value.
    constexpr uint32_t kValueKinds =
        kVariableOwnsData | kVariableObject | kVariablePackedList | kVariableStructure | kVariableList;
    const bool untouched = !variable->data && !variable->number && !variable->references &&
                           !variable->element_count && !variable->type_code && !variable->alias &&
                           variable->cursor == shown && !((variable->flags ^ released_flags) & kValueKinds);
    if (untouched) return;
    variable_keep_texts_for_cells(variable);
    if ((variable->flags & kVariableObject) && owns_its_object(variable) && !variable->element_count &&
        !(variable->flags & kVariablePackedList)) {
      if (round + 1 < kReleaseRounds) continue;
      runtime_error("Destroy methods gave [%s] a new object %d times while it was released",
                    variable->name ? variable->name : "", kReleaseRounds);
      object_owner_lets_go(variable);
    }
    // Any other value goes as a release lets go of it, which runs no script code: objects
    // of list elements and members are let go of, not destroyed.
    if (variable->flags & kVariableObject) variable_let_go_of_class_name(variable);
    variable_release(context, variable, was_list, false);
    variable->data = nullptr;
    variable->number = 0;
    variable_forget_shape(variable);
    variable->flags = (variable->flags & ~kValueKinds) | (released_flags & kValueKinds);
    return;
  }
}

// The value the variable owns goes: its packed list's items, its object or its block with
// the block's shape, and the blocks its slots own.
void release_owned_value(ProgramContext* context, Variable* variable) {
  if (variable->flags & kVariableObject) {
    release_owned_object(context, variable);
    return;
  }
  if ((variable->flags & kVariablePackedList) && ownership_services.packed_list_free_items)
    ownership_services.packed_list_free_items(variable->data, &variable->references);
  free_block(variable->data);
  variable->data = nullptr;
  variable_forget_shape(variable);
  // With its list gone the variable holds no packed list: a later value stored into
  // it must not be freed as one.
  variable->flags &= ~(kVariableOwnsData | kVariablePackedList);
  variable_free_references(variable);
}

// An object's name the variable holds without owning the object is its own copy; a member
// marked as an object (assign) shows its slot in the owner's record instead, which is the
// owner's to free. A waiting operand may show the name (o% - f(), f replacing o%): kept
// for it.
void release_reference_name(Variable* variable) {
  if ((!variable->owner || variable->owner == variable) && variable->data) {
    void* name = variable->data;
    variable->data = nullptr;
    note_block_released(name);
    free_block_kept_for_cells(name);
  }
  variable->data = nullptr;
  variable->flags &= ~kVariableObject;
}

}  // namespace

Variable* variable_release(ProgramContext* context, Variable* variable, bool keep_list, bool keep_members) {
  Variable* alias = variable->alias;
  variable->alias = nullptr;
  bool is_list = variable->flags & kVariableList;
  // A list shows its current element's value, which the element owns; a list without a
  // current element owns what was given to it (dim of a list strtolist left empty).
  const bool own_list_value = is_list && !variable->cursor && (variable->flags & kVariableOwnsData);
  // Its members too, even once a waiting cell took the value itself.
  const bool own_members = variable_owns_members(variable);
  // The objects the elements own, and the values of the members' own records, go once
  // the variable names no chain and no members.
  const ElementObjectsHold hold;
  if (is_list && !keep_list) {
    if (own_list_value) release_owned_value(context, variable);
    // A list showing no element may name an object it does not own (newobject with an
    // address): the name is the list's own copy.
    else if (!variable->cursor && (variable->flags & kVariableObject)) release_reference_name(variable);
    // The chain owns every element's data and records, the shown ones included.
    list_element_chain_free(variable->cursor, true);
    variable->cursor = variable->pending_element = nullptr;
    // Members shown from an element went with the chain.
    if (!own_members) variable->members = nullptr;
    variable->references = nullptr;
    variable->owner = nullptr;
    variable->data = nullptr;
    variable->checksum = 0;
    variable->flags &= ~(kVariableOwnsData | kVariablePackedList);
    variable_forget_shape(variable);
  } else if (is_list && !own_list_value) {
    // The shown value belongs to the element the list keeps. Showing no element, the list
    // names an object it does not own (newobject with an address) by a name of its own.
    if (!variable->cursor && !alias && (variable->flags & kVariableObject)) release_reference_name(variable);
  } else if (variable->flags & kVariableOwnsData) {
    release_owned_value(context, variable);
  } else if (variable->flags & kVariableObject) {
    release_reference_name(variable);
  }
  if (!keep_members) {
    const bool element_value_gone = is_list && keep_list && variable->cursor && !variable->cursor->data;
    variable_let_go_of_members(variable, !own_members, element_value_gone);
  }
  return alias;
}

void variable_let_go_of_members(Variable* variable, bool shows_element, bool element_value_gone) {
  ListElement* element = variable->cursor;
  if (element_value_gone && element && element->struct_info && variable->members &&
      element->struct_info->members == variable->members) {
    element->struct_info->members = nullptr;
    member_list_free(variable);
  } else if (shows_element) {
    variable->members = nullptr;
  } else {
    member_list_free(variable);
  }
}

namespace {

bool holds_member(const Variable* structure, const Variable* member) {
  if (!(structure->flags & kVariableStructure)) return false;
  for (const MemberNode* node = structure->members; node; node = node->next) {
    if (node->member == member) return true;
  }
  return false;
}

// A scope's members go before their structure (made after it, released backwards): the
// texts a member keeps for its structure's record (a column's) pass to the variable
// holding that record, which frees them with it.
void hand_member_texts_to_holder(Variable* member) {
  if (!member->references || (member->flags & (kVariableOwnsData | kVariableList | kVariableObject))) return;
  Variable* holder = member;
  for (int32_t level = 0; level < 64; ++level) {
    Variable* owner = holder->owner;
    if (!owner || owner == holder || !holds_member(owner, holder)) return;
    holder = owner;
    if (holder->flags & (kVariableOwnsData | kVariableList | kVariableObject)) break;
  }
  if ((holder->flags & (kVariableOwnsData | kVariableList | kVariableObject)) != kVariableOwnsData) return;
  reference_list_join(&holder->references, member->references);
  member->references = nullptr;
}

}  // namespace

namespace {

void forget_name(Variable* record) {
  crt::free(record->name);
  record->name = nullptr;
  record->hash = 0;
  record->dot_offset = 0;
}

// Members go before their structure, nested ones first, as a scope's do at its call's end.
void release_member_records(ProgramContext* context, Variable* structure, int32_t depth) {
  if (depth > 64) return;
  for (MemberNode* node = structure->members; node; node = node->next) {
    Variable* member = node->member;
    if (!member || member->owner != structure || !member->dot_offset || !member->name) continue;
    release_member_records(context, member, depth + 1);
    hand_member_texts_to_holder(member);
  }
  for (MemberNode* node = structure->members; node; node = node->next) {
    Variable* member = node->member;
    if (!member || member->owner != structure || !member->dot_offset || !member->name) continue;
    variable_clear_value(context, member, false, false);
    forget_name(member);
  }
}

}  // namespace

void variable_release_member_records(ProgramContext* context, Variable* structure) {
  if (structure && (structure->flags & kVariableStructure)) release_member_records(context, structure, 0);
}

// Rounds of a deep release at most; see below.
constexpr int32_t kScopeReleaseRounds = 8;

void variable_list_release_records(ProgramContext* context, Variable* scope, bool deep) {
  if (!scope) return;
  Variable* first = scope->next;
  platform::FaultGuard guard;
  if (FAULT_GUARD_ENTER(guard)) {
    // A destroy method run by the release may give values to variables released before it
    // (a global its object's method fills): the scope is released again until no method
    // runs. Releasing a cleared record again changes nothing; the bound ends a method that
    // refills its own variable each time.
    for (int32_t round = 0; deep && round < kScopeReleaseRounds; ++round) {
      const uint32_t methods_before = object_methods_run;
      for (Variable* variable = variable_list_last(scope); variable; variable = variable->prev) {
        // A list's elements own their objects: the chain's release destroys them.
        if ((variable->flags & kVariableObject) && owns_its_object(variable) && ownership_services.object_destroy) {
          ownership_services.object_destroy(context, variable);
        }
        hand_member_texts_to_holder(variable);
        // A waiting cell may show its value, or a part of it (an object's member list
        // whose item a walk's result pushed): kept for it, as a store's release keeps it.
        variable_keep_texts_for_cells(variable);
        variable_release(context, variable, false, false);
        crt::free(variable->name);
        variable->name = nullptr;
        variable->hash = 0;
        variable_clear_value(context, variable, false, false);
        if (variable == scope) break;
      }
      if (object_methods_run == methods_before) break;
    }
    if (!deep) {
      for (Variable* variable = first; variable; variable = variable->next) hand_member_texts_to_holder(variable);
      for (Variable* variable = first; variable; variable = variable->next) {
        variable_clear_value(context, variable, false, false);
        // A structure's members are named after it only while it holds that value: kept
        // named, the next call's parameter bound by reference would find them where the
        // referenced structure's own members should be reached. The record stays free for
        // reuse; an instruction's cache checks the hash, so it resolves again.
        if (variable->dot_offset && variable->name) forget_name(variable);
      }
    }
    platform::fault_guard_leave(&guard);
  } else {
    runtime_fault(guard);
  }
}

void variable_list_destroy_objects(ProgramContext* context, Variable* scope) {
  if (!scope || !ownership_services.object_destroy) return;
  platform::FaultGuard guard;
  if (FAULT_GUARD_ENTER(guard)) {
    for (Variable* variable = variable_list_last(scope); variable; variable = variable->prev) {
      if ((variable->flags & kVariableObject) && owns_its_object(variable))
        ownership_services.object_destroy(context, variable);
      if (variable == scope) break;
    }
    platform::fault_guard_leave(&guard);
  } else {
    runtime_fault(guard);
  }
}

namespace {

[[gnu::noinline]] void free_records_backwards(ProgramContext* context, Variable* scope) {
  Variable* variable = variable_list_last(scope);
  while (variable) {
    Variable* previous = variable == scope ? nullptr : variable->prev;
    crt::free(variable->name);
    // Each record goes back where it came from: '%' records to the C allocator,
    // the others to their program's heap.
    if (variable->allocation == kVariableOnCAllocator || context) variable_record_free(context, variable);
    variable = previous;
  }
}

}  // namespace

void variable_list_free(ProgramContext* context, Variable* scope) {
  if (!scope) return;
  if (scope == current_scope) current_scope = nullptr;
  if (scope == percent_variables) percent_variables = nullptr;
  if (scope == current_object) current_object = nullptr;
  platform::FaultGuard guard;
  if (FAULT_GUARD_ENTER(guard)) {
    free_records_backwards(context ? context : current_program, scope);
    platform::fault_guard_leave(&guard);
  } else {
    runtime_fault(guard);
  }
}

// ---- Copies ----

void variable_copy_value(Variable* destination, Variable* source, void* typed_address, int32_t mode, bool keep) {
  if (!destination || !source || destination == source) return;
  // A plain number; a list whose current element is a number is copied whole.
  if (!source->data && mode == 0 && !typed_address && !(source->flags & kVariableList)) {
    set_variable(destination, nullptr, source->number, nullptr, -1);
  } else if (!typed_address && (source->flags & kVariableList) && !list_copy_suppressed) {
    variable_copy_list(destination, source, mode, keep, -1, -1);
  } else if (!typed_address && (source->flags & kVariableStructure)) {
    variable_copy_struct(destination, source, mode, keep);
  } else if (!typed_address && !source->element_count && (source->flags & kVariablePackedList)) {
    variable_copy_packed_list(destination, source, mode, keep);
  } else if (!typed_address && !source->element_count && (source->flags & kVariableObject) &&
             ownership_services.object_construct) {
    ownership_services.object_construct(destination, source, mode, keep);
  } else if (!typed_address && source->element_count) {
    variable_copy_array(destination, source, mode, keep);
  } else if (typed_address && source->element_count && (source->flags & kVariableStructure)) {
    copy_struct_from(destination, source, typed_address, mode, keep, true);
  } else if (mode == 0) {
    if (!keep) variable_clear_value(current_program, destination, true, true);
    void* text;
    double number;
    get_variable_value(source, &text, &number, typed_address);
    int32_t size = text ? static_cast<int32_t>(alloc_block_size(text)) : -1;
    if (text && size == 0) size = static_cast<int32_t>(std::strlen(static_cast<const char*>(text)) + 1);
    set_variable(destination, text, number, nullptr, size);
    destination->flags |= source->flags & (kVariableObject | kVariableWideText);
  } else {
    destination->alias = source;
  }
  store_value_back(destination);
}

// A copy onto the variable it is made from (a% = a%) is that variable already: clearing the
// destination first would lose the value it copies.
void variable_copy_array(Variable* destination, Variable* source, int32_t mode, bool keep) {
  if (destination == source || !source_still_attached(source) || into_own_member(destination, source)) return;
  if (mode == 1 && keep) {
    destination->alias = source;
    return;
  }
  // Everything is taken from the source before the destination lets go of its value, which
  // may hold the source (an array given a field of its own records): the copy, and the shape
  // from a copy of the source's record.
  const Variable shape = *source;
  void* copy = nullptr;
  ReferenceNode* references = nullptr;
  if (mode == 0) {
    uint32_t size = shape.element_count * type_size(shape.type_code);
    copy = crt::calloc(1, size ? size : 1);
    track_variable_block(copy);
    const ArrayElements elements = array_elements(source);
    if (elements.holder != source) {
      // A column of an array of records: its elements are gathered from the records.
      copy_column(shape, elements, static_cast<uint8_t*>(copy), &references);
    } else {
      // A shape larger than its block (a block given without the shape being dropped) is
      // copied as far as the block goes; the rest of the copy stays zero.
      uint32_t readable = size;
      uint32_t held = 0;
      if (alloc_block_known(shape.data, &held) && held < readable) readable = held;
      if (copy && shape.data) std::memcpy(copy, shape.data, readable);
      copy_reference_list(shape.references, shape.data, size, &references, copy, copy ? (size ? size : 1) : 0);
    }
  }
  if (!keep) variable_clear_value(current_program, destination, true, false);
  if (mode == 0) {
    destination->data = copy;
    if (copy) destination->flags |= kVariableOwnsData;
    reference_list_join(&destination->references, references);
  } else {
    // The old value's release may run script code (a destroy method) that frees or
    // replaces the source's block: the array is shown only while the source still holds it.
    if (!variable_slot_live(source, shape.data)) return;
    destination->data = shape.data;
    destination->flags = (destination->flags & ~kVariableOwnsData) | kVariableAdopted;
  }
  destination->type_code = shape.type_code;
  destination->element_count = shape.element_count;
  std::memcpy(destination->dims, shape.dims, sizeof destination->dims);
  destination->dim_count = shape.dim_count;
  destination->getter = shape.getter;
  destination->setter = shape.setter;
  destination->column_major = shape.column_major;
  destination->flags |= shape.flags & (kVariableStructure | kVariableWideText);
  // A list's element takes the array, with the texts its slots hold, as its own value.
  store_value_back(destination);
}

void variable_copy_struct(Variable* destination, Variable* source, int32_t mode, bool keep) {
  if (destination == source) return;
  copy_struct_from(destination, source, source->data, mode, keep, false);
}

void variable_copy_packed_list(Variable* destination, Variable* source, int32_t mode, bool keep) {
  if (destination == source) return;
  if (mode == 1 && keep) {
    destination->alias = source;
    return;
  }
  if (!keep) variable_clear_value(current_program, destination, true, false);
  if (mode == 0) {
    if (ownership_services.store_packed_list) ownership_services.store_packed_list(destination, source->data);
  } else {
    destination->data = source->data;
    destination->flags = (destination->flags & ~kVariableOwnsData) | kVariablePackedList | kVariableAdopted;
  }
}

void variable_copy_list(Variable* destination, Variable* source, int32_t mode, bool keep, int32_t first,
                        int32_t last) {
  // Objects of the members made again and of the destination's old value are destroyed
  // once the copy is made: their destroy methods may free the source's chain.
  ObjectsSetAside set_aside;
  copy_list_setting_aside(destination, source, mode, keep, first, last, set_aside);
}

namespace {

// An empty element (target, of list's chain) takes a copy of source's value with all it
// holds: a packed list deeply, an owned block, the texts its slots hold, its array's shape,
// its structure's members named after list (nested ones and member lists too).
void fill_element_copy(const ListElement* element, ListElement* copy, Variable* list, ObjectsSetAside& set_aside) {
  copy->number = element->number;
  copy->type_code = element->type_code;
  copy->flags = element->flags;
  const bool packed = (element->flags & kVariablePackedList) && element->data;
  ReferenceNode* packed_references = element_data_copy(element, copy);
  if (element->info) {
    copy->info = static_cast<ElementInfo*>(crt::calloc(1, sizeof(ElementInfo)));
    if (copy->info) {
      *copy->info = *element->info;
      copy->info->iteration = nullptr;
    }
  }
  StructInfo* info = element->struct_info;
  if (info || packed_references) {
    copy->struct_info = static_cast<StructInfo*>(crt::calloc(1, sizeof(StructInfo)));
    if (!copy->struct_info && packed) {
      // Without a record for its reference list the copy could not own its blocks.
      packed_list_free(static_cast<PackedItem*>(copy->data), &packed_references);
      reference_list_free(packed_references);
      copy->data = nullptr;
      copy->flags &= ~(kVariableOwnsData | kVariablePackedList);
    }
  }
  if (copy->struct_info) {
    if (info) {
      copy->struct_info->owner = info->owner;
      copy->struct_info->member_offset = info->member_offset;
    }
    if (packed) copy->struct_info->references = packed_references;
    else if (info && copy->data != element->data) copy_element_references(const_cast<ListElement*>(element), copy, copy->data);
    if (info && (element->flags & kVariableStructure))
      create_struct_members(list, info->members, &copy->struct_info->members, set_aside, true, nullptr);
  }
  copy->checksum = list_element_checksum(copy);
}

void copy_list_setting_aside(Variable* destination, Variable* source, int32_t mode, bool keep, int32_t first,
                             int32_t last, ObjectsSetAside& set_aside) {
  if (mode == 1) {
    if (destination == source) return;
    destination->alias = source;
    for (ListElement* element = list_element_first(source->cursor); element; element = element->next) {
      if (!(element->flags & kVariableStructure) || !element->struct_info) continue;
      for (MemberNode* node = element->struct_info->members; node; node = node->next) {
        if (!node->member) continue;
        char* name = member_name(destination, node->member, 0);
        Variable* member = name ? set_aside.remake(scope_of(destination), name) : nullptr;
        crt::free(name);
        if (member) member->alias = node->member;
      }
    }
    return;
  }
  // The copy is made before the destination lets go of its chain, which may be the
  // source's (a range of a list copied onto that list).
  ListElement* chain = nullptr;
  int32_t index = 0;
  for (ListElement* element = list_element_first(source->cursor); element; element = element->next, ++index) {
    if (first >= 0 && index < first) continue;
    if (last >= 0 && index > last) break;
    ListElement* copy = list_element_append(chain);
    if (!copy) break;
    chain = copy;
    fill_element_copy(element, copy, destination, set_aside);
  }
  int32_t cursor_index = list_element_count_from(source->cursor);
  if (first > 0) cursor_index -= first;
  if (!keep) {
    // The copy is made: what a waiting operand shows of the old value outlives it.
    variable_keep_texts_for_cells(destination);
    set_aside.take(destination);
    variable_clear_value(current_program, destination, false, false);
  }
  destination->flags |= kVariableList;
  destination->cursor = chain ? list_element_at(chain, cursor_index < 0 ? 0 : cursor_index) : nullptr;
  if (destination->cursor) variable_load_from_element(destination);
}

}  // namespace

void list_element_copy_value(const ListElement* source, ListElement* target, Variable* list,
                             ObjectsSetAside& set_aside) {
  if (source == target) return;
  // What a waiting operand shows of the old value outlives it (the source is another
  // element, so nothing of it goes).
  list_element_keep_value_for_cells(target);
  void* old_data = target->data;
  const bool owned_old = (target->flags & kVariableOwnsData) && old_data;
  // Walks over the old value end, told while the blocks it points to still stand.
  if (owned_old) note_block_released(old_data);
  element_info_free(target);
  struct_info_free(target);
  target->data = nullptr;
  fill_element_copy(source, target, list, set_aside);
  if (owned_old && old_data != target->data) {
    note_block_released(old_data);
    release_value_block(old_data, ValueBlockRelease::kAskCells);
  }
}

MemberNode* shown_element_field_node(const Variable* member) {
  const Variable* list = member ? member->owner : nullptr;
  if (!list || member->alias || !(list->flags & kVariableList) || list->alias || !list->cursor) return nullptr;
  const StructInfo* info = list->cursor->struct_info;
  if (!info || info->members != list->members) return nullptr;
  for (MemberNode* node = info->members; node; node = node->next) {
    if (node->member == member) return node->own ? nullptr : node;
  }
  return nullptr;
}

Variable* element_member_record_for(MemberNode* node) {
  Variable* own = own_member_record(node->member);
  if (!own) return nullptr;
  node->own = own;
  node->member->alias = own;
  return own;
}

void list_element_rename_members(ListElement* element, Variable* list, ObjectsSetAside& set_aside) {
  StructInfo* info = element->struct_info;
  if (!info || !(element->flags & kVariableStructure)) return;
  MemberNode* old = info->members;
  info->members = nullptr;
  create_struct_members(list, old, &info->members, set_aside, true, nullptr);
  member_nodes_free(old);
  element->checksum = list_element_checksum(element);
}

uint32_t list_text_length(ListElement* first) {
  uint32_t total = 0;
  for (ListElement* element = list_element_first(first); element; element = element->next) {
    if (element->data) {
      total += alloc_block_size(element->data);
    } else {
      char* text = number_to_text(element->number);
      if (text) total += static_cast<uint32_t>(std::strlen(text)) + 1;
      crt::free(text);
    }
  }
  return total;
}
