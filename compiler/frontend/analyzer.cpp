// The source analyzer: reads a source character by character, cuts it into words
// (names, numbers, strings, operators), expands definitions and hands each word to the
// preprocessor before it goes into the word list.
#include "compiler/frontend/analyzer.h"

#include <cstring>
#include <string>

#include "foundation/code_list.h"
#include "compiler/constants.h"
#include "compiler/frontend/analyzer_state.h"
#include "foundation/compile_messages.h"
#include "foundation/conversion.h"
#include "foundation/hashes.h"
#include "foundation/numbers.h"
#include "platform/platform.h"

// Shared by every nested call of analyze_source, definition expansions included: the line counter,
// the start of the current line, the conditional levels, the table of included files and the
// expansion depth live here, and analyzer_reset rebuilds it.
AnalyzerState analyzer;
// analyzer_reset restores these same values and frees icon_file first, so the icon file text is
// owned here.
CompileOptions compile_options = {0, 0, 0, 1, 1, 1, nullptr};
uint8_t analyzer_assembler_mode = 0;
uint8_t declare_at_analysis = 1;
uint8_t line_has_content = 0;
// Holds the definition whose value is being analyzed; snprintf cuts a longer name to 255
// characters.
char expanding_definition_name[256] = {};

int32_t (*external_function_declare_hook)(const char*, const char*, const char*, int32_t, int32_t, int32_t,
                                          int32_t, uint8_t) = nullptr;
void (*import_type_library_hook)(const char*, const char*) = nullptr;
const char* (*library_path_element)(int32_t) = nullptr;

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// '&', '.', '_', '#' and backslash continue a name, so "A.B" is one word; a '#' followed by a
// digit is taken as character codes before this test is reached.
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || (c && std::strchr("&._#\\", c)); }
bool is_hex_letter(char c) { return c && std::strchr("XABCDEFxabcdef", c) != nullptr; }
// Hex letters and 'X' count as number characters, so "0x1F" and "1e5" are each one word.
bool is_number_char(char c) { return is_digit(c) || c == '.' || is_hex_letter(c); }

// A literal's exponent without a sign is read as one with '+' ("1e20" as "1e+20"): the
// reading of a text as a number takes an exponent only with its sign.
void sign_exponent(std::string& number) {
  // A hex literal such as "0x1e5" has an 'e' that is a digit, so it is left as it is.
  if (number.size() > 1 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) return;
  const size_t exponent = number.find_first_of("eE");
  // Only an exponent followed by a digit gets the sign: "1e20" becomes "1e+20", while "1e-3" and a
  // bare "1e" stay unchanged.
  if (exponent != std::string::npos && exponent + 1 < number.size() && is_digit(number[exponent + 1])) {
    number.insert(exponent + 1, 1, '+');
  }
}

// A line ends at a CR, or at an LF that no CR precedes (sources written with LF only).
bool is_line_end(const char* text, int32_t index) {
  // The index == 0 test keeps text[-1] from being read. In a CR LF pair only the CR ends the line;
  // the LF is skipped as blank later and only moves line_start.
  return text[index] == '\r' || (text[index] == '\n' && (index == 0 || text[index - 1] != '\r'));
}

// Writes the translation of the character after a backslash.
void append_escape_char(char c, std::string& word) {
  // "\n" gives CR LF and "\l" a lone LF. Any other character gives nothing, and the caller still
  // skips both characters.
  switch (c) {
    case 'n': word += "\r\n"; break;
    case 'l': word += '\n'; break;
    case 'r': word += '\r'; break;
    case 't': word += '\t'; break;
    case '0': word += '\0'; break;
    case '\\': word += '\\'; break;
    case '"': word += '"'; break;
    case '}': word += '}'; break;
    default: break;
  }
}

// Takes the index of the next line's first character; columns are measured from it as end -
// line_start + 1.
void count_line(int32_t next_line_start) {
  ++analyzer.line;
  analyzer.line_start = next_line_start;
}

// String arguments of these directives lose their quotes (and braces).
bool bare_string_argument() {
  return analyzer.awaiting == Awaiting::Include || analyzer.awaiting == Awaiting::Import;
}

}  // namespace

// A depth of -1 means no #IFDEF is open; otherwise the innermost level's skip flag decides.
bool conditional_active() {
  return analyzer.conditional_depth == -1 || analyzer.levels[analyzer.conditional_depth].skip == 0;
}

// During a definition's expansion the overrides give every word the line and column of the name it
// replaces.
void insert_word(AnalyzerCall& call, const char* text, uint16_t column) {
  int32_t line = call.line_override != -1 ? call.line_override : analyzer.line;
  if (call.column_override != -1) column = static_cast<uint16_t>(call.column_override);
  const char* file = call.has_current_file ? call.current_file.c_str() : nullptr;
  code_list_append(call.cursor, text, file, static_cast<uint32_t>(line), column);
  line_has_content = 1;
}

// With a word in the list the message is placed at that word (index -1); otherwise it is placed at
// the character index.
void report_at_word(AnalyzerCall& call, const char* message) {
  const char* file = call.has_current_file ? call.current_file.c_str() : nullptr;
  CodeListNode* node = call.cursor ? *call.cursor : nullptr;
  report_compile_message(file, message, node, node ? -1 : call.index, false);
}

// The destructor and placement new rebuild the global state in place; the options must match their
// initializer above.
void analyzer_reset() {
  analyzer.~AnalyzerState();
  new (&analyzer) AnalyzerState();
  crt::free(compile_options.icon_file);
  compile_options = {0, 0, 0, 1, 1, 1, nullptr};
  line_has_content = 0;
  expanding_definition_name[0] = '\0';
  code_list_skip = 0;
  compile_constant_scope = 0;
}

// A path starting with a slash is copied as it is; any other path is joined to the folder of the
// running executable. For example, "lib\a.inc" next to "C:\bin\x.exe" gives "C:\bin\lib\a.inc".
// The caller frees the result.
char* resolve_program_relative_path(const char* path) {
  if (path == nullptr) return nullptr;
  if (path[0] == '\\' || path[0] == '/') return crt::_strdup(path);
  WCHAR module[261] = {};
  GetModuleFileNameW(nullptr, module, 261);
  char* narrow = to_narrow(module);
  std::string folder = narrow ? narrow : "";
  crt::free(narrow);
  size_t separator = folder.find_last_of("\\/");
  if (separator == std::string::npos) return crt::_strdup(path);
  folder.resize(separator + 1);
  return crt::_strdup((folder + path).c_str());
}

// Appends the words of text after cursor and returns the last node written. It calls itself for
// each definition's value, with the expansion depth raised.
CodeListNode* analyze_source(const char* file_name, const char* text, CodeListNode* cursor, int32_t quiet,
                             int32_t indent, int32_t line_override, int32_t column_override) {
  if (text == nullptr) return cursor;
  bool expanding = analyzer.expansion_depth > 0;
  if (!expanding && file_name != nullptr) {
    // A file already analyzed in the same namespace, or under namespace hash 0, is skipped whole.
    // Expansions pass the current file's name, so the check is made only outside them.
    uint32_t file_hash = hash_name_text(file_name);
    for (int32_t entry = 0; entry < analyzer.included_count; ++entry) {
      const IncludedFile& included = analyzer.included[entry];
      if (included.file_hash == file_hash &&
          (included.namespace_hash == analyzer.namespace_hash || included.namespace_hash == 0)) {
        return cursor;
      }
    }
    if (analyzer.included_count >= kIncludedFiles) {
      report_compile_message(file_name, "Too many included files", cursor, -1, false);
      return cursor;
    }
    analyzer.included[analyzer.included_count++] = {file_hash, analyzer.namespace_hash};
  }
  if (!expanding && !quiet && file_name != nullptr) {
    // Echoes the file name indented by indent spaces; expansions never echo.
    std::string line(indent > 0 ? indent : 0, ' ');
    line += file_name;
    line += '\n';
    write_compiler_output(line.c_str());
  }

  AnalyzerCall call;
  call.given_file = file_name;
  call.has_current_file = file_name != nullptr;
  call.current_file = file_name ? file_name : "";
  call.quiet = quiet;
  call.indent = indent;
  call.line_override = line_override;
  call.column_override = column_override;
  call.cursor = &cursor;
  call.index = 0;
  call.stop = false;

  // Reads of text[index + 1] at the last character land on the terminating NUL, which matches no
  // pattern.
  const int32_t length = static_cast<int32_t>(std::strlen(text));
  int32_t index = 0;
  Word word;
  word.text.reserve(64);
  while (index < length && !call.stop) {
    // At the outer level the name is cleared on every pass, so it is set only while an expansion
    // runs.
    if (!expanding) expanding_definition_name[0] = '\0';
    if (compile_error_count >= kAnalyzerErrorStop) break;
    call.index = index;

    // Comments, tested once per pass.
    if (text[index] == '/' && text[index + 1] == '/') {
      while (index < length && text[index] != '\r' && text[index] != '\n') ++index;
      continue;
    }
    // Lines inside the block are counted. An unclosed block runs to the end of the text.
    if (text[index] == '/' && text[index + 1] == '*') {
      index += 2;
      while (index < length && !(text[index] == '*' && text[index + 1] == '/')) {
        if (is_line_end(text, index)) count_line(index + 1);
        else if (text[index] == '\n') analyzer.line_start = index + 1;
        ++index;
      }
      index = index < length ? index + 2 : length;
      continue;
    }

    word.text.clear();
    word.line_break = false;
    bool is_name = false;
    const char c = text[index];
    int32_t end = index + 1;

    if (is_digit(c)) {
      end = index;
      // A sign belongs to the number only right after 'e' or 'E', so "1e-3" stays one word; end >
      // index keeps a leading sign out.
      while (end < length &&
             (is_number_char(text[end]) ||
              ((text[end] == '+' || text[end] == '-') && end > index &&
               (text[end - 1] == 'e' || text[end - 1] == 'E')))) {
        ++end;
      }
      word.text.assign(text + index, end - index);
      if (!analyzer_assembler_mode) sign_exponent(word.text);
    } else if (c == '"') {
      // #INCLUDE and #IMPORT arguments lose their quotes; other strings keep them in the word.
      bool bare = bare_string_argument();
      if (!bare) word.text += '"';
      end = index + 1;
      bool closed = false;
      while (end < length) {
        char d = text[end];
        if (d == '\\') {
          if (end + 1 < length) {
            if (is_line_end(text, end + 1)) ++analyzer.line;
            append_escape_char(text[end + 1], word.text);
          }
          end += 2;
          continue;
        }
        if (d == '"') {
          ++end;
          closed = true;
          break;
        }
        if (is_line_end(text, end)) ++analyzer.line;
        word.text += d;
        ++end;
      }
      // A backslash as the last character moves end one past length.
      if (end > length) end = length;
      if (!bare) word.text += '"';
      if (!closed) {
        call.index = end;
        report_at_word(call, "Missing closing \"");
      }
    } else if (c == '{') {
      // Nested braces are counted, so "{a{b}c}" gives the string "a{b}c". Inside a definition the
      // content stays unquoted, and backslashes are not translated here.
      bool bare = bare_string_argument() || analyzer.define_state != 0;
      int32_t depth = 1;
      end = index + 1;
      while (end < length) {
        char d = text[end];
        if (d == '{') ++depth;
        if (d == '}' && --depth == 0) break;
        if (is_line_end(text, end)) ++analyzer.line;
        ++end;
      }
      std::string inner(text + index + 1, end - index - 1);
      word.text = bare ? inner : "\"" + inner + "\"";
      if (end >= length) {
        call.index = length;
        report_at_word(call, "Missing closing }");
        end = length;
      } else {
        ++end;
      }
    } else if (c == '\'') {
      if (index + 1 >= length) {
        report_compile_message(call.has_current_file ? call.current_file.c_str() : nullptr,
                               "Missing closing '", nullptr, index + 1, false);
        break;
      }
      char number[16];
      // The code is taken as a signed byte: 'A' gives "65", and bytes above 127 give negative
      // numbers.
      std::snprintf(number, sizeof number, "%d", static_cast<int>(static_cast<int8_t>(text[index + 1])));
      // A single quoted character becomes its number; a longer text becomes the four words
      // EVALSTRING ( "..." ), which are inserted directly, bypassing preprocess_word.
      if (index + 2 < length && text[index + 2] == '\'') {
        word.text = number;
        end = index + 3;
      } else {
        std::string quoted = "\"";
        quoted += text[index + 1];
        end = index + 2;
        bool done = false;
        // The text ends at the closing quote or at the end of the line.
        while (!done) {
          if (end >= length) {
            report_compile_message(call.has_current_file ? call.current_file.c_str() : nullptr,
                                   "Missing closing '", nullptr, end, false);
            break;
          }
          char d = text[end];
          if (d == '\'') {
            quoted += '"';
            ++end;
            done = true;
          } else if (is_line_end(text, end)) {
            ++end;
            count_line(end);
            done = true;
          } else if (d == '\\') {
            if (end + 1 < length) append_escape_char(text[end + 1], quoted);
            end += 2;
          } else {
            quoted += d;
            ++end;
          }
        }
        if (end > length) end = length;
        if (conditional_active()) {
          uint16_t column = static_cast<uint16_t>(end - analyzer.line_start + 1);
          insert_word(call, "EVALSTRING", column);
          insert_word(call, "(", column);
          insert_word(call, quoted.c_str(), column);
          insert_word(call, ")", column);
        }
        index = end;
        continue;
      }
    } else if (c == '#' && is_digit(text[index + 1])) {
      std::string characters = "\"";
      std::string pending;
      end = index + 1;
      // Each code is read as a number and keeps its low byte: "#72#105" gives the string "Hi".
      auto convert = [&]() {
        if (pending.empty()) return;
        characters += static_cast<char>(truncate_to_int(text_to_number(pending.c_str())) & 0xFF);
        pending.clear();
      };
      while (end < length) {
        char d = text[end];
        if (is_digit(d) || is_hex_letter(d)) {
          pending += d;
        } else if (d == '#') {
          convert();
        } else {
          break;
        }
        ++end;
      }
      convert();
      characters += '"';
      if (conditional_active()) {
        insert_word(call, characters.c_str(), static_cast<uint16_t>(end - analyzer.line_start + 1));
      }
      index = end;
      continue;
    } else if (c && std::strchr("+-*/%~", c)) {
      char next = text[index + 1];
      // Two-character forms are ++, --, +=, -=, *= and /=; any other pairing, such as "%=", gives
      // two words.
      if ((next == c && (c == '+' || c == '-')) || (next == '=' && std::strchr("+-*/", c))) {
        end = index + 2;
      }
      word.text.assign(text + index, end - index);
    } else if (c && std::strchr("<=>!", c)) {
      char next = text[index + 1];
      std::string pair{c, next};
      if (pair == ">=" || pair == ">>" || pair == "<<" || pair == "<=" || pair == "<>" || pair == "==") {
        end = index + 2;
        word.text = pair;
      } else if (pair == "!=") {
        end = index + 2;
        word.text = "<>";
      } else {
        word.text.assign(1, c);
      }
    } else if (c == '|' || c == '^') {
      end = index;
      while (end < length && std::strchr("^|&=", text[end])) ++end;
      word.text.assign(text + index, end - index);
    } else if (c == '@') {
      end = index;
      while (end < length && text[end] == '@') ++end;
      word.text.assign(text + index, end - index);
    } else if (is_line_end(text, index)) {
      word.text = "\r";
      word.line_break = true;
    } else if (c && std::strchr("(),:;[]", c)) {
      if (c == ':' && text[index + 1] == ':') end = index + 2;
      word.text.assign(text + index, end - index);
    } else if (!is_name_char(c)) {
      // Blanks and stray NULs are skipped. Any other unknown character reports an error and ends
      // the whole analysis of this text.
      if (c == ' ' || c == '\t' || c == '\0' || c == '\n') {
        if (c == '\n') analyzer.line_start = index + 1;
        ++index;
        continue;
      }
      char message[32];
      std::snprintf(message, sizeof message, "Invalid character '%c'", c);
      report_compile_message(call.has_current_file ? call.current_file.c_str() : nullptr, message, nullptr,
                             index, false);
      return cursor;
    } else if (c == '&' && text[index + 1] == '=') {
      end = index + 2;
      word.text = "&=";
    } else {
      end = index;
      while (end < length && is_name_char(text[end])) ++end;
      // A trailing '$' or '%' becomes part of the name.
      if (end < length && (text[end] == '$' || text[end] == '%')) ++end;
      word.text.assign(text + index, end - index);
      is_name = true;
    }

    index = end;
    call.index = end;
    // Names are uppercased, except inside a definition or when declare_state is 3. The hash is
    // taken afterward, so lookups of uppercased names ignore case.
    if (is_name && analyzer.define_state == 0 && analyzer.declare_state != 3) {
      crt::_strupr(word.text.data());
    }
    word.hash = hash_name(word.text.data(), static_cast<int32_t>(word.text.size()));
    // The column is that of the character after the word: "AB" at the line start gives 3.
    word.column = static_cast<uint16_t>(end - analyzer.line_start + 1);
    if (call.column_override != -1) word.column = static_cast<uint16_t>(call.column_override);

    // Definition expansion: the name gives way to its value's words.
    char last = word.text.empty() ? '\0' : word.text.back();
    // Names ending in '$' or '%' are never expanded. Nor is a name awaited as a condition (so
    // #IFDEF tests the name itself), one in #UNDEF, one under define_state 1, or one in a skipped
    // block.
    if (is_name && last != '$' && last != '%' && analyzer.awaiting != Awaiting::Condition &&
        !analyzer.undef_active && analyzer.define_state != 1 && conditional_active()) {
      int32_t slot = find_compile_constant(word.hash);
      if (slot >= 0) {
        // Reaching the nesting limit is reported as a definition using its own name, and the word
        // is dropped.
        if (analyzer.expansion_depth >= kDefinitionNesting) {
          std::string message = "Define value uses its own name: " + word.text;
          report_at_word(call, message.c_str());
          continue;
        }
        std::snprintf(expanding_definition_name, sizeof expanding_definition_name, "%s", word.text.c_str());
        // The recursive analysis moves the line counters, so they are saved and restored; the
        // expansion's words take the line and column of the name.
        int32_t saved_line = analyzer.line;
        int32_t saved_line_start = analyzer.line_start;
        std::string value = CompileConstantTable[slot]->value ? CompileConstantTable[slot]->value : "";
        ++analyzer.expansion_depth;
        int32_t line = call.line_override != -1 ? call.line_override : analyzer.line;
        cursor = analyze_source(call.has_current_file ? call.current_file.c_str() : nullptr, value.c_str(),
                                cursor, quiet, indent + 2, line, word.column);
        --analyzer.expansion_depth;
        analyzer.line = saved_line;
        analyzer.line_start = saved_line_start;
        if (!expanding) expanding_definition_name[0] = '\0';
        continue;
      }
    }

    // The preprocessor may take the word as a directive or an argument; otherwise the word is
    // appended.
    bool consumed = preprocess_word(call, word);
    if (!consumed && !word.text.empty() && !word.line_break) {
      insert_word(call, word.text.c_str(), word.column);
    }
    if (word.line_break) {
      // Every line break counts, also one taken as a directive's argument.
      line_has_content = 0;
      // The #ELSE flag and line_has_content last only for one line.
      analyzer.else_seen = 0;
      count_line(index);
    }
  }
  return cursor;
}

CodeListNode* analyze_main_source(const char* file_name, const char* text, CodeListNode* cursor) {
  cursor = analyze_source(file_name, text, cursor, 0, 0, -1, -1);
  // Any #IFDEF still open once the whole main source has been read is reported once, at the last
  // word.
  if (analyzer.conditional_depth != -1) {
    report_compile_message(file_name, "#ENDIF missing to close an #IFDEF statement", cursor, -1, false);
  }
  return cursor;
}

// True when no error has been counted beyond those recorded in errors_leaving_words_whole.
bool analysis_left_words_whole() { return compile_error_count == analyzer.errors_leaving_words_whole; }
