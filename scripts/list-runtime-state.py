#!/usr/bin/env python3
"""Lists the mutable variables of namespace scope, the static members and the static locals
of the runtime's sources: one line "path name kind" each, kind being namespace, member or
local. A variable that cannot change (constexpr, a const object, a const pointer) is left
out, and so is a declaration that only names a variable defined elsewhere (extern).

Usage: list-runtime-state.py ROOT FOLDER...
"""
import os
import re
import sys

TOKEN = re.compile(r"""
    (?P<skip>//[^\n]*|/\*.*?\*/|^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*)
  | (?P<text>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"|(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
  | (?P<word>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>::|->|[{}()\[\];=,<>*&~:.]|[^\sA-Za-z0-9_])
  | (?P<number>[0-9][0-9A-Za-z_.']*)
""", re.S | re.M | re.X)

TYPE_WORDS = {"struct", "class", "union", "enum"}
NOT_VARIABLES = {"typedef", "using", "friend", "static_assert", "template", "return", "goto",
                 "operator", "concept", "requires"}


def tokens(source):
    for match in TOKEN.finditer(source):
        kind = match.lastgroup if match.lastgroup != "delim" else "text"
        if match.group("skip") is not None:
            continue
        if match.group("text") is not None:
            yield "text", '""'
        elif match.group("word") is not None:
            yield "word", match.group("word")
        elif match.group("number") is not None:
            yield "number", match.group("number")
        else:
            yield "punct", match.group("punct")


def top_level(statement):
    """The statement's tokens outside (), [] and <> brackets, with the depth each is at."""
    depth = 0
    for kind, value in statement:
        if value in (")", "]"):
            depth -= 1
        yield depth, kind, value
        if value in ("(", "["):
            depth += 1


def declared_name(statement):
    """The name a variable declaration declares, or None when it declares no variable."""
    words = [value for kind, value in statement if kind == "word"]
    if not words or words[0] in NOT_VARIABLES or "operator" in words:
        return None
    if words[0] in TYPE_WORDS and not any(value == "=" for _, value in statement) \
            and len([w for w in words if w not in TYPE_WORDS]) < 2:
        return None  # a type's forward declaration
    before_value = []
    for depth, kind, value in top_level(statement):
        if depth == 0 and value == "=":
            break
        before_value.append((depth, kind, value))
    # A function's declaration has a parameter list right after its name; a pointer to a
    # function ( "(*name)(...)" ) is a variable.
    for index, (depth, kind, value) in enumerate(before_value):
        if depth == 0 and value == "(":
            inner = before_value[index + 1:index + 4]
            if len(inner) == 3 and inner[0][2] in ("*", "&") and inner[1][1] == "word" and inner[2][2] == ")":
                return inner[1][2]
            return None
    name = None
    for index, (depth, kind, value) in enumerate(before_value):
        if depth != 0:
            continue
        if value == "(":
            return None  # name( ... ): a function
        if kind == "word":
            name = value
            # A qualified definition (Type::member) keeps its whole name.
            previous = before_value[index - 1][2] if index > 0 else ""
            if previous == "::" and index > 1 and before_value[index - 2][1] == "word":
                name = before_value[index - 2][2] + "::" + value
    if any(value == "(" for depth, _, value in before_value if depth == 0):
        return None
    return name


def immutable(statement):
    words = [value for kind, value in statement if kind == "word"]
    if "constexpr" in words:
        return True
    head = []
    for depth, kind, value in top_level(statement):
        if depth == 0 and value == "=":
            break
        if depth == 0:
            head.append(value)
    if "const" not in head:
        return False
    last_const = len(head) - 1 - head[::-1].index("const")
    stars = [index for index, value in enumerate(head) if value in ("*", "&")]
    # const after the last * (or no * at all) makes the variable itself unchangeable; a
    # reference cannot be reseated either.
    return not stars or last_const > stars[-1] or head[stars[-1]] == "&"


def scan(path, source):
    found = []
    # Each open brace's kind: "namespace" (namespace or extern "C"), "type", "block"
    # (function body, lambda), "init" (an initializer, part of a statement).
    scopes = []
    statement = []
    for kind, value in tokens(source):
        where = scopes[-1] if scopes else "namespace"
        if value == "{":
            words = [v for k, v in statement if k == "word"]
            open_parens = sum(1 if v == "(" else -1 if v == ")" else 0 for _, v in statement)
            if where == "init" or (open_parens > 0 and where in ("namespace", "type")):
                scopes.append("init")  # a lambda inside an initializer is part of it
                continue
            if words[:1] == ["namespace"] or (words[:1] == ["extern"] and statement[1:2] == [("text", '""')]):
                scopes.append("namespace")
                statement = []
            elif any(w in TYPE_WORDS for w in words[:3]) and not any(v == "=" for _, v in statement) \
                    and not any(v == "(" for _, v in statement):
                scopes.append("type")
                statement = []
            elif statement and (statement[-1][1] in ("=", ",") or statement[-1][0] == "word"
                                and statement[-1][1] not in ("const", "noexcept", "override", "final",
                                                             "mutable", "try", "else", "do")
                                or statement[-1][1] == "]") and where in ("namespace", "type") \
                    and not (statement[-1][0] == "word" and any(v == ")" for _, v in statement)):
                scopes.append("init")  # name{...} or = {...}: an initializer
            else:
                scopes.append("block")
                if where in ("namespace", "type"):
                    statement = []
            continue
        if value == "}":
            closing = scopes.pop() if scopes else "namespace"
            if closing == "init":
                statement.append(("punct", "{}"))
            elif closing == "type" and (scopes[-1] if scopes else "namespace") in ("namespace", "type"):
                statement = [("word", "struct"), ("word", "anonymous")]  # struct {...} name;
            elif scopes and scopes[-1] == "block":
                statement = []
            elif closing != "type":
                statement = []
            continue
        if where == "init":
            continue
        if value == ";":
            record(path, where, statement, found)
            statement = []
            continue
        if where == "block" and value == "{":
            statement = []
            continue
        statement.append((kind, value))
        if where == "type" and value == ":" and len(statement) == 2 and statement[0][1] in (
                "public", "private", "protected"):
            statement = []
    return found


def record(path, where, statement, found):
    words = [value for kind, value in statement if kind == "word"]
    if not words:
        return
    if where == "block":
        # Only a static local outlives its call; it may follow a label or the like.
        if "static" not in words and "thread_local" not in words:
            return
        start = min(words.index(w) for w in ("static", "thread_local") if w in words)
        statement = statement[[v for _, v in statement].index(words[start]):]
        kind = "local"
    elif where == "type":
        if "static" not in words and "thread_local" not in words:
            return
        kind = "member"
    else:
        if words[0] == "extern" and not any(v == "=" for _, v in statement):
            return
        kind = "namespace"
    if immutable(statement):
        return
    name = declared_name(statement)
    if name:
        found.append((path, name, kind))


def main():
    root = sys.argv[1]
    lines = set()
    for folder in sys.argv[2:]:
        base = os.path.join(root, folder)
        for directory, _, files in os.walk(base):
            for file_name in files:
                if not file_name.endswith((".cpp", ".h")):
                    continue
                full = os.path.join(directory, file_name)
                with open(full, encoding="utf-8", errors="replace") as handle:
                    source = handle.read()
                for path, name, kind in scan(os.path.relpath(full, root), source):
                    lines.add(f"{path} {name} {kind}")
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main()
