// The reference lists of values on the stack: which blocks a detached value takes along,
// and which lists go when values leave the stack without a store taking them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/list_elements.h"
#include "machine_fixture.h"
#include "platform/kernel/crt.h"
#include "platform/kernel/memory.h"
#include "vm/stack_builtins.h"

namespace {

using CellReferenceLists = MachineTest;

// The blocks reference lists freed, seen through the hook that open walks are told by.
std::vector<const void*> released;
void note_released(const void* block) { released.push_back(block); }

bool was_released(const void* block) {
  for (const void* seen : released) {
    if (seen == block) return true;
  }
  return false;
}

int list_length(const ReferenceNode* node) {
  int count = 0;
  for (; node; node = node->next) ++count;
  return count;
}

TEST_F(CellReferenceLists, ADetachedValueTakesOnlyTheBlocksItsBytesPointTo) {
  // The holder's list keeps one block; its slot lies in the value, in another block (a
  // member's text, whose slot is in its structure's record), across the value's end, or
  // nowhere.
  constexpr uint32_t kSize = 16;
  struct Row {
    const char* name;
    int slot_at;  // offset in the value; -1: in another block, -2: no slot
    int expected_nodes;
  };
  const Row rows[] = {
      {"slot inside the value", 4, 1},
      {"slot at the value's last word", kSize - 4, 1},
      {"slot in another block", -1, 0},
      {"slot across the value's end", kSize - 2, 0},
      {"no slot", -2, 1},
  };
  for (const Row& row : rows) {
    auto* value = static_cast<char*>(crt::calloc(kSize, 1));
    auto* record = static_cast<char*>(crt::calloc(kSize, 1));
    char* block = crt::_strdup("held text");
    void* slot = row.slot_at >= 0 ? value + row.slot_at : row.slot_at == -1 ? record + 4 : nullptr;
    if (slot) std::memcpy(slot, &block, sizeof block);
    Variable holder{};
    ASSERT_TRUE(reference_list_add(&holder.references, block, slot, -4)) << row.name;

    stack_push_value(value, 0, &holder, 0);
    ValueCell* cell = context->stack_top;
    detach_result(context, cell, context->call_depth);
    EXPECT_EQ(cell->variable, nullptr) << row.name;
    ASSERT_NE(cell->text, value) << row.name << ": the value is copied";
    EXPECT_EQ(list_length(cell->references), row.expected_nodes) << row.name;
    if (row.expected_nodes && cell->references) {
      const ReferenceNode* copied = cell->references;
      EXPECT_NE(copied->block, block) << row.name;
      EXPECT_STREQ(static_cast<const char*>(copied->block), "held text") << row.name;
      if (slot) {
        char* copy_slot = static_cast<char*>(cell->text) + row.slot_at;
        EXPECT_EQ(copied->slot, copy_slot) << row.name;
        void* pointed;
        std::memcpy(&pointed, copy_slot, sizeof pointed);
        EXPECT_EQ(pointed, copied->block) << row.name << ": the copy's slot names the copied block";
      } else {
        EXPECT_EQ(copied->slot, nullptr) << row.name;
      }
    }
    stack_pop_releasing_references(context);
    reference_list_free(holder.references);
    crt::free(value);
    crt::free(record);
  }
}

TEST_F(CellReferenceLists, EveryWayOffTheStackFreesTheListsOfTheCellsItDrops) {
  // Two values wait with lists of their own and a popped cell above the top still owns the
  // list nothing took from it. Each way out frees the lists of the cells it drops; a
  // dropped or popped cell's list goes at the latest when a push reuses the cell.
  struct Row {
    const char* name;
    void (*leave)(ProgramContext* context, const HeldStackTop& before_push);
    bool lower_released;
    bool upper_released;
    bool popped_released;
  };
  const Row rows[] = {
      {"program end", [](ProgramContext* context, const HeldStackTop&) { stack_free_all(context); }, true, true, true},
      {"clearstack", [](ProgramContext*, const HeldStackTop&) { builtin_clearstack(); }, true, true, true},
      {"dropstack", [](ProgramContext*, const HeldStackTop&) { stack_drop(); }, false, true, false},
      {"cut back past a freed stack",
       [](ProgramContext* context, const HeldStackTop& held) { stack_return_to(context, held); }, true, true, true},
  };
  const uint32_t walks = open_block_walks;
  auto* const hook = walked_block_released;
  open_block_walks = 1;
  walked_block_released = note_released;
  for (const Row& row : rows) {
    const HeldStackTop held = stack_hold_top(context);
    stack_free_all(context);  // the held top is then of a freed stack; the last row's lists go
    released.clear();
    char* lower = crt::_strdup("lower");
    char* upper = crt::_strdup("upper");
    char* popped = crt::_strdup("popped");
    stack_push_number(context, 1);
    ASSERT_TRUE(cell_add_reference(context->stack_top, lower, nullptr, 0)) << row.name;
    stack_push_number(context, 2);
    ASSERT_TRUE(cell_add_reference(context->stack_top, upper, nullptr, 0)) << row.name;
    stack_push_number(context, 3);
    ASSERT_TRUE(cell_add_reference(context->stack_top, popped, nullptr, 0)) << row.name;
    stack_pop(context);
    current_instruction = nullptr;

    row.leave(context, held);
    EXPECT_EQ(was_released(lower), row.lower_released) << row.name;
    EXPECT_EQ(was_released(upper), row.upper_released) << row.name;
    EXPECT_EQ(was_released(popped), row.popped_released) << row.name;
    if (!context->stack_top) continue;
    // What is left above the top goes with the pushes that reuse those cells.
    stack_push_number(context, 4);
    stack_push_number(context, 5);
    EXPECT_TRUE(was_released(upper)) << row.name;
    EXPECT_TRUE(was_released(popped)) << row.name << ": a reused cell frees the list it still owns";
    EXPECT_EQ(context->stack_top->references, nullptr) << row.name;
  }
  stack_free_all(context);
  open_block_walks = walks;
  walked_block_released = hook;
}

using ArgumentReferenceLists = VariableMachineTest;

TEST_F(ArgumentReferenceLists, AParameterAndArgsOwnTheBlocksTheirBytesPointTo) {
  // A returned structure passed on: its bytes name a block at offset 4, held by its list.
  // A parameter takes copies, as a store does; ARGS$ takes the value's blocks over.
  constexpr uint32_t kSize = 16;
  struct Taken {
    void* data;
    const ReferenceNode* list;
  };
  struct Row {
    const char* name;
    Taken (*take)(ProgramContext* context, Variable* locals);
    bool copied;
  };
  const Row rows[] = {
      {"a parameter",
       [](ProgramContext* context, Variable* locals) {
         Variable* parameter = create_variable(locals, "V$", false);
         bind_parameter(parameter, stack_pop(context));
         return Taken{parameter->data, parameter->references};
       },
       true},
      {"an element of ARGS$",
       [](ProgramContext*, Variable*) {
         build_args_list();
         Variable* args = find_variable("ARGS$");
         const ListElement* element = args && (args->flags & kVariableList) ? args->cursor : nullptr;
         if (!element) return Taken{};
         return Taken{element->data, element->struct_info ? element->struct_info->references : nullptr};
       },
       false},
  };
  const uint32_t walks = open_block_walks;
  auto* const hook = walked_block_released;
  open_block_walks = 1;
  walked_block_released = note_released;
  for (const Row& row : rows) {
    released.clear();
    auto* value = static_cast<char*>(crt::calloc(kSize, 1));
    char* held = crt::_strdup("held text");
    std::memcpy(value + 4, &held, sizeof held);
    ASSERT_TRUE(stack_save_mark(context)) << row.name;  // a variadic call's arguments follow one
    stack_push_value(value, 0, nullptr, 0);
    ValueCell* cell = context->stack_top;
    ASSERT_TRUE(cell_add_reference(cell, held, value + 4, -4)) << row.name;

    const Taken taken = row.take(context, locals);
    EXPECT_EQ(cell->references, nullptr) << row.name;
    EXPECT_EQ(was_released(held), row.copied) << row.name;
    ASSERT_NE(taken.data, nullptr) << row.name;
    ASSERT_EQ(list_length(taken.list), 1) << row.name;
    auto* slot = static_cast<char*>(taken.data) + 4;
    EXPECT_EQ(taken.list->slot, slot) << row.name;
    void* named;
    std::memcpy(&named, slot, sizeof named);
    EXPECT_EQ(named, taken.list->block) << row.name << ": the copy's bytes name its own block";
    EXPECT_EQ(taken.list->block == held, !row.copied) << row.name;
    EXPECT_STREQ(static_cast<const char*>(taken.list->block), "held text") << row.name;
    crt::free(value);
    context->mark_count = 0;
  }
  open_block_walks = walks;
  walked_block_released = hook;
}

}  // namespace
