// Arrays and element reads: dimensioning gives zeroed blocks of the right shape, redim keeps
// what fits, structure arrays lay records out row- or column-major, and each kind of
// variable reads one element back with the address a store writes to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "foundation/array_index.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "library/core/array_builtins.h"
#include "library/core/structure_builtins.h"
#include "vm/builtin_arguments.h"

namespace {

// The fixture registers both groups because the struct declarations and tdim used below come from
// the structure built-ins, while dim, redim and the element reads come from the array built-ins.
void register_units() {
  register_array_builtins();
  register_structure_builtins();
}

// Indices read from a variable, and the text or number the read gives.
struct ReadCase {
  // One index makes expect_reads go through __offset1, two or more through __offset; for plain
  // text variables a second index of 0 or below picks the read's kind, as the text cases show.
  std::vector<int32_t> indices;
  // A null text means the row expects a number and no text at all.
  const char* text;  // null: a number
  double number;
};

class ArrayBuiltins : public BuiltinTest {
 protected:
  // Every test starts from a fresh BuiltinTest context with the array and structure built-ins
  // registered.
  ArrayBuiltins() : BuiltinTest(register_units) {}

  // name(variable, arguments...) as a variadic call site makes it.
  void call_marked(const char* name, Variable* variable, const std::vector<double>& arguments) {
    // The mark goes down before the variable, so the built-in takes the variable and every
    // argument after it as one variadic group; an empty arguments vector still passes the
    // variable.
    mark();
    push_variable(variable);
    for (double argument : arguments) push(argument);
    call(name);
  }
  // struct(variable, fields...): texts name fields, numbers give types.
  void declare(Variable* variable, const std::vector<const char*>& fields, const std::vector<double>& types = {}) {
    // A type is pushed only when it is given and nonzero, so a 0 in types leaves that field at its
    // default size; in {0, -8} only y is pushed with a type.
    mark();
    push_variable(variable);
    for (size_t index = 0; index < fields.size(); ++index) {
      push_text(fields[index]);
      if (index < types.size() && types[index] != 0) push(types[index]);
    }
    call("struct");
  }
  // An element read by __offset: the variable cell below the mark, the indices above it.
  ValueCell read(Variable* variable, const std::vector<int32_t>& indices) {
    // Unlike call_marked, the variable cell is pushed before the mark, so __offset finds it below
    // the marked group of indices; the popped cell is copied out before the stack can reuse it.
    push_variable(variable);
    mark();
    for (int32_t index : indices) push(index);
    call("__offset");
    return *stack_pop(context);
  }
  // The single-index form takes no mark: exactly the variable and one index.
  ValueCell read1(Variable* variable, int32_t index) {
    push_variable(variable);
    push(index);
    call("__offset1");
    return *stack_pop(context);
  }
  template <size_t N>
  void expect_reads(Variable* variable, const ReadCase (&cases)[N]) {
    for (const ReadCase& row : cases) {
      // The row's index count alone decides which of the two read built-ins is exercised.
      ValueCell cell = row.indices.size() == 1 ? read1(variable, row.indices[0]) : read(variable, row.indices);
      if (row.text) {
        ASSERT_NE(cell.text, nullptr);
        EXPECT_STREQ(static_cast<const char*>(cell.text), row.text);
      } else {
        EXPECT_EQ(cell.text, nullptr);
        // The first index is streamed so a failing row can be told apart from the others.
        EXPECT_EQ(cell.number, row.number) << row.indices[0];
      }
      // Every successful read must name the variable it came from, since a later store writes
      // through that variable.
      EXPECT_EQ(cell.variable, variable);
    }
  }
  // Test variables are made in locals, while found looks a name up the way the built-ins do, which
  // also finds members that struct created.
  Variable* variable(const char* name) { return create_variable(locals, name, false); }
  Variable* found(const char* name) { return find_variable(name); }
};

// Worked rows: {3, 4} gives 12 elements in 2 dims; {} gives a single element with no dims; {0}
// still gives one element in one dim, with dims[0] left at 0. Each block is count times 8 bytes,
// because dim makes type -8 cells.
TEST_F(ArrayBuiltins, DimGivesZeroedNumbersOfTheGivenShape) {
  struct Case {
    std::vector<double> sizes;
    uint32_t count, dim_count;
  } cases[] = {
      {{3, 4}, 12, 2}, {{}, 1, 0}, {{5}, 5, 1}, {{2, 3, 4}, 24, 3}, {{0}, 1, 1},
  };
  for (const Case& row : cases) {
    Variable* a = variable("A%");
    call_marked("dim", a, row.sizes);
    ASSERT_NE(a->data, nullptr) << row.count;
    EXPECT_EQ(a->element_count, row.count);
    EXPECT_EQ(a->dim_count, row.dim_count);
    EXPECT_EQ(a->type_code, -8);
    EXPECT_TRUE(a->flags & kVariableOwnsData);
    EXPECT_EQ(alloc_block_size(a->data), row.count * 8);
    for (uint32_t index = 0; index < row.dim_count; ++index) EXPECT_EQ(a->dims[index], row.sizes[index]);
    // Dimensions past dim_count, up to the eight slots, must stay zero.
    for (uint32_t index = row.dim_count; index < 8; ++index) EXPECT_EQ(a->dims[index], 0u);
    std::vector<uint8_t> zeroes(row.count * 8, 0);
    EXPECT_EQ(std::memcmp(a->data, zeroes.data(), zeroes.size()), 0);
  }
}

// The first sdim argument is the type code and the rest are sizes: {-2, 10} gives ten 2-byte cells
// (20 bytes), and {12, 3, 2} gives six cells of type 12, 72 bytes, so 12 bytes each.
TEST_F(ArrayBuiltins, SdimGivesCellsOfTheTypeSize) {
  Variable* b = variable("B%");
  call_marked("sdim", b, {-2, 10});
  EXPECT_EQ(b->type_code, -2);
  EXPECT_EQ(b->element_count, 10u);
  EXPECT_EQ(alloc_block_size(b->data), 20u);
  call_marked("sdim", b, {12, 3, 2});
  EXPECT_EQ(b->type_code, 12);
  EXPECT_EQ(alloc_block_size(b->data), 72u);
}

// Nine sizes pass the eight-dimension limit: one runtime error, no elements, and the arguments are
// still taken off the stack.
TEST_F(ArrayBuiltins, MoreThanEightDimensionsAreRefused) {
  Variable* a = variable("A%");
  unsigned errors = runtime_error_count();
  call_marked("dim", a, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(runtime_error_count(), errors + 1);
  EXPECT_EQ(a->element_count, 0u);
  EXPECT_EQ(context->stack_top, nullptr) << "the arguments are taken off the stack";
}

// An unchanged count keeps the same block. Growing 3 to 6 elements keeps the leading three values
// and zeroes 3..5, and shrinking to 2 keeps 2.5 at index 1.
TEST_F(ArrayBuiltins, RedimKeepsLeadingElementsAndZeroesNewOnes) {
  Variable* a = variable("A%");
  call_marked("dim", a, {3});
  auto* numbers = static_cast<double*>(a->data);
  numbers[0] = 1.5, numbers[1] = 2.5, numbers[2] = 3.5;
  void* before = a->data;
  call_marked("redim", a, {3});
  EXPECT_EQ(a->data, before) << "same count: untouched";
  call_marked("redim", a, {2, 3});
  ASSERT_EQ(a->element_count, 6u);
  EXPECT_EQ(a->dim_count, 2u);
  numbers = static_cast<double*>(a->data);
  EXPECT_EQ(numbers[2], 3.5);
  for (int index = 3; index < 6; ++index) EXPECT_EQ(numbers[index], 0) << index;
  call_marked("redim", a, {2});
  EXPECT_EQ(a->element_count, 2u);
  EXPECT_EQ(static_cast<double*>(a->data)[1], 2.5);
}

// On a variable with no array yet, redim makes doubles, like dim: 4 elements of 8 bytes is 32.
TEST_F(ArrayBuiltins, RedimOfAPlainVariableMakesNumbers) {
  Variable* a = variable("A%");
  call_marked("redim", a, {4});
  EXPECT_EQ(a->element_count, 4u);
  EXPECT_EQ(a->type_code, -8);
  EXPECT_EQ(alloc_block_size(a->data), 32u);
}

// type, columnmajor and clear act on every variable in the marked group; rowmajor, given y alone,
// leaves x column-major.
TEST_F(ArrayBuiltins, TypeClearAndOrderApplyToEveryArgument) {
  Variable* x = variable("X%");
  Variable* y = variable("Y%");
  mark();
  push_variable(x);
  push_variable(y);
  push(-4);
  call("type");
  for (Variable* v : {x, y}) {
    EXPECT_EQ(v->type_code, -4);
    EXPECT_EQ(alloc_block_size(v->data), 4u);
    EXPECT_TRUE(v->flags & kVariableOwnsData);
  }
  mark();
  push_variable(x);
  push_variable(y);
  call("columnmajor");
  EXPECT_EQ(x->column_major, 1);
  EXPECT_EQ(y->column_major, 1);
  mark();
  push_variable(y);
  call("rowmajor");
  EXPECT_EQ(y->column_major, 0);
  mark();
  push_variable(x);
  call("clear");
  // clear drops both the block and the type code.
  EXPECT_EQ(x->data, nullptr);
  EXPECT_EQ(x->type_code, 0);
}

// Each element holds ten times its linear index, so the value read shows which element __offset
// picked for (i, j).
TEST_F(ArrayBuiltins, ArrayElementCarriesValueVariableAndAddress) {
  Variable* a = variable("A%");
  call_marked("dim", a, {3, 4});
  auto* numbers = static_cast<double*>(a->data);
  for (int index = 0; index < 12; ++index) numbers[index] = index * 10;
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t indices[] = {i, j};
      const int32_t linear = array_linear_index(a, indices, 2);
      ValueCell cell = read(a, {i, j});
      EXPECT_EQ(cell.number, linear * 10) << i << "," << j;
      EXPECT_EQ(cell.variable, a);
      // The address must be that element's, since a store through the cell writes to cell.data.
      EXPECT_EQ(cell.data, platform::address_of(numbers + linear));
    }
  }
  // A single index reads the flat block directly: element 7 holds 70.
  ValueCell one = read1(a, 7);
  EXPECT_EQ(one.number, 70);
  EXPECT_EQ(context->stack_top, nullptr);
}

// Index 3 is one past the end, -1 is below zero and 1000000 is far out; each must raise exactly
// one error and return a cell with no variable.
TEST_F(ArrayBuiltins, OutOfRangeIndexIsAnErrorNotARead) {
  Variable* a = variable("A%");
  call_marked("dim", a, {3});
  for (int32_t index : {3, -1, 1000000}) {
    unsigned errors = runtime_error_count();
    ValueCell cell = read1(a, index);
    EXPECT_EQ(runtime_error_count(), errors + 1) << index;
    EXPECT_EQ(cell.number, 0);
    EXPECT_EQ(cell.variable, nullptr) << "nothing for a store to write into";
  }
}

// A type -2 array reads 2-byte signed cells: -300 comes back negative, and the address is that of
// cell 2.
TEST_F(ArrayBuiltins, TypedArrayReadsByItsTypeCode) {
  Variable* b = variable("B%");
  call_marked("sdim", b, {-2, 4});
  auto* cells = static_cast<int16_t*>(b->data);
  cells[2] = -300;
  ValueCell cell = read1(b, 2);
  EXPECT_EQ(cell.number, -300);
  EXPECT_EQ(cell.data, platform::address_of(cells + 2));
}

// On a structure, a single index picks a member by its position: 1 is y, so the cell carries y's
// value and y's variable. Index 2, past the two members, gives number 0, no text, and the
// structure itself.
TEST_F(ArrayBuiltins, StructureReadsAMemberByPosition) {
  Variable* p = variable("P%");
  declare(p, {"x", "y"});
  set_variable(found("P.Y%"), nullptr, 42, nullptr, -1);
  ValueCell second = read1(p, 1);
  EXPECT_EQ(second.number, 42);
  EXPECT_EQ(second.variable, found("P.Y%"));
  ValueCell beyond = read1(p, 2);
  EXPECT_EQ(beyond.number, 0);
  EXPECT_EQ(beyond.text, nullptr);
  EXPECT_EQ(beyond.variable, p);
}

// "hello world" plus its terminator is a 12-byte block. {count, 0} gives the last count
// characters, or all of them when count is larger; {offset, n > 0} gives n bytes from offset;
// {index, -n} reads element index of n-byte little-endian units, so {1, -4} is bytes 4..7.
TEST_F(ArrayBuiltins, PlainVariableTypedAndTextReads) {
  Variable* v = make_variable(locals, "V$", "hello world");
  const ReadCase cases[] = {
      {{5, 0}, "world", 0},   // the last five characters
      {{6, 3}, "wor", 0},     // three bytes from offset 6
      {{1}, nullptr, 'e'},    // one byte
      {{4, -1}, nullptr, 'o'},
      {{0, -2}, nullptr, 'h' | ('e' << 8)},
      {{1, -4}, nullptr, 'o' | (' ' << 8) | ('w' << 16) | ('o' << 24)},
      {{20, 0}, "hello world", 0},
  };
  expect_reads(v, cases);
  unsigned errors = runtime_error_count();
  read(v, {3, -4});  // 12 .. 15 lies past the 12-byte block
  EXPECT_EQ(runtime_error_count(), errors + 1);
}

// A variable holding a number and no block reads the raw memory that number names: the same
// bytes, typed values and counted texts as a block holding them gives.
TEST_F(ArrayBuiltins, PlainVariableNumberNamesRawMemory) {
  // The number is the address of a static string, so the reads go to that memory with no block
  // behind it; the rows that count from the text's end are left out.
  static const char bytes[] = "hello world";
  Variable* v = make_variable(locals, "V%", nullptr, platform::address_of(bytes));
  const ReadCase cases[] = {
      {{6, 3}, "wor", 0},
      {{1}, nullptr, 'e'},
      {{4, -1}, nullptr, 'o'},
      {{0, -2}, nullptr, 'h' | ('e' << 8)},
      {{1, -4}, nullptr, 'o' | (' ' << 8) | ('w' << 16) | ('o' << 24)},
  };
  expect_reads(v, cases);
}

// Reading element 2 of a three-element list gives "c" and sets kCellElementOffset, while the
// cursor and the shown first text "a" stay where they were.
TEST_F(ArrayBuiltins, ListReadLeavesTheCurrentElement) {
  Variable* list = variable("L$");
  ASSERT_EQ(fill_text_list(list, {"a", "b", "c"}), 3);
  ListElement* shown = list->cursor;
  ValueCell cell = read1(list, 2);
  ASSERT_NE(cell.text, nullptr);
  EXPECT_STREQ(static_cast<const char*>(cell.text), "c");
  EXPECT_TRUE(cell.flags & kCellElementOffset);
  EXPECT_EQ(cell.variable, list);
  EXPECT_EQ(list->cursor, shown);
  EXPECT_STREQ(static_cast<const char*>(list->data), "a");
}

// Each record is a 4-byte x plus an 8-byte y, 12 bytes, so five records make a 60-byte block of
// type 12. Row-major y[2] is at 12 * 2 + 4 = 28; column-major it is past x's 20-byte column, 20 +
// 8 * 2 = 36.
TEST_F(ArrayBuiltins, StructureArraysLayRecordsOutRowOrColumnMajor) {
  for (bool column : {false, true}) {
    Variable* p = variable(column ? "C%" : "R%");
    declare(p, {"x", "y"}, {0, -8});  // x: 4 bytes, y: a double
    const char* y_name = column ? "C.Y%" : "R.Y%";
    if (column) {
      mark();
      push_variable(p);
      call("columnmajor");
    }
    call_marked("tdim", p, {5});
    ASSERT_NE(p->data, nullptr);
    EXPECT_EQ(p->type_code, 12);
    EXPECT_EQ(alloc_block_size(p->data), 60u);
    EXPECT_TRUE(p->flags & kVariableStructure);
    Variable* y = found(y_name);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->element_count, 5u);
    auto* block = static_cast<uint8_t*>(p->data);
    // Element 2 of y: record 2 at offset 4, or the third double of y's column after x's.
    uint8_t* expected = column ? block + 4 * 5 + 8 * 2 : block + 12 * 2 + 4;
    double value = 6.25;
    // The double is written straight into the block, so the read through y must find it at the
    // computed place.
    std::memcpy(expected, &value, sizeof value);
    ValueCell cell = read1(y, 2);
    EXPECT_EQ(cell.number, 6.25) << column;
    EXPECT_EQ(cell.data, platform::address_of(expected));
  }
}

// tdim refuses a variable that is not a structure, with this exact text, and refuses a structure
// that is already an array of records, which keeps its first 3 records.
TEST_F(ArrayBuiltins, TdimNeedsASimpleStructure) {
  Variable* plain = variable("N%");
  unsigned errors = runtime_error_count();
  call_marked("tdim", plain, {3});
  EXPECT_EQ(runtime_error_count(), errors + 1);
  EXPECT_STREQ(runtime_error_last_text(), "Variable [N%] type must be simple struct!");
  Variable* p = variable("P%");
  declare(p, {"x"});
  call_marked("tdim", p, {3});
  call_marked("tdim", p, {4});
  EXPECT_EQ(runtime_error_count(), errors + 2) << "already an array of records";
  EXPECT_EQ(p->element_count, 3u);
}

// Both fields are the default 4 bytes, so after tdim 3 the x column is block[0..2] and the y
// column is block[3..5]. Growing to 5 must move y's column to start at element 5 and zero the new
// slots; shrinking to 2 leaves 2 records of 8 bytes, 16 in all.
TEST_F(ArrayBuiltins, RedimOfAColumnMajorStructureArrayMovesTheColumns) {
  Variable* p = variable("P%");
  declare(p, {"x", "y"});
  mark();
  push_variable(p);
  call("columnmajor");
  call_marked("tdim", p, {3});
  auto* block = static_cast<int32_t*>(p->data);
  for (int index = 0; index < 3; ++index) block[index] = 10 + index, block[3 + index] = 20 + index;
  call_marked("redim", p, {5});
  Variable* y = found("P.Y%");
  for (int index = 0; index < 5; ++index) {
    EXPECT_EQ(read1(found("P.X%"), index).number, index < 3 ? 10 + index : 0) << index;
    EXPECT_EQ(read1(y, index).number, index < 3 ? 20 + index : 0) << index;
  }
  call_marked("redim", p, {2});
  EXPECT_EQ(read1(y, 1).number, 21);
  EXPECT_EQ(alloc_block_size(p->data), 16u);
}

// dim_numeric turns a text variable into six one-dimensional doubles, 48 bytes.
TEST_F(ArrayBuiltins, DimNumericMakesAOneDimensionalArray) {
  Variable* a = make_variable(locals, "A$", "text");
  ASSERT_TRUE(dim_numeric(a, 6));
  EXPECT_EQ(a->element_count, 6u);
  EXPECT_EQ(a->dim_count, 1u);
  EXPECT_EQ(a->dims[0], 6u);
  EXPECT_EQ(a->type_code, -8);
  EXPECT_EQ(alloc_block_size(a->data), 48u);
}

}  // namespace
