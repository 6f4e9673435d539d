// The one copy of a whole value: chooses by the source's kind, in one order for every path.
#include "foundation/whole_value.h"

#include <cstring>

#include "foundation/array_index.h"
#include "foundation/hashes.h"
#include "foundation/list_elements.h"
#include "foundation/machine_state.h"
#include "foundation/record_to_store.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_cell.h"
#include "foundation/value_ownership.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "foundation/viewed_slot.h"
#include "platform/kernel/crt.h"
#include "platform/platform.h"

namespace {
// No script names a variable so: the name only gives the value's members theirs.
constexpr char kDetachedName[] = "~RETURNED$";

// Nesting deeper than this is not looked into (a member's members).
constexpr uint32_t kMaxNesting = 16;

bool is_array(const Variable* variable) { return variable->element_count != 0; }
bool is_structure(const Variable* variable) { return (variable->flags & kVariableStructure) && !variable->element_count; }

// A structure stored into an element of an array of records becomes that record, not the
// whole array: its bytes, as far as the record goes, gathered first when the structure views
// a record of records laid out column by column, and copies of the texts its fields hold.
void store_record(Variable* records, void* element, const Variable* source) {
  const uint32_t size = type_size(source->type_code);
  if (!source->data || !size) return;
  // A walk's result views a record of an array, whose texts hang on that array's columns.
  Variable* viewed = const_cast<Variable*>(records_viewed_at(source, source->data));
  if (!viewed) {
    RecordToStore(source->data, size, *variable_reference_list(const_cast<Variable*>(source))).store_into(records, element, 0);
    return;
  }
  uint8_t* gathered = nullptr;
  void* record = source->data;
  if (viewed->column_major) {
    gathered = static_cast<uint8_t*>(crt::malloc(size));
    if (!gathered || !record_gather(viewed, source->data, gathered)) return crt::free(gathered);
    record = gathered;
  }
  ReferenceNode* blocks = record_references_of_records(viewed, source->data, record);
  RecordToStore taken(record, size, blocks);
  reference_nodes_free(blocks);
  crt::free(gathered);
  taken.store_into(records, element, 0);
}

// The array of records whose record a walk's result views, for a whole structure stored
// through it: the record takes it, as a store by index does. Null for any other variable.
Variable* records_viewed_by_walk(Variable* variable, const void* typed) {
  if (!open_block_walks || (typed && typed != variable->data)) return nullptr;
  const ViewedSlot view = viewed_slot(variable);
  return view.shown && view.kind == ViewKind::kRecord ? view.holder : nullptr;
}

// Whether a value read through an element address of source is a whole record of an array
// of records (a field's value is read through its column member instead).
bool whole_record_of(const Variable* source) {
  return (source->flags & kVariableStructureArray) && (source->flags & kVariableStructure) &&
         source->element_count && source->type_code > 0;
}

// A whole structure or array stored into an item of a packed list, by index or through a
// walk's result showing one: an item holds a number, a text or a list, so the store is
// refused rather than leaving the record's bytes or texts where the item reads them.
bool whole_value_into_packed_item(Variable* variable, const void* typed, const Variable* source) {
  if (!(source->flags & kVariableStructure) && !source->element_count) return false;
  if (source->flags & kVariableObject) return false;
  const bool whole = store_names_whole_value(variable, typed);
  if (!whole) return (variable->flags & kVariablePackedList) != 0;
  if (!open_block_walks) return false;
  const ViewedSlot view = viewed_slot(variable);
  return view.kind == ViewKind::kPackedItem && view.shown;
}

// Whether a structure holds a value that a record of an array of records has no room for:
// a member that is a list, an array or an array of records (each record there is a block of
// typed fields, and a column is one variable for every record).
bool holds_more_than_fields(const Variable* structure, uint32_t depth = 0) {
  for (const MemberNode* node = structure->members; node; node = node->next) {
    const Variable* member = node->own ? node->own : node->member;
    if (member && member->alias) member = member->alias;
    if (!member) continue;
    if ((member->flags & kVariableList) || member->element_count) return true;
    if ((member->flags & kVariableStructure) && depth < kMaxNesting && holds_more_than_fields(member, depth + 1)) {
      return true;
    }
  }
  return false;
}

// A structure into a record of an array of records: refused with a run-time error when the
// record could not hold all of it, rather than losing its lists, arrays or records.
void store_structure_into_record(Variable* records, void* element, const Variable* source) {
  if (holds_more_than_fields(source)) {
    runtime_error("A structure holding a list, an array or records cannot be stored in a record of [%s]",
                  records->name ? records->name : "");
    return;
  }
  store_record(records, element, source);
}

// Whether variable is a column of an array of records (at any depth): a member laid over
// one field of every record, holding no block of its own.
bool column_of_records(const Variable* variable) {
  const Variable* owner = variable->owner;
  return variable->element_count && owner && owner != variable && (owner->flags & kVariableStructure) &&
         owner->element_count && !(variable->flags & (kVariableOwnsData | kVariableList));
}

// Whether source is column or a structure it lies in (a store the copy refuses or skips).
bool column_within(const Variable* column, const Variable* source) {
  const Variable* at = column;
  for (uint32_t depth = 0; at && depth < kMaxNesting; ++depth, at = at->owner != at ? at->owner : nullptr) {
    if (at == source) return true;
  }
  return false;
}

}  // namespace

bool whole_value_store(const StoreDestination& place, const ValueCell& value, bool by_value) {
  Variable* variable = place.variable;
  Variable* source = value.variable;
  void* typed = place.typed;
  if (!variable || !source) return false;
  if (!place.names_variable && is_array(variable) && (source->flags & kVariableObject)) {
    variable->flags |= kVariableArrayFromObject;
    set_variable(variable, nullptr, value.number, typed, place.size);
    return true;
  }
  if (!by_value) return false;
  const void* element = platform::pointer_from(value.data);
  if ((place.names_variable || !typed) && column_of_records(variable) && !column_within(variable, source)) {
    // A column of plain fields takes an array as its own; any other whole value would leave
    // the records' layout to a member of another kind, which their reads cannot follow.
    if (!is_array(source) || (source->flags & kVariableStructure) || (variable->flags & kVariableStructure)) {
      runtime_error("Only an array can be stored whole in the column [%s] of an array of records",
                    variable->name ? variable->name : "");
      return true;
    }
    // The texts its records' fields held would go with no one (the copy clears the column
    // as a variable of its own): they go now, and those fields read 0.
    column_release_texts(variable);
  }
  if (whole_value_into_packed_item(variable, place.names_variable ? nullptr : typed, source)) {
    runtime_error("A structure or an array cannot be stored in an item of [%s]", variable->name ? variable->name : "");
  } else if (element && typed && !place.names_variable && value.text && (variable->flags & kVariableStructureArray) &&
             (source->flags & kVariableStructureArray)) {
    // A record of one array of structures into a record of another (or the same): the
    // texts of its fields go along as copies.
    ReferenceNode* blocks = record_references_of_records(source, element, value.text);
    RecordToStore taken(value.text, type_size(source->type_code), blocks);
    reference_nodes_free(blocks);
    taken.store_into(variable, typed, value.number);
  } else if (element && value.text && whole_record_of(source) &&
             (place.names_variable || store_names_whole_value(variable, typed))) {
    // A whole record into a variable (also one that held records: they go): a structure of
    // that record, its texts along.
    whole_value_copy(variable, source, element);
  } else if (element) {
    return false;  // a field or an element read out of source: its number or text
  } else if (typed && !place.names_variable && (variable->flags & kVariableStructureArray) && is_structure(source)) {
    // A record by index; the variable named whole (its typed address is its first record's
    // too) takes the structure in place of its records, below.
    store_structure_into_record(variable, typed, source);
  } else if (is_array(variable) && !place.names_variable && !store_names_whole_value(variable, typed)) {
    // An element of an array holds a number or a text: it takes the cell's as a store by
    // index always has, and the rest of the array stays.
    return false;
  } else if (Variable* records = is_structure(source) ? records_viewed_by_walk(variable, typed) : nullptr) {
    store_structure_into_record(records, variable->data, source);
  } else if (is_array(source) || (source->flags & (kVariableStructure | kVariablePackedList))) {
    whole_value_copy(variable, source);
  } else if ((source->flags & kVariableObject) && (place.names_variable || !is_array(variable))) {
    if (ownership_services.object_construct) ownership_services.object_construct(variable, source, 0, false);
  } else {
    return false;
  }
  return true;
}

bool whole_value_store_own_record(const StoreDestination& place, ValueCell* value) {
  if (!value->references || !value->text || (value->flags & kCellWideText)) return false;
  Variable* variable = place.variable;
  void* typed = place.typed;
  const auto size = static_cast<uint32_t>(place.size);
  if (Variable* records = records_viewed_by_walk(variable, typed)) {
    // Through a walk's result: the record walked on takes it.
    RecordToStore(value->text, size, &value->references).store_into(records, variable->data, value->number);
  } else if ((!typed || typed == variable->data) && variable_takes_record_in_place(variable)) {
    // Its blocks go to the slots of the record stored into, the old ones of those slots go.
    variable_store_record(variable, value->text, alloc_block_size(value->text), value->references);
    reference_list_free(value->references);
    value->references = nullptr;
  } else {
    // An element, a field or a variable that takes no record in place: the slots stored
    // into get copies of the texts (an array of structures holds its fields' texts with
    // their columns, as a store into each field would), and the value's go.
    RecordToStore(value->text, size, &value->references).store_into(variable, typed, value->number);
  }
  return true;
}

bool whole_value_store_into_element(Variable* list, const ValueCell& value) {
  const Variable* source = value.variable;
  if (!source || source == list || !holds_whole_value(source)) return false;
  if ((source->flags & (kVariableObject | kVariableStructure)) == kVariableObject) return false;
  if (value.text && !value.data && value.text != source->data) return false;
  return whole_value_store(StoreDestination{list, nullptr, -1, false}, value);
}

void whole_value_copy(Variable* destination, Variable* source, const void* record, ListSource list, bool fresh) {
  if (!destination || !source || destination == source) return;
  // A list standing for its current element is copied as the kind that element holds.
  const bool whole_list = (source->flags & kVariableList) && list == ListSource::kWholeList;
  if (record) {
    variable_copy_value(destination, source, const_cast<void*>(record), 0, fresh);
  } else if (whole_list) {
    variable_copy_list(destination, source, 0, fresh, -1, -1);
  } else if (source->flags & kVariableStructure) {
    variable_copy_struct(destination, source, 0, fresh);
  } else if (source->element_count) {
    variable_copy_array(destination, source, 0, fresh);
  } else if (source->flags & kVariablePackedList) {
    variable_copy_packed_list(destination, source, 0, fresh);
  } else {
    // A number, a text, a block from new, an object or a reference to one.
    const uint8_t suppressed = list_copy_suppressed;
    list_copy_suppressed = 1;
    variable_copy_value(destination, source, nullptr, 0, fresh);
    list_copy_suppressed = suppressed;
  }
}

void whole_value_bind_reference(Variable* parameter, Variable* source, void* typed_address) {
  if (!parameter || !source || parameter == source) return;
  if (!(source->flags & kVariableObject)) return variable_copy_value(parameter, source, typed_address, 1, true);
  char* class_name = crt::_strdup(source->data ? static_cast<const char*>(source->data) : "");
  if (class_name) crt::_strupr(class_name);
  parameter->data = class_name;
  parameter->number = source->number;
  parameter->class_hash = class_name ? hash_name_text(class_name) : 0;
  parameter->flags = (parameter->flags | kVariableObject) & ~kVariableOwnsData;
}

Variable* whole_value_detach(ProgramContext* context, Variable* source, uint32_t depth) {
  if (!context || !source) return nullptr;
  // The list's head: no value of its own; it remembers the program whose heap gave the records.
  Variable* holder = variable_record_allocate(context, false);
  if (!holder) return nullptr;
  holder->data = context;
  holder->scope = holder;
  Variable* value = create_variable(holder, kDetachedName, false);
  if (!value || !context_own_allocation(context, holder, depth, kOwnedValue)) {
    whole_value_release_detached(holder);
    return nullptr;
  }
  whole_value_copy(value, source);
  return value;
}

void whole_value_release_detached(void* holder_pointer) {
  auto* holder = static_cast<Variable*>(holder_pointer);
  if (!holder) return;
  auto* context = static_cast<ProgramContext*>(holder->data);
  holder->data = nullptr;
  variable_list_release_records(context, holder, true);
  for (Variable* record = holder->next; record;) {
    Variable* next = record->next;
    variable_record_free(context, record);
    record = next;
  }
  variable_record_free(context, holder);
}

bool whole_value_is_detached(const Variable* variable) {
  return variable && variable->name && variable->name[0] == '~' && std::strcmp(variable->name, kDetachedName) == 0;
}
