// Array element access: the linear index of an element from the script's indices,
// in row-major or column-major order, and where the elements lie.
#pragma once

#include <cstdint>

#include "foundation/runtime_memory.h"
#include "foundation/variable.h"

// The linear element index of indices[0..count-1] in the array variable. Row-major
// (column_major 0) folds from the first index, column-major from the last, so in-range
// indices of any dimension count map to distinct elements below element_count. A count
// other than the variable's dimension count (or above eight) gives 0; range checks are
// the caller's.
int32_t array_linear_index(const Variable* array, const int32_t* indices, int32_t count);

// Where an array variable's elements lie: element i at first + stride x i, all inside the
// holder's block of stride x holder->element_count bytes. A plain array holds its own
// elements, one type width apart. A member column of an array of records (a field of each
// record, nested fields at any depth) shows one field of each record: its elements step by
// the record's size through the block of the variable that holds the records. A
// column-major array of records keeps one column per member, which holds its own elements.
struct ArrayElements {
  uint8_t* first;           // element 0; null when the holder has no block
  uint32_t stride;          // bytes from one element to the next
  const Variable* holder;   // the variable whose block holds the elements
};
ArrayElements array_elements_of_member(const Variable* array);
inline ArrayElements array_elements(const Variable* array) {
  // Most arrays belong to no structure: they hold their own elements.
  if (!array->owner) [[likely]] return {static_cast<uint8_t*>(array->data), type_size(array->type_code), array};
  return array_elements_of_member(array);
}

// The address of element index of the array (no range check); null without a block.
inline uint8_t* array_element_at(const ArrayElements& elements, uint32_t index) {
  return elements.first ? elements.first + elements.stride * index : nullptr;
}
