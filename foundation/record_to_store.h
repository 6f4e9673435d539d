// A record (or any value block whose slots hold texts of their own) that a store takes
// before it runs script code.
#pragma once

#include <cstdint>

#include "foundation/variable.h"

// A record to store, with the texts its fields hold (each node's slot at its offset in the
// record's bytes), taken by the store before it runs the target's setter: the setter may
// give the source another value or re-dimension the array the record came from, which
// frees what the record showed, or move the element stored into.
class RecordToStore {
 public:
  // Copies of the source's texts, which stay the source's.
  RecordToStore(const void* record, uint32_t size, const ReferenceNode* texts);
  // The value's own texts (a structure a function returned), which it gives up: their
  // nodes move to the copy, and those of slots outside the record go with it.
  RecordToStore(const void* record, uint32_t size, ReferenceNode** own_texts);
  RecordToStore(const RecordToStore&) = delete;
  RecordToStore& operator=(const RecordToStore&) = delete;
  ~RecordToStore();

  // Stores the record into variable at typed (an element of an array of records, a field, a
  // slot of a block; null or its data for the variable itself), then gives what took it
  // copies of the texts. Where the setter moved the element (a new dimension) it is found
  // again by its index, as the store itself finds it; where it took the slot away, the
  // store was refused and no text goes there.
  void store_into(Variable* variable, void* typed, double number);

 private:
  bool take_bytes(const void* record);
  // Whether a whole store into variable is one into a plain array (numbers or texts).
  static bool takes_as_array(const Variable* variable);
  void store_as_array(Variable* variable);

  uint8_t* bytes_ = nullptr;
  uint32_t size_;
  ReferenceNode* texts_ = nullptr;
  ReferenceNode* others_ = nullptr;
};
