// Frees the release-point check must list (lines 7, 11, 15, 23 and 27), and two it must pass.
#include "foundation/variable.h"
#include "platform/kernel/memory.h"

void field_freed(Variable* variable) {
  // a value's block freed by its field
  crt::free(variable->data);
}
void loaded_then_freed(ValueCell* cell) {
  void* block = cell->text;
  crt::free(block);
}
void resized(Variable* variable) {
  // any resize moves a block under its holders
  variable->data = crt::realloc(variable->data, 8);
}
void scratch(char* narrow) { crt::free(narrow); }
void marked(Variable* variable) {
  crt::free(variable->data);  // release-point: a fixture's marked exception
}
void item_text_freed(PackedItem* item) {
  // a packed item's text, which a cell showing its list reads
  crt::free(packed_item_block(item));
}
void item_list_loaded_then_freed(PackedItem* item) {
  PackedItem* nested = packed_item_list(item);
  crt::free(nested);
}
