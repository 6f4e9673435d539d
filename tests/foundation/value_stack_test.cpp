// The value stack: cell reuse, the integer rule, stale fields, marks and cell texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "context_fixture.h"
#include "foundation/runtime_error.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "platform/kernel/crt.h"
#include "platform/kernel/memory.h"

namespace {

// Cells of the chain from the bottom up, spare cells above the top included.
int chain_length(const ProgramContext* context) {
  // Starts at the top and follows below down to the bottom, then counts upward through above, so
  // spare cells that pops left above the top are counted too; a null top gives 0.
  const ValueCell* cell = context->stack_top;
  if (!cell) return 0;
  while (cell->below) cell = cell->below;
  int count = 0;
  for (; cell; cell = cell->above) ++count;
  return count;
}

using ValueStack = ContextTest;

TEST_F(ValueStack, PoppedCellsAreReusedWithoutAllocation) {
  stack_push_double(0);  // the bottom cell a program keeps
  stack_push_double(1);
  // lowest holds the cell with 1, the one just above the bottom cell, so a push made while the
  // bottom is the top should land on it again.
  ValueCell* lowest = context->stack_top;
  stack_push_double(2);
  stack_push_double(3);
  ASSERT_EQ(chain_length(context), 4);
  // Pops 3, 2 and 1, so the bottom cell is the top while the three popped cells stay chained above
  // it as spares.
  for (int i = 0; i < 3; ++i) stack_pop(context);
  stack_push_double(9);
  EXPECT_EQ(context->stack_top, lowest) << "the lowest popped cell is reused";
  EXPECT_EQ(chain_length(context), 4) << "no cell was allocated";
  // Each round climbs two cells and comes back down, staying inside the four cells already
  // chained.
  for (int round = 0; round < 100; ++round) {
    stack_push_uint(round);
    stack_push_uint(round);
    stack_pop(context);
    stack_pop(context);
  }
  EXPECT_EQ(chain_length(context), 4) << "steady pushing allocates nothing";
}

TEST_F(ValueStack, IntegerRule) {
  static char text[] = "abc";
  struct Case {
    const char* name;
    double number;
    uint32_t data;
    void* text;
    int32_t expected;
  };
  // The cases follow the precedence the test expects from cell_to_int. A nonzero number decides
  // and is truncated toward zero. Otherwise data decides, and otherwise the text's address.
  // Numbers up to 4 GiB - 1 come back as the same 32 bits, so 3221225472.0 gives 0xC0000000 and
  // 4294967295.0 gives -1. NaN and infinity give 0.
  const Case cases[] = {
      {"negative fraction truncates toward zero", -2.7, 0, nullptr, -2},
      {"positive fraction", 2.7, 0, nullptr, 2},
      {"number wins over data", 5, 77, text, 5},
      {"data when number is 0", 0, 77, text, 77},
      {"text address when number and data are 0", 0, 0, text, int32_t(platform::address_of(text))},
      {"handle above 2^31 as a number", 3221225472.0, 0, nullptr, int32_t(0xC0000000u)},
      {"handle above 2^31 in data", 0, 0xC0000000u, nullptr, int32_t(0xC0000000u)},
      {"4 GiB - 1", 4294967295.0, 0, nullptr, -1},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0, nullptr, 0},
      {"infinity", std::numeric_limits<double>::infinity(), 0, nullptr, 0},
      {"everything 0", 0, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    ValueCell cell{};
    cell.number = c.number;
    cell.data = c.data;
    cell.text = c.text;
    // Each case is checked twice, on a loose cell built here and on a cell pushed with
    // stack_push_value and popped, so both paths must keep the same rule.
    EXPECT_EQ(cell_to_int(&cell), c.expected) << c.name;
    stack_push_value(c.text, c.number, nullptr, c.data);
    EXPECT_EQ(stack_pop_int(context), c.expected) << c.name << " (popped)";
  }
}

TEST_F(ValueStack, HandleRoundTripsThroughPushedNumber) {
  const uint32_t handle = 0xF7001234u;
  stack_push_uint(handle);
  // The pushed number is the handle read as unsigned, 0xF7001234 = 4143977012, not a negative
  // value.
  EXPECT_EQ(context->stack_top->number, 4143977012.0);
  EXPECT_EQ(uint32_t(stack_pop_int(context)), handle);
  // The double is given as two 32-bit halves, low word first, so -2.7 is 0xC0059999 9999999A.
  stack_push_double_words(0x9999999Au, 0xC0059999u);  // -2.7
  EXPECT_EQ(stack_pop_int(context), -2);
  // The same conversion done on the halves directly, low word 0 and high word 0x41E80000, wraps to
  // the signed 32-bit value.
  EXPECT_EQ(double_to_int_words(0, 0x41E80000u), int32_t(0xC0000000u));  // 3221225472.0
}

// A list a popped cell still owns: the push that reuses the cell frees it.
ReferenceNode* stale_list() {
  // The node is zeroed by calloc and its block is a separate crt allocation, so whatever frees the
  // list must free both.
  auto* node = static_cast<ReferenceNode*>(crt::calloc(1, sizeof(ReferenceNode)));
  node->block = crt::malloc(8);
  return node;
}

TEST_F(ValueStack, NumberPushesClearWhatTheLastValueLeft) {
  static char text[] = "old";
  stack_push_double(0);
  stack_push_value(text, 0, nullptr, 0x1234);
  ValueCell* reused = context->stack_top;
  // These are fields a number push must not leave behind: a wide-text flag, a variant type and an
  // owned list.
  reused->flags = kCellWideText;
  reused->variant_type = 8;
  reused->references = stale_list();
  stack_pop(context);
  // This push reuses the popped cell. With number 0, a leftover data or text would decide the
  // integer, so both must be cleared.
  stack_push_uint(0);
  ASSERT_EQ(context->stack_top, reused);
  EXPECT_EQ(reused->text, nullptr);
  EXPECT_EQ(reused->data, 0u);
  EXPECT_EQ(reused->flags, 0u);
  EXPECT_EQ(reused->variant_type, 0);
  EXPECT_EQ(reused->references, nullptr);
  EXPECT_EQ(stack_pop_int(context), 0) << "no stale handle behind the number 0";

  // The cell is now a spare above the top, and writing stale data here checks that
  // stack_push_double clears it too.
  reused->data = 0x5678;
  stack_push_double(0);
  EXPECT_EQ(stack_pop_int(context), 0);

  // The same stale variant type and list are left before a stack_push_value, which must also drop
  // them.
  reused->variant_type = 8;
  reused->references = stale_list();
  stack_push_value(text, 0, nullptr, 0);
  EXPECT_EQ(reused->variant_type, 0);
  EXPECT_EQ(reused->references, nullptr) << "no stale chain for an assignment to take over";
}

TEST_F(ValueStack, VariablePushesShowTheValueOfEveryKindOfVariable) {
  static char text[] = "text";
  static char16_t wide[] = u"wide";
  static char packed[] = "packed";
  double slot = -42.5;
  struct Row {
    const char* name;
    double number;
    void* data;
    uint32_t flags;
    int32_t type_code;
    bool aliased;     // the variable is an alias of a plain one holding 7
    double expected_number;
    void* expected_text;
    uint32_t expected_flags;
  };
  // The rows encode the expectations. Text kinds show the variable's data as the cell text. The
  // variable flags kVariableWideText and kVariablePackedList become kCellWideText and kCellList. A
  // type code of -8 reads the double that data points to. An alias shows its target's value.
  const Row rows[] = {
      {"plain number", 3.5, nullptr, 0, 0, false, 3.5, nullptr, 0},
      {"plain text", 0, text, 0, 0, false, 0, text, 0},
      {"wide text", 0, wide, kVariableWideText, 0, false, 0, wide, kCellWideText},
      {"packed list", 0, packed, kVariablePackedList, 0, false, 0, packed, kCellList},
      {"typed slot", 0, &slot, 0, -8, false, -42.5, nullptr, 0},
      {"alias", 1, nullptr, 0, 0, true, 7, nullptr, 0},
  };
  stack_push_double(0);  // the bottom, so that the cell above it is reused
  for (const Row& row : rows) {
    // Fresh records are made for each row and freed at its end.
    Variable* target = variable_record_allocate(context, false);
    Variable* variable = variable_record_allocate(context, false);
    target->number = 7;
    variable->number = row.number;
    variable->data = row.data;
    variable->flags = row.flags;
    variable->type_code = row.type_code;
    if (row.aliased) variable->alias = target;
    // A reused cell full of what the last value left.
    stack_push_value(text, 9, target, 0x1234);
    ValueCell* reused = context->stack_top;
    // The stale fields here also include a by-reference flag.
    reused->flags = kCellWideText | kCellByReference;
    reused->variant_type = 8;
    reused->references = stale_list();
    stack_pop(context);

    stack_push_variable_value(variable);
    ASSERT_EQ(context->stack_top, reused) << row.name;
    EXPECT_EQ(reused->number, row.expected_number) << row.name;
    EXPECT_EQ(reused->text, row.expected_text) << row.name;
    // For an alias, the cell names the target, not the alias record.
    EXPECT_EQ(reused->variable, row.aliased ? target : variable) << row.name;
    EXPECT_EQ(reused->data, 0u) << row.name;
    EXPECT_EQ(reused->flags, row.expected_flags) << row.name;
    EXPECT_EQ(reused->variant_type, 0) << row.name;
    EXPECT_EQ(reused->references, nullptr) << row.name;
    stack_pop(context);
    // Data points to static or local storage and the alias to another record, so both are cleared
    // before the records are freed.
    variable->data = nullptr;
    variable->alias = nullptr;
    variable_record_free(context, variable);
    variable_record_free(context, target);
  }
}

TEST_F(ValueStack, PushCellKeepsFlagsUnlessCleared) {
  stack_push_double(0);
  // stack_push_cell's argument chooses whether the reused cell's flags are cleared; false keeps
  // the flags the last value left.
  ValueCell* cell = stack_push_cell(context, true);
  cell->flags = kCellByReference | kCellList;
  stack_pop(context);
  EXPECT_EQ(stack_push_cell(context, false)->flags, kCellByReference | kCellList);
  stack_pop(context);
  EXPECT_EQ(stack_push_cell(context, true)->flags, 0u);
  context->stack_top->flags = kCellWideText;
  stack_pop(context);
  stack_push_value(nullptr, 1, nullptr, 0);
  EXPECT_EQ(context->stack_top->flags, 0u) << "stack_push_value always leaves flags 0";
}

TEST_F(ValueStack, MarksCountArguments) {
  stack_push_double(0);
  // A mark records the current top. stack_pop_to_mark pops back to it and returns how many cells
  // were above it.
  ASSERT_TRUE(stack_save_mark(context));
  stack_push_double(1);
  ASSERT_TRUE(stack_save_mark(context));  // a nested call
  stack_push_double(2);
  stack_push_double(3);
  // The inner mark counts 2 and 3, which are the cells pushed after it.
  EXPECT_EQ(stack_pop_to_mark(context), 2);
  stack_push_double(4);
  EXPECT_EQ(stack_pop_to_mark(context), 2) << "the outer call's 1 and 4";
  EXPECT_EQ(context->mark_count, 0);
  // The marked cell itself stays, because only cells above a mark are popped.
  EXPECT_EQ(context->stack_top->number, 0);
  ASSERT_TRUE(stack_save_mark(context));
  EXPECT_EQ(stack_pop_to_mark(context), 0) << "no arguments";
}

TEST_F(ValueStack, MarksPastTheSlotsOrWithoutMatchAreRefused) {
  stack_push_double(0);
  unsigned errors = runtime_error_count();
  // Every mark slot is filled first. The next save must fail, raise one runtime error whose text
  // contains 1024, and leave the count at kStackMarkSlots.
  for (int i = 0; i < kStackMarkSlots; ++i) ASSERT_TRUE(stack_save_mark(context)) << i;
  EXPECT_FALSE(stack_save_mark(context));
  EXPECT_EQ(context->mark_count, kStackMarkSlots) << "the count is not overwritten";
  EXPECT_EQ(runtime_error_count(), errors + 1);
  EXPECT_NE(std::string(runtime_error_last_text()).find("1024"), std::string::npos);
  for (int i = 0; i < kStackMarkSlots; ++i) ASSERT_EQ(stack_pop_to_mark(context), 0) << i;

  ValueCell* mark = nullptr;
  // With no marks left, taking a mark and popping to one both fail. Each raises a runtime error,
  // so the count rises by two more, and the mark count stays 0.
  EXPECT_FALSE(stack_take_mark(context, &mark));
  EXPECT_EQ(stack_pop_to_mark(context), -1);
  EXPECT_EQ(context->mark_count, 0) << "slot -1 is never read";
  EXPECT_EQ(runtime_error_count(), errors + 3);
  EXPECT_EQ(context->stack_top->number, 0) << "nothing popped";
}

TEST_F(ValueStack, MarkAboveTheTopIsRefused) {
  stack_push_double(0);
  stack_push_double(1);
  ASSERT_TRUE(stack_save_mark(context));
  stack_pop(context);  // the marked cell is popped by a broken program
  ValueCell* top = context->stack_top;
  // The mark names a cell that is now above the top, so popping to it is refused with -1 and the
  // top is left where it was.
  EXPECT_EQ(stack_pop_to_mark(context), -1);
  EXPECT_EQ(context->stack_top, top);
}

TEST_F(ValueStack, EmptyStackPopIsAnError) {
  unsigned errors = runtime_error_count();
  // Popping an empty stack still returns a cell, one whose integer is 0, and raises a runtime
  // error, so callers get no null.
  ValueCell* cell = stack_pop(context);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell_to_int(cell), 0);
  EXPECT_EQ(runtime_error_count(), errors + 1);
}

TEST_F(ValueStack, NumberTextLivesUntilItsDepthEnds) {
  // cell_text records the text it makes for a number at the context's current call depth.
  context->call_depth = 3;
  ValueCell cell{};
  cell.number = 3.5;
  char* text = cell_text(&cell);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "3.5");
  ASSERT_NE(context->owned, nullptr);
  // The formatted text heads the owned list with its depth and kind.
  EXPECT_EQ(context->owned->pointer, text);
  EXPECT_EQ(context->owned->depth, 3u);
  EXPECT_EQ(context->owned->kind, kOwnedMemory);
  context_release_depth(context, 2);
  // Releasing depth 2 leaves the record made at depth 3. The block still measures 4 bytes, which
  // is "3.5" plus its terminator.
  EXPECT_EQ(alloc_block_size(text), 4u) << "a shallower depth leaves it";
  context_release_depth(context, 3);
  EXPECT_EQ(context->owned, nullptr);

  static char own[] = "mine";
  cell.text = own;
  EXPECT_EQ(cell_text(&cell), own) << "a cell's own text is returned as it is";
  EXPECT_EQ(context->owned, nullptr);
}

TEST_F(ValueStack, WideTexts) {
  static char narrow[] = "Caf\xE9";
  static char16_t wide[] = u"wide";
  struct Case {
    const char* name;
    double number;
    void* text;
    uint32_t flags;
    std::u16string expected;
    bool owned;  // cell_wide_text made a copy the program owns
  };
  const Case cases[] = {
      {"number", -12.25, nullptr, 0, u"-12.25", true},
      {"8-bit text in the device code page", 0, narrow, 0, u"Caf\u00E9", true},
      {"UTF-16 text", 0, wide, kCellWideText, u"wide", false},
  };
  for (const Case& c : cases) {
    ValueCell cell{};
    cell.number = c.number;
    cell.text = c.text;
    cell.flags = c.flags;
    // The test expects cell_wide_text to convert numbers and 8-bit text into a copy recorded on
    // the owned list, and to return wide text as it stands.
    WCHAR* shown = cell_wide_text(&cell);
    ASSERT_NE(shown, nullptr) << c.name;
    EXPECT_EQ(std::u16string(shown), c.expected) << c.name;
    EXPECT_EQ(context->owned != nullptr && context->owned->pointer == shown, c.owned) << c.name;
    // cell_wide_copy makes a new block the caller frees, sized at two bytes per character plus the
    // terminator: "-12.25" gives 14 bytes.
    WCHAR* copy = cell_wide_copy(&cell);
    ASSERT_NE(copy, nullptr) << c.name;
    EXPECT_NE(copy, c.text) << c.name;
    EXPECT_EQ(std::u16string(copy), c.expected) << c.name;
    EXPECT_EQ(alloc_block_size(copy), (c.expected.size() + 1) * 2) << c.name;
    crt::free(copy);
  }
}

TEST_F(ValueStack, PopOwnedPointerHandsTheBlockOver) {
  char* block = static_cast<char*>(crt::malloc(16));
  ASSERT_TRUE(context_own_allocation(context, block, 0, kOwnedMemory));
  // The same block is recorded twice, at depths 0 and 5.
  ASSERT_TRUE(context_own_allocation(context, block, 5, kOwnedMemory));
  stack_push_uint(platform::address_of(block));
  // Popping it as an owned pointer returns the address and removes each record of it, so
  // context_release_owned then has nothing of it to free.
  EXPECT_EQ(uint32_t(stack_pop_owned_pointer(context)), platform::address_of(block));
  EXPECT_EQ(context->owned, nullptr) << "every record of the pointer is gone";
  context_release_owned(context);
  crt::free(block);  // the receiver's to free: a double free would show under the sanitizer
}

// The stack is cut back to the held top's place and the marks to the held count; a stack
// that statements since left lower stays so; a stack freed since holds only cells pushed
// since, which go.
// Both ways back to a held top cut the stack back to it, and neither raises the top over
// cells taken from below it: their values are gone.
TEST_F(ValueStack, DropSinceAndReturnToCutBackToTheHeldPlace) {
  struct Case {
    const char* name;
    int taken;   // cells popped from below the held top (with its mark) first
    bool freed;  // the stack freed first
    int pushed;  // then arguments pushed, each in a list of its own
    int cells;   // left of the 3 pushed before the hold
    int marks;
  };
  // Take the row "taken from below, then pushed past the place". Two pops leave 1 cell and three
  // pushes make 4. Cutting back to the held place leaves 3 cells, and the 3 marks drop back to the
  // held 1.
  const Case cases[] = {
      {"pushed since", 0, false, 2, 3, 1},
      {"taken from below", 2, false, 0, 1, 0},
      {"taken from below, then pushed past the place", 2, false, 3, 3, 1},
      {"freed, then pushed", 0, true, 2, 0, 0},
  };
  // Each case runs through both stack_drop_since and stack_return_to, and only the drop-since run
  // checks the mark count.
  for (const bool drop : {true, false}) {
    for (const Case& row : cases) {
      stack_free_all(context);
      for (int i = 1; i <= 3; ++i) stack_push_double(i);
      ASSERT_TRUE(stack_save_mark(context));
      // The top is held after the mark is saved, so the held mark count is 1.
      const HeldStackTop held = stack_hold_top(context);
      const int32_t marks = context->mark_count;
      // Popping to the mark removes it first, so the pops that follow reach below the held top.
      if (row.taken) ASSERT_EQ(stack_pop_to_mark(context), 0) << row.name;
      for (int i = 0; i < row.taken; ++i) stack_pop(context);
      if (row.freed) stack_free_all(context);
      for (int i = 0; i < row.pushed; ++i) {
        ASSERT_TRUE(stack_save_mark(context));
        stack_push_double(10 + i);
      }
      if (drop) stack_drop_since(context, held, marks);
      else stack_return_to(context, held);
      int cells = 0;
      // The count runs downward from the top, so spare cells above it are not included.
      for (const ValueCell* cell = context->stack_top; cell; cell = cell->below) ++cells;
      EXPECT_EQ(cells, row.cells) << row.name << (drop ? " (drop since)" : " (return to)");
      if (drop) EXPECT_EQ(context->mark_count, row.marks) << row.name;
    }
  }
}

TEST_F(ValueStack, FreeAllReleasesSpareCellsAndMarks) {
  for (int i = 0; i < 5; ++i) stack_push_double(i);
  ASSERT_TRUE(stack_save_mark(context));
  for (int i = 0; i < 3; ++i) stack_pop(context);
  // stack_free_all frees spare cells as well as live ones and forgets the saved mark, so a later
  // push builds a chain of one.
  stack_free_all(context);
  EXPECT_EQ(context->stack_top, nullptr);
  EXPECT_EQ(context->mark_count, 0);
  stack_push_double(7);
  EXPECT_EQ(chain_length(context), 1);
}

}  // namespace
