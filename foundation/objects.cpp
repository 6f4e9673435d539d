// Objects: construction by value and by reference, member copies, destructors and the
// release of an object's member list.
#include "foundation/objects.h"

#include <cstring>
#include <vector>

#include "foundation/list_elements.h"
#include "foundation/live_handles.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/types.h"

InstructionNode* (*class_method_lookup)(ProgramContext* context, const char* class_name, const char* signature) =
    nullptr;

bool objects_ended_with_program = false;
uint32_t object_methods_run = 0;

namespace {

constexpr const char* kConstructor = "__INIT(0,0)";
constexpr const char* kDestructor = "DESTROY(0,0)";

char* copy_name(const void* name, bool tracked) {
  const char* text = name ? static_cast<const char*>(name) : "";
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(crt::malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length + 1);
  if (tracked) track_variable_block(copy);
  return copy;
}

InstructionNode* find_method(ProgramContext* context, const void* class_name, const char* signature) {
  if (!class_method_lookup || !class_name) return nullptr;
  return class_method_lookup(context, static_cast<const char*>(class_name), signature);
}

bool program_still_loaded(const ProgramContext* context) {
  for (const ProgramContext* program = program_list; program; program = program->next) {
    if (program == context) return true;
  }
  return false;
}

// Runs code as a method of object, to its end. A constructor or destroy method gives no
// value: what its code left on the stack (a value an eval left there) belongs to no one,
// and the statement that ran the method would take it as its own.
void run_method(ProgramContext* context, InstructionNode* code, Variable* object) {
  if (!code || !procedure_caller) return;
  ++object_methods_run;
  const HeldStackTop before = stack_hold_top(context);
  const int32_t marks = context->mark_count;
  Variable* outer_object = call_object;
  call_object = object;
  call_program = context;
  call_procedure = code;
  procedure_caller();
  call_object = outer_object;
  // The method may have ended its program (freeapp), its stack with it.
  if (program_still_loaded(context) && stack_top_moved(context, before)) stack_drop_since(context, before, marks);
}

bool holds_object(const Variable* variable) {
  return (variable->flags & kVariableObject) && !(variable->flags & kVariableList) && !variable->element_count;
}

Variable* find_member(Variable* record, uint32_t hash) {
  for (Variable* member = record->next; member; member = member->next) {
    if (member->name && member->hash == hash) return member;
  }
  return nullptr;
}

// The target member takes the source member's value. Values that own blocks or objects
// are copied deeply so that each object frees its own.
void copy_member(Variable* target, Variable* source) {
  constexpr uint32_t kCompound = kVariableList | kVariableStructure | kVariablePackedList;
  if (holds_object(source)) {
    object_construct(target, source, (source->flags & kVariableOwnsData) ? 0 : 1, false);
    target->flags |= source->flags & kVariablePublic;
  } else if ((source->flags & kCompound) || source->element_count) {
    variable_copy_value(target, source, nullptr, 0, false);
    target->flags = (target->flags & ~kVariablePublic) | (source->flags & kVariablePublic);
  } else {
    int32_t size = -1;
    if (source->data) {
      size = static_cast<int32_t>(alloc_block_size(source->data));
      if (!size) size = static_cast<int32_t>(std::strlen(static_cast<const char*>(source->data)) + 1);
    }
    set_variable(target, source->data, source->number, nullptr, size);
    target->flags = (source->flags & ~kVariableOwnsData) | (target->flags & kVariableOwnsData);
  }
  target->getter = source->getter;
  target->setter = source->setter;
}

// ---- Cache keys ----

// Odd numbers from here up, so that a key is never a record's address (records are
// aligned), nor a program's serial (method caches keep those in the same field).
constexpr uint32_t kFirstObjectKey = 0x80000001u;
uint32_t next_object_key = kFirstObjectKey;

bool is_object_key(uint32_t key) { return (key & 1) && key >= kFirstObjectKey; }

// Every cache pair keyed on an object lets go of it: the keys are about to be given again.
void forget_object_pairs() {
  for (ProgramContext* program = program_list; program; program = program->next) {
    for (InstructionNode* node = program->first_instruction; node; node = node->next) {
      InstructionExtension* extension = node->extension;
      if (!extension) continue;
      if (is_object_key(extension->cached_scope)) {
        extension->cached_variable = nullptr;
        extension->cached_scope = 0;
      }
      if (is_object_key(extension->cached_scope2)) {
        extension->cached_variable2 = nullptr;
        extension->cached_scope2 = 0;
      }
    }
  }
}

uint32_t take_object_key() {
  const uint32_t key = next_object_key;
  next_object_key += 2;
  // A thousand million objects later the keys come round: no pair may outlive that.
  if (next_object_key < kFirstObjectKey) {
    next_object_key = kFirstObjectKey;
    forget_object_pairs();
  }
  return key;
}

// An object record keeps its key where a record of no array keeps nothing (object_cache_key
// reads it there).
void set_object_key(Variable* record, uint32_t key) { record->dims[0] = key; }

// ---- Recycled records ----

struct RecycledRecords {
  const void* heap;
  Variable* first;
};
// One slot for each heap that has freed objects: a handful (a program and the programs it
// started with heaps of their own).
constexpr int kRecycledHeaps = 32;
RecycledRecords recycled[kRecycledHeaps];

RecycledRecords* recycled_slot(const void* heap, bool create) {
  RecycledRecords* free_slot = nullptr;
  for (RecycledRecords& slot : recycled) {
    if (slot.heap == heap) return &slot;
    if (!slot.heap && !free_slot) free_slot = &slot;
  }
  if (!create || !free_slot) return nullptr;
  free_slot->heap = heap;
  free_slot->first = nullptr;
  return free_slot;
}

// The object's records are given back unless some running or waiting code may still read
// them through a pointer it holds: while an object's destruction is under way (its
// destructor, or a member's, may destroy it again through another holder) they stand.
constexpr int kDestroyNesting = 64;
const Variable* destroying[kDestroyNesting];
int destroying_count = 0;

bool being_destroyed(const Variable* record) {
  for (int index = 0; index < destroying_count; ++index) {
    if (destroying[index] == record) return true;
  }
  return false;
}

// Destructions of several threads interleave (a destroy method hands the lock on): each
// takes its own record out, wherever it stands, not the last one.
void stop_destroying(const Variable* record) {
  for (int index = destroying_count - 1; index >= 0; --index) {
    if (destroying[index] != record) continue;
    destroying[index] = destroying[--destroying_count];
    return;
  }
}

// ---- Owners ----

// Whoever destroys an object, its records may go back only once no holder that outlives the
// destruction could take a later object on the same record for its own: the owner's handle
// must stay good to refuse until it lets go. So the record keeps who owns it: a variable (as
// made), the list element it was made into (the element's address), or no one any more (the
// owner let go while the object lived). Kept where a record of no array keeps nothing, and
// kept through the destruction, which clears the record's fields.
constexpr uint32_t kOwnedByVariable = 0;
// Odd: never an element's address.
constexpr uint32_t kOwnerGone = 1;

uint32_t record_owner(const Variable* record) { return record->dims[1]; }
void set_record_owner(Variable* record, uint32_t owner) { record->dims[1] = owner; }

// The owner of a destroyed object gives its records back to their heap: out of the live
// set first, so that handles still naming the record are refused. Not while a destruction
// under way may still read them, nor while the table of those under way is full (past its
// depth one may be missing from it).
void give_back_destroyed_records(Variable* record) {
  if (destroying_count >= kDestroyNesting || being_destroyed(record)) return;
  const void* heap = live_handle_heap(LiveHandleKind::ObjectRecord, record);
  if (heap && live_handle_remove(LiveHandleKind::ObjectRecord, record)) object_records_recycle(heap, record);
}

// The object's members go and the record is left nameless; who owns it stays.
void release_object_members(ProgramContext* context, Variable* record) {
  const uint32_t owner = record_owner(record);
  variable_list_release(context, record, true);
  set_record_owner(record, owner);
}

// The owner stops naming a live record without destroying its object: the last holder
// to destroy it gives the records back. A destroyed one goes back now.
void owner_lets_go(Variable* record) {
  if (record->name) set_record_owner(record, kOwnerGone);
  else give_back_destroyed_records(record);
}

void construct_by_reference(Variable* destination, Variable* source, bool keep) {
  if (keep) {
    destination->alias = source;
    return;
  }
  char* name = copy_name(source->data, true);
  double handle = source->number;
  uint32_t class_hash = source->class_hash;
  variable_clear_value(current_program, destination, true, false);
  destination->data = name;
  destination->number = handle;
  destination->class_hash = class_hash;
  // Naming the object without owning it: the owner alone destroys it.
  destination->flags = (destination->flags & ~kVariableOwnsData) | kVariableObject;
  store_value_back(destination);
}

}  // namespace

Variable* object_record(const Variable* variable) {
  return platform::pointer_from<Variable>(static_cast<uint32_t>(truncate_to_int(variable->number)));
}

bool object_record_is_live(const Variable* record) {
  return live_handle_is(LiveHandleKind::ObjectRecord, record);
}

void object_records_recycle(const void* heap, Variable* first) {
  RecycledRecords* slot = recycled_slot(heap, true);
  while (first) {
    Variable* next = first->next;
    const VariableAllocation allocation = first->allocation;
    std::memset(static_cast<void*>(first), 0, sizeof(Variable));
    first->allocation = allocation;
    if (allocation == kVariableOnCAllocator) {
      crt::free(first);
    } else if (slot) {
      first->next = slot->first;
      slot->first = first;
    }
    // Without a slot the record stays where it is, zeroed, until its heap goes.
    first = next;
  }
}

Variable* object_records_take(const void* heap) {
  RecycledRecords* slot = heap ? recycled_slot(heap, false) : nullptr;
  Variable* record = slot ? slot->first : nullptr;
  if (!record) return nullptr;
  slot->first = record->next;
  record->next = nullptr;
  return record;
}

void object_records_forget_heap(const void* heap) {
  if (RecycledRecords* slot = heap ? recycled_slot(heap, false) : nullptr) *slot = RecycledRecords{};
}

Variable* object_record_new(ProgramContext* context, const char* class_name) {
  Variable* record = context ? variable_record_allocate(context, false) : nullptr;
  char* name = record ? copy_name(class_name, false) : nullptr;
  if (!name) {
    if (record) variable_record_free(context, record);
    return nullptr;
  }
  record->name = name;
  record->flags = kVariableOwnsData;
  record->scope = record;
  set_object_key(record, take_object_key());
  live_handle_add(LiveHandleKind::ObjectRecord, record, context->heap);
  return record;
}

void object_construct(Variable* destination, Variable* source, int32_t mode, bool keep) {
  if (!destination || !source) return;
  if (mode == 1) {
    construct_by_reference(destination, source, keep);
    return;
  }
  ProgramContext* context = current_program;
  Variable* source_record = object_record(source);
  // A value marked as an object whose number names no live object (a list element's number
  // left under an object's class name) is not copied from.
  if (source_record && !object_record_is_live(source_record)) {
    runtime_error("Invalid object (0x%X)", platform::address_of(source_record));
    return;
  }
  uint32_t class_hash = source->class_hash;
  char* class_name = copy_name(source->data, true);
  Variable* record = class_name ? object_record_new(context, class_name) : nullptr;
  if (!record) {
    crt::free(class_name);
    runtime_error("Cannot allocate object of class %s, not enough memory!",
                  source->data ? static_cast<const char*>(source->data) : "");
    return;
  }
  // The new object is complete before the destination lets go of its old value, which
  // may be the very object being copied.
  run_method(context, find_method(context, class_name, kConstructor), record);
  // The constructor may have destroyed the source: its members are read only while it lives.
  if (source_record && !object_record_is_live(source_record)) source_record = nullptr;
  for (Variable* member = source_record ? source_record->next : nullptr; member; member = member->next) {
    if (!member->name) continue;
    if (Variable* target = find_member(record, member->hash)) copy_member(target, member);
  }
  if (!keep) variable_clear_value(context, destination, true, false);
  destination->data = class_name;
  destination->number = static_cast<double>(platform::address_of(record));
  destination->class_hash = class_hash;
  destination->flags |= kVariableOwnsData | kVariableObject;
  store_value_back(destination);
  object_record_owned_by_shown_element(destination, record);
}

void object_destroy(ProgramContext* context, Variable* variable) {
  if (!variable) return;
  Variable* record = object_record(variable);
  // A number that names no object record is not followed.
  const bool live = object_record_is_live(record);
  // The owner gives the records back, whoever destroyed the object, and so does any holder
  // once the owner is gone. A variable that names it without owning it (a walk's variable,
  // a reference made with its address) leaves them, nameless, to an owner still there.
  const bool shown_element_owns = (variable->flags & kVariableList) && variable->cursor && !variable->alias &&
                                  live && record_owner(record) == platform::address_of(variable->cursor);
  const bool through_owner = live && (owns_its_object(variable) || shown_element_owns);
  // A released record has lost its name: its object was destroyed already. One whose
  // destruction is under way (its method, or a member's, frees it again through another
  // holder) is finished by that destruction: its method runs once.
  const bool destroys = live && record->name && !being_destroyed(record);
  // The variable lets go of the object before its destroy method runs: the method's code
  // meets it holding nothing (clearing or storing into it there destroys nothing again), and
  // a value that code gives it is its own from then on, which nothing here overwrites. The
  // list element that owns it lets go here: the variable showing it stores no object back.
  InstructionNode* method = destroys ? find_method(context, variable->data, kDestructor) : nullptr;
  variable_let_go_of_class_name(variable);
  variable->flags &= ~kVariableOwnsData;
  store_value_back(variable);
  if (destroys) {
    const bool tracked = destroying_count < kDestroyNesting;
    if (tracked) destroying[destroying_count++] = record;
    run_method(context, method, record);
    release_object_members(context, record);
    if (tracked) stop_destroying(record);
  }
  if (live && (through_owner || record_owner(record) == kOwnerGone)) {
    // The owner let go while a destruction through another holder is under way: that one
    // gives the records back at its end.
    if (through_owner && being_destroyed(record)) set_record_owner(record, kOwnerGone);
    else give_back_destroyed_records(record);
  }
}

void object_owner_lets_go(Variable* variable) {
  if (!variable || !(variable->flags & kVariableObject) || !owns_its_object(variable)) return;
  Variable* record = object_record(variable);
  if (object_record_is_live(record) && record_owner(record) == kOwnedByVariable) owner_lets_go(record);
}

void object_record_owned_by_shown_element(const Variable* list, Variable* record) {
  if (!(list->flags & kVariableList) || !list->cursor || list->alias) return;
  set_record_owner(record, platform::address_of(list->cursor));
}

namespace {

// Objects whose owning elements let go of them, each in a record of its own that owns it as
// a variable does, waiting for the outermost hold to end.
std::vector<Variable*> element_objects_waiting;
int32_t element_object_holds = 0;

void destroy_waiting_element_objects() {
  while (!element_objects_waiting.empty()) {
    Variable* holder = element_objects_waiting.back();
    element_objects_waiting.pop_back();
    variable_clear_value(current_program, holder, false, false);
    crt::free(holder->name);
    variable_record_free(current_program, holder);
  }
}

// A record that owns the element's object in its place, or null when none can be had.
Variable* element_object_holder(const ListElement* element, Variable* record) {
  if (!current_program) return nullptr;
  Variable* holder = variable_record_allocate(current_program, true);
  if (!holder) return nullptr;
  holder->data = copy_name(element->data ? element->data : record->name, true);
  if (!holder->data) {
    variable_record_free(current_program, holder);
    return nullptr;
  }
  holder->number = element->number;
  holder->class_hash = element->info ? element->info->class_hash : 0;
  holder->flags = kVariableObject | kVariableOwnsData;
  return holder;
}

}  // namespace

ElementObjectsHold::ElementObjectsHold() { ++element_object_holds; }

ElementObjectsHold::~ElementObjectsHold() {
  if (--element_object_holds == 0 && !element_objects_waiting.empty()) destroy_waiting_element_objects();
}

void object_element_lets_go(const ListElement* element) {
  if (!(element->flags & kVariableObject)) return;
  Variable* record = platform::pointer_from<Variable>(static_cast<uint32_t>(truncate_to_int(element->number)));
  if (!object_record_is_live(record) || record_owner(record) != platform::address_of(element)) return;
  // The element owns the object as a variable does: it goes with the element's value. One
  // destroyed already, or under way, is only let go of.
  Variable* holder = record->name && !being_destroyed(record) ? element_object_holder(element, record) : nullptr;
  if (!holder) {
    owner_lets_go(record);
    return;
  }
  set_record_owner(record, kOwnedByVariable);
  element_objects_waiting.push_back(holder);
}

void element_value_waits(Variable* holder) {
  // Nobody's member any more: its value's texts are its own.
  holder->owner = nullptr;
  element_objects_waiting.push_back(holder);
}

void object_run_destructor(ProgramContext* context, Variable* record) {
  if (!object_record_is_live(record) || !record->name) return;
  if (InstructionNode* code = find_method(context, record->name, kDestructor)) {
    if (Variable* self = current_scope ? create_variable(current_scope, "___SELF$", true) : nullptr) {
      self->data = copy_name(record->name, true);
      self->number = static_cast<double>(platform::address_of(record));
      self->flags |= kVariableObject;
    }
    run_method(context, code, record);
  }
  release_object_members(context, record);
  // Nobody names the record as its owner any more: nobody else would give it back.
  if (record_owner(record) == kOwnerGone) give_back_destroyed_records(record);
}
