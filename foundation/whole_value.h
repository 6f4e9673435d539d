// The one copy of a whole value: a variable's value of any kind, with everything it holds,
// given to another variable by every path that copies one (=, parameters, list fillers, walks).
#pragma once

#include "foundation/variable.h"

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
