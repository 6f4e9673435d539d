// How built-ins take their arguments and give their results: arguments are popped from
// the running program's value stack, last first; a new text or block a built-in returns
// belongs to the program (released when the call depth that made it ends).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/system_info.h"

struct ValueCell;
struct Variable;

// The number a cell stands for: its text read as a number (non-numeric text is 0), else
// its number.
double cell_number(const ValueCell* cell);

// A number argument.
double pop_number();
// An integer argument: the number truncated toward zero to 32 bits.
int32_t pop_integer();
// A rectangle given as four integer arguments (left, top, right, bottom), popped last first.
RECT pop_rect();
// An address or handle argument: the number when non-zero, else the cell's data word,
// else the address of its text.
uint32_t pop_address();
// A variable argument: the variable the cell refers to, else the one its text (or the
// text of its number) names, found or made in the current scope. Null when neither.
Variable* cell_variable(const ValueCell* cell);
Variable* pop_variable();
// A built-in's result for a variable argument that names an element of an array, an item
// of a packed list or an element of a list (the cell taken when the argument was popped):
// stored there as "=" stores it, found again after any script code the call ran, else a
// run-time error naming the built-in; an element of a list, which its cell does not place,
// is refused with such an error. True when the cell named such an element (stored or
// refused), false for a whole variable, which the caller writes itself. text: 8-bit, or
// UTF-16 when wide; null stores number.
bool store_into_named_element(const ValueCell& cell, const void* text, double number, bool wide, const char* builtin);
// The one store of a whole text or number a built-in or a loop gives a place that a variable
// argument, a loop variable or a walk's result names: an element, item or list element as
// "=" stores it (store_into_named_element); else the variable. A variable that shows a slot
// it does not own (a structure's member, a walk's result viewing a slot) stores into that
// slot, and a list variable into its current element; with replaces (sprintf, a FOR's
// first pass) any other variable first lets go of what it holds (an array, a structure,
// an object) and becomes a plain value. text: 8-bit, or UTF-16 when wide; null stores number.
void store_into_argument(const ValueCell& cell, Variable* variable, const void* text, double number, bool wide,
                         bool replaces, const char* builtin);
// The same for a whole variable.
void store_whole_value(Variable* variable, const void* text, double number, bool wide, bool replaces);
// A number result for a variable argument: the element it named, else the variable.
void store_number_argument(const ValueCell& cell, double number, const char* builtin);
// For a built-in that gives its variable argument a whole new value (a list, an array, an
// object): true for a whole variable; an element is refused with a run-time error naming both.
bool argument_names_whole_variable(const ValueCell& cell, const char* builtin);
// The variable such an argument names, as cell_variable finds it; null (after the error)
// for an element.
Variable* whole_variable(const ValueCell* cell, const char* builtin);
Variable* pop_whole_variable(const char* builtin);
// The variable a built-in that changes its argument's kind in place (list, dim, struct,
// restruct, tdim) gives the new value, for the variable its argument names. A member of the element
// a list variable shows, whose value lies in a field of the element's record, takes a list
// or an array (to_record false) in a record of the element's own, kept with the element,
// after the field let go of its value; a record laid anew over such a field (to_record) or
// over a nested record's field is refused: the element's record has no room to change.
// Null after an error.
Variable* kind_change_target(Variable* variable, const char* builtin, bool to_record);

// The cell's text as 8-bit text: its own, a converted copy of UTF-16 text, or its
// number's text; copies belong to the running program. A list or block gives "". Never
// null.
const char* cell_narrow_text(const ValueCell* cell);
// Pops a text argument as cell_narrow_text gives it.
const char* pop_narrow_text();

// Registers the new crt::malloc text as the program's and pushes it (8-bit, or UTF-16
// for the wide form). A null text pushes an empty text.
void push_owned_text(char* text);
void push_owned_wide_text(char16_t* text);

// Clears the variable and makes it a list of copies of the texts, its cursor on the
// first element (loaded into the variable). The number of elements.
int32_t fill_text_list(Variable* variable, const std::vector<std::string>& texts);
