// Array element access: row-major and column-major linear indices, and where the
// elements of an array or of a column of an array of records lie.
#include "foundation/array_index.h"

#include <cstring>

int32_t array_linear_index(const Variable* array, const int32_t* indices, int32_t count) {
  uint8_t dimensions = static_cast<uint8_t>(array->dim_count);
  if (count != dimensions || count < 1 || count > 8 || !indices) return 0;
  // Unsigned arithmetic: out-of-range indices wrap instead of overflowing; the range
  // check of the caller rejects them.
  uint32_t index;
  if (array->column_major) {
    // i0 + d0 * (i1 + d1 * (i2 + ...)): for one or two indices this is i0 + i1 * d0.
    index = static_cast<uint32_t>(indices[count - 1]);
    for (int32_t k = count - 2; k >= 0; --k) index = index * array->dims[k] + static_cast<uint32_t>(indices[k]);
  } else {
    // The first dimension size takes no part.
    index = static_cast<uint32_t>(indices[0]);
    for (int32_t k = 1; k < count; ++k) index = index * array->dims[k] + static_cast<uint32_t>(indices[k]);
  }
  return static_cast<int32_t>(index);
}

namespace {

// Whether column shows a field of its owner's records: the owner is a structure laid out
// as an array of records, record by record, and the column holds no block of its own (nor
// shows a list element's value).
bool shows_field_of_records(const Variable* column) {
  const Variable* owner = column->owner;
  return owner && owner != column && (owner->flags & kVariableStructure) && owner->element_count &&
         !owner->column_major && !(column->flags & (kVariableOwnsData | kVariableList));
}

}  // namespace

ArrayElements array_elements_of_member(const Variable* array) {
  // Runs once per level of nesting of the field (none for a plain array): a nested field
  // lies at its offset in its owner's record, which lies in the record of the owner's own
  // owner, up to the variable holding the records.
  const Variable* holder = array;
  uint32_t offset = 0;
  for (int32_t level = 0; level < 64 && shows_field_of_records(holder); ++level) {
    offset += holder->member_offset;
    holder = holder->owner;
  }
  auto* data = static_cast<uint8_t*>(holder->data);
  return {data ? data + offset : nullptr, type_size(holder->type_code), holder};
}

namespace {

bool laid_out_by_column(const Variable* records) {
  return records && (records->flags & kVariableStructureArray) && records->column_major && records->data &&
         records->type_code > 0;
}

// Copies each field of the record at element between its column and record (gather) or
// back (scatter).
bool move_record(const Variable* records, const void* element, uint8_t* record, bool gather) {
  if (!laid_out_by_column(records) || !element || !record) return false;
  auto* data = static_cast<uint8_t*>(records->data);
  const uint32_t size = static_cast<uint32_t>(records->type_code);
  const auto* at = static_cast<const uint8_t*>(element);
  if (at < data) return false;
  const uint32_t index = static_cast<uint32_t>(at - data) / size;
  if (index >= records->element_count) return false;
  uint32_t offset = 0;
  for (const MemberNode* node = records->members; node; node = node->next) {
    const uint32_t width = type_size(node->type_code);
    if (offset + width > size) break;
    uint8_t* field = data + node->offset + width * index;
    if (gather) std::memcpy(record + offset, field, width);
    else std::memcpy(field, record + offset, width);
    offset += width;
  }
  return true;
}

}  // namespace

bool record_gather(const Variable* records, const void* element, uint8_t* record) {
  return move_record(records, element, record, true);
}

bool record_scatter(Variable* records, void* element, const uint8_t* record) {
  return move_record(records, element, const_cast<uint8_t*>(record), false);
}

const Variable* records_viewed_at(const Variable* structure, const void* data) {
  const auto holds_records = [](const Variable* records) {
    return records && (records->flags & kVariableStructureArray) && records->data && records->type_code > 0;
  };
  if (!structure || !data) return nullptr;
  if (structure->element_count) return holds_records(structure) ? structure : nullptr;
  const MemberNode* first = structure->members;
  const Variable* records = first && first->member ? first->member->owner : nullptr;
  if (records == structure || !holds_records(records)) return nullptr;
  const auto* at = static_cast<const uint8_t*>(data);
  const auto* block = static_cast<const uint8_t*>(records->data);
  const uint64_t extent = uint64_t{static_cast<uint32_t>(records->type_code)} * records->element_count;
  return at >= block && static_cast<uint64_t>(at - block) < extent ? records : nullptr;
}

const Variable* records_by_column_at(const Variable* structure, const void* data) {
  const Variable* records = records_viewed_at(structure, data);
  return records && records->column_major ? records : nullptr;
}

uint32_t record_field_offset(const Variable* records, const MemberNode* field) {
  if (!records->column_major) return field->offset;
  uint32_t offset = 0;
  for (const MemberNode* node = records->members; node && node != field; node = node->next) {
    offset += type_size(node->type_code);
  }
  return offset;
}
