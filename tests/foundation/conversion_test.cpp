// Text <-> number conversion against C's "%f" (through Python) and the numeric-text
// rules, and 8-bit <-> UTF-16 text against Python's cp1252 codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/conversion.h"
#include "foundation/numbers.h"
#include "platform/kernel/memory.h"
#include "reference_table.h"

namespace {

// Copies the converted text into a std::string so the block from number_to_text can be freed with
// crt::free at once; a null result becomes "(null)" so a failed conversion shows up in the
// expectation message rather than being handed to std::string.
std::string text_of(double value) {
  char* text = number_to_text(value);
  std::string copy = text ? text : "(null)";
  crt::free(text);
  return copy;
}

std::string printable(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x ", static_cast<unsigned>(unit));
    out += hex;
  }
  return out;
}

}  // namespace

TEST(IsNumericText, LooseRules) {
  struct Case {
    const char* text;
    int expected;
  };
  // The expected values pin down what is_numeric_text returns for each text as it stands,
  // including 1 for a null pointer and 0 for the empty text.
  const Case cases[] = {
      {nullptr, 1}, {"", 0},      {"-", 1},     {".", 1},     {"1e+", 1},    {"1.2.3", 1},   {"12x", 1},
      {"1.x", 1},   {"0x", 1},    {"0x1F", 1},  {"0XaBc", 1}, {"1E-5", 1},   {"-3.25", 1},   {"e+", 1},
      {"1e5", 0},   {"abc", 0},   {"1-", 0},    {" 1", 0},    {"1 ", 0},     {"1e", 0},      {"12ab", 0},
      {"0xFG", 0},  {"1,000", 0}, {"--1", 0},   {"+1", 0},    {"10x1F", 0},  {"0X1e+", 0},   {"\xE9", 0},
      // An x stands in a number only after a digit.
      {"x", 0},     {"X", 0},     {"xx", 0},    {"x1", 0},    {"-x", 0},     {".x", 0},      {"e+x", 0},
  };
  for (const Case& c : cases) {
    // A null text is streamed as "(null)", since streaming a null char pointer is undefined.
    EXPECT_EQ(is_numeric_text(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(TextToNumber, ReadsDecimalIntegerAndHexTexts) {
  struct Case {
    const char* text;
    double expected;
    uint8_t flag;
  };
  const Case cases[] = {
      {"abc", 0, 1},
      {"1e5", 0, 1},
      {"", 0, 1},
      {"0", 0, 0},
      {"3.25", 3.25, 0},
      {"-2.5", -2.5, 0},
      {"1e+3", 1000, 0},
      {"0x10", 16, 0},
      {"0x1F", 31, 0},
      {"0X", 0, 0},
      {"0x", 0, 0},
      {"017", 17, 0},
      {"1e+", 1, 0},
      {"-", 0, 0},
      {".", 0, 0},
      {"1.2.3", 1.2, 0},
      {"12x", 12, 0},
      {"x", 0, 1},
      {"X", 0, 1},
      {"18446744073709551615", 18446744073709551616.0, 0},
      // Only the 64-bit integer reading sees these (the decimal reading underflows to 0);
      // a value with the top bit set counts as unsigned.
      {"7e-999", 7, 0},
      {"9223372036854775808e-999", 9223372036854775808.0, 0},
      // The hex reading is a signed 64-bit value that keeps the last 16 digits.
      {"0xFFFFFFFFFFFFFFFF", -1, 0},
      {"0x123456789abcdef0123", static_cast<double>(0x456789abcdef0123LL), 0},
  };
  for (const Case& c : cases) {
    // The flag is set to the opposite of the expected value before each call, so the check proves
    // text_to_number wrote it rather than left a stale value from the previous case.
    not_a_number_flag = c.flag ? 0 : 1;
    EXPECT_EQ(text_to_number(c.text), c.expected) << c.text;
    EXPECT_EQ(not_a_number_flag, c.flag) << "flag after " << c.text;
  }
}

TEST(TextToNumber, NullTextIsZero) {
  // Starting from 1 shows that the null text clears the flag rather than leaving it alone.
  not_a_number_flag = 1;
  EXPECT_EQ(text_to_number(nullptr), 0.0);
  EXPECT_EQ(not_a_number_flag, 0);
}

TEST(NumberToText, MatchesPrintfWithTrailingZerosStripped) {
  auto rows = reference::rows("number");
  // Field 0 holds the bits of a double and field 1 its expected text; requiring more than 1000
  // rows keeps an absent table from passing with no checks at all.
  ASSERT_GT(rows.size(), 1000u) << "reference table missing";
  for (const auto& row : rows) {
    double value = reference::number_from_bits(row.fields[0]);
    char* text = number_to_text(value);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(std::string(text), row.fields[1]) << "table line " << row.line;
    // The returned block must hold exactly the text and its terminator, with no spare room.
    ASSERT_EQ(crt::_msize(text), std::strlen(text) + 1) << "block of table line " << row.line;
    crt::free(text);
  }
}

TEST(NumberToText, Examples) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {3.5, "3.5"},       {2, "2"},  {100, "100"}, {0.1234567, "0.123457"}, {-0.0000001, "-0"},
      {1e20, "100000000000000000000"}, {0, "0"},   {-7, "-7"},              {-1.5, "-1.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.value), c.expected) << c.expected;
  // The negated largest double is about -1.797693e308, so "%f" writes 309 integer digits after the
  // sign; the six zero decimals are stripped along with the point, leaving 310 characters.
  std::string largest = text_of(-std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 310u) << "sign and 309 digits";
  EXPECT_EQ(largest.substr(0, 8), "-1797693");
}

TEST(NumberToText, SeveralThreadsGetTheirOwnTexts) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 3000;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      // Each thread's numbers have their own length, so a shared buffer shows.
      double value = std::pow(10.0, 3 * t) + 0.25;
      char expected[400];
      std::snprintf(expected, sizeof expected, "%.2f", value);
      for (int i = 0; i < kRounds; ++i) {
        char* text = number_to_text(value);
        // Each thread counts only into its own slot, so no lock is needed, and the counts are
        // checked after every thread has joined.
        if (std::strcmp(text, expected) != 0) ++mismatches[t];
        crt::free(text);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(WideText, ToWideMatchesCp1252) {
  auto rows = reference::rows("to_wide");
  ASSERT_GT(rows.size(), 1000u) << "reference table missing";
  for (const auto& row : rows) {
    std::string text = reference::bytes(row.fields[0]);
    std::u16string expected = reference::units(row.fields[1]);
    char16_t* wide = to_wide(text.c_str());
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(printable(std::u16string(wide)), printable(expected)) << "table line " << row.line;
    // The block holds one UTF-16 unit per input byte plus the terminator, so every cp1252 byte
    // maps to exactly one unit.
    ASSERT_EQ(crt::_msize(wide), (text.size() + 1) * sizeof(char16_t)) << "table line " << row.line;
    crt::free(wide);
  }
}

TEST(WideText, ToNarrowMatchesCp1252WithCompositeCheck) {
  auto rows = reference::rows("to_narrow");
  ASSERT_GT(rows.size(), 1000u) << "reference table missing";
  for (const auto& row : rows) {
    std::u16string text = reference::units(row.fields[0]);
    std::string expected = reference::bytes(row.fields[1]);
    char* narrow = to_narrow(text.c_str());
    ASSERT_NE(narrow, nullptr);
    ASSERT_EQ(std::string(narrow), expected) << "table line " << row.line;
    // The result holds one byte per input unit plus the terminator.
    ASSERT_EQ(crt::_msize(narrow), text.size() + 1) << "table line " << row.line;
    crt::free(narrow);
  }
}

TEST(WideText, NullGivesAnEmptyText) {
  // A null input still yields an allocated empty text, which must be freed like any other result.
  char16_t* wide = to_wide(nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[0], u'\0');
  crt::free(wide);
  char* narrow = to_narrow(nullptr);
  ASSERT_NE(narrow, nullptr);
  EXPECT_EQ(narrow[0], '\0');
  crt::free(narrow);
}

TEST(WideText, ChangesInWideConversion) {
  struct Case {
    const char* what;
    std::string block;  // the whole allocated block, zeros included
    int expected;
  };
  std::string every_byte;
  for (int b = 1; b < 256; ++b) every_byte += static_cast<char>(b);
  every_byte += '\0';
  const Case cases[] = {
      {"plain text", std::string("hello\0", 6), 0},
      {"every byte of the code page", every_byte, 0},
      {"zero padding after the text", std::string("abc\0\0\0\0", 7), 0},
      {"bytes after an inner zero are lost", std::string("ab\0cd\0", 6), 1},
      {"an empty text", std::string("\0", 1), 0},
  };
  for (const Case& c : cases) {
    // The text is copied into a block from crt::malloc because the check reads the whole allocated
    // block, zeros included; in "ab\0cd\0" the bytes c and d after the inner zero would be lost,
    // so that case expects 1.
    auto* block = static_cast<char*>(crt::malloc(c.block.size()));
    std::memcpy(block, c.block.data(), c.block.size());
    EXPECT_EQ(text_changes_in_wide_conversion(block), c.expected) << c.what;
    crt::free(block);
  }
  EXPECT_EQ(text_changes_in_wide_conversion(nullptr), 0) << "null";
  const char not_a_heap_block[] = "not from the allocator \xE9";
  // A text not allocated by crt::malloc reports 0 even though it holds a byte above 127.
  EXPECT_EQ(text_changes_in_wide_conversion(not_a_heap_block), 0) << "a text outside the allocator";
}

TEST(TruncateToInt, KeepsTheLow32BitsOfThe64BitValue) {
  struct Case {
    double value;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {3.9, 3},
      {-3.9, -3},
      {-0.5, 0},
      {2147483647.0, 2147483647},
      {2147483647.9, 2147483647},  // the edges of the 32-bit range
      {2147483648.0, INT32_MIN},
      {-2147483648.0, INT32_MIN},
      {-2147483648.7, INT32_MIN},
      {-2147483649.0, INT32_MAX},
      {4294967295.5, -1},
      {3000000000.0, static_cast<int32_t>(3000000000u)},  // an address above 2^31
      {4294967296.0 + 5, 5},
      {-1, -1},
      {std::nan(""), 0},
      {1e300, 0},  // beyond 64 bits: no handle
      {-1e300, 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  // Each value is truncated toward zero to 64 bits and the low 32 bits are kept: 2147483648.0
  // gives 0x80000000, which is INT32_MIN; -2147483649.0 leaves low bits 0x7FFFFFFF, which is
  // INT32_MAX; 4294967301.0 gives 5. NaN, infinity and magnitudes beyond 64 bits give 0.
  for (const Case& c : cases) EXPECT_EQ(truncate_to_int(c.value), c.expected) << c.value;
}
