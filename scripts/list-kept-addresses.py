#!/usr/bin/env python3
"""Lists the raw addresses a function keeps across script code: a pointer into a value's
storage (an element or member address, a text read from a variable or a cell, a block of
an array) taken before a call that can run script code and used after it, with no new
look between. One line "path:line: function: name kept across callee (called at line N)"
each.

A call can run script code when its callee passes through the door (run_script_code, or
procedure_caller, the variable layer's way to it), directly or through other functions:
accessors behind set_variable and get_variable_value, destroy methods behind the frees of
objects, evaluated code. The graph is by name, so an overload or a namesake in another
file counts as the same function: a call is counted when any function of that name can
run script code. A call through a function pointer (a hook, a field of a table of
services) is a call to every function of the runtime stored in it, by an assignment or by
position in the table's brace initializer. A method of the runtime's own classes (one
defined as Class::name) is called by its name through an object (guard.name(...)), and a
local of a class whose destructor the runtime defines calls that destructor ("~Class"),
which runs before the function returns: its callers count it, while where in the function
it runs is not followed (such guards are declared where the function's work begins and
end with it). A function declared [[noreturn]] hands nothing
back to its caller, and a call the caller has ruled out is named in CANNOT_RUN_CODE with
its reason.

What counts as a raw address of a value: a pointer parameter of a raw type (void, char,
the integer and floating types, PackedItem, ListElement, ValueCell), and a local pointer
set from a value's field (->data, ->text, .data, .text), from an address helper, or
through an out-parameter of a variable read (&name given to get_variable_value); and the
address fields (data, text, first) of a record held by value (a copy of a variable or a
cell, an array's elements). A local keeps nothing before it is first set. What
counts as a new look after the call: an assignment to the name, the name's address given
to a call (an out-parameter), and a check that the address still lies in the variable's
storage (variable_slot_live, store_target_live). A cell of a value stack (a ValueCell
pointer) counts as looked at again where the function held the stack's top before the call
(stack_hold_top) and asks after it whether the held cell still stands (stack_held_cell_live):
a script's clearstack frees the stack's cells, which nothing else does to a cell below the
held top. The flow is read in source order: a use
in a branch the call's branch cannot reach (an else after it, code after the return that
ends its block) is no use after it, while a return in an unbraced if or else ends only that
branch; a loop's next pass is not followed.

Usage: list-kept-addresses.py ROOT FOLDER...
With KEPT_ADDRESSES_PATH=NAME in the environment it prints instead the chain of calls by
which the function NAME reaches the door, one name a line.
"""
import os
import re
import sys

TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<directive>^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)
  | (?P<text>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"|(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
  | (?P<word>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>::|->|==|!=|<=|>=|\+=|-=|\|\||&&|[{}()\[\];=,<>*&~:.!?+\-/%|^])
  | (?P<number>[0-9][0-9A-Za-z_.']*)
  | (?P<newline>\n)
""", re.S | re.M | re.X)

# The functions through which script code runs; the rest is found from the call graph.
DOORS = {"run_script_code", "procedure_caller", "vm_call_procedure"}
# Calls the graph by name would count but that cannot reach the door, with the reason: the
# callee runs script code only on a path the caller has ruled out.
CANNOT_RUN_CODE = {
    ("member_drop_own_value", "variable_release"): "only for a member owning data that is no object",
    ("get_variable", "create_variable"): "a new record (no reuse): no value to clear",
    ("variable_in_list", "create_variable"): "only when none of that name is found, a new record (no reuse): no value to clear",
    ("variable_adopt_text", "variable_release"): "the variable holds a plain text: no object, list or structure",
    ("view_in_place", "variable_clear_value"): "its callers leave the result no value of its own first",
    ("take_array_copy", "variable_clear_value"): "the result holds nothing of its own or its own array copy",
    ("take_array_copy", "variable_copy_array"): "a copy with keep set lets go of nothing",
    ("create_struct_members", "variable_copy_array"): "into an element's new own record, with keep set: lets go of nothing",
    ("copy_struct_setting_aside", "variable_copy_array"): "a member's own array into the member made again, with keep set: lets go of nothing",
    ("bind_parameter", "variable_store_packed_list"): "pop_into cleared the parameter before it took the cell",
    ("remake", "create_variable"): "the variable of that name gave up its object first (ObjectsSetAside::take)",
    ("copy_struct_setting_aside", "variable_clear_value"): "the destination gave up its object first; a list keeps its chain",
    ("copy_list_setting_aside", "variable_clear_value"):
        "the destination gave up its object first; a chain's elements hold objects by their names alone",
}
# Calls that look again at an address kept before: after them the name is trusted.
LOOKS_AGAIN = {"variable_slot_live", "store_target_live"}
# Where a function holds a stack's top before a call, and asks after it whether its cells stand.
HOLDS_STACK = "stack_hold_top"
HELD_CELL_LIVE = "stack_held_cell_live"
# Helpers whose result is an address into a value's storage.
ADDRESS_HELPERS = {"variable_typed_address", "array_element_at", "element_address_again", "list_element_at",
                   "stack_pop"}
RAW_TYPES = {"void", "char", "char16_t", "wchar_t", "uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t",
             "int32_t", "uint64_t", "int64_t", "double", "float", "PackedItem", "ListElement", "ValueCell"}
VALUE_FIELDS = {"data", "text"}
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_cast",
            "reinterpret_cast", "const_cast", "dynamic_cast", "catch", "new", "delete", "throw", "noexcept",
            "static_assert", "defined", "operator", "template", "typename", "requires"}
TYPE_OPENERS = {"namespace", "struct", "class", "union", "enum", "extern"}


def tokens(source):
    """(kind, text, line) of each token but comments and directives."""
    line = 1
    out = []
    for match in TOKEN.finditer(source):
        kind = match.lastgroup if match.lastgroup != "delim" else "text"
        text = match.group(0)
        if kind in ("comment", "directive"):
            line += text.count("\n")
            continue
        if kind == "newline":
            line += 1
            continue
        if kind == "text":
            line += text.count("\n")
            out.append(("text", '""', line))
            continue
        out.append((kind, text, line))
    return out


def functions(toks):
    """(name, parameter tokens, body tokens, whether it returns, whether a method) of each
    function defined in the tokens: one declared [[noreturn]] does not return, one defined
    as Class::name is a method, and a destructor is named "~Class"."""
    found = []
    index = 0
    depth_kinds = []  # per open brace: "scope" (namespace, class) or "other"
    while index < len(toks):
        kind, text, _ = toks[index]
        if text == "{":
            head = statement_head(toks, index)
            name, params, method = function_head(toks, head, index)
            if name and all(k == "scope" for k in depth_kinds):
                end = matching(toks, index, "{", "}")
                returns = "noreturn" not in {t for _, t, _ in toks[head:index]}
                found.append((name, params, toks[index + 1:end], returns, method))
                index = end + 1
                continue
            words = {t for _, t, _ in toks[head:index]}
            depth_kinds.append("scope" if words & TYPE_OPENERS and "(" not in words else "other")
        elif text == "}":
            if depth_kinds:
                depth_kinds.pop()
        index += 1
    return found


def statement_head(toks, brace):
    index = brace
    while index > 0 and toks[index - 1][1] not in {";", "{", "}"}:
        index -= 1
    # An access label (public:) ends a head as a statement does.
    for at in range(brace - 1, index, -1):
        if toks[at][1] == ":" and toks[at - 1][1] in {"public", "private", "protected"}:
            return at + 1
    return index


def function_head(toks, head, brace):
    """The function's name, parameter tokens and whether it is a method, when head..brace
    declares one."""
    words = [t for _, t, _ in toks[head:brace]]
    if not words or words[0] in TYPE_OPENERS | {"if", "for", "while", "switch", "do", "else", "return", "try"}:
        return None, None, False
    if "=" in words[: words.index("(")] if "(" in words else True:
        return None, None, False
    # The parameter list is the first parenthesis group after the name.
    open_at = next(i for i in range(head, brace) if toks[i][1] == "(")
    close_at = matching(toks, open_at, "(", ")")
    if close_at >= brace or toks[open_at - 1][0] != "word":
        return None, None, False
    name = toks[open_at - 1][1]
    if name in KEYWORDS:
        return None, None, False
    before = toks[open_at - 2][1] if open_at >= 2 else ""
    if before == "~":
        name = "~" + name
        before = toks[open_at - 3][1] if open_at >= 3 else ""
    return name, toks[open_at + 1:close_at], before == "::"


def matching(toks, start, opener, closer):
    depth = 0
    for index in range(start, len(toks)):
        if toks[index][1] == opener:
            depth += 1
        elif toks[index][1] == closer:
            depth -= 1
            if depth == 0:
                return index
    return len(toks) - 1


def callees(body, pointers=frozenset(), methods=frozenset(), destructors=frozenset()):
    names = set()
    for index in range(len(body) - 1):
        # A local of a class with a destructor calls it: Class name; Class name(...); Class name{...}
        if body[index][0] == "word" and "~" + body[index][1] in destructors and body[index + 1][0] == "word" and \
                index + 2 < len(body) and body[index + 2][1] in {";", "(", "{"}:
            names.add("~" + body[index][1])
        if body[index][0] != "word" or body[index + 1][1] != "(" or body[index][1] in KEYWORDS:
            continue
        # A method of a library's object or a library's function is no function of the runtime's
        # by that name, but a call through a field that holds one of its functions is a call to
        # it, and so is a call of a method of the runtime's own classes.
        before = body[index - 1][1] if index else ""
        if before in {".", "->"} and body[index][1] not in pointers | methods:
            continue
        if before == "::" and index > 1 and body[index - 2][1] in {"std", "crt"}:
            continue
        names.add(body[index][1])
    return names


def struct_fields(toks):
    """Type name -> its fields in order, for the structures the tokens define."""
    fields = {}
    for index in range(len(toks) - 2):
        if toks[index][1] not in {"struct", "class"} or toks[index + 1][0] != "word" or toks[index + 2][1] != "{":
            continue
        end = matching(toks, index + 2, "{", "}")
        names = []
        depth = 0
        last_word = None
        pointer_name = None
        for at in range(index + 3, end):
            text = toks[at][1]
            if text in "([{":
                if text == "(" and depth == 0 and toks[at + 1][1] == "*" and toks[at + 2][0] == "word":
                    pointer_name = toks[at + 2][1]
                depth += 1
            elif text in ")]}":
                depth -= 1
            elif depth == 0 and toks[at][0] == "word":
                last_word = text
            elif depth == 0 and text in {";", "="}:
                if pointer_name or last_word:
                    names.append(pointer_name or last_word)
                pointer_name = last_word = None
                if text == "=":
                    while at < end and toks[at][1] != ";":
                        at += 1
        fields[toks[index + 1][1]] = names
    return fields


def pointer_targets(toks, functions_defined, fields):
    """Function pointers (a variable or a field, by name) -> the runtime's functions stored
    in them: by an assignment (hook = function, table.field = function) or by a brace
    initializer of a table of them (Services table = {first, second})."""
    targets = {}
    for index in range(1, len(toks) - 2):
        kind, text, _ = toks[index]
        if text != "=" or toks[index - 1][0] != "word":
            continue
        value = toks[index + 1]
        if value[0] == "word" and value[1] in functions_defined and toks[index + 2][1] in {";", ",", ")"}:
            targets.setdefault(toks[index - 1][1], set()).add(value[1])
            continue
        # TYPE name = { function, function, ... }: the fields of TYPE in order.
        if value[1] != "{" or index < 2 or toks[index - 2][1] not in fields:
            continue
        order = fields[toks[index - 2][1]]
        end = matching(toks, index + 1, "{", "}")
        items = []
        item = []
        depth = 0
        for at in range(index + 2, end):
            if toks[at][1] in "([{":
                depth += 1
            elif toks[at][1] in ")]}":
                depth -= 1
            if toks[at][1] == "," and depth == 0:
                items.append(item)
                item = []
            else:
                item.append(toks[at][1])
        items.append(item)
        for position, words in enumerate(items):
            if position < len(order) and len(words) == 1 and words[0] in functions_defined:
                targets.setdefault(order[position], set()).add(words[0])
    return targets


def raw_parameters(params):
    """Names of the parameters that are pointers of a raw type."""
    names = []
    group = []
    default = False
    depth = 0
    for token in params + [("punct", ",", 0)]:
        if token[1] in "(<[":
            depth += 1
        elif token[1] in ")>]":
            depth -= 1
        if token[1] == "," and depth == 0:
            words = [t[1] for t in group]
            if "*" in words and group[-1][0] == "word":
                base = [w for w in words if w not in {"const", "volatile", "*", "&", "unsigned", "signed"}]
                if base and base[0] in RAW_TYPES:
                    names.append(group[-1][1])
            group = []
            default = False
        elif token[1] == "=" and depth == 0:
            default = True  # the name stands before the default value
        elif not default:
            group.append(token)
    return names


def raw_pointer_locals(body):
    """Names declared in the body as pointers of a raw type (or auto*)."""
    names = set()
    for index in range(len(body) - 2):
        kind, text, _ = body[index]
        if kind != "word" or text not in RAW_TYPES | {"auto"}:
            continue
        if index and body[index - 1][1] in {"<", "(", ",", "::", ".", "->"} and body[index - 1][1] != "(":
            continue
        at = index + 1
        while at < len(body) and body[at][1] in {"const", "volatile", "*"}:
            at += 1
        stars = sum(1 for t in body[index + 1:at] if t[1] == "*")
        if stars == 1 and at < len(body) and body[at][0] == "word" and at + 1 < len(body) and \
                body[at + 1][1] in {"=", ";", ",", "{"}:
            names.add(body[at][1])
    return names


def raw_locals(body):
    """Raw pointer locals set to an address of a value: name -> line of the first such set."""
    pointers = raw_pointer_locals(body)
    found = {}
    for index in range(1, len(body) - 1):
        kind, text, line = body[index]
        if kind != "word" or text not in pointers or body[index + 1][1] != "=" or \
                body[index - 1][1] in {".", "->", "::"}:
            continue
        end = index + 2
        depth = 0
        while end < len(body) and not (depth == 0 and body[end][1] in {";", ","}):
            if body[end][1] in "([{":
                depth += 1
            elif body[end][1] in ")]}":
                depth -= 1
                if depth < 0:
                    break
            end += 1
        if takes_address(body[index + 2:end]):
            found.setdefault(text, line)
    # Out-parameters of a variable read: get_variable_value(variable, &text, ...).
    for index in range(len(body) - 2):
        if body[index][1] in {"get_variable_value", "get_value_by_name"} and body[index + 1][1] == "(":
            close = matching(body, index + 1, "(", ")")
            for at in range(index + 2, close):
                if body[at][1] == "&" and body[at + 1][1] in pointers and body[at - 1][1] in {",", "("}:
                    found.setdefault(body[at + 1][1], body[at + 1][2])
    return found


def takes_address(value):
    for index, (kind, text, _) in enumerate(value):
        if kind == "word" and text in VALUE_FIELDS and index > 0 and value[index - 1][1] in {"->", "."}:
            following = value[index + 1][1] if index + 1 < len(value) else ";"
            if following != "(":
                return True
        if kind == "word" and text in ADDRESS_HELPERS and index + 1 < len(value) and value[index + 1][1] == "(":
            return True
    return False


# Records held by value whose fields show a value's storage: a copy of a variable or a cell,
# an array's elements. A use of such a field after the call is a use of the address.
CARRIER_TYPES = {"Variable", "ValueCell", "ListElement", "ArrayElements"}
CARRIER_FIELDS = VALUE_FIELDS | {"first"}


def carrier_locals(body):
    """Locals declared as a carrier record by value with an initializer: name -> line."""
    found = {}
    for index in range(len(body) - 2):
        kind, text, line = body[index]
        if kind != "word" or text not in CARRIER_TYPES:
            continue
        if index and body[index - 1][1] in {"<", ",", "::", ".", "->", "(", "*"}:
            continue
        if body[index + 1][0] == "word" and body[index + 2][1] in {"=", "{"}:
            found.setdefault(body[index + 1][1], line)
    return found


def cell_names(params, body):
    """Names declared as pointers to a cell (ValueCell*), parameters and locals."""
    names = set()
    for toks in (params, body):
        for index in range(len(toks) - 2):
            if toks[index][1] == "ValueCell" and toks[index + 1][1] == "*" and toks[index + 2][0] == "word":
                names.add(toks[index + 2][1])
    return names


def unbraced_branch(body, index):
    """Whether the statement at index is the unbraced body of an if, else, for or while:
    a return there ends only that branch, not the block around it."""
    before = body[index - 1][1] if index else ""
    if before == "else":
        return True
    if before != ")":
        return False
    depth = 0
    for at in range(index - 1, -1, -1):
        if body[at][1] == ")":
            depth += 1
        elif body[at][1] == "(":
            depth -= 1
            if depth == 0:
                return at > 0 and body[at - 1][1] in {"if", "for", "while"}
    return False


def kept_across(name, body, reaching, is_cell=False, taken_at=0, fields_only=False):
    """(use line, callee, call line) of the first use of name after a call that can run
    script code with no new look between; None when there is none. A use in a branch the
    call's branch cannot flow into (an else after it, code after the return that ends the
    call's block) does not count. A cell (is_cell) is looked at again by the check of a
    stack top held before the call."""
    pending = None  # [callee, call line, brace depth of the call, its block has returned]
    depth = 0
    returning = False  # within a return statement: its calls are the block's last
    holding = False  # the function held a stack's top before the call
    # A local keeps nothing before it is first set to an address (its declaration included).
    index = next((at for at, token in enumerate(body) if token[2] >= taken_at), len(body))
    while index < len(body):
        kind, text, line = body[index]
        if kind == "word" and text == HOLDS_STACK and pending is None:
            holding = True
        if kind == "word" and text == HELD_CELL_LIVE and is_cell and holding:
            pending = None
        if text == "return":
            returning = True
        elif text in {";", "{", "}"}:
            returning = False
        if text == "{":
            depth += 1
        elif text == "}":
            depth -= 1
            if pending and depth < pending[2]:
                following = body[index + 1][1] if index + 1 < len(body) else ""
                if pending[3] or following == "else":
                    pending = None
                else:
                    pending[2] = depth
        elif text in {"return", "break", "continue"} and pending and depth == pending[2] and \
                not unbraced_branch(body, index):
            pending[3] = True
        if kind == "word" and text in reaching and index + 1 < len(body) and body[index + 1][1] == "(":
            close = matching(body, index + 1, "(", ")")
            # An address handed to the call is read before the script code runs.
            looks = any(body[at][1] == "&" and body[at + 1][1] == name for at in range(index + 2, close))
            if text in LOOKS_AGAIN and any(body[at][1] == name for at in range(index + 2, close)) or looks:
                pending = None
            elif pending is None and text not in LOOKS_AGAIN and not returning:
                pending = [text, line, depth, False]
            index = close + 1
            continue
        if kind == "word" and text in LOOKS_AGAIN and index + 1 < len(body) and body[index + 1][1] == "(":
            close = matching(body, index + 1, "(", ")")
            if any(body[at][1] == name for at in range(index + 2, close)):
                pending = None
            index = close + 1
            continue
        if kind == "word" and text == name and (index == 0 or body[index - 1][1] not in {".", "->", "::"}):
            following = body[index + 1][1] if index + 1 < len(body) else ";"
            if following == "=":
                pending = None
            elif body[index - 1][1] == "&" and index > 1 and body[index - 2][1] in {",", "("}:
                pending = None
            elif fields_only and not (following == "." and index + 2 < len(body) and
                                      body[index + 2][1] in CARRIER_FIELDS):
                pass
            elif pending and not pending[3]:
                return line, pending[0], pending[1]
        index += 1
    return None


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    root = sys.argv[1]
    sources = []
    for folder in sys.argv[2:]:
        base = os.path.join(root, folder)
        for directory, _, names in sorted(os.walk(base)):
            for file_name in sorted(names):
                if file_name.endswith((".cpp", ".h")):
                    sources.append(os.path.join(directory, file_name))
    defined = []  # (path, name, params, body)
    # A function that never returns (it ends the run or the thread) hands nothing back to
    # its caller, whatever script code it runs on the way: a call to it keeps no address.
    ends = set()
    source_tokens = []
    fields = {}
    methods = set()
    for path in sources:
        with open(path, encoding="utf-8", errors="replace") as handle:
            toks = tokens(handle.read())
        source_tokens.append(toks)
        fields.update(struct_fields(toks))
        for name, params, body, returns, method in functions(toks):
            if returns:
                defined.append((os.path.relpath(path, root), name, params, body))
            else:
                ends.add(name)
            if method:
                methods.add(name)
    # A call through a function pointer (a hook, a field of a table of services) is a call
    # to every function of the runtime stored in it.
    names_defined = {name for _, name, _, _ in defined}
    calls = {}
    for toks in source_tokens:
        for pointer, stored in pointer_targets(toks, names_defined, fields).items():
            calls.setdefault(pointer, set()).update(stored)
    pointers = frozenset(calls)
    methods = frozenset(methods)
    destructors = frozenset(name for name in names_defined if name.startswith("~"))
    for _, name, _, body in defined:
        calls.setdefault(name, set()).update(callees(body, pointers, methods, destructors))
    for caller, callee in CANNOT_RUN_CODE:
        calls.get(caller, set()).discard(callee)
    reaching = {door: None for door in DOORS}  # name -> the callee through which it reaches
    changed = True
    while changed:
        changed = False
        for name, names in calls.items():
            through = names & reaching.keys()
            if name not in reaching and through:
                reaching[name] = min(through)
                changed = True
    if os.environ.get("KEPT_ADDRESSES_PATH"):
        name = os.environ["KEPT_ADDRESSES_PATH"]
        while name:
            print(name)
            name = reaching.get(name)
        return 0
    for path, name, params, body in defined:
        # The calls of this function that can run script code, but for the ones it rules out.
        its_reaching = {callee: via for callee, via in reaching.items() if (name, callee) not in CANNOT_RUN_CODE}
        if not callees(body, pointers, methods, destructors) & its_reaching.keys():
            continue
        kept = dict.fromkeys(raw_parameters(params), 0)
        kept.update(raw_locals(body))
        cells = cell_names(params, body)
        for local in sorted(kept):
            found = kept_across(local, body, its_reaching, local in cells, kept[local])
            if found:
                use, callee, call = found
                print(f"{path}:{use}: {name}: {local} kept across {callee} (called at line {call})")
        for local, line in sorted(carrier_locals(body).items()):
            found = kept_across(local, body, its_reaching, False, line, fields_only=True)
            if found:
                use, callee, call = found
                print(f"{path}:{use}: {name}: {local} kept across {callee} (called at line {call})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
