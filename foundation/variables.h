// Named variables: creation, lookup by name, scope key and dotted path, the
// declare-on-first-use rule and moving a variable between scope lists.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/variable.h"

// hash_name of the name as upper-cased (ASCII only), without copying it.
uint32_t variable_name_hash(const char* name);

// True for a name ending in a variable's type character ('%' or '$').
bool has_type_character(const char* name);

// A variable of that name in the list starting at scope: a record with the same hash
// (cleared) when reuse is set, else a freed record or a new one appended at the end.
// Null for a name without a final '%' or '$', or (after a run-time error) without memory.
Variable* create_variable(Variable* scope, const char* name, bool reuse);

// A runtime operation that makes variables again by name (the members of a copy, of a
// split or of a walk's result) or gives a variable a new value while it still reads its
// source may find one owning an object. Destroyed there, the object's destroy method would
// run inside the operation and could free or re-shape what the operation still reads. Under
// this guard such an object is taken off its variable with its value and destroyed when the
// guard ends, after the operation, as its owner would have destroyed it (an object's record
// says only that a variable owns it, not which one). Objects go in the order taken.
class ObjectsSetAside {
 public:
  ObjectsSetAside() = default;
  ObjectsSetAside(const ObjectsSetAside&) = delete;
  ObjectsSetAside& operator=(const ObjectsSetAside&) = delete;
  ~ObjectsSetAside();
  // The object variable owns, if any, leaves it: the variable then holds no object. Left
  // in place (destroyed where the variable lets go of it) when no record can be had.
  void take(Variable* variable);
  // create_variable reusing a variable of that name, whose object is taken first: clearing
  // the reused variable then runs no script code.
  Variable* remake(Variable* scope, const char* name);
  // The list variable holds leaves it whole, let go of (its elements' objects destroyed)
  // when the copy is done: the variable then holds nothing. Left in place when no record
  // can be had.
  void take_list(Variable* variable);

 private:
  std::vector<Variable*> holders_;
};

// The visible variable of that name: object members, locals and globals of the current
// scope key, globals of key 0, '%' variables, then dotted paths. Never creates.
// hash 0 means "compute it from name".
Variable* find_variable(const char* name, uint32_t hash = 0);
// The last variable of the alias chain that starts at variable (variable itself when it
// has no alias). The walk is bounded, so a broken cycle cannot hang it.
Variable* follow_alias(Variable* variable);

// Resolves prefix.rest: GLOBAL.X, structure members and object members (private ones
// only from inside their object). members, when given, is the list the prefix is
// looked up in. Null when nothing matches.
Variable* find_dotted_variable(Variable* members, const char* name, uint32_t scope_key);

// The list a new variable of that name belongs in: '%' names go to the shared '%' list;
// others to scope, or to the globals when only they hold the name. Null for an untyped name.
Variable* choose_creation_scope(Variable* scope, const char* name);

// The record of that name in the list starting at scope, created when missing; a record
// found keeps its value. Null for a name without a type character.
Variable* variable_in_list(Variable* scope, const char* name);

// Declares on first use (callers looked the name up and found nothing). Under explicit
// declarations this reports an error and still yields the new variable.
Variable* get_variable(Variable* scope, const char* name);

// Moves the variable (and a structure's members) to the end of the target list.
void variable_move_to_scope(Variable* target, Variable* variable, bool keep_current);

// Forgets what the value fields pointed at (data, members, references, shape, type),
// releasing nothing: for a record whose value now lies elsewhere or is already gone.
void variable_forget_value_fields(Variable* variable);

// Releases and zeroes the value, keeping the name, the public bit and, with keep_list,
// the list binding (the value the current element owned is released then, as a store
// releases it); without keep_members the member list is freed too.
void variable_clear_value(ProgramContext* context, Variable* variable, bool keep_list, bool keep_members);
// A record holding a plain number owns nothing: clearing it only resets its fields.
inline bool variable_holds_plain_number(const Variable* variable) { return !variable->flags && !variable->data; }
inline void variable_clear_plain_number(Variable* variable) {
  variable->number = 0;
  variable->getter = variable->setter = nullptr;
  variable->class_hash = 0;
  variable->read_only = 0;
  variable->alias = nullptr;
}

// Records of the list that holds variable: the first (by prev) and the last (by next).
Variable* variable_list_first(Variable* variable);
Variable* variable_list_last(Variable* variable);
