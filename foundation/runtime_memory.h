// Runtime memory: element sizes by type code, block pools, the owned allocations of a
// program, interned names, allocation tracking, block sizes and structure member lists.
#pragma once

#include <cstdint>

struct ProgramContext;
struct Variable;

// Size in bytes of one element of the given type code.
uint32_t type_size(int32_t type_code);

// ---- Block pools: many small records that die together ----

struct PoolBlock {
  uint8_t* data;  // zero-filled block of the pool's block size; null once released
  uint32_t used;
  uint32_t live;
  PoolBlock* older;
};

struct Pool {
  PoolBlock* current;
  uint32_t block_size;
};

// pool_alloc flag: a little-endian u32 with the bytes taken precedes the result.
constexpr uint32_t kPoolSizePrefix = 0x100;

// A new empty pool whose blocks hold block_size bytes; null when memory runs out.
Pool* pool_create(uint32_t block_size);
// size rounded up to 4 bytes (plus 4 with kPoolSizePrefix), zeroed; null when that
// exceeds the block size or memory runs out.
void* pool_alloc(Pool* pool, uint32_t flags, uint32_t size);
// Counts the allocation out of its block and releases the block's data at the last one;
// a pointer of no block is ignored.
void pool_free(Pool* pool, void* pointer);
// True when pointer lies in memory the pool handed out; false for null.
bool pool_holds(const Pool* pool, const void* pointer);
// Releases every block and the pool itself; null is ignored.
void pool_destroy(Pool* pool);
// A copy of text with its zero, from the pool.
char* pool_strdup(Pool* pool, const char* text);

// ---- Owned allocations of a program ----

// Kinds of owned allocation.
constexpr uint32_t kOwnedMemory = 32;        // crt::malloc block, released with crt::free
constexpr uint32_t kOwnedComObject = 'X';    // COM dispatch wrapper
// A function's returned whole value (whole_value_detach), kept while a cell names it.
constexpr uint32_t kOwnedValue = 'V';

struct OwnedAllocation {
  void* pointer;
  uint32_t depth;
  uint32_t kind;
  OwnedAllocation* next;
  OwnedAllocation* previous;
  // Non-zero on a block a release could not prove free of the value stack without a look
  // at all of a deep stack: it waits, with the others of its depth, for one look at them
  // all. They lie together at the end of their depth's records, the first holding how many.
  uint32_t unresolved;
  // On a waiting group's first record: the bytes its blocks hold (bounded, see the release).
  uint32_t waiting_bytes;
};

// How a COM dispatch wrapper is released; filled by the COM layer. The steps run in
// this order: release its interfaces, CoUninitialize, delete it. A missing step is skipped.
struct ComObjectRelease {
  void (*release)(void* wrapper);
  void (*uninitialize)();
  void (*destroy)(void* wrapper);
};
extern ComObjectRelease com_object_release;

// Depth at which results returned to native code (call depth 0) are owned: released by
// call_script_handler once it has read them, else when the program ends.
constexpr uint32_t kReturnedToNativeDepth = 0x7FFFFFFF;

// Registers pointer at depth (0: the context's call_depth), newest first among the records
// of its depth: the list stays ordered by depth, deepest first. False when memory for the
// record runs out (the pointer is then not owned).
bool context_own_allocation(ProgramContext* context, void* pointer, uint32_t depth, uint32_t kind);
// Unlinks and releases every allocation registered at exactly depth: memory blocks are
// freed, COM objects released; other kinds only lose their record. A block that a cell of
// the context's value stack still shows, as its value or inside the packed list it shows (a
// text or nested list an item points at), left there by a push or by a call that an error
// ended before its RETURN, is not freed: it moves to the depth around. So
// does a block the cells near the top of a deep stack do not show, to wait there with
// others for one look at the whole stack, so that the end of a call or loop costs what it
// made, not the depth of the stack; at the end of the outermost depth every block is
// answered.
void context_release_depth(ProgramContext* context, uint32_t depth);
// The same at the end of one pass of a loop at depth: a block that the cells near the top
// of a deep stack do not hold may wait (still owned at depth) until enough wait to pay for
// one look at the whole stack, so that a pass costs the same however deep the stack grows
// (a loop that pushes its results). The loop's own end releases everything with
// context_release_depth.
void context_release_pass(ProgramContext* context, uint32_t depth);
// Releases every allocation of the context as at the end of a depth, and also deletes
// objects of other kinds' records; the list ends empty. Run when the program ends.
void context_release_owned(ProgramContext* context);
// Releases only the whole values returned and not yet taken: their records lie on the
// program's heap, so they go before it does.
void context_release_owned_values(ProgramContext* context);
// A program that shared to's value stack ends (an evaluated program): each memory block of
// from's that a cell of to's stack still shows (pushed, or returned and left there) becomes
// to's, owned at to's running depth, whose end looks at the stack again before freeing it.
void context_hand_over_stack_blocks(ProgramContext* from, ProgramContext* to);
// A program run inside another ends (eval, a program started by one): each whole value it
// returned that a cell of the stack it shared with to, or of to's own, still names becomes
// to's, copied into to's records and owned at to's running depth, so that it outlives the
// ended program's heap; the cells name the copy.
void context_hand_over_returned_values(ProgramContext* from, ProgramContext* to);
// Removes every record of pointer without touching the memory: the caller now owns it.
void context_disown_pointer(ProgramContext* context, const void* pointer);
// True when pointer is the memory block registered last (the front of the list).
bool context_newest_allocation_is(const ProgramContext* context, const void* pointer);
// The newest record names replacement instead (a block that was reallocated).
void context_replace_newest_allocation(ProgramContext* context, void* replacement);
// Removes the newest record without touching its memory: the caller now owns it.
void context_take_newest_allocation(ProgramContext* context);
// A store took the returned value holder keeps (kOwnedValue): released at once when it is
// the newest record and no cell of the stack names it, else by its depth's end.
void context_release_taken_value(ProgramContext* context, void* holder);

// ---- Interned lower-case names ----

struct InternedName {
  char* text;
  uint32_t hash;
  InternedName* next;
};

// Lower-cases text in place and returns the one interned copy with its hash (names
// with equal hashes share it); null gives null.
char* intern_name(char* text);
// Frees every interned name.
void interned_names_free();
// The first interned name, for reports and tests.
InternedName* interned_names_first();

// ---- Allocation tracking for the memory report ----

struct TrackedAllocation {
  char* name;
  uint32_t hash;
  char* label;
  uint32_t tag;
  void* pointer;
  uint32_t size;
  TrackedAllocation* next;
  TrackedAllocation* previous;
};

extern uint8_t memory_tracking;        // set by the "Y" switch
extern char* tracking_label;           // copied into each new record when set
extern TrackedAllocation* tracked_allocations;  // newest first

// Records an allocation: name null takes the running program's name, size 0 asks the
// block size. Nothing is recorded when memory runs out.
void track_allocation(const char* name, uint32_t tag, void* pointer, uint32_t size);
// Drops the first record of pointer; a pointer without one is ignored.
void untrack_allocation(const void* pointer);

// ---- Block sizes, variable data and member lists ----

// The size a crt::malloc block was asked with: the length of every heap text and data
// block of the runtime. 0 for null, for a pointer that is no such block and after a fault.
uint32_t alloc_block_size(const void* pointer);
// True when pointer is such a block, its size (0 for a zero-sized block) in *size.
bool alloc_block_known(const void* pointer, uint32_t* size);
// What a read or write at an offset of pointer must stay within: the size of such a block,
// 0 included (nothing fits in a zero-sized block: new(v, 0) gives one), or UINT32_MAX for
// memory the runtime cannot measure (a raw address), where the script's word holds.
// alloc_block_size's 0 is no bound: it also stands for "not a block".
uint32_t block_bound(const void* pointer);

// A value shows a block by its start or by an address within it: a record of an array of
// records (an element read, or a walk's view of one) lies inside the array's block. The
// block's size is looked up only for an address past its start, and once.
class BlockSpan {
 public:
  explicit BlockSpan(const void* block) : start_(block) {}
  bool holds(const void* address) {
    if (address == start_) return true;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t start = reinterpret_cast<uintptr_t>(start_);
    if (!start_ || at < start) return false;
    if (!sized_) {
      bytes_ = alloc_block_size(start_);
      sized_ = true;
    }
    return at - start < bytes_;
  }
  // The bytes past the start an address may show: 1 when no address within was looked at.
  uint32_t bytes() const { return sized_ && bytes_ ? bytes_ : 1; }

 private:
  const void* start_;
  uint32_t bytes_ = 0;
  bool sized_ = false;
};

// The length of an 8-bit text, ending at the end of its block when it is such a block
// (a block that holds a number's bytes, or is filled to its end, has no terminator).
uint32_t block_text_length(const char* text);
// Frees the data block of a variable that owns it or holds an object (untracking it
// while tracking is on) and clears the data pointer.
void variable_free_data(ProgramContext* context, Variable* variable);
// The first variable of the chain (through next) whose hash is that of name; null if none.
Variable* find_variable_in_list(Variable* first, const char* name);
// Appends a MemberNode for member at the end of the structure's member list; false
// when memory runs out.
bool member_list_add(Variable* structure, Variable* member);
// Frees every MemberNode of the structure's member list (not the members) and empties it.
void member_list_free(Variable* structure);
// Frees the nodes from first on; the element's own member records they hold wait, with
// their values, for the caller's ElementObjectsHold to end (a destroy method may run
// then). A named member standing for one of them stands for nothing from now on.
struct MemberNode;
void member_nodes_free(MemberNode* first);
