// The door from native code into script code: the statement's one-shot switches are put
// aside while the script code runs.
#include "vm/script_code_entry.h"

#include "foundation/machine_state.h"
#include "vm/assignment.h"
#include "vm/machine.h"

ScriptCodeInside::ScriptCodeInside()
    : saved_{push_after_assign, alias_follow_suppressed, no_explicit_check} {
  push_after_assign = 0;
  alias_follow_suppressed = 0;
  no_explicit_check = 0;
}

ScriptCodeInside::~ScriptCodeInside() {
  push_after_assign = saved_.push_after_assign;
  alias_follow_suppressed = saved_.alias_follow_suppressed;
  no_explicit_check = saved_.no_explicit_check;
}

void run_script_code() {
  ScriptCodeInside inside;
  vm_call_procedure();
}
