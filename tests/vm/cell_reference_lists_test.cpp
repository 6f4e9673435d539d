// The reference lists of values on the stack: which blocks a detached value takes along.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine_fixture.h"
#include "platform/kernel/crt.h"
#include "platform/kernel/memory.h"

namespace {

using CellReferenceLists = MachineTest;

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

}  // namespace
