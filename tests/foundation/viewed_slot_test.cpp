// Which holder and which slot a view shows: the keeper of a field at any depth of an array
// of records, and what an open walk's answer gives through walks over walks' results.
#include "foundation/viewed_slot.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/list_elements.h"
#include "foundation/variable.h"

namespace {

// An array of two records {name, pos {x, label}} laid out record by record, with the
// columns an indexed name uses (a.pos$, a.pos.label$) and the members a walk's result
// gives for record 1 (e.pos$, e.pos.label$).
struct NestedRecords {
  // A record is 24 bytes: an 8-byte name followed by a 16-byte pos, whose label sits 8 bytes in.
  static constexpr int32_t kPoint = 16;
  static constexpr int32_t kRecord = 8 + kPoint;
  uint8_t block[2 * kRecord]{};
  Variable records{};
  Variable name{};
  Variable pos{};
  Variable label{};
  Variable walked_pos{};
  Variable walked_label{};
  MemberNode name_node{};
  MemberNode pos_node{};

  NestedRecords() {
    records.flags = kVariableStructure | kVariableStructureArray | kVariableOwnsData;
    records.data = block;
    records.type_code = kRecord;
    records.element_count = 2;
    // name_node and pos_node link to each other as the records' member list, with name first.
    name_node = {&name, -8, 0, 2, nullptr, &pos_node, nullptr};
    pos_node = {&pos, kPoint, 8, 2, &name_node, nullptr, nullptr};
    records.members = &name_node;
    for (Variable* column : {&name, &pos}) {
      column->owner = &records;
      column->element_count = 2;
    }
    pos.flags = kVariableStructure;
    pos.member_offset = 8;
    label.owner = &pos;
    label.element_count = 2;
    label.member_offset = 8;
    walked_pos.owner = &records;
    walked_pos.flags = kVariableStructure;
    // walked_pos is record 1's pos: record offset 24 plus member offset 8, which is 32 bytes into
    // the block.
    walked_pos.member_offset = kRecord + 8;
    walked_pos.data = block + kRecord + 8;
    walked_label.owner = &walked_pos;
    walked_label.member_offset = 8;
    // 24 + 8 + 8 = 40, which is record 1's label inside its pos.
    walked_label.data = block + kRecord + 16;
  }
};

TEST(ViewedSlot, AFieldOfNestedRecordsIsKeptByItsColumnByIndexAndThroughAWalk) {
  NestedRecords a;
  struct Row {
    const char* view;
    Variable* variable;
    Variable* keeper;
  } rows[] = {
      {"the records themselves", &a.records, &a.records},
      {"a top column", &a.pos, &a.pos},
      {"a nested column by index", &a.label, &a.pos},
      {"a walk's nested record", &a.walked_pos, &a.pos},
      {"a walk's nested field", &a.walked_label, &a.pos},
  };
  for (const Row& row : rows) {
    // With no walk open, the holder is the viewed variable itself, and the keeper is found by
    // climbing owners up to the top-level column.
    const ViewedSlot answer = viewed_slot(row.variable);
    EXPECT_EQ(answer.keeper, row.keeper) << row.view;
    EXPECT_EQ(answer.holder, row.variable) << row.view << ": no walk is open";
    EXPECT_EQ(answer.kind, ViewKind::kOwn) << row.view;
    EXPECT_FALSE(answer.walked) << row.view;
  }
  // Offset 24 + 8 + 12 = 44 lies inside record 1's pos (bytes 32 to 47), so its column is pos; 24
  // + 4 = 28 lies in record 1's name.
  EXPECT_EQ(records_column_at(&a.records, NestedRecords::kRecord + 8 + 12), &a.pos) << "record 1's label";
  EXPECT_EQ(records_column_at(&a.records, NestedRecords::kRecord + 4), &a.name) << "record 1's name";
}

// Walks as the machine answers for them: "inner" walks the result of "outer", which walks
// the array.
Variable* walked_array = nullptr;
Variable* outer_result = nullptr;
Variable* inner_result = nullptr;
bool outer_shown = true;
uint8_t slot_byte = 0;

// This hook answers only for the two walk results. Inner's holder is outer and outer's holder is
// the array. Inner's slot is always shown, and outer's only while outer_shown is set.
bool answer_walks(const Variable* view, ViewedSlot* answer) {
  if (view != outer_result && view != inner_result) return false;
  answer->walked = true;
  answer->kind = ViewKind::kArraySlot;
  answer->slot = &slot_byte;
  answer->holder = view == inner_result ? outer_result : walked_array;
  answer->shown = view == inner_result || outer_shown;
  return true;
}

TEST(ViewedSlot, AWalkOverAWalksResultIsKeptByTheOutermostHolder) {
  Variable array{};
  Variable outer{};
  Variable inner{};
  array.flags = kVariableOwnsData;
  array.data = &slot_byte;
  array.element_count = 1;
  outer.data = inner.data = &slot_byte;
  walked_array = &array;
  outer_result = &outer;
  inner_result = &inner;
  // Installing the hook and opening one block walk makes viewed_slot consult it.
  walk_view_of = answer_walks;
  open_block_walks = 1;
  // The keeper climbs through each shown holder. If outer took a value of its own, the keeper
  // stops at outer, and inner's keeper stops there too.
  struct Row {
    const char* case_name;
    bool outer_shown;
    Variable* view;
    Variable* holder;
    Variable* keeper;
    bool shown;
  } rows[] = {
      {"outer result", true, &outer, &array, &array, true},
      {"inner result", true, &inner, &outer, &array, true},
      {"outer result that took a value of its own", false, &outer, &array, &outer, false},
      {"inner result over it", false, &inner, &outer, &outer, true},
      {"the array", true, &array, &array, &array, false},
  };
  for (const Row& row : rows) {
    outer_shown = row.outer_shown;
    const ViewedSlot answer = viewed_slot(row.view);
    EXPECT_EQ(answer.holder, row.holder) << row.case_name;
    EXPECT_EQ(answer.keeper, row.keeper) << row.case_name;
    EXPECT_EQ(answer.shown, row.shown) << row.case_name;
    EXPECT_EQ(answer.walked, row.view != &array) << row.case_name;
  }
  // The walk count and the hook are both globals and are reset so they reach no other test.
  open_block_walks = 0;
  EXPECT_EQ(viewed_slot(&inner).keeper, &inner) << "no walk open: nothing is asked";
  walk_view_of = nullptr;
}

}  // namespace
