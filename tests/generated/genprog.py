#!/usr/bin/env python3
"""Random well-formed ZRK programs, each with the output the language's rules give it.

A program is built as a tree of statements and expressions from the core of the
language: functions and procedures with parameters, '$' locals, '%' names shared by
every procedure, globals made with global(), recursion (also mutual, through a forward
declaration), calls nested in expressions and arguments, FOR with and without a step,
WHILE, IF, CASE, FOREACH over lists (with BREAK), + - * MOD DIV on doubles, comparisons,
and/or/not, '%' joins, length/mid/pos, += -= *=, ++/--, lists with add/count/sort, and
objects with public members and methods. The same tree is both printed as source and run
by the small interpreter below, which follows the language's rules, not the runtime's
code; the message boxes it predicts are the expected output.

The generator keeps to programs whose meaning the rules fix: arithmetic only on numbers,
texts that never read as numbers where that would matter, no argument that names a
variable after an argument that may change it (a parameter is bound from the variable
itself), division-like operators only inside the 32-bit range. A tree whose run leaves
that ground (an overflow, a run longer than the budget) is dropped and another is made.
"""

import copy as _copy
import random
import re

# Shapes a program may hold. Each can be left out (generate's features); by default all
# are used. KNOWN lists the shapes that a pass which must stay green leaves out: those the
# runtime still gets wrong, and those whose model is not yet the language's.
FEATURES = (
    "text_builtins",  # upper/lower/trim/pad/rpos/cpos/npos/..., delete/insert/replace
    "conversions",  # str/int/ToInt, '+' of numeric texts, '/' and printed fractions
    "cursors",  # first/last/next/prev/goto/lpos, ins/del, the list variable's value
    "object_lists",  # objects held in lists, walked and called through the element
    "foreach_exits",  # BREAK mid-body, walks inside FOR, RETURN from a walk in a loop
    "object_params",  # functions given an object, with a local #object, calling both
    "self_calls",  # methods calling methods of their own object, bare and as conditions
    "builtin_stmts",  # built-ins as bare statements and as whole conditions
    "call_by_name",  # call(0, "name", ...) of forcelink procedures, bare and in values
    "call_cond",  # call(...) as the whole IF/WHILE condition
    "eval",  # eval/run of text storing '%' names, bare and as the whole IF condition
    "eval_join",  # eval/run inside an expression, storing into a '%' name a join read
    "method_stmt_in_func",  # a function method called bare on a parameter or local object
    "record_walks",  # walks over arrays of records (both layouts) and over a structure's members
    "struct_copies",  # structures with nested structure fields copied by every path
    "evalstring",  # evalstring of braced expressions, assignments and calls that leave no value
    "threads",  # a function run by createthread, waited for with delay, its exit code shown
    "element_stores",  # stores into array elements whose indexes read arrays, call, store, nest
    "element_store_values",  # with element_stores: element stores used inside indexes and right sides
    "element_resizes",  # with element_stores: stores into elements whose right side re-dimensions or
    # frees the array, and built-ins given an element as the variable they write
    "view_walks",  # walks at two depths over lists whose elements hold packed lists or arrays of
    # numbers or texts, and over packed lists of lists, storing through the views and the owner
    "view_walk_structs",  # with view_walks: list elements holding structures, walked through their members
    "view_walk_inner_sums",  # with view_walks: numbers worked out from the inner result stored through it
    # (+=, *=, ++, --, q = q + k)
    "view_walk_resizes",  # with view_walks: dim, redim and free of a list element's array through the walk's
    # result or the list variable, slots read back through both and the result read after the walk
    "view_walk_pair_stores",  # with view_walks: a store by index through the list variable, in a walk over
    # a list of packed lists: the list's element at that index takes a new packed list
    "view_walk_records",  # with view_walks: list elements holding arrays of records, walked, an inner walk
    # over the result's records, stores and reads through the result, the inner result and the list variable
    "list_walk_stores",  # walks over lists of numbers or texts storing into the result (plainly, ++/--,
    # delete/insert/replace) and into the element through the list variable, reading both; the
    # result read after the walk
    "slot_loop_vars",  # FOR counters and results of walks over arrays that are slots of containers: an
    # array's element, a list element's slot by index, a field of a list element's records, a
    # structure's member and a list element's member (these two as FOR counters), alone or in a list walk
    "slot_walk_members",  # with slot_loop_vars: structure members (also of a list's element) as results of
    # walks over arrays
    "composites",  # whole values copied by every path (=, a parameter, add, lcopy, a list walk's copy and
    # its store back, a copy out of the list variable, a store into a list's element or a record of an
    # array of records): structures with number, list and nested members, arrays, arrays of records;
    # copy and source changed apart and read, the copy copied further
    "composite_array_members",  # with composites: structure members made arrays (dim of the member)
    "composite_records_members",  # with composites: structure members made arrays of records (tdim)
    "composite_returns",  # with composites: values returned by a function, stored into a declared target,
    # a copy of the source, a new name, a list's element or a record, and copied further
    "composite_foreach_into",  # with composites: FOREACH whose result is another list variable
    "composite_record_walks",  # with composites: a whole structure stored through a walk over records
    "composite_mixed_members",  # with composites: a walk over structures whose list member is a number in some
    "composite_nested_records",  # with composites: arrays of records with a nested structure field
    "composite_fillers",  # with composites: copy() of a list's current element over another list's, split, a
    # returned value given to add
    "composite_sorts",  # with composites: sort of a list of whole values (every swap moves them whole),
    # the elements read in text order, then each changed alike and read again
    "composite_foreach_places",  # with composites: FOREACH whose result is a list's element by index, a
    # record of an array of records by index or a nested structure member
)
# l$[i] on a list variable names the list's element i, also while the variable stands on an
# element holding a packed list (only an element's array is indexed through the variable).
KNOWN = ()

# ---------------------------------------------------------------------------
# Values: (text or None, number), as a value cell holds them.


def number_to_text(x):
    s = "%f" % x
    s = s.rstrip("0")
    if s.endswith("."):
        s = s[:-1]
    return s


def text_of(v):
    return v[0] if v[0] is not None else number_to_text(v[1])


def is_numeric_text(s):
    """Whether a text reads as a number: digits, '.', a '-' in front, 'x' after a digit
    (hex after a leading 0), an 'e' with a sign after it, hex letters in hex mode."""
    if s == "":
        return False
    hex_mode = False
    i = 0
    while i < len(s):
        c = s[i]
        if c in "xX":
            if not any(d.isdigit() for d in s[:i]):
                return False
            if i == 1 and s[0] == "0":
                hex_mode = True
        elif c in "abcdefABCDEF":
            if c in "eE" and not hex_mode:
                if i + 1 < len(s) and s[i + 1] in "-+":
                    i += 1
                else:
                    return False
            elif not hex_mode:
                return False
        elif c == "-":
            if i != 0:
                return False
        elif not (c.isdigit() or c == "."):
            return False
        i += 1
    return True


ATOF = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")


def text_to_number(s):
    # A text that does not read as a number is 0; else the C library's reading of its
    # longest numeric start, where a reading of 0 (also -0) gives the plain 0.
    if not is_numeric_text(s):
        return 0.0
    if "x" in s or "X" in s:
        raise Reject("hex text")
    match = ATOF.match(s)
    x = float(match.group(0)) if match else 0.0
    return x if x != 0.0 else 0.0


def value_of(v):
    """A value read as a number: its number, or its text read as one."""
    return v[1] if v[0] is None else text_to_number(v[0])


def numeric(v):
    return v[0] is None or is_numeric_text(v[0])


class ObjRef:
    """A variable that refers to an object: its members, shared by every reference."""

    def __init__(self, members):
        self.members = members


class LiveList:
    """A list variable: its elements and the element its cursor stands on."""

    def __init__(self):
        self.items = []
        self.cur = None  # index, or None for an empty list

    def current(self):
        if self.cur is None:
            raise Reject("cursor unknown")
        return self.items[self.cur]


class Reject(Exception):
    """The program left the ground whose meaning the rules fix; make another."""


def trunc32(x):
    if x != x or x >= 2147483648.0 or x <= -2147483649.0:
        raise Reject("32-bit range")
    return int(x)


def trunc64(x):
    if x != x or abs(x) >= 9.2e18:
        raise Reject("64-bit range")
    return int(x)


def check_number(x):
    if x != x or x in (float("inf"), float("-inf")) or abs(x) > 1e15:
        raise Reject("number range")
    return x


def NUM(x):
    return (None, check_number(float(x)))


def TXT(s):
    if len(s) > 400:
        raise Reject("text length")
    return (s, 0.0)


def truth(v):
    # A cell is false when its number is 0 and it carries no text.
    return v[0] is not None or v[1] != 0.0


# ---------------------------------------------------------------------------
# The interpreter's state.


class ReturnSignal(Exception):
    def __init__(self, value):
        self.value = value


class BreakSignal(Exception):
    pass


class Frame:
    def __init__(self, locals_, obj=None):
        self.locals = locals_
        self.obj = obj  # member dict of the object whose method runs
        self.lists = {}


class Machine:
    def __init__(self, program, budget):
        self.program = program
        self.shared = {}  # '%' names that are not parameters: one list for every procedure
        self.globals = {}  # names made global with global()
        self.objects = {}  # object name -> member dict
        self.lists = {}  # (frame id, list name) -> list of values
        self.out = []
        self.budget = budget
        self.frames = []
        self.depth = 0
        self.evals = 0

    def obj_members(self, name):
        ref = self.frame.locals.get(name + "$")
        if isinstance(ref, ObjRef):
            return ref.members
        return self.objects[name]

    def tick(self, n=1):
        self.budget -= n
        if self.budget < 0:
            raise Reject("budget")

    @property
    def frame(self):
        return self.frames[-1]

    def call(self, proc, args, obj=None):
        self.tick(3)
        self.depth += 1
        if self.depth > 60:
            raise Reject("depth")
        frame = Frame({}, obj)
        for (pname, _), value in zip(proc.params, args):
            frame.locals[pname] = value
        self.frames.append(frame)
        try:
            run_block(self, proc.body)
            result = (None, 0.0)  # a procedure that returned nothing leaves the number 0
        except ReturnSignal as r:
            result = r.value
        finally:
            self.frames.pop()
            self.depth -= 1
        return result


# ---------------------------------------------------------------------------
# Variables. The generator gives every variable a category, so name lookup never
# depends on an order of lists: 'local' ('$' names and parameters of the running call),
# 'shared' ('%' names of every procedure), 'global' (made global in main), 'member' (a
# member of the object whose method runs), 'objmember' (obj.member$ from outside).


class Var:
    def __init__(self, cat, name, kind, obj=None):
        self.cat, self.name, self.kind, self.obj = cat, name, kind, obj

    def emit(self):
        if self.cat == "objmember":
            return "%s.%s" % (self.obj, self.name)
        return self.name

    def has_call(self):
        return False

    def store(self, m, value):
        if self.cat == "local":
            m.frame.locals[self.name] = value
        elif self.cat == "shared":
            m.shared[self.name] = value
        elif self.cat == "global":
            m.globals[self.name] = value
        elif self.cat == "member":
            m.frame.obj[self.name] = value
        else:
            m.obj_members(self.obj)[self.name] = value

    def load(self, m):
        if self.cat == "local":
            # A local read before its first store in this call holds nothing: the number 0.
            return m.frame.locals.get(self.name, (None, 0.0))
        if self.cat == "shared":
            return m.shared[self.name]
        if self.cat == "global":
            return m.globals[self.name]
        if self.cat == "member":
            return m.frame.obj[self.name]
        return m.obj_members(self.obj)[self.name]

    def eval(self, m):
        m.tick()
        return self.load(m)


# ---------------------------------------------------------------------------
# Expressions.


class Num:
    def __init__(self, value):
        self.value = float(value)

    def emit(self):
        v = self.value
        text = ("%.10f" % abs(v)).rstrip("0").rstrip(".")
        if v < 0 or (v == 0 and str(v).startswith("-")):
            return "(0 - %s)" % text
        return text

    def has_call(self):
        return False

    def eval(self, m):
        v = self.value
        if v < 0:
            return NUM(0.0 - abs(v))
        return NUM(v)


class Str:
    def __init__(self, text):
        self.text = text

    def emit(self):
        return '"%s"' % self.text

    def has_call(self):
        return False

    def eval(self, m):
        return TXT(self.text)


class Binary:
    # An operator between two operands, written in parentheses.
    def __init__(self, op, left, right):
        self.op, self.left, self.right = op, left, right

    def emit(self):
        return "(%s %s %s)" % (self.left.emit(), self.op, self.right.emit())

    def has_call(self):
        return self.left.has_call() or self.right.has_call()


class Bin(Binary):
    # Numbers only: the generator never gives these operators a text.
    def eval(self, m):
        m.tick()
        a = self.left.eval(m)[1]
        b = self.right.eval(m)[1]
        op = self.op
        if op == "+":
            return NUM(a + b)
        if op == "-":
            return NUM(a - b)
        if op == "*":
            return NUM(a * b)
        if op == "/":
            assert b != 0.0
            return NUM(a / b)
        if op == "div":
            if b == 0.0:
                return NUM(0)
            q = a / b
            return NUM(trunc32(q))
        if op == "mod":
            d = trunc32(b)
            if d == 0:
                return NUM(0)
            n = trunc32(a)
            r = abs(n) % abs(d)
            return NUM(-r if n < 0 else r)
        if op == "<":
            return NUM(1 if a < b else 0)
        if op == "<=":
            return NUM(1 if a <= b else 0)
        if op == ">":
            return NUM(1 if a > b else 0)
        if op == ">=":
            return NUM(1 if a >= b else 0)
        if op == "==":
            return NUM(1 if a == b else 0)
        if op == "<>":
            return NUM(1 if a != b else 0)
        if op == "and":
            return NUM(1 if (a != 0.0 and b != 0.0) else 0)
        if op == "or":
            return NUM(1 if (a != 0.0 or b != 0.0) else 0)
        raise AssertionError(op)


class TextCmp(Binary):
    # Two texts compare as texts, byte by byte.
    def eval(self, m):
        m.tick()
        a = self.left.eval(m)[0]
        b = self.right.eval(m)[0]
        ab, bb = a.encode(), b.encode()
        result = {"==": ab == bb, "<>": ab != bb, "<": ab < bb, ">": ab > bb}[self.op]
        return NUM(1 if result else 0)


class Not:
    def __init__(self, operand):
        self.operand = operand

    def emit(self):
        return "(not %s)" % self.operand.emit()

    def has_call(self):
        return self.operand.has_call()

    def eval(self, m):
        m.tick()
        return NUM(1 if trunc64(self.operand.eval(m)[1]) == 0 else 0)


class Join:
    def __init__(self, left, right):
        self.left, self.right = left, right

    def emit(self):
        return "(%s %% %s)" % (self.left.emit(), self.right.emit())

    def has_call(self):
        return self.left.has_call() or self.right.has_call()

    def eval(self, m):
        m.tick()
        # Operands are pushed left to right; a variable's cell holds the value read then.
        a = self.left.eval(m)
        b = self.right.eval(m)
        return TXT(text_of(a) + text_of(b))


class Builtin:
    def __init__(self, name, args):
        self.name, self.args = name, args

    def emit(self):
        return "%s(%s)" % (self.name, ", ".join(a.emit() for a in self.args))

    def has_call(self):
        return any(a.has_call() for a in self.args)

    def eval(self, m):
        m.tick()
        vals = [a.eval(m) for a in self.args]
        if self.name == "length":
            return NUM(len(text_of(vals[0])))
        if self.name == "mid":
            # A start below 0 is 0; a count of -1 reaches to the end; both stay inside.
            text = text_of(vals[0])
            start, count = trunc32(vals[1][1]), trunc32(vals[2][1])
            assert count >= -1
            start = max(start, 0)
            if count == -1 or start + count > len(text):
                count = len(text) - start
            count = max(count, 0)
            return TXT(text[start:start + count])
        if self.name == "pos":
            sought, text = text_of(vals[0]), text_of(vals[1])
            if sought == "":
                return NUM(len(text))
            return NUM(text.find(sought))
        if self.name == "rpos":
            # An empty sought text is never found from the end.
            sought, text = text_of(vals[0]), text_of(vals[1])
            return NUM(-1 if sought == "" else text.rfind(sought))
        if self.name == "cpos":
            sought, text = text_of(vals[0]), text_of(vals[1])
            assert sought != ""
            return NUM(text.count(sought))
        if self.name == "npos":
            sought, text, start = text_of(vals[0]), text_of(vals[1]), trunc32(value_of(vals[2]))
            if start < 0 or start > len(text):
                raise Reject("npos start")
            if sought == "":
                return NUM(len(text))
            return NUM(text.find(sought, start))
        if self.name in ("upper", "lower"):
            text = text_of(vals[0])
            return TXT(text.upper() if self.name == "upper" else text.lower())
        if self.name == "capitalize":
            text = text_of(vals[0]).lower()
            if text[:1].isalpha():
                text = text[0].upper() + text[1:]
            return TXT(text)
        if self.name == "swapcase":
            return TXT(text_of(vals[0]).swapcase())
        if self.name == "reverse":
            return TXT(text_of(vals[0])[::-1])
        if self.name in ("trim", "ltrim", "rtrim"):
            # Only the space character goes.
            text = text_of(vals[0])
            if self.name != "ltrim":
                text = text.rstrip(" ")
            if self.name != "rtrim":
                text = text.lstrip(" ")
            return TXT(text)
        if self.name in ("lpad", "rpad"):
            # count fill characters added, the first character of a fill text or the
            # character of a fill number.
            text = text_of(vals[0])
            fill = vals[1]
            char = fill[0][0] if fill[0] is not None else chr(trunc32(fill[1]) & 0xFF)
            assert fill[0] != ""
            count = trunc32(value_of(vals[2]))
            pad = char * max(count, 0)
            return TXT(pad + text if self.name == "lpad" else text + pad)
        if self.name in ("str", "dup"):
            return TXT(text_of(vals[0]))
        if self.name == "int":
            return NUM(value_of(vals[0]))
        if self.name == "ToInt":
            x = value_of(vals[0])
            if x != int(x) and abs(x - round(x)) < 1e-9:
                raise Reject("near an integer")
            return NUM(trunc32(x))
        raise AssertionError(self.name)


class MixedPlus(Join):
    # '+' of any two values: a sum when both read as numbers, else the two texts joined.
    def emit(self):
        return "(%s + %s)" % (self.left.emit(), self.right.emit())

    def eval(self, m):
        m.tick()
        a = self.left.eval(m)
        b = self.right.eval(m)
        if numeric(a) and numeric(b):
            return NUM(value_of(a) + value_of(b))
        return TXT(text_of(a) + text_of(b))


class ObjArg:
    # An object variable handed to a parameter: the parameter refers to the same object.
    def __init__(self, obj):
        self.obj = obj

    def emit(self):
        return self.obj + "$"

    def has_call(self):
        return False

    def eval(self, m):
        return ObjRef(m.obj_members(self.obj))


class CallByName:
    # call(0, "name", arguments): a function's result, 0 for a procedure or a name that
    # names none.
    def __init__(self, proc, args, name=None):
        self.proc, self.args, self.name = proc, args, name

    def emit(self):
        name = self.name if self.proc is None else self.proc.name
        return "call(%s)" % ", ".join(["0", '"%s"' % name] + [a.emit() for a in self.args])

    def has_call(self):
        return True

    def eval(self, m):
        m.tick()
        args = [a.eval(m) for a in self.args]
        if self.proc is None:
            return NUM(0)
        return m.call(self.proc, args)


class Eval:
    # eval(text, mode, 1) or run(text): the text's statements run as a program of their
    # own (mode 0, run) or in the caller's scope (-1); the statements name only '%'
    # variables, which every program shares. eval ends the program and gives 0; run's
    # handle is multiplied by 0.
    def __init__(self, stmts, mode, builtin="eval"):
        self.stmts, self.mode, self.builtin = stmts, mode, builtin

    def emit(self):
        text = " ".join(line.strip() for line in emit_block(self.stmts, ""))
        text = text.replace('"', '\\"')
        if self.builtin == "run":
            return '(run("%s") * 0)' % text
        return 'eval("%s", %d, 1)' % (text, self.mode)

    def has_call(self):
        return True

    def eval(self, m):
        m.tick(40)
        m.evals += 1
        if m.evals > 6:
            raise Reject("evals")
        m.frames.append(Frame({}))
        try:
            run_block(m, self.stmts)
        finally:
            m.frames.pop()
        return NUM(0)


class ListValue:
    # The list variable itself: the value of the element its cursor stands on.
    def __init__(self, name):
        self.name = name

    def emit(self):
        return self.name

    def has_call(self):
        return False

    def eval(self, m):
        m.tick()
        return m.frame.lists[self.name].current()


class ListOp:
    # first, last, next, prev, lpos, goto of a list: the number they give.
    def __init__(self, op, name, index=None):
        self.op, self.name, self.index = op, name, index

    def emit(self):
        if self.index is not None:
            return "%s(%s, %s)" % (self.op, self.name, self.index.emit())
        return "%s(%s)" % (self.op, self.name)

    def has_call(self):
        return False

    def eval(self, m):
        m.tick()
        lst = m.frame.lists[self.name]
        n = len(lst.items)
        if self.op == "lpos":
            if n == 0:
                return NUM(-1)
            lst.current()
            return NUM(lst.cur)
        if n == 0:
            return NUM(0)
        if self.op in ("first", "last"):
            lst.cur = 0 if self.op == "first" else n - 1
            return NUM(1)
        if self.op == "goto":
            i = trunc32(value_of(self.index.eval(m)))
            lst.cur = min(max(i, 0), n - 1)
            return NUM(1)
        lst.current()
        if self.op == "next":
            if lst.cur + 1 < n:
                lst.cur += 1
                return NUM(1)
            return NUM(0)
        if self.op == "prev":
            if lst.cur > 0:
                lst.cur -= 1
                return NUM(1)
            return NUM(0)
        raise AssertionError(self.op)


class ListCount:
    def __init__(self, name):
        self.name = name

    def emit(self):
        return "count(%s)" % self.name

    def has_call(self):
        return False

    def eval(self, m):
        m.tick()
        return NUM(len(m.frame.lists[self.name].items))


class Call:
    def __init__(self, proc, args):
        self.proc, self.args = proc, args

    def emit(self):
        return "%s(%s)" % (self.proc.name, ", ".join(a.emit() for a in self.args))

    def has_call(self):
        return True

    def eval(self, m):
        args = [a.eval(m) for a in self.args]
        return m.call(self.proc, args, m.frame.obj if self.proc.method_of else None)


class MethodCall:
    def __init__(self, obj, proc, args):
        self.obj, self.proc, self.args = obj, proc, args

    def emit(self):
        return "%s$.%s(%s)" % (self.obj, self.proc.name, ", ".join(a.emit() for a in self.args))

    def has_call(self):
        return True

    def eval(self, m):
        args = [a.eval(m) for a in self.args]
        return m.call(self.proc, args, m.obj_members(self.obj))


# ---------------------------------------------------------------------------
# Statements.


def run_block(m, stmts):
    for s in stmts:
        s.run(m)


def emit_block(stmts, indent):
    lines = []
    for s in stmts:
        lines.extend(s.emit(indent))
    return lines


class Assign:
    def __init__(self, target, expr):
        self.target, self.expr = target, expr

    def emit(self, ind):
        return [ind + "%s = %s;" % (self.target.emit(), self.expr.emit())]

    def run(self, m):
        m.tick()
        v = self.expr.eval(m)
        self.target.store(m, v)


class Compound:
    # += -= *= on numbers
    def __init__(self, target, op, expr):
        self.target, self.op, self.expr = target, op, expr

    def emit(self, ind):
        return [ind + "%s %s %s;" % (self.target.emit(), self.op, self.expr.emit())]

    def run(self, m):
        m.tick()
        v = self.expr.eval(m)[1]
        old = self.target.load(m)[1]
        r = {"+=": old + v, "-=": old - v, "*=": old * v}[self.op]
        self.target.store(m, NUM(r))


class Step:
    def __init__(self, target, op):
        self.target, self.op = target, op

    def emit(self, ind):
        return [ind + "%s%s;" % (self.target.emit(), self.op)]

    def run(self, m):
        m.tick()
        old = self.target.load(m)[1]
        self.target.store(m, NUM(old + 1 if self.op == "++" else old - 1))


class Show:
    def __init__(self, label, args):
        self.label, self.args = label, args

    def emit(self, ind):
        parts = ['"%s"' % self.label] + [a.emit() for a in self.args]
        return [ind + "showmessage(%s);" % ", ".join(parts)]

    def run(self, m):
        m.tick()
        vals = [a.eval(m) for a in self.args]
        m.out.append("Message\t" + self.label + "".join(text_of(v) for v in vals))


THREAD_DECLARE = '#DECLARE GetExitCodeThread "coredll.dll" "GetExitCodeThread" 2 1'
STILL_ACTIVE = 259


class ThreadRun:
    """createthread of a function given a number, waited for with delay until its exit
    code is set: under the virtual clock the thread runs before the waiting moves time,
    so it is done within a few waits and its effects all come before the code after."""

    def __init__(self, proc, argument, wait, label, names):
        self.proc, self.argument, self.wait, self.label = proc, argument, wait, label
        self.handle, self.code, self.waits = names

    def emit(self, ind):
        h, c, w = self.handle, self.code, self.waits
        return [ind + "%s = malloc(4); setint(%s, %d); %s = 0;" % (c, c, STILL_ACTIVE, w),
                ind + "%s = createthread(0, &%s, %d, 0, 0);" % (h, self.proc.name, self.argument),
                ind + "while (getint(%s) == %d and %s < 3000) %s++; delay(%d); GetExitCodeThread(%s, %s); end;"
                % (c, STILL_ACTIVE, w, w, self.wait, h, c),
                ind + 'showmessage("%s", getint(%s), " ", %s <= 3);' % (self.label, c, w),
                ind + "free(%s);" % c]

    def run(self, m):
        m.tick(5)
        result = m.call(self.proc, [NUM(self.argument)])
        # The exit code is the result as a 32-bit integer, read back signed.
        code = trunc32(value_of(result))
        if code == STILL_ACTIVE:
            raise Reject("exit code reads as still running")
        m.out.append("Message\t%s%d 1" % (self.label, code))


class CallStmt:
    def __init__(self, call):
        self.call = call

    def emit(self, ind):
        return [ind + self.call.emit() + ";"]

    def run(self, m):
        self.call.eval(m)


class Edit:
    # delete(v, position, count), insert(text, v, position), replace(v, find, by): the
    # variable's text edited and stored back; positions and counts are kept inside the text.
    def __init__(self, op, var, args):
        self.op, self.var, self.args = op, var, args

    def emit(self, ind):
        if self.op == "insert":
            parts = [self.args[0].emit(), self.var.emit(), self.args[1].emit()]
        else:
            parts = [self.var.emit()] + [a.emit() for a in self.args]
        return [ind + "%s(%s);" % (self.op, ", ".join(parts))]

    def run(self, m):
        m.tick()
        if self.op == "insert":
            piece = text_of(self.args[0].eval(m))
            text = text_of(self.var.load(m))
            at = min(max(trunc32(value_of(self.args[1].eval(m))), 0), len(text))
            text = text[:at] + piece + text[at:]
        else:
            text = text_of(self.var.load(m))
            a = [a.eval(m) for a in self.args]
            if self.op == "delete":
                at = min(max(trunc32(value_of(a[0])), 0), len(text))
                count = min(max(trunc32(value_of(a[1])), 0), len(text) - at)
                text = text[:at] + text[at + count:]
            else:
                sought = text_of(a[0])
                assert sought != ""
                text = text.replace(sought, text_of(a[1]))
        self.var.store(m, TXT(text))


class ListEdit:
    # ins(l, values): each value in front of the current element, and current then;
    # del(l) followed by a move of the cursor (where del leaves it is not looked at);
    # l = value: the current element takes the value.
    def __init__(self, op, name, items, then=None):
        self.op, self.name, self.items, self.then = op, name, items, then

    def emit(self, ind):
        if self.op == "ins":
            return [ind + "ins(%s, %s);" % (self.name, ", ".join(i.emit() for i in self.items))]
        if self.op == "set":
            return [ind + "%s = %s;" % (self.name, self.items[0].emit())]
        return [ind + "del(%s);" % self.name, ind + "%s;" % self.then.emit()]

    def run(self, m):
        m.tick()
        lst = m.frame.lists[self.name]
        if self.op == "ins":
            # Every value is worked out before the first goes in.
            for v in [i.eval(m) for i in self.items]:
                if not lst.items:
                    lst.items, lst.cur = [v], 0
                else:
                    lst.current()
                    lst.items.insert(lst.cur, v)
        elif self.op == "set":
            v = self.items[0].eval(m)
            lst.current()
            lst.items[lst.cur] = v
        else:
            if lst.items:
                lst.current()
                del lst.items[lst.cur]
                lst.cur = None
            self.then.eval(m)
            if lst.items and lst.cur is None:
                raise Reject("cursor after del")


class If:
    def __init__(self, cond, then, other):
        self.cond, self.then, self.other = cond, then, other

    def emit(self, ind):
        lines = [ind + "if (%s)" % strip_parens(self.cond.emit())]
        lines += emit_block(self.then, ind + "  ")
        if self.other:
            lines.append(ind + "else")
            lines += emit_block(self.other, ind + "  ")
        lines.append(ind + "end;")
        return lines

    def run(self, m):
        m.tick()
        if truth(self.cond.eval(m)):
            run_block(m, self.then)
        elif self.other:
            run_block(m, self.other)


def strip_parens(text):
    if text.startswith("(") and text.endswith(")"):
        depth = 0
        for i, c in enumerate(text):
            depth += c == "("
            depth -= c == ")"
            if depth == 0 and i < len(text) - 1:
                return text
        return text[1:-1]
    return text


class While:
    # while (cond) body end;  The generator makes sure the body moves the condition on.
    def __init__(self, cond, body):
        self.cond, self.body = cond, body

    def emit(self, ind):
        lines = [ind + "while (%s)" % strip_parens(self.cond.emit())]
        lines += emit_block(self.body, ind + "  ")
        lines.append(ind + "end;")
        return lines

    def run(self, m):
        while True:
            m.tick()
            if not truth(self.cond.eval(m)):
                break
            try:
                run_block(m, self.body)
            except BreakSignal:
                break


class For:
    # for (var, start, limit[, step]): start, limit and step are read again before each pass.
    def __init__(self, var, start, limit, step, body):
        self.var, self.start, self.limit, self.step, self.body = var, start, limit, step, body

    def emit(self, ind):
        parts = [self.var.emit(), self.start.emit(), self.limit.emit()]
        if self.step is not None:
            parts.append(self.step.emit())
        lines = [ind + "for (%s)" % ", ".join(parts)]
        lines += emit_block(self.body, ind + "  ")
        lines.append(ind + "end;")
        return lines

    def run(self, m):
        first = True
        while True:
            m.tick()
            current = self.var.load(m)[1] if not first else None
            start = self.start.eval(m)[1]
            limit = self.limit.eval(m)[1]
            if self.step is not None:
                step = self.step.eval(m)[1]
            else:
                step = -1.0 if limit < start else 1.0
            if first:
                first = False
                value = start
            else:
                value = current + step
            self.var.store(m, NUM(value))
            done = value > limit if step > 0 else value < limit
            if done:
                break
            try:
                run_block(m, self.body)
            except BreakSignal:
                break


class Case:
    def __init__(self, selector, arms, default):
        self.selector, self.arms, self.default = selector, arms, default

    def emit(self, ind):
        lines = [ind + "case (%s)" % strip_parens(self.selector.emit())]
        for labels, stmt in self.arms:
            body = stmt.emit("")[0]
            lines.append(ind + "  %s: %s" % (", ".join(number_to_text(l) for l in labels), body))
        if self.default is not None:
            lines.append(ind + "  default: %s" % self.default.emit("")[0])
        lines.append(ind + "end;")
        return lines

    def run(self, m):
        m.tick()
        sel = self.selector.eval(m)[1]
        for labels, stmt in self.arms:
            if sel in labels:
                stmt.run(m)
                return
        if self.default is not None:
            self.default.run(m)


class MakeList:
    def __init__(self, name, items):
        self.name, self.items = name, items

    def emit(self, ind):
        lines = [ind + "list(%s);" % self.name]
        if self.items:
            lines.append(ind + "add(%s, %s);" % (self.name, ", ".join(i.emit() for i in self.items)))
        return lines

    def run(self, m):
        m.tick()
        made = LiveList()
        m.frame.lists[self.name] = made
        # Every value is worked out before the first is added.
        made.items = [i.eval(m) for i in self.items]
        if made.items:
            made.cur = len(made.items) - 1


class AddList:
    def __init__(self, name, items):
        self.name, self.items = name, items

    def emit(self, ind):
        return [ind + "add(%s, %s);" % (self.name, ", ".join(i.emit() for i in self.items))]

    def run(self, m):
        m.tick()
        vals = [i.eval(m) for i in self.items]
        made = m.frame.lists[self.name]
        made.items.extend(vals)
        if made.items:
            made.cur = len(made.items) - 1


class SortList:
    def __init__(self, name, kind):
        self.name, self.kind = name, kind

    def emit(self, ind):
        return [ind + "sort(%s, 1, 1);" % self.name]

    def run(self, m):
        m.tick(3)
        items = m.frame.lists[self.name].items
        if self.kind == "n":
            nums = [v[1] for v in items]
            # Equal values may change places: a 0 beside a -0 would print differently.
            if any(x == 0.0 for x in nums) and any(str(x) == "-0.0" for x in nums):
                raise Reject("signed zeros sorted")
            items.sort(key=lambda v: v[1])
        else:
            items.sort(key=lambda v: v[0].encode())


class Foreach:
    # The walk stands on each element in turn: the list's cursor goes with it, and a walk
    # left early (BREAK, RETURN) leaves the cursor where it stood.
    def __init__(self, elem, name, body, break_cond):
        self.elem, self.name, self.body, self.break_cond = elem, name, body, break_cond

    def emit(self, ind):
        lines = [ind + "foreach (%s, %s)" % (self.elem.emit(), self.name)]
        if self.break_cond is not None:
            lines.append(ind + "  if (%s) break; end;" % strip_parens(self.break_cond.emit()))
        lines += emit_block(self.body, ind + "  ")
        lines.append(ind + "end;")
        return lines

    def run(self, m):
        # The result takes a copy of the element it stands on, afresh at each pass: a store
        # into it changes the copy alone, and after the loop it keeps the last copy.
        walked = m.frame.lists[self.name]
        items = list(walked.items)
        for i, v in enumerate(items):
            m.tick()
            walked.cur = i
            self.elem.store(m, v)
            if self.break_cond is not None and truth(self.break_cond.eval(m)):
                break
            try:
                run_block(m, self.body)
            except BreakSignal:
                break


class BreakIf:
    # if (cond) break; end;  inside a loop body, after other statements.
    def __init__(self, cond):
        self.cond = cond

    def emit(self, ind):
        return [ind + "if (%s) break; end;" % strip_parens(self.cond.emit())]

    def run(self, m):
        m.tick()
        if truth(self.cond.eval(m)):
            raise BreakSignal()


class Return:
    def __init__(self, expr):
        self.expr = expr

    def emit(self, ind):
        return [ind + "return(%s);" % self.expr.emit()]

    def run(self, m):
        m.tick()
        raise ReturnSignal(self.expr.eval(m))


class MakeGlobal:
    def __init__(self, var, expr):
        self.var, self.expr = var, expr

    def emit(self, ind):
        return [ind + "%s = %s;" % (self.var.name, self.expr.emit()), ind + "global(%s);" % self.var.name]

    def run(self, m):
        m.tick()
        m.globals[self.var.name] = self.expr.eval(m)


class MakeObject:
    def __init__(self, cls, obj):
        self.cls, self.obj = cls, obj

    def emit(self, ind):
        return [ind + "#object %s %s;" % (self.cls.name, self.obj)]

    def run(self, m):
        m.tick()
        m.objects[self.obj] = {name: init.eval(m) for name, _, init in self.cls.members}
        m.frame.locals[self.obj + "$"] = ObjRef(m.objects[self.obj])


class MakeLocalObject(MakeObject):
    # A function's own #object: written as main's are, but seen only by its frame.
    def run(self, m):
        m.tick()
        m.frame.locals[self.obj + "$"] = ObjRef({name: init.eval(m) for name, _, init in self.cls.members})


# ---------------------------------------------------------------------------
# Procedures, classes, programs.


def member(struct, field):
    # A member of a '$' structure: v4$ and "pos.x" give v4.pos.x$.
    return "%s.%s$" % (struct[:-1], field)


class RecordWalk:
    # An array of records (tdim, laid out record by record or column by column) walked
    # forward or backward: the result's members read each record's v and write its w, a
    # second walk reads w back, and w is read by index. Fields hold 32-bit integers. With
    # a nested structure field pos (named by nested), pos.x is stored by index, the walk
    # writes pos.y from it and pos.y is read back by index.
    def __init__(self, label, arr, res, acc, vals, k, c, column, backward, index, nested=None):
        self.label, self.arr, self.res, self.acc = label, arr, res, acc
        self.vals, self.k, self.c = vals, k, c
        self.column, self.backward, self.index = column, backward, index
        self.nested = nested

    def emit(self, ind):
        a, r, t, p = self.arr, self.res, self.acc, self.nested
        walk = "foreachrev" if self.backward else "foreach"
        if p:
            lines = [ind + 'struct(%s, "x", "y");' % p, ind + 'struct(%s, "v", "pos", %s, "w");' % (a, p)]
        else:
            lines = [ind + 'struct(%s, "v", "w");' % a]
        if self.column:
            lines.append(ind + "columnmajor(%s);" % a)
        lines.append(ind + "tdim(%s, %d);" % (a, len(self.vals)))
        lines += [ind + "%s[%d] = %d;" % (member(a, "v"), i, v) for i, v in enumerate(self.vals)]
        if p:
            lines += [ind + "%s[%d] = %d;" % (member(a, "pos.x"), i, v + 1) for i, v in enumerate(self.vals)]
        lines.append(ind + '%s = "";' % t)
        lines.append(ind + "%s (%s, %s)" % (walk, r, a))
        lines.append(ind + '  %s = %s %% %s %% " ";' % (t, t, member(r, "v")))
        lines.append(ind + "  %s = %s * %d + %d;" % (member(r, "w"), member(r, "v"), self.k, self.c))
        if p:
            lines.append(ind + "  %s = %s * 2;" % (member(r, "pos.y"), member(r, "pos.x")))
        lines.append(ind + "end;")
        lines.append(ind + "foreach (%s, %s) %s = %s %% %s %% \";\"; end;" % (r, a, t, t, member(r, "w")))
        shown = [t, "%s[%d]" % (member(a, "w"), self.index)]
        if p:
            shown += ['" "', "%s[%d]" % (member(a, "pos.y"), self.index)]
        lines.append(ind + 'showmessage("%s", %s);' % (self.label, ", ".join(shown)))
        return lines

    def run(self, m):
        m.tick(4 * len(self.vals) + 4 + (3 * len(self.vals) if self.nested else 0))
        order = range(len(self.vals) - 1, -1, -1) if self.backward else range(len(self.vals))
        w = [0] * len(self.vals)
        text = ""
        for i in order:
            text += "%d " % self.vals[i]
            w[i] = self.vals[i] * self.k + self.c
        text += "".join("%d;" % x for x in w)
        shown = "%d" % w[self.index]
        if self.nested:
            shown += " %d" % ((self.vals[self.index] + 1) * 2)
        m.out.append("Message\t%s%s%s" % (self.label, text, shown))


class MemberWalk:
    # A walk over a structure's members: the result takes each field's value in turn.
    def __init__(self, label, struct, res, acc, vals, backward):
        self.label, self.struct, self.res, self.acc = label, struct, res, acc
        self.vals, self.backward = vals, backward

    def emit(self, ind):
        s, r, t = self.struct, self.res, self.acc
        names = ["a", "b", "c", "d"][:len(self.vals)]
        lines = [ind + "struct(%s, %s);" % (s, ", ".join('"%s"' % n for n in names))]
        lines += [ind + "%s = %d;" % (member(s, n), v) for n, v in zip(names, self.vals)]
        lines.append(ind + '%s = "";' % t)
        walk = "foreachrev" if self.backward else "foreach"
        lines.append(ind + '%s (%s, %s) %s = %s %% %s %% ","; end;' % (walk, r, s, t, t, r))
        lines.append(ind + 'showmessage("%s", %s);' % (self.label, t))
        return lines

    def run(self, m):
        m.tick(len(self.vals) + 2)
        vals = list(reversed(self.vals)) if self.backward else self.vals
        m.out.append("Message\t%s%s" % (self.label, "".join("%d," % v for v in vals)))


class ViewWalk:
    # A packed list of [number, text] pairs, alone or as the elements of a list, walked at
    # two depths: the outer result's item 0 grows by k and item 1 takes a join by index, the
    # inner result joins each item into the accumulator and then takes "!" after itself. A
    # walk over the packed list itself views its items, so every store lands in the owner;
    # a walk over a list gives its result a copy of the element, so the stores change the
    # copy alone and the list keeps its pairs. With owner_store (index, number, word), a
    # store by index through the list variable gives the list's element at that index a new
    # pair whole (the index names the element, not an item of the pair the variable shows),
    # which the passes still to come walk, while the copy stays as it was.
    # A second walk reads the pairs back by index. With owner_read, the list variable
    # standing on the element is shown (matrixtostr) after each depth's stores, in the same pass.
    def __init__(self, label, name, res, inner, acc, pairs, k, in_list, owner_read=False, owner_store=False):
        self.label, self.name, self.res, self.inner, self.acc = label, name, res, inner, acc
        self.pairs, self.k, self.in_list, self.owner_read = pairs, k, in_list, owner_read
        self.owner_store = owner_store

    def emit(self, ind):
        m, p, q, t = self.name, self.res, self.inner, self.acc
        pairs = ['[%d, "%s"]' % (n, w) for n, w in self.pairs]
        if self.in_list:
            lines = [ind + "list(%s); add(%s, %s);" % (m, m, ", ".join("0" for _ in pairs))]
            for i, pair in enumerate(pairs):
                lines.append(ind + ("first(%s); " % m if i == 0 else "next(%s); " % m) + "%s = %s;" % (m, pair))
        else:
            lines = [ind + "%s = [%s];" % (m, ", ".join(pairs))]
        shown = ' %s = %s %% matrixtostr(%s) %% ";";' % (t, t, m) if self.owner_read else ""
        lines.append(ind + '%s = "";' % t)
        lines.append(ind + "foreach (%s, %s)" % (p, m))
        lines.append(ind + "  %s[0] += %d; %s[1] = %s[1] %% \"s\";%s" % (p, self.k, p, p, shown))
        lines.append(ind + '  foreach (%s, %s) %s = %s %% %s %% ","; %s = %s %% "!"; end;%s' % (q, p, t, t, q, q, q, shown))
        if self.owner_store:
            j, n, w = self.owner_store
            lines.append(ind + '  %s[%d] = [%d, "%s"]; %s = %s %% %s[1] %% "|";' % (m, j, n, w, t, t, p))
        lines.append(ind + "end;")
        lines.append(ind + 'foreach (%s, %s) %s = %s %% %s[0] %% ":" %% %s[1] %% ";"; end;' % (p, m, t, t, p, p))
        lines.append(ind + 'showmessage("%s", %s);' % (self.label, t))
        return lines

    def run(self, m):
        m.tick(7 * len(self.pairs) + 4)

        def matrix(items):
            return "[%s];" % ",".join(number_to_text(v[1]) if v[0] is None else "{%s}" % v[0] for v in items)

        owners = [[NUM(n), TXT(w)] for n, w in self.pairs]
        text = ""
        for at in range(len(owners)):
            owner = owners[at]
            res = list(owner) if self.in_list else owner
            res[0] = NUM(res[0][1] + self.k)
            res[1] = TXT(res[1][0] + "s")
            if self.owner_read:
                text += matrix(owner)
            for i in range(len(res)):
                text += text_of(res[i]) + ","
                res[i] = TXT(text_of(res[i]) + "!")
            if self.owner_read:
                text += matrix(owner)
            if self.owner_store:
                j, n, w = self.owner_store
                owners[j] = [NUM(n), TXT(w)]
                text += text_of(res[1]) + "|"
        for owner in owners:
            text += "%s:%s;" % (text_of(owner[0]), text_of(owner[1]))
        m.out.append("Message\t%s%s" % (self.label, text))


FIELDS = ("a", "b", "c")


def walk_statement(walk, op, keyword):
    """A read into the walk's accumulator, or an inner walk (keyword) over its result."""
    form, where, operand = op
    t = walk.names["acc"]
    if form == "read":
        return '%s = %s %% %s %% ",";' % (t, t, walk.at(where))
    body = " ".join(walk.statement(o) for o in operand)
    return "%s (%s, %s) %s end;" % (keyword, walk.names["inner"], walk.names["res"], body)


def step_statement(target, form, operand):
    """A numeric step of target: a compound store, a sum with itself, ++ or --."""
    if form in ("add", "mul"):
        return "%s %s= %s;" % (target, "+" if form == "add" else "*", Num(operand).emit())
    if form == "sum":
        return "%s = %s + %s;" % (target, target, Num(operand).emit())
    return "%s%s;" % (target, operand)  # ++ or --


class ElementViewWalk:
    # A list whose elements each hold an array (numbers from dim, texts from dim or from
    # strtoarray) or a structure, made by the list's cursor or in a walk over it, then walked
    # at two depths: the outer result takes a copy of the element, the inner result views
    # each slot (member) of that copy in turn. The outer pass's statements (ops, one of them
    # the inner walk with its own) store numbers and texts, plainly and compounded, through
    # the copy or through the list variable standing on the element, and read slots back
    # through both: a store through the result or the inner result changes the copy alone,
    # one through the list variable the element alone. A second walk reads each slot
    # through its own fresh copy or the owner: both show the element. A statement is (form,
    # where, operand); where is (through, slot), through "view" (the result), "owner" or
    # "inner" (the inner result, whose slot is the one it stands on).
    def __init__(self, label, names, kind, makers, elems, in_walk, ops, last, after=None):
        self.label, self.names, self.kind, self.makers = label, names, kind, makers
        self.elems, self.in_walk, self.ops, self.last = elems, in_walk, ops, last
        self.after = after

    def at(self, where):
        through, slot = where
        if through == "inner":
            return self.names["inner"]
        name = self.names["list" if through == "owner" else "res"]
        if self.kind == "struct":
            return member(name, FIELDS[slot])
        return "%s[%d]" % (name, slot)

    def make(self, values, counter):
        """The statements that give the element the list variable stands on its slots:
        literal values, or (in a walk) each a function of the counter."""
        L = self.names["list"]
        if counter:
            values = [Bin("+", Bin("*", Var("local", counter, "n"), Num(a)), Num(b)) if kind == "n"
                      else Join(Str(a), Var("local", counter, "n")) for kind, a, b in self.makers]
        else:
            values = [Num(v[1]) if v[0] is None else Str(v[0]) for v in values]
        if self.kind == "split":
            if counter:
                joined = values[0]
                for v in values[1:]:
                    joined = Join(Join(joined, Str(",")), v)
            else:
                joined = Str(",".join(v.text for v in values))
            return ['%s = strtoarray(%s, ",", %s);' % (self.names["made"], joined.emit(), L)]
        if self.kind == "struct":
            head = "struct(%s, %s);" % (L, ", ".join('"%s"' % f for f in FIELDS[:len(values)]))
        else:
            head = "dim(%s, %d);" % (L, len(values))
        return [head] + ["%s = %s;" % (self.at(("owner", i)), v.emit()) for i, v in enumerate(values)]

    def statement(self, op):
        form, where, operand = op
        if form in ("read", "inner"):
            return walk_statement(self, op, "foreach")
        if form in ("dim", "redim", "free"):
            name = self.names["list" if where[0] == "owner" else "res"]
            return "%s(%s);" % (form, name) if form == "free" else "%s(%s, %d);" % (form, name, operand)
        target = self.at(where)
        if form == "set":
            return "%s = %s;" % (target, Num(operand).emit() if isinstance(operand, int) else '"%s"' % operand)
        if form == "join":
            source, word = operand
            return '%s = %s %% "%s";' % (target, self.at(source), word)
        if form == "append":
            return '%s += "%s";' % (target, operand)
        return step_statement(target, form, operand)

    def emit(self, ind):
        L, P, t = self.names["list"], self.names["res"], self.names["acc"]
        lines = [ind + "list(%s); add(%s, %s);" % (L, L, ", ".join("0" for _ in self.elems))]
        if self.in_walk:
            c = self.names["counter"]
            lines.append(ind + "%s = 0;" % c)
            lines.append(ind + "foreach (%s, %s) %s++; %s end;" % (self.names["walker"], L, c,
                                                                   " ".join(self.make(None, c))))
        else:
            for i, values in enumerate(self.elems):
                step = "first(%s);" % L if i == 0 else "next(%s);" % L
                lines.append(ind + " ".join([step] + self.make(values, None)))
        lines.append(ind + '%s = "";' % t)
        lines.append(ind + "foreach (%s, %s)" % (P, L))
        lines += [ind + "  " + self.statement(op) for op in self.ops]
        lines.append(ind + "end;")
        reads = ' % ":" % '.join(self.at(where) for where in self.last)
        if self.after is not None:
            lines.append(ind + '%s = %s %% "|" %% %s %% "|";' % (t, t, ' % ":" % '.join(
                self.at(("view", i)) for i in self.after)))
        lines.append(ind + 'foreach (%s, %s) %s = %s %% %s %% ";"; end;' % (P, L, t, t, reads))
        lines.append(ind + 'showmessage("%s", %s);' % (self.label, t))
        return lines

    def apply(self, op, copy, elem, here, text):
        """Runs one statement on an element and the result's copy of it; here is the inner
        result's slot (of the copy)."""
        form, where, operand = op
        if form == "inner":
            for k in range(len(copy)):
                for o in operand:
                    text = self.apply(o, copy, elem, k, text)
            return text

        def place(where):
            return (elem, where[1]) if where[0] == "owner" else (copy, here if where[0] == "inner" else where[1])

        slots, slot = place(where)
        if form in ("dim", "redim", "free"):
            # dim gives n empty slots (the number 0), redim keeps the first n and adds empty ones.
            n = 0 if form == "free" else operand
            slots[:] = [NUM(0)] * n if form == "dim" else (slots + [NUM(0)] * n)[:n]
            return text
        if form == "read":
            return text + text_of(slots[slot]) + ","
        old = slots[slot]
        if form == "set":
            slots[slot] = NUM(operand) if isinstance(operand, int) else TXT(operand)
        elif form == "join":
            source, word = operand
            from_slots, read = place(source)
            slots[slot] = TXT(text_of(from_slots[read]) + word)
        elif form in ("add", "sum"):
            slots[slot] = NUM(old[1] + operand)
        elif form == "mul":
            slots[slot] = NUM(old[1] * operand)
        elif form == "append":
            slots[slot] = TXT(old[0] + operand)
        else:
            slots[slot] = NUM(old[1] + (1 if operand == "++" else -1))
        return text

    def run(self, m):
        inner = sum(len(op[2]) for op in self.ops if op[0] == "inner")
        slots_count = len(self.elems[0])
        m.tick(len(self.elems) * (len(self.ops) + inner * slots_count + 3 * slots_count + 3) + 4)
        elems = [list(values) for values in self.elems]
        text = ""
        copy = None
        for elem in elems:
            copy = list(elem)
            for op in self.ops:
                text = self.apply(op, copy, elem, None, text)
        if self.after is not None:
            text += "|" + ":".join(text_of(copy[i]) for i in self.after) + "|"
        for elem in elems:
            text += ":".join(text_of(elem[where[1]]) for where in self.last) + ";"
        m.out.append("Message\t%s%s" % (self.label, text))


def int32(x):
    # Record fields hold 32-bit integers.
    if not -2147483648 <= x <= 2147483647:
        raise Reject("32-bit field")
    return NUM(x)


class RecordListWalk:
    # A list whose elements each hold an array of records of number fields (a structure made
    # with struct and tdim, perhaps column by column, given to add; or made through the list
    # variable standing on the element), walked: the result takes a copy of the element's
    # records, and an inner walk (forward or backward) over the result views the copy's
    # records one by one. The outer pass's statements store through the result, the inner
    # result or the list variable and read slots back through each: a store through the
    # result or the inner result changes the copy alone, one through the list variable the
    # element alone. A second walk reads every slot through a fresh copy or the owner. A
    # slot is record * fields + field; where is (through, slot), or ("inner", field).
    def __init__(self, label, names, fields, records, elems, by_cursor, column, ops, backward, last):
        self.label, self.names, self.fields, self.records = label, names, fields, records
        self.elems, self.by_cursor, self.column, self.ops = elems, by_cursor, column, ops
        self.backward, self.last = backward, last

    def at(self, where):
        through, slot = where
        if through == "inner":
            return member(self.names["inner"], FIELDS[slot])
        name = self.names["list" if through == "owner" else "res"]
        return "%s[%d]" % (member(name, FIELDS[slot % self.fields]), slot // self.fields)

    def statement(self, op):
        form, where, operand = op
        if form in ("read", "inner"):
            return walk_statement(self, op, "foreachrev" if self.backward else "foreach")
        target = self.at(where)
        if form == "set":
            return "%s = %s;" % (target, Num(operand).emit())
        if form == "from":
            source, c = operand
            return "%s = %s + %s;" % (target, self.at(source), Num(c).emit())
        return step_statement(target, form, operand)

    def make(self, name, values):
        return ["%s[%d] = %d;" % (member(name, FIELDS[s % self.fields]), s // self.fields, v[1])
                for s, v in enumerate(values)]

    def emit(self, ind):
        L, P, t = self.names["list"], self.names["res"], self.names["acc"]
        heads = '%s, %s' % ("%s", ", ".join('"%s"' % f for f in FIELDS[:self.fields]))
        lines = []
        if self.by_cursor:
            lines.append(ind + "list(%s); add(%s, %s);" % (L, L, ", ".join("0" for _ in self.elems)))
            for i, values in enumerate(self.elems):
                step = "first(%s);" % L if i == 0 else "next(%s);" % L
                lines.append(ind + " ".join([step, "struct(%s);" % (heads % L), "tdim(%s, %d);" % (L, self.records)]
                                            + self.make(L, values)))
        else:
            S = self.names["made"]
            lines.append(ind + "struct(%s);" % (heads % S) + (" columnmajor(%s);" % S if self.column else "")
                         + " tdim(%s, %d); list(%s);" % (S, self.records, L))
            for values in self.elems:
                lines.append(ind + " ".join(self.make(S, values) + ["add(%s, %s);" % (L, S)]))
        lines.append(ind + '%s = "";' % t)
        lines.append(ind + "foreach (%s, %s)" % (P, L))
        lines += [ind + "  " + self.statement(op) for op in self.ops]
        lines.append(ind + "end;")
        reads = ' % ":" % '.join(self.at(where) for where in self.last)
        lines.append(ind + 'foreach (%s, %s) %s = %s %% %s %% ";"; end;' % (P, L, t, t, reads))
        lines.append(ind + 'showmessage("%s", %s);' % (self.label, t))
        return lines

    def apply(self, op, copy, elem, here, text):
        """Runs one statement on an element and the result's copy of it; here is the record
        the inner result stands on (in the copy)."""
        form, where, operand = op
        if form == "inner":
            order = range(self.records - 1, -1, -1) if self.backward else range(self.records)
            for k in order:
                for o in operand:
                    text = self.apply(o, copy, elem, k, text)
            return text

        def place(where):
            through, slot = where
            if through == "inner":
                return copy, here * self.fields + slot
            return (elem if through == "owner" else copy), slot

        slots, slot = place(where)
        if form == "read":
            return text + text_of(slots[slot]) + ","
        old = int(slots[slot][1])
        if form == "set":
            slots[slot] = int32(operand)
        elif form == "from":
            source, c = operand
            from_slots, read = place(source)
            slots[slot] = int32(int(from_slots[read][1]) + c)
        elif form in ("add", "sum"):
            slots[slot] = int32(old + operand)
        elif form == "mul":
            slots[slot] = int32(old * operand)
        else:
            slots[slot] = int32(old + (1 if operand == "++" else -1))
        return text

    def run(self, m):
        inner = sum(len(op[2]) for op in self.ops if op[0] == "inner")
        m.tick(len(self.elems) * (len(self.ops) + inner * self.records + 3 * len(self.last) + 3) + 4)
        elems = [list(values) for values in self.elems]
        text = ""
        for elem in elems:
            copy = list(elem)
            for op in self.ops:
                text = self.apply(op, copy, elem, None, text)
        for elem in elems:
            text += ":".join(text_of(elem[where[1]]) for where in self.last) + ";"
        m.out.append("Message\t%s%s" % (self.label, text))


class SlotLoop:
    # A FOR or a FOREACH (FOREACHREV) over an array whose variable is a slot of a container:
    # an array's element, an element of the array a list's element holds (by index through
    # the list variable), a structure's member, a member of the structure a list's element
    # holds, or a field of a record of the records a list's element holds. The loop stores
    # into that slot at each pass (FOR: the start, then the slot's value and the step; the
    # walk: each element's value) and the body reads it; the container's other slots stay
    # as they were. With a list, the loop may run inside a walk over the list, through the
    # list variable (the element changes, the walk's copy does not) or through the walk's
    # result (the copy changes, the element does not). A slot is an index, or a field
    # number for the members, or record * 2 + field for the records.
    def __init__(self, label, names, container, init, slot, loop, walk, through):
        self.label, self.names, self.container, self.init = label, names, container, init
        self.slot, self.loop, self.walk, self.through = slot, loop, walk, through

    def at(self, through, slot):
        name = self.names["res"] if through == "view" else self.names["box"]
        if self.container in ("array", "listidx"):
            return "%s[%d]" % (name, slot)
        if self.container in ("member", "listmember"):
            return member(name, FIELDS[slot])
        return "%s[%d]" % (member(name, FIELDS[slot % 2]), slot // 2)

    def emit(self, ind):
        X, P, t = self.names["box"], self.names["res"], self.names["acc"]
        c, n = self.container, len(self.init)
        lines = []
        if c.startswith("list"):
            lines.append(ind + "list(%s); add(%s, 0); first(%s);" % (X, X, X))
        if c in ("array", "listidx"):
            lines.append(ind + "dim(%s, %d);" % (X, n))
        elif c == "listrecord":
            lines.append(ind + 'struct(%s, "a", "b"); tdim(%s, %d);' % (X, X, n // 2))
        else:
            lines.append(ind + "struct(%s, %s);" % (X, ", ".join('"%s"' % f for f in FIELDS[:n])))
        lines.append(ind + " ".join("%s = %d;" % (self.at("owner", i), v) for i, v in enumerate(self.init)))
        var = self.at(self.through, self.slot)
        other = self.at("owner" if self.through == "view" else "view", self.slot) if self.walk else None
        read = '%s = %s %% %s %% "%s";' % (t, t, var, "," if other is None else "/")
        if other is not None:
            read += ' %s = %s %% %s %% ",";' % (t, t, other)
        if self.loop[0] == "for":
            _, start, limit, step, bump = self.loop
            head = "for (%s, %d, %d%s)" % (var, start, limit, "" if step is None else ", %d" % step)
            body = read + (" %s = %s + %d;" % (var, var, bump) if bump else "")
        else:
            _, backward, values = self.loop
            W = self.names["walked"]
            lines.append(ind + "dim(%s, %d); " % (W, len(values)) + " ".join(
                "%s[%d] = %s;" % (W, i, Num(v[1]).emit() if v[0] is None else '"%s"' % v[0])
                for i, v in enumerate(values)))
            head = "%s (%s, %s)" % ("foreachrev" if backward else "foreach", var, W)
            body = read
        lines.append(ind + '%s = "";' % t)
        loop = "%s %s end;" % (head, body)
        if self.walk:
            after = '%s = %s %% ";" %% %s %% ":" %% %s %% ";";' % (t, t, var, other)
            lines.append(ind + "foreach (%s, %s) %s %s end;" % (P, X, loop, after))
        else:
            lines.append(ind + loop)
        shown = ' % ":" % '.join(self.at("owner", i) for i in range(n))
        lines.append(ind + 'showmessage("%s", %s %% " " %% %s);' % (self.label, t, shown))
        return lines

    def run(self, m):
        elem = [NUM(v) for v in self.init]
        copy = list(elem) if self.walk else None
        slots = copy if self.through == "view" else elem
        others = elem if self.through == "view" else copy
        text = []
        passes = 0

        def body():
            text.append(text_of(slots[self.slot]) + ("," if others is None else "/"))
            if others is not None:
                text.append(text_of(others[self.slot]) + ",")

        if self.loop[0] == "for":
            _, start, limit, step, bump = self.loop
            by = step if step is not None else (-1 if limit < start else 1)
            value = start
            while True:
                slots[self.slot] = NUM(value)
                if (value > limit) if by > 0 else (value < limit):
                    break
                passes += 1
                if passes > 20:
                    raise Reject("long loop")
                body()
                if bump:
                    slots[self.slot] = int32(int(slots[self.slot][1]) + bump)
                value = int(slots[self.slot][1]) + by
        else:
            _, backward, values = self.loop
            for v in (reversed(values) if backward else values):
                slots[self.slot] = v
                body()
                passes += 1
        if self.walk:
            text.append(";%s:%s;" % (text_of(slots[self.slot]), text_of(others[self.slot])))
        m.tick(3 * passes + len(elem) + 6)
        shown = ":".join(text_of(v) for v in elem)
        m.out.append("Message\t%s%s %s" % (self.label, "".join(text), shown))


class ElementRead:
    # An element of a '$' array of numbers: name[i] or name[i, j].
    def __init__(self, name, indexes):
        self.name, self.indexes = name, indexes

    def emit(self):
        return "%s[%s]" % (self.name, ", ".join(i.emit() for i in self.indexes))

    def has_call(self):
        return any(i.has_call() for i in self.indexes)

    def eval(self, m):
        m.tick()
        key = tuple(trunc32(i.eval(m)[1]) for i in self.indexes)
        return NUM(m.frame.locals[self.name][key])


class StoreValue:
    # A compound store used as a value, (k$ += c): the variable's value after the store.
    def __init__(self, name, op, value):
        self.name, self.op, self.value = name, op, value

    def emit(self):
        return "(%s %s %s)" % (self.name, self.op, self.value)

    def has_call(self):
        return False

    def eval(self, m):
        m.tick()
        old = m.frame.locals.get(self.name, (None, 0.0))[1]
        new = old + self.value if self.op == "+=" else old - self.value
        m.frame.locals[self.name] = NUM(new)
        return NUM(new)


def stored_value(op, old, v):
    # What a store puts into a place holding old, given the right side's number v.
    if op in ("|=", "&=", "^="):
        a, b = trunc64(old), trunc64(v)
        return float({"|=": a | b, "&=": a & b, "^=": a ^ b}[op])
    return {"=": v, "+=": old + v, "-=": old - v, "*=": old * v}[op]


class ElementStoreValue:
    # A store into an element used as a value, (name[i] op right) or (name[i]++): the
    # element's value after the store, before the step for a postfix one. The indexes are
    # worked out first, then the element is read (a compound store works from that value,
    # whatever the right side stores), then the right side, then the store.
    def __init__(self, name, indexes, op, rhs):
        self.name, self.indexes, self.op, self.rhs = name, indexes, op, rhs

    def emit(self):
        target = "%s[%s]" % (self.name, ", ".join(i.emit() for i in self.indexes))
        if self.rhs is None:
            return "(%s%s)" % (target, self.op)
        return "(%s %s %s)" % (target, self.op, self.rhs.emit())

    def has_call(self):
        return any(i.has_call() for i in self.indexes) or (self.rhs is not None and self.rhs.has_call())

    def eval(self, m):
        m.tick()
        key = tuple(trunc32(i.eval(m)[1]) for i in self.indexes)
        elements = m.frame.locals[self.name]
        assert key in elements, (self.name, key)
        old = elements[key]
        if self.rhs is None:
            elements[key] = check_number(old + (1 if self.op == "++" else -1))
            return NUM(old)
        new = check_number(stored_value(self.op, old, self.rhs.eval(m)[1]))
        elements[key] = new
        return NUM(new)


def in_range(e, size):
    # Any number as an index below size: ((e mod size) + size) mod size.
    return Bin("mod", Bin("+", Bin("mod", e, Num(size)), Num(size)), Num(size))


class ElementStores:
    # '$' arrays of numbers made with dim, the permutation arrays filled with 0 .. size-1,
    # then stores into elements in every form (=, +=, -=, *=, ++, --) whose indexes read
    # elements (nested), call functions, store into a counter or into elements, and every
    # element shown. An index is worked out before the element is read, the element (the
    # value a compound store works from) before the right side, the right side before the
    # store.
    def __init__(self, label, size, arrays, counter, stores):
        self.label, self.size, self.arrays = label, size, arrays  # arrays: (name, dims, values or None)
        self.counter, self.stores = counter, stores  # stores: (name, indexes, op, right side or None)

    def keys(self, dims):
        if dims == 1:
            return [(i,) for i in range(self.size)]
        return [(i, j) for i in range(self.size) for j in range(self.size)]

    def emit(self, ind):
        lines = []
        for name, dims, values in self.arrays:
            lines.append(ind + "dim(%s, %s);" % (name, ", ".join([str(self.size)] * dims)))
            for key, v in zip(self.keys(dims), values or []):
                lines.append(ind + "%s[%s] = %d;" % (name, ", ".join(map(str, key)), v))
        lines.append(ind + "%s = 0;" % self.counter)
        for name, indexes, op, rhs in self.stores:
            target = "%s[%s]" % (name, ", ".join(i.emit() for i in indexes))
            if rhs is None:
                lines.append(ind + "%s%s;" % (target, op))
            else:
                lines.append(ind + "%s %s %s;" % (target, op, rhs.emit()))
        shown = ['"%s"' % self.label, self.counter]
        for name, dims, _ in self.arrays:
            shown += ['" %s"' % name[:-1]] + ['" " %% %s[%s]' % (name, ", ".join(map(str, key)))
                                              for key in self.keys(dims)]
        lines.append(ind + "showmessage(%s);" % ", ".join(shown))
        return lines

    def run(self, m):
        m.tick(2 + sum(len(self.keys(dims)) for _, dims, _ in self.arrays))
        locals_ = m.frame.locals
        for name, dims, values in self.arrays:
            locals_[name] = {key: float(v) for key, v in zip(self.keys(dims), values or [0] * self.size ** dims)}
        locals_[self.counter] = NUM(0)
        for name, indexes, op, rhs in self.stores:
            m.tick()
            key = tuple(trunc32(i.eval(m)[1]) for i in indexes)
            elements = locals_[name]
            assert key in elements, (name, key)
            old = elements[key]
            if rhs is None:
                elements[key] = old + (1 if op == "++" else -1)
                continue
            elements[key] = check_number(stored_value(op, old, rhs.eval(m)[1]))
        text = self.label + text_of(locals_[self.counter])
        for name, dims, _ in self.arrays:
            text += " " + name[:-1] + "".join(" " + number_to_text(locals_[name][key]) for key in self.keys(dims))
        m.out.append("Message\t" + text)


# The function a store's right side calls to grow (way 1), shrink (2) or free (3) the '%'
# array RESIZED stored into, giving n; it then makes another array, which may take the
# freed block's place.
RESIZE_FUNC, RESIZED, FRESH = "f96", "z96%", "z97%"


class ResizeFunc:
    def emit(self, ind=""):
        return [ind + "func %s(w$, n$)" % RESIZE_FUNC,
                ind + "  if (w$ == 1) dim(%s, 12); end;" % RESIZED,
                ind + "  if (w$ == 2) dim(%s, 1); end;" % RESIZED,
                ind + "  if (w$ == 3) new(%s, 0); end;" % RESIZED,
                ind + "  dim(%s, 12);" % FRESH,
                ind + "  return(n$);",
                ind + "end;"]


class ElementResizeStore:
    # RESIZED[index] op f96(way, n) inside TRY: a store whose element the right side shrank
    # away or freed stops with the error of a lost element and writes nothing, also not into
    # the array made after; a grown array's element is found again or the store stops, so
    # only the new size is shown then.
    def __init__(self, label, values, index, op, way, n):
        self.label, self.values, self.index, self.op, self.way, self.n = label, values, index, op, way, n

    def emit(self, ind):
        lines = [ind + "dim(%s, %d);" % (RESIZED, len(self.values))]
        lines += [ind + "%s[%d] = %d;" % (RESIZED, i, v) for i, v in enumerate(self.values)]
        lines += [ind + 'ERROR% = "";',
                  ind + "try",
                  ind + "  %s[%d] %s %s(%d, %d);" % (RESIZED, self.index, self.op, RESIZE_FUNC, self.way, self.n),
                  ind + "except",
                  ind + "end;"]
        lost = '' if self.way == 1 else '(pos("re-dimensioned or freed", ERROR%) >= 0), " ", '
        lines.append(ind + 'showmessage("%s", %svmax(%s), " ", %s[%d]);' % (self.label, lost, RESIZED, FRESH,
                                                                             self.index))
        return lines

    def run(self, m):
        m.tick(4 + len(self.values))
        size = {1: 12, 2: 1, 3: 0}[self.way]
        lost = "" if self.way == 1 else "1 "
        m.out.append("Message\t%s%s%d 0" % (self.label, lost, size))


class ElementEditCall:
    # replace, insert, delete or sprintf given an element of a '$' array of texts as the
    # variable it writes: the element takes the result, the others stay.
    def __init__(self, label, name, texts, index, op, args):
        self.label, self.name, self.texts, self.index, self.op, self.args = label, name, texts, index, op, args

    def emit(self, ind):
        lines = [ind + "dim(%s, %d);" % (self.name, len(self.texts))]
        lines += [ind + '%s[%d] = "%s";' % (self.name, i, t) for i, t in enumerate(self.texts)]
        target = "%s[%d]" % (self.name, self.index)
        if self.op == "insert":
            parts = ['"%s"' % self.args[0], target, str(self.args[1])]
        elif self.op == "delete":
            parts = [target, str(self.args[0]), str(self.args[1])]
        elif self.op == "replace":
            parts = [target, '"%s"' % self.args[0], '"%s"' % self.args[1]]
        else:
            parts = [target, '"%d-%s"', str(self.args[0]), '"%s"' % self.args[1]]
        lines.append(ind + "%s(%s);" % (self.op, ", ".join(parts)))
        shown = ['"%s"' % self.label] + ['"|" %% %s[%d]' % (self.name, i) for i in range(len(self.texts))]
        lines.append(ind + "showmessage(%s);" % ", ".join(shown))
        return lines

    def run(self, m):
        m.tick(3 + len(self.texts))
        texts = list(self.texts)
        text = texts[self.index]
        if self.op == "insert":
            at = min(max(self.args[1], 0), len(text))
            text = text[:at] + self.args[0] + text[at:]
        elif self.op == "delete":
            at = min(max(self.args[0], 0), len(text))
            count = min(max(self.args[1], 0), len(text) - at)
            text = text[:at] + text[at + count:]
        elif self.op == "replace":
            text = text.replace(self.args[0], self.args[1])
        else:
            text = "%d-%s" % (self.args[0], self.args[1])
        texts[self.index] = text
        m.out.append("Message\t" + self.label + "".join("|" + t for t in texts))


# The procedure a structure is passed to by value: it shows the copy's nested members and
# changes one, which the caller's structure never sees.
STRUCT_PARAM_PROC = "p95"


class StructParamProc:
    def emit(self, ind=""):
        return [ind + "proc %s(s$, l$)" % STRUCT_PARAM_PROC,
                ind + '  showmessage(l$, s.pos.x$, " ", s.pos.y$, " ", s.id$);',
                ind + "  s.pos.x$ = 0;",
                ind + "end;"]


class StructCopy:
    # A structure with a nested structure field (and one nested a level deeper) copied by
    # assignment, into a list walked after the source changed, to a parameter, or whole
    # with its nesting: each copy keeps the nested members as its own.
    def __init__(self, label, label2, path, names, a, b, c, d):
        self.label, self.label2, self.path, self.names = label, label2, path, names
        self.a, self.b, self.c, self.d = a, b, c, d

    def emit(self, ind):
        p, t, u, q = self.names
        lines = [ind + 'struct(%s, "x", "y");' % p, ind + 'struct(%s, "pos", %s, "id");' % (t, p),
                 ind + "%s = %d;" % (member(t, "pos.x"), self.a), ind + "%s = %d;" % (member(t, "pos.y"), self.b),
                 ind + "%s = %d;" % (member(t, "id"), self.c)]
        if self.path == "assign":
            lines += [ind + "%s = %s;" % (u, t), ind + "%s = %d;" % (member(u, "pos.x"), self.d),
                      ind + 'showmessage("%s", %s, " ", %s, " ", %s, " / ", %s);'
                      % (self.label, member(u, "pos.x"), member(u, "pos.y"), member(u, "id"), member(t, "pos.x"))]
        elif self.path == "list":
            lines += [ind + "list(%s);" % q, ind + "add(%s, %s);" % (q, t),
                      ind + "%s = %d;" % (member(t, "pos.x"), self.d),
                      ind + 'foreach (%s, %s) showmessage("%s", %s, " ", %s, " ", %s); end;'
                      % (u, q, self.label, member(u, "pos.x"), member(u, "pos.y"), member(u, "id"))]
        elif self.path == "param":
            lines += [ind + '%s(%s, "%s");' % (STRUCT_PARAM_PROC, t, self.label),
                      ind + 'showmessage("%s", %s);' % (self.label2, member(t, "pos.x"))]
        else:
            lines += [ind + 'struct(%s, "in", %s, "z");' % (q, t),
                      ind + "%s = %d;" % (member(q, "in.pos.x"), self.a),
                      ind + "%s = %d;" % (member(q, "in.pos.y"), self.b),
                      ind + "%s = %d;" % (member(q, "z"), self.c),
                      ind + "%s = %s;" % (u, q), ind + "%s = %d;" % (member(u, "in.pos.x"), self.d),
                      ind + 'showmessage("%s", %s, " ", %s, " ", %s, " / ", %s);'
                      % (self.label, member(u, "in.pos.x"), member(u, "in.pos.y"), member(u, "z"),
                         member(q, "in.pos.x"))]
        return lines

    def run(self, m):
        m.tick(12)
        a, b, c, d = self.a, self.b, self.c, self.d
        if self.path in ("assign", "deep"):
            m.out.append("Message\t%s%d %d %d / %d" % (self.label, d, b, c, a))
        elif self.path == "list":
            m.out.append("Message\t%s%d %d %d" % (self.label, a, b, c))
        else:
            m.out.append("Message\t%s%d %d %d" % (self.label, a, b, c))
            m.out.append("Message\t%s%d" % (self.label2, a))


class EvalString:
    # evalstring of a text whose braces hold expressions over '%' names, assignments to a
    # '%' name (their value is the value stored) and calls that leave no value (an empty
    # piece: the caller's cells beside it stay its own). Pieces: ("text", s), ("expr", e),
    # ("set", name, number), ("free",).
    def __init__(self, pieces):
        self.pieces = pieces

    def emit(self):
        out = []
        for piece in self.pieces:
            if piece[0] == "text":
                out.append(piece[1])
            elif piece[0] == "expr":
                out.append("{%s}" % piece[1].emit())
            elif piece[0] == "set":
                out.append("{%s = %d}" % (piece[1], piece[2]))
            else:
                out.append("{free(zq%)}")
        return 'evalstring("%s")' % "".join(out)

    def has_call(self):
        return True

    def eval(self, m):
        m.tick(10)
        text = ""
        for piece in self.pieces:
            if piece[0] == "text":
                text += piece[1]
            elif piece[0] == "expr":
                text += text_of(piece[1].eval(m))
            elif piece[0] == "set":
                m.shared[piece[1]] = NUM(piece[2])
                text += text_of(NUM(piece[2]))
        return TXT(text)


class SharedRead(Var):
    # A '%' name that may not have been given a value yet: it reads as the number 0.
    def __init__(self, name):
        Var.__init__(self, "shared", name, "n")

    def load(self, m):
        return m.shared.get(self.name, NUM(0))


class Proc:
    def __init__(self, name, params, ret_kind, is_func, method_of=None):
        self.name = name
        self.params = params  # [(name, kind)]
        self.ret_kind = ret_kind  # 'n', 't' or None (a procedure)
        self.is_func = is_func
        self.method_of = method_of
        self.body = []
        self.forward = False
        self.public = True
        self.forcelink = False  # kept by the linker, so call() finds it by name

    def header(self):
        params = ", ".join(p for p, _ in self.params)
        if self.is_func:
            return "func %s(%s)" % (self.name, params)
        return "proc %s(%s)" % (self.name, params) if self.params else "proc %s" % self.name

    def emit(self, ind=""):
        head = self.header()
        if self.method_of:
            head = "public " + head
        if self.forcelink:
            head = "forcelink " + head
        return [ind + head] + emit_block(self.body, ind + "  ") + [ind + "end;"]


class ClassDef:
    def __init__(self, name):
        self.name = name
        self.members = []  # (name, kind, init expr)
        self.methods = []

    def emit(self):
        lines = ["#class %s" % self.name]
        lines.append("  public(%s);" % ", ".join(n for n, _, _ in self.members))
        for n, _, init in self.members:
            lines.append("  %s = %s;" % (n, init.emit()))
        for meth in self.methods:
            lines += meth.emit("  ")
        lines.append("#endclass")
        return lines


class Program:
    def __init__(self):
        self.procs = []  # in definition order
        self.classes = []
        self.main = None

    def emit(self):
        lines = ["// generated"]
        if getattr(self, "threads", False):
            lines.append(THREAD_DECLARE)
        for p in self.procs:
            if p.forward:
                lines.append("forward " + p.header())
        order = self.order
        for item in order:
            if isinstance(item, ClassDef):
                lines += item.emit()
            else:
                lines += item.emit()
            lines.append("")
        lines += self.main.emit()
        return "\n".join(lines) + "\n"

    def run(self, budget):
        m = Machine(self, budget)
        m.call(self.main, [])
        return m.out


# ---------------------------------------------------------------------------
# Composite values copied whole. A structure may hold texts and numbers, an array member
# (dim of the member), a list member, an array of records (tdim of a member typed by a
# structure) and a nested structure; arrays of numbers or texts and arrays of records are
# values of their own (an array of records may have a nested structure field). Each is copied
# by one path (=, a parameter, a return, add, ins, lcopy, push and pull, a list walk's copy and
# its store back, a copy out of the list variable, a store into a list's element, FOREACH into
# a list variable, a store into a record of an array of records by index or through a walk)
# and the copy is read, then copy and source are changed apart and read again. The
# rule the model follows: a whole value copied or stored by any path is the destination's
# own deep copy of everything it holds, and a store replaces the destination's value whole.
# The model below runs the steps on its own values while the program is written.


class CArr:
    """An array of numbers or texts: its slots."""

    def __init__(self, slots):
        self.slots = slots


class CRecs:
    """An array of records: its field names and a row of cells per record."""

    def __init__(self, fields, rows):
        self.fields, self.rows = fields, rows


class CRec:
    """A structure: (field, role, value) in declaration order. The role says how the
    field was made (text, num, arr, list, recs, nest) and how it is read; a list field
    may hold a number instead (the reading then shows no list)."""

    def __init__(self, fields):
        self.fields = fields

    def get(self, name):
        return next(v for f, _, v in self.fields if f == name)

    def put(self, name, value):
        self.fields = [(f, role, value if f == name else v) for f, role, v in self.fields]


class CList:
    """A list of texts (a member) or of whole values: its items."""

    def __init__(self, items):
        self.items = items


# Which shape a kind of member or path belongs to (its --avoid name); composites alone holds
# the rest.
COMPOSITE_ROLE_SHAPES = {"arr": "composite_array_members", "recs": "composite_records_members"}
COMPOSITE_PATH_SHAPES = {"return": "composite_returns", "into": "composite_foreach_into",
                         "recwalk": "composite_record_walks", "mixed": "composite_mixed_members",
                         "copy": "composite_fillers", "split": "composite_fillers", "sort": "composite_sorts",
                         "intoelem": "composite_foreach_places", "recinto": "composite_foreach_places",
                         "intomember": "composite_foreach_places"}


def c_join(parts):
    """A join of reads (expression, text) with ':' between: the ZRK expression and the text
    it shows."""
    return ' % ":" % '.join(e for e, _ in parts), ":".join(t for _, t in parts)


def c_read(acc, v, role):
    """The reads of a value at an accessor (a variable, a member, a list variable standing
    on an element): what the program joins and what each shows."""
    if role == "list":
        items = v.items if isinstance(v, CList) else []
        return [("islist(%s)" % acc, "1" if isinstance(v, CList) else "0"), ("count(%s)" % acc, str(len(items))),
                ('listtostr(%s, ",", "", "")' % acc, ",".join(text_of(i) for i in items))]
    if role == "arr":
        return ([("vmax(%s)" % acc, str(len(v.slots)))]
                + [("%s[%d]" % (acc, i), text_of(s)) for i, s in enumerate(v.slots)])
    if role == "recs":
        out = [("vmax(%s)" % acc, str(len(v.rows)))]
        for i, row in enumerate(v.rows):
            out += [("%s[%d]" % (member(acc, f), i), text_of(cell)) for f, cell in zip(v.fields, row)]
        return out
    if role == "nest":
        out = []
        for f, r, fv in v.fields:
            out += c_read(member(acc, f), fv, r)
        return out
    return [(acc, text_of(v))]


class CompositeCase:
    """One program's worth of a composite copy: a procedure of its own (so that every call
    starts from fresh locals) with the helper functions it calls; the statement calls it,
    and each call shows the boxes the model worked out."""

    def __init__(self, name, lines, helpers, out, steps):
        self.name, self.lines, self.helpers, self.out, self.steps = name, lines, helpers, out, steps

    def emit_defs(self):
        lines = []
        for helper in self.helpers:
            lines += helper + [""]
        return lines + ["proc %s" % self.name] + ["  " + line for line in self.lines] + ["end;"]

    def emit(self, ind):
        return [ind + "%s();" % self.name]

    def run(self, m):
        m.tick(self.steps)
        m.out.extend(self.out)


class CompositeDefs:
    """A composite case's procedure and helpers, as the program lists its definitions."""

    def __init__(self, case):
        self.case = case

    def emit(self):
        return self.case.emit_defs()


class CompositeBuilder:
    """Writes a composite case and runs it on the model at once."""

    def __init__(self, gen, label, name):
        self.gen, self.r, self.label, self.name = gen, gen.r, label, name
        self.lines, self.helpers, self.out = [], [], []
        self.shows = 0

    def chance(self, p):
        return self.r.random() < p

    def show(self, what, parts):
        self.shows += 1
        expr, text = c_join(parts)
        label = "%s%s " % (self.label, what)
        self.lines.append('showmessage("%s", %s);' % (label, expr))
        self.out.append("Message\t%s%s" % (label, text))

    def helper(self):
        """The name of a new helper function (one series for the whole program)."""
        self.gen.composite_helpers += 1
        return "f%d" % (800 + self.gen.composite_helpers)

    # -- values --

    def word(self):
        return self.gen.word(1)

    def scalar(self, texts=True):
        if texts and self.chance(0.5):
            return TXT(self.word())
        return NUM(self.r.randint(-9, 60))

    @staticmethod
    def lit(v):
        return '"%s"' % v[0] if v[0] is not None else Num(v[1]).emit()

    def schema(self, roles):
        """Field names and roles of a structure: a text first, then the roles given."""
        return [("nm", "text")] + [({"num": "n", "arr": "sc", "list": "it", "recs": "rs", "nest": "in"}[r], r)
                                   for r in roles]

    def make_value(self, role):
        r = self.r
        if role == "text":
            return TXT(self.word())
        if role == "num":
            return NUM(r.randint(-9, 60))
        if role == "arr":
            texts = self.chance(0.5)
            return CArr([self.scalar(texts) for _ in range(r.randint(1, 3))])
        if role == "list":
            return CList([TXT(self.word()) for _ in range(r.randint(0, 3))])
        if role == "recs":
            return CRecs(["a", "b"], [[self.scalar(), NUM(r.randint(0, 9))] for _ in range(r.randint(1, 3))])
        return CRec([("x", "num", NUM(r.randint(0, 30))), ("y", "text", TXT(self.word()))])

    def declare(self, name, schema):
        """struct() of a structure with these fields; typed fields name a structure made
        first (records and nested members)."""
        heads = []
        for f, role in schema:
            heads.append('"%s"' % f)
            if role == "recs":
                self.lines.append('struct(tr$, "a", "b");')
                heads.append("tr$")
            elif role == "nest":
                self.lines.append('struct(tp$, "x", "y");')
                heads.append("tp$")
        self.lines.append("struct(%s, %s);" % (name, ", ".join(heads)))

    def fill(self, acc, v, role):
        """Statements that give a declared place (a variable, a member) the value v."""
        if role == "arr":
            self.lines.append("dim(%s, %d); " % (acc, len(v.slots))
                              + " ".join("%s[%d] = %s;" % (acc, i, self.lit(s)) for i, s in enumerate(v.slots)))
        elif role == "list" and isinstance(v, CList):
            self.lines.append("list(%s);" % acc + (" add(%s, %s);" % (acc, ", ".join(self.lit(i) for i in v.items))
                                                    if v.items else ""))
        elif role == "recs":
            self.lines.append("tdim(%s, %d); " % (acc, len(v.rows)) + " ".join(
                "%s[%d] = %s;" % (member(acc, f), i, self.lit(c))
                for i, row in enumerate(v.rows) for f, c in zip(v.fields, row)))
        elif role == "nest":
            for f, r, fv in v.fields:
                self.fill(member(acc, f), fv, r)
        else:
            self.lines.append("%s = %s;" % (acc, self.lit(v)))

    def make(self, name, kind, schema=None, like=None):
        """A source variable of a kind: a structure of the schema, an array, an array of
        records; declared and filled. Like a structure given, it holds that one's values
        (so a walk reads the same slots of both) but a name of its own and a number where
        that one holds a list."""
        if kind == "rec":
            fields = []
            for f, role in schema:
                v = self.make_value(role)
                if like is not None:
                    v = TXT(self.word()) if role == "text" else _copy.deepcopy(like.get(f))
                    if role == "list":
                        v = NUM(self.r.randint(1, 9))
                fields.append((f, role, v))
            value = CRec(fields)
            self.declare(name, schema)
            for f, role, v in fields:
                self.fill(member(name, f), v, role)
            return value
        if kind == "arr":
            value = self.make_value("arr")
            self.fill(name, value, "arr")
            return value
        value = self.make_value("recs")
        if self.gen.on("composite_nested_records") and self.chance(0.5):
            # A nested structure field: its members are cells of each record too.
            value.fields += ["in.x", "in.y"]
            for row in value.rows:
                row += [NUM(self.r.randint(0, 9)), self.scalar()]
            self.lines.append('struct(tp$, "x", "y"); struct(%s, "a", "b", "in", tp$);' % name)
        else:
            self.lines.append('struct(%s, "a", "b");' % name)
        self.fill(name, value, "recs")
        return value

    def reads(self, acc, kind, v):
        return c_read(acc, v, {"rec": "nest", "arr": "arr", "recs": "recs"}[kind])

    def change(self, acc, kind, v, lists=True):
        """One statement that changes a part of a value at acc, and the change as a function
        that makes it on any value of the same make (the model's copy, another element)."""
        return self.change_part(acc, v, {"rec": "nest", "arr": "arr", "recs": "recs"}[kind], lists)

    def change_part(self, acc, v, role, lists):
        r = self.r
        if role == "nest":
            choices = [(f, sub, fv) for f, sub, fv in v.fields if lists or sub != "list"]
            f, sub_role, fv = r.choice(choices)
            if sub_role in ("text", "num") or (sub_role == "list" and not isinstance(fv, CList)):
                new = TXT(self.word()) if sub_role == "text" else NUM(r.randint(-9, 60))
                return "%s = %s;" % (member(acc, f), self.lit(new)), lambda x: x.put(f, new)
            line, inner = self.change_part(member(acc, f), fv, sub_role, lists)
            return line, lambda x: inner(x.get(f))
        if role == "arr":
            i, new = r.randrange(len(v.slots)), self.scalar()

            def put(x):
                x.slots[i] = new
            return "%s[%d] = %s;" % (acc, i, self.lit(new)), put
        if role == "list":
            item = TXT(self.word())
            return "add(%s, %s);" % (acc, self.lit(item)), lambda x: x.items.append(item)
        i, j = r.randrange(len(v.rows)), r.randrange(len(v.fields))
        new = NUM(r.randint(0, 9)) if v.fields[j] == "b" else self.scalar()

        def put_cell(x):
            x.rows[i][j] = new
        return "%s[%d] = %s;" % (member(acc, v.fields[j]), i, self.lit(new)), put_cell

    def changed(self, acc, kind, v, lists=True):
        """A change written and made on the model at once."""
        line, apply = self.change(acc, kind, v, lists)
        self.lines.append(line)
        apply(v)

    def apart(self, dacc, kind, dv, src):
        """Copy and source changed apart, both read."""
        for _ in range(self.r.randint(1, 2)):
            if self.chance(0.7):
                self.changed(dacc, kind, dv)
            if self.chance(0.7):
                self.changed("s$", kind, src)
        self.show("apart", self.reads(dacc, kind, dv) + [('"/"', "/")] + self.reads("s$", kind, src))

    def further(self, dacc, kind, dv):
        """The copy copied on: to a variable, and from it into a list."""
        self.lines.append("e$ = %s;" % dacc)
        ev = _copy.deepcopy(dv)
        if self.chance(0.5):
            self.changed("e$", kind, ev)
        self.show("further", self.reads("e$", kind, ev))
        if self.chance(0.5):
            self.lines.append("list(q$); add(q$, e$); first(q$); g$ = q$;")
            self.show("further list", self.reads("q$", kind, ev) + self.reads("g$", kind, ev))
        return ev

    def placeholder(self, kind, schema):
        """A value a list element holds before a whole value is stored into it."""
        c = self.r.random()
        if c < 0.4:
            return "0"
        if c < 0.6:
            return '"%s"' % self.word()
        self.make("h$", kind, schema)
        return "h$"

    def make_list(self, kind, schema, src, mixed=False):
        elems = []
        self.lines.append("list(l$);")
        for i in range(self.r.randint(1, 3)):
            if mixed and self.chance(0.5):
                name = "t%d$" % i
                elems.append(self.make(name, kind, schema, like=src))
            else:
                if i and self.chance(0.7):
                    self.changed("s$", kind, src, lists=not mixed)
                name = "s$"
                elems.append(_copy.deepcopy(src))
            self.lines.append("add(l$, %s);" % name)
        return elems

    def read_list(self, what, kind, elems):
        """Every element read through the list variable."""
        self.lines.append("first(l$);")
        for i, e in enumerate(elems):
            if i:
                self.lines.append("next(l$);")
            self.show("%s %d" % (what, i), self.reads("l$", kind, e))

    def walk(self, kind, elems, change=None, store=False, backward=False):
        """A walk over l$ reading its result (and changing it, storing it back whole)."""
        head = "%s (w$, l$)" % ("foreachrev" if backward else "foreach")
        parts = None
        body = []
        order = list(reversed(elems)) if backward else elems
        for e in order:
            copy = _copy.deepcopy(e)
            if change:
                change[1](copy)
                if store:
                    change[1](e)
            parts = self.reads("w$", kind, copy)
            self.out.append("Message\t%swalk %s" % (self.label, c_join(parts)[1]))
        self.shows += len(elems)
        body.append('showmessage("%swalk ", %s);' % (self.label, c_join(parts)[0]))
        if change:
            body.insert(0, change[0])
        if store:
            body.append("l$ = w$;")
        self.lines.append("%s %s end;" % (head, " ".join(body)))

    def returner(self, kind, src):
        """A function that changes its parameter (or not) and returns it; the model's result."""
        name = self.helper()
        value = _copy.deepcopy(src)
        body = self.changing_body(kind, value)
        self.helpers.append(["func %s(x$)" % name] + body + ["  return(x$);", "end;"])
        return name, value

    def changing_body(self, kind, value):
        """The lines of a function that may change its parameter x$; value follows the change."""
        body = []
        if self.chance(0.6):
            line, apply = self.change("x$", kind, value)
            apply(value)
            body.append("  " + line)
        return body

    def declared(self, name, kind, schema, src):
        """A target declared as the kind before a whole value is stored into it."""
        if kind == "rec":
            self.declare(name, schema)
        elif kind == "arr":
            self.lines.append("dim(%s, %d);" % (name, self.r.randint(1, 3)))
        else:
            self.lines.append('struct(%s, "a", "b"); tdim(%s, %d);' % (name, name, self.r.randint(1, 3)))

    def run_path(self, path, kind, schema, src):
        r = self.r
        if path == "assign":
            self.lines.append("d$ = s$;")
            dv = _copy.deepcopy(src)
            self.show("copy", self.reads("d$", kind, dv))
            self.apart("d$", kind, dv, src)
            self.further("d$", kind, dv)
        elif path == "param":
            name = self.helper()
            value = _copy.deepcopy(src)
            body = self.changing_body(kind, value)
            expr, text = c_join(self.reads("x$", kind, value))
            self.helpers.append(["func %s(x$)" % name] + body + ["  return(%s);" % expr, "end;"])
            self.show("param", [("%s(s$)" % name, text)] + self.reads("s$", kind, src))
            if self.chance(0.5):
                # The list variable given: its element is the argument.
                self.lines.append("list(l$); add(l$, s$); first(l$);")
                self.show("param list", [("%s(l$)" % name, text)])
        elif path == "return":
            name, value = self.returner(kind, src)
            target = r.choice(["declared", "copy", "fresh", "current"] + (["twice"] if kind == "rec" else [])
                              + (["added"] if self.gen.on("composite_fillers") else []))
            dacc = "d$"
            if target == "declared":
                self.declared("d$", kind, schema, src)
            elif target == "copy":
                self.lines.append("d$ = s$;")
            elif target == "current":
                self.lines.append("list(l$); add(l$, %s); first(l$);" % self.placeholder(kind, schema))
                dacc = "l$"
            elif target == "twice":
                self.lines.append("d$ = %s(s$);" % name)
            if target == "added":
                self.lines.append("list(l$); add(l$, %s(s$)); first(l$);" % name)
                dacc = "l$"
            else:
                self.lines.append("%s = %s(s$);" % (dacc, name))
            dv = value
            self.show("returned", self.reads(dacc, kind, dv))
            self.further(dacc, kind, dv)
            self.apart(dacc, kind, dv, src)
        elif path == "add":
            elems = self.make_list(kind, schema, src)
            self.read_list("element", kind, elems)
            self.lines.append("first(l$);")
            self.apart("l$", kind, elems[0], src)
            self.further("l$", kind, elems[0])
        elif path in ("walk", "mixed"):
            mixed = path == "mixed"
            elems = self.make_list(kind, schema, src, mixed)
            change = self.change("w$", kind, _copy.deepcopy(elems[0]), lists=not mixed) if self.chance(0.6) else None
            self.walk(kind, elems, change, backward=self.chance(0.3))
            self.read_list("after walk", kind, elems)
        elif path == "storeback":
            elems = self.make_list(kind, schema, src)
            change = self.change("w$", kind, _copy.deepcopy(elems[0]))
            self.walk(kind, elems, change, store=True, backward=self.chance(0.3))
            self.read_list("stored back", kind, elems)
        elif path == "ins":
            # ins puts the value before the element stood on, and stands on it.
            self.lines.append("list(l$); add(l$, %s, %s); first(l$);%s ins(l$, s$);"
                              % (self.placeholder(kind, schema), self.placeholder(kind, schema),
                                 " next(l$);" if self.chance(0.5) else ""))
            dv = _copy.deepcopy(src)
            self.show("inserted", self.reads("l$", kind, dv))
            self.apart("l$", kind, dv, src)
            self.further("l$", kind, dv)
        elif path == "pushpull":
            # push leaves the variable itself on the stack: pull stores the value it has then.
            self.lines.append("push(s$);")
            if self.chance(0.6):
                self.changed("s$", kind, src)
            self.lines.append("pull(d$);")
            dv = _copy.deepcopy(src)
            self.show("pulled", self.reads("d$", kind, dv))
            self.apart("d$", kind, dv, src)
        elif path == "listvar":
            elems = self.make_list(kind, schema, src)
            i = r.randrange(len(elems))
            self.lines.append("first(l$);" + " next(l$);" * i + " d$ = l$;")
            dv = _copy.deepcopy(elems[i])
            self.show("from list", self.reads("d$", kind, dv))
            self.changed("d$", kind, dv)
            self.changed("l$", kind, elems[i])
            self.show("apart", self.reads("d$", kind, dv) + [('"/"', "/")] + self.reads("l$", kind, elems[i]))
            self.further("d$", kind, dv)
        elif path == "lcopy":
            elems = self.make_list(kind, schema, src)
            copies = _copy.deepcopy(elems)
            self.lines.append("lcopy(l$, k$); first(k$); first(l$);")
            self.changed("k$", kind, copies[0])
            if self.chance(0.6):
                self.changed("l$", kind, elems[0])
            self.show("lcopy", self.reads("k$", kind, copies[0]) + [('"/"', "/")] + self.reads("l$", kind, elems[0]))
            if len(elems) > 1:
                self.lines.append("last(k$);")
                self.show("lcopy last", self.reads("k$", kind, copies[-1]))
        elif path == "current":
            self.lines.append("list(l$); add(l$, %s); first(l$); l$ = s$;" % self.placeholder(kind, schema))
            dv = _copy.deepcopy(src)
            self.show("stored", self.reads("l$", kind, dv))
            self.apart("l$", kind, dv, src)
            self.further("l$", kind, dv)
        elif path == "into":
            elems = self.make_list(kind, schema, src)
            self.lines.append("list(m$); add(m$, %s); first(m$); foreach (m$, l$) end;" % self.placeholder(kind, schema))
            dv = _copy.deepcopy(elems[-1])
            self.show("into", self.reads("m$", kind, dv))
            self.changed("m$", kind, dv)
            self.lines.append("last(l$);")
            self.show("apart", self.reads("m$", kind, dv) + [('"/"', "/")] + self.reads("l$", kind, elems[-1]))
            self.further("m$", kind, dv)
        elif path == "copy":
            # copy() gives the target's current element (a new one in an empty list) the
            # source's current element; the target list variable shows it once moved.
            elems = self.make_list(kind, schema, src)
            i = r.randrange(len(elems))
            self.lines.append("first(l$);" + " next(l$);" * i)
            filled = self.chance(0.6)
            self.lines.append("list(k$);" + (" add(k$, %s); first(k$);" % self.placeholder(kind, schema)
                                            if filled else "") + " copy(l$, k$); first(k$);")
            dv = _copy.deepcopy(elems[i])
            self.show("copied", self.reads("k$", kind, dv))
            self.changed("k$", kind, dv)
            if self.chance(0.7):
                self.changed("l$", kind, elems[i])
            self.show("apart", self.reads("k$", kind, dv) + [('"/"', "/")] + self.reads("l$", kind, elems[i]))
            self.further("k$", kind, dv)
        elif path == "split":
            # split moves the elements from the index on into the target, which stands on
            # the first of them; the source keeps those before.
            elems = self.make_list(kind, schema, src)
            i = r.randrange(len(elems))
            moved, kept = elems[i:], elems[:i]
            self.lines.append("n$ = split(l$, %d, k$); first(k$);" % i)
            self.show("split", [("n$", str(len(moved))), ("count(l$)", str(len(kept)))])
            for at, e in enumerate(moved):
                if at:
                    self.lines.append("next(k$);")
                self.show("moved %d" % at, self.reads("k$", kind, e))
            self.lines.append("first(k$);")
            self.changed("k$", kind, moved[0])
            parts = self.reads("k$", kind, moved[0])
            if kept:
                self.lines.append("last(l$);")
                self.changed("l$", kind, kept[-1])
                parts += [('"/"', "/")] + self.reads("l$", kind, kept[-1])
            self.show("apart", parts)
            self.further("k$", kind, moved[0])
        elif path == "sort":
            # The order of whole values is none a script can rely on: the elements are read
            # into texts, which sort by their bytes.
            elems = self.make_list(kind, schema, src)
            n = len(elems)
            expr = c_join(self.reads("l$", kind, elems[0]))[0]
            collect = "list(o$); first(l$); for (i$, 1, %d) add(o$, %s); next(l$); end; sort(o$, 1, 1);" % (n, expr)

            def sorted_reads(what):
                self.lines.append(collect)
                texts = sorted((c_join(self.reads("l$", kind, e))[1] for e in elems), key=lambda t: t.encode())
                self.show(what, [('listtostr(o$, "|", "", "")', "|".join(texts))])
            self.lines.append("sort(l$, 1, 1);")
            sorted_reads("sorted")
            # Each element changed alike: what one holds must be its own.
            line, apply = self.change("l$", kind, _copy.deepcopy(elems[0]))
            self.lines.append("first(l$); for (i$, 1, %d) %s next(l$); end;" % (n, line))
            for e in elems:
                apply(e)
            sorted_reads("sorted changed")
            self.changed("s$", kind, src)
            self.show("source", self.reads("s$", kind, src))
        elif path in ("intoelem", "storeidx"):
            # The walk (or a store by index) puts each element it stands on (the value) into
            # the element the index names; the list variable keeps standing where it stood.
            # The index reads as one into an array while the variable stands on an element
            # holding an array: the element stood on holds a number or a text, and an array
            # is stored into another.
            elems = self.make_list(kind, schema, src) if path == "intoelem" else None
            count = r.randint(2, 3)
            j = r.randrange(count) if kind == "rec" else r.randrange(1, count)
            backward = self.chance(0.3)
            held = [r.choice(["0", '"%s"' % self.word()])] + [self.placeholder(kind, schema) for _ in range(count - 1)]
            self.lines.append("list(m$); add(m$, %s); first(m$);" % ", ".join(held))
            if path == "storeidx":
                value, source = src, "s$"
                if self.gen.on("composite_returns") and self.chance(0.4):
                    name, value = self.returner(kind, src)
                    source = "%s(s$)" % name
                self.lines.append("m$[%d] = %s; goto(m$, %d);" % (j, source, j))
                dv = _copy.deepcopy(value)
                self.show("stored by index", self.reads("m$", kind, dv))
                self.apart("m$", kind, dv, src)
                self.further("m$", kind, dv)
                return
            self.lines.append("%s (m$[%d], l$) end; goto(m$, %d);" % ("foreachrev" if backward else "foreach", j, j))
            last = 0 if backward else len(elems) - 1
            dv = _copy.deepcopy(elems[last])
            self.show("into element", self.reads("m$", kind, dv))
            self.changed("m$", kind, dv)
            self.lines.append("first(l$);" + " next(l$);" * last)
            if self.chance(0.7):
                self.changed("l$", kind, elems[last])
            self.show("apart", self.reads("m$", kind, dv) + [('"/"', "/")] + self.reads("l$", kind, elems[last]))
            self.further("m$", kind, dv)
        elif path == "intomember":
            # A walk over a list of structures of the nested member's make stores each into
            # that member of a copy; the copy's other members stay.
            self.lines.append("d$ = s$;")
            dv = _copy.deepcopy(src)
            self.lines.append('list(n$); struct(t$, "x", "y");')
            last = None
            for _ in range(r.randint(1, 3)):
                last = CRec([("x", "num", NUM(r.randint(0, 30))), ("y", "text", TXT(self.word()))])
                self.lines.append('t.x$ = %s; t.y$ = %s; add(n$, t$);' % (self.lit(last.get("x")), self.lit(last.get("y"))))
            self.lines.append("foreach (d.in$, n$) end;")
            dv.put("in", last)
            self.show("into member", self.reads("d$", kind, dv))
            self.apart("d$", kind, dv, src)
            self.further("d$", kind, dv)
        else:  # recindex, recwalk, recinto: a structure of texts and numbers into records of its fields
            fields = [f for f, _, _ in src.fields]
            rows = [[self.scalar() for _ in fields] for _ in range(r.randint(1, 3))]
            self.lines.append("struct(ar$, %s); tdim(ar$, %d); " % (", ".join('"%s"' % f for f in fields), len(rows))
                              + " ".join("%s[%d] = %s;" % (member("ar$", f), i, self.lit(c))
                                         for i, row in enumerate(rows) for f, c in zip(fields, row)))
            recs = CRecs(fields, rows)
            value, source = src, "s$"
            if self.gen.on("composite_returns") and self.chance(0.4):
                name, value = self.returner(kind, src)
                source = "%s(s$)" % name
            cells = [v for _, _, v in value.fields]
            if path == "recindex":
                i = r.randrange(len(rows))
                self.lines.append("ar$[%d] = %s;" % (i, source))
                rows[i] = list(cells)
            elif path == "recinto":
                # A walk over a list of such structures stores each into the record named.
                elems = self.make_list(kind, schema, src)
                i = r.randrange(len(rows))
                self.lines.append("foreach (ar$[%d], l$) end;" % i)
                rows[i] = [v for _, _, v in _copy.deepcopy(elems[-1]).fields]
            else:
                self.lines.append("foreach (w$, ar$) w$ = %s; end;" % source)
                for i in range(len(rows)):
                    rows[i] = list(cells)
            self.show("records", c_read("ar$", recs, "recs"))
            self.changed("s$", kind, src)
            self.show("apart", c_read("ar$", recs, "recs") + [('"/"', "/")] + self.reads("s$", kind, src))


def composite_case(gen, label, name):
    """A composite case of the shapes gen has on: a source kind, a path, the copy read,
    then copy and source changed apart and read, and the copy copied further."""
    r = gen.r
    b = CompositeBuilder(gen, label, name)
    roles = ["num", "list", "nest"] + [role for role, shape in COMPOSITE_ROLE_SHAPES.items() if gen.on(shape)]
    paths = ["assign", "param", "add", "ins", "walk", "listvar", "lcopy", "current", "storeback", "recindex",
             "pushpull", "storeidx"]
    paths += [path for path, shape in COMPOSITE_PATH_SHAPES.items() if gen.on(shape)]
    path = r.choice(paths)
    if path in ("recindex", "recwalk", "recinto"):
        kind = "rec"
        schema = b.schema(["num"])
    elif path == "mixed":
        kind, schema = "rec", b.schema(["list"] + r.sample([x for x in roles if x != "list"], r.randint(0, 2)))
    elif path == "intomember":
        kind, schema = "rec", b.schema(["nest"] + r.sample([x for x in roles if x != "nest"], r.randint(0, 2)))
    else:
        kind = r.choice(["rec", "rec", "rec", "arr", "recs"])
        schema = b.schema(r.sample(roles, r.randint(1, min(3, len(roles))))) if kind == "rec" else None
    src = b.make("s$", kind, schema)
    b.run_path(path, kind, schema, src)
    return CompositeCase(name, b.lines, b.helpers, b.out, 10 + 5 * b.shows)

# ---------------------------------------------------------------------------
# The generator.

TEXT_LETTERS = "ghijklmnopqrstuvwyz"  # never read as a number (no digits, hex letters or x)


class Scope:
    """What the code being generated may name: variables by kind, lists, objects."""

    def __init__(self, gen, proc, locals_, lists=(), objects=(), members=()):
        self.gen, self.proc = gen, proc
        self.locals = dict(locals_)  # name -> kind
        self.lists = dict(lists)  # list name -> item kind
        self.objects = list(objects)
        self.members = list(members)  # (name, kind) of the running object's members
        self.self_methods = []  # methods of the running object's class it may call
        self.loop_depth = 0
        self.fresh = 0

    def variables(self, kind):
        out = [Var("local", n, k) for n, k in self.locals.items() if k == kind]
        out += [Var("shared", n, k) for n, k in self.gen.shared.items() if k == kind]
        out += [Var("global", n, k) for n, k in self.gen.globals.items() if k == kind]
        out += [Var("member", n, k) for n, k in self.members if k == kind]
        for obj, cls in self.objects:
            out += [Var("objmember", n, k, obj) for n, k, _ in cls.members if k == kind]
        return out


def protect_arguments(args):
    """A parameter is bound from the variable an argument names once every argument is
    pushed, not from the value read then: keep a named variable from standing before a
    call that may change it."""
    for i, a in enumerate(args):
        if isinstance(a, Var) and any(b.has_call() for b in args[i + 1:]):
            args[i] = Bin("+", a, Num(0)) if a.kind == "n" else Join(a, Str(""))
    return args


class Generator:
    def __init__(self, rng, features=FEATURES):
        self.r = rng
        self.feat = frozenset(features)
        self.shared = {}
        self.globals = {}
        self.label = 0
        self.callable = []  # procs a new body may call (defined earlier, or forward)
        self.obj_funcs = []  # functions whose first parameter is an object
        self.by_name = []  # forcelink procs, for call()
        self.countdown = None  # forcelink function counting k0% down, for call() conditions
        self.index = 0  # number of the next proc's name
        self.composites = []  # composite cases: procedures of their own, put before the others
        self.composite_helpers = 0

    def on(self, feature):
        return feature in self.feat

    def chance(self, p):
        return self.r.random() < p

    def word(self, low=0):
        n = self.r.choice([0, 1, 1, 2, 2, 3, 4])
        return "".join(self.r.choice(TEXT_LETTERS) for _ in range(max(n, low)))

    def text_literal(self):
        if self.on("text_builtins") and self.chance(0.12):
            # Spaces for the trims, on either side or alone.
            w = self.word(1)
            return Str(self.r.choice([" " + w, w + " ", "  " + w + " ", "  ", w + " " + w]))
        return Str(self.word())

    def number_literal(self):
        c = self.r.random()
        if c < 0.7:
            return Num(self.r.randint(0, 12))
        if c < 0.85:
            return Num(-self.r.randint(1, 9))
        return Num(self.r.choice([0.5, 1.25, 2.5, -1.5, 0.1, 1e-7]))

    # -- expressions --

    def expr(self, kind, sc, depth):
        if kind == "n":
            return self.num_expr(sc, depth)
        return self.text_expr(sc, depth)

    def leaf(self, kind, sc):
        vs = sc.variables(kind)
        if vs and self.chance(0.6):
            return self.r.choice(vs)
        return self.number_literal() if kind == "n" else self.text_literal()

    def call_expr(self, kind, sc, depth):
        r = self.r
        cands = [p for p in self.callable if p.is_func and p.ret_kind == kind and p is not sc.proc
                 and not p.method_of and p is not getattr(sc.proc, "partner", None)]
        choices = []
        if cands:
            choices.append("func")
        meths = []
        for obj, cls in sc.objects:
            meths += [(obj, mm) for mm in cls.methods if mm.is_func and mm.ret_kind == kind]
        if meths:
            choices.append("method")
        objf = [p for p in self.obj_funcs if p.ret_kind == kind and p is not sc.proc] if sc.objects else []
        if objf:
            choices.append("objfunc")
        selfm = [mm for mm in sc.self_methods if mm.is_func and mm.ret_kind == kind]
        if selfm:
            choices.append("self")
        named = [p for p in self.by_name if p.is_func and p.ret_kind == kind and p is not sc.proc
                 and p is not getattr(sc.proc, "partner", None)]
        if named:
            choices.append("byname")
        if kind == "n" and self.on("eval_join") and depth < 3 and self.chance(0.1):
            return self.eval_expr(sc)
        if not choices:
            return None
        what = r.choice(choices)
        if what == "func":
            p = r.choice(cands)
            return Call(p, self.args(p, sc, depth))
        if what == "method":
            obj, p = r.choice(meths)
            return MethodCall(obj, p, self.args(p, sc, depth))
        if what == "objfunc":
            p = r.choice(objf)
            return Call(p, self.args(p, sc, depth))
        if what == "self":
            p = r.choice(selfm)
            return Call(p, self.args(p, sc, depth))
        if what == "byname":
            if kind == "n" and self.chance(0.1):
                return CallByName(None, [self.num_expr(sc, depth + 1)], "nosuch")
            p = r.choice(named)
            return CallByName(p, self.args(p, sc, depth))
        p = sc.proc
        return Call(p, self.args(p, sc, depth, recursing=True))

    def eval_stmts(self, sc):
        """Statements for eval or run: they name only '%' variables."""
        r = self.r
        out = []
        names = list(self.shared)
        if not self.on("eval_join"):
            # A text stored by eval may free one that a join further out still waits with.
            names = [n for n in names if self.shared[n] == "n"]
        for _ in range(r.randint(1, 2)):
            name = r.choice(names)
            v = Var("shared", name, self.shared[name])
            if v.kind == "n":
                out.append(Assign(v, Bin("+", v, Num(r.randint(1, 9)))))
            elif self.chance(0.5):
                out.append(Assign(v, self.text_literal()))
            else:
                out.append(Assign(v, Join(v, Str(self.word(1)))))
        if self.chance(0.2):
            name = r.choice(list(self.shared))
            out.append(Show(self.label_text(), [Var("shared", name, self.shared[name])]))
        return out

    def eval_expr(self, sc):
        r = self.r
        if self.chance(0.2):
            return Eval(self.eval_stmts(sc), 0, "run")
        return Eval(self.eval_stmts(sc), r.choice([0, 0, -1]))

    def args(self, p, sc, depth, recursing=False):
        out = []
        for i, (pname, pkind) in enumerate(p.params):
            if pkind == "o":
                out.append(ObjArg(self.r.choice(sc.objects)[0]))
                continue
            if i == 0 and getattr(p, "recursive", False):
                if recursing:
                    out.append(Bin("-", Var("local", "d%", "n"), Num(1)))
                else:
                    out.append(Num(self.r.randint(0, 3)))
                continue
            out.append(self.expr(pkind, sc, depth + 1))
        return protect_arguments(out)

    def sought(self):
        return Str(self.r.choice(TEXT_LETTERS) + (self.r.choice(TEXT_LETTERS) if self.chance(0.3) else ""))

    def extra_num(self, sc, depth):
        r = self.r
        opts = []
        if self.on("text_builtins"):
            opts += ["rpos", "cpos", "npos"]
        if self.on("conversions"):
            opts += ["int", "int", "toint", "div", "div"]
        if not opts:
            return None
        what = r.choice(opts)
        if what == "rpos":
            sought = self.sought() if self.chance(0.8) else self.text_expr(sc, depth + 2)
            return Builtin("rpos", [sought, self.text_expr(sc, depth + 1)])
        if what == "cpos":
            return Builtin("cpos", [self.sought(), self.text_expr(sc, depth + 1)])
        if what == "npos":
            return Builtin("npos", [self.sought(), self.text_expr(sc, depth + 1), Num(r.randint(0, 2))])
        if what == "int":
            c = r.random()
            if c < 0.35:
                inner = Builtin("str", [self.num_expr(sc, depth + 1)])
            elif c < 0.7:
                inner = Join(self.num_expr(sc, depth + 2), self.num_expr(sc, depth + 2))
            else:
                inner = self.text_expr(sc, depth + 1)
            return Builtin("int", [inner])
        if what == "toint":
            return Builtin("ToInt", [self.num_expr(sc, depth + 1)])
        return Bin("/", self.num_expr(sc, depth + 1), Num(r.choice([2, 3, 4, 8, 0.5, -3, 7])))

    def extra_text(self, sc, depth):
        r = self.r
        opts = []
        if self.on("text_builtins"):
            opts += ["upper", "lower", "capitalize", "swapcase", "reverse", "trim", "ltrim", "rtrim",
                     "lpad", "rpad", "mid"]
        if self.on("conversions"):
            opts += ["str", "plus", "plus"]
        if not opts:
            return None
        what = r.choice(opts)
        if what in ("lpad", "rpad"):
            fill = Str(r.choice("*_#gh")) if self.chance(0.7) else Num(r.choice([42, 95, 103]))
            return Builtin(what, [self.text_expr(sc, depth + 1), fill, Num(r.randint(-1, 3))])
        if what == "mid":
            return Builtin("mid", [self.text_expr(sc, depth + 1), Num(r.randint(-2, 4)),
                                   Num(r.choice([-1, -1, 0, 1, 2, 5]))])
        if what == "str":
            return Builtin("str", [self.num_expr(sc, depth + 1)])
        if what == "plus":
            c = r.random()
            if c < 0.4:
                left = self.text_expr(sc, depth + 1)
            elif c < 0.7:
                left = Builtin("str", [self.num_expr(sc, depth + 1)])
            else:
                left = Join(self.num_expr(sc, depth + 2), Str(""))
            c = r.random()
            if c < 0.3:
                right = self.number_literal()
            elif c < 0.55:
                right = self.num_expr(sc, depth + 1)
            elif c < 0.8:
                right = self.text_literal()
            else:
                right = Builtin("str", [self.num_expr(sc, depth + 1)])
            # Joined to a text: the sum is printed, a text stays one.
            return Join(Str("<"), MixedPlus(left, right))
        return Builtin(what, [self.text_expr(sc, depth + 1)])

    def num_expr(self, sc, depth):
        r = self.r
        if depth > 3:
            return self.leaf("n", sc)
        if self.feat and depth < 3 and self.chance(0.1):
            e = self.extra_num(sc, depth)
            if e is not None:
                return e
        c = r.random()
        if c < 0.25:
            return self.leaf("n", sc)
        if c < 0.45:
            op = r.choice(["+", "-", "*", "+", "-"])
            if op == "*":
                return Bin("*", self.num_expr(sc, depth + 1), self.number_literal())
            return Bin(op, self.num_expr(sc, depth + 1), self.num_expr(sc, depth + 1))
        if c < 0.52:
            return Bin(r.choice(["mod", "div"]), self.num_expr(sc, depth + 1),
                       r.choice([self.number_literal(), self.num_expr(sc, depth + 1)]))
        if c < 0.62:
            return Bin(r.choice(["<", "<=", ">", ">=", "==", "<>"]), self.num_expr(sc, depth + 1),
                       self.num_expr(sc, depth + 1))
        if c < 0.67:
            if r.random() < 0.3:
                return Not(self.num_expr(sc, depth + 1))
            return Bin(r.choice(["and", "or"]), self.num_expr(sc, depth + 1), self.num_expr(sc, depth + 1))
        if c < 0.72:
            return TextCmp(r.choice(["==", "<>", "<", ">"]), self.text_expr(sc, depth + 1),
                           self.text_expr(sc, depth + 1))
        if c < 0.78:
            if r.random() < 0.5:
                return Builtin("length", [self.text_expr(sc, depth + 1)])
            return Builtin("pos", [self.text_expr(sc, depth + 2), self.text_expr(sc, depth + 1)])
        if c < 0.81 and sc.lists:
            return ListCount(r.choice(list(sc.lists)))
        call = self.call_expr("n", sc, depth)
        if call is not None:
            return call
        return self.leaf("n", sc)

    def text_expr(self, sc, depth):
        r = self.r
        if depth > 3:
            return self.leaf("t", sc)
        if self.feat and depth < 3 and self.chance(0.15):
            e = self.extra_text(sc, depth)
            if e is not None:
                return e
        c = r.random()
        if c < 0.3:
            return self.leaf("t", sc)
        if c < 0.6:
            left = self.expr(r.choice("nt"), sc, depth + 1)
            right = self.expr(r.choice("nt"), sc, depth + 1)
            if r.random() < 0.3:
                # A variable joined with a call that may store into it.
                vs = sc.variables("t") + sc.variables("n")
                if vs:
                    left = r.choice(vs)
                call = self.call_expr(r.choice("nt"), sc, depth + 1)
                if call is not None:
                    right = call
            return Join(left, right)
        if c < 0.68:
            return Builtin("mid", [self.text_expr(sc, depth + 1), Num(r.randint(0, 4)), Num(r.randint(0, 4))])
        call = self.call_expr("t", sc, depth)
        if call is not None:
            return call
        return self.leaf("t", sc)

    def cond(self, sc):
        r = self.r
        c = r.random()
        opts = []
        if self.on("builtin_stmts"):
            opts += ["builtin"]
        if self.on("call_cond") and self.by_name:
            opts += ["byname"]
        if self.on("eval"):
            opts += ["eval"]
        if c < 0.12 and opts:
            # The whole condition a built-in's, call()'s or eval's result.
            what = r.choice(opts)
            if what == "builtin":
                name = r.choice(["length", "pos", "rpos"])
                if name == "length":
                    return Builtin("length", [self.text_expr(sc, 2)])
                return Builtin(name, [self.sought(), self.text_expr(sc, 2)])
            if what == "byname":
                named = [p for p in self.by_name if p is not sc.proc
                         and p is not getattr(sc.proc, "partner", None) and p.ret_kind != "t"]
                if named and self.chance(0.85):
                    p = r.choice(named)
                    return CallByName(p, self.args(p, sc, 1))
                return CallByName(None, [Num(1)], "nosuch")
            return Eval(self.eval_stmts(sc), r.choice([0, -1]))
        if c < 0.25:
            call = self.call_expr("n", sc, 1)
            if isinstance(call, CallByName) and not self.on("call_cond"):
                call = None
            if call is not None:
                return call  # the whole condition a call's result
        if c < 0.35:
            vs = sc.variables("n")
            if vs:
                return r.choice(vs)
        return Bin(r.choice(["<", "<=", ">", ">=", "==", "<>"]), self.num_expr(sc, 2), self.num_expr(sc, 2))

    # -- statements --

    def assignable(self, kind, sc):
        vs = [v for v in sc.variables(kind) if not (v.cat == "local" and v.name == "d%")]
        vs = [v for v in vs if not (v.cat == "local" and v.name in [p for p, _ in (sc.proc.params if sc.proc else [])]
                                    and self.chance(0.7))]
        return vs

    def new_local(self, sc, kind):
        sc.fresh += 1
        name = "%s%d$" % ("t" if kind == "t" else "v", sc.fresh)
        return name

    def label_text(self):
        self.label += 1
        return "L%d " % self.label

    def bare_call(self, sc):
        """A call whose result, if any, is dropped: of any kind the scope may make."""
        r = self.r
        kinds = []
        procs = [p for p in self.callable if not p.method_of and p is not sc.proc
                 and p is not getattr(sc.proc, "partner", None)]
        if procs:
            kinds.append("proc")
        meths = [(o, mm) for o, cls in sc.objects for mm in cls.methods]
        if sc.proc is not None and sc.proc.is_func and not self.on("method_stmt_in_func"):
            # Inside a function only procedure methods, when function methods are left out.
            meths = [(o, mm) for o, mm in meths if not mm.is_func]
        if meths:
            kinds += ["method", "method"]
        objf = [p for p in self.obj_funcs if p is not sc.proc] if sc.objects else []
        if objf:
            kinds.append("objfunc")
        if sc.self_methods:
            kinds += ["self", "self"]
        named = [p for p in self.by_name if p is not sc.proc and p is not getattr(sc.proc, "partner", None)]
        if named:
            kinds.append("byname")
        if self.on("builtin_stmts"):
            kinds.append("builtin")
        if self.on("eval"):
            kinds.append("eval")
        if not kinds:
            return None
        if set(kinds) <= {"proc", "method"} and not sc.self_methods and not self.feat:
            # Without the added shapes: a procedure when there is one, else a method.
            what = "proc" if procs else "method"
        else:
            what = r.choice(kinds)
        if what == "proc":
            p = r.choice(procs)
            return Call(p, self.args(p, sc, 1))
        if what == "method":
            o, mm = r.choice(meths)
            return MethodCall(o, mm, self.args(mm, sc, 1))
        if what == "objfunc":
            p = r.choice(objf)
            return Call(p, self.args(p, sc, 1))
        if what == "self":
            p = r.choice(sc.self_methods)
            return Call(p, self.args(p, sc, 1))
        if what == "byname":
            p = r.choice(named)
            return CallByName(p, self.args(p, sc, 1))
        if what == "builtin":
            name = r.choice(["upper", "length", "pos", "trim", "str", "reverse"])
            if name == "pos":
                return Builtin("pos", [self.sought(), self.text_expr(sc, 2)])
            if name == "str":
                return Builtin("str", [self.num_expr(sc, 2)])
            return Builtin(name, [self.text_expr(sc, 2)])
        return Eval(self.eval_stmts(sc), r.choice([0, -1]))

    def extra_stmt(self, sc, depth):
        r = self.r
        opts = []
        if self.on("text_builtins"):
            opts += ["edit", "edit"]
        if self.on("builtin_stmts") and self.on("text_builtins"):
            opts += ["drain"]
        if self.on("call_cond") and self.countdown is not None and self.countdown is not sc.proc:
            opts += ["callwhile"]
        if self.on("eval_join"):
            opts += ["evaljoin", "evaljoin"]
        if self.on("object_params") and sc.objects:
            opts += ["objcall"]
        if self.on("self_calls") and sc.self_methods:
            opts += ["selfwhile"]
        # Structures are '$' locals of the running call; a method's '$' names are its object's.
        plain_scope = sc.proc is None or sc.proc.method_of is None
        if self.on("record_walks") and plain_scope:
            opts += ["records", "records", "memberwalk"]
        if self.on("view_walks") and plain_scope:
            opts += ["viewwalk"]
        if self.on("slot_loop_vars") and plain_scope:
            opts += ["slotloop", "slotloop"]
        if self.on("struct_copies") and plain_scope:
            opts += ["copies", "copies"]
        if self.on("evalstring"):
            opts += ["evalstring", "evalstring"]
        if self.on("composites"):
            opts += ["composite", "composite"]
        if self.on("element_stores") and plain_scope:
            opts += ["elements", "elements"]
        if not opts:
            return None
        what = r.choice(opts)
        if what in ("records", "memberwalk", "viewwalk", "slotloop", "copies", "evalstring"):
            return self.structure_stmt(what, sc)
        if what == "elements":
            return self.element_stores(sc)
        if what == "composite":
            case = composite_case(self, self.label_text(), "p%d" % (700 + len(self.composites)))
            self.composites.append(case)
            return [case]
        if what == "edit":
            targets = [v for v in self.assignable("t", sc) if v.cat != "objmember"]
            if not targets:
                return None
            v = r.choice(targets)
            op = r.choice(["delete", "insert", "replace"])
            if op == "delete":
                return [Edit(op, v, [Num(r.randint(-1, 4)), Num(r.randint(-1, 3))])]
            if op == "insert":
                return [Edit(op, v, [self.text_literal(), Num(r.randint(-2, 5))])]
            return [Edit(op, v, [self.sought(), self.text_literal()])]
        if what == "drain":
            # A built-in's result as the whole WHILE condition, moved on by the body.
            name = self.new_local(sc, "t")
            n = self.new_local(sc, "n")
            v, k = Var("local", name, "t"), Var("local", n, "n")
            e = self.text_expr(sc, 1)
            sc.locals[name], sc.locals[n] = "t", "n"
            body = [Edit("delete", v, [Num(0), Num(r.randint(1, 2))]), Step(k, "++")]
            return [Assign(v, e), Assign(k, Num(0)), While(Builtin("length", [v]), body),
                    Show(self.label_text(), [k, Str(" "), v])]
        if what == "callwhile":
            k = Var("shared", "k0%", "n")
            n = self.new_local(sc, "n")
            w = Var("local", n, "n")
            sc.locals[n] = "n"
            body = [Step(w, "++")]
            if self.chance(0.4):
                body += self.block(sc, 3, 1)
            return [Assign(k, Num(r.randint(0, 3))), Assign(w, Num(0)),
                    While(CallByName(self.countdown, []), body), Show(self.label_text(), [w])]
        if what == "evaljoin":
            # A '%' name read by a join or a built-in that waits while eval or run stores
            # a new text into it.
            texts = [n for n, k in self.shared.items() if k == "t"]
            name = r.choice(texts)
            g = Var("shared", name, "t")
            stmts = [Assign(g, Str(self.word(1)) if self.chance(0.5) else Join(g, Str(self.word(1))))]
            if self.chance(0.3):
                stmts += self.eval_stmts(sc)
            ev = Eval(stmts, r.choice([0, 0, -1])) if self.chance(0.8) else Eval(stmts, 0, "run")
            c = r.random()
            if c < 0.4:
                targets = self.assignable("t", sc)
                if targets:
                    return [Assign(r.choice(targets), Join(g, ev)), Show(self.label_text(), [g])]
            if c < 0.7:
                return [Show(self.label_text(), [Join(Str(self.word(1)), Join(g, ev)), Str(" "), g])]
            return [Show(self.label_text(), [g, ev, Str(" "), g])]
        if what == "objcall":
            return self.object_call_stmt(sc, depth)
        # A method counting its own object down as the whole WHILE condition.
        down = sc.self_methods[0]
        n = self.new_local(sc, "n")
        w = Var("local", n, "n")
        sc.locals[n] = "n"
        body = [Step(w, "++")]
        if self.chance(0.4):
            body += self.block(sc, 3, 1)
        return [Assign(Var("member", down.counter, "n"), Num(r.randint(0, 3))), Assign(w, Num(0)),
                While(Call(down, []), body), Show(self.label_text(), [w])]

    def fresh_names(self, sc, count):
        return [self.new_local(sc, "n") for _ in range(count)]

    def view_walk(self, sc):
        r = self.r
        kinds = ["pairs", "numbers", "texts", "split"] + (["struct"] if self.on("view_walk_structs") else [])
        kinds += ["records", "records"] if self.on("view_walk_records") else []
        kind = r.choice(kinds)
        if kind == "records":
            return self.record_list_walk(sc)
        if kind == "pairs":
            name, res, inner, acc = self.fresh_names(sc, 4)
            pairs = [(r.randint(0, 40), self.word(1)) for _ in range(r.randint(1, 3))]
            in_list = self.chance(0.5)
            store = in_list and self.on("view_walk_pair_stores") and self.chance(0.6)
            return ViewWalk(self.label_text(), name, res, inner, acc, pairs, r.randint(1, 9), in_list,
                            in_list and self.chance(0.5),
                            (r.randrange(len(pairs)), r.randint(0, 40), self.word(1)) if store else None)
        names = dict(zip(("list", "res", "inner", "acc", "walker", "counter", "made"), self.fresh_names(sc, 7)))
        size = r.randint(2, 3)
        if kind == "struct":
            types = [r.choice("nt") for _ in range(size)]
        else:
            types = ["n" if kind == "numbers" else "t"] * size
        makers = [("n", r.randint(1, 9), r.randint(-5, 20)) if k == "n" else ("t", self.word(1), None) for k in types]
        in_walk = self.chance(0.4)
        if in_walk:
            elems = [[NUM(a * c + b) if k == "n" else TXT(a + number_to_text(c)) for k, a, b in makers]
                     for c in range(1, r.randint(1, 3) + 1)]
        else:
            elems = [[NUM(r.randint(-5, 40)) if k == "n" else TXT(self.word(1)) for k in types]
                     for _ in range(r.randint(1, 3))]
        ops = []
        before = r.randint(0, 2)
        # The kinds of the copy's slots and of the element's, which part after a store; dim
        # and redim give either its own count of slots.
        kinds = {"view": list(types), "owner": list(types)}
        resizes = kind != "struct" and self.on("view_walk_resizes")
        for i in range(before + 1 + r.randint(1, 3)):
            sizes = {k: len(v) for k, v in kinds.items()}
            if i == before:
                ops.append(("inner", None, self.inner_ops(kinds["view"], sizes)))
                continue
            through = r.choice(["view", "view", "owner"])
            if resizes and self.chance(0.25):
                # The element keeps at least the slots the last walk reads.
                low = 1 if through == "view" else sizes["owner"]
                form, n = r.choice(["dim", "redim"]), r.randint(low, sizes[through] + 1)
                ops.append((form, (through, None), n))
                slot_kinds = kinds[through]
                slot_kinds[:] = ["n"] * n if form == "dim" else (slot_kinds + ["n"])[:n]
                continue
            where = (through, r.randrange(sizes[through]))
            if self.chance(0.3):
                ops.append(("read", where, None))
            else:
                slot_kinds = kinds[where[0]]
                op, slot_kinds[where[1]] = self.view_store(slot_kinds[where[1]], where, sizes)
                ops.append(op)
        after = None
        if resizes:
            if self.chance(0.25):
                ops.append(("free", ("view", None), None))
            else:
                # After the walk its result keeps the last element's copy.
                after = list(range(len(kinds["view"])))
        last = [(r.choice(["view", "owner"]), i) for i in range(size)]
        return ElementViewWalk(self.label_text(), names, kind, makers, elems, in_walk, ops, last, after)

    def record_list_walk(self, sc):
        r = self.r
        names = dict(zip(("list", "res", "inner", "acc", "made"), self.fresh_names(sc, 5)))
        fields, records = r.randint(2, 3), r.randint(1, 3)
        size = fields * records
        elems = [[NUM(r.randint(-9, 40)) for _ in range(size)] for _ in range(r.randint(1, 3))]
        by_cursor = self.chance(0.35)
        column = not by_cursor and self.chance(0.3)

        def store(where):
            form = r.choice(["set", "from", "from", "add", "mul", "step", "sum"])
            if form == "set":
                operand = r.randint(-9, 60)
            elif form == "from":
                through = r.choice(["view", "owner"] + (["inner"] if where[0] == "inner" else []))
                source = (through, r.randrange(fields if through == "inner" else size))
                operand = (source, r.randint(-5, 9))
            elif form in ("add", "sum"):
                operand = r.randint(-5, 9)
            elif form == "mul":
                operand = r.randint(2, 3)
            else:
                operand = r.choice(["++", "--"])
            return (form, where, operand)

        def some(inner):
            if inner and self.chance(0.6):
                where = ("inner", r.randrange(fields))
            else:
                where = (r.choice(["view", "view", "owner"]), r.randrange(size))
            return ("read", where, None) if self.chance(0.35) else store(where)

        ops = []
        before = r.randint(0, 2)
        for i in range(before + 1 + r.randint(1, 3)):
            if i == before:
                ops.append(("inner", None, [some(True) for _ in range(r.randint(1, 3))]))
            else:
                ops.append(some(False))
        last = [(r.choice(["view", "owner"]), i) for i in range(size)]
        return RecordListWalk(self.label_text(), names, fields, records, elems, by_cursor, column, ops,
                              self.chance(0.4), last)

    def slot_loop(self, sc):
        r = self.r
        names = dict(zip(("box", "res", "acc", "walked"), self.fresh_names(sc, 4)))
        walks = not self.chance(0.5)
        containers = ["array", "listidx", "listrecord"]
        if not walks or self.on("slot_walk_members"):
            containers += ["member", "listmember"]
        container = r.choice(containers)
        n = {"array": 3, "listidx": 3, "member": 2, "listmember": 3, "listrecord": 4}[container]
        n = r.randint(2, n) if container in ("array", "listidx", "member", "listmember") else r.choice([2, 4])
        init = [r.randint(-9, 40) for _ in range(n)]
        slot = r.randrange(n)
        walk = container.startswith("list") and self.chance(0.5)
        through = r.choice(["owner", "view"]) if walk else "owner"
        if not walks:
            start = r.randint(-3, 6)
            limit = start + r.randint(-4, 4)
            step = None if self.chance(0.5) else r.choice([1, 2, -1, -2, 3])
            up = (step if step is not None else (-1 if limit < start else 1)) > 0
            bump = r.randint(1, 2) if up and self.chance(0.3) else 0
            loop = ("for", start, limit, step, bump)
        else:
            texts = container != "listrecord" and self.chance(0.6)
            values = [TXT(self.word(1)) if texts and self.chance(0.6) else NUM(r.randint(-9, 40))
                      for _ in range(r.randint(1, 4))]
            loop = ("foreach", self.chance(0.4), values)
        return SlotLoop(self.label_text(), names, container, init, slot, loop, walk, through)

    def view_store(self, kind, where, sizes, sums=True):
        """A store into the slot at where, by a form the slot's kind ("n", "t", or None
        for slots of both kinds) allows, and the kind it leaves there; without sums, no
        compound store of a number. sizes holds the slot count through "view" and "owner"."""
        r = self.r
        compounds = {"n": ["add", "mul", "step", "sum"] if sums else [], "t": ["append"]}
        form = r.choice(["set", "set", "join", "join"] + compounds.get(kind, []))
        if form == "set":
            operand = r.randint(-5, 30) if self.chance(0.5) else self.word(1)
            kind = "n" if isinstance(operand, int) else "t"
        elif form == "join":
            through = r.choice(["view", "owner"])
            source = r.choice([where, (through, r.randrange(sizes[through]))])
            operand, kind = (source, r.choice(["!", self.word(1)])), "t"
        elif form in ("add", "sum"):
            operand = r.randint(-5, 9)
        elif form == "mul":
            operand = r.randint(2, 3)
        elif form == "append":
            operand = self.word(1)
        else:
            operand = r.choice(["++", "--"])
        return (form, where, operand), kind

    def inner_ops(self, types, sizes):
        """The inner walk's statements: each runs on every slot in turn, so a store must fit
        the kind of every slot, and leaves them all of one kind."""
        r = self.r
        here = ("inner", None)
        ops = []
        for _ in range(r.randint(1, 3)):
            if self.chance(0.35):
                through = r.choice(["view", "owner"])
                ops.append(("read", r.choice([here, here, (through, r.randrange(sizes[through]))]), None))
                continue
            op, kind = self.view_store(types[0] if len(set(types)) == 1 else None, here, sizes,
                                       self.on("view_walk_inner_sums"))
            types[:] = [kind] * len(types)
            ops.append(op)
        return ops

    def structure_stmt(self, what, sc):
        r = self.r
        if what == "records":
            arr, res, acc, nested = self.fresh_names(sc, 4)
            vals = [r.randint(-20, 40) for _ in range(r.randint(1, 4))]
            return [RecordWalk(self.label_text(), arr, res, acc, vals, r.randint(-3, 4), r.randint(-9, 9),
                               self.chance(0.35), self.chance(0.3), r.randrange(len(vals)),
                               nested if self.chance(0.5) else None)]
        if what == "memberwalk":
            struct, res, acc = self.fresh_names(sc, 3)
            vals = [r.randint(-20, 40) for _ in range(r.randint(1, 4))]
            return [MemberWalk(self.label_text(), struct, res, acc, vals, self.chance(0.3))]
        if what == "viewwalk":
            return [self.view_walk(sc)]
        if what == "slotloop":
            return [self.slot_loop(sc)]
        if what == "copies":
            a, b, c, d = (r.randint(-9, 60) for _ in range(4))
            path = r.choice(["assign", "list", "param", "deep"])
            return [StructCopy(self.label_text(), self.label_text(), path, self.fresh_names(sc, 4), a, b, c, d)]
        # evalstring: pieces of text, expressions, stores and calls of no value.
        counters = [n for n, k in self.shared.items() if k == "n"]
        pieces = []
        for _ in range(r.randint(1, 4)):
            c = r.random()
            if c < 0.25:
                pieces.append(("text", self.word(1)))
            elif c < 0.5 and counters:
                pieces.append(("expr", Bin(r.choice("+-*"), Var("shared", r.choice(counters), "n"),
                                           Num(r.randint(0, 9)))))
            elif c < 0.7:
                pieces.append(("set", "e0%", r.randint(-5, 50)))
                if self.chance(0.5):
                    pieces.append(("expr", Bin("+", SharedRead("e0%"), Num(r.randint(0, 9)))))
            else:
                pieces.append(("free",))
        ev = EvalString(pieces)
        around = [self.leaf_literal(r.choice("nt")) for _ in range(2)]
        c = r.random()
        if c < 0.5:
            return [Show(self.label_text(), [around[0], ev, around[1]])]
        name = self.new_local(sc, "t")
        sc.locals[name] = "t"
        t = Var("local", name, "t")
        return [Assign(t, Join(around[0], Join(ev, around[1]))), Show(self.label_text(), [t])]

    def element_stores(self, sc):
        """Arrays of numbers and stores into their elements whose indexes read other arrays
        (and the stored array), nest brackets, call functions and store into a counter."""
        r = self.r
        if self.on("element_resizes") and self.chance(0.4):
            return [self.element_resize()]
        size = r.randint(2, 4)
        perms = self.fresh_names(sc, r.randint(1, 2))
        targets = self.fresh_names(sc, r.randint(1, 2))
        counter = self.new_local(sc, "n")
        arrays = []
        for name in perms:
            values = list(range(size))
            r.shuffle(values)
            arrays.append((name, 1, values))
        dims = {}
        for name in targets:
            dims[name] = 2 if self.chance(0.3) else 1
            values = [r.randint(-3, 9) for _ in range(size ** dims[name])] if self.chance(0.5) else None
            arrays.append((name, dims[name], values))

        store_values = self.on("element_store_values")

        def store_value(depth):
            # A store into an element of a target or of a permutation array (which then
            # stays a permutation: the value stored is the one the element held, at an
            # index without side effects), used as a value.
            if self.chance(0.25):
                name = r.choice(perms)
                i = r.randrange(size)
                return ElementStoreValue(name, [Num(i)], "=", ElementRead(name, [Num(i)]))
            name = r.choice(targets)
            indexes = [index(depth + 1) for _ in range(dims[name])]
            op = r.choice(["=", "+=", "-=", "*=", "|=", "&=", "^=", "++", "--"])
            if op in ("++", "--"):
                return ElementStoreValue(name, indexes, op, None)
            if op == "*=":
                rhs = self.number_literal()
            elif op in ("|=", "&=", "^="):
                rhs = Num(r.randint(0, 15))
            elif self.chance(0.3) and depth < 2:
                rhs = Bin(r.choice("+-"), store_value(depth + 1), self.num_expr(sc, 2))
            else:
                rhs = self.num_expr(sc, 2)
            return ElementStoreValue(name, indexes, op, rhs)

        def index(depth):
            # A number below size.
            c = r.random()
            if depth > 2 or c < 0.2:
                return Num(r.randrange(size))
            if c < 0.5:
                return ElementRead(r.choice(perms), [index(depth + 1)])
            if c < 0.62:
                call = self.call_expr("n", sc, 2)
                if call is not None:
                    return in_range(call, size)
            if c < 0.72:
                return in_range(StoreValue(counter, r.choice(["+=", "-="]), r.randint(1, 3)), size)
            if c < 0.82 and store_values:
                return in_range(store_value(depth + 1), size)
            if c < 0.9:
                name = r.choice(targets)
                return in_range(ElementRead(name, [index(depth + 1) for _ in range(dims[name])]), size)
            return in_range(Bin(r.choice("+-"), index(depth + 1), self.num_expr(sc, 3)), size)

        stores = []
        for _ in range(r.randint(2, 6)):
            name = r.choice(targets)
            indexes = [index(0) for _ in range(dims[name])]
            op = r.choice(["=", "+=", "-=", "*=", "++", "--"])
            if op in ("++", "--"):
                stores.append((name, indexes, op, None))
                continue
            rhs = self.number_literal() if op == "*=" else self.num_expr(sc, 2)
            if self.chance(0.5):
                other = r.choice(targets)
                rhs = Bin(r.choice("+-"), ElementRead(other, [index(1) for _ in range(dims[other])]), rhs)
            if store_values and op != "*=" and self.chance(0.4):
                rhs = Bin(r.choice("+-"), store_value(1), rhs)
            stores.append((name, indexes, op, rhs))
        return [ElementStores(self.label_text(), size, arrays, counter, stores)]

    def element_resize(self):
        """A compound store (mostly bitwise) into an element whose right side grows, shrinks
        or frees the array, or an editing built-in given an element to write."""
        r = self.r
        label = self.label_text()
        if self.chance(0.5):
            size = r.randint(2, 5)
            values = [r.randint(0, 15) for _ in range(size)]
            op = r.choice(["|=", "^=", "&=", "|=", "^=", "&=", "=", "+=", "-=", "*="])
            return ElementResizeStore(label, values, r.randint(1, size - 1), op, r.randint(1, 3), r.randint(0, 15))
        texts = [self.word() for _ in range(r.randint(2, 4))]
        index = r.randrange(len(texts))
        op = r.choice(["replace", "insert", "delete", "sprintf"])
        if op == "replace":
            sought = texts[index][:1] or "a"
            args = [sought, self.word()]
        elif op == "insert":
            args = [self.word(), r.randint(-1, 5)]
        elif op == "delete":
            args = [r.randint(-1, 4), r.randint(-1, 3)]
        else:
            args = [r.randint(-9, 99), self.word()]
        return ElementEditCall(label, "z95$", texts, index, op, args)

    def object_call_stmt(self, sc, depth):
        """A method of an object in scope called bare, as the whole IF condition, as the
        whole WHILE condition, or for its value."""
        r = self.r
        obj, cls = r.choice(sc.objects)
        c = r.random()
        if c < 0.35:
            meths = list(cls.methods)
            if sc.proc is not None and sc.proc.is_func and not self.on("method_stmt_in_func"):
                meths = [mm for mm in meths if not mm.is_func]
            if meths:
                mm = r.choice(meths)
                return [CallStmt(MethodCall(obj, mm, self.args(mm, sc, 1)))]
        if c < 0.6:
            meths = [mm for mm in cls.methods if mm.is_func]
            mm = r.choice(meths)
            then = self.block(sc, depth + 1, 1)
            other = self.block(sc, depth + 1, 1) if self.chance(0.5) else []
            return [If(MethodCall(obj, mm, self.args(mm, sc, 1)), then, other)]
        if c < 0.8:
            down = cls.countdown
            n = self.new_local(sc, "n")
            w = Var("local", n, "n")
            sc.locals[n] = "n"
            return [Assign(Var("objmember", down.counter, "n", obj), Num(r.randint(0, 3))), Assign(w, Num(0)),
                    While(MethodCall(obj, down, []), [Step(w, "++")]), Show(self.label_text(), [w])]
        kind = r.choice("nt")
        call = None
        meths = [mm for mm in cls.methods if mm.is_func and mm.ret_kind == kind]
        if meths:
            mm = r.choice(meths)
            call = MethodCall(obj, mm, self.args(mm, sc, 1))
        if call is None:
            return []
        name = self.new_local(sc, kind)
        sc.locals[name] = kind
        return [Assign(Var("local", name, kind), call)]

    def stmt(self, sc, depth, budget):
        r = self.r
        if self.feat and depth <= 2 and self.chance(0.15):
            s = self.extra_stmt(sc, depth)
            if s:
                return s
        c = r.random()
        if depth > 2:
            c = r.random() * 0.45
        if c < 0.16:
            kind = r.choice("nt")
            targets = self.assignable(kind, sc)
            if targets and r.random() < 0.7:
                return [Assign(r.choice(targets), self.expr(kind, sc, 1))]
            # A new local, named once its value is made.
            name = self.new_local(sc, kind)
            e = self.expr(kind, sc, 1)
            sc.locals[name] = kind
            return [Assign(Var("local", name, kind), e)]
        if c < 0.22:
            targets = self.assignable("n", sc)
            if targets:
                t = r.choice(targets)
                if r.random() < 0.5:
                    return [Step(t, r.choice(["++", "--"]))]
                op = r.choice(["+=", "-=", "*="])
                e = self.number_literal() if op == "*=" else self.num_expr(sc, 2)
                return [Compound(t, op, e)]
        if c < 0.34:
            n = r.randint(1, 3)
            return [Show(self.label_text(), [self.expr(r.choice("nt"), sc, 1) for _ in range(n)])]
        if c < 0.42:
            call = self.bare_call(sc)
            if call is not None:
                return [CallStmt(call)]
        if c < 0.55:
            then = self.block(sc, depth + 1, 2)
            other = self.block(sc, depth + 1, 2) if r.random() < 0.5 else []
            return [If(self.cond(sc), then, other)]
        if c < 0.63:
            return self.for_loop(sc, depth)
        if c < 0.69:
            return self.while_loop(sc, depth)
        if c < 0.75:
            sel = self.num_expr(sc, 2)
            labels = list(range(0, 6))
            r.shuffle(labels)
            arms = []
            for i in range(r.randint(1, 3)):
                ls = sorted(labels[i * 2: i * 2 + r.randint(1, 2)])
                if ls:
                    arms.append(([float(l) for l in ls], self.simple_stmt(sc)))
            default = self.simple_stmt(sc) if r.random() < 0.6 else None
            return [Case(sel, arms, default)]
        if c < 0.86:
            return self.list_work(sc, depth)
        return [Show(self.label_text(), [self.expr(r.choice("nt"), sc, 1)])]

    def simple_stmt(self, sc):
        r = self.r
        c = r.random()
        if c < 0.5:
            return Show(self.label_text(), [self.expr(r.choice("nt"), sc, 2)])
        targets = self.assignable("n", sc)
        if targets:
            return Assign(r.choice(targets), self.num_expr(sc, 2))
        return Show(self.label_text(), [self.expr(r.choice("nt"), sc, 2)])

    def top_block(self, sc, depth, size):
        out = []
        for _ in range(self.r.randint(1, size)):
            out += self.stmt(sc, depth, size)
        return out

    def block(self, sc, depth, size):
        # A local or list made inside a nested block is not named after it: the block may
        # not run.
        saved_locals, saved_lists = dict(sc.locals), dict(sc.lists)
        out = self.top_block(sc, depth, size)
        sc.locals, sc.lists = saved_locals, saved_lists
        return out

    def loop_var(self, sc):
        if self.chance(0.2) and self.gen_shared_counter:
            name = self.r.choice(self.gen_shared_counter)
            return Var("shared", name, "n")
        name = self.new_local(sc, "n")
        sc.locals[name] = "n"
        return Var("local", name, "n")

    def for_loop(self, sc, depth):
        r = self.r
        var = self.loop_var(sc)
        start = Num(r.randint(-2, 4))
        limit = Num(r.randint(-2, 5))
        step = None
        if r.random() < 0.4:
            step = Num(r.choice([1, 2, 3, -1, -2, 0.5]))
        body = self.block(sc, depth + 1, 2)
        body = [s for s in body if not (isinstance(s, Assign) and s.target.name == var.name)]
        return [For(var, start, limit, step, body)]

    def while_loop(self, sc, depth):
        r = self.r
        if sc.objects and r.random() < 0.4:
            # A method's result as the whole condition, counting down to 0.
            obj, cls = r.choice(sc.objects)
            down = cls.countdown
            body = self.block(sc, depth + 1, 2)
            return [Assign(Var("objmember", down.counter, "n", obj), Num(r.randint(1, 4))),
                    While(MethodCall(obj, down, []), body)]
        name = self.new_local(sc, "n")
        sc.locals[name] = "n"
        v = Var("local", name, "n")
        body = [Step(v, "++")] + self.block(sc, depth + 1, 2)
        return [Assign(v, Num(0)), While(Bin("<", v, Num(r.randint(0, 3))), body)]

    def list_work(self, sc, depth):
        r = self.r
        if self.on("object_lists") and sc.objects and self.chance(0.3):
            return self.object_list(sc, depth)
        name = "l%d$" % (len(sc.lists) + 1)
        kind = r.choice("nt")
        items = [self.expr(kind, sc, 2) for _ in range(r.randint(0, 4))]
        sc.lists[name] = kind
        out = [MakeList(name, items)]
        size = len(items)
        if r.random() < 0.3:
            out.append(AddList(name, [self.expr(kind, sc, 2)]))
            size += 1
        if r.random() < 0.5:
            out.append(SortList(name, kind))
        if self.on("cursors") and self.chance(0.5):
            for _ in range(r.randint(1, 3)):
                stmt, size = self.cursor_stmt(sc, name, kind, size)
                out.append(stmt)
        elem = Var("local", self.new_local(sc, kind), kind)
        sc.locals[elem.name] = kind
        acc = Var("local", self.new_local(sc, "t"), "t")
        sc.locals[acc.name] = "t"
        body = [Assign(acc, Join(acc, Join(elem, Str(","))))]
        if r.random() < 0.5:
            body += self.block(sc, depth + 1, 2)
        stores = self.on("list_walk_stores") and self.chance(0.6)
        if stores:
            # The result is a copy: a store into it leaves the element, one through the list
            # variable leaves the result.
            for _ in range(r.randint(1, 3)):
                c = r.random()
                if c < 0.35:
                    body.append(ListEdit("set", name, [self.expr(kind, sc, 2)]))
                elif c < 0.55 and kind == "n":
                    body.append(Step(elem, r.choice(["++", "--"])))
                elif c < 0.75 and kind == "t":
                    body.append(Edit("insert", elem, [self.text_literal(), Num(r.randint(0, 3))]))
                elif c < 0.85 and kind == "t":
                    body.append(Edit("delete", elem, [Num(r.randint(0, 2)), Num(r.randint(1, 2))]))
                else:
                    body.append(Assign(elem, self.expr(kind, sc, 2)))
                body.append(Assign(acc, Join(acc, Join(elem, Join(Str("/"), Join(ListValue(name), Str(",")))))))
        exits = self.on("foreach_exits")
        if exits and self.chance(0.3):
            # BREAK after some of the body, more of the body after it.
            body.append(BreakIf(self.elem_cond(elem, kind, acc)))
            body.append(Assign(acc, Join(acc, Str(";"))))
        if sc.proc is not None and sc.proc.is_func and r.random() < (0.35 if exits else 0.2):
            # A function left from inside the walk: a later walk of the same loop starts anew.
            body.append(If(self.elem_cond(elem, kind, acc) if exits else
                           Bin("==", elem, elem) if kind == "n" else
                           Bin(">", Builtin("length", [acc]), Num(r.randint(0, 6))),
                           [Return(self.expr(sc.proc.ret_kind, sc, 2))], []))
        del sc.locals[elem.name]  # an empty list leaves it unset
        brk = None
        if r.random() < 0.3:
            brk = Bin("==", ListCount(name), Num(r.randint(0, 4))) if r.random() < 0.3 else \
                Bin(">", Builtin("length", [acc]), Num(r.randint(0, 6)))
        walk = [Assign(acc, Str("")), Foreach(elem, name, body, brk),
                Show(self.label_text(), [acc, Str(" n"), ListCount(name)])]
        if stores and size > 0:
            # After the walk the result keeps the copy it had.
            walk.append(Show(self.label_text(), [Str("last "), elem]))
        if self.on("cursors") and size > 0 and self.chance(0.4):
            # Where the walk left the cursor: on the last element, or where it broke off.
            walk.append(Show(self.label_text(), [Str("at "), ListOp("lpos", name), Str(" "), ListValue(name)]))
        if exits and depth <= 2 and self.chance(0.3):
            # The walk inside a counted loop, which may itself be left by BREAK.
            var = self.loop_var(sc)
            if self.chance(0.3):
                walk.append(BreakIf(Bin(">", Builtin("length", [acc]), Num(r.randint(0, 8)))))
            walk = [For(var, Num(1), Num(r.randint(1, 3)), None, walk)]
        return out + walk

    def elem_cond(self, elem, kind, acc):
        r = self.r
        if kind == "n":
            return Bin(r.choice([">", "<", "=="]), elem, Num(r.randint(-2, 8)))
        if self.chance(0.5):
            return Bin(">=", Builtin("pos", [self.sought(), elem]), Num(0))
        return Bin(">", Builtin("length", [acc]), Num(r.randint(0, 6)))

    def cursor_stmt(self, sc, name, kind, size):
        """A move of the list's cursor, a change at it, or a look at it; with the number of
        elements after it."""
        r = self.r
        c = r.random()
        if c < 0.3:
            ops = [ListOp(r.choice(["first", "last", "next", "prev", "next"]), name)]
            if self.chance(0.5):
                ops.append(ListOp("goto", name, Num(r.randint(-1, 5))))
            shown = []
            for op in ops:
                shown += [op, Str(" ")]
            shown.append(ListOp("lpos", name))
            if size > 0:
                shown += [Str(" "), ListValue(name)]
            return Show(self.label_text(), shown), size
        if c < 0.5:
            values = [self.expr(kind, sc, 2) for _ in range(r.randint(1, 2))]
            return ListEdit("ins", name, values), size + len(values)
        if c < 0.65 and size > 0:
            then = ListOp(r.choice(["first", "last", "goto"]), name,
                          Num(r.randint(0, 4)) if self.chance(0.4) else None)
            if then.op != "goto":
                then.index = None
            elif then.index is None:
                then.index = Num(1)
            return ListEdit("del", name, [], then), size - 1
        if c < 0.8 and size > 0:
            return ListEdit("set", name, [self.expr(kind, sc, 2)]), size
        return Show(self.label_text(), [Str("count "), ListCount(name), Str(" at "), ListOp("lpos", name)]), size

    def object_list(self, sc, depth):
        """Objects held in a list, walked: members read and methods called through the
        element, which stands for the same object."""
        r = self.r
        name = "l%d$" % (len(sc.lists) + 1)
        sc.lists[name] = "o"
        objs = [r.choice(sc.objects) for _ in range(r.randint(1, 3))]
        cls = objs[0][1]
        out = [MakeList(name, [ObjArg(o) for o, _ in objs])]
        q = "q%d" % (len(sc.lists))
        acc = Var("local", self.new_local(sc, "t"), "t")
        sc.locals[acc.name] = "t"
        sc.objects.append((q, cls))
        body = [Assign(acc, Join(acc, Join(Var("objmember", "m0$", "n", q), Str(","))))]
        meths = [mm for mm in cls.methods if mm.is_func]
        if meths and self.chance(0.6):
            mm = r.choice(meths)
            body.append(Assign(acc, Join(acc, MethodCall(q, mm, self.args(mm, sc, 2)))))
        if self.chance(0.5):
            body += self.block(sc, depth + 1, 1)
        if self.on("foreach_exits") and self.chance(0.3):
            body.append(BreakIf(Bin(">", Builtin("length", [acc]), Num(r.randint(0, 6)))))
        sc.objects.pop()
        out += [Assign(acc, Str("")), Foreach(Var("local", q + "$", "o"), name, body, None),
                Show(self.label_text(), [acc, Str(" n"), ListCount(name)])]
        return out

    # -- procedures --

    def make_proc(self, name, is_func, recursive=False, method_of=None):
        r = self.r
        params = []
        if recursive:
            params.append(("d%", "n"))
        for i in range(r.randint(0 if not recursive else 0, 2)):
            kind = r.choice("nt")
            params.append((("a%d%%" if kind == "n" else "s%d$") % (i + 1), kind))
        ret = r.choice("nt") if is_func else None
        p = Proc(name, params, ret, is_func, method_of)
        p.recursive = recursive
        return p

    def fill_body(self, p, members=()):
        r = self.r
        locals_ = {n: k for n, k in p.params}
        sc = Scope(self, p, locals_, members=members)
        body = []
        if p.is_func and r.random() < 0.2:
            body.append(If(self.cond(sc), [Return(self.expr(p.ret_kind, sc, 2))], []))
        if r.random() < 0.15:
            # A local read before its first store: each call finds it empty.
            body.append(Show(self.label_text(), [Str("fresh "), Var("local", "fresh$", "n")]))
            body.append(Assign(Var("local", "fresh$", "n"), self.num_expr(sc, 2)))
            sc.locals["fresh$"] = "n"
        if getattr(p, "recursive", False):
            saved = dict(sc.locals), dict(sc.lists)
            d = Var("local", "d%", "n")
            inner = self.block(sc, 2, 2)
            before = []
            if r.random() < 0.5 and self.gen_shared_counter:
                # A shared name set before the recursive call is read after it.
                s = Var("shared", r.choice(self.gen_shared_counter), "n")
                before = [Assign(s, d)]
            rec = Call(p, self.args(p, sc, 1, recursing=True))
            if p.ret_kind:
                t = Var("local", self.new_local(sc, p.ret_kind), p.ret_kind)
                if r.random() < 0.4:
                    # The recursive call inside an expression.
                    rec = Bin("+", rec, self.num_expr(sc, 2)) if p.ret_kind == "n" else \
                        Join(self.text_expr(sc, 2), rec)
                sc.locals[t.name] = p.ret_kind
                rec_stmt = [Assign(t, rec)]
            else:
                rec_stmt = [CallStmt(rec)]
            if r.random() < 0.3:
                # Each level walks its own list and recurses from inside the walk.
                lname = "l%d$" % (len(sc.lists) + 1)
                sc.lists[lname] = "n"
                elem = Var("local", self.new_local(sc, "n"), "n")
                sc.locals[elem.name] = "n"
                items = [Num(r.randint(0, 9)) for _ in range(r.randint(1, 2))]
                show = Show(self.label_text(), [Str("at "), d, Str(" "), elem])
                rec_stmt = [MakeList(lname, items), Foreach(elem, lname, [show] + rec_stmt + [show], None)]
            sc.locals, sc.lists = saved
            body += [If(Bin(">", d, Num(0)), before + rec_stmt + inner, self.block(sc, 2, 1))]
            if r.random() < 0.5:
                body += self.top_block(sc, 1, 2)
        else:
            body += self.top_block(sc, 1, 3)
        if p.is_func:
            if r.random() < 0.9:
                body.append(Return(self.expr(p.ret_kind, sc, 1)))
            elif p.ret_kind == "t":
                body.append(Return(self.expr(p.ret_kind, sc, 1)))
        p.body = body

    def program(self):
        r = self.r
        prog = Program()
        order = []
        # Shared '%' names, set in main first.
        self.shared = {}
        for i in range(r.randint(1, 3)):
            self.shared["c%d%%" % i] = "n"
        for i in range(r.randint(1, 2)):
            self.shared["w%d%%" % i] = "t"
        self.gen_shared_counter = [n for n, k in self.shared.items() if k == "n"]
        self.globals = {}
        if r.random() < 0.6:
            self.globals["g0$"] = r.choice("nt")
        self.callable = []
        self.obj_funcs, self.by_name, self.countdown = [], [], None
        if self.on("call_cond"):
            # Counts a '%' name down and gives it: the whole condition of a WHILE, through call().
            k = Var("shared", "k0%", "n")
            down = Proc("f90", [], "n", True)
            down.body = [Assign(k, Bin("-", k, Num(1))), Return(k)]
            down.forcelink = True
            self.countdown = down
            order.append(down)
            prog.procs.append(down)
        if self.on("struct_copies"):
            order.append(StructParamProc())
        if self.on("element_resizes"):
            order.append(ResizeFunc())
        nprocs = r.randint(2, 5)
        i = 0
        while i < nprocs:
            c = r.random()
            if c < 0.2 and i + 1 < nprocs:
                # Mutual recursion through a forward declaration.
                a = self.make_proc("f%d" % i, True, recursive=True)
                b = self.make_proc("f%d" % (i + 1), True, recursive=True)
                b.ret_kind = a.ret_kind
                b.params = list(a.params)
                a.forward = True
                a.partner, b.partner = b, a
                self.callable.append(a)
                self.fill_mutual(b, a)
                self.callable.append(b)
                self.fill_mutual(a, b)
                order += [b, a]
                prog.procs += [a, b]
                i += 2
                continue
            is_func = r.random() < 0.75
            p = self.make_proc("f%d" % i if is_func else "p%d" % i, is_func, recursive=r.random() < 0.4)
            self.fill_body(p)
            self.callable.append(p)
            if self.on("call_by_name") and self.chance(0.5):
                p.forcelink = True
                self.by_name.append(p)
            order.append(p)
            prog.procs.append(p)
            i += 1
        if r.random() < (0.75 if self.on("object_params") or self.on("object_lists") else 0.6):
            cls = self.make_class(prog)
            order.append(cls)
            if self.on("object_params"):
                for j in range(r.randint(1, 2)):
                    p = self.make_obj_func("f%d" % (91 + j), cls)
                    self.obj_funcs.append(p)
                    order.append(p)
                    prog.procs.append(p)
        prog.order = order
        # main
        main = Proc("main", [], None, False)
        sc = Scope(self, main, {})
        body = []
        for n, k in self.shared.items():
            body.append(Assign(Var("shared", n, k), self.leaf_literal(k)))
        for n, k in self.globals.items():
            body.append(MakeGlobal(Var("global", n, k), self.leaf_literal(k)))
        for cls in prog.classes:
            for j in range(r.randint(1, 2)):
                obj = "o%d" % (j + 1)
                body.append(MakeObject(cls, obj))
                sc.objects.append((obj, cls))
        body += self.top_block(sc, 0, 8)
        if self.on("threads"):
            # Functions given one number: createthread passes exactly that.
            runnable = [p for p in self.callable if p.is_func and not p.method_of and len(p.params) == 1
                        and p.params[0][1] == "n"]
            for j in range(r.randint(1, 2) if runnable else 0):
                names = ("th%d$" % j, "tc%d$" % j, "tw%d$" % j)
                body.append(ThreadRun(r.choice(runnable), r.randint(-3, 9), r.choice([0, 1, 20]), self.label_text(),
                                      names))
                body += self.top_block(sc, 0, 2)
                prog.threads = True
        body.append(Show(self.label_text(), [Var("shared", n, k) for n, k in self.shared.items()]))
        main.body = body
        prog.main = main
        prog.order = [CompositeDefs(case) for case in self.composites] + prog.order
        return prog

    def make_obj_func(self, name, cls):
        """A function given an object: it calls the object's methods bare, as whole
        conditions and for values, and those of an object of its own."""
        r = self.r
        params = [("ob$", "o")]
        if self.chance(0.5):
            params.append(("a1%", "n"))
        p = Proc(name, params, r.choice("nt"), True)
        sc = Scope(self, p, {n: k for n, k in params if k != "o"}, objects=[("ob", cls)])
        body = []
        if self.chance(0.5):
            body.append(MakeLocalObject(cls, "lo"))
            sc.objects.append(("lo", cls))
        for _ in range(r.randint(1, 3)):
            body += self.object_call_stmt(sc, 1)
        body += self.top_block(sc, 1, 2)
        body.append(Return(self.expr(p.ret_kind, sc, 1)))
        p.body = body
        return p

    def leaf_literal(self, kind):
        return self.number_literal() if kind == "n" else self.text_literal()

    def fill_mutual(self, p, other):
        # p calls other with d% - 1 below 0
        r = self.r
        sc = Scope(self, p, {n: k for n, k in p.params})
        d = Var("local", "d%", "n")
        args = protect_arguments([Bin("-", d, Num(1))] + [self.expr(k, sc, 2) for _, k in p.params[1:]])
        t = Var("local", self.new_local(sc, p.ret_kind), p.ret_kind)
        sc.locals[t.name] = p.ret_kind
        body = [Assign(t, self.leaf_literal(p.ret_kind))]
        body.append(If(Bin(">", d, Num(0)), [Assign(t, Call(other, args))] + self.block(sc, 2, 1), []))
        body += self.top_block(sc, 1, 2)
        body.append(Return(self.expr(p.ret_kind, sc, 1) if r.random() < 0.3 else Join(t, d) if p.ret_kind == "t"
                           else Bin("+", t, d)))
        p.body = body

    def make_class(self, prog):
        r = self.r
        cls = ClassDef("K%d" % len(prog.classes))
        cls.members = [("m0$", "n", Num(r.randint(0, 9))), ("m1$", "t", self.text_literal()),
                       ("cnt$", "n", Num(0))]
        members = [(n, k) for n, k, _ in cls.members]
        # Counts its member down and gives it: the whole condition of a WHILE.
        down = Proc("down", [], "n", True, method_of=cls)
        down.body = [Step(Var("member", "cnt$", "n"), "--"), Return(Var("member", "cnt$", "n"))]
        down.counter = "cnt$"
        cls.countdown = down
        cls.methods.append(down)
        for j in range(r.randint(1, 3)):
            p = self.make_proc("meth%d" % j, r.random() < 0.8, method_of=cls)
            sc = Scope(self, p, {n: k for n, k in p.params}, members=members)
            if self.on("self_calls"):
                sc.self_methods = list(cls.methods)
            body = self.top_block(sc, 1, 2 if not sc.self_methods else 3)
            if r.random() < 0.5:
                body.append(Assign(Var("member", "m0$", "n"), self.num_expr(sc, 2)))
            if p.is_func:
                if p.ret_kind == "n" and r.random() < 0.3:
                    pass  # ends without return: its result is 0
                elif r.random() < 0.3 and p.ret_kind == "n":
                    body.append(Return(Num(0)))
                else:
                    body.append(Return(self.expr(p.ret_kind, sc, 1)))
            p.body = body
            cls.methods.append(p)
        prog.classes.append(cls)
        return cls


def generate(seed, budget=4000, features=FEATURES):
    """The program of a seed and its expected message boxes (tries seeds seed.0, seed.1...)."""
    attempt = 0
    while True:
        rng = random.Random("%s.%d" % (seed, attempt))
        gen = Generator(rng, features)
        prog = gen.program()
        try:
            out = prog.run(budget)
            return prog.emit(), out
        except (Reject, RecursionError):
            attempt += 1


RENAMED = re.compile(r"\b(?:(?:f|p|K)\d+\b|[cwk]\d+%|g\d+\$|main\b)")


def names_without(avoid, names, known, others=()):
    """NAMES less those named in a comma-separated list; 'known' names KNOWN, 'all' every
    one. A word of OTHERS (another generator's shapes, given to both by one --avoid) is let
    through; any other word is refused."""
    left = set()
    for word in (avoid or "").split(","):
        word = word.strip()
        if word == "known":
            left.update(known)
        elif word == "all":
            left.update(names)
        elif word:
            if word not in names and word not in others:
                raise ValueError("no such shape: %s" % word)
            left.add(word)
    return tuple(name for name in names if name not in left)


def features_without(avoid, others=()):
    """FEATURES less those named in a comma-separated list; 'all' leaves the core programs
    alone, as they were before the shapes were added."""
    return names_without(avoid, FEATURES, KNOWN, others)


def features_only(shapes, avoid="", others=()):
    """The shapes of a comma-separated list alone, on top of the core programs, less those
    AVOID names (read as features_without reads it)."""
    chosen = tuple(word.strip() for word in shapes.split(",") if word.strip())
    for word in chosen:
        if word not in FEATURES:
            raise ValueError("no such shape: %s" % word)
    kept = features_without(avoid, others)
    return tuple(word for word in chosen if word in kept)


def generate_batch(seed, count, budget=4000, features=FEATURES):
    """count programs of seeds seed.0 ... in one source: each program's names get a prefix
    of their own (zN), its main becomes the procedure zNmain, and the real main calls
    them in turn. The programs share nothing, so the expected boxes follow each other."""
    parts, expected, mains = [], [], []
    declares = False
    for i in range(count):
        source, out = generate("%s.%d" % (seed, i), budget, features)
        # The declaration of a built-in from a library is made once, at the top.
        declares = declares or THREAD_DECLARE in source
        source = source.replace(THREAD_DECLARE + "\n", "")
        prefix = "z%d" % i
        parts.append(RENAMED.sub(lambda m: prefix + m.group(0), source))
        expected += out
        mains.append("  %smain();" % prefix)
    head = THREAD_DECLARE + "\n" if declares else ""
    return head + "\n".join(parts) + "\nproc main\n" + "\n".join(mains) + "\nend;\n", expected


# ---------------------------------------------------------------------------
# Long loops: each kind of loop (WHILE, FOR, REPEAT, FOREACH) over a body of random
# statements on texts, lists, structures and objects, run for 4N passes. A message box
# "probe" shows at pass N and at pass 4N, at the same place of the pass: a loop that
# releases what each pass made holds the same bytes at both (run_generated.py --growth
# reads them from the box log).

GROWTH_LOOPS = (
    ("WHILE", "  i% = 0;\n  while (i% < {last})\n    i%++;\n", "  end;\n"),
    ("FOR", "  for (i%, 1, {last})\n", "  end;\n"),
    ("REPEAT", "  i% = 0;\n  repeat\n    i%++;\n", "  until (i% >= {last});\n"),
    ("FOREACH", "  foreach (i%, items$)\n", "  end;\n"),
)

# Statements of each kind of body. t$ and u$ are texts, k$ a list, o2$ an object the
# setup made; every statement leaves what lives across passes as large as it found it, and
# makes texts of the same length at every pass (i% mod 10, not i%).
GROWTH_BODIES = {
    "text": (
        "r$ = upper(t$) % lower(u$);",
        "r$ = mid(t$ % u$ % (i% mod 10), 2, 3);",
        "n$ = length(trim(\" \" % t$ % \" \"));",
        "n$ = pos(\"c\", lower(u$) % t$);",
        "r$ = str(i% mod 7) % t$;",
    ),
    "list": (
        "list(l$);\n    add(l$, t$, u$ % \"x\", i%);\n    n$ = count(l$);",
        "add(k$, upper(t$));\n    first(k$);\n    del(k$);",
        "list(l$);\n    add(l$, t$ % (i% mod 10));\n    dim(l$, 2);",
        "list(l$);\n    add(l$, u$);\n    struct(l$, \"a\", \"b\");",
    ),
    "structure": (
        "struct(s$, \"x\", \"y\");\n    s.x$ = upper(t$);\n    n$ = length(s.x$);",
        "struct(s$, \"a\", -8, \"b\");\n    s.b$ = t$ % u$;\n    s.a$ = i%;",
        "struct(s$, \"x\", \"y\");\n    s.y$ = lower(u$) % (i% mod 10);\n    c$ = s$;",
    ),
    "object": (
        "newobject(o$, \"Holder\", 0);\n    o.v$ = upper(t$);\n    freeobject(o$);",
        # newobject leaves an object the variable held alive: the pass frees it first.
        "if (isobject(p$)) freeobject(p$); end;\n    newobject(p$, \"Holder\", 0);\n    p.v$ = lower(u$) % (i% mod 10);",
        "n$ = made_local(t$ % (i% mod 10));",
        "q$ = o2$;\n    n$ = length(q.v$) + q$.size();",
    ),
}

GROWTH_HEAD = """#class Holder
  public(v$, w$);
  public func size()
    return(length(v$) + length(w$));
  end;
#endclass

func made_local(a$)
  #object Holder h;
  h.v$ = a$;
  return(h$.size());
end;

proc main
  t$ = "abc";
  u$ = "Def";
  list(k$);
  list(items$);
  for (j%, 1, {last}) add(items$, j%); end;
  newobject(o2$, "Holder", 0);
  o2.v$ = "kept";
"""


def growth_program(seed, passes=25):
    """A program of the four kinds of loop, each over a random body of 1 to 4 statements
    drawn from every kind, and its expected boxes: "probe" twice for each loop, "done"."""
    rng = random.Random("growth.%s" % seed)
    last = passes * 4
    source = GROWTH_HEAD.format(last=last)
    expected = []
    for name, opening, closing in GROWTH_LOOPS:
        kinds = list(GROWTH_BODIES)
        statements = [rng.choice(GROWTH_BODIES[rng.choice(kinds)]) for _ in range(rng.randint(1, 4))]
        source += "  // %s\n" % name + opening.format(last=last)
        source += "".join("    %s\n" % statement for statement in statements)
        source += "    if (i% == {0} or i% == {1}) showmessage(\"probe\"); end;\n".format(passes, last)
        source += closing.format(last=last)
        expected += ["Message\tprobe", "Message\tprobe"]
    source += "  showmessage(\"done\");\nend;\n"
    expected.append("Message\tdone")
    return source, expected


if __name__ == "__main__":
    import sys
    args = sys.argv[1:]
    avoid = ""
    if len(args) >= 2 and args[0] == "--avoid":
        avoid, args = args[1], args[2:]
    source, out = generate(args[0] if args else "1", features=features_without(avoid))
    sys.stdout.write(source)
    sys.stdout.write("// expected:\n")
    for line in out:
        sys.stdout.write("// " + line + "\n")
