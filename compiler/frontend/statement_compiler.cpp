// Statements and operands: keyword statements and blocks, built-in and procedure calls,
// assignments, declarations, namespaces and the single-word operand forms.
#include "compiler/frontend/statement_compiler.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/constants.h"
#include "compiler/frontend/statement_internal.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/keywords.h"
#include "foundation/compile_messages.h"
#include "foundation/hashes.h"
#include "foundation/instruction_node.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/types.h"
#include "vm/builtin_registry.h"

int32_t pending_outputs = 0;
uint8_t in_expression = 0;
// Set while an argument list is compiled; a bare variable then pushes its value as one operand
// instead of asking for "=" or a step.
uint8_t in_argument_list = 0;
uint8_t first_op_written = 0;
int32_t block_depth = 0;
char* current_signature = nullptr;
uint8_t declaration_mode = 0;
int32_t target_count = 1;
uint8_t class_header_open = 0;
uint8_t override_next = 0;
uint8_t debug_mode = 0;
uint8_t profile_mode = 0;
uint8_t warn_globals = 0;
uint8_t warn_dotted_names = 0;

// Words of element addresses ("v" variables with offsets) written so far; compile_call reports
// those added while its own arguments were compiled and trims the vector back to its size before
// them.
std::vector<CodeListNode*> offset_pointers;
// Name from the latest variable statement, without the address character; a STRUCT declaration
// builds member names from it for the quoted literals that follow.
std::string last_variable_name;

namespace {

// A declared "$" name's hash with the block depth it was declared at; forget_names_at removes it
// when a block at that depth ends or turns to ELSE.
struct DeclaredName {
  uint32_t hash;
  int32_t depth;
};
std::vector<DeclaredName> declared_names;  // newest last

// Saved values of current_namespace, one for each open namespace word; a closing word pops one
// back, and an opening past kNamespaceStackSize is refused instead of being stored.
uint32_t namespace_stack[kNamespaceStackSize];
int32_t namespace_depth = 0;
// A class method defined outside its class body holds current_class until its END.
bool method_outside_class = false;

// A null word matches no keyword, so callers may pass words past the end of the list.
bool word_is(const CodeListNode* node, Keyword word) { return node != nullptr && is_keyword(node->hash, word); }

// Removes every name declared at exactly this depth, wherever it sits; names at other depths keep
// their order.
void forget_names_at(int32_t depth) {
  while (!declared_names.empty() && declared_names.back().depth == depth) declared_names.pop_back();
  // Scanning from the end keeps the indexes still to visit valid after each erase.
  for (size_t index = declared_names.size(); index-- > 0;) {
    if (declared_names[index].depth == depth) declared_names.erase(declared_names.begin() + index);
  }
}

bool is_number_word(const CodeListNode* node) {
  // Only the first character is checked, so "12AB" counts as a number and atoi then reads 12.
  return node != nullptr && node->text[0] >= '0' && node->text[0] <= '9';
}

// Reads ":" and a number after a call; *count gets the number.
void read_result_count(char** source, char* kind, CodeListNode** input, int32_t* count) {
  // Without a kind 'C' word next, nothing is read and *count keeps the caller's default.
  if (*kind != 'C') return;
  if (!read_token(*source, kind, input)) return;
  if (*kind == 'V' && is_number_word(*input)) {
    *count = std::atoi((*input)->text);
    read_token(*source, kind, input);
  } else {
    // The error leaves *input on the offending word, so compilation goes on from it.
    compile_error(*source, "Numeric value expected", *input);
  }
}

// Splits "OBJ.METHOD" into its object and method; a leading "." leaves the object empty.
void split_dotted(const std::string& name, std::string* object, std::string* method) {
  // The last dot splits: "A.B.M" gives object "A.B" and method "M"; ".M" gives an empty object and
  // method "M".
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    object->clear();
    *method = name;
  } else {
    *object = name.substr(0, dot);
    *method = name.substr(dot + 1);
  }
}

// The variable that holds an object: the name as written when it is a variable already,
// else the name with "$".
std::string object_variable(const std::string& object) {
  // Examples: "OBJ" becomes "OBJ$"; "OBJ$" and "N%" stay as written; an empty object becomes "$".
  if (!object.empty() && (object.back() == '$' || object.back() == '%')) return object;
  return object + "$";
}

// A dotted call name with its object part as the object's variable ("OBJ.M" -> "OBJ$.M").
std::string with_object_variable(const std::string& name) {
  // Unlike split_dotted this splits at the first dot, so "A.B.M" becomes "A$.B.M"; a name starting
  // with a dot is returned as is.
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return name;
  return object_variable(name.substr(0, dot)) + name.substr(dot);
}

void compile_call(char** source, char* kind, CodeListNode** input, CodeListNode** output,
                  const std::string* called_name = nullptr);
void compile_variable_statement(char** source, char* kind, CodeListNode** input, CodeListNode** output);

// Keyword effects that come before the call form (blocks, loops, declarations).
void keyword_statement(char** source, CodeListNode* word, CodeListNode** output) {
  // END and ELSE drop the names of the block being left, using the depth before the decrement
  // below.
  if (word_is(word, Keyword::End) || word_is(word, Keyword::Else)) forget_names_at(block_depth);
  // END and UNTIL close a block. An END that brings the depth to 0 or below ends the procedure:
  // its signature is freed and the depth is held at 0.
  if (word_is(word, Keyword::End) || word_is(word, Keyword::Until)) {
    --block_depth;
    if (word_is(word, Keyword::End) && block_depth <= 0) {
      block_depth = 0;
      crt::free(current_signature);
      current_signature = nullptr;
      // Only the END of a method compiled outside its class body clears current_class; inside a
      // class body it stays set.
      if (method_outside_class) {
        current_class = nullptr;
        method_outside_class = false;
      }
    }
  }
  const char* loop_start = nullptr;
  if (word_is(word, Keyword::While)) loop_start = "__STARTWHILE";
  if (word_is(word, Keyword::Foreach) || word_is(word, Keyword::ForeachRev)) loop_start = "__STARTFOREACH";
  if (word_is(word, Keyword::For)) loop_start = "__STARTFOR";
  if (word_is(word, Keyword::Repeat)) loop_start = "__STARTREPEAT";
  if (loop_start != nullptr) {
    // The loop start goes before the line marker, so the marker runs on every pass.
    if (debug_mode && *output != nullptr && word_is(*output, Keyword::DebugMarker)) {
      CodeListNode* marker = *output;
      *output = marker->prev;
      code_list_remove(marker);
    }
    emit_word(output, loop_start, word);
    if (debug_mode) emit_word(output, "__DEBUG", word);
    // FOR and both FOREACH forms also save the stack pointer after the start word; WHILE and
    // REPEAT do not.
    if (!word_is(word, Keyword::While) && !word_is(word, Keyword::Repeat)) emit_word(output, "__SAVESP", word);
  }
  // Raised after the closing words are handled, so the declaration check below sees the depth
  // inside the new block.
  if (is_block_opening_word(word->hash)) ++block_depth;
  if (word_is(word, Keyword::Local) || word_is(word, Keyword::ForceGlobal) || word_is(word, Keyword::Global) ||
      word_is(word, Keyword::Public) || word_is(word, Keyword::Private)) {
    // Declaration keywords write "__NOEXPLICITCHECK" and set mode 1, in which variable statements
    // record their names instead of warning about them.
    emit_word(output, "__NOEXPLICITCHECK", word);
    declaration_mode = 1;
  }
  if (word_is(word, Keyword::Struct)) declaration_mode = 2;
  // Declarations may appear only in a procedure's top block (depth 1) or, in a class outside any
  // procedure, at depth 0. Example: LOCAL inside an IF of a procedure is at depth 2 and is
  // reported. Outside both a class and a procedure any depth passes.
  if (declaration_mode == 1) {
    bool in_procedure = current_signature != nullptr;
    bool wrong = current_class == nullptr ? (in_procedure && block_depth != 1)
                                          : (in_procedure ? block_depth != 1 : block_depth != 0);
    if (wrong) compile_error(*source, "Can only declare variables at func/proc/class main code level!", word);
  }
}

// The procedure entry a call names, with the marker and text of its call word.
struct CallTarget {
  // -1 when nothing matched; values below -1 name procedures outside ProcedureTable, which
  // compile_call reads from their start node; others index ProcedureTable.
  int32_t index = -1;
  uint8_t marker = kProcedureCallMarker;
  std::string prefix;  // object and "." for a call on another object
  // Set for a private method reached through another object; compile_call reports it.
  bool private_outside = false;
  // A method of the class being compiled called on another object: the object's own class,
  // known only when the call runs, chooses the method.
  bool on_other_object = false;
};

// Resolves a call name to a procedure by its signature "NAME(in,out)". Inside a class, the methods
// of that class (or of its parent for an inherited call) are tried first, with outputs a and then
// 1; failing that, global signatures are tried in a fixed order. Example: a call FOO with 2
// arguments in an expression expecting 1 value first tries "FOO(2,1)".
CallTarget find_call_target(char** source, const std::string& name, int32_t arguments, int32_t expected,
                            const CodeListNode* word) {
  CallTarget target;
  // In an expression a is the expected count and b is 0; in a statement it is the reverse. The
  // first tries therefore look for what the context wants, and later tries fall back to the other
  // count. Example: a statement with 2 targets tries the outputs 0, 2, 0, 2 in the global search.
  int32_t a = in_expression ? expected : 0;
  int32_t b = in_expression ? 0 : expected;
  std::string object;
  std::string method;
  split_dotted(name, &object, &method);
  // snprintf cuts a signature longer than the buffer instead of writing past it.
  char signature[600];
  if (current_class != nullptr) {
    ClassRecord* searched = current_class;
    if (in_inherited) {
      // An inherited call in a class without a parent is reported; the class search is skipped and
      // only the global lookup is tried.
      if (current_class->parent_name == nullptr || current_class->parent_name[0] == 0) {
        compile_error(*source, std::string("No inheritance defined for class \"") + current_class->name + "\"", word);
        searched = nullptr;
      } else {
        searched = find_class_record(current_class->parent_hash);
      }
    }
    // A name starting with a dot is never taken as a method of the class; it goes to the global
    // lookup as "STACK" followed by the name.
    if (searched != nullptr && !name.empty() && name[0] != '.') {
      for (int32_t outputs : {a, 1}) {
        std::snprintf(signature, sizeof signature, "%s(%d,%d)", method.c_str(), arguments, outputs);
        ClassRecord* found_in = nullptr;
        int32_t index = find_method_index(searched, &found_in, signature, ProcedureTable, procedure_count, false,
                                          false);
        if (index < 0) continue;
        target.index = index;
        bool on_self = object.empty() || object == "SELF" || object == "SELF$";
        // Examples: "M", "SELF.M" and "SELF$.M" call on SELF; "OBJ.M" calls on the object held in
        // "OBJ$".
        target.marker = in_inherited ? kInheritedCallMarker : on_self ? kSelfCallMarker : kObjectCallMarker;
        if (!on_self) target.prefix = object_variable(object) + ".";
        target.private_outside = !on_self && ProcedureTable[index]->private_;
        target.on_other_object = !on_self && !in_inherited;
        return target;
      }
    }
  }
  std::string base;
  // Examples: "OBJ.M" becomes "OBJ$.M", ".M" becomes "STACK.M", and "M" stays as it is.
  if (!object.empty()) base = object_variable(object) + "." + method;
  else if (!name.empty() && name[0] == '.') base = "STACK" + name;
  else base = name;
  // The first field of each try is passed on as find_procedure_index's fourth argument; the second
  // is the output count placed in the signature.
  const int32_t tries[4][2] = {{1, a}, {0, b}, {0, a}, {0, b}};
  for (const auto& attempt : tries) {
    std::snprintf(signature, sizeof signature, "%s(%d,%d)", base.c_str(), arguments, attempt[1]);
    int32_t index = find_procedure_index(signature, ProcedureTable, procedure_count, attempt[0], false, false);
    if (index != -1) {
      target.index = index;
      return target;
    }
  }
  return target;
}

// Counts read from the numbers of a signature "NAME(in,out)".
void signature_counts(const char* signature, int32_t* inputs, int32_t* outputs) {
  // Example: "FOO(3,1)" gives 3 and 1, since atoi stops at the comma. No "(" gives 0 and 0, and a
  // missing comma leaves the outputs at 0.
  const char* open = std::strchr(signature, '(');
  *inputs = 0;
  *outputs = 0;
  if (open == nullptr) return;
  *inputs = std::atoi(open + 1);
  if (const char* comma = std::strchr(open, ',')) *outputs = std::atoi(comma + 1);
}

// A call of the word at *input, or of called_name (an object's method) when given.
void compile_call(char** source, char* kind, CodeListNode** input, CodeListNode** output,
                  const std::string* called_name) {
  CodeListNode* word = *input;
  // A method named through called_name is never a built-in; otherwise a non-negative
  // last_builtin_index makes the word one.
  const int32_t builtin = called_name ? -1 : last_builtin_index;
  // Saved before the arguments are compiled, so the flag is cleared only after this call's own
  // lookup.
  const bool inherited_call = in_inherited;
  // An empty output gets a no-op word, so there is a node to insert stack marks after.
  if (*output == nullptr) emit_word(output, "__NOOP", word);
  // Words inserted after anchor come before the arguments written next, which is where stack marks
  // must go.
  CodeListNode* anchor = *output;
  const size_t pointers_before = offset_pointers.size();
  // The arguments' pending values are thrown away at the end; only the call's own results replace
  // them.
  const int32_t saved_pending = pending_outputs;
  // Built-ins include keyword statements, whose block, loop and declaration effects are written
  // before their arguments.
  if (builtin >= 0) keyword_statement(source, word, output);

  int32_t arguments = 0;
  // The end of the list still ends the statement: only the error stop abandons it.
  if (!read_token(*source, kind, input) && compile_error_count >= kTokenReaderErrorStop) return;
  // Arguments come only in parentheses; a loop, UNTIL or IF word without them has no condition and
  // is reported.
  if (*kind == '(') {
    compile_argument_list(source, kind, input, output, &arguments);
  } else if (word_is(word, Keyword::While) || word_is(word, Keyword::Foreach) ||
             word_is(word, Keyword::ForeachRev) || word_is(word, Keyword::For) || word_is(word, Keyword::Until) ||
             word_is(word, Keyword::If)) {
    compile_error(*source, "Expression expected", word);
  }
  // Results expected by default: one inside an expression, else the statement's target count; a
  // ":" count after the call overrides this.
  int32_t expected = in_expression ? 1 : target_count;
  read_result_count(source, kind, input, &expected);

  if (builtin >= 0) {
    BuiltinEntry* entry = builtin_entry(builtin);
    // A variadic built-in that asks for a stack mark gets it before its arguments.
    if (entry != nullptr && entry->variadic && entry->save_sp) emit_word_after(output, anchor, "__SAVESP", word);
    emit_word(output, word->text, word);
    // A built-in with a fixed count must get exactly param_count arguments.
    if (entry != nullptr && !entry->variadic && arguments != entry->param_count) {
      compile_error(*source, "Invalid number of input parameters", word);
    }
    // The built-in uses up its argument values; only its returned value, if any, stays pending.
    pending_outputs = saved_pending + (entry ? entry->returns_value : 0);
    return;
  }

  const std::string name = called_name ? *called_name : std::string(word->text);
  CallTarget target = find_call_target(source, name, arguments, expected, word);
  // Cleared once the lookup is done, so the next call is not treated as inherited.
  if (inherited_call) in_inherited = 0;
  if (target.private_outside) {
    compile_error(*source, "Cannot call a private proc or func outside it's class definition", word);
  }
  // An unresolved dotted name, or a method called on another object, becomes a call resolved at
  // run time through the object's variable.
  if (target.index == -1 || target.on_other_object) {
    if (name.find('.') != std::string::npos) {
      // The mark goes before the arguments, which are already written.
      emit_word_after(output, anchor, "__SAVESP2", word);
      // Example: "OBJ.M" is written as "OBJ$.M;1" in an expression with target_count 1, and as
      // "OBJ$.M;0" in a statement; ".M" keeps its leading dot.
      const std::string called = name[0] == '.' ? name : with_object_variable(name);
      // The count is the results the call keeps: none for a call standing as a statement,
      // whose result nothing takes.
      const int32_t kept = in_expression ? target_count : 0;
      emit_word(output, marked(kObjectCallMarker, called + ";" + std::to_string(kept)), word);
      // The results it keeps are values of the expression, as a script function's are: a
      // store inside an expression counts them as its right side's value.
      pending_outputs = saved_pending + kept;
    } else {
      // An unknown name without a dot has nothing to resolve at run time.
      compile_error(*source, "Proc or Func \"" + name + "\" not found", word);
      pending_outputs = saved_pending;
    }
    return;
  }
  int32_t inputs;
  int32_t outputs;
  bool variadic;
  bool function;
  std::string signature;
  // These procedures are described by their start node: the signature is its text past the first
  // four characters, and the counts are read from it.
  if (target.index < -1) {
    InstructionNode* start = foreign_procedure_start(target.index);
    const char* text = start && start->text ? start->text : "";
    signature = std::strlen(text) > 4 ? text + 4 : text;
    signature_counts(signature.c_str(), &inputs, &outputs);
    variadic = start && start->opcode == 84;
    function = outputs != 0;
  } else {
    ProcedureEntry* entry = ProcedureTable[target.index];
    inputs = entry->input_count;
    outputs = entry->output_count;
    variadic = entry->variadic;
    function = outputs != 0;
    signature = entry->signature;
    // Example: an entry "SUM(0,1)" called with 3 arguments is written as "SUM(3,1)".
    if (variadic) {
      // A variadic procedure is called with the count actually given.
      const char* open = std::strchr(entry->signature, '(');
      const char* comma = std::strchr(entry->signature, ',');
      if (open && comma) {
        signature = std::string(static_cast<const char*>(entry->signature), open) + "(" + std::to_string(arguments) + std::string(comma);
      }
    }
  }
  // A function and a variadic procedure each insert a stack mark before the arguments, so a
  // variadic function gets two.
  if (function) emit_word_after(output, anchor, "__SAVESP", word);
  if (variadic) emit_word_after(output, anchor, "__SAVESP", word);
  if (!variadic && arguments != inputs) compile_error(*source, "Invalid number of input parameters", word);
  // Element addresses taken in this call's arguments are errors; those recorded earlier in the
  // statement stay in the list.
  for (size_t index = pointers_before; index < offset_pointers.size(); ++index) {
    compile_error(*source, "Cannot pass offset pointers to proc or func!", offset_pointers[index]);
  }
  offset_pointers.resize(pointers_before);
  // The call word is the marker byte, then any object prefix, then the signature, for example
  // "OBJ$.M(1,0)" after kObjectCallMarker.
  emit_word(output, marked(target.marker, target.prefix + signature), word);
  pending_outputs = saved_pending;
  // A function's output count and a drop word follow the call. In an expression its outputs stay
  // pending as operand values; in a statement pending_outputs is reset to 0.
  if (outputs > 0) {
    emit_word(output, std::to_string(outputs), word);
    if (in_expression) {
      emit_word(output, "__DROPFCTSTACK", word);
      pending_outputs = saved_pending + outputs;
    } else {
      emit_word(output, "__DROPALLFCTSTACK", word);
      pending_outputs = 0;
    }
  }
}

// An operator word; marked as the operator of the target written before it when it takes
// that target (not when it works on an element the target's offsets reached).
std::string operator_word(const char* text, bool takes_target) {
  return takes_target ? marked(kTargetOperatorMarker, text) : std::string(text);
}

// Compound assignments, "++" and "--" after the target already written (an 0xF9 word when
// takes_target is set).
bool compile_update(char** source, char* kind, CodeListNode** input, CodeListNode** output, bool takes_target) {
  // Returns false, writing nothing, when the word is neither a step nor a compound operator, so
  // the caller can try other forms.
  CodeListNode* op = *input;
  // "++" and "--" take no right side; in an expression a push word comes first, and the result
  // counts as one more pending value.
  if (*kind == 'p' || *kind == 'm') {
    if (in_expression) {
      emit_word(output, "__SET_PUSH", op);
      ++pending_outputs;
    }
    emit_word(output, operator_word(op->text, takes_target), op);
    read_token(*source, kind, input);
    return true;
  }
  // A '$' word other than "=" is a compound operator such as "+="; its right side is compiled
  // before the operator word.
  if (*kind == '$' && !word_is(op, Keyword::Assign)) {
    // With nothing after the operator, true is still returned, so the caller writes no second
    // error.
    if (!read_token(*source, kind, input)) return true;
    // The operator uses up the right side's values, so the count returns to the saved value, plus
    // one in an expression for the pushed result.
    int32_t saved = pending_outputs;
    compile_expression(source, kind, input, output, false);
    if (in_expression) {
      emit_word(output, "__SET_PUSH", op);
      pending_outputs = saved + 1;
    } else {
      pending_outputs = saved;
    }
    emit_word(output, operator_word(op->text, takes_target), op);
    // A split stores its earlier pieces into the targets written before its own: the word
    // after it counts them, so that it takes those cells and nothing an enclosing
    // expression or a caller has pending.
    if (word_is(op, Keyword::DivideAssign)) emit_word(output, std::to_string(in_expression ? 0 : target_count - 1), op);
    return true;
  }
  return false;
}

// "=" after the targets already written (the last an 0xFB word when takes_target is set):
// the right side, then the assignment word.
void compile_assignment(char** source, char* kind, CodeListNode** input, CodeListNode** output,
                        bool takes_target) {
  CodeListNode* op = *input;
  // Saved so the right side's values, counted from zero, can be checked and then left out of the
  // statement's total.
  const int32_t saved = pending_outputs;
  const int32_t targets = target_count;
  // With nothing after "=", the operator is not written and the targets stay counted.
  if (!read_token(*source, kind, input)) return;
  // Inside an expression an assignment stores one value and yields it: the right side must give at
  // least one value, and the result counts as one pending value.
  if (in_expression) {
    pending_outputs = 0;
    compile_expression(source, kind, input, output, false);
    if (pending_outputs < 1) {
      compile_error(*source, "Invalid number of output arguments (" + std::to_string(pending_outputs) + ")", op);
    }
    emit_word(output, "__SET_PUSH", op);
    emit_word(output, operator_word(op->text, takes_target), op);
    pending_outputs = saved + 1;
    return;
  }
  pending_outputs = 0;
  // Several targets ("A$, B$ = 1, 2") take a right side separated by commas, followed by the
  // target count and "M=". Example: two targets with three values is an error, while one value is
  // not reported here.
  if (targets > 1) {
    emit_word(output, "__SAVESP", op);
    while (true) {
      compile_expression(source, kind, input, output, false);
      if (*kind != ',') break;
      if (!read_token(*source, kind, input)) break;
    }
    if (pending_outputs > targets) {
      compile_error(*source, "Invalid number of output arguments (" + std::to_string(pending_outputs) + ")", op);
    }
    emit_word(output, std::to_string(targets), op);
    emit_word(output, "M=", op);
  } else {
    // A single target takes one expression; more than one value is an error, and none is not
    // reported here.
    compile_expression(source, kind, input, output, false);
    if (pending_outputs > 1) {
      compile_error(*source, "Invalid number of output arguments (" + std::to_string(pending_outputs) + ")", op);
    }
    emit_word(output, operator_word(op->text, takes_target), op);
  }
  pending_outputs = saved;
  // Back to one target, so the next statement counts its comma-separated targets from the start.
  target_count = 1;
}

void compile_variable_statement(char** source, char* kind, CodeListNode** input, CodeListNode** output) {
  CodeListNode* word = *input;
  // Kind 'v' is the address form: the first character is dropped from the name, and "__VARADDR"
  // follows the name when it is read.
  const bool address = *kind == 'v';
  const std::string name = address ? std::string(word->text + 1) : std::string(word->text);
  last_variable_name = name;
  // Only names ending in "$" are declared or checked; in a declaration they are recorded at the
  // current block depth.
  if (!name.empty() && name.back() == '$') {
    uint32_t hash = hash_name_text(name.c_str());
    if (declaration_mode != 0) {
      declare_name(hash, block_depth);
    } else if (warn_globals && !is_declared_name(hash) &&
               (name.find('.') == std::string::npos || warn_dotted_names)) {
      compile_warning(*source, "Variable is not defined as local, it might be used as global", word);
    }
  }
  // The name is the last word. In an expression it is read as one more pending value; in a
  // declaration only the name is written, with no pending value; otherwise nothing is written.
  if (!read_token(*source, kind, input)) {
    if (in_expression || declaration_mode) {
      emit_word(output, name, word);
      if (address) emit_word(output, "__VARADDR", word);
      if (!declaration_mode) ++pending_outputs;
    }
    return;
  }

  if (*kind == 'F' && !address && *input != nullptr && (*input)->text[0] == '.') {
    // "obj$.method(...)": a method call on the object the variable holds.
    const std::string object = name.back() == '$' ? name.substr(0, name.size() - 1) : name;
    const std::string called = object + (*input)->text;
    compile_call(source, kind, input, output, &called);
    return;
  }
  if (*kind == '[') {
    // An element: the variable with its offsets, then what is done with it. A target's
    // first offset is its operator; what follows works on the element it reached.
    const bool is_target = !(in_expression && !address);
    CodeListNode* target = emit_word(output, is_target ? marked(kUpdateTargetMarker, name) : name, word);
    CodeListNode* offset = compile_element_offset(address, source, kind, input, output);
    // The first offset word gets the operator marker, so the code generator pairs it with this
    // target.
    if (is_target && offset) code_list_set_text(offset, marked(kTargetOperatorMarker, offset->text).c_str());
    // Recorded so an enclosing call can refuse element addresses as arguments.
    if (address) offset_pointers.push_back(word);
    // Each dotted member after an element writes its name in quotes and "__OFFSETVAR"; a "[" after
    // it adds an offset of its own. Example: "A$[1].X" writes the quoted X after A$'s offset.
    while (*kind == 'O' && *input != nullptr && (*input)->text[0] == '.') {
      CodeListNode* member = *input;
      emit_word(output, std::string("\"") + (member->text + 1) + "\"", member);
      emit_word(output, "__OFFSETVAR", member);
      if (!read_token(*source, kind, input)) break;
      if (*kind == '[') compile_element_offset(false, source, kind, input, output);
    }
    if (*kind == '$' && word_is(*input, Keyword::Assign)) {
      compile_assignment(source, kind, input, output, false);
      return;
    }
    if (compile_update(source, kind, input, output, false)) return;
    if (in_expression) {
      // A read (an element's address): the variable word and its offset stay plain.
      if (is_target) {
        code_list_set_text(target, name.c_str());
        // Skipping the first character removes the marker byte added above.
        if (offset) code_list_set_text(offset, offset->text + 1);
      }
      ++pending_outputs;
      return;
    }
    // In a statement an element must be assigned or updated.
    compile_error(*source, "Missing = ++ -- statement", *input);
    return;
  }

  // A plain store target: "NAME = ...", or any name while declaring in mode 1. A declaration
  // without "=" writes only the marked name.
  if ((*kind == '$' && word_is(*input, Keyword::Assign)) || declaration_mode == 1) {
    emit_word(output, marked(kStoreTargetMarker, name), word);
    if (*kind == '$' && word_is(*input, Keyword::Assign)) compile_assignment(source, kind, input, output, true);
    return;
  }
  // A compound operator or a step right after a plain name updates that variable.
  if (*kind == '$' || *kind == 'p' || *kind == 'm') {
    emit_word(output, marked(kUpdateTargetMarker, name), word);
    compile_update(source, kind, input, output, true);
    return;
  }
  // Anywhere else inside an expression or an argument list, a bare name is a value.
  if (in_expression || in_argument_list) {
    emit_word(output, name, word);
    if (address) emit_word(output, "__VARADDR", word);
    ++pending_outputs;
    return;
  }
  // A comma in a statement means more targets follow; compile_assignment later reads target_count
  // to store them all.
  if (*kind == ',') {
    emit_word(output, marked(kStoreTargetMarker, name), word);
    ++target_count;
    return;
  }
  compile_error(*source, "Missing = [ ++ -- statement", *input);
}

// "&NAME": the address of a procedure.
void compile_procedure_address(char** source, char* kind, CodeListNode** input, CodeListNode** output) {
  CodeListNode* word = *input;
  std::string name = word->text + 1;
  std::string text = "&" + name;
  // Only names without a dot are looked up; a dotted one is written as typed.
  if (name.find('.') == std::string::npos) {
    int32_t index = -1;
    // Methods of the current class are searched first, then global procedures.
    if (current_class != nullptr) {
      ClassRecord* found_in = nullptr;
      index = find_method_index(current_class, &found_in, name.c_str(), ProcedureTable, procedure_count, true, false);
    }
    if (index < 0) index = find_procedure_index(name.c_str(), ProcedureTable, procedure_count, 0, true, false);
    // A found procedure is written with its full signature, e.g. "&FOO" becomes "&FOO(1,0)"; an
    // index below -1 keeps the name as typed with no error.
    if (index >= 0) {
      text = std::string("&") + ProcedureTable[index]->signature;
    } else if (index == -1) {
      compile_error(*source, "Proc or Func \"" + name + "\" not defined", word);
    }
  }
  emit_word(output, text, word);
  // The address is one value.
  ++pending_outputs;
  read_token(*source, kind, input);
}

void compile_prefix_step(char** source, char* kind, CodeListNode** input, CodeListNode** output) {
  CodeListNode* op = *input;
  // In an expression the pushed result of the step counts as one pending value.
  if (in_expression) {
    emit_word(output, "__SET_PUSH", op);
    ++pending_outputs;
  }
  if (!read_token(*source, kind, input)) return;
  // Only a variable ('O') may follow a prefix "++" or "--"; otherwise the step word is left
  // without a target.
  if (*kind != 'O') {
    compile_error(*source, "Variable expected", *input);
    return;
  }
  emit_word(output, marked(kUpdateTargetMarker, (*input)->text), *input);
  // Written after the marked variable, so the code generator pairs the step with it; op decides
  // between the increment and the decrement form.
  emit_word(output, marked(kTargetOperatorMarker, *kind == 'p' || word_is(op, Keyword::Increment) ? "++2" : "--2"),
            op);
  read_token(*source, kind, input);
}

}  // namespace

bool is_declared_name(uint32_t hash) {
  for (const DeclaredName& name : declared_names) {
    // A name counts only when it was declared at a depth no greater than the current block depth.
    if (name.hash == hash && name.depth <= block_depth) return true;
  }
  return false;
}

// Duplicates are kept; each copy is removed along with its depth.
void declare_name(uint32_t hash, int32_t depth) { declared_names.push_back({hash, depth}); }

// Also clears the foreign procedures and the token reader, so declared names, open blocks and the
// namespace stack start empty.
void statement_compiler_reset() {
  pending_outputs = 0;
  foreign_procedures_clear();
  in_expression = 0;
  in_argument_list = 0;
  first_op_written = 0;
  block_depth = 0;
  crt::free(current_signature);
  current_signature = nullptr;
  declaration_mode = 0;
  target_count = 1;
  class_header_open = 0;
  override_next = 0;
  declared_names.clear();
  namespace_depth = 0;
  method_outside_class = false;
  offset_pointers.clear();
  last_variable_name.clear();
  token_reader_reset();
}

// The END of such a method clears this flag and current_class.
void set_method_outside_class(bool outside) { method_outside_class = outside; }

void compile_statement(char** source, char* kind, CodeListNode** input, CodeListNode** output) {
  CodeListNode* word = *input;
  if (word == nullptr) return;
  // At statement level, "FIRST_OP" is written once before the first word after any of the kinds
  // listed below. Those kinds clear the flag; the '`' word and the declaration keywords do not
  // trigger the write.
  if (!in_argument_list && !in_expression) {
    // The kind != 0 test is needed because strchr also finds the string's terminating zero.
    if (std::strchr("1234ekES", *kind) != nullptr && *kind != 0) {
      first_op_written = 0;
    } else if (!(*kind == '`' || word_is(word, Keyword::Global) || word_is(word, Keyword::ForceGlobal) ||
                 word_is(word, Keyword::Local) || word_is(word, Keyword::Public) ||
                 word_is(word, Keyword::Private)) &&
               !first_op_written) {
      emit_word(output, "FIRST_OP", word);
      first_op_written = 1;
    }
  }
  switch (*kind) {
    case '\n':
      // A line end ends the statement: pending values are dropped, and *input is cleared so the
      // caller stops.
      pending_outputs = 0;
      *input = nullptr;
      return;
    case '(': {
      int32_t count = 0;
      compile_argument_list(source, kind, input, output, &count);
      return;
    }
    case ')':
      compile_error(*source, "Opening ( is missing", word);
      read_token(*source, kind, input);
      return;
    case '+':
    case '-': {
      // A leading sign is compiled as 0, the operand, then the sign, so "-A$" gives "0 A$ -",
      // counted as one value.
      const int32_t saved = pending_outputs;
      emit_word(output, "0", word);
      if (!read_token(*source, kind, input)) return;
      const uint8_t saved_expression = in_expression;
      in_expression = 1;
      compile_statement(source, kind, input, output);
      in_expression = saved_expression;
      emit_word(output, word->text, word);
      pending_outputs = saved + 1;
      return;
    }
    case ',':
      read_token(*source, kind, input);
      return;
    case '1': case '2': case '3': case '4': case 'e': case 'E': case 'k':
      compile_procedure_definition(source, kind, input, output);
      return;
    // The '@' word is written after its operand, which is compiled first as a statement.
    case '@': {
      if (!read_token(*source, kind, input)) return;
      compile_statement(source, kind, input, output);
      emit_word(output, word->text, word);
      return;
    }
    // These kinds write nothing and leave *input on the same word.
    case 'N':
    case '~':
      return;
    // These words take an expression and are written after it, in postfix order.
    case 'A': case 'R': case 'a': case 'r': case 'x': {
      if (!read_token(*source, kind, input)) return;
      compile_expression(source, kind, input, output, false);
      emit_word(output, word->text, word);
      return;
    }
    case 'F':
      compile_call(source, kind, input, output);
      return;
    case 'O':
    case 'v':
      compile_variable_statement(source, kind, input, output);
      return;
    case 'S': case 's': case 'o': case 'y': case 'i':
      compile_class_statement(source, kind, input, output);
      return;
    // A namespace opening: its word and name are written, and the name's hash becomes
    // current_namespace until the closing word.
    case 'U': {
      emit_word(output, word->text, word);
      if (!read_token(*source, kind, input)) return;
      emit_word(output, (*input)->text, *input);
      if (namespace_depth >= kNamespaceStackSize) {
        compile_error(*source, "Namespaces nested too deeply", *input);
      } else {
        namespace_stack[namespace_depth++] = current_namespace;
        current_namespace = (*input)->hash;
      }
      read_token(*source, kind, input);
      return;
    }
    case 'u':
      emit_word(output, word->text, word);
      // A closing word with no namespace open falls back to namespace 0.
      current_namespace = namespace_depth > 0 ? namespace_stack[--namespace_depth] : 0;
      read_token(*source, kind, input);
      return;
    case 'V': {
      emit_word(output, word->text, word);
      ++pending_outputs;
      // Inside a STRUCT, a quoted literal names a member of the last variable and is declared in
      // upper case. Example: last variable "P$" and the literal "x" declare "P.X$".
      if (declaration_mode == 2 && word->text[0] == '"' && !last_variable_name.empty()) {
        std::string member(word->text + 1);
        if (!member.empty() && member.back() == '"') member.pop_back();
        for (char& c : member) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string structure = last_variable_name.substr(0, last_variable_name.size() - 1);
        declare_name(hash_name_text((structure + "." + member + "$").c_str()), block_depth);
      }
      read_token(*source, kind, input);
      return;
    }
    case 'l':
      compile_procedure_address(source, kind, input, output);
      return;
    case '[':
      // The element count returned for the array literal replaces pending_outputs.
      pending_outputs = compile_array_literal(source, kind, input, output);
      return;
    case ']':
      compile_error(*source, "Opening [ is missing", word);
      read_token(*source, kind, input);
      return;
    case '`': {
      // The next word, without its quotes and cut at the first comma, becomes the name used in
      // messages; a word shorter than two characters leaves *source null.
      if (!read_token(*source, kind, input)) return;
      std::string name = (*input)->text;
      if (!name.empty() && name[0] == '"') name.erase(0, 1);
      if (!name.empty() && name.back() == '"') name.pop_back();
      name = name.substr(0, name.find(','));
      // The old name is freed, so *source must be a heap string.
      crt::free(*source);
      *source = std::strlen((*input)->text) < 2 ? nullptr : crt::_strdup(name.c_str());
      read_token(*source, kind, input);
      return;
    }
    case 'm':
    case 'p':
      compile_prefix_step(source, kind, input, output);
      return;
    // A namespace for one statement: the following statement is compiled under the named
    // namespace, then the previous one is restored.
    case 'n': {
      emit_word(output, word->text, word);
      if (!read_token(*source, kind, input)) return;
      emit_word(output, (*input)->text, *input);
      const uint32_t saved_namespace = current_namespace;
      current_namespace = (*input)->hash;
      if (read_token(*source, kind, input)) compile_statement(source, kind, input, output);
      current_namespace = saved_namespace;
      return;
    }
    default:
      compile_error(*source, "Syntax error", word);
      read_token(*source, kind, input);
      return;
  }
}

// Appends a word after *output, moves *output to it and returns it; the word carries node's file,
// line and column, or none when node is null.
CodeListNode* emit_word(CodeListNode** output, const std::string& text, const CodeListNode* node) {
  code_list_append(output, text.c_str(), node ? node->file_name : nullptr, node ? node->line : 0,
                   node ? node->column : 0);
  return *output;
}

CodeListNode* emit_word_after(CodeListNode** output, CodeListNode* anchor, const std::string& text,
                              const CodeListNode* node) {
  // At the end of the list this is an ordinary append that moves *output; otherwise the word goes
  // after anchor through a copy of the pointer, so *output does not move.
  if (anchor == *output) return emit_word(output, text, node);
  CodeListNode* cursor = anchor;
  code_list_append(&cursor, text.c_str(), node ? node->file_name : nullptr, node ? node->line : 0,
                   node ? node->column : 0);
  return cursor;
}

void compile_error(const char* source, const std::string& message, const CodeListNode* node) {
  // Past the end of the words, the last word read names the place.
  report_compile_message(source, message.c_str(), node ? node : last_word_read, -1, false);
}

void compile_warning(const char* source, const std::string& message, const CodeListNode* node) {
  // The same report as an error, flagged as a warning; a null node is passed on as is.
  report_compile_message(source, message.c_str(), node, -1, true);
}

std::string marked(uint8_t marker, const std::string& text) {
  // Example: marked(kStoreTargetMarker, "A$") is the byte 0xFB followed by "A$".
  return std::string(1, static_cast<char>(marker)) + text;
}
