// A guard whose destructor runs script code and methods of the runtime's own class called
// through an object: the shapes the check must see.
#include "foundation/variable_store.h"

class Deferred {
 public:
  ~Deferred();
  void take(Variable* variable);
  Variable* remake(Variable* scope);
};

Deferred::~Deferred() { run_script_code(); }
void Deferred::take(Variable* variable) { variable->flags = 0; }
Variable* Deferred::remake(Variable* scope) {
  run_script_code();
  return scope;
}

// Its guard ends before it returns: a call of it runs script code.
void copy_deferring(Variable* destination) {
  Deferred deferred;
  deferred.take(destination);
}

// Across a call whose guard runs script code at its end: listed.
void text_across_guarded_copy(Variable* destination, void* text) {
  copy_deferring(destination);
  show(text);
}

// Across a method of the runtime's own class that runs script code: listed.
void text_across_method(Deferred& deferred, Variable* scope, void* text) {
  deferred.remake(scope);
  show(text);
}

// Across a method that runs none and one of a library's object: not listed.
void text_across_quiet_methods(Deferred& deferred, Variable* variable, std::vector<int>& sizes, void* text) {
  deferred.take(variable);
  sizes.clear();
  show(text);
}
