// The one copy of a whole value: chooses by the source's kind, in one order for every path.
#include "foundation/whole_value.h"

#include <cstring>

#include "foundation/machine_state.h"
#include "foundation/runtime_memory.h"
#include "foundation/variables.h"
#include "foundation/value_ownership.h"

namespace {
// No script names a variable so: the name only gives the value's members theirs.
constexpr char kDetachedName[] = "~RETURNED$";
}  // namespace

void whole_value_copy(Variable* destination, Variable* source, const void* record, ListSource list) {
  if (!destination || !source || destination == source) return;
  // A list standing for its current element is copied as the kind that element holds.
  const bool whole_list = (source->flags & kVariableList) && list == ListSource::kWholeList;
  if (record && (source->flags & kVariableStructure) && source->element_count) {
    variable_copy_value(destination, source, const_cast<void*>(record), 0, false);
  } else if (whole_list) {
    variable_copy_list(destination, source, 0, false, -1, -1);
  } else if (source->flags & kVariableStructure) {
    variable_copy_struct(destination, source, 0, false);
  } else if (source->element_count) {
    variable_copy_array(destination, source, 0, false);
  } else if (source->flags & kVariablePackedList) {
    variable_copy_packed_list(destination, source, 0, false);
  } else {
    // A number, a text, a block from new, an object or a reference to one.
    const uint8_t suppressed = list_copy_suppressed;
    list_copy_suppressed = 1;
    variable_copy_value(destination, source, nullptr, 0, false);
    list_copy_suppressed = suppressed;
  }
}

Variable* whole_value_detach(ProgramContext* context, Variable* source, uint32_t depth) {
  if (!context || !source) return nullptr;
  // The list's head: no value of its own; it remembers the program whose heap gave the records.
  Variable* holder = variable_record_allocate(context, false);
  if (!holder) return nullptr;
  holder->data = context;
  holder->scope = holder;
  Variable* value = create_variable(holder, kDetachedName, false);
  if (!value || !context_own_allocation(context, holder, depth, kOwnedValue)) {
    whole_value_release_detached(holder);
    return nullptr;
  }
  whole_value_copy(value, source);
  return value;
}

void whole_value_release_detached(void* holder_pointer) {
  auto* holder = static_cast<Variable*>(holder_pointer);
  if (!holder) return;
  auto* context = static_cast<ProgramContext*>(holder->data);
  holder->data = nullptr;
  variable_list_release_records(context, holder, true);
  for (Variable* record = holder->next; record;) {
    Variable* next = record->next;
    variable_record_free(context, record);
    record = next;
  }
  variable_record_free(context, holder);
}

bool whole_value_is_detached(const Variable* variable) {
  return variable && variable->name && variable->name[0] == '~' && std::strcmp(variable->name, kDetachedName) == 0;
}
