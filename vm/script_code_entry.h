// The one door through which native code runs script code: accessors (getters and
// setters), constructors and destroy methods, window, control and sprite procedures, COM
// events, callbacks, a thread's first call and evaluated code all pass through it.
#pragma once

#include <cstdint>

// What crosses the door. Script code behind it may free, re-dimension, re-structure or
// replace any variable's value, free the value stack's cells (clearstack), end programs
// and hand the script lock to other threads. So a caller:
//   - may keep across it: a Variable record (variables are not freed under a running
//     statement), and a cell it holds on the stack through HeldStackTop, checked with
//     stack_held_cell_live afterwards;
//   - must find again after it: an element or member address (re-find it from the
//     variable, or check it still lies in the variable's storage), a text pointer read
//     from a variable or a popped cell (keep its own copy instead), a block of an array,
//     and a popped cell itself (copy what it needs out of it before);
//   - never sees its statement's one-shot switches taken: they belong to the statement
//     that set them and are put aside for the script code's run (see ScriptCodeInside).
// scripts/check-kept-addresses.sh finds a function that keeps such an address across a call
// that can reach this door; the ones left are answered for in scripts/kept-addresses.txt.
// An operation that makes variables again by name while it reads its source (the members
// of a copy, of a split, of a walk's result, of a new structure) does not open the door
// midway: the objects those variables own are set aside and destroyed once it is done
// (ObjectsSetAside, foundation/variables.h).
// The script lock changes hands only while script code runs (at a jump, in a blocking
// built-in), never between a switch and the store it is for ("__set_push" stands right
// before its assignment): another thread's code meets the switches put aside, as code
// behind the door does.
struct StatementSwitches {
  uint8_t push_after_assign;
  uint8_t alias_follow_suppressed;
  uint8_t no_explicit_check;
};

// Puts the running statement's one-shot switches aside for as long as it lives, so that
// a plain statement of the script code inside (or of another thread while that code
// waits) cannot take them, and gives them back at its end.
class ScriptCodeInside {
 public:
  ScriptCodeInside();
  ~ScriptCodeInside();
  ScriptCodeInside(const ScriptCodeInside&) = delete;
  ScriptCodeInside& operator=(const ScriptCodeInside&) = delete;

 private:
  StatementSwitches saved_;
};

// Runs call_procedure of call_program (with call_scope, call_object and entry_skip as the
// caller set them) to its end, as the CALL instruction would, behind the door above.
// procedure_caller, the variable layer's way in, is this function.
void run_script_code();
