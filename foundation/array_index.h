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

// A whole record of an array of records as one block of record-size bytes, its fields in
// member order. Record by record it lies at its element address. Column by column each
// field lies in its member's column, and the element address (data + record size x index,
// inside the same block, which is as large) only names the record: these gather its fields
// into record and scatter them back. Both give false, doing nothing, when the address
// names no record of records laid out column by column.
bool record_gather(const Variable* records, const void* element, uint8_t* record);
bool record_scatter(Variable* records, void* element, const uint8_t* record);

// The array of records laid out column by column whose record the structure reads at data:
// the structure itself, when data is the address of one of its records, or a structure
// viewing a record of such an array (a walk's result, whose members are the array's
// fields). Null when the bytes at data are the record itself.
const Variable* records_by_column_at(const Variable* structure, const void* data);
// The same whatever the records' layout.
const Variable* records_viewed_at(const Variable* structure, const void* data);

// A member's offset in a record: in member order, each field after the ones before it.
// Column by column the member's own offset is its column's place in the block instead.
uint32_t record_field_offset(const Variable* records, const MemberNode* field);
