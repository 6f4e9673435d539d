// struct and restruct: collecting the fields of a declaration, laying them out in one
// record and creating a member variable per field (nested structures member by member).
#include "library/core/structure_builtins.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/list_elements.h"
#include "foundation/machine_state.h"
#include "foundation/numbers.h"
#include "foundation/objects.h"
#include "foundation/program_context.h"
#include "foundation/runtime_error.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "library/core/array_builtins.h"
#include "library/core/marked_arguments.h"
#include "vm/builtin_arguments.h"
#include "vm/builtin_registry.h"

namespace {

constexpr size_t kMaxFields = 128;

struct Field {
  std::string name;   // upper case
  int32_t type_code;  // for a nested structure its record size
  const Variable* layout;  // template of a nested structure, else null
};

std::string upper(const char* text) {
  std::string result = text ? text : "";
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

// The name of a member of a structure variable named without its type character.
std::string member_name(const std::string& prefix, const std::string& field, char suffix) {
  return prefix + "." + field + suffix;
}

// False when the member keeps a value of its own: it shows no field, and no nested
// structure's members are laid over it.
bool add_member(Variable* structure, Variable* member, uint32_t offset, int32_t type_code) {
  // The name may be that of a variable with a value of its own (a member of an earlier
  // declaration that was given one): it now shows its field, unless it keeps an object it
  // owns or a list, which only the member's own release lets go of.
  if (!member_drop_own_value(member)) return false;
  member->member_offset = offset;
  member->owner = structure;
  member->data = static_cast<uint8_t*>(structure->data) + offset;
  member->element_count = 0;
  member->type_code = type_code;
  return true;
}

// Gives member (a field of a nested structure type) members of its own after the template
// structure's, each named prefix.field plus the outermost structure's type character and
// created beside member, so they live as long as the structure does.
void define_nested_members(Variable* member, const Variable* layout, uint32_t size, const std::string& prefix,
                           char suffix, ObjectsSetAside& set_aside) {
  // The template's members are named after the template without its type character.
  const std::string layout_name = layout->name ? layout->name : "";
  const size_t skip = layout_name.empty() ? 0 : layout_name.size();
  uint32_t offset = 0;
  for (MemberNode* node = layout->members; node; node = node->next) {
    const Variable* source = node->member;
    if (!source || !source->name) continue;
    std::string field = source->name;
    if (skip && field.size() > skip && field.compare(0, skip - 1, layout_name, 0, skip - 1) == 0 &&
        field[skip - 1] == '.') {
      field = field.substr(skip);
    } else if (size_t dot = field.rfind('.'); dot != std::string::npos) {
      field = field.substr(dot + 1);
    }
    if (!field.empty()) field.pop_back();
    const std::string name = member_name(prefix, field, suffix);
    Variable* created = set_aside.remake(member->scope, name.c_str());
    if (!created) continue;
    if (add_member(member, created, offset, node->type_code) && (source->flags & kVariableStructure)) {
      created->flags |= kVariableStructure;
      define_nested_members(created, source, type_size(node->type_code), name.substr(0, name.size() - 1), suffix,
                            set_aside);
    }
    member_list_add(member, created);
    if (member->flags & kVariablePublic) created->flags |= kVariablePublic;
    offset += type_size(node->type_code);
  }
  member->type_code = static_cast<int32_t>(size);
  member->flags |= kVariableStructure;
}

// The texts the columns of an array of records keep for its block join the variable's own
// list, which goes with the block.
void gather_column_texts(Variable* structure) {
  structure_member_reference_lists(
      structure,
      [](ReferenceNode** list, void* into) {
        ReferenceNode* nodes = *list;
        *list = nullptr;
        reference_list_join(static_cast<ReferenceNode**>(into), nodes);
      },
      &structure->references);
}

// struct (keep_block false) and restruct (keep_block true).
void define_structure(bool keep_block) {
  std::vector<ValueCell*> cells;
  if (!take_marked_arguments(cells) || cells.empty()) return;
  // The fields, read from the last argument back: a type or template precedes (in this
  // walk) the name it belongs to.
  std::vector<Field> fields;
  // Summed wide: field sizes near 2 GB would wrap a 32-bit sum round to a small record
  // whose fields lie far past its block.
  uint64_t record_size = 0;
  int32_t pending_type = -4;
  const Variable* pending_layout = nullptr;
  bool type_given = false;
  for (size_t index = cells.size(); index-- > 1;) {
    const ValueCell* cell = cells[index];
    if (cell->variable && (cell->variable->flags & kVariableStructure)) {
      pending_layout = cell->variable;
      pending_type = static_cast<int32_t>(structure_size(cell->variable));
      record_size += static_cast<uint32_t>(pending_type);
      type_given = true;
    } else if (!cell->text) {
      if (cell->number == 0) continue;
      pending_type = truncate_to_int(cell->number);
      pending_layout = nullptr;
      record_size += type_size(pending_type);
      type_given = true;
    } else if (!(cell->flags & (kCellWideText | kCellList))) {
      Field field{upper(static_cast<const char*>(cell->text)), -4, nullptr};
      if (type_given) {
        field.type_code = pending_type;
        field.layout = pending_layout;
      } else {
        record_size += 4;
      }
      type_given = false;
      pending_layout = nullptr;
      bool duplicate = false;
      for (const Field& earlier : fields) duplicate = duplicate || earlier.name == field.name;
      if (duplicate) {
        // One member per name: the repeated field is left out, and its room with it.
        runtime_error("Duplicate field name [%s] in structure", static_cast<const char*>(cell->text));
        record_size -= type_size(field.type_code);
        continue;
      }
      fields.push_back(field);
      if (fields.size() > kMaxFields) {
        runtime_error("Too many fields in structure, at most %d", static_cast<int32_t>(kMaxFields));
        return;
      }
    }
  }
  Variable* structure = cell_variable(cells[0]);
  if (!structure || !structure->name) return;
  structure = kind_change_target(structure, keep_block ? "restruct" : "struct", true);
  if (!structure) return;
  // The structure's old object and those of its members made again go once it is defined:
  // their destroy methods may free the templates it is laid out after.
  ObjectsSetAside set_aside;
  // The values the old members' own records held go after it too.
  const ElementObjectsHold hold;
  if (record_size > static_cast<uint64_t>(INT32_MAX)) {
    runtime_error("Not enough memory for [%s] (%.0f bytes)", structure->name, static_cast<double>(record_size));
    return;
  }
  // A list shows its current element's members, which the element owns: the new members
  // take their place in the element below, so the old ones go now (a release leaves them to
  // the element, whose record the store then rebuilds without them).
  ListElement* shown = (structure->flags & kVariableList) && !structure->alias ? structure->cursor : nullptr;
  if (shown && shown->struct_info && structure->members && shown->struct_info->members == structure->members) {
    shown->struct_info->members = nullptr;
    member_list_free(structure);
  }
  void* block;
  // An address given to the variable (a by-reference store) stays the script's: the
  // members are laid over it, and it is not freed with the structure.
  bool laid_over_address = false;
  // The texts the kept block's slots hold stay with it: they are its contents.
  ReferenceNode* block_texts = nullptr;
  if (keep_block) {
    // An object's block is its class name, no record: the object is the variable's value,
    // and a structure laid over its name would forget it.
    if (structure->flags & kVariableObject) {
      runtime_error("Structure [%s] cannot be laid over an object", structure->name);
      return;
    }
    block = structure->data;
    Variable* slot_holder = nullptr;
    const bool borrowed = variable_shows_borrowed_data(structure, &slot_holder);
    laid_over_address = !borrowed && (structure->flags & (kVariableOwnsData | kVariableAdopted)) == kVariableAdopted;
    // A block of no bytes (new of type 0, resize to 0) is a known size too: its fields
    // would all lie past it.
    uint32_t held = 0;
    if (block && alloc_block_known(block, &held) && held < record_size) {
      runtime_error("Structure [%s] needs %d bytes, its block holds %d", structure->name,
                    static_cast<int32_t>(record_size), static_cast<int32_t>(held));
      return;
    }
    // A block the variable only shows (a walk's view of an element, an item or a record)
    // is its owner's: the structure takes its own copy, or it would free it under it. A
    // packed list the variable holds (its own or its list element's) goes as a replaced
    // value does, and the structure takes a copy of its bytes: its texts and nested lists
    // hang from it, and the walks over it and the cells that show it must be told.
    const bool let_list_go = !borrowed && !laid_over_address && (structure->flags & kVariablePackedList);
    if (borrowed || let_list_go) {
      void* copy = allocate_zeroed_block(record_size ? static_cast<uint32_t>(record_size) : 1, 1);
      if (!copy) {
        runtime_error("Not enough memory for [%s] (%d bytes)", structure->name, static_cast<int32_t>(record_size));
        return;
      }
      // A view of a typed slot shows that slot's bytes alone.
      const uint32_t shown_bytes = structure->type_code ? type_size(structure->type_code) : block_bound(block);
      if (block) std::memcpy(copy, block, std::min({static_cast<uint32_t>(record_size), shown_bytes, block_bound(block)}));
      track_variable_block(copy);
      block = copy;
    }
    // The texts of an array of records' fields hang on its columns, the old members: they
    // stay with the block, whose contents they are, as a record's own texts do.
    if (!borrowed && !let_list_go) gather_column_texts(structure);
    // The old members go while the record still holds its texts: a walk over them ends,
    // its result keeping the value it shows.
    if (variable_owns_members(structure)) member_list_free(structure);
    // Any other block outlives the clearing of the old value. A list's element lets go of it too:
    // the keep below would otherwise hand it to a waiting cell that shows it (l% % f() with
    // f re-typing l%), which frees it once that cell is gone, while the element takes it
    // back below.
    if (!let_list_go) {
      if (!borrowed) {
        block_texts = structure->references;
        structure->references = nullptr;
        if (shown && shown->struct_info && shown->struct_info->references == block_texts) {
          shown->struct_info->references = nullptr;
        }
      }
      structure->data = nullptr;
      structure->flags &= ~(kVariableOwnsData | kVariableAdopted);
      if (shown && block && shown->data == block) {
        shown->data = nullptr;
        shown->flags &= ~(kVariableOwnsData | kVariableAdopted);
      }
    }
    variable_keep_shown_texts_for_cells(structure);
    variable_clear_value(current_program, structure, true, false);
  } else {
    variable_keep_shown_texts_for_cells(structure);
    set_aside.take(structure);
    variable_release(current_program, structure, true, false);
    variable_clear_value(current_program, structure, true, false);
    block = allocate_zeroed_block(record_size ? static_cast<uint32_t>(record_size) : 1, 1);
    if (block) track_variable_block(block);
  }
  if (!block) {
    reference_list_free(block_texts);
    if (!keep_block) runtime_error("Not enough memory for [%s] (%d bytes)", structure->name, static_cast<int32_t>(record_size));
    return;
  }
  set_variable(structure, block, 0, nullptr, -1);
  structure->type_code = static_cast<int32_t>(record_size);
  structure->flags |= kVariableStructure | (laid_over_address ? kVariableAdopted : kVariableOwnsData);
  reference_list_join(&structure->references, block_texts);
  const std::string name = structure->name;
  const char suffix = name.back();
  const std::string base = name.substr(0, name.size() - 1);
  uint32_t offset = 0;
  for (size_t index = fields.size(); index-- > 0;) {
    const Field& field = fields[index];
    const std::string member_text = member_name(base, field.name, suffix);
    Variable* member = set_aside.remake(structure->scope, member_text.c_str());
    if (!member) continue;
    if (add_member(structure, member, offset, field.type_code) && field.layout) {
      member->flags |= kVariableStructure;
      define_nested_members(member, field.layout, static_cast<uint32_t>(field.type_code),
                            member_text.substr(0, member_text.size() - 1), suffix, set_aside);
    }
    member_list_add(structure, member);
    if (structure->flags & kVariablePublic) member->flags |= kVariablePublic;
    offset += type_size(field.type_code);
  }
  store_value_back(structure);
}

void builtin_struct() { define_structure(false); }
void builtin_restruct() { define_structure(true); }

}  // namespace

uint32_t structure_size(const Variable* structure) {
  uint32_t size = 0;
  for (const MemberNode* node = structure->members; node; node = node->next) {
    const Variable* member = node->member;
    if (member && member != structure && (member->flags & kVariableStructure) && member->members) {
      size += structure_size(member);
    } else {
      size += type_size(node->type_code);
    }
  }
  return size;
}

void register_structure_builtins() {
  builtin_register("struct", builtin_struct);
  builtin_register("restruct", builtin_restruct);
}
