// Procedure definitions (modifiers, header words, parameters, the procedure table) and
// the class statements: #CLASS, #OBJECT, class typing, #ENDCLASS and #INHERITED.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/frontend/statement_internal.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/keywords.h"
#include "foundation/hashes.h"
#include "platform/kernel/memory.h"
#include "vm/builtin_registry.h"

namespace {

// Returns a copy made with crt::_strdup; the code below releases these copies with crt::free, for
// example an entry's signature when the entry is not kept.
char* heap_copy(const std::string& text) { return crt::_strdup(text.c_str()); }

// Wraps text in double quotes. The class name is emitted in this form by #OBJECT and by class
// typing.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A procedure named like a built-in: a call of the bare name always runs the built-in, so
// a procedure outside any class is reached only through its address or by name at run
// time (getproc, call), and a method only on an object (obj.name). Those uses stay legal,
// so this is a warning, written on standard error whatever the warning switch says: the
// run would otherwise just miss the procedure. owner: the method's class, null outside one.
void warn_of_builtin_name(const char* source, const CodeListNode* name_word, const std::string& name,
                          const ClassRecord* owner) {
  // The name is looked up by its hash. No matching built-in means no clash, so nothing is
  // reported.
  const BuiltinEntry* builtin = builtin_entry(find_builtin_by_hash(hash_name_text(name.c_str())));
  if (builtin == nullptr) return;
  // The library flag only changes the wording, so a declared library function and an internal
  // built-in give the same warning.
  const char* kind = builtin->library ? "declared function" : "built-in";
  std::string message = "Proc or Func \"" + name + "\" has the name of the " + kind + " " + builtin->name +
                        ": a call of " + name;
  if (owner != nullptr) message += std::string(" inside class ") + owner->name;
  message += std::string(" runs the ") + kind + ", never this " + (owner != nullptr ? "method" : "procedure");
  compile_warning(source, message, name_word);
  // The file name falls back to the source name, then to an empty string. Line and column are cast
  // to int to match %d.
  std::fprintf(stderr, "** warning ** (%s) %s at '%s' (%d,%d)\n",
               name_word->file_name ? name_word->file_name : source ? source : "", message.c_str(), name_word->text,
               static_cast<int>(name_word->line), static_cast<int>(name_word->column));
}

// Gives the procedure name that is stored inside a class. For example, class SQ and procedure DRAW
// give "__CLASSCODE_SQ.DRAW".
std::string class_code_name(const std::string& class_name, const std::string& procedure) {
  return "__CLASSCODE_" + class_name + "." + procedure;
}

// The class main code's header word: its marker and three spaces.
std::string class_main_header(const std::string& class_name) {
  // Byte 0xE9 is what procedure_header_marker returns for a plain PROC that is neither forward nor
  // variadic. The three spaces fill the private, output-count (32 + 0 outputs) and force-link
  // slots that compile_procedure_definition writes. So the main code looks like a public PROC with
  // 0 inputs and 0 outputs.
  return std::string(1, static_cast<char>(0xE9)) + "   " + class_code_name(class_name, "__INIT(0,0)");
}

}  // namespace

// Maps forward, variadic and whether there are outputs onto one byte per combination. A procedure
// counts as a function when output_count is nonzero. For example, a forward NFUNC gives 0xEF and a
// full PROC gives 0xE9.
uint8_t procedure_header_marker(const ProcedureEntry* entry) {
  const bool function = entry->output_count != 0;
  if (entry->forward) {
    if (entry->variadic) return function ? 0xEF : 0xEB;
    return function ? 0xE7 : 0xE8;
  }
  if (entry->variadic) return function ? 0xC4 : 0xEA;
  return function ? 0xEC : 0xE9;
}

// Reads FORWARD, OVERRIDE, PUBLIC, PRIVATE and FORCELINK in any order before the keyword.
void read_procedure_modifiers(char** source, char* kind, CodeListNode** input, ProcedureEntry* entry) {
  // Modifiers may repeat and come in any order. A later PUBLIC or PRIVATE overrides an earlier
  // one. The loop stops at the first other word or when the reader runs out.
  while (*input != nullptr && (*kind == '3' || *kind == '4' || *kind == 'e' || *kind == 'E' || *kind == 'k')) {
    switch (*kind) {
      case '3': entry->forward = 1; break;
      case 'k': entry->force_link = 1; break;
      case '4':
        // OVERRIDE is stored in the global override_next, not in the entry. It is read by the
        // duplicate check below and then cleared.
        if (current_class != nullptr) {
          compile_error(*source, "OVERRIDE is not supported in a class definition", *input);
        } else {
          override_next = 1;
        }
        break;
      case 'E': entry->private_ = 1; break;
      case 'e': entry->private_ = 0; break;
    }
    if (!read_token(*source, kind, input)) return;
  }
}

void compile_procedure_definition(char** source, char* kind, CodeListNode** input, CodeListNode** output) {
  // Nesting is reported, but compilation of the definition goes on so that later errors still
  // show.
  if (block_depth > 0) compile_error(*source, "Func or Proc definition cannot be embedded", *input);
  // Zero-filled memory means every flag starts off. On each path where the table does not keep the
  // entry, it is freed here.
  auto* entry = static_cast<ProcedureEntry*>(crt::calloc(1, sizeof(ProcedureEntry)));
  if (entry == nullptr) return;
  entry->namespace_hash = current_namespace;
  // Methods default to private. Outside a class, procedures default to public.
  entry->private_ = current_class != nullptr ? 1 : 0;
  read_procedure_modifiers(source, kind, input, entry);
  // Only a definition with a body opens a block. A forward declaration has no body to close.
  if (!entry->forward) ++block_depth;
  CodeListNode* keyword = *input;
  if (keyword == nullptr || (*kind != '1' && *kind != '2')) {
    compile_error(*source, "PROC or FUNC statement expected", keyword);
    crt::free(entry);
    if (keyword != nullptr) read_token(*source, kind, input);
    return;
  }
  // The first procedure in a class ends the class main code with END, once per class.
  if (current_class != nullptr && class_header_open) {
    emit_word(output, "END", keyword);
    class_header_open = 0;
  }
  // Kind '1' is PROC and kind '2' is FUNC. A FUNC starts with one output, which a ":n" suffix can
  // change.
  const bool is_proc = *kind == '1';
  if (!is_proc) entry->output_count = 1;
  if (keyword->text[0] == 'N') {
    entry->variadic = 1;
    override_next = 0;
  }
  if (!read_token(*source, kind, input)) {
    crt::free(entry);
    return;
  }
  CodeListNode* name_word = *input;
  std::string name = name_word->text;
  // Inside a class, CREATE must be a private NPROC and DESTROY must be a private PROC. The name is
  // then prefixed, so DRAW in class SQ becomes __CLASSCODE_SQ.DRAW.
  if (current_class != nullptr) {
    if (name == "CREATE") {
      if (!entry->variadic) compile_error(*source, "Create proc definition must be NPROC", name_word);
      if (!entry->private_) compile_error(*source, "Create proc definition must be private", name_word);
    } else if (name == "DESTROY") {
      if (!is_proc || entry->variadic) compile_error(*source, "Destroy proc definition must be PROC", name_word);
      if (!entry->private_) compile_error(*source, "Destroy proc definition must be private", name_word);
    }
    if (!entry->forward) warn_of_builtin_name(*source, name_word, name, current_class);
    name = class_code_name(current_class->name, name);
  } else if (size_t dot = name.find('.'); dot != std::string::npos) {
    std::string class_name = name.substr(0, dot);
    ClassRecord* record = find_class_record(hash_name_text(class_name.c_str()));
    if (record == nullptr) {
      compile_error(*source, "Class \"" + class_name + "\" not found", name_word);
    } else if (!entry->forward) {
      current_class = record;
      set_method_outside_class(true);
      warn_of_builtin_name(*source, name_word, name.substr(dot + 1), record);
    }
    name = "__CLASSCODE_" + name;
  } else if (!entry->forward) {
    warn_of_builtin_name(*source, name_word, name, nullptr);
  }
  // Taken after the increment, so the parameters and implicit names belong to the body's block.
  const int32_t depth = block_depth;
  // Written with four placeholder characters. The real prefix is filled in once the input and
  // output counts are known.
  CodeListNode* header = emit_word(output, std::string(4, ' ') + name, name_word);
  if (current_class != nullptr) {
    declare_name(hash_name_text("SELF$"), depth);
    declare_name(hash_name_text("OBJECTNAME$"), depth);
  }
  if (entry->variadic) declare_name(hash_name_text("ARGS$"), depth);

  std::vector<CodeListNode*> parameters;
  read_token(*source, kind, input);
  // Each parameter must be a variable word, with parameters separated by commas. After a
  // parameter, any word other than a comma ends the list.
  if (*kind == '(') {
    if (entry->variadic) compile_error(*source, "Cannot specify parameters for NPROC or NFUNC", *input);
    while (read_token(*source, kind, input)) {
      if (*kind == ')') break;
      if (*kind == 'O') {
        parameters.push_back(*input);
      } else {
        compile_error(*source, "Variable expected", *input);
      }
      if (!read_token(*source, kind, input)) break;
      if (*kind == ',') continue;
      break;
    }
    if (*kind == ')') {
      read_token(*source, kind, input);
    } else {
      compile_error(*source, "Closing ) missing", *input);
    }
  }
  entry->input_count = static_cast<uint8_t>(parameters.size());
  if (!entry->forward) {
    // Emitted last parameter first, so (A, B) writes B then A.
    for (size_t index = parameters.size(); index-- > 0;) {
      declare_name(parameters[index]->hash, depth);
      emit_word(output, parameters[index]->text, parameters[index]);
    }
  }
  // A colon followed by a number sets the output count, so FUNC F(A):3 has 3 outputs. A PROC may
  // not take this suffix.
  if (*kind == 'C') {
    CodeListNode* colon = *input;
    if (read_token(*source, kind, input) && *kind == 'V' && (*input)->text[0] >= '0' && (*input)->text[0] <= '9') {
      if (is_proc) {
        compile_error(*source, "Cannot assign multiple outputs on a PROC or a NPROC!", *input);
      } else {
        entry->output_count = static_cast<uint8_t>(std::atoi((*input)->text));
      }
      read_token(*source, kind, input);
    } else {
      compile_error(*source, "Numeric value expected", *input ? *input : colon);
    }
  }
  // Only a body gets a declaration end. Variadic procedures use the second form.
  if (!entry->forward) emit_word(output, entry->variadic ? "__ENDDECL2" : "__ENDDECL", name_word);

  std::string signature;
  // Main and WinMain keep their bare names. Others carry their counts, so F with two inputs and
  // one output is "F(2,1)".
  if (is_keyword(name_word->hash, Keyword::Main) || is_keyword(name_word->hash, Keyword::WinMain)) {
    signature = name;
  } else {
    signature = name + "(" + std::to_string(entry->input_count) + "," + std::to_string(entry->output_count) + ")";
  }
  // The prefix has four characters: the marker, '_' when private, the character 32 plus the output
  // count (3 outputs gives '#'), and 0xA2 when force-linked.
  std::string header_text;
  header_text += static_cast<char>(procedure_header_marker(entry));
  header_text += entry->private_ ? '_' : ' ';
  header_text += static_cast<char>(32 + entry->output_count);
  header_text += entry->force_link ? static_cast<char>(0xA2) : ' ';
  code_list_set_text(header, (header_text + signature).c_str());
  entry->signature = heap_copy(signature);
  // current_signature tracks only the procedure whose body is being compiled. The previous copy is
  // freed first.
  if (!entry->forward) {
    crt::free(current_signature);
    current_signature = heap_copy(signature);
  }

  // An exact match is looked for first. Failing that, a forward declaration with the same bare
  // name but other counts is found, so the mismatch gets reported.
  int32_t existing = find_procedure_index(signature.c_str(), ProcedureTable, procedure_count, 1, false, false);
  if (existing < 0) {
    // A forward declaration of the same name promises the counts.
    std::string bare = signature.substr(0, signature.find('('));
    int32_t named = find_procedure_index(bare.c_str(), ProcedureTable, procedure_count, 0, true, false);
    if (named >= 0 && ProcedureTable[named]->forward) existing = named;
  }
  // For a new name, the table takes ownership of the entry. If adding fails, the entry is freed.
  if (existing < 0) {
    if (procedure_table_add(entry) < 0) {
      crt::free(entry->signature);
      crt::free(entry);
    }
    return;
  }
  // The table keeps the old entry, and the new one is always freed. A repeat is an error unless
  // the old entry was forward or OVERRIDE was given. A second forward declaration drops its
  // header. A body after a forward declaration clears the forward flag.
  ProcedureEntry* old = ProcedureTable[existing];
  if (old->input_count != entry->input_count || old->output_count != entry->output_count) {
    compile_error(*source, "Different proc or func \"" + name + "\" declaration", name_word);
  } else if (!old->forward && !override_next) {
    compile_error(*source,
                  std::string(entry->forward ? "Duplicate forward proc or func \"" : "Duplicate proc or func \"") +
                      name + "\"",
                  name_word);
  } else if (old->forward && entry->forward) {
    // If the header is the tail of the output, the tail moves back before the node is unlinked.
    if (*output == header) *output = header->prev;
    code_list_remove(header);
  } else if (old->forward) {
    old->forward = 0;
  }
  override_next = 0;
  crt::free(entry->signature);
  crt::free(entry);
}

namespace {

// An optional known class word (kind 'y') before the name makes that class the parent. The new
// record goes to the head of ClassList and becomes the current class.
void compile_class_definition(char** source, char* kind, CodeListNode** input, CodeListNode** output) {
  CodeListNode* directive = *input;
  emit_word(output, directive->text, directive);
  if (!read_token(*source, kind, input)) return;
  CodeListNode* name_word = *input;
  ClassRecord* parent = nullptr;
  if (*kind == 'y') {
    parent = find_class_record(name_word->hash);
    if (!read_token(*source, kind, input)) return;
    name_word = *input;
  }
  auto* record = static_cast<ClassRecord*>(crt::calloc(1, sizeof(ClassRecord)));
  if (record == nullptr) return;
  record->name = heap_copy(name_word->text);
  record->name_hash = name_word->hash;
  // Without a parent, parent_name is an empty string and parent_hash is 0.
  record->parent_name = heap_copy(parent ? parent->name : "");
  record->parent_hash = parent ? parent->name_hash : 0;
  record->next = ClassList;
  ClassList = record;
  current_class = record;
  set_method_outside_class(false);

  // Emits the parent and class names, then the main code header and its declaration end. The main
  // code is registered as a procedure with 0 inputs and 0 outputs.
  emit_word(output, parent ? parent->name : "", name_word);
  emit_word(output, record->name, name_word);
  emit_word(output, class_main_header(record->name), name_word);
  emit_word(output, "__ENDDECL", name_word);
  auto* entry = static_cast<ProcedureEntry*>(crt::calloc(1, sizeof(ProcedureEntry)));
  if (entry != nullptr) {
    entry->signature = heap_copy(class_code_name(record->name, "__INIT(0,0)"));
    entry->namespace_hash = current_namespace;
    if (procedure_table_add(entry) < 0) {
      crt::free(entry->signature);
      crt::free(entry);
    }
  }
  declare_name(hash_name_text("SELF$"), block_depth);
  declare_name(hash_name_text("OBJECTNAME$"), block_depth);
  // A derived class's main code first calls its parent's main code, through the marked call.
  if (parent != nullptr) {
    emit_word(output, marked(kInheritedCallMarker, class_code_name(parent->name, "__INIT(0,0)")), name_word);
  }
  // Left open until the first procedure or #ENDCLASS writes END.
  class_header_open = 1;
  first_op_written = 0;
  read_token(*source, kind, input);
}

// The emitted order is: quoted class, object variable, __class, __SAVESP2, any constructor
// arguments, variable, __classcreate.
void compile_object(char** source, char* kind, CodeListNode** input, CodeListNode** output) {
  if (!read_token(*source, kind, input)) return;
  CodeListNode* class_word = *input;
  emit_word(output, quoted(class_word->text), class_word);
  if (*kind != 'y') compile_error(*source, "Class \"" + std::string(class_word->text) + "\" not found", class_word);
  if (!read_token(*source, kind, input)) return;
  CodeListNode* object = *input;
  // The object lives in a variable of its name: "sq" is the variable SQ$.
  std::string variable = object->text;
  // Names already ending in '$' or '%' are kept, so "sq%" stays "sq%".
  if (variable.empty() || (variable.back() != '$' && variable.back() != '%')) variable += '$';
  emit_word(output, variable, object);
  emit_word(output, "__class", object);
  emit_word(output, "__SAVESP2", object);
  read_token(*source, kind, input);
  if (*kind == '(') {
    // The argument count is ignored, and pending_outputs is restored because the arguments go to
    // __classcreate rather than the statement.
    const int32_t saved = pending_outputs;
    int32_t arguments = 0;
    compile_argument_list(source, kind, input, output, &arguments);
    pending_outputs = saved;
  }
  emit_word(output, variable, object);
  emit_word(output, "__classcreate", object);
}

void compile_class_typing(char** source, char* kind, CodeListNode** input, CodeListNode** output) {
  CodeListNode* class_word = *input;
  if (find_class_record(class_word->hash) == nullptr) {
    compile_error(*source, "Class \"" + std::string(class_word->text) + "\" not defined", class_word);
  }
  if (!read_token(*source, kind, input)) return;
  if (*kind != '(') {
    compile_error(*source, "Expression expected", *input);
    return;
  }
  std::vector<CodeListNode*> variables;
  // Commas are skipped and non-variables are reported and skipped. An index after a variable is
  // reported and read past up to ']' or ')'.
  while (read_token(*source, kind, input) && *kind != ')') {
    if (*kind == ',') continue;
    if (*kind != 'O') {
      compile_error(*source, "Variable expected", *input);
      continue;
    }
    variables.push_back(*input);
    if (!read_token(*source, kind, input)) break;
    if (*kind == '[') {
      compile_error(*source, "Cannot classtype array here", *input);
      while (read_token(*source, kind, input) && *kind != ']' && *kind != ')') {
      }
      if (*kind == ']') read_token(*source, kind, input);
    }
    if (*kind == ')') break;
    if (*kind != ',') compile_error(*source, "Syntax error", *input);
  }
  if (*kind == ')') {
    read_token(*source, kind, input);
  } else {
    compile_error(*source, "Closing ) missing", *input);
  }
  // Decided once after the list, so every variable gets the same operation.
  const bool statement_ends = *kind == ';' || *kind == '\n';
  for (CodeListNode* variable : variables) {
    emit_word(output, quoted(class_word->text), class_word);
    emit_word(output, variable->text, variable);
    emit_word(output, statement_ends ? "__class2" : "__class3", variable);
  }
}

}  // namespace

// Any other kind is ignored, and the reader stays where it is.
void compile_class_statement(char** source, char* kind, CodeListNode** input, CodeListNode** output) {
  switch (*kind) {
    case 'S':
      compile_class_definition(source, kind, input, output);
      return;
    case 'o':
      compile_object(source, kind, input, output);
      return;
    case 'y':
      compile_class_typing(source, kind, input, output);
      return;
    case 's':
      // #ENDCLASS closes the class main code here only when no procedure already did.
      current_class = nullptr;
      if (class_header_open) emit_word(output, "END", *input);
      class_header_open = 0;
      read_token(*source, kind, input);
      return;
    case 'i':
      // Sets the in_inherited flag, then moves the reader past the #INHERITED word.
      in_inherited = 1;
      read_token(*source, kind, input);
      return;
  }
}
