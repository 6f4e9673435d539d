// Array indexing: row-major and column-major linear indices, checked against the
// element order of C arrays (row-major) and its transpose (column-major).
#include "foundation/array_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

Variable array_of(std::vector<uint32_t> dims, uint8_t column_major) {
  Variable array{};
  array.dim_count = static_cast<uint32_t>(dims.size());
  array.element_count = 1;
  for (size_t k = 0; k < dims.size(); ++k) {
    array.dims[k] = dims[k];
    array.element_count *= dims[k];
  }
  array.column_major = column_major;
  return array;
}

TEST(ArrayIndex, Examples) {
  struct Row {
    std::vector<uint32_t> dims;
    uint8_t column_major;
    std::vector<int32_t> indices;
    int32_t index;
  } rows[] = {
      {{3, 4}, 0, {2, 1}, 9},
      {{3, 4}, 1, {2, 1}, 5},
      {{3, 4}, 0, {2}, 0},           // wrong count
      {{3, 4}, 1, {2, 1, 0}, 0},     // wrong count
      {{10}, 0, {7}, 7},
      {{10}, 1, {7}, 7},
      {{2, 3, 4}, 0, {1, 2, 3}, 23},
      {{2, 3, 4}, 1, {1, 2, 3}, 23},
      {{2, 3, 4}, 1, {1, 0, 0}, 1},
      {{2, 3, 4}, 1, {0, 1, 0}, 2},
      {{2, 3, 4}, 1, {0, 0, 1}, 6},
      {{2, 3, 4}, 0, {0, 0, 1}, 1},
  };
  for (const Row& row : rows) {
    Variable array = array_of(row.dims, row.column_major);
    int32_t index = array_linear_index(&array, row.indices.data(), static_cast<int32_t>(row.indices.size()));
    EXPECT_EQ(index, row.index) << "dims " << row.dims.size() << " column_major " << int(row.column_major)
                                << " first index " << row.indices[0];
  }
  Variable array = array_of({3, 4}, 0);
  EXPECT_EQ(array_linear_index(&array, nullptr, 2), 0);
  Variable corrupt = array_of({3, 4}, 0);
  corrupt.dim_count = 200;
  int32_t many[200] = {};
  EXPECT_EQ(array_linear_index(&corrupt, many, 200), 0) << "no more than eight dimensions are read";
}

TEST(ArrayIndex, EveryOrderCoversTheElementsOnce) {
  // Row-major is the element order of a C array; column-major walks the first index fastest.
  static int32_t c_array[2][3][4][5];
  for (uint8_t column_major : {0, 1}) {
    Variable array = array_of({2, 3, 4, 5}, column_major);
    std::set<int32_t> seen;
    for (int32_t a = 0; a < 2; ++a)
      for (int32_t b = 0; b < 3; ++b)
        for (int32_t c = 0; c < 4; ++c)
          for (int32_t d = 0; d < 5; ++d) {
            int32_t indices[] = {a, b, c, d};
            int32_t index = array_linear_index(&array, indices, 4);
            ASSERT_GE(index, 0);
            ASSERT_LT(static_cast<uint32_t>(index), array.element_count);
            seen.insert(index);
            int32_t expected = column_major ? static_cast<int32_t>(a + 2 * (b + 3 * (c + 4 * d)))
                                            : static_cast<int32_t>(&c_array[a][b][c][d] - &c_array[0][0][0][0]);
            ASSERT_EQ(index, expected) << int(column_major) << ": " << a << b << c << d;
          }
    EXPECT_EQ(seen.size(), array.element_count) << "column_major " << int(column_major);
  }
}

// A member of a structure laid out as an array of 3 records, offset bytes into its owner.
Variable member_of(Variable* owner, uint32_t offset, int32_t type_code, uint32_t flags) {
  Variable member{};
  member.data = static_cast<uint8_t*>(owner->data) + offset;
  member.type_code = type_code;
  member.flags = flags;
  member.member_offset = offset;
  member.owner = owner;
  member.element_count = 3;
  return member;
}

// Where a column's elements lie: a record t of id (4 bytes), box (z 4, pos (x 4, y 4)) and
// w (8), 24 bytes, in an array of 3 records; each row names the column, the layout and the
// element 0 and step it must find.
TEST(ArrayIndex, ColumnsOfRecordsStepThroughTheRecords) {
  alignas(8) static uint8_t block[3 * 24];
  struct Row {
    const char* what;
    uint8_t records_column_major;
    int depth;  // 0: t.w, 1: t.box.z, 2: t.box.pos.y; -1: t itself
    bool owns_data;
    ptrdiff_t first;
    uint32_t stride;
  } rows[] = {
      {"the array of records", 0, -1, false, 0, 24},
      {"a field", 0, 0, false, 16, 24},
      {"a nested field", 0, 1, false, 4, 24},
      {"a field nested twice", 0, 2, false, 12, 24},
      {"a field given a block of its own", 0, 0, true, -1, 8},
      {"a column of column-major records", 1, 0, false, 48, 8},
      {"a nested field in a column-major record's column", 1, 2, false, 12 + 8, 12},
  };
  for (const Row& row : rows) {
    Variable t{};
    t.flags = kVariableStructure | kVariableStructureArray;
    t.type_code = 24;
    t.element_count = 3;
    t.column_major = row.records_column_major;
    t.data = block;
    // Column-major: id's column at 0 (3 x 4), box's at 12 (3 x 12), w's at 48 (3 x 8).
    const bool columns = row.records_column_major;
    Variable box = member_of(&t, columns ? 12 : 4, 12, kVariableStructure);
    Variable z = member_of(&box, 0, -4, 0);
    Variable pos = member_of(&box, 4, 8, kVariableStructure);
    Variable y = member_of(&pos, 4, -4, 0);
    Variable w = member_of(&t, columns ? 48 : 16, -8, 0);
    alignas(8) static uint8_t own[3 * 8];
    if (row.owns_data) {
      w.flags |= kVariableOwnsData;
      w.data = own;
    }
    const Variable* column = row.depth < 0 ? &t : row.depth == 0 ? &w : row.depth == 1 ? &z : &y;
    const ArrayElements elements = array_elements(column);
    const uint8_t* want = row.first < 0 ? own : block + row.first;
    EXPECT_EQ(elements.first, want) << row.what;
    EXPECT_EQ(elements.stride, row.stride) << row.what;
    EXPECT_EQ(array_element_at(elements, 2), want + 2 * row.stride) << row.what;
  }
  Variable no_block{};
  no_block.type_code = -8;
  no_block.element_count = 3;
  EXPECT_EQ(array_element_at(array_elements(&no_block), 1), nullptr) << "an array without a block";
}

// A whole record of column-major records: record t of id (4 bytes), box (12) and w (8) is
// gathered from its three columns into 24 contiguous bytes and scattered back, and an
// address that names no record of such an array is refused and left alone.
TEST(ArrayIndex, WholeRecordsOfColumnMajorRecords) {
  alignas(8) uint8_t block[3 * 24];
  for (uint32_t k = 0; k < sizeof block; ++k) block[k] = static_cast<uint8_t>(k);
  Variable t{};
  t.flags = kVariableStructure | kVariableStructureArray;
  t.type_code = 24;
  t.element_count = 3;
  t.column_major = 1;
  t.data = block;
  // Columns: id's at 0 (3 x 4), box's at 12 (3 x 12), w's at 48 (3 x 8).
  MemberNode w{nullptr, -8, 48, 3, nullptr, nullptr};
  MemberNode box{nullptr, 12, 12, 3, nullptr, &w};
  MemberNode id{nullptr, -4, 0, 3, nullptr, &box};
  t.members = &id;
  uint8_t* second = block + 24;  // the address naming record 1
  uint8_t record[24];
  ASSERT_TRUE(record_gather(&t, second, record));
  uint8_t want[24];
  for (uint32_t k = 0; k < 4; ++k) want[k] = static_cast<uint8_t>(0 + 4 + k);
  for (uint32_t k = 0; k < 12; ++k) want[4 + k] = static_cast<uint8_t>(12 + 12 + k);
  for (uint32_t k = 0; k < 8; ++k) want[16 + k] = static_cast<uint8_t>(48 + 8 + k);
  EXPECT_EQ(0, std::memcmp(record, want, sizeof want));

  uint8_t fresh[24];
  for (uint32_t k = 0; k < sizeof fresh; ++k) fresh[k] = static_cast<uint8_t>(200 + k);
  ASSERT_TRUE(record_scatter(&t, block + 48, fresh));  // record 2
  EXPECT_EQ(block[8], 200);
  EXPECT_EQ(block[12 + 24], 204);
  EXPECT_EQ(block[48 + 16 + 7], 223);
  EXPECT_EQ(block[4], 4) << "record 1 stays";

  struct Refused {
    const char* what;
    uint8_t column_major;
    uint8_t* element;
  } refused[] = {
      {"records laid out record by record", 0, second},
      {"an address before the block", 1, block - 24},
      {"an address past the last record", 1, block + 3 * 24},
  };
  for (const Refused& row : refused) {
    t.column_major = row.column_major;
    uint8_t before[sizeof block];
    std::memcpy(before, block, sizeof block);
    EXPECT_FALSE(record_gather(&t, row.element, record)) << row.what;
    EXPECT_FALSE(record_scatter(&t, row.element, fresh)) << row.what;
    EXPECT_EQ(0, std::memcmp(before, block, sizeof block)) << row.what;
  }
}

}  // namespace
