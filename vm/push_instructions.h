// Push instructions: constants, texts and variable references onto the value stack,
// with the resolved variable cached in the instruction.
#pragma once

#include <cstdint>

#include "foundation/instruction_node.h"
#include "foundation/machine_state.h"
#include "foundation/objects.h"
#include "foundation/program_context.h"
#include "foundation/variable.h"
#include "platform/kernel/types.h"

// The mark a pair's key for a record of the globals carries when the lookup found it past
// a procedure's own scope (below). No record address has the bit (records are aligned to
// 4 at least) and object keys are odd, so such a key is no other pair's.
constexpr uint32_t kFoundPastOwnScope = 2;
static_assert(alignof(Variable) >= 4, "a record address leaves the mark's bit clear");

// A cache pair stands for a lookup while the scope that holds the record is one the running
// code reads directly (its own, the globals, the '%' list or the running object) and the
// record still carries the name's hash (a released record has none; a reused one another
// hash). The scope is tested first: a pair left by code that ran under another program
// may point into scopes that program's end freed, and only a live scope's records are read.
//
// A record of the globals stands for the lookup only where no local of its name comes
// first, so its pair carries one of two keys (cache_scope_key):
// - the globals' address with kFoundPastOwnScope, when the lookup searched a procedure's
//   own scope first (its program gives every call a scope of its own). It holds in the own
//   scopes of such a program: each call of a procedure makes the same names local at the
//   same points (its parameters first), so a name the node's call had no local of when the
//   pair was filled is no local of its later calls either. A procedure that an evaluated
//   text runs in a borrowed scope (the caller's, its globals, a fresh one, one of
//   alloceval) finds there the names of that text and its caller (its parameters among
//   them): such a pair never holds while it runs, its program owning no local scopes.
// - the bare address otherwise (the globals were the current scope, or a borrowed one
//   was): it holds only while the globals are the current scope (the first test), where no
//   local can shadow it. So what a procedure cached while it ran with the globals as its
//   scope never reads the globals in place of its own parameters at its later calls.
// The program's kind is kept beside its globals (own_scope_globals), so that the test of a
// pair costs one comparison as before: the run loop is a hot path.
[[gnu::always_inline]] inline bool variable_cache_readable(uint32_t scope) {
  if (scope == platform::address_of(current_scope)) return true;
  // own_scope_globals is 0 in a program whose procedures borrow scopes: the key it is
  // matched against is then kFoundPastOwnScope alone, which no pair carries.
  if (current_program && scope == (current_program->own_scope_globals | kFoundPastOwnScope)) return true;
  if (scope == platform::address_of(percent_variables)) return true;
  return current_object && scope == object_cache_key(current_object);
}
// The key a cache pair keeps for the scope that holds variable: its address, or for a
// member of an object the object's key, so that the pairs of a freed object's members never
// match an object made later at its address (the records are reused, and then hold
// another variable).
uint32_t cache_scope_key(const Variable* variable);
[[gnu::always_inline]] inline bool variable_cache_valid(const Variable* variable, uint32_t scope, uint32_t hash) {
  return variable && variable_cache_readable(scope) && variable->name && variable->hash == hash;
}

// The variable of the instruction's text when its first cache pair holds, else null
// (no lookup is made).
[[gnu::always_inline]] inline Variable* cached_first_variable(const InstructionNode* node) {
  const InstructionExtension* extension = node->extension;
  if (extension && variable_cache_valid(extension->cached_variable, extension->cached_scope, node->text_hash)) {
    return extension->cached_variable;
  }
  return nullptr;
}

// The same for the owned second text of a two-variable push (its hash is in flags).
[[gnu::always_inline]] inline Variable* cached_second_variable(const InstructionNode* node) {
  const InstructionExtension* extension = node->extension;
  if (extension && extension->flags &&
      variable_cache_valid(extension->cached_variable2, extension->cached_scope2, extension->flags)) {
    return extension->cached_variable2;
  }
  return nullptr;
}

// When a cache pair does not hold: the variable found again at the position the pair
// keeps (local_position) in the current scope, which the pair then takes; else null.
// Each level of a recursion has a local scope of its own, built alike, so a local sits
// there again; what is taken is what a lookup would give. Nothing else is searched and
// nothing can fault. Out of line, so that the pair's own check stays small.
Variable* relocated_first_variable(const InstructionNode* node);
// The same for the second pair of a two-variable push.
Variable* relocated_second_variable(const InstructionNode* node);

// The variable of a cache pair, or the one found again at its local position.
[[gnu::always_inline]] inline Variable* held_first_variable(const InstructionNode* node) {
  if (Variable* variable = cached_first_variable(node)) return variable;
  return relocated_first_variable(node);
}
[[gnu::always_inline]] inline Variable* held_second_variable(const InstructionNode* node) {
  if (Variable* variable = cached_second_variable(node)) return variable;
  return relocated_second_variable(node);
}

// The position a cache pair keeps for a variable that a full lookup by hash found: 1 + its
// index in the current scope, 0 when it is not there (or an object runs).
uint8_t local_position_of(const Variable* variable, uint32_t hash);

// The owned second text of a fused two-text instruction: its operand holds the address.
char* instruction_second_text(const InstructionNode* node);

// The variable named name (hash: its hash_name, 0 to compute it) as seen from the running
// code, taken from the cache pair when it is still valid, else looked up (declared in the
// current scope when missing) and stored in the pair. A cached record is used only while
// it still carries the name it was resolved by, so a variable released or renamed since
// is resolved again. Null for a name that names no variable.
Variable* resolve_cached_variable(const char* name, uint32_t hash, Variable** cached_variable,
                                  uint32_t* cached_scope);

// The variable the instruction's own text names, through its first cache pair: what a
// variable push of that instruction would push, before any alias walk.
Variable* instruction_variable(InstructionNode* node);

// Pushes a reference cell: the variable (after its alias chain unless the one-shot
// alias_follow_suppressed is set, which is then cleared) with a snapshot of its value.
void push_variable_reference(Variable* variable);

void op_pushstr();
void op_pushint();
void op_pushprocaddr();
void op_pushintstr();
void op_pushstrint();
void op_pushintint();
void op_pushstrstr();
void op_pushvar();
void op_ngpushvar();
void op_pushintvar();
void op_pushvarint();
void op_pushngvarint();
void op_pushvarstr();
void op_pushngvarstr();
void op_pushstrvar();
void op_pushvarvar();
void op_ngpushvarvar();

// Marks the fused push handlers whose operand owns a second text, so that releasing
// such a node frees it.
void register_push_handlers();

// An ending program frees its globals, cached local scopes and the fresh scope it ran in
// (mode -3, given here), but code of other programs that ran under it (a procedure of the
// caller that its eval'd code called) may keep cache pairs on those records. Forgets every
// such pair in the code of the programs still loaded; a program's end is rare next to the
// pushes the pairs serve.
void forget_cache_pairs_into(const ProgramContext* ending, const Variable* fresh_scope = nullptr);
