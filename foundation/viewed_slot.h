// Which holder and which slot a view shows: a walk's result, a loop variable that is an
// element or a member, a list variable's element, a field of a record at any depth.
#pragma once

#include <cstdint>

struct Variable;

enum class ViewKind : uint8_t {
  kOwn,        // the variable's own value, or a field of a record (the holder keeps its blocks)
  kArraySlot,  // a walk's result showing an element of an array
  kMember,     // a walk's result showing a structure's member
  kPackedItem, // a walk's result showing an item of a packed list
  kRecord,     // a walk's result showing a record of an array of records
};

struct ViewedSlot {
  // The variable whose slot is shown: the slot has its type, and a store by index into it
  // lands where a store through the view does (the array, the member, the packed list).
  // The view itself for kOwn.
  Variable* holder;
  // The variable whose reference list keeps the blocks (texts, nested lists) the slot names,
  // through walks over walks' results and up to the column of an array of records that
  // holds a field at any depth, or to the list whose element holds the record.
  Variable* keeper;
  void* slot;  // the slot's address (a packed item's for kPackedItem)
  ViewKind kind;
  bool walked;  // the view is an open walk's result, whatever it shows now
  bool shown;   // the walk's result still shows the slot: it took no value of its own since
};

// The one answer for view; every store and read through a view asks it.
ViewedSlot viewed_slot(const Variable* view);

// The open walk whose result is view: what it shows, one level (holder, slot, kind, shown;
// keeper left to viewed_slot). False for a variable that is no open walk's result. Filled
// by the machine at start-up.
extern bool (*walk_view_of)(const Variable* view, ViewedSlot* answer);

// Whether a store at typed (null: the variable's own value) names the variable's whole value
// (a structure's typed address is its record), not an element of an array, an item of a
// packed list, or of a nested list a view shows (whose first item lies at its data).
bool store_names_whole_value(const Variable* variable, const void* typed);

// A store into a walk's result that shows a slot it does not own goes into the slot, as a
// store by index into the walked variable would (m%[1] = "x", a%[2] = "x"): a number or a
// text (list null), or a list (into a packed item only). The slot's holder keeps the text.
// True when it did (the caller stores nothing more).
bool store_through_view(Variable* view, void* text, double number, int32_t size, const void* list);

// The member of an array of records whose column holds the field at offset of its block.
// Null when no member's column holds it.
Variable* records_column_at(const Variable* records, uint32_t offset);
