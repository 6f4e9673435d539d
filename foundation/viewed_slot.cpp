// The one answer to "which holder and which slot does this view show", and the stores
// through a walk's result that follow from it.
#include "foundation/viewed_slot.h"

#include "foundation/list_elements.h"
#include "foundation/packed_list.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/variable.h"
#include "foundation/variable_store.h"

bool (*walk_view_of)(const Variable*, ViewedSlot*) = nullptr;

namespace {

// Chains of owners and views cannot form cycles, but a damaged one must not loop.
constexpr int32_t kMaxDepth = 64;

// Whether variable shows a field of its owner's records (an array of records, by record or
// by column), holding no block of its own.
bool field_of_records(const Variable* variable) {
  const Variable* owner = variable->owner;
  return owner && owner != variable && (owner->flags & kVariableStructure) && owner->element_count &&
         !(variable->flags & (kVariableOwnsData | kVariableList));
}

// The variable whose list keeps the blocks of variable's value. A member showing a field
// keeps its blocks with the record's holder: a nested structure's record lies in its
// owner's, up to the variable that holds the block, so a copy or release of that variable
// takes every text of its record, nested ones included. An array of records keeps them with
// the column holding the field, at any depth: indexed (a.pos.label$[i]) or through a walk's
// member (e.pos.label$) the field names the same column.
Variable* block_keeper(Variable* variable) {
  // A list's element owns the structure it holds whole, the texts of its columns and array
  // fields too: the member variables are shared by every element with members of that name.
  // A list that is a member keeps its own.
  if (!(variable->flags & kVariableList)) {
    Variable* member = variable;
    for (int32_t level = 0; level < kMaxDepth && member->owner && member->owner != member && member->element_count;
         ++level) {
      member = member->owner;
      if (member->flags & kVariableList) return member;
      if (member->flags & kVariableOwnsData) break;
    }
  }
  // A nested column climbs to the column of the variable holding the records.
  for (int32_t level = 0; level < kMaxDepth && variable->element_count && field_of_records(variable) &&
                          field_of_records(variable->owner);
       ++level) {
    variable = variable->owner;
  }
  for (int32_t level = 0; level < kMaxDepth && variable->owner && variable->owner != variable &&
                          !variable->element_count;
       ++level) {
    Variable* owner = variable->owner;
    if (owner->element_count && (owner->flags & kVariableStructure)) {
      if (Variable* column = records_column_at(owner, variable->member_offset)) return column;
    }
    variable = owner;
    if (variable->flags & (kVariableOwnsData | kVariableList)) break;
  }
  return variable;
}

// Whether a walk's result of this kind shows a typed slot or an item, whose blocks its
// holder keeps. A record's fields answer for themselves through the result's members.
bool shows_slot(ViewKind kind) {
  return kind == ViewKind::kArraySlot || kind == ViewKind::kMember || kind == ViewKind::kPackedItem;
}

}  // namespace

ViewedSlot viewed_slot(const Variable* view) {
  auto* variable = const_cast<Variable*>(view);
  ViewedSlot answer{variable, variable, variable->data, ViewKind::kOwn, false, false};
  // Only while walks are open, so other variables pay one test.
  if (open_block_walks && walk_view_of && variable->data) [[unlikely]] {
    if (walk_view_of(view, &answer) && answer.shown && shows_slot(answer.kind)) {
      // A walk over another walk's result: the outermost holder keeps the blocks.
      variable = answer.holder;
      ViewedSlot outer{};
      for (int32_t level = 0; level < kMaxDepth && variable->data && walk_view_of(variable, &outer) && outer.shown &&
                              shows_slot(outer.kind);
           ++level) {
        variable = outer.holder;
      }
    }
  }
  answer.keeper = block_keeper(variable);
  return answer;
}

bool store_names_whole_value(const Variable* variable, const void* typed) {
  return !typed || (typed == variable->data && !variable->element_count && !(variable->flags & kVariablePackedList));
}

bool store_through_view(Variable* view, void* text, double number, int32_t size, const void* list) {
  const ViewedSlot shown = viewed_slot(view);
  if (!shown.shown || !shows_slot(shown.kind)) return false;
  if (shown.kind == ViewKind::kPackedItem) {
    auto* item = static_cast<PackedItem*>(shown.slot);
    ReferenceNode** references = variable_reference_list(shown.holder);
    if (list) packed_item_set_list(item, static_cast<const PackedItem*>(list), references);
    else packed_item_set_value(item, static_cast<const char*>(text), number, references);
    variable_reference_list_changed(shown.holder);
    return true;
  }
  if (list) return false;
  // A record's slot for a member that holds a value of its own (a list, an array) is shown
  // with the field's type, which the structure holding it does not have: the store goes in
  // with the view's type, its text hanging on the structure's list (the view's keeper).
  if (shown.kind == ViewKind::kMember && shown.holder->type_code != view->type_code) {
    store_value_at(view->data, view, text, number, size);
    return true;
  }
  // The slot keeps the holder's type: its store registers a text with the holder's keeper.
  set_variable(shown.holder, text, number, view->data, size);
  return true;
}

Variable* records_column_at(const Variable* records, uint32_t offset) {
  const uint32_t record = records->type_code > 0 ? static_cast<uint32_t>(records->type_code) : 0;
  for (const MemberNode* node = records->members; node && record; node = node->next) {
    const uint32_t width = type_size(node->type_code);
    const bool holds = records->column_major
                           ? offset >= node->offset && offset - node->offset < uint64_t{width} * records->element_count
                           : offset % record >= node->offset && offset % record - node->offset < width;
    // An element's own array of records has columns of its own.
    if (holds && (node->own || node->member)) return node->own ? node->own : node->member;
  }
  return nullptr;
}
