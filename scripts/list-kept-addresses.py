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
run script code.

What counts as a raw address of a value: a pointer parameter of a raw type (void, char,
the integer and floating types, PackedItem, ListElement, ValueCell), and a local pointer
set from a value's field (->data, ->text, .data, .text), from an address helper, or
through an out-parameter of a variable read (&name given to get_variable_value). What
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
    """(name, parameter tokens, body tokens) of each function defined in the tokens."""
    found = []
    index = 0
    depth_kinds = []  # per open brace: "scope" (namespace, class) or "other"
    while index < len(toks):
        kind, text, _ = toks[index]
        if text == "{":
            head = statement_head(toks, index)
            name, params = function_head(toks, head, index)
            if name and all(k == "scope" for k in depth_kinds):
                end = matching(toks, index, "{", "}")
                found.append((name, params, toks[index + 1:end]))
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
    """The function's name and parameter tokens when head..brace declares one."""
    words = [t for _, t, _ in toks[head:brace]]
    if not words or words[0] in TYPE_OPENERS | {"if", "for", "while", "switch", "do", "else", "return", "try"}:
        return None, None
    if "=" in words[: words.index("(")] if "(" in words else True:
        return None, None
    # The parameter list is the first parenthesis group after the name.
    open_at = next(i for i in range(head, brace) if toks[i][1] == "(")
    close_at = matching(toks, open_at, "(", ")")
    if close_at >= brace or toks[open_at - 1][0] != "word":
        return None, None
    name = toks[open_at - 1][1]
    if name in KEYWORDS:
        return None, None
    return name, toks[open_at + 1:close_at]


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


def callees(body):
    names = set()
    for index in range(len(body) - 1):
        if body[index][0] != "word" or body[index + 1][1] != "(" or body[index][1] in KEYWORDS:
            continue
        # A method of an object or a library's function is no function of the runtime's by that name.
        before = body[index - 1][1] if index else ""
        if before in {".", "->"} or (before == "::" and index > 1 and body[index - 2][1] in {"std", "crt"}):
            continue
        names.add(body[index][1])
    return names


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


def kept_across(name, body, reaching, is_cell=False):
    """(use line, callee, call line) of the first use of name after a call that can run
    script code with no new look between; None when there is none. A use in a branch the
    call's branch cannot flow into (an else after it, code after the return that ends the
    call's block) does not count. A cell (is_cell) is looked at again by the check of a
    stack top held before the call."""
    pending = None  # [callee, call line, brace depth of the call, its block has returned]
    depth = 0
    returning = False  # within a return statement: its calls are the block's last
    holding = False  # the function held a stack's top before the call
    index = 0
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
    calls = {}
    for path in sources:
        with open(path, encoding="utf-8", errors="replace") as handle:
            toks = tokens(handle.read())
        for name, params, body in functions(toks):
            defined.append((os.path.relpath(path, root), name, params, body))
            calls.setdefault(name, set()).update(callees(body))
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
        if not callees(body) & reaching.keys():
            continue
        kept = dict.fromkeys(raw_parameters(params), 0)
        kept.update(raw_locals(body))
        cells = cell_names(params, body)
        for local in sorted(kept):
            found = kept_across(local, body, reaching, local in cells)
            if found:
                use, callee, call = found
                print(f"{path}:{use}: {name}: {local} kept across {callee} (called at line {call})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
