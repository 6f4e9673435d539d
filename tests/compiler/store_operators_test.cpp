// The script test of stores into elements whose right side re-dimensions, frees or
// re-types the array covers every store the code generator makes: each opcode and each
// built-in whose name is an assignment word is compiled from that program, so a store
// operator added later, or one the program leaves out, fails here until the program runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "codegen_fixture.h"
#include "compiler/codegen/optimiser.h"
#include "foundation/hashes.h"
#include "foundation/opcodes.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kInternalCall = 34;

// "=", "+=", "M=", "++", "--" and their numbered forms; not the comparisons.
bool is_store_word(const char* name) {
  if (!name) return false;
  std::string word(name);
  while (!word.empty() && word.back() >= '0' && word.back() <= '9') word.pop_back();
  if (word == "++" || word == "--") return true;
  if (word.empty() || word.back() != '=' || word == "==" || word == "<=" || word == ">=") return false;
  return word.find_first_not_of("=+-*/|^&M") == std::string::npos;
}

// Found only in compiled files: the code generator fuses every prefix step with its
// variable and makes no step by a constant.
const std::set<std::string> kNotGenerated = {"opcode ++3", "opcode --3", "call ++2", "call --2"};

class StoreOperatorsTest : public CodegenTest {
 protected:
  void SetUp() override {
    CodegenTest::SetUp();
    opcode_names_fill();
  }
  void TearDown() override {
    opcode_names_free();
    CodegenTest::TearDown();
  }
};

TEST_F(StoreOperatorsTest, TheElementStoreTableCompilesEveryStoreOperator) {
  std::set<std::string> operators;
  for (int opcode = 1; opcode < kOpcodeSlots; ++opcode) {
    if (opcode != static_cast<int>(kInternalCall) && is_store_word(opcode_name(opcode))) {
      operators.insert(std::string("opcode ") + opcode_name(opcode));
    }
  }
  for (int32_t index = 0; index < builtin_registry.count; ++index) {
    const BuiltinEntry* entry = builtin_entry(index);
    if (entry && entry->handler && is_store_word(entry->name)) operators.insert(std::string("call ") + entry->name);
  }
  // The enumeration itself: a rule that found nothing would pass every program.
  ASSERT_TRUE(operators.count("call |=") && operators.count("opcode |=2") && operators.count("call M="));

  std::ifstream in(fs::path(ZRK_TEST_SOURCE_DIR) / ".." / "scripts" / "robustness" / "element_store_operators.zrk",
                   std::ios::binary);
  ASSERT_TRUE(in) << "the script test is missing";
  std::string source((std::istreambuf_iterator<char>(in)), {});
  optimize = 1;
  ASSERT_NE(compile(source), nullptr) << errors();

  std::set<std::string> emitted;
  for (InstructionNode* node = instruction_list_first(tail); node; node = node->next) {
    if (node->opcode != kInternalCall) {
      if (is_store_word(opcode_name(static_cast<int>(node->opcode)))) {
        emitted.insert(std::string("opcode ") + opcode_name(static_cast<int>(node->opcode)));
      }
      continue;
    }
    // A call's handler may have moved inward when a branch or drop was folded onto it.
    for (int32_t index = 0; index < builtin_registry.count; ++index) {
      const BuiltinEntry* entry = builtin_entry(index);
      if (entry && entry->handler && is_store_word(entry->name) &&
          (entry->handler == node->handler || entry->handler == node->inner_handler)) {
        emitted.insert(std::string("call ") + entry->name);
      }
    }
  }
  for (const std::string& name : operators) {
    if (kNotGenerated.count(name)) continue;
    EXPECT_TRUE(emitted.count(name)) << name << " is not run by element_store_operators.zrk";
  }
}

}  // namespace
