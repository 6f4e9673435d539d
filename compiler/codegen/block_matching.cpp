// Block matching: the nodes IF, loops, REPEAT, CASE, TRY and END emit, the jumps between
// them, BREAK and CONTINUE, and the errors for blocks that do not match.
#include <cstdlib>
#include <cstring>

#include "compiler/codegen/codegen_state.h"
#include "foundation/compile_messages.h"
#include "foundation/hashes.h"
#include "platform/kernel/memory.h"
#include "vm/opcode_handler_table.h"

namespace codegen {
namespace {

enum class BlockWord {
  None, If, ElseIf, Else, End, StartWhile, StartForeach, StartFor, StartRepeat, While, For, Foreach, ForeachRev,
  Repeat, Try, Until, Break, Continue, Case, StartCase, Default, Label, Except, Finally,
};

struct BlockWordName {
  const char* text;
  BlockWord word;
};
constexpr BlockWordName kBlockWords[] = {
    {"IF", BlockWord::If}, {"__ELSEIF", BlockWord::ElseIf}, {"ELSE", BlockWord::Else}, {"END", BlockWord::End},
    {"__STARTWHILE", BlockWord::StartWhile}, {"__STARTFOREACH", BlockWord::StartForeach},
    {"__STARTFOR", BlockWord::StartFor}, {"__STARTREPEAT", BlockWord::StartRepeat}, {"WHILE", BlockWord::While},
    {"FOR", BlockWord::For}, {"FOREACH", BlockWord::Foreach}, {"FOREACHREV", BlockWord::ForeachRev},
    {"REPEAT", BlockWord::Repeat}, {"TRY", BlockWord::Try}, {"UNTIL", BlockWord::Until},
    {"BREAK", BlockWord::Break}, {"CONTINUE", BlockWord::Continue}, {"CASE", BlockWord::Case},
    {"__STARTCASE", BlockWord::StartCase}, {"DEFAULT", BlockWord::Default}, {"EXCEPT", BlockWord::Except},
    {"FINALLY", BlockWord::Finally},
};

struct BlockWordHash {
  uint32_t hash;
  BlockWord word;
};

// Checks for a label before the name table: a word is a label when it is ':' followed by one
// character other than ':', so ":5" is a label while ":" and "::" are not.
BlockWord classify(const CodeListNode* word) {
  // The hashes are worked out once, on the first call, in the order of kBlockWords. They are
  // wrapped in a struct so the lambda can return the whole array by value.
  static const auto table = [] {
    struct Table {
      BlockWordHash entries[sizeof kBlockWords / sizeof kBlockWords[0]];
    } result{};
    for (size_t index = 0; index < sizeof kBlockWords / sizeof kBlockWords[0]; ++index) {
      result.entries[index] = {hash_name_text(kBlockWords[index].text), kBlockWords[index].word};
    }
    return result;
  }();
  if (word->text[0] == ':' && word->text[1] != ':' && word->text[1] != 0) return BlockWord::Label;
  // Only hashes are compared, never the texts, and the first matching entry in table order wins.
  for (const BlockWordHash& entry : table.entries) {
    if (entry.hash == word->hash) return entry.word;
  }
  return BlockWord::None;
}

// Each block entry owns a copy of its word's text, which pop_block frees. The kinds used here are
// 'I' for IF and ELSEIF, 'W' for loops, 'C' for CASE and 'X' for EXCEPT. loop_index ties a 'W' or
// 'X' block to its slot in loops and stays -1 otherwise. When the table is full, the result is
// whatever stop_on_full_table gives.
bool push_block(GeneratorState& state, const CodeListNode* word, char kind, int32_t loop_index = -1) {
  if (state.block_count >= kBlockSlots) return stop_on_full_table(state);
  BlockEntry& entry = state.blocks[state.block_count++];
  entry.text = crt::_strdup(word->text);
  entry.hash = word->hash;
  entry.kind = kind;
  entry.file_name = word->file_name;
  entry.line = word->line;
  entry.column = word->column;
  entry.loop_index = loop_index;
  return true;
}

// Does nothing on an empty stack, so callers may pop freely.
void pop_block(GeneratorState& state) {
  if (state.block_count == 0) return;
  BlockEntry& entry = state.blocks[--state.block_count];
  crt::free(entry.text);
  entry.text = nullptr;
}

// The pending stack mixes two kinds of entry: unlinked jumps (node set) and markers (node null,
// with a kind and an index). A marker bounds how far patch_pending_jumps unwinds.
bool push_pending(GeneratorState& state, InstructionNode* node, char marker_kind = 0, int32_t marker_index = 0) {
  if (state.pending_count >= kPendingSlots) return stop_on_full_table(state);
  state.pending[state.pending_count++] = PendingJump{node, marker_kind, marker_index};
  return true;
}

// A loop's exit jump goes right above the loop's own marker, so blocks opened inside the
// loop (a CASE) do not take it.
void push_exit_jump(GeneratorState& state, InstructionNode* node, char marker_kind, int32_t marker_index) {
  if (state.pending_count >= kPendingSlots) {
    stop_on_full_table(state);
    return;
  }
  // When no matching marker is found, the jump goes on top of the stack.
  int32_t at = state.pending_count;
  // Example: with pending [marker B0, marker B3 of a CASE, jump j], a BREAK from the loop at block
  // 0 lands at index 1, giving [B0, break, B3, j]. The CASE's END then unwinds only down to B3,
  // and the loop's END takes the break.
  for (int32_t index = state.pending_count - 1; index >= 0; --index) {
    const PendingJump& entry = state.pending[index];
    if (!entry.node && entry.marker_kind == marker_kind && entry.marker_index == marker_index) {
      at = index + 1;
      break;
    }
  }
  // Moves every entry from the insertion point upwards by one place; the check above guarantees
  // there is room for it.
  std::memmove(&state.pending[at + 1], &state.pending[at],
               static_cast<size_t>(state.pending_count - at) * sizeof(PendingJump));
  state.pending[at] = PendingJump{node, 0, 0};
  ++state.pending_count;
}

// IF raises if_level before calling this and ELSEIF does not, so an ELSEIF entry shares its IF's
// level and the same END closes both.
void push_if(GeneratorState& state, const CodeListNode* word) {
  if (state.if_count >= kIfSlots) {
    stop_on_full_table(state);
    return;
  }
  if (!push_block(state, word, 'I')) return;
  state.ifs[state.if_count++] = IfEntry{emit_op(state, kIf), state.if_level};
}

// Pushes the 'W' block, then a 'B' marker carrying that block's index, then emits the loop opcode
// as head. END later links head to the back branch; FOREACHREV passes 1 as the operand.
void open_loop(GeneratorState& state, const CodeListNode* word, uint32_t opcode, double operand) {
  if (state.loop_count >= kLoopSlots) {
    stop_on_full_table(state);
    return;
  }
  // Read before the push, so it equals the index the new block will take.
  const int32_t block_index = state.block_count;
  if (!push_block(state, word, 'W', state.loop_count)) return;
  if (!push_pending(state, nullptr, 'B', block_index)) return;
  state.loops[state.loop_count].head = emit_op(state, opcode, nullptr, operand);
  state.loops[state.loop_count].back_branch = nullptr;
  ++state.loop_count;
}

// Emits the init opcode and stores it as start of the slot that the next open_loop fills without
// counting it yet. For this reason a __START word has to come before its WHILE, FOR or FOREACH.
// The init opcode is emitted even when the loop table is full.
void start_loop(GeneratorState& state, uint32_t opcode) {
  InstructionNode* node = emit_op(state, opcode);
  if (state.loop_count >= kLoopSlots) {
    stop_on_full_table(state);
    return;
  }
  state.loops[state.loop_count].start = node;
}

// The loop a BREAK or CONTINUE leaves: the nearer of the innermost loop block and the
// innermost REPEAT. False when there is none.
struct LoopTarget {
  // True when the target is the REPEAT entry; the loop block is then not used.
  bool is_repeat;
  int32_t block_index;   // loop block
  int32_t repeat_index;  // REPEAT entry
};

// Finds the innermost 'W' block (only searched while loops are open) and the innermost REPEAT that
// is not a TRY. With no block open it returns false, even while a REPEAT is open.
bool find_loop_target(const GeneratorState& state, LoopTarget* target) {
  if (state.block_count == 0) return false;
  int32_t block_index = -1;
  if (state.loop_count > 0) {
    for (int32_t index = state.block_count - 1; index >= 0; --index) {
      if (state.blocks[index].kind == 'W') {
        block_index = index;
        break;
      }
    }
  }
  int32_t repeat_index = -1;
  for (int32_t index = state.repeat_count - 1; index >= 0; --index) {
    if (!state.repeats[index].is_try) {
      repeat_index = index;
      break;
    }
  }
  if (block_index < 0 && repeat_index < 0) return false;
  // A REPEAT records block_count when pushed. A loop block at that index or above was opened after
  // it, so the loop is nearer. Example: REPEAT pushed at depth 2, WHILE block at index 2, so the
  // WHILE is the target.
  const bool loop_inside_repeat = repeat_index < 0 || block_index >= state.repeats[repeat_index].block_depth;
  *target = LoopTarget{!(block_index >= 0 && loop_inside_repeat), block_index, repeat_index};
  return true;
}

void handle_break(GeneratorState& state, bool is_continue) {
  LoopTarget target{};
  if (!find_loop_target(state, &target)) {
    report(state, is_continue ? "CONTINUE statement found outside a loop" : "BREAK statement found outside a loop");
    return;
  }
  // CONTINUE branches straight back: to the REPEAT's recorded node, or to the loop's init
  // instruction. It needs no pending entry.
  if (is_continue) {
    InstructionNode* start = target.is_repeat ? state.repeats[target.repeat_index].node
                                              : state.loops[state.blocks[target.block_index].loop_index].start;
    emit_op(state, kBranch, nullptr, 0, start);
    emit_op(state, kEndLoop);
    return;
  }
  // FOREACH and FOREACHREV blocks, recognised by hash, first emit kBreak linked to the loop's
  // head.
  if (!target.is_repeat) {
    const BlockEntry& block = state.blocks[target.block_index];
    if (block.hash == hash_name_text("FOREACH") || block.hash == hash_name_text("FOREACHREV")) {
      emit_op(state, kBreak, nullptr, 0, state.loops[block.loop_index].head);
    }
  }
  // The exit branch is left unlinked; END (for 'B') or UNTIL (for 'R') links it once the exit
  // point is known.
  InstructionNode* branch = emit_op(state, kBranch);
  if (target.is_repeat) {
    push_exit_jump(state, branch, 'R', target.repeat_index);
  } else {
    push_exit_jump(state, branch, 'B', target.block_index);
  }
  emit_op(state, kEndLoop);
}

// After DEFAULT, the next label only clears the flag and emits nothing. Otherwise kPushCase gets
// the innermost block index as operand and the number after ':' as work, so ":12" gives 12. The
// label is kept under the current case_nesting.
void handle_case_label(GeneratorState& state, const CodeListNode* word) {
  if (state.default_pending) {
    state.default_pending = false;
    return;
  }
  if (state.case_label_count >= kCaseLabelSlots) {
    stop_on_full_table(state);
    return;
  }
  InstructionNode* node = emit_op(state, kPushCase, nullptr, state.block_count - 1);
  if (node) node->work = static_cast<uint32_t>(std::atoi(word->text + 1));
  state.case_labels[state.case_label_count++] = CaseLabel{state.case_nesting, node};
}

// The label of the running CASE still waiting for the end of its section.
InstructionNode* take_case_label(GeneratorState& state) {
  // Only a label of the current nesting is taken, so an inner CASE never consumes its outer CASE's
  // labels.
  if (state.case_label_count == 0 || state.case_labels[state.case_label_count - 1].nesting != state.case_nesting) {
    return nullptr;
  }
  return state.case_labels[--state.case_label_count].node;
}

void handle_end(GeneratorState& state) {
  if (state.block_count == 0) {
    report(state, "END statement not linked with any statement");
    return;
  }
  const int32_t block_index = state.block_count - 1;
  // Copied before pop_block, which frees the slot's text; after this only kind is read.
  const BlockEntry entry = state.blocks[block_index];
  if (state.block_count <= kCaseDepthBytes) state.case_first_section[state.block_count - 1] = 0;
  pop_block(state);
  switch (entry.kind) {
    case 'I': {
      if (state.if_count == 0) break;
      bool first = true;
      // Links every entry of the current level to the last emitted instruction. The first entry's
      // block was popped above; each further entry came from an ELSEIF with its own 'I' block,
      // popped here. IF, ELSEIF, END thus pops two blocks.
      while (state.if_count > 0 && state.ifs[state.if_count - 1].level == state.if_level) {
        set_link(state.ifs[--state.if_count].node, state.tail);
        if (!first) pop_block(state);
        first = false;
      }
      --state.if_level;
      return;
    }
    case 'W': {
      if (state.loop_count == 0) break;
      LoopEntry& loop = state.loops[--state.loop_count];
      // The back branch goes to the init instruction. The head is linked to it, and the loop's
      // BREAK jumps, down to and including this block's marker, are linked to it too.
      InstructionNode* back = emit_op(state, kBranch, nullptr, 0, loop.start);
      set_link(loop.head, back);
      loop.back_branch = back;
      patch_pending_jumps(back, state.pending, &state.pending_count, 'B', block_index);
      emit_op(state, kEndLoop);
      return;
    }
    case 'C': {
      // The open label of the last section and every section-end branch or BREAK above this CASE's
      // marker are linked to the current tail.
      if (InstructionNode* label = take_case_label(state)) set_link(label, state.tail);
      --state.case_nesting;
      patch_pending_jumps(state.tail, state.pending, &state.pending_count, 'B', block_index);
      return;
    }
    case 'X': {
      if (state.loop_count == 0) break;
      LoopEntry& loop = state.loops[--state.loop_count];
      // The head is null after FINALLY has already linked it; END then links nothing.
      if (loop.head) set_link(loop.head, state.tail);
      return;
    }
    case '1':
      emit_op(state, kEndProc, state.current_procedure ? state.current_procedure->text : nullptr);
      state.current_procedure = nullptr;
      return;
  }
  // Reached for a kind with no case here, or when the matching count is already zero.
  report(state, "Syntax error");
}

void handle_until(GeneratorState& state) {
  // Only a REPEAT may close here; a TRY on top is rejected.
  if (state.repeat_count == 0 || state.repeats[state.repeat_count - 1].is_try) {
    report(state, "UNTIL found without a REPEAT statement");
    return;
  }
  // After the decrement, index equals the index the 'R' marker was pushed with, so the patch stops
  // exactly at this REPEAT's marker.
  const int32_t index = --state.repeat_count;
  InstructionNode* until = emit_op(state, kUntil, nullptr, 0, state.repeats[index].node);
  patch_pending_jumps(until, state.pending, &state.pending_count, 'R', index);
  emit_op(state, kEndLoop);
}

void handle_except(GeneratorState& state, const CodeListNode* word) {
  if (state.repeat_count == 0 || !state.repeats[state.repeat_count - 1].is_try) {
    report(state, "EXCEPT found without a TRY statement");
    return;
  }
  if (state.loop_count >= kLoopSlots) {
    stop_on_full_table(state);
    return;
  }
  // The guarded block closes at its normal end, before the jump over the handler part. A
  // fault closes it as it goes to the handler part, so nothing in that part closes it
  // again: a closing instruction there would close the enclosing TRY instead.
  emit_op(state, kExpect);
  InstructionNode* branch = emit_op(state, kBranch);
  // EXCEPT borrows a loops slot, tied to its 'X' block, so END and FINALLY can find the branch
  // over the handler part; its TRY's repeat entry is popped.
  const int32_t loop_index = state.loop_count;
  if (!push_block(state, word, 'X', loop_index)) return;
  state.loops[loop_index] = LoopEntry{nullptr, nullptr, branch};
  ++state.loop_count;
  set_link(state.repeats[--state.repeat_count].node, branch);
}

void handle_finally(GeneratorState& state) {
  if (state.block_count == 0) return;
  const BlockEntry& entry = state.blocks[state.block_count - 1];
  // Acts only when the innermost block is an EXCEPT with a live loop slot, and at most once, since
  // head is cleared after the link.
  if (entry.kind != 'X' || entry.loop_index < 0 || entry.loop_index >= state.loop_count) return;
  LoopEntry& loop = state.loops[entry.loop_index];
  if (!loop.head) return;
  set_link(loop.head, state.tail);
  loop.head = nullptr;
}

bool push_repeat(GeneratorState& state, InstructionNode* node, bool is_try) {
  if (state.repeat_count >= kRepeatSlots) return stop_on_full_table(state);
  // block_depth holds the block depth at this point; find_loop_target uses it to tell whether a
  // loop block is nested inside this REPEAT.
  state.repeats[state.repeat_count++] = RepeatEntry{node, is_try, state.block_count};
  return true;
}

}  // namespace

// Pops entries, linking each jump to target, until the marker with this kind and index is popped.
// Markers of other kinds or indexes are dropped along the way. Without a match, the whole stack is
// emptied.
void patch_pending_jumps(InstructionNode* target, PendingJump* stack, int32_t* count, char marker_kind,
                         int32_t marker_index) {
  while (*count > 0) {
    const PendingJump entry = stack[--*count];
    if (!entry.node) {
      if (entry.marker_kind == marker_kind && entry.marker_index == marker_index) return;
      continue;
    }
    set_link(entry.node, target);
  }
}

bool handle_block_word(GeneratorState& state, CodeListNode* word) {
  const BlockWord kind = classify(word);
  // Returns false only for words that are not block words; every other word is handled here.
  switch (kind) {
    case BlockWord::None:
      return false;
    case BlockWord::If:
      ++state.if_level;
      push_if(state, word);
      break;
    case BlockWord::ElseIf:
      push_if(state, word);
      break;
    // The branch ends the then part, and the IF's node is linked to it. The branch replaces the
    // top entry, so END links it to the end of the block.
    case BlockWord::Else: {
      if (state.if_count == 0) {
        report(state, "ELSE statement found without an IF statement '%s'", word->text);
        break;
      }
      InstructionNode* branch = emit_op(state, kBranch);
      set_link(state.ifs[state.if_count - 1].node, branch);
      state.ifs[state.if_count - 1] = IfEntry{branch, state.if_level};
      break;
    }
    case BlockWord::End:
      handle_end(state);
      break;
    case BlockWord::StartWhile:
    case BlockWord::StartRepeat:
      start_loop(state, kInitWhile);
      break;
    case BlockWord::StartForeach:
      start_loop(state, kInitForeach);
      break;
    case BlockWord::StartFor:
      start_loop(state, kInitFor);
      break;
    case BlockWord::While:
      open_loop(state, word, kWhile, 0);
      break;
    case BlockWord::For:
      open_loop(state, word, kFor, 0);
      break;
    case BlockWord::Foreach:
      open_loop(state, word, kForeach, 0);
      break;
    case BlockWord::ForeachRev:
      open_loop(state, word, kForeach, 1);
      break;
    case BlockWord::Repeat:
      // REPEAT emits nothing; its node is the current tail, and a marker with its index bounds the
      // BREAK jumps that UNTIL patches.
      if (push_repeat(state, state.tail, false)) push_pending(state, nullptr, 'R', state.repeat_count - 1);
      break;
    case BlockWord::Try:
      push_repeat(state, emit_op(state, kTry), true);
      break;
    case BlockWord::Until:
      handle_until(state);
      break;
    case BlockWord::Break:
      handle_break(state, false);
      break;
    case BlockWord::Continue:
      handle_break(state, true);
      break;
    // Pushes the 'C' block, marks its first section, raises case_nesting, and adds a 'B' marker so
    // END and BREAK patching stop at this CASE.
    case BlockWord::Case: {
      const int32_t block_index = state.block_count;
      if (!push_block(state, word, 'C')) break;
      if (state.block_count <= kCaseDepthBytes) state.case_first_section[state.block_count - 1] = 1;
      ++state.case_nesting;
      if (!push_pending(state, nullptr, 'B', block_index)) break;
      emit_op(state, kPullCase, nullptr, block_index);
      break;
    }
    case BlockWord::StartCase: {
      const int32_t depth = state.block_count - 1;
      const bool first_section = depth >= 0 && depth < kCaseDepthBytes && state.case_first_section[depth];
      // Every section after the first starts with a branch that ends the section before it,
      // patched at END. The previous section's open label is linked to that branch.
      if (!first_section) {
        InstructionNode* branch = emit_op(state, kBranch);
        if (!push_pending(state, branch)) break;
        if (InstructionNode* label = take_case_label(state)) set_link(label, branch);
      }
      if (depth >= 0 && depth < kCaseDepthBytes) state.case_first_section[depth] = 0;
      break;
    }
    case BlockWord::Default:
      state.default_pending = true;
      break;
    case BlockWord::Label:
      handle_case_label(state, word);
      break;
    case BlockWord::Except:
      handle_except(state, word);
      break;
    case BlockWord::Finally:
      handle_finally(state);
      break;
  }
  return true;
}

// Reports each table still open, then names the innermost open block's place. The pops free all
// block texts.
void close_open_blocks(GeneratorState& state) {
  state.word = nullptr;
  if (state.if_count > 0) report(state, "An IF statement has not been closed with an END statement");
  if (state.repeat_count > 0) {
    report(state, "A REPEAT, FOREACH or a FOR statement has not been closed with an UNTIL statement!");
  }
  if (state.loop_count > 0) report(state, "A WHILE statement has not been closed with an END statement!");
  if (state.block_count > 0) {
    const BlockEntry& innermost = state.blocks[state.block_count - 1];
    CodeListNode place{};
    place.text = innermost.text;
    // A procedure head is named by its name, not by the header bytes before it.
    const auto kind = static_cast<uint8_t>(place.text ? place.text[0] : 0);
    const bool head = kind == 0xE9 || kind == 0xEC || kind == 0xEA || kind == 0xC4;
    // The length check keeps at least one character after the four skipped bytes.
    if (head && std::strlen(place.text) > 4) place.text += 4;
    place.hash = innermost.hash;
    place.file_name = innermost.file_name;
    place.line = innermost.line;
    place.column = innermost.column;
    report_compile_message(state.file_name, "An END statement is missing", &place, -1, false);
    while (state.block_count > 0) pop_block(state);
  }
}

}  // namespace codegen
