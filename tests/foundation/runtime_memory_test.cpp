// Runtime memory: type sizes, pools, owned allocations by depth and at program end,
// interned names, tracking, block sizes and member lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context_fixture.h"
#include "foundation/hashes.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_stack.h"
#include "foundation/variable.h"
#include "platform/kernel/memory.h"

namespace {

TEST(TypeSize, Table) {
  const struct {
    int32_t code;
    uint32_t size;
  } cases[] = {{-9, 8}, {-8, 8}, {-7, 7}, {-6, 6}, {-5, 4}, {-4, 4}, {-3, 4},
               {-2, 2}, {-1, 1}, {0, 0},  {1, 1},  {40, 40}, {256, 256}};
  // Negative codes come from a fixed table (-3 is 4 bytes, -9 and -8 are 8); zero and positive
  // codes are their own byte count, so 40 gives 40.
  for (const auto& c : cases) EXPECT_EQ(type_size(c.code), c.size) << "type code " << c.code;
}

TEST(Pool, RoundingAndSizePrefix) {
  // Blocks of 64 bytes: the limits test shows 64 fits in one and 65 does not.
  Pool* pool = pool_create(64);
  ASSERT_NE(pool, nullptr);
  const struct {
    uint32_t flags, size, taken;
  } cases[] = {{0, 5, 8}, {0, 8, 8}, {0, 1, 4}, {0, 0, 0}, {kPoolSizePrefix, 5, 12}, {kPoolSizePrefix, 0, 4}};
  for (const auto& c : cases) {
    // Use is measured from before the call, and from zero if the call opened a new block.
    uint32_t before = pool->current ? pool->current->used : 0;
    PoolBlock* block = pool->current;
    auto* p = static_cast<uint8_t*>(pool_alloc(pool, c.flags, c.size));
    ASSERT_NE(p, nullptr) << c.flags << "/" << c.size;
    if (block != pool->current) before = 0;
    EXPECT_EQ(pool->current->used - before, c.taken) << c.flags << "/" << c.size;
    if (c.flags & kPoolSizePrefix) {
      // The prefix is a little-endian 32-bit word just before the returned pointer, holding the
      // whole amount taken including itself.
      uint32_t word = p[-4] | p[-3] << 8 | p[-2] << 16 | uint32_t(p[-1]) << 24;
      EXPECT_EQ(word, c.taken) << "prefix of " << c.size;
    }
    for (uint32_t i = 0; i < c.size; ++i) ASSERT_EQ(p[i], 0) << "zeroed";
  }
  pool_destroy(pool);
}

TEST(Pool, BlockLimits) {
  Pool* pool = pool_create(64);
  EXPECT_NE(pool_alloc(pool, 0, 64), nullptr) << "a whole block";
  EXPECT_EQ(pool_alloc(pool, 0, 65), nullptr);
  EXPECT_EQ(pool_alloc(pool, kPoolSizePrefix, 61), nullptr) << "64 + 4 does not fit";
  EXPECT_EQ(pool_alloc(pool, 0, 0xFFFFFFFFu), nullptr) << "no wrap-around in rounding";
  // After 64 bytes the block is full, so the next 4-byte request opens a new block linked to the
  // full one through older.
  PoolBlock* full = pool->current;
  void* next = pool_alloc(pool, 0, 4);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(pool->current, full) << "a full block gives way to a new one";
  EXPECT_EQ(pool->current->older, full);
  pool_destroy(pool);
}

TEST(Pool, BlockDataIsReleasedAtLiveCountZero) {
  Pool* pool = pool_create(64);
  void* a = pool_alloc(pool, 0, 8);
  void* b = pool_alloc(pool, kPoolSizePrefix, 8);
  PoolBlock* block = pool->current;
  // live counts allocations still in use in the block: both a and b.
  EXPECT_EQ(block->live, 2u);
  int outside = 0;
  pool_free(pool, &outside);  // no block's pointer: ignored
  pool_free(pool, a);
  EXPECT_NE(block->data, nullptr);
  pool_free(pool, b);
  EXPECT_EQ(block->data, nullptr) << "released with its last allocation";
  void* c = pool_alloc(pool, 0, 8);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(pool->current, block) << "the next allocation starts a new block";
  EXPECT_EQ(pool->current->older, block) << "the released block's header stays";
  // The copy lives in the pool and is released with it by pool_destroy.
  char* copy = pool_strdup(pool, "name");
  EXPECT_STREQ(copy, "name");
  pool_destroy(pool);
}

// Calls of the COM release steps, in order.
std::vector<std::string> com_calls;
// Each recorder logs its step with the int behind the wrapper, so the order of calls compares as
// text.
void com_release(void* wrapper) { com_calls.push_back("release " + std::to_string(*static_cast<int*>(wrapper))); }
void com_uninitialize() { com_calls.push_back("uninitialize"); }
void com_destroy(void* wrapper) {
  com_calls.push_back("delete " + std::to_string(*static_cast<int*>(wrapper)));
  // Deleting is the last step, which releases the int each test allocated with new.
  delete static_cast<int*>(wrapper);
}

class Owned : public ContextTest {
 protected:
  void SetUp() override {
    ContextTest::SetUp();
    com_calls.clear();
    // The three release steps are installed before each test and cleared only after the context's
    // teardown has run.
    com_object_release = {com_release, com_uninitialize, com_destroy};
  }
  void TearDown() override {
    ContextTest::TearDown();
    com_object_release = {};
  }
  std::vector<uint32_t> depths() const {
    std::vector<uint32_t> result;
    // Reads the owned chain from its head, so the result shows the list's order.
    for (OwnedAllocation* node = context->owned; node; node = node->next) result.push_back(node->depth);
    return result;
  }
};

TEST_F(Owned, ReleasedAtTheirDepthExactlyOnce) {
  context->call_depth = 2;
  ASSERT_TRUE(context_own_allocation(context, crt::malloc(8), 1, kOwnedMemory));
  ASSERT_TRUE(context_own_allocation(context, crt::malloc(8), 0, kOwnedMemory));  // current depth: 2
  ASSERT_TRUE(context_own_allocation(context, new int(7), 2, kOwnedComObject));
  ASSERT_TRUE(context_own_allocation(context, crt::malloc(8), 3, kOwnedMemory));
  ASSERT_TRUE(context_own_allocation(context, crt::malloc(8), 2, kOwnedMemory));
  EXPECT_EQ(depths(), (std::vector<uint32_t>{3, 2, 2, 2, 1})) << "deepest first, newest first within a depth";

  // Depth 2 loses its two memory blocks and its one COM object, whose steps run release,
  // uninitialize and delete in that order.
  context_release_depth(context, 2);
  EXPECT_EQ(depths(), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(com_calls, (std::vector<std::string>{"release 7", "uninitialize", "delete 7"}));
  context_release_depth(context, 2);  // nothing left there: no second free
  EXPECT_EQ(depths(), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(com_calls.size(), 3u);
  // What remains is still doubly linked: the head has no previous and the next node points back to
  // it.
  EXPECT_EQ(context->owned->previous, nullptr);
  EXPECT_EQ(context->owned->next->previous, context->owned);
}

// A RETURN's results belong to the caller's depth while the call's own levels still own
// blocks: they go behind those, so the release of each level, which stops at the first
// record of a lower depth, still meets all of its own.
TEST_F(Owned, ARecordOfALowerDepthGoesBehindTheDeeperOnes) {
  context->call_depth = 4;
  void* loop_block = crt::malloc(8);
  ASSERT_TRUE(context_own_allocation(context, crt::malloc(8), 2, kOwnedMemory));
  ASSERT_TRUE(context_own_allocation(context, crt::malloc(8), 3, kOwnedMemory));
  // Depth 0 means the current depth, 4, as the depths below show.
  ASSERT_TRUE(context_own_allocation(context, loop_block, 0, kOwnedMemory));
  ASSERT_TRUE(context_own_allocation(context, crt::malloc(8), 2, kOwnedMemory));  // a result for depth 2
  ASSERT_TRUE(context_own_allocation(context, crt::malloc(8), 4, kOwnedMemory));
  EXPECT_EQ(depths(), (std::vector<uint32_t>{4, 4, 3, 2, 2}));
  // Releasing 4 takes the two head records and stops at the 3, which the next release takes,
  // leaving both depth-2 blocks.
  context_release_depth(context, 4);
  EXPECT_EQ(depths(), (std::vector<uint32_t>{3, 2, 2}));
  context_release_depth(context, 3);
  EXPECT_EQ(depths(), (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(context->owned->previous, nullptr);
}

// The end of a loop's pass or of a depth (a call's, a loop's) over a deep stack: what the
// cells near the top show free goes at once; a block they do not show waits (still owned,
// at the depth of a pass, at the depth around at a depth's end) until enough wait to pay for
// one look at the whole stack, or until the outermost depth ends; a block a cell holds is
// never freed, only handed on. Without the wait a call's end would look at the whole stack
// for each block it made, and a loop pushing what calls made would take quadratic time.
TEST_F(Owned, ReleasesOverADeepStackLetTheirBlocksWaitForOneLook) {
  context->call_depth = 2;
  constexpr int kDeep = 400;  // waiting_allowed: 100 of them
  char* held_deep = static_cast<char*>(crt::malloc(8));
  for (int index = 0; index < kDeep; ++index) {
    ValueCell* cell = stack_push_cell(context, true);
    ASSERT_NE(cell, nullptr);
    // Only the bottom cell holds a block; the others hold just their index.
    cell_hold_plain(cell, index, index == 0 ? held_deep : nullptr);
  }
  char* held_top = static_cast<char*>(crt::malloc(8));
  // The top cell holds the second block, so one held block sits at each end of the stack.
  context->stack_top->text = held_top;
  // Gives the depth of the record owning a block, or 0 when none does.
  const auto owns = [this](const void* block) {
    for (OwnedAllocation* node = context->owned; node; node = node->next) {
      if (node->pointer == block) return node->depth;
    }
    return 0u;
  };
  constexpr uint32_t kNative = kReturnedToNativeDepth;
  struct Row {
    const char* name;
    int unheld;             // blocks no cell holds, made at depth 2
    bool depth_ends;        // depth 2's end, not a pass's
    uint32_t unheld_after;  // the depth that owns them afterwards (0: freed)
    uint32_t deep_after;    // the same for the block held deep in the stack
    uint32_t top_after;     // and for the one held at the top
  } const rows[] = {
      {"a pass with few: they wait", 3, false, 2, 2, 2},
      {"a pass with enough for the look: they go", 120, false, 0, 1, 1},
      {"a depth's end with few: they wait in the depth around", 3, true, 1, 1, 1},
      {"a depth's end with enough for the look: they go", 120, true, 0, kNative, 1},
  };
  // Each row owns both held blocks at depth 2 and ends with the chain empty, so rows don't affect
  // each other.
  for (const Row& row : rows) {
    ASSERT_TRUE(context_own_allocation(context, held_deep, 0, kOwnedMemory)) << row.name;
    ASSERT_TRUE(context_own_allocation(context, held_top, 0, kOwnedMemory)) << row.name;
    std::vector<void*> unheld;
    for (int index = 0; index < row.unheld; ++index) {
      unheld.push_back(crt::malloc(8));
      ASSERT_TRUE(context_own_allocation(context, unheld.back(), 0, kOwnedMemory)) << row.name;
    }
    // With 3 unheld blocks they wait, at depth 2 on a pass and at depth 1 after a depth's end;
    // with 120 the whole stack is looked at and all 120 are freed.
    if (row.depth_ends) context_release_depth(context, 2);
    else context_release_pass(context, 2);
    for (void* block : unheld) EXPECT_EQ(owns(block), row.unheld_after) << row.name;
    EXPECT_EQ(owns(held_deep), row.deep_after) << row.name << ": held deep in the stack";
    EXPECT_EQ(owns(held_top), row.top_after) << row.name << ": held at the top";
    // Where blocks still wait, ending depth 2 and then depth 1, the outermost, frees every one of
    // them and hands the held blocks on to native code.
    if (row.unheld_after) {
      context_release_depth(context, 2);
      context_release_depth(context, 1);
      for (void* block : unheld) EXPECT_EQ(owns(block), 0u) << row.name << ": freed at the outermost depth's end";
      EXPECT_EQ(owns(held_deep), kNative) << row.name << ": held, handed on to native code";
      EXPECT_EQ(owns(held_top), kNative) << row.name << ": held, handed on to native code";
    }
    // Held blocks are never freed, so both still report 8 bytes whichever row ran.
    EXPECT_EQ(alloc_block_size(held_deep), 8u) << row.name;
    EXPECT_EQ(alloc_block_size(held_top), 8u) << row.name;
    // Disowning drops the records without freeing the blocks, leaving the chain empty for the next
    // row.
    context_disown_pointer(context, held_deep);
    context_disown_pointer(context, held_top);
    EXPECT_EQ(context->owned, nullptr) << row.name;
  }
  crt::free(held_deep);
  crt::free(held_top);
}

TEST_F(Owned, ProgramEndReleasesComObjectsLikeADepthEnd) {
  ASSERT_TRUE(context_own_allocation(context, crt::malloc(8), 1, kOwnedMemory));
  ASSERT_TRUE(context_own_allocation(context, new int(4), 1, kOwnedComObject));
  // A record with a null pointer is accepted, and program end removes it like the others.
  ASSERT_TRUE(context_own_allocation(context, nullptr, 2, kOwnedMemory));
  // Releases every record whatever its depth, with the same COM steps a depth's end runs.
  context_release_owned(context);
  EXPECT_EQ(context->owned, nullptr);
  EXPECT_EQ(com_calls, (std::vector<std::string>{"release 4", "uninitialize", "delete 4"}));
  context_release_owned(context);  // an empty list stays empty
  EXPECT_EQ(context->owned, nullptr);
}

TEST(InternName, LowerCasedAndSharedByHash) {
  char first[] = "MyName";
  char second[] = "MYNAME";
  char other[] = "Other";
  char* a = intern_name(first);
  EXPECT_STREQ(first, "myname") << "lower-cased in place";
  EXPECT_STREQ(a, "myname");
  EXPECT_NE(a, first) << "a copy is kept";
  // MYNAME lower-cases to the same text and hash, so the copy kept for MyName comes back.
  EXPECT_EQ(intern_name(second), a);
  char* b = intern_name(other);
  EXPECT_NE(b, a);
  EXPECT_EQ(intern_name(nullptr), nullptr);
  // Interned names form a list in insertion order, each holding the hash of its lower-cased text.
  InternedName* node = interned_names_first();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->text, a) << "appended at the tail";
  EXPECT_EQ(node->hash, hash_name_text("myname"));
  EXPECT_EQ(node->next->text, b);
  // The list isn't part of a context, so this test frees it before it ends.
  interned_names_free();
  EXPECT_EQ(interned_names_first(), nullptr);
}

TEST(AllocBlockSize, ExactSizeOrZero) {
  void* block = crt::malloc(13);
  EXPECT_EQ(alloc_block_size(block), 13u);
  EXPECT_EQ(alloc_block_size(nullptr), 0u);
  static char not_a_block[64];
  // A pointer into static memory, not at the start of any block, gives 0.
  EXPECT_EQ(alloc_block_size(not_a_block + 32), 0u);
  crt::free(block);
}

TEST_F(ContextTest, TrackingRecordsNewestFirst) {
  char name[] = "PROG.ZRK";
  // Records made with a null name take the running program's name.
  context->name = crt::_strdup(name);
  void* a = crt::malloc(10);
  void* b = crt::malloc(20);
  track_allocation("buffer", 5, a, 0);
  // The label is read at each tracking call, so the record made before it was set keeps a null
  // label.
  tracking_label = crt::_strdup("phase");
  // An explicit size of 99 is kept even though the block holds 20.
  track_allocation(nullptr, 6, b, 99);
  ASSERT_NE(tracked_allocations, nullptr);
  EXPECT_STREQ(tracked_allocations->name, "PROG.ZRK") << "the running program's name";
  EXPECT_STREQ(tracked_allocations->label, "phase");
  EXPECT_EQ(tracked_allocations->size, 99u);
  TrackedAllocation* older = tracked_allocations->next;
  ASSERT_NE(older, nullptr);
  EXPECT_STREQ(older->name, "buffer");
  EXPECT_EQ(older->hash, hash_name_text("buffer"));
  EXPECT_EQ(older->label, nullptr);
  EXPECT_EQ(older->size, 10u) << "size 0 asks the block";
  // Untracking removes by block: the newer record goes and the older one becomes the head with no
  // previous.
  untrack_allocation(b);
  untrack_allocation(b);  // none left: ignored
  EXPECT_EQ(tracked_allocations, older);
  EXPECT_EQ(older->previous, nullptr);
  untrack_allocation(a);
  EXPECT_EQ(tracked_allocations, nullptr);
  crt::free(tracking_label);
  tracking_label = nullptr;
  crt::free(a);
  crt::free(b);
}

TEST_F(ContextTest, VariableRecordsRememberTheirAllocator) {
  Variable* percent = variable_record_allocate(context, true);
  Variable* text = variable_record_allocate(context, false);
  ASSERT_NE(percent, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(alloc_block_size(percent), sizeof(Variable)) << "'%' records come from the C allocator";
  EXPECT_EQ(HeapSize(context->heap, 0, text), sizeof(Variable)) << "others from the program heap";
  // One routine frees both kinds, each where it came from.
  for (Variable* variable : {percent, text}) variable_record_free(context, variable);
}

TEST_F(ContextTest, VariableDataAndMembers) {
  Variable* structure = variable_record_allocate(context, false);
  Variable* members[3];
  const char* names[3] = {"A%", "B$", "C%"};
  for (int i = 0; i < 3; ++i) {
    members[i] = variable_record_allocate(context, false);
    members[i]->hash = hash_name_text(names[i]);
    // Members sit 4 bytes apart with type codes -3, -4 and -5, chained through next and prev as
    // they are made.
    members[i]->member_offset = 4u * i;
    members[i]->type_code = -3 - i;
    if (i) {
      members[i - 1]->next = members[i];
      members[i]->prev = members[i - 1];
    }
    // Each add appends a node copying the member's offset and type code, keeping declaration
    // order.
    ASSERT_TRUE(member_list_add(structure, members[i]));
  }
  int index = 0;
  for (MemberNode* node = structure->members; node; node = node->next, ++index) {
    EXPECT_EQ(node->member, members[index]);
    EXPECT_EQ(node->offset, 4u * index);
    EXPECT_EQ(node->type_code, -3 - index);
    if (index) {
      EXPECT_EQ(node->previous->member, members[index - 1]);
    }
  }
  EXPECT_EQ(index, 3) << "declaration order";
  // Searches by name from the given record along next.
  EXPECT_EQ(find_variable_in_list(members[0], "B$"), members[1]);
  EXPECT_EQ(find_variable_in_list(members[0], "D$"), nullptr);

  // With tracking on, freeing owned data also drops its tracking record.
  memory_tracking = 1;
  structure->data = crt::malloc(12);
  track_allocation("data", 0, structure->data, 0);
  variable_free_data(context, structure);
  EXPECT_NE(structure->data, nullptr) << "data not owned: left alone";
  structure->flags = kVariableOwnsData;
  variable_free_data(context, structure);
  EXPECT_EQ(structure->data, nullptr);
  EXPECT_EQ(tracked_allocations, nullptr) << "untracked while tracking is on";
  memory_tracking = 0;

  // The member nodes are freed one by one, each next read before its node goes.
  for (MemberNode* node = structure->members; node;) {
    MemberNode* next = node->next;
    crt::free(node);
    node = next;
  }
}

TEST(ListElementFirst, WalksBack) {
  ListElement chain[3]{};
  chain[1].prev = &chain[0];
  chain[2].prev = &chain[1];
  // Follows prev to the element that has none; a head returns itself and null gives null.
  EXPECT_EQ(list_element_first(&chain[2]), &chain[0]);
  EXPECT_EQ(list_element_first(&chain[0]), &chain[0]);
  EXPECT_EQ(list_element_first(nullptr), nullptr);
}

}  // namespace
