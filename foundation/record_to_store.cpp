// A record a store takes, with its fields' texts, before it runs script code.
#include "foundation/record_to_store.h"

#include <cstring>

#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "foundation/whole_value.h"
#include "platform/platform.h"

RecordToStore::RecordToStore(const void* record, uint32_t size, const ReferenceNode* texts) : size_(size) {
  if (!take_bytes(record)) return;
  const auto* from = static_cast<const uint8_t*>(record);
  for (const ReferenceNode* node = texts; node; node = node->next) {
    const auto* slot = static_cast<const uint8_t*>(node->slot);
    if (!slot || slot < from || slot >= from + size) continue;
    void* copy = duplicate_block(node->block);
    // A node without a block (a keep took it) gives its slot no address.
    if (!node->block && bytes_) write_slot(bytes_ + (slot - from), node->slot_type, nullptr);
    if (copy && !reference_list_add(&texts_, copy, bytes_ + (slot - from), node->slot_type)) {
      release_value_block(copy, ValueBlockRelease::kCellsAnswered);
    }
  }
}

RecordToStore::RecordToStore(const void* record, uint32_t size, ReferenceNode** own_texts) : size_(size) {
  ReferenceNode* node = *own_texts;
  *own_texts = nullptr;
  const bool taken = take_bytes(record);
  const auto* from = static_cast<const uint8_t*>(record);
  ReferenceNode** tail = &texts_;
  while (node) {
    ReferenceNode* next = node->next;
    const auto* slot = static_cast<const uint8_t*>(node->slot);
    if (taken && (!slot || (slot >= from && slot < from + size))) {
      if (slot) node->slot = bytes_ + (slot - from);
      node->next = nullptr;
      *tail = node;
      tail = &node->next;
    } else {
      node->next = others_;
      others_ = node;
    }
    node = next;
  }
}

RecordToStore::~RecordToStore() {
  reference_list_free(texts_);
  reference_list_free(others_);
  crt::free(bytes_);  // release-point: the store's own copy, handed to no holder
}

void RecordToStore::store_into(Variable* variable, void* typed, double number) {
  if (!bytes_) return;
  // An array named whole comes with its first slot as typed.
  if ((!typed || typed == variable->data) && takes_as_array(variable)) return store_as_array(variable);
  const bool records = typed && (variable->flags & kVariableStructureArray);
  const bool whole = !records && (!typed || typed == variable->data);
  const ElementPlace place = element_place(variable, typed);
  set_variable(variable, bytes_, number, typed, static_cast<int32_t>(size_));
  // Even without texts: the record's bytes went over the blocks its fields held, which go.
  if (place.known) typed = element_address_again(variable, place);
  if ((place.known && !typed) || (typed && !variable_slot_live(variable, typed))) return;
  if (variable->owner && !member_is_attached(variable)) return;
  if (records) {
    copy_record_references_into_records(texts_, bytes_, size_, variable, typed);
  } else if (whole) {
    copy_references_to_variable(texts_, bytes_, variable);
  } else if (!(variable->flags & kVariablePackedList)) {
    // An element's slot took no more of the record than its type's size: only texts
    // whose slots lie in that much get copies there.
    copy_record_references_into(texts_, bytes_, size_, variable, typed, type_size(variable->type_code));
  }
}

bool RecordToStore::takes_as_array(const Variable* variable) {
  constexpr uint32_t kOtherValue = kVariableStructure | kVariableList | kVariablePackedList | kVariableObject;
  return variable->element_count && !(variable->flags & kOtherValue) && !variable->setter && !variable->getter;
}

void RecordToStore::store_as_array(Variable* variable) {
  // The value stands as an array of the destination's shape (a returned value carries none):
  // the one copy of a whole value gives the destination its elements and copies of its texts,
  // as far as the shape goes, the rest zero. The value keeps its bytes and texts, which go with it.
  Variable value{};
  value.data = bytes_;
  value.references = texts_;
  value.type_code = variable->type_code;
  value.element_count = variable->element_count;
  std::memcpy(value.dims, variable->dims, sizeof value.dims);
  value.dim_count = variable->dim_count;
  value.flags = variable->flags & kVariableWideText;
  whole_value_copy(variable, &value);
}

bool RecordToStore::take_bytes(const void* record) {
  bytes_ = static_cast<uint8_t*>(crt::malloc(size_ ? size_ : 1));
  if (bytes_) std::memcpy(bytes_, record, size_);
  return bytes_ != nullptr;
}
