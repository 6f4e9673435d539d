// The code generation pass: one walk over the linked postfix words, each turned into the
// instruction nodes it stands for, then the closing checks, call resolution and optimiser.
#include "compiler/codegen/code_generator.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "compiler/codegen/codegen_state.h"
#include "compiler/codegen/optimiser.h"
#include "compiler/driver/compile_and_run.h"
#include "compiler/frontend/statement_compiler.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/linker.h"
#include "foundation/compile_messages.h"
#include "foundation/conversion.h"
#include "foundation/hashes.h"
#include "foundation/program_context.h"
#include "platform/kernel/memory.h"
#include "vm/builtin_registry.h"
#include "vm/opcode_handler_table.h"
#include "vm/instruction_list.h"
#include "vm/machine.h"

InstructionNode* main_entry = nullptr;
uint8_t optimize = 1;

namespace codegen {

void op_data_node() {}

// The extension is allocated from emit_pool only on first need, so a node that is never linked or
// targeted carries none; every later call returns the same extension, and callers still test the
// result for null before writing to it.
InstructionExtension* ensure_extension(InstructionNode* node) {
  if (!node->extension) {
    node->extension = static_cast<InstructionExtension*>(pool_alloc(emit_pool, 0, sizeof(InstructionExtension)));
  }
  return node->extension;
}

// A null node is ignored, which lets set_link pass a null target without a check of its own.
void mark_jump_target(InstructionNode* node) {
  if (!node) return;
  if (InstructionExtension* extension = ensure_extension(node)) extension->is_jump_target = 1;
}

// The link is stored even when target is null; only a non-null target is marked as a jump target.
void set_link(InstructionNode* node, InstructionNode* target) {
  if (!node) return;
  if (InstructionExtension* extension = ensure_extension(node)) extension->link = target;
  mark_jump_target(target);
}

// The namespace hash is put into the global emit_scope_key only around emit_instruction_node and
// the old value is put back afterwards, so the new node's scope key is the generator's namespace.
// The result is null when the tail did not move, meaning no node was appended; callers test it
// before touching the node.
InstructionNode* emit(GeneratorState& state, BuiltinHandler handler, uint32_t opcode, const char* text,
                      double operand, InstructionNode* link) {
  InstructionNode* before = state.tail;
  const uint32_t scope_key = emit_scope_key;
  emit_scope_key = state.namespace_hash;
  emit_instruction_node(&state.tail, handler, text, operand, link, opcode, nullptr, 0, 0);
  emit_scope_key = scope_key;
  return state.tail != before ? state.tail : nullptr;
}

// The handler is found by indexing OpcodeHandlerTable with the opcode, so the opcode must lie
// inside that table.
InstructionNode* emit_op(GeneratorState& state, uint32_t opcode, const char* text, double operand,
                         InstructionNode* link) {
  return emit(state, OpcodeHandlerTable[opcode], opcode, text, operand, link);
}

// vsnprintf cuts a longer message to 1399 characters plus the terminator; the message is placed at
// state.word, which is null outside the walk.
void report(GeneratorState& state, const char* format, ...) {
  char message[1400];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  report_compile_message(state.file_name, message, state.word, -1, false);
}

// Only the first overflow is reported; the stopped flag makes generate_code skip handle_word for
// every later word, and returning false lets a caller return this call directly.
bool stop_on_full_table(GeneratorState& state) {
  if (!state.stopped) report(state, "Blocks nested too deeply");
  state.stopped = true;
  return false;
}

// The name is hashed as given, without upper-casing, so a lower-case name finds no entry and
// yields null.
BuiltinHandler builtin_handler_named(const char* name) {
  BuiltinEntry* entry = builtin_entry(find_builtin_by_hash(hash_name_text(name)));
  return entry ? entry->handler : nullptr;
}

namespace {

// The hashes of the words the walk itself recognises.
struct WordHashes {
  uint32_t var_addr = hash_name_text("__VARADDR");
  uint32_t return_word = hash_name_text("RETURN");
  uint32_t end_decl = hash_name_text("__ENDDECL");
  uint32_t end_decl2 = hash_name_text("__ENDDECL2");
  uint32_t namespace_word = hash_name_text("#NAMESPACE");
  uint32_t end_namespace = hash_name_text("#ENDNAMESPACE");
  uint32_t double_colon = hash_name_text("::");
  uint32_t declare = hash_name_text("#DECLARE");
  uint32_t declare_api = hash_name_text("#DECLAREAPI");
  uint32_t c_declare = hash_name_text("#C_DECLARE");
  uint32_t c_declare_api = hash_name_text("#C_DECLAREAPI");
  uint32_t range_check = hash_name_text("#RANGECHECK");
  uint32_t explicit_word = hash_name_text("#EXPLICIT");
  uint32_t class_word = hash_name_text("#CLASS");
  uint32_t noop = hash_name_text("__NOOP");
  uint32_t first_op = hash_name_text("FIRST_OP");
  uint32_t line_marker = hash_name_text("__DEBUG");
  uint32_t global = hash_name_text("GLOBAL");
  uint32_t local = hash_name_text("LOCAL");
  uint32_t force_global = hash_name_text("FORCEGLOBAL");
  uint32_t public_word = hash_name_text("PUBLIC");
  uint32_t private_word = hash_name_text("PRIVATE");
  uint32_t assign = hash_name_text("=");
  uint32_t multiple_assign = hash_name_text("M=");
  uint32_t drop_fct_stack = hash_name_text("__DROPFCTSTACK");
  uint32_t drop_all_fct_stack = hash_name_text("__DROPALLFCTSTACK");
  uint32_t divide_assign = hash_name_text("/=");
};

// The table is a function-local static, built on the first call; every later call reuses it, so
// each name is hashed once per process.
const WordHashes& hashes() {
  static const WordHashes table;
  return table;
}

// The operators of an 0xF9 target and the fused node each becomes.
struct TargetOperator {
  const char* word;
  uint32_t opcode;
};
// fused_opcode hashes these words on every lookup and returns the first match; for example, "+="
// on an update target gives kAddAssign2.
constexpr TargetOperator kTargetOperators[] = {
    {"+=", kAddAssign2}, {"-=", kSubAssign2}, {"*=", kMulAssign2}, {"|=", kOrAssign2}, {"&=", kAndAssign2},
    {"^=", kXorAssign2}, {"++", kIncrement2}, {"--", kDecrement2}, {"++2", kIncrement4}, {"--2", kDecrement4},
    {"__OFFSET", kOffset2}, {"__OFFSET1", kOffset2_1},
};

// Returns the text after the last '/' or '\\'; for example, "dir/sub\\main.x" gives "main.x", a
// name ending in a separator gives "", and null gives "".
const char* file_part(const char* name) {
  if (!name) return "";
  const char* part = name;
  for (const char* c = name; *c; ++c) {
    if (*c == '/' || *c == '\\') part = c + 1;
  }
  return part;
}

// Only ASCII a to z change; digits, symbols and marker bytes stay as they are.
void upper_case_in_place(char* text) {
  for (char* c = text; *c; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
}

// A text ending in '$' or '%' names a variable, so "A$" and "N%" qualify; the lone "%" is the
// operator and is refused. A marked target such as a marker byte followed by "X%" also qualifies,
// and emit_variable strips the marker.
bool is_variable_word(const char* text) {
  size_t length = std::strlen(text);
  if (length == 0 || std::strcmp(text, "%") == 0) return false;
  return text[length - 1] == '$' || text[length - 1] == '%';
}

// "&FOO" is an address word, while the operators "&" and "&=" are not.
bool is_address_word(const char* text) {
  return text[0] == '&' && std::strcmp(text, "&") != 0 && std::strcmp(text, "&=") != 0;
}

// A word that starts with neither a letter nor one of these operator characters ends as a syntax
// error in handle_word.
bool may_start_name(char first) {
  if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) return true;
  return first != 0 && std::strchr("+-/*@^&|~_:%!=<>", first) != nullptr;
}

// A "::" prefix sets the namespace for the next name only; once that name is emitted, the
// namespace saved before the prefix returns.
void restore_namespace_after_name(GeneratorState& state) {
  if (!state.namespace_restore_pending) return;
  state.namespace_restore_pending = false;
  state.namespace_hash = state.namespace_saved;
}

// In parameter mode every variable, marked or not, becomes a parameter push and opens no target.
// Outside it, a store target is pushed with NGPUSHVAR and an update target with PUSHVAR, and a
// target opens only when its push node was really appended.
void emit_variable(GeneratorState& state, const char* text) {
  const auto marker = static_cast<uint8_t>(text[0]);
  const bool assignment = marker == kStoreTargetMarker;
  const bool operation = marker == kUpdateTargetMarker;
  std::string name(assignment || operation ? text + 1 : text);
  if (name.size() > 1023) name.resize(1023);
  if (state.parameter_mode) {
    emit_op(state, kParmsPushVar, name.c_str());
  } else if (assignment || operation) {
    if (InstructionNode* push = emit_op(state, assignment ? kNgPushVar : kPushVar, name.c_str())) {
      state.open_targets.push_back(OpenTarget{push, assignment, false});
    }
  } else {
    emit_op(state, kPushVar, name.c_str());
  }
  // The namespace is restored only after the push, so the push's scope key is still the "::"
  // namespace.
  restore_namespace_after_name(state);
}

// The fused node an operator makes with an open target; 0 when it has none.
uint32_t fused_opcode(const OpenTarget& target, uint32_t hash) {
  // A store target fuses only with "=", giving kAssign2; a store target meeting "+=" gives 0 and
  // runs unfused.
  if (target.assignment) return hash == hashes().assign ? uint32_t{kAssign2} : 0;
  for (const TargetOperator& fused : kTargetOperators) {
    if (hash == hash_name_text(fused.word)) return fused.opcode;
  }
  return 0;
}

// Replaces a target's push by the fused node of opcode naming the same variable, in the
// target's namespace. The nodes of the target's index or right side stay where they are,
// before the fused node, which finds what they left on the stack.
void fuse_with_target(GeneratorState& state, InstructionNode* push, uint32_t opcode) {
  // The name and scope are copied before the push node is freed, because the fused node is built
  // from them. A push without an extension gets scope 0.
  std::string name = push->text ? push->text : "";
  const uint32_t scope = push->extension ? push->extension->scope_key : 0;
  free_instruction_node(emit_pool, &state.tail, push, 1);
  const uint32_t current = state.namespace_hash;
  // The target's own scope is set for the fused node, since the current namespace may have changed
  // since the push, for example after a "::" name was restored.
  state.namespace_hash = scope;
  emit_op(state, opcode, name.c_str());
  state.namespace_hash = current;
}

// Names a declaration or a multiple assignment pushed as targets: no operator word takes
// them, so they are closed where the statement ends and never meet a later operator.
void close_declared_targets(GeneratorState& state) {
  while (!state.open_targets.empty() && state.open_targets.back().assignment) state.open_targets.pop_back();
}

// An address taken leaves the innermost 0xFB target's "=" the plain operator.
void forget_assignment_target(GeneratorState& state) {
  // Only the innermost store target is marked; update targets are left alone and can still fuse.
  for (auto target = state.open_targets.rbegin(); target != state.open_targets.rend(); ++target) {
    if (target->assignment) {
      target->forgotten = true;
      return;
    }
  }
}

// The word after a split is the count of further targets its statement wrote; the split's
// instruction keeps it as its number.
double take_split_target_count(CodeListNode* word) {
  // Only a following word that starts with a digit counts. It is removed so the walk never pushes
  // it as a number: "/=" followed by "2" gives 2, and with no digit word the result is 0 and
  // nothing is removed.
  CodeListNode* next = word->next;
  if (!next || !next->text || next->text[0] < '0' || next->text[0] > '9') return 0;
  const double count = text_to_number(next->text);
  code_list_remove(next);
  return count;
}

// Reserved words, directives and built-ins, by the registry.
void handle_registered_word(GeneratorState& state, CodeListNode* word) {
  const WordHashes& h = hashes();
  const uint32_t hash = word->hash;
  const int32_t index = find_builtin_by_hash(hash);
  BuiltinEntry* entry = builtin_entry(index);
  // An unknown word is a syntax error, except FIRST_OP, which is dropped without a node.
  if (!entry) {
    if (hash != h.first_op) report(state, "Syntax error");
    return;
  }
  // A library entry without a handler is a declared external function, so its call goes through
  // handle_external_call.
  if (entry->library && !entry->handler) {
    handle_external_call(state, index);
    return;
  }
  // These words end a declaration or multiple assignment, so the store targets their names opened
  // are closed here before any later "=" can fuse with them.
  if (hash == h.global || hash == h.local || hash == h.force_global || hash == h.public_word ||
      hash == h.private_word || hash == h.multiple_assign) {
    close_declared_targets(state);
  }
  // The drop words append nothing: they turn the last emitted node into the drop opcode and give
  // it that opcode's handler. If the list is still empty, nothing happens.
  if (hash == h.drop_fct_stack || hash == h.drop_all_fct_stack) {
    if (InstructionNode* last = state.tail) {
      last->opcode = hash == h.drop_fct_stack ? kDropFctStack : kDropAllFctStack;
      last->handler = OpcodeHandlerTable[last->opcode];
    }
    return;
  }
  if (!entry->handler) {
    // A keyword out of place: a node without a handler would stop the machine.
    report(state, "Syntax error");
    return;
  }
  if (hash == h.line_marker) {
    // The marker carries its place (file, line, column): the debugger stops there and a
    // run-time error after it names it.
    if (InstructionNode* marker = emit(state, entry->handler, kInternalCall, word->file_name, word->line)) {
      marker->work = word->column;
    }
    return;
  }
  // "/=" keeps the count of further targets of its statement as its operand.
  if (hash == h.divide_assign) {
    emit(state, entry->handler, kInternalCall, nullptr, take_split_target_count(word));
    return;
  }
  emit(state, entry->handler, kInternalCall);
}

// The operator word marked for the innermost open target: fused with that target into one
// node naming its variable when the pair has a fused form, else the plain operator, which
// finds the target's push on the stack.
void handle_target_operator(GeneratorState& state, CodeListNode* word) {
  // The marker byte is removed by shifting the rest of the text, terminator included, one place
  // left, and the word is rehashed without it. The target is popped even when no fusion happens,
  // so a later operator can never take it.
  char* text = word->text;
  std::memmove(text, text + 1, std::strlen(text));
  word->hash = hash_name_text(text);
  if (!state.open_targets.empty()) {
    const OpenTarget target = state.open_targets.back();
    state.open_targets.pop_back();
    const uint32_t opcode = fused_opcode(target, word->hash);
    // Fusion also needs the operator to be a registered built-in; otherwise the word falls through
    // to handle_registered_word, which reports an unknown word as a syntax error.
    if (opcode && !target.forgotten && find_builtin_by_hash(word->hash) >= 0) {
      fuse_with_target(state, target.push, opcode);
      return;
    }
  }
  handle_registered_word(state, word);
}

// Two words must follow: first the base, then the class name. Both are upper-cased, and an empty
// base records no parent. If the name word is missing, a syntax error is reported and nothing is
// removed.
void handle_class_directive(GeneratorState& state, CodeListNode* word) {
  CodeListNode* base = word->next;
  CodeListNode* name = base ? base->next : nullptr;
  if (!name) {
    report(state, "Syntax error");
    return;
  }
  upper_case_in_place(base->text);
  upper_case_in_place(name->text);
  if (state.program) {
    if (NameNode* record = name_node_push(&state.program->classes)) {
      record->name = crt::_strdup(name->text);
      record->hash = hash_name_text(name->text);
      record->parent_name = base->text[0] ? crt::_strdup(base->text) : nullptr;
    }
  }
  // A kClassData node carrying the base and an opcode-0 node carrying the name follow each other.
  // The two words are then removed so that the walk does not handle them again.
  emit(state, op_data_node, kClassData, base->text);
  emit(state, op_data_node, 0, name->text);
  code_list_remove(base);
  code_list_remove(name);
}

// Consumes the word after a namespace word; its hash, or false when there is none.
bool take_next_word_hash(CodeListNode* word, uint32_t* hash) {
  // If there is no next word, the namespace word is ignored; otherwise the next word is
  // upper-cased, hashed and removed from the list.
  CodeListNode* next = word->next;
  if (!next) return false;
  upper_case_in_place(next->text);
  *hash = hash_name_text(next->text);
  code_list_remove(next);
  return true;
}

// Quoted strings keep their case and their stored hash; every other word is upper-cased and
// rehashed here. The order of the tests matters: a target operator, number, string or variable is
// settled before block and procedure words, so "A%" is always a variable push.
void handle_word(GeneratorState& state, CodeListNode* word) {
  const WordHashes& h = hashes();
  char* text = word->text;
  if (text[0] != '"') {
    upper_case_in_place(text);
    word->hash = hash_name_text(text);
  }
  const uint32_t hash = word->hash;
  const auto first = static_cast<uint8_t>(text[0]);

  if (first == kTargetOperatorMarker) {
    handle_target_operator(state, word);
  } else if (first >= '0' && first <= '9') {
    // The number goes into the operand and the node carries no text.
    emit_op(state, kPushInt, nullptr, text_to_number(text));
  } else if (first == '"') {
    // The first and last characters, the quotes, are dropped, so the text "AB" with its quotes
    // pushes AB; a text shorter than two characters pushes an empty string.
    size_t length = std::strlen(text);
    std::string literal = length >= 2 ? std::string(text + 1, length - 2) : std::string();
    emit_op(state, kPushStr, literal.c_str());
  } else if (is_variable_word(text)) {
    emit_variable(state, text);
  } else if (handle_block_word(state, word)) {
  } else if (is_address_word(text)) {
    handle_procedure_address(state, word);
  } else if (hash == h.var_addr) {
    forget_assignment_target(state);
    emit(state, builtin_handler_named("ADDR"), kAddr);
  } else if (hash == h.return_word) {
    // RETURN outside a procedure emits nothing; inside one, the node carries the procedure's text.
    if (state.current_procedure) emit_op(state, kReturn, state.current_procedure->text);
  } else if (handle_procedure_word(state, word)) {
  } else if (hash == h.end_decl || hash == h.end_decl2) {
    // Both end words leave parameter mode, and only the second also emits NPARMS.
    state.parameter_mode = false;
    if (hash == h.end_decl2) emit_op(state, kNParms);
  } else if (hash == h.namespace_word) {
    uint32_t next;
    if (!take_next_word_hash(word, &next)) return;
    if (state.namespace_depth >= kNamespaceDepth) {
      stop_on_full_table(state);
      return;
    }
    // The current namespace is pushed so that #ENDNAMESPACE can return to it; past 64 levels the
    // generation stops.
    state.namespace_stack[state.namespace_depth++] = state.namespace_hash;
    state.namespace_hash = next;
  } else if (hash == h.end_namespace) {
    // An #ENDNAMESPACE without a match resets the namespace to 0 instead of reading below the
    // stack.
    state.namespace_hash = state.namespace_depth > 0 ? state.namespace_stack[--state.namespace_depth] : 0;
  } else if (hash == h.double_colon) {
    uint32_t next;
    if (!take_next_word_hash(word, &next)) return;
    // The saved namespace is kept across chained prefixes: with namespace N, "::P" saves N and
    // "::Q" keeps N saved, so after the name N returns.
    if (!state.namespace_restore_pending) state.namespace_saved = state.namespace_hash;
    state.namespace_restore_pending = true;
    state.namespace_hash = next;
  } else if (hash == h.declare || hash == h.declare_api || hash == h.c_declare || hash == h.c_declare_api) {
    // The four directive words map to 177, 178, 179 and 180 in this order. wide is set for the two
    // API forms and declare_form for the two non-C forms.
    const uint32_t opcode = hash == h.declare ? 177 : hash == h.declare_api ? 178 : hash == h.c_declare ? 179 : 180;
    const uint8_t wide = (hash == h.declare_api || hash == h.c_declare_api) ? 1 : 0;
    const uint8_t declare_form = (hash == h.declare || hash == h.declare_api) ? 1 : 0;
    handle_declaration(state, word, opcode, wide, declare_form);
  } else if (hash == h.range_check) {
    // The flag is set on the program for the compile, and a mode node is emitted so the change
    // also takes effect when the code runs.
    if (state.program) state.program->range_check = 1;
    emit_op(state, kRangeMode);
  } else if (hash == h.explicit_word) {
    if (state.program) state.program->explicit_declarations = 1;
    emit_op(state, kExplicitMode);
  } else if (hash == h.class_word) {
    handle_class_directive(state, word);
  } else if (first == '.') {
    // The rest of the word after the '.' is the file name the RUNFILE node carries.
    emit(state, builtin_handler_named("RUNFILE"), kRunFile, text + 1);
  } else if (hash == h.noop) {
  } else if (!may_start_name(static_cast<char>(first))) {
    report(state, "Syntax error");
  } else {
    handle_registered_word(state, word);
  }
}

// This is used instead of close_open_blocks after a stop, so no unclosed-block errors follow the
// table-full report; it frees the texts and empties the block table.
void free_open_block_texts(GeneratorState& state) {
  for (int32_t index = 0; index < state.block_count; ++index) {
    crt::free(state.blocks[index].text);
    state.blocks[index].text = nullptr;
  }
  state.block_count = 0;
}

}  // namespace
}  // namespace codegen

InstructionNode* generate_code(const char* file_name, ProgramContext* program, CodeListNode* last_word,
                               ProcedureRecord** procedures, int32_t* procedure_count, uint8_t* winmain_flag) {
  using namespace codegen;
  // The state is heap-allocated because its tables are large, and make_unique value-initialises
  // it, so every count, flag and namespace field starts at zero or null.
  auto state = std::make_unique<GeneratorState>();
  state->file_name = file_name;
  state->program = program;
  state->procedures = procedures;
  state->procedure_count = procedure_count;
  state->winmain_flag = winmain_flag;
  main_entry = nullptr;
  if (winmain_flag) *winmain_flag = 0;
  if (program) {
    // A program gets its pool once, and that pool becomes the emit pool; without a program,
    // emit_pool keeps its earlier value.
    if (!program->pool) program->pool = pool_create(64 * 1024);
    emit_pool = program->pool;
  }
  // Declaration linking is forced on for this pass and set back to its earlier value before the
  // return.
  const uint8_t linking_before = link_declarations_now;
  link_declarations_now = 1;

  emit(*state, OpcodeHandlerTable[kStartProc], 0, file_name);

  CodeListNode* word = code_list_first(last_word);
  // Procedure head names are collected before any word is handled, so a call to a procedure
  // defined further on is recognised. The name starts at the fifth byte and is upper-cased, and
  // only the two kinds 0xEA and 0xC4 are also entered in variadic_heads.
  for (CodeListNode* scan = word; scan; scan = scan->next) {
    const auto kind = scan->text ? static_cast<uint8_t>(scan->text[0]) : 0;
    if ((kind == 0xE9 || kind == 0xEC || kind == 0xEA || kind == 0xC4) && std::strlen(scan->text) >= 4) {
      std::string name(scan->text + 4);
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      state->head_names.insert(name);
      if (kind == 0xEA || kind == 0xC4) {
        if (std::string key = variadic_call_key(name.c_str()); !key.empty()) state->variadic_heads.emplace(key, name);
      }
    }
  }
  const int32_t word_count = code_list_position(last_word);
  const std::string status = std::string("Compiling (") + file_part(file_name) + ")...";
  // Progress is shown only when image_run_size is 0 and a status callback is set.
  const bool show_status = image_run_size == 0 && status_window_update != nullptr;
  // The text is shown once; each word only advances the bar, which repaints just when
  // it grows a step (a text repaints the whole window).
  if (show_status) status_window_update(status.c_str(), 0, word_count);
  // Each word is removed after it is handled, and code_list_remove gives the word to handle next,
  // so a handler that consumes following words must remove them itself. After a stop, the words
  // are still removed but no longer handled.
  for (int32_t position = 1; word; ++position) {
    if (show_status) status_window_update(nullptr, position, word_count);
    state->word = word;
    if (!state->stopped && word->text) handle_word(*state, word);
    word = code_list_remove(word);
  }
  state->word = nullptr;

  // The end node is appended before the blocks are closed and the calls resolved, because
  // resolve_calls runs only once every head has been seen, and the optimiser then works on the
  // finished list.
  emit_op(*state, kEndProc, file_name);
  if (state->stopped) {
    free_open_block_texts(*state);
  } else {
    close_open_blocks(*state);
  }
  resolve_calls(*state);
  if (optimize) optimize_instruction_list(&state->tail);
  link_declarations_now = linking_before;
  return state->tail;
}
