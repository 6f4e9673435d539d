// Object and class built-ins called as compiled code calls them, on a program whose
// class list is filled by hand (no class has methods here; the script tests run them).
#include "library/lists/object_builtins.h"

#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "foundation/objects.h"
#include "foundation/program_context.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_ownership.h"
#include "platform/platform.h"

namespace {

// No class here has methods: the tests fill the program's class list by hand and check only the
// built-ins' bookkeeping of names, flags, records and stack.
class ObjectBuiltinsTest : public BuiltinTest {
 protected:
  // Each test starts from a fresh context with only the object built-ins registered.
  ObjectBuiltinsTest() : BuiltinTest(register_object_builtins) {}

  // Classes are pushed newest first, as the code generator does.
  void add_class(const char* name, const char* parent = nullptr) {
    // name_node_push puts the class at the list's head, so the last class added is found first.
    // Names are copied with crt::_strdup and hashed with hash_name_text, the hash the tests
    // compare class_hash against.
    NameNode* node = name_node_push(&context->classes);
    node->name = crt::_strdup(name);
    node->hash = hash_name_text(name);
    node->parent_name = parent ? crt::_strdup(parent) : nullptr;
  }

  // Unlike the array tests, these variables are created with true.
  Variable* variable(const char* name) { return create_variable(locals, name, true); }

  // newobject(variable, class, address).
  void new_object(Variable* target, const char* class_name, double address = 0) {
    // An address of 0 makes a new object that the variable owns; a nonzero address makes the
    // variable a reference to the record at that address.
    push_variable(target);
    push_text(class_name);
    push(address);
    call("newobject");
  }

  // The variable comes first and the asked class second, and the answer is a number: 1 or 0 in
  // these tests.
  double call_is(Variable* object, const char* class_name) {
    push_variable(object);
    push_text(class_name);
    call("is");
    return pop_number();
  }

  static Variable* record_of(const Variable* object) { return object_record(object); }
};

// The class is asked for as "Point" and found as POINT: the record's name and the class built-in
// give the upper-case name, and the variable owns the object.
TEST_F(ObjectBuiltinsTest, NewObjectOwnsARecordOfTheUpperCaseClass) {
  add_class("POINT");
  Variable* point = variable("P$");
  new_object(point, "Point");
  EXPECT_EQ(point->flags & (kVariableObject | kVariableOwnsData), kVariableObject | kVariableOwnsData);
  EXPECT_EQ(point->class_hash, hash_name_text("POINT"));
  ASSERT_NE(record_of(point), nullptr);
  EXPECT_STREQ(record_of(point)->name, "POINT");
  push_variable(point);
  call("class");
  EXPECT_EQ(pop_text(), "POINT");
}

// The alias gets the object flag without kVariableOwnsData, so clearing it must leave the record
// and its owner untouched.
TEST_F(ObjectBuiltinsTest, NewObjectAtAnAddressIsAReferenceThatLeavesTheObjectAlive) {
  add_class("POINT");
  Variable* owner = variable("OWNER$");
  Variable* alias = variable("ALIAS$");
  new_object(owner, "point");
  Variable* record = record_of(owner);
  new_object(alias, "point", platform::address_of(record));
  EXPECT_EQ(record_of(alias), record);
  EXPECT_EQ(alias->flags & (kVariableObject | kVariableOwnsData), kVariableObject);
  variable_clear_value(context, alias, false, false);
  EXPECT_STREQ(record->name, "POINT") << "releasing a reference destroyed the object";
  EXPECT_EQ(owner->flags & kVariableObject, kVariableObject);
}

// __class takes the class text below the variable, the reverse of newobject's order.
TEST_F(ObjectBuiltinsTest, CreatingAgainLeavesTheOldObjectAliveAndTakesANewRecord) {
  add_class("POINT");
  Variable* point = variable("P$");
  push_text("POINT");
  push_variable(point);
  call("__class");
  Variable* first = record_of(point);
  ASSERT_NE(first, nullptr);
  const char* first_name = static_cast<const char*>(point->data);
  push_text("POINT");
  push_variable(point);
  call("__class");
  // Other holders may still name the first object: it stays whole, with its own name, and
  // the new object has a record of its own; the variable gave up its old name copy.
  EXPECT_NE(record_of(point), first) << "the new object took the first object's record";
  EXPECT_TRUE(object_record_is_live(first));
  EXPECT_STREQ(first->name, "POINT");
  EXPECT_NE(point->data, first_name);
  EXPECT_STREQ(static_cast<const char*>(point->data), "POINT");
  EXPECT_EQ(point->flags & (kVariableObject | kVariableOwnsData), kVariableObject | kVariableOwnsData);
}

// With no object at address 0, class answers the number 0 rather than a text.
TEST_F(ObjectBuiltinsTest, ClassOfAddressZeroIsTheNumberZero) {
  push(0);
  call("class");
  ValueCell* result = stack_pop(context);
  EXPECT_EQ(result->text, nullptr);
  EXPECT_EQ(result->number, 0);
}

// The chain is C, then B, then A. Asking is case-insensitive and walks only toward parents, so an
// A is not a B; an unrelated or unknown class gives 0.
TEST_F(ObjectBuiltinsTest, IsFollowsTheInheritanceChain) {
  add_class("A");
  add_class("B", "A");
  add_class("C", "B");
  add_class("OTHER");
  struct Case {
    const char* object_class;
    const char* asked;
    double expected;
  };
  const Case cases[] = {{"C", "a", 1}, {"C", "B", 1}, {"C", "c", 1},     {"B", "a", 1},
                        {"A", "a", 1}, {"A", "b", 0}, {"C", "other", 0}, {"B", "missing", 0}};
  for (const Case& row : cases) {
    Variable* object = variable("O$");
    new_object(object, row.object_class);
    EXPECT_EQ(call_is(object, row.asked), row.expected) << row.object_class << " is " << row.asked;
  }
}

// LOOP1 and LOOP2 name each other as parents, so the walk for a class found in neither must still
// end and give 0. An object of a class not on the list gives 0 even for its own name.
TEST_F(ObjectBuiltinsTest, IsOfAnUnknownClassIsZeroEvenForACycle) {
  add_class("LOOP1", "LOOP2");
  add_class("LOOP2", "LOOP1");
  Variable* object = variable("O$");
  new_object(object, "LOOP1");
  EXPECT_EQ(call_is(object, "NOWHERE"), 0);
  Variable* stranger = variable("S$");
  new_object(stranger, "UNLISTED");
  EXPECT_EQ(call_is(stranger, "UNLISTED"), 0);
}

// classinherit gives the parent's upper-case name; a class with no parent and an unknown class
// both give the number 0 and no text.
TEST_F(ObjectBuiltinsTest, ClassInheritNamesTheParentOrGivesZero) {
  add_class("SHAPE");
  add_class("SQUARE", "SHAPE");
  push_text("square");
  call("classinherit");
  EXPECT_EQ(pop_text(), "SHAPE");
  for (const char* name : {"shape", "unknown"}) {
    push_text(name);
    call("classinherit");
    ValueCell* result = stack_pop(context);
    EXPECT_EQ(result->text, nullptr) << name;
    EXPECT_EQ(result->number, 0) << name;
  }
}

// The variable's old number 42 must not survive. classes answers the count and makes a list whose
// cursor is on its first element, in list order, so newest first.
TEST_F(ObjectBuiltinsTest, ClassesListsEveryClassNewestFirst) {
  add_class("ONE");
  add_class("TWO", "ONE");
  add_class("THREE");
  Variable* list = variable("L$");
  list->number = 42;
  push_variable(list);
  call("classes");
  EXPECT_EQ(pop_number(), 3);
  ASSERT_TRUE(list->flags & kVariableList);
  ASSERT_NE(list->cursor, nullptr);
  EXPECT_EQ(list->cursor->prev, nullptr) << "the cursor is not on the first element";
  std::vector<std::string> names;
  for (ListElement* element = list->cursor; element; element = element->next) {
    names.emplace_back(static_cast<const char*>(element->data));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"THREE", "TWO", "ONE"}));
  EXPECT_STREQ(static_cast<const char*>(list->data), "THREE");
}

// isobject counts the objects among its arguments: two of the three. Each kind test then sees one
// plain variable, one match and one object, and must count only the match.
TEST_F(ObjectBuiltinsTest, KindTestsCountTheMatchingArguments) {
  add_class("POINT");
  Variable* first = variable("A$");
  Variable* second = variable("B$");
  Variable* plain = variable("C%");
  new_object(first, "POINT");
  new_object(second, "POINT");
  plain->number = 7;
  mark();
  push_variable(first);
  push_variable(plain);
  push_variable(second);
  call("isobject");
  EXPECT_EQ(pop_number(), 2);

  Variable* array = variable("ARR$");
  array->element_count = 4;
  Variable* matrix = variable("M$");
  matrix->flags |= kVariablePackedList;
  Variable* structure = variable("S$");
  structure->flags |= kVariableStructure;
  struct Case {
    const char* builtin;
    Variable* match;
  };
  for (const Case& row : {Case{"isarray", array}, Case{"ismatrix", matrix}, Case{"isstruct", structure}}) {
    mark();
    push_variable(plain);
    push_variable(row.match);
    push_variable(first);
    call(row.builtin);
    EXPECT_EQ(pop_number(), 1) << row.builtin;
  }
  array->element_count = 0;
  matrix->flags &= ~kVariablePackedList;
  structure->flags &= ~kVariableStructure;
  // A mark count of 0 shows each call took its own mark off.
  EXPECT_EQ(context->mark_count, 0);
}

// A hook's pair of marks and its arguments sit above an outer value; with no create method to run,
// __classcreate must drop the arguments and both marks, leaving the stack top as before and 99 on
// it.
TEST_F(ObjectBuiltinsTest, CreateHookMissingDropsTheArgumentsAndThePair) {
  add_class("POINT");
  Variable* point = variable("P$");
  new_object(point, "POINT");
  push(99);  // a value of the enclosing expression, below the pair
  ValueCell* before = context->stack_top;
  const int32_t marks = context->mark_count;
  // As "#object Point p(1, 2)" compiles: __SAVESP2, the arguments, the object, __classcreate.
  mark();
  mark();
  push(1);
  push(2);
  push_variable(point);
  call("__classcreate");
  EXPECT_EQ(context->mark_count, marks);
  EXPECT_EQ(context->stack_top, before);
  EXPECT_EQ(pop_number(), 99);
}

// With no marks pushed, only the variable is taken: the 5 below it is still the top, and the mark
// count stays 0.
TEST_F(ObjectBuiltinsTest, CreateHookWithoutMarksLeavesTheStackAlone) {
  Variable* point = variable("P$");
  push(5);
  push_variable(point);
  call("__classcreate");
  EXPECT_EQ(context->mark_count, 0);
  EXPECT_EQ(pop_number(), 5);
}

// freeobject takes both variables and plain addresses in one marked group. The owner's record
// loses its name and its members, and the variable loses its object flag and number; the record
// named by address is released too.
TEST_F(ObjectBuiltinsTest, FreeObjectReleasesVariablesAndAddresses) {
  add_class("POINT");
  Variable* by_variable = variable("A$");
  Variable* by_address = variable("B$");
  new_object(by_variable, "POINT");
  new_object(by_address, "POINT");
  Variable* first = record_of(by_variable);
  Variable* second = record_of(by_address);
  Variable* member = create_variable(first, "X$", true);
  member->number = 3;
  mark();
  push_variable(by_variable);
  push(platform::address_of(second));
  call("freeobject");
  // The owner's object gave its records back: its handle is refused from now on.
  EXPECT_FALSE(object_record_is_live(first));
  EXPECT_EQ(first->name, nullptr);
  EXPECT_EQ(member->name, nullptr) << "the member was not released";
  EXPECT_EQ(member->number, 0);
  EXPECT_EQ(by_variable->flags & kVariableObject, 0u);
  EXPECT_EQ(by_variable->number, 0);
  EXPECT_EQ(second->name, nullptr);
  EXPECT_EQ(context->mark_count, 0);
}

// __class2 types a variable already holding an object's number: a variable that did not own the
// object becomes a reference to the same record under the named class.
TEST_F(ObjectBuiltinsTest, TypingAVariableMakesAReferenceOrKeepsOwnership) {
  add_class("SHAPE");
  add_class("SQUARE", "SHAPE");
  Variable* owner = variable("OWNER$");
  new_object(owner, "SQUARE");
  Variable* typed = variable("T$");
  typed->number = owner->number;
  push_text("square");
  push_variable(typed);
  call("__class2");
  EXPECT_EQ(typed->flags & (kVariableObject | kVariableOwnsData), kVariableObject);
  EXPECT_STREQ(static_cast<const char*>(typed->data), "SQUARE");
  EXPECT_EQ(typed->class_hash, hash_name_text("SQUARE"));
  EXPECT_EQ(record_of(typed), record_of(owner));

  // Seen as its parent class, the owner still owns (and later frees) its object.
  push_text("shape");
  push_variable(owner);
  call("__class2");
  EXPECT_EQ(owner->flags & (kVariableObject | kVariableOwnsData), kVariableObject | kVariableOwnsData);
  EXPECT_STREQ(static_cast<const char*>(owner->data), "SHAPE");
}

TEST_F(ObjectBuiltinsTest, TemporaryObjectNamesTheArgumentsObject) {
  add_class("POINT");
  Variable* point = variable("P$");
  new_object(point, "POINT");
  // __class4 is run twice to check that a second call finds and reuses the temporary object rather
  // than failing.
  for (const char* builtin : {"__class3", "__class4", "__class4"}) {
    push_text("point");
    push_variable(point);
    call(builtin);
    // Each call leaves __STACKTEMPOBJECT$ in locals as a non-owning reference to point's object,
    // named by the class in upper case, and pushes nothing.
    Variable* temporary = find_variable_in_list(locals, "__STACKTEMPOBJECT$");
    ASSERT_NE(temporary, nullptr) << builtin;
    EXPECT_EQ(temporary->number, point->number) << builtin;
    EXPECT_EQ(temporary->flags & (kVariableObject | kVariableOwnsData), kVariableObject) << builtin;
    EXPECT_STREQ(static_cast<const char*>(temporary->data), "POINT") << builtin;
    EXPECT_EQ(context->stack_top, nullptr) << builtin << " pushed a value";
  }
}

// alloceval answers the scope's address as a number; the head of the scope has no name, and
// variables made under it belong to that scope.
TEST_F(ObjectBuiltinsTest, EvalScopeIsMadeAndFreed) {
  call("alloceval");
  const auto address = static_cast<uint32_t>(pop_number());
  Variable* head = platform::pointer_from<Variable>(address);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->name, nullptr);
  Variable* inside = create_variable(head, "TEXT$", true);
  // The size 5 is the four characters of "held" and the terminator.
  set_variable(inside, const_cast<char*>("held"), 0, nullptr, 5);
  Variable* carrier = variable("SCOPE%");
  carrier->number = address;
  push_variable(carrier);
  call("freeeval");
  // freeeval is handed a variable carrying the address; it must free the scope without taking the
  // carrier itself for that scope, so the carrier's number stays.
  EXPECT_EQ(carrier->number, address) << "the variable carrying the scope was taken for the scope";
}

// ispointer checks its number against the reference list of the variable cell it arrives with, or
// that variable's owner's; an off-by-one address or a cell with no variable gives 0.
TEST_F(ObjectBuiltinsTest, IsPointerLooksOnTheOwnersReferenceList) {
  Variable* holder = variable("H$");
  void* block = crt::malloc(8);
  variable_add_reference(holder, block, nullptr, 0);
  Variable* member = variable("M$");
  member->owner = holder;
  struct Case {
    Variable* argument;
    double number;
    double expected;
  };
  const Case cases[] = {{holder, static_cast<double>(platform::address_of(block)), 1},
                        {member, static_cast<double>(platform::address_of(block)), 1},
                        {holder, static_cast<double>(platform::address_of(block)) + 1, 0},
                        {nullptr, static_cast<double>(platform::address_of(block)), 0}};
  for (const Case& row : cases) {
    stack_push_value(nullptr, row.number, row.argument, 0);
    call("ispointer");
    EXPECT_EQ(pop_number(), row.expected) << (row.argument ? row.argument->name : "no variable");
  }
  // The owner link is undone and the holder's references freed, so the holder's reference list
  // does not outlive the test.
  member->owner = nullptr;
  variable_free_references(holder);
}

}  // namespace
