// Objects of script classes: a variable holds an object record (the head of the
// object's member list) by handle; constructing, copying and destroying them.
#pragma once

#include <cstdint>

#include "foundation/variable.h"
#include "platform/kernel/types.h"

struct InstructionNode;
struct ProgramContext;

// Finds the compiled code of a class's method ("__INIT(0,0)", "DESTROY(0,0)") along the
// class's inheritance chain, null when none; filled by the compiler. While it is null no
// class has methods, so construction and destruction run no script code.
extern InstructionNode* (*class_method_lookup)(ProgramContext* context, const char* class_name,
                                                const char* signature);

// Set once a program's end took object records of its heap out of the live set. Until
// then a variable that owns an object names a live record (only construction gives it
// the record, and only its release or the record's heap ends it); from then on such a
// variable may outlive its record ('%' names are shared by every program), and its handle
// is checked like any other.
extern bool objects_ended_with_program;

// Counts the constructor and destroy methods run so far: a release that runs one (a
// variable's object, an element's) tells by it that script code may have given values to
// variables it had released already.
extern uint32_t object_methods_run;

// The key cache pairs of instructions keep for the members of an object record instead of
// its address: given at its making, never an address (it is odd) and never another live
// object's, so the pairs of a freed object's members never match an object made later at
// its address. A record made otherwise (none is, but tests make such) keys by its address.
inline uint32_t object_cache_key(const Variable* record) {
  return record->dims[0] ? record->dims[0] : platform::address_of(record);
}

// Records of freed objects go back to the heap they came from, for that heap's next
// records (variable_record_allocate takes them first), and are never handed back to the
// system while the heap lives: a holder left with one (a waiting cell, a by-reference
// parameter, a running method) reads and writes a record, never freed memory.
// The records from first through next, nameless and released, go back to heap.
void object_records_recycle(const void* heap, Variable* first);
// A recycled record of heap, zeroed but for where it came from; null when there is none.
Variable* object_records_take(const void* heap);
// The heap is going: its recycled records go with it.
void object_records_forget_heap(const void* heap);

// The object record a variable's handle names; null for handle 0.
Variable* object_record(const Variable* variable);
// True when record is an object record some program made and still holds: a number
// that merely claims to be an object is not.
bool object_record_is_live(const Variable* record);

// A new empty object record of the class on the context's heap: its name a copy of
// class_name, owning its members. Null when memory runs out.
Variable* object_record_new(ProgramContext* context, const char* class_name);

// Makes destination hold an object of source's class. By value (mode 0): a new record,
// its "__INIT(0,0)" run, then the members both objects have take source's values; a
// member owning a nested object gets its own copy of it. By reference (mode 1): the
// destination names source's object without owning it; with keep it becomes an alias.
// Unless keep, the destination's old value is released (its list binding stays).
void object_construct(Variable* destination, Variable* source, int32_t mode, bool keep);

// The variable owns the object it names: a list's element holds objects by their class
// names alone, whatever its flags say (the element an object was made into is its owner, and
// the record knows it). A list showing no element owns its value as a plain variable does.
inline bool owns_its_object(const Variable* variable) {
  return (variable->flags & kVariableOwnsData) && (!(variable->flags & kVariableList) || !variable->cursor);
}

// Clears the variable's object value (freeing its class-name copy), then runs the class's
// "DESTROY(0,0)" in context and releases the object's members (nested objects destroyed in
// turn): the method's code meets the variable holding nothing, and a value it gives the
// variable stays. An object already destroyed through another holder, or whose destruction
// is under way, is not destroyed again. When the variable owned the object, or its owner
// let go of it before, its record and its members' records go back to their heap (above),
// also when another holder destroyed it before; a handle kept elsewhere is refused as no
// live object until a later object takes the same record, which it then names.
void object_destroy(ProgramContext* context, Variable* variable);

// The variable is about to stop naming its object without destroying it (a new object
// made on it leaves the old one alive): when it owns an object another holder destroyed
// already, the records go back now, as they would have at its destruction; when the object
// lives, the holder that destroys it later gives them back.
void object_owner_lets_go(Variable* variable);

// An object just made into the element a list variable shows is owned by that element:
// the record remembers it, so that the element letting go (the list emptied, the element
// removed or given another value) counts as its owner letting go.
void object_record_owned_by_shown_element(const Variable* list, Variable* record);

// The element is about to stop naming the object it holds: when it is the object's owner,
// the object is destroyed as a variable's would be, once the outermost hold below ends (the
// caller holds one); one another holder destroyed already gives its records back now, and
// one whose destruction is under way leaves them to that destruction. Runs no script code.
void object_element_lets_go(const ListElement* element);

// The objects that elements let go of, and the values of the member records they own, wait
// while a hold lives: a destroy method may read or change the list, so it runs once the
// chain and the list variable are whole again. Holds nest; the outermost one's end destroys
// what waits.
class ElementObjectsHold {
 public:
  ElementObjectsHold();
  ElementObjectsHold(const ElementObjectsHold&) = delete;
  ElementObjectsHold& operator=(const ElementObjectsHold&) = delete;
  ~ElementObjectsHold();
};

// A record an element let go of (its own record of a member) whose value goes, as a
// variable's would, once the outermost hold below ends (the caller holds one); its name
// and the record go with it. Runs no script code.
void element_value_waits(Variable* holder);

// For an object record alone: runs "DESTROY(0,0)" with "___SELF$" of current_scope
// naming it, then releases its members.
void object_run_destructor(ProgramContext* context, Variable* record);
