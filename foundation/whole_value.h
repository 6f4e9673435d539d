// The one copy of a whole value: a variable's value of any kind, with everything it holds,
// given to another variable by every path that copies one (=, parameters, list fillers, walks).
#pragma once

#include "foundation/variable.h"

struct ProgramContext;

// What a list variable given as the source stands for: the whole list with its chain (a
// parameter, add of a list), or the value its current element holds (=, a walk's copy).
enum class ListSource { kWholeList, kCurrentElement };

// The destination lets go of its value and holds its own deep copy of source's: a number, a
// text, an array with its texts, an array of records, a structure with its members (their
// texts, lists, arrays and arrays of records), a packed list deeply, a block from new, an
// object (constructed anew) or a reference (its own class name). record, when given, names
// one record of source (an array of records), which is copied as a structure of that record.
void whole_value_copy(Variable* destination, Variable* source, const void* record = nullptr,
                      ListSource list = ListSource::kCurrentElement);

// A whole value a function returns, held apart from the callee's variables, which go with
// its call: a variable on a list of its own (its members beside it) that the returned cell
// names, so that the caller's store takes everything the value holds (texts, members,
// lists, arrays, records) as a store from a variable does. Owned by context at depth, whose
// end releases it unless a cell still names it. Null when memory runs out.
Variable* whole_value_detach(ProgramContext* context, Variable* source, uint32_t depth);

// Releases a value whole_value_detach made (holder is the owned record's pointer).
void whole_value_release_detached(void* holder);

// Whether variable is a value whole_value_detach made; its holder is then variable->scope.
bool whole_value_is_detached(const Variable* variable);

// The value holder keeps (the variable a returned cell names).
inline Variable* whole_value_detached_of(const void* holder) { return static_cast<const Variable*>(holder)->next; }
