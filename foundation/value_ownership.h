// Value ownership: the reference lists of blocks held inside structure data and packed
// items, the kind codes of values, and the copies and releases of variables.
#pragma once

#include <cstdint>

#include "foundation/value_cell.h"
#include "foundation/variable.h"
#include "foundation/variables.h"

// Services of the packed-list and object layers, which the copies and releases here call.
struct OwnershipServices {
  void (*packed_list_free_items)(void* list, ReferenceNode** references);
  void (*store_packed_list)(Variable* variable, void* list);
  void (*object_destroy)(ProgramContext* context, Variable* variable);
  void (*object_construct)(Variable* destination, Variable* source, int32_t mode, bool keep);
};
extern OwnershipServices ownership_services;
// The services as the foundation provides them, for restoring after a test replaced some.
extern const OwnershipServices foundation_ownership_services;

// Kind of a variable for vartype (4 list, 3 structure, 5 packed list, 6 adopted data,
// 0 number, 1 text, 7 UTF-16 text, 2 array, 8 array of structures, 9 owned pointer field).
int32_t variable_kind(const Variable* variable);
// The same without the list row, for the value a list element shows (ltype).
int32_t variable_value_kind(const Variable* variable);

// The reference list a variable's blocks are kept on: its owner's for a member
// without an element count, a walk's result's owner's (the variable it views a slot of),
// else its own.
ReferenceNode** variable_reference_list(Variable* variable);
// After a change made to that list directly: a list variable holding it gives it back to
// the element it shows.
void variable_reference_list_changed(Variable* variable);

// A copy of a value's data block that its new owner frees: the exact size of a block we
// allocated, a text with its terminator otherwise; tracked as a variable's block.
// Null for no block (a reference node whose block a keep for waiting cells took).
void* duplicate_block(const void* block);
// Writes a copied block's address (null: none) into a slot of the given slot type.
void write_slot(void* slot, int32_t slot_type, void* block);
// Gives target (whose flags are the source's) the source element's data as its own: a
// packed list copied deeply, returning the reference nodes of its blocks for the caller to
// hang on target; an owned block duplicated; anything else shared. Without memory target
// holds nothing and drops its ownership and packed-list marks.
ReferenceNode* element_data_copy(const ListElement* source, ListElement* target);
// Pushes a node for block on the list; records the block while tracking. False without memory.
bool reference_list_add(ReferenceNode** list, void* block, void* slot, int32_t slot_type);
// Gives destination copies of the blocks that source's nodes hold for slots inside the
// record of record_size bytes at record, for a record stored into a typed slot of
// destination (slot_size bytes at slot: a raw block's, an array element's), of which the
// store copied no more than the slot holds: only the blocks of slots inside it get copies,
// each written into the same place of it; nodes of slots outside it are passed over.
void copy_record_references_into(ReferenceNode* source, const void* record, uint32_t record_size,
                                 Variable* destination, void* slot, uint32_t slot_size);
// The same for a record stored whole into one record of an array of structures (element
// names that record; column by column its fields lie in their columns): each field lets go
// of the block it held, and each block whose slot lies in the record gets a copy in its
// field, held by the field's column as a store into that field alone would hold it.
void copy_record_references_into_records(ReferenceNode* source, const void* record, uint32_t record_size,
                                         Variable* records, const void* element);
// Nodes naming the blocks that the fields of the record at element of an array of
// structures hold, each with its slot in record, that record gathered into one block laid
// out whole. The blocks stay the fields'; reference_nodes_free frees the nodes alone.
ReferenceNode* record_references_of_records(Variable* records, const void* element, void* record);
// Copies of the blocks the fields of one record hold, where data is that record of an array
// of records or a structure viewing one (a walk's result): each written into its slot of
// copy, that record's bytes laid out whole (size bytes). The texts hang on the array's
// columns, not on the structure. Null (nothing written) when data names no such record.
ReferenceNode* record_text_copies(const Variable* source, const void* data, uint8_t* copy, uint32_t size);
void reference_nodes_free(ReferenceNode* first);
// Puts nodes (a chain of their own) in front of the list.
void reference_list_join(ReferenceNode** list, ReferenceNode* nodes);
// Pushes a node on the variable's list; a shown list element is stored back.
bool variable_add_reference(Variable* variable, void* block, void* slot, int32_t slot_type);
bool cell_add_reference(ValueCell* cell, void* block, void* slot, int32_t slot_type);
// Removes the node of block and frees the block; with free_anyway and no node, frees
// block all the same. A block no node holds is otherwise left alone.
void reference_list_drop_block(ReferenceNode** list, void* block, bool free_anyway);
// Takes block's node off the list without freeing the block; false when it has none.
bool reference_list_forget_block(ReferenceNode** list, void* block);
// Whether a node of the list holds block.
bool reference_list_holds(const ReferenceNode* list, const void* block);
void reference_drop_block(Variable* variable, void* block, void* slot, bool free_anyway);
// The same, matching the node by the slot that holds the block.
void reference_drop_slot(Variable* variable, void* slot, bool free_anyway);
// The texts the fields of a column of an array of records hold go, and those fields read 0:
// a whole value given to the column (its own from then on) leaves the records none of them.
void column_release_texts(Variable* column);
// Frees every node and its block.
void reference_list_free(ReferenceNode* first);
// Frees the variable's list and, for a structure, the lists its members keep on their own
// for texts in its block (an array of records' columns, an array field).
void variable_free_references(Variable* variable);
// Calls visit on each list a structure's members keep on their own for texts in its block,
// nested structures' included: the lists variable_free_references frees with it.
void structure_member_reference_lists(Variable* structure, void (*visit)(ReferenceNode** list, void* context),
                                      void* context);

// Each block of the source list is duplicated and registered on the destination; a
// slotted block's copy is written at the same offset of the destination's data.
void copy_variable_references(Variable* source, Variable* destination);
void copy_references_to_variable(ReferenceNode* source, const void* source_data, Variable* destination);
// A structure's record (its own, or a field nested in its owner's record, attached and
// with no block of its own) takes a record value in place: its bytes become the value's,
// the texts its slots held go, and copies of the blocks the value's slots hold (references,
// slots in data, size bytes; 0: the record's size) take their places on the list of the
// variable holding the record.
bool variable_takes_record_in_place(const Variable* destination);
void variable_store_record(Variable* destination, const void* data, uint32_t size, ReferenceNode* references);
void copy_element_references(ListElement* source, ListElement* destination, void* destination_data);
void copy_references_to_element(Variable* source, ListElement* destination, void* destination_data);

// The shape of a value describes its block (element count, dimensions, their order, the
// element type and where its members show their fields): a variable that lets go of its
// block lets go of its shape with it, or index access, fill, walks and members would find
// elements over memory that is freed or no longer an array, and the type would be read
// into the next block given to it.
void variable_forget_shape(Variable* variable);

// A list shows its current element's members, which the element owns and frees with its
// chain; any other variable, a list showing no element too, owns its member list.
inline bool variable_owns_members(const Variable* variable) {
  return !(variable->flags & kVariableList) || !variable->cursor;
}

// Releases what the variable owns (its list, data, object, references; members unless
// keep_members); clears and returns its alias.
Variable* variable_release(ProgramContext* context, Variable* variable, bool keep_list, bool keep_members);
// The variable lets go of its members. A list shows its element's members: the element
// owns and frees them (shows_element), unless its value went (released, or kept for a
// waiting cell): then they go with it, as a plain variable's do, and the element lets go
// of them, or the store back would leave them to no one. Any other variable, a list
// showing no element too, frees its own.
void variable_let_go_of_members(Variable* variable, bool shows_element, bool element_value_gone);
// The records of the structure's members (nested members' too) let go of their values and
// names, as a call's end does those of its scope: a value bound into the structure's record
// next (a reference) is reached through it, not through members named after the old value.
// Records stay for reuse; an instruction's cache checks the hash, so it resolves again.
void variable_release_member_records(ProgramContext* context, Variable* structure);
// deep: from the last record to the first, releases values and frees names (records stay
// for reuse). Otherwise clears the value of every record after the head.
void variable_list_release_records(ProgramContext* context, Variable* scope, bool deep);
// The same, with the leading plain numbers (most locals, at the end of every call) cleared
// inline: they free nothing and need no fault guard.
inline void variable_list_release(ProgramContext* context, Variable* scope, bool deep) {
  if (!scope) return;
  if (!deep) {
    while (scope->next && variable_holds_plain_number(scope->next)) {
      scope = scope->next;
      variable_clear_plain_number(scope);
    }
    if (!scope->next) return;
  }
  variable_list_release_records(context, scope, deep);
}
// Destroys the objects the list's variables own, last to first.
void variable_list_destroy_objects(ProgramContext* context, Variable* scope);
// Frees every record of the list (last to first), each where it was allocated.
void variable_list_free(ProgramContext* context, Variable* scope);

// A variable was given a new value or shape as a whole (a copy, dim, redim, an object): the
// list element it stands for takes it.
void store_value_back(Variable* variable);
// Copies source into destination by value (mode 0) or by reference (mode 1).
void variable_copy_value(Variable* destination, Variable* source, void* typed_address, int32_t mode, bool keep);
void variable_copy_array(Variable* destination, Variable* source, int32_t mode, bool keep);
void variable_copy_list(Variable* destination, Variable* source, int32_t mode, bool keep, int32_t first, int32_t last);
void variable_copy_struct(Variable* destination, Variable* source, int32_t mode, bool keep);
void variable_copy_packed_list(Variable* destination, Variable* source, int32_t mode, bool keep);

// A list element takes a copy of another's value with all it holds (a packed list deeply,
// owned blocks, the texts its slots hold, its array's shape, its structure's members named
// after list, the variable whose chain holds target); the value target held goes.
void list_element_copy_value(const ListElement* source, ListElement* target, Variable* list,
                             ObjectsSetAside& set_aside);
// An element moved to the chain of list (split) names its structure's members after list:
// member nodes of its own naming them, nested members made too.
void list_element_rename_members(ListElement* element, Variable* list, ObjectsSetAside& set_aside);
// The member node of the list element a list variable shows for member, its named member,
// when that member shows a field of the element's record (no record of the element's own
// stands for it yet); null for any other variable.
MemberNode* shown_element_field_node(const Variable* member);
// Gives the element the node belongs to a record of its own for the member (empty), which
// the named member stands for from now on: a list or an array given to the member is then
// the element's, kept with it, and each element holds its own. Null without memory.
Variable* element_member_record_for(MemberNode* node);

// Room for the text of a list: each element's block size, or its number's text + 1.
uint32_t list_text_length(ListElement* first);
