// Packed item lists: the text form both ways, malformed texts read safely, deep copies,
// edits that keep every reference node right, and the write into typed array memory.
#include "foundation/packed_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/value_ownership.h"
#include "foundation/variable_store.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/types.h"
#include "variable_fixture.h"

namespace {

// A list in a readable shape: numbers as %g, strings quoted, nested lists in parentheses.
std::string describe(const PackedItem* list) {
  // An empty list, one whose first item is the kPackedEnd terminator, gives the empty string.
  std::string out;
  // Items sit one after another in a single buffer, and the walk stops only at the kPackedEnd item
  // that ends it.
  for (const PackedItem* item = list; item->kind != kPackedEnd; ++item) {
    if (!out.empty()) out += ' ';
    if (item->kind == kPackedString) {
      // A string item's block is read as a NUL-terminated C string, so the item for {abc} adds
      // 'abc'.
      out += '\'' + std::string(static_cast<const char*>(packed_item_block(item))) + '\'';
    } else if (item->kind == kPackedList) {
      // A nested list recurses into the buffer its item points at, so [1,[2,[3]]] comes out as 1
      // (2 (3)).
      out += '(' + describe(packed_item_list(item)) + ')';
    } else {
      char number[64];
      // Every other kind prints its value with %g, which is why 1000000 shows as 1e+06.
      std::snprintf(number, sizeof number, "%g", item->value);
      out += number;
    }
  }
  return out;
}

std::string text_of(const PackedItem* list) {
  // The length counts the terminator, so the check below compares the written characters plus one
  // against it.
  uint32_t length = packed_list_text_length(list);
  // Sixteen spare '#' bytes past the length mean a writer that runs over still lands inside the
  // vector, and the length check reports it.
  std::vector<char> buffer(length + 16, '#');
  // packed_list_to_text returns the position of the terminator it wrote.
  char* end = packed_list_to_text(list, buffer.data(), true);
  EXPECT_EQ(*end, 0);
  EXPECT_LE(static_cast<uint32_t>(end - buffer.data()) + 1, length) << "the text outgrew its length";
  return buffer.data();
}

// Follows next from the head; a null chain counts 0.
size_t node_count(ReferenceNode* node) {
  size_t count = 0;
  for (; node; node = node->next) ++count;
  return count;
}

// Every owned block of the list, recursively, has exactly one node whose slot is its item.
void expect_references_match(const PackedItem* list, ReferenceNode* references, const std::string& where) {
  for (const PackedItem* item = list; item->kind != kPackedEnd; ++item) {
    // Only string and list items own a block; numbers have no node to look for.
    if (item->kind != kPackedString && item->kind != kPackedList) continue;
    int found = 0;
    for (ReferenceNode* node = references; node; node = node->next) {
      // Nodes are matched by block address, so a duplicate node for one block makes found 2.
      if (node->block == packed_item_block(item)) {
        ++found;
        // copy_variable_references writes each block's copy through the node's slot, so the slot
        // has to be the item's current address.
        EXPECT_EQ(node->slot, item) << where << ": the node's slot is not the item";
        EXPECT_EQ(node->slot_type, kPackedSlotType) << where;
      }
    }
    EXPECT_EQ(found, 1) << where;
    // Nested items are checked against the same chain, because one reference list covers every
    // level of a list.
    if (item->kind == kPackedList) expect_references_match(packed_item_list(item), references, where);
  }
}

// Every parsed or kept buffer is freed at teardown: the blocks through the shared chain, then the
// item buffers with crt::free.
class PackedList : public VariableTest {
 protected:
  void SetUp() override {
    VariableTest::SetUp();
    ownership_services = foundation_ownership_services;
  }
  void TearDown() override {
    // The chain goes first and frees the blocks; the item buffers themselves have no node and are
    // freed one by one afterwards.
    reference_list_free(references);
    for (PackedItem* buffer : buffers) crt::free(buffer);
    VariableTest::TearDown();
  }
  // Parses text; the buffer is freed after the test, its blocks through the references.
  PackedItem* parse(const char* text) {
    // Each parse adds its nodes to the one fixture chain, so all lists in a test share it.
    PackedItem* list = packed_list_from_text(text, &references);
    EXPECT_NE(list, nullptr) << text;
    buffers.push_back(list);
    return list;
  }
  // Takes over a buffer made some other way, such as a slice, an append or a raw allocation, so
  // teardown frees it.
  PackedItem* keep(PackedItem* list) {
    buffers.push_back(list);
    return list;
  }
  ReferenceNode* references = nullptr;
  std::vector<PackedItem*> buffers;
};

TEST_F(PackedList, TextFormBothWays) {
  struct Row {
    const char* text;
    const char* shape;
    const char* written;  // null: the text itself
  } rows[] = {
      {"[1,{abc},[3,4]]", "1 'abc' (3 4)", nullptr},
      {"[1,{a,b},[2,3]]", "1 'a,b' (2 3)", nullptr},
      {"[3.5,2,-0.25,1000000]", "3.5 2 -0.25 1e+06", nullptr},
      {"[[1,[2,[3]]],{x y}]", "(1 (2 (3))) 'x y'", nullptr},
      {"[{},[],[[]]]", "'' () (())", nullptr},
      {"[ 1 , { a } ,[ 2 ] ]", "1 ' a ' (2)", "[1,{ a },[2]]"},
      {"[1,,2]", "1 0 2", "[1,0,2]"},
      {"[0x10,1e+3,1e3,abc]", "16 1000 0 0", "[16,1000,0,0]"},
      {"[]", "", nullptr},
      {"", "", "[]"},
      {"no list here", "", "[]"},
      {"[{[x]},{a{b}c}]", "'[x]' 'a{b}c'", nullptr},
  };
  // Each row is parsed, described, written out and parsed again; the second parse adds its own
  // nodes to the same chain.
  for (const Row& row : rows) {
    PackedItem* list = parse(row.text);
    EXPECT_EQ(describe(list), row.shape) << row.text;
    std::string written = text_of(list);
    // A null written means the writer reproduces the text; otherwise spaces outside braces are
    // dropped, an empty slot becomes 0 ([1,,2] gives [1,0,2]), 0x10 and 1e+3 come out as 16 and
    // 1000, and 1e3 and abc read as 0.
    EXPECT_EQ(written, row.written ? row.written : row.text) << row.text;
    // Text written reads back as the same list.
    EXPECT_EQ(describe(parse(written.c_str())), row.shape) << row.text;
    // Checked after the re-parse, so a block must still have exactly one node among both parses'
    // nodes.
    expect_references_match(list, references, row.text);
  }
}

TEST_F(PackedList, MalformedTextsAreReadWithinTheirBuffers) {
  // bounded: read into count_bracket_items + 1 items, the size a caller takes from the
  // count; unclosed lists hold more items than that and must not be written past.
  // whole: the parse that sizes its own buffer, which keeps every item it reads.
  struct Row {
    const char* text;
    const char* bounded;
    const char* whole;
  } rows[] = {
      {"[[1,2", "", "(1 2)"},
      {"[1,2", "1", "1 2"},
      {"[{abc]", "", "'abc]'"},
      {"{", "", ""},
      {"[", "", ""},
      {"[{", "", "''"},
      {"]]]", "", ""},
      {"[}]", "0", "0"},
      {"[[1,2],[3", "(1 2)", "(1 2) (3)"},
      {"[[[[", "", "((()))"},
      {"[1,[2,[3,[4", "1", "1 (2 (3 (4)))"},
      {"[{]},1]", "']' 1", "']' 1"},
  };
  for (const Row& row : rows) {
    const char* counted = row.text;
    // One slot is kept for the terminator: [1,2 counts 1, so the capacity is 2 and only the 1
    // fits, as the bounded column shows.
    uint32_t capacity = count_bracket_items(&counted) + 1;
    EXPECT_EQ(counted, row.text) << "counting moves nothing";
    // Raw malloc memory: any slot the parser leaves alone keeps whatever it held.
    auto* list = keep(static_cast<PackedItem*>(crt::malloc(capacity * sizeof(PackedItem))));
    const char* cursor = row.text;
    // The parser returns the slot of the terminator it wrote, which must lie inside the capacity.
    PackedItem* end = text_to_packed_list(&cursor, list, capacity, &references);
    EXPECT_LT(end, list + capacity) << row.text;
    EXPECT_EQ(end->kind, kPackedEnd) << row.text;
    EXPECT_EQ(describe(list), row.bounded) << row.text;
    EXPECT_EQ(*cursor, 0) << row.text << ": the whole text is read";
    // Writing the result out runs text_of's length checks on the odd lists a malformed text
    // produces.
    text_of(list);
    // The self-sizing parse keeps what the bounded one cut off: [1,[2,[3,[4 keeps all four levels
    // where the bounded read kept only 1.
    PackedItem* whole = parse(row.text);
    EXPECT_EQ(describe(whole), row.whole) << row.text;
    text_of(whole);
  }
  // No room at all writes nothing.
  PackedItem untouched{7, kPackedNumber};
  const char* text = "[1]";
  EXPECT_EQ(text_to_packed_list(&text, &untouched, 0, &references), &untouched);
  EXPECT_EQ(untouched.value, 7);
}

TEST_F(PackedList, DeepNestingNeitherOverflowsNorHangs) {
  // 100000 unclosed brackets would nest 100000 deep; the parser stops nesting at
  // kPackedListMaxDepth.
  std::string deep(100000, '[');
  PackedItem* list = parse(deep.c_str());
  EXPECT_EQ(packed_list_count(list, false), 1u);
  uint32_t depth = 0;
  // Follows the first item down while it is a list, counting levels until it reaches one that
  // isn't.
  for (const PackedItem* item = list; item->kind == kPackedList; item = packed_item_list(item)) ++depth;
  EXPECT_EQ(depth, kPackedListMaxDepth);
  // A thousand levels around the 1 pass the limit, yet reading goes on after the closing brackets
  // and still finds the 2.
  std::string closed = std::string(1000, '[') + "1" + std::string(1000, ']') + ",2]";
  EXPECT_EQ(packed_list_count(parse(("[" + closed).c_str()), false), 2u) << "the deep item is dropped, not the rest";
}

TEST_F(PackedList, CountBracketItems) {
  struct Row {
    const char* text;
    uint32_t count;
  } rows[] = {
      {"[1,2,3]", 3}, {"[]", 1},        {"", 0},         {"[1,[2,3],4]", 3}, {"[{a,b},c]", 2},
      {"[1,2", 1},    {"[{[},1]", 2},   {"[1],[2,3]", 1}, {"[{,},{,}]", 2},  {"[}],1]", 1},
  };
  // Only top-level items count: [1,[2,3],4] gives 3, commas inside braces are skipped ([{a,b},c]
  // gives 2), [] gives 1, empty text 0, and [1],[2,3] stops at the first list's close with 1.
  for (const Row& row : rows) {
    const char* text = row.text;
    EXPECT_EQ(count_bracket_items(&text), row.count) << row.text;
  }
}

TEST_F(PackedList, CountsAndCopies) {
  PackedItem* list = parse("[1,{ab},[2,[3,4]],5]");
  // false counts the top level: 1, {ab}, the nested list and 5 make 4.
  EXPECT_EQ(packed_list_count(list, false), 4u);
  // true counts leaves at every level: 1, ab, 2, 3, 4 and 5 make 6.
  EXPECT_EQ(packed_list_count(list, true), 6u);
  EXPECT_EQ(packed_list_count(nullptr, true), 0u);
  ReferenceNode* copy_references = nullptr;
  PackedItem* copy = packed_list_copy(list, &copy_references);
  EXPECT_EQ(node_count(copy_references), 3u) << "a string and two nested buffers";
  expect_references_match(copy, copy_references, "copy");
  EXPECT_NE(packed_item_block(&copy[1]), packed_item_block(&list[1]));
  // The copied string is a new block of the same size as the original.
  EXPECT_EQ(alloc_block_size(packed_item_block(&copy[1])), alloc_block_size(packed_item_block(&list[1])));
  // The original goes away whole; the copy stands alone.
  packed_list_free_items(list, &references);
  EXPECT_EQ(references, nullptr);
  EXPECT_EQ(describe(copy), "1 'ab' (2 (3 4)) 5");
  // The copy isn't in buffers, so this call releases its buffer along with its blocks.
  packed_list_free(copy, &copy_references);
  EXPECT_EQ(copy_references, nullptr);
}

TEST_F(PackedList, DeleteKeepsReferencesOnTheLiveBuffer) {
  struct Row {
    const char* text;
    int32_t start, count;
    const char* shape;
    size_t nodes;  // owned blocks left
  } rows[] = {
      {"[1,[2,3],4]", 1, 1, "1 4", 0},
      {"[1,[2,3]]", 0, 1, "(2 3)", 1},
      {"[{a},{b},[{c}],{d}]", 1, 2, "'a' 'd'", 2},
      {"[{a},{b},[{c}]]", 2, 100, "'a' 'b'", 2},
      {"[{a},{b}]", -1, 2, "'b'", 1},
      {"[{a},{b}]", 0, 0, "'a' 'b'", 2},
      {"[{a},{b}]", 5, 1, "'a' 'b'", 2},
      // Owned blocks before, inside and after the dropped items, nested ones among them
      // (a kept nested list holds no string: the copy below reads top-level slots only).
      {"[{a},[{b},[{c}]],{d},[7],{f}]", 1, 2, "'a' (7) 'f'", 3},
      {"[[{a}],{b},[5]]", -2, 3, "'b' (5)", 2},
  };
  // Each row has its own chain, so node_count sees only this list's blocks.
  for (const Row& row : rows) {
    ReferenceNode* own = nullptr;
    PackedItem* list = packed_list_from_text(row.text, &own);
    // The range is clipped to the list: start -1 with count 2 covers only index 0 and drops a,
    // count 100 from 2 runs to the end, and start 5 drops nothing.
    PackedItem* result = packed_list_delete(list, row.start, row.count, &own);
    ASSERT_NE(result, nullptr) << row.text;
    // The old buffer is only memory now: its items moved.
    crt::free(list);
    EXPECT_EQ(describe(result), row.shape) << row.text;
    // The new buffer is exact: two kept items take 3 * sizeof(PackedItem), the third for the
    // terminator.
    EXPECT_EQ(alloc_block_size(result), (packed_list_count(result, false) + 1) * sizeof(PackedItem)) << row.text;
    EXPECT_EQ(node_count(own), row.nodes) << row.text << ": dropped blocks leave the list";
    expect_references_match(result, own, row.text);
    // A copy of the owner writes each block's copy through the node's slot: it must be live.
    Variable* owner = make(locals, "OWNER$");
    // The list and its chain are only lent to the variable and taken back below, so
    // packed_list_free alone releases them.
    owner->data = result;
    owner->references = own;
    Variable* copy = make(locals, "COPY$");
    // A zeroed buffer as large as the result is the destination that copy_variable_references
    // writes block copies into.
    copy->data = crt::calloc(alloc_block_size(result), 1);
    copy_variable_references(owner, copy);
    // The copy's nodes and buffer are released by hand and its fields nulled, so the variable
    // holds nothing afterwards.
    reference_list_free(copy->references);
    crt::free(copy->data);
    copy->data = nullptr;
    copy->references = nullptr;
    owner->data = nullptr;
    owner->references = nullptr;
    packed_list_free(result, &own);
    EXPECT_EQ(own, nullptr) << row.text;
  }
}

TEST_F(PackedList, SliceAndAppend) {
  PackedItem* list = parse("[1,{b},[2],4]");
  struct Row {
    int32_t start, count;
    const char* shape;
  } slices[] = {{1, 2, "'b' (2)"}, {2, 50, "(2) 4"}, {4, 1, ""}, {-2, 3, "1"}, {0, -1, ""}};
  for (const Row& row : slices) {
    // The match check requires each block once on the shared chain, so a slice must copy its
    // blocks, not share them.
    PackedItem* slice = keep(packed_list_slice(list, row.start, row.count, &references));
    EXPECT_EQ(describe(slice), row.shape) << row.start << "," << row.count;
    EXPECT_EQ(alloc_block_size(slice), (packed_list_count(slice, false) + 1) * sizeof(PackedItem));
    expect_references_match(slice, references, "slice");
  }
  // Append returns a new buffer and leaves list as it was; list is appended to again below.
  PackedItem* with_number = keep(packed_list_append(list, 9, kPackedNumber, &references));
  EXPECT_EQ(describe(with_number), "1 'b' (2) 4 9");
  // A handed-in string and list stay the caller's: freeing them afterwards is safe.
  char* text = static_cast<char*>(crt::malloc(4));
  std::memcpy(text, "xyz", 4);
  // The value argument carries the string's address as a number.
  PackedItem* with_text = keep(packed_list_append(with_number, platform::address_of(text), kPackedString, &references));
  crt::free(text);
  ReferenceNode* own = nullptr;
  PackedItem* nested = packed_list_from_text("[7,{q}]", &own);
  // The nested list comes in with its {q}, as describe shows after packed_list_free released the
  // original.
  PackedItem* with_list = keep(packed_list_append(with_text, platform::address_of(nested), kPackedList, &references));
  packed_list_free(nested, &own);
  EXPECT_EQ(describe(with_list), "1 'b' (2) 4 9 'xyz' (7 'q')");
  expect_references_match(with_list, references, "append");
  PackedItem* unchanged = keep(packed_list_append(list, 5, 0, &references));
  EXPECT_EQ(describe(unchanged), describe(list)) << "kind 0 appends nothing";
  // A null list counts as empty, so the result holds just the 1.
  EXPECT_EQ(describe(keep(packed_list_append(nullptr, 1, kPackedNumber, &references))), "1");
}

TEST_F(PackedList, ItemEditsFreeTheOldContent) {
  PackedItem* list = parse("[{old},[1,{x}],3]");
  // Three owned blocks: {old}, the nested list's buffer and its {x}.
  EXPECT_EQ(node_count(references), 3u);
  packed_item_set_value(&list[0], nullptr, 2.5, &references);
  // Old and the list with its x are freed and new is added: 3 - 1 - 2 + 1 leaves 1 node.
  packed_item_set_value(&list[1], "new", 0, &references);
  EXPECT_EQ(node_count(references), 1u) << "the old string, nested list and its string are freed";
  PackedItem* other = parse("[8,{y}]");
  // list[2] takes a copy; other stays in buffers and teardown frees it separately.
  packed_item_set_list(&list[2], other, &references);
  EXPECT_EQ(describe(list), "2.5 'new' (8 'y')");
  expect_references_match(list, references, "edits");
}

TEST_F(PackedList, TypedMemoryStopsAtTheElementCount) {
  struct Row {
    int32_t type_code;
    uint32_t element_count;
    uint32_t start;  // element the write begins at
    uint32_t written;
  } rows[] = {{-3, 3, 0, 3}, {-3, 8, 0, 5}, {-8, 4, 1, 3}, {-2, 2, 0, 2}, {-3, 3, 3, 0}, {-1, 0, 0, 0}};
  PackedItem* list = parse("[1,[2,[3]],{s},5]");
  for (const Row& row : rows) {
    Variable* array = make(locals, "ARRAY%");
    uint32_t size = type_size(row.type_code);
    // Two spare elements and 8 extra bytes of 0xEE reveal any byte written past where the write
    // stops.
    std::vector<uint8_t> memory((row.element_count + 2) * size + 8, 0xEE);
    array->type_code = row.type_code;
    array->element_count = row.element_count;
    array->data = memory.data();
    // write is passed by address and moves on by one element size for each value written.
    uint8_t* write = memory.data() + row.start * size;
    EXPECT_EQ(packed_list_to_typed_memory(list, &write, array), row.written) << row.type_code;
    EXPECT_EQ(write, memory.data() + (row.start + row.written) * size) << row.type_code;
    for (size_t i = (row.start + row.written) * size; i < memory.size(); ++i)
      ASSERT_EQ(memory[i], 0xEE) << "type " << row.type_code << ": byte " << i << " past the written values";
    // Only the row with room for all five leaves is read back.
    if (row.type_code == -3 && row.written == 5) {
      int32_t values[5];
      std::memcpy(values, memory.data(), sizeof values);
      EXPECT_EQ(values[0], 1);
      EXPECT_EQ(values[2], 3) << "nested lists are flattened";
      // The string leaf is written as its block's address, as platform::address_of gives it.
      EXPECT_EQ(static_cast<uint32_t>(values[3]), platform::address_of(packed_item_block(&list[2])));
      EXPECT_EQ(values[4], 5);
    }
    // The variable is emptied before the vector goes out of scope at the end of the row.
    array->data = nullptr;
    array->element_count = 0;
  }
}

TEST_F(PackedList, VariablesOwnTheirCopies) {
  PackedItem* list = parse("[1,{two},[3,{four}]]");
  Variable* first = make(locals, "FIRST$");
  Variable* second = make(locals, "SECOND$");
  // Storing copies list: first gets its own buffer and chain, flagged as owned packed-list data.
  variable_store_packed_list(first, list);
  EXPECT_EQ(first->flags & (kVariableOwnsData | kVariablePackedList), kVariableOwnsData | kVariablePackedList);
  expect_references_match(static_cast<PackedItem*>(first->data), first->references, "stored");
  // Reference flag 0 copies by value, so second gets a separate deep copy.
  variable_copy_value(second, first, nullptr, 0, false);
  ASSERT_NE(second->data, first->data);
  EXPECT_EQ(describe(static_cast<PackedItem*>(second->data)), "1 'two' (3 'four')");
  // Storing a variable's own list into it keeps it whole.
  variable_store_packed_list(first, first->data);
  EXPECT_EQ(describe(static_cast<PackedItem*>(first->data)), "1 'two' (3 'four')");
  // Replacing an item of a variable through its typed slot frees the old nested list.
  auto* items = static_cast<PackedItem*>(second->data);
  // Storing 6 over the nested list frees its buffer and its {four}, so only two's node is left of
  // 3.
  store_typed_value(second, &items[2], 8, nullptr, 6);
  EXPECT_EQ(describe(items), "1 'two' 6");
  EXPECT_EQ(node_count(second->references), 1u);
  variable_clear_value(context, first, false, false);
  variable_clear_value(context, second, false, false);
  EXPECT_EQ(first->references, nullptr);
}

}  // namespace
