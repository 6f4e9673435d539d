// sort, split, lcopy, lcopyex and copy over the element chains of list variables.
#include "library/lists/list_sort_builtins.h"

#include <cstring>

#include "foundation/list_elements.h"
#include "foundation/list_sort.h"
#include "foundation/machine_state.h"
#include "foundation/objects.h"
#include "foundation/packed_list.h"
#include "foundation/program_context.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "foundation/value_stack.h"
#include "foundation/variable_store.h"
#include "foundation/variables.h"
#include "library/lists/list_cursor.h"
#include "platform/kernel/memory.h"
#include "vm/builtin_arguments.h"
#include "vm/builtin_registry.h"

void builtin_sort() {
  int32_t case_sensitive = pop_integer();
  int32_t order = pop_integer();
  Variable* list = pop_variable();
  if (!is_list_variable(list) || !list->cursor) return;
  list_element_chain_sort(list->cursor, order, case_sensitive);
  list_show_element(list, list->cursor);
}

void builtin_split() {
  Variable* target = pop_whole_variable("split");
  int32_t index = pop_integer();
  Variable* source = pop_variable();
  ListElement* tail = nullptr;
  if (is_list_variable(source) && source->cursor) {
    ListElement* chain = source->cursor;
    tail = list_element_split(&chain, index);
    list_show_element(source, chain);
  }
  int32_t count = 0;
  if (target) {
    // The target's old object and those of its members made again go once it holds the tail.
    ObjectsSetAside set_aside;
    // The moved elements' old member records let go of their values after the split.
    const ElementObjectsHold hold;
    variable_keep_texts_for_cells(target);
    set_aside.take(target);
    variable_clear_value(current_program, target, false, false);
    target->flags |= kVariableList;
    // The moved elements' members are the target's from now on: the source's members go
    // on showing the source's own element.
    for (ListElement* element = tail; element; element = element->next)
      list_element_rename_members(element, target, set_aside);
    list_show_element(target, tail);
    count = static_cast<int32_t>(list_element_count(tail));
  } else {
    // No variable to take the tail: it goes.
    list_element_chain_free(tail, true);
  }
  stack_push_number(current_program, count);
}

namespace {

void copy_list_range(Variable* source, Variable* target, int32_t from, int32_t to) {
  if (!source || !target) return;
  variable_copy_list(target, source, 0, false, from, to);
}

}  // namespace

void builtin_lcopy() {
  Variable* target = pop_whole_variable("lcopy");
  Variable* source = pop_variable();
  copy_list_range(source, target, -1, -1);
}

void builtin_lcopyex() {
  int32_t to = pop_integer();
  int32_t from = pop_integer();
  Variable* target = pop_whole_variable("lcopyex");
  Variable* source = pop_variable();
  copy_list_range(source, target, from, to);
}

void builtin_copy() {
  Variable* target = pop_whole_variable("copy");
  Variable* source = pop_variable();
  if (!is_list_variable(source) || !source->cursor || !target) return;
  // The target's old object and those of its members made again go once the element is
  // copied: their destroy methods may free the source list.
  ObjectsSetAside set_aside;
  // So do the values of the old element's own member records.
  const ElementObjectsHold hold;
  if (!is_list_variable(target)) {
    variable_keep_texts_for_cells(target);
    set_aside.take(target);
    variable_clear_value(current_program, target, false, false);
    target->cursor = nullptr;
    target->flags |= kVariableList;
  }
  if (!target->cursor) {
    ListElement* element = list_element_append(nullptr);
    if (!element) return;
    // A value the list held on its own goes as it comes to show an element.
    list_show_element(target, element);
  }
  if (target->cursor == source->cursor) return;
  list_element_copy_value(source->cursor, target->cursor, target, set_aside);
  // The variable showed the old value, whose blocks may be gone.
  list_show_element(target, target->cursor);
}

void register_list_sort_builtins() {
  builtin_register("sort", builtin_sort);
  builtin_register("split", builtin_split);
  builtin_register("lcopy", builtin_lcopy);
  builtin_register("lcopyex", builtin_lcopyex);
  builtin_register("copy", builtin_copy);
}
