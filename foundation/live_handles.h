// Addresses the runtime hands to scripts as numbers (memory pools, evaluation scopes,
// object records): a built-in given a number checks it here before using it, so a freed,
// foreign or made-up number is refused instead of followed.
#pragma once

#include <cstdint>
#include <vector>

enum class LiveHandleKind : uint8_t { MemoryPool, EvaluationScope, ObjectRecord };

// Records a live handle; heap is the program heap it lives on (null: none), whose
// destruction ends it.
void live_handle_add(LiveHandleKind kind, const void* address, const void* heap);
// True when address is a live handle of kind.
bool live_handle_is(LiveHandleKind kind, const void* address);
// The heap a live handle of kind lives on; null when it is none (or lives on no heap).
const void* live_handle_heap(LiveHandleKind kind, const void* address);
// Ends a handle; false when it was not a live handle of kind.
bool live_handle_remove(LiveHandleKind kind, const void* address);
// A running use of a live handle (an evaluation running in a scope): while any runs, the
// handle is in use and must not be ended. enter is false for no live handle of kind.
bool live_handle_enter(LiveHandleKind kind, const void* address);
void live_handle_leave(LiveHandleKind kind, const void* address);
bool live_handle_in_use(LiveHandleKind kind, const void* address);
// The live handles of kind that live on heap.
std::vector<const void*> live_handles_on_heap(LiveHandleKind kind, const void* heap);
// Ends every handle that lives on heap (the heap is being destroyed); the number of
// object records among them.
uint32_t live_handles_forget_heap(const void* heap);
