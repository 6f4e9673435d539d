// Script code reached through function pointers, a function that never returns, and a copy
// of a variable whose data field shows the source's block: the shapes the check must see.
#include "foundation/variable_store.h"

struct Services {
  void (*free_items)(void* list);
  void (*destroy)(Variable* variable);
};

void run_destroy_method(Variable* variable) { run_script_code(); }
void free_items(void* list) {}

// A table filled by position: its second field holds a function that runs script code.
Services services = {free_items, run_destroy_method};

// A hook set by an assignment.
void (*released)(Variable* variable) = nullptr;
void fill_hook() { released = run_destroy_method; }

[[noreturn]] void end_run() {
  run_script_code();
  exit_thread();
}

// Through the table's field: listed.
void clear_by_table(Variable* variable, void* text) {
  services.destroy(variable);
  show(text);
}

// Through the table's other field, which runs none: not listed.
void free_by_table(Variable* variable, void* text) {
  services.free_items(variable->data);
  show(text);
}

// Through the hook: listed.
void clear_by_hook(Variable* variable, void* text) {
  released(variable);
  show(text);
}

// A call that never returns keeps nothing: not listed.
void end_on_error(Variable* variable, void* text) {
  if (!text) end_run();
  show(text);
}

// The copy's data field, used after the destination let go of its value: listed.
void adopt_copy(Variable* destination, Variable* source) {
  const Variable shape = *source;
  services.destroy(destination);
  destination->data = shape.data;
}

// The same, found again in the source first: not listed.
void adopt_checked(Variable* destination, Variable* source) {
  const Variable shape = *source;
  services.destroy(destination);
  if (!variable_slot_live(source, shape.data)) return;
  destination->data = shape.data;
}

// A local declared after the call is no address kept across it: not listed.
void declared_after(Variable* destination, Variable* source) {
  services.destroy(destination);
  void* text = source->data;
  show(text);
}
