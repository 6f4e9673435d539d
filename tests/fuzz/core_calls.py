"""Generated scripts that call the core built-ins (texts, lists, packed lists, structures,
arrays, objects, the value stack, eval and memory blocks) with values of the wrong kind,
the same variable given twice, sizes 0 and at the 32-bit limits, and on a variable that an
earlier statement freed or redefined (free, freeobject, empty, clear, dim, struct, list ...),
inside FOREACH over that variable, inside a function that was given it, and from code that
eval and call() run.

Addresses are only ever given as live blocks of the case's own: the raw memory built-ins
fault on a wild address by design, and that is not what this kind looks for. A store into
an element runs only while its variable holds a block (see into_element): through a
number it would be a raw write too.

A case is a script; the same random generator state gives the same case."""

import itertools
import re

from calls import EDGE_NUMBERS, checked_against_table

# Argument kinds, one letter each:
#   V any variable of the case   X any value (a variable, a literal, a member, an element)
#   T a text (a literal or a text variable)   N a number   Z a size   C a type code
#   L a list-ish variable (mostly lists)   O an object (mostly live ones)   K a class name
#   E an evaluation scope   S a piece of code for eval   P a procedure name for call()
#   F fields of a structure   B a live memory block of 64 bytes   Y a count within a block
# A trailing "*K" makes the built-in variadic with a few more arguments of kind K;
# a trailing "+" makes it variadic with no more arguments than those given.
SIGNATURES = """
mid X Z Z
length X
dup X
pos X X
rpos X X
cpos X X
npos X X Z
delete V Z Z
insert X V Z
replace V X X
change V Z Z X
strip V X
upper X
lower X
capitalize X
swapcase X
reverse X
trim X
ltrim X
rtrim X
lpad X T Z
rpad X T Z
str X
wstr X
int X
chr N
wchr N
wide T
char T
iswide T
evalstring T
concat X *X
crc16 X Z
crc32 X Z
list V *V
add V X *X
addlist V V *V
ins V X *X
del L *L
count L *L
first L *L
last L *L
next L *L
prev L *L
isfirst L *L
islast L *L
islist V *V
lpos L
goto L Z
lmove L Z Z
pop L
find L Z Z X T Z Z N
delall L X T Z Z N
split L Z V
sort L N N
lcopy V V
lcopyex V V Z Z
copy V V
ltype V
vartype V
empty V *V
arraytolist V V
listtoarray V V
tlisttoarray V V
strtolist T T V
strtoarray T T V
listtostr V T T T
structtolist V V
listtostruct V V
structdeftolist V V
mcount X N
madd X X
mdel X Z Z
mmid X Z Z
matrixtoarray X V
matrixtostr X
strtomatrix T
arraytostr V T T T
fill V X *X
dim V Z *Z
sdim V C Z *Z
tdim V Z *Z
redim V Z *Z
type V C +
clear V *V
columnmajor V *V
rowmajor V *V
struct V F +
restruct V F +
new V C
wnew V Z
resize V C
free V *V
malloc Z
memsize B
memset B N Y
memchr B N Y
memcmp B B Y
memmove B B Y
memcpy B B Y
sizeof X
size X
ispointer X
getvar T
setvar T X
varexists T
isvalidvar T
vmax V
isarray V *V
ismatrix V *V
isobject V *V
isstruct V *V
newobject V K Z
freeobject V *V
assign X V
classes V
classinherit K
objaddr V
class O
is X K
push X *X
pull V *V
countstack V
dupstack
dropstack
clearstack
eval S E N
alloceval
freeeval E
call Z P *X
"""


def parse_signatures():
    """[(name, kinds, extra kind or None, variadic)] of the list above."""
    entries = []
    for line in SIGNATURES.strip().splitlines():
        words = line.split()
        name, kinds, extra, variadic = words[0], [], None, False
        for word in words[1:]:
            if word == "+":
                variadic = True
            elif word.startswith("*"):
                variadic, extra = True, word[1:]
            else:
                kinds.append(word)
        entries.append((name, kinds, extra, variadic))
    return entries


def signatures(table_source):
    """The built-ins above that the table has with the same form, and the ones it has not."""
    return checked_against_table(parse_signatures(), table_source)


# The case's variables and what each holds after the set-up; all are global, so the
# functions, eval'd code and called procedures see the same ones.
TEXT_VARS = ["s$", "t$", "w$", "fs$"]
# ls% shows a structure in each element: a store into one of its members (ls.x$) changes
# the texts the element keeps, through the list variable.
LIST_VARS = ["l%", "l2%", "ln%", "ls%"]
VARIABLES = TEXT_VARS + LIST_VARS + ["n%", "k%", "m%", "a%", "b%", "st%", "sa%", "o$", "o2$", "fo$",
                                    "e%", "r%", "u%"]
OBJECTS = ["o$", "o2$", "fo$"]
MEMBERS = ["st.x%", "st.y%", "st.z%", "sa.p%", "sa.q%", "st.x$", "ls.x$", "ls.y%"]
ELEMENTS = ["a%[0]", "a%[3]", "a%[4]", "b%[1]", "l%[0]", "l%[1]", "m%[0]", "m%[1]", "s$[1]", "sa.p%[2]"]
SIZES = ["0", "1", "-1", "2", "3", "8", "9", "255", "256", "65535", "65536", "2147483647",
         "-2147483648", "4294967296", "1e18", "0.5"]
TYPE_CODES = ["-9", "-8", "-5", "-4", "-3", "-2", "-1", "0", "1", "4", "8", "100", "1000", "65536",
              "2147483647", "-10", "-2147483648"]
TEXTS = ['""', '"x"', '"some text"', '"a,b,c"', '","', '"{n%}"', '"{s$}{l%}"', '"[1, [2], \\"x\\"]"',
         '"[[], [[]]]"', '"%s%d%n"', '"\\\\"', '"thing"']
CLASS_NAMES = ['"Thing"', '"Other"', '"THING"', '""', '"nosuch"', "n%", "0"]
# Class names held in variables that later statements replace (see the shape "d").
CLASS_NAME_TEXTS = ["s$", "t$", "x$", "l%"]
FIELDS = ['"x"', '"y"', '"z"', '""', '"x", "x"', '"x", -8', '"y", 300', '"x", st%', '"p", sa%',
          '"x", 0', '"q", -2147483648']
PROCEDURES = ['"f_clear"', '"f_rec"', '"f_free"', '"f_walk"', '"nosuch"', '""', "n%"]
# Code that eval runs: it changes the case's variables under the caller's feet.
EVAL_CODE = ['"s$ = 1;"', '"free(l%);"', '"clearstack();"', '"list(s$);"', '"n% = f_rec(2);"',
             '"struct(st%, \\"x\\");"', '"dim(st%, 2);"', '""', '"bad syntax ("', '"empty(l%);"',
             '"push(a%); clearstack();"', '"freeobject(o$);"', '"r% = eval(\\"n% = 1;\\", e%, 1);"',
             '"s$ = s$ % s$;"', '"x% = o$.get();"', '"freeeval(e%);"']
SCOPES = ["e%", "e%", "ge%", "0", "-1", "n%", "p%", "o$"]

# Shapes a pass can leave out, one letter each, to look past a known fault of that shape:
#   o  methods, is() and class() on values that are not live objects (the objects they
#      are called on are never freed by the shapes that free a variable)
#   m  the structures whose members the case reads given another value (dim, struct, free ...)
#   p  packed lists stored into structure members and array elements
#   t  blocks made by new, wnew, resize and type (texts that are not zero-ended)
#   c  clearstack, in called procedures, eval'd code and the loops of main alike
#   e  eval'd code (eval, evalstring) that calls procedures or methods: the program it
#      runs under ends; and freed scopes
#   s  the same variable given twice, and a variable assigned to itself
#   w  a FOREACH whose body frees or redefines the variable it walks, or its result
#   h  a value held (an earlier argument, an operand, a store target) while a function, a
#      method or a destroy method further right frees or redefines it
#   d  objects whose destroy method runs at the program's end (a Wreck left in wk%, which
#      frees or redefines a variable while the program's variables go), and objects made
#      from a class name held in a variable that later statements replace
#   v  values an evaluated program leaves behind: texts it pushed or returned on its
#      caller's stack (modes -1, -2, -3 and a scope of alloceval) read after it ended, a
#      program left running (end 0) in a fresh scope, and evalstring's braced code that
#      leaves such a program behind
#   r  return(f(...)) of structures, lists and arrays, through one and two functions,
#      stored (also through call and push/pull) and read
#   a  a call in a later argument or operand that redims, resizes, frees or re-types what
#      an earlier one named, for every text and list built-in, the operators, sprintf and
#      showmessage, and for a packed list's walk element
#   y  destroy methods run by clear, type, empty, free and stores while the built-in still
#      holds its later arguments
#   g  window procedures, control procedures and setters that replace the text their
#      caller passed (settext, setseltext, setitem, newcontrol's text, stores through a
#      setter, an [out] value of Invoke written through a setter)
#   x  composite values: structures holding a list, an array, an array of records and a
#      nested structure, in list elements and arrays of records, copied whole by every path
#      (=, a parameter, a return, add, ins, lcopy, copy, a list walk's copy and its store back,
#      FOREACH and FOR into list variables, elements and members, push and pull, sort) and
#      returned by functions and copied further; each copy is read, then changed apart from
#      its source
#   q  a view's kind changed in place (restruct, struct, dim, tdim, list, redim, free) over a
#      variable, a member, a list's current element, an object and the result of walks over a
#      list, an array of records, a structure's members and a packed list
#   n  walks nested two and three deep over lists, member lists and packed lists, and walks
#      of a list or a member list whose bodies move or change that list (inner walks, next,
#      prev, first, last, goto, sort, ins, del, add, empty, free, a new value of the list
#      variable); texts, FOR, FOREACH and sprintf stored into walks' results
#   k  script code run inside a statement: getters and setters written as func and as
#      proc that re-dimension, re-structure or replace their variable or the source, run
#      a plain assignment, clearstack or eval; destroy methods that run eval, clearstack
#      or start a thread; a method that frees its own object; a window procedure that
#      re-dimensions an array whose element a built-in was given; a walk's result holding
#      an object (before the walk or given in its body) whose destroy method, run when the
#      next pass lets go of it, frees or redefines what the walk walks; a member of a
#      structure holding such an object while a copy, a split, a walk or a new structure
#      makes that member again by name, reading what the destroy method frees
AVOIDABLE = "omptceswhdvraygkxqn"
# The shapes that still find faults in the runtime, which a pass may leave out with
# --avoid known until they are mended (the CI pass leaves them out). None at present.
KNOWN = ""
# The shapes new_shape draws from; with the last three left out a seed gives the cases it
# gave before them.
NEW_SHAPES = "vraygkxqn"
LEFT_OUT = {"o": ("class",), "t": ("new", "wnew", "resize", "type"), "c": ("clearstack",),
            "e": ("freeeval",)}
STRUCTURES = ["st%", "sa%"]
# What f_leave(n) frees or redefines: the variables a walk walks (see CoreGenerator.leaver).
LEAVABLE = LIST_VARS + STRUCTURES + ["m%", "a%"]
# What makes km%'s members again by name, with the source f_leave takes away and the field
# whose member holds the object (see CoreGenerator.inside). Each makes its source afresh:
# the case's earlier statements may have left it with no members to copy.
FRESH_ST = 'struct(st%, "x", "y"); '
FRESH_SA = 'struct(sa%, "p", "q"); tdim(sa%, 2); '
FRESH_L2 = FRESH_ST + 'list(l2%); add(l2%, st%, st%); '
REMAKES = [("st%", "x", FRESH_ST + "km% = st%;"), ("sa%", "p", FRESH_SA + "km% = sa%;"),
           ("sa%", "p", FRESH_SA + "foreach (km%, sa%) r% = km.p%; break; end;"),
           ("l2%", "x", FRESH_L2 + "lcopy(l2%, km%);"), ("l2%", "x", FRESH_L2 + "copy(l2%, km%);"),
           ("l2%", "x", FRESH_L2 + "r% = split(l2%, 0, km%);"),
           ("st%", "x", FRESH_ST + 'struct(km%, "x", "k", st%);')]
# The replacements f_hit chooses from (see CoreGenerator.held).
HIT_LINES = 4

# The text and list built-ins whose arguments the shape "a" replaces under their feet.
TEXT_BUILTINS = ("mid", "length", "dup", "pos", "rpos", "cpos", "npos", "delete", "insert", "replace",
                 "change", "strip", "upper", "lower", "capitalize", "swapcase", "reverse", "trim",
                 "ltrim", "rtrim", "lpad", "rpad", "str", "wstr", "int", "wide", "char", "iswide",
                 "concat", "crc16", "crc32")
LIST_BUILTINS = ("list", "add", "addlist", "ins", "del", "count", "first", "last", "next", "prev",
                 "isfirst", "islast", "islist", "lpos", "goto", "lmove", "pop", "find", "delall",
                 "split", "sort", "lcopy", "lcopyex", "copy", "ltype", "arraytolist", "listtoarray",
                 "tlisttoarray", "strtolist", "strtoarray", "listtostr", "structtolist", "listtostruct",
                 "mcount", "madd", "mdel", "mmid", "matrixtoarray", "matrixtostr", "strtomatrix",
                 "arraytostr", "fill")
# The variables whose blocks f_alter takes away: arrays, lists, a packed list, texts, a
# block made by new, structures.
ALTERED = ["a%", "b%", "l%", "l2%", "m%", "s$", "t$", "w$", "k%", "st%", "sa%"]
# What f_alter does to such a variable: every way its block can move, shrink, go or
# change kind ("%s" is the variable).
ALTERATIONS = ["redim(%s, 40);", "redim(%s, 2);", "resize(%s, 1);", "resize(%s, 300);", "free(%s);",
               "type(%s, -8);", "type(%s, 4);", "%s = 1;", "dim(%s, 3);", "sdim(%s, -1, 5);",
               "list(%s);", 'replace(%s, "a", "AA");', '%s = [1, "b" % n%];', '%s = "x" % n%;',
               "add(%s, 1);", "empty(%s);", "clear(%s);", 'struct(%s, "x", "y");']
# Code that eval runs on its caller's stack and leaves a value behind when it ends.
LEAVING_CODE = ['"push(\\"p\\" % n%);"', '"return(\\"q\\" % n%);"', '"push(l%); push(\\"a\\" % n%);"',
                '"return(s$ % \\"r\\");"', '"push(upper(\\"p\\" % n%), m%);"', '"return(mk_s(\\"e\\"));"',
                '"push(mk_l(\\"e\\" % n%));"', '"x$ = \\"v\\" % n%; push(x$);"']
LEAVING_SCOPES = ["-1", "-2", "-3", "e%"]
# The message numbers at which the window procedures replace the text their caller gave:
# creation (WM_NCCREATE, WM_CREATE), WM_SETTEXT, EM_REPLACESEL, LB_ADDSTRING, LB_INSERTSTRING.
TEXT_MESSAGES = (129, 1, 12, 194, 384, 385)

# The built-ins whose result is an address into the block they were given (p% or q%).
ADDRESS_RESULTS = ("memset", "memchr", "memmove", "memcpy")
# Argument kinds that are read as numbers: sizes, numbers, type codes, counts.
NUMERIC_KINDS = "ZNCY"
# The passes a walk makes at most, but over a list it goes round (see CoreGenerator.walk).
WALK_PASSES = 64
# The built-ins that give a variable a shape of sizes, and the most elements such a shape
# may have when it can be allocated: 11 x 65535 x 255 elements are given, and every walk,
# copy and conversion of them then runs for hours. Shapes too large to allocate (a size
# at the 32-bit limits, a product past 4 GiB) stay as they are: their refusal is tested.
SHAPED = ("dim", "sdim", "tdim", "redim")
SHAPE_ELEMENTS = 65536


def element_holder(element):
    """The case variable an element target indexes: sa.p%[2] indexes the records of sa%."""
    base = element.split("[")[0]
    return base.split(".")[0] + "%" if "." in base else base


def small_shape(args, size_slots):
    """args with the sizes at size_slots made smaller while their product could be
    allocated but has more than SHAPE_ELEMENTS elements."""
    try:
        sizes = {i: float(args[i]) for i in size_slots if i < len(args)}
    except ValueError:
        return args  # a size given by a variable: its value is not known here
    args = list(args)
    while True:
        product = 1.0
        for size in sizes.values():
            product *= size
        if not sizes or product <= SHAPE_ELEMENTS or product * 8 >= 2.0 ** 32 or min(sizes.values()) < 1:
            return args
        largest = max(sizes, key=sizes.get)
        sizes[largest] = 2.0
        args[largest] = "2"


# An editing built-in given the text it edits as its insertion too (change(v, 8, 8, v)):
# each pass of a walk doubles the text, and the 64 passes ask for 2^64 bytes, which the
# runtime copies for minutes before it runs out of memory.
SELF_EDIT = re.compile(r"^(?:[a-z]+[%$] = (?:n% \+ )?)?(?:change|insert|replace)\((.*)\);$")


def edits_with_itself(line):
    """Whether line is an editing call that names one variable twice among its arguments."""
    found = SELF_EDIT.match(line)
    if not found:
        return False
    names = re.findall(r"(?<![\w\"])[a-z][a-z0-9.]*[%$]", found.group(1))
    return len(names) != len(set(names))


# The shapes x, q and n work on variables of their own (c...), made afresh by each
# statement, so that what the rules fix can be checked: a whole value copied by any path
# carries everything it holds and stays apart from its source, a view's kind changed in
# place leaves the rest of its holder as it was, and a walk keeps to what it began on.
#
# What a composite record holds beside its name (a text made at run time): a list of
# texts, an array of a text and a number, an array of records (a nested field given tdim)
# and a nested structure with a text.
COMPOSITE_MEMBERS = ("items", "arr", "recs", "pos")
# The statements filling each member ({b} the variable's name without its suffix, {s} the
# suffix, {w} the record's word), and what composite_shown reads from it.
COMPOSITE_FILL = {
    "items": 'list({b}.items{s}); add({b}.items{s}, "{w}i", "j" % 2);',
    "arr": 'dim({b}.arr{s}, 2); {b}.arr{s}[0] = "{w}a" % 1; {b}.arr{s}[1] = 7;',
    "recs": 'tdim({b}.recs{s}, 2); {b}.recs.nm{s}[1] = "{w}r" % 1; {b}.recs.n{s}[0] = 3;',
    "pos": '{b}.pos.nm{s} = "{w}p" % 1;',
}
COMPOSITE_READ = {
    "name": "{b}.name{s}",
    "items": 'count({b}.items{s}) % "/" % listtostr({b}.items{s}, ",", "", "")',
    "arr": 'vmax({b}.arr{s}) % "/" % arraytostr({b}.arr{s}, ",", "", "")',
    "recs": "{b}.recs.nm{s}[1] % {b}.recs.n{s}[0]",
    "pos": "{b}.pos.nm{s}",
}
# The members a record of an array of records has no room for: a structure holding one is
# refused by such a record.
RECORD_REFUSES = ("items", "arr", "recs")
# The paths that copy a whole composite value, each checked (see CoreGenerator.composite).
COMPOSITE_PATHS = ("assign", "param", "return", "renamed", "made", "made_into_list", "made_pushed", "add",
                   "ins", "lcopy", "copy", "list_read", "walk_copy", "walk_store_back", "foreach_list_var",
                   "foreach_member", "foreach_element", "record_store", "record_walk_store", "push",
                   "sort", "for_places", "into_case")


def split_name(var):
    """A variable's name without its suffix, and the suffix."""
    return var[:-1], var[-1]


def composite_fill(var, members, word, record_type):
    """The statements making var a record with a name and the members given, filled from
    word; record_type is the variable that describes the records of recs and pos."""
    base, suffix = split_name(var)
    fields = ['"name"']
    for member in COMPOSITE_MEMBERS:
        if member in members:
            fields.append('"%s"' % member + (", " + record_type if member in ("recs", "pos") else ""))
    # Both start plain: an earlier shape may have left a list in them, and struct over a list
    # lays the record over its element, whose fields take no array or records.
    lines = []
    if "recs" in members or "pos" in members:
        lines.append('clear(%s); struct(%s, "nm", "n");' % (record_type, record_type))
    lines.append("clear(%s); struct(%s, %s); %s.name%s = \"%s\" %% 1;" % (var, var, ", ".join(fields), base, suffix, word))
    lines += [COMPOSITE_FILL[m].format(b=base, s=suffix, w=word) for m in COMPOSITE_MEMBERS if m in members]
    return lines


def composite_value(members, word):
    """What a record filled by composite_fill holds, as composite_shown reads it."""
    value = {"name": word + "1"}
    if "items" in members:
        value["items"] = [word + "i", "j2"]
    if "arr" in members:
        value["arr"] = [word + "a1", "7"]
    if "recs" in members:
        value["recs"] = word + "r13"
    if "pos" in members:
        value["pos"] = word + "p1"
    return value


def composite_shown(var, members):
    """An expression reading every member of the record var shows, joined by ':'. A member
    keeps the suffix of the variable its structure was made on (always '%' here), whatever
    the suffix of a variable that holds a copy."""
    base = split_name(var)[0]
    parts = [COMPOSITE_READ[m].format(b=base, s="%") for m in ("name",) + COMPOSITE_MEMBERS
             if m == "name" or m in members]
    return ' % ":" % '.join(parts)


def composite_text(value):
    """The text composite_shown gives for a record holding value."""
    parts = [value["name"]]
    for member in COMPOSITE_MEMBERS:
        if member in value:
            held = value[member]
            parts.append("%d/%s" % (len(held), ",".join(held)) if isinstance(held, list) else held)
    return ":".join(parts)


def members_key(members):
    """The letters naming a set of members in the names of the functions made for it."""
    return "".join(m[0] for m in COMPOSITE_MEMBERS if m in members) or "0"


def checked(expression, expected, what):
    """A line that shows a WRONG box when expression does not read as expected: a text, or
    a list of texts any of which is right."""
    options = expected if isinstance(expected, list) else [expected]
    differs = " and ".join('%s %% "|" <> "%s|"' % (expression, option) for option in options)
    return 'if (%s) showmessage("WRONG %s: ", %s); end;' % (differs, what, expression)


# The views a kind change goes through (see CoreGenerator.view_kind) and the changes.
VIEW_KINDS = ("var", "member", "list_var", "object", "object_element", "walk_list", "walk_records",
              "walk_members", "walk_packed", "walk_array")
VIEW_CHANGES = ('restruct({v}, "x", "y");', 'struct({v}, "x");', "dim({v}, 3);", "tdim({v}, 2);", "list({v});",
                "redim({v}, 4);", "free({v});")
# After a change the view is used as its new kind: (the change's start, the use, what the
# use reads when the view is a variable, a member or a list's element).
VIEW_USES = {
    # restruct lays the new fields over the block the view holds, and refuses a block too small.
    "restruct": ('{b}.x{s} = "k" % 1; cr$ = {b}.x{s};', None),
    "struct": ('{b}.x{s} = "k" % 1; cr$ = {b}.x{s};', "k1"),
    "dim": ('{v}[1] = "k" % 1; cr$ = {v}[1];', "k1"),
    "list": ('add({v}, "k" % 1); cr$ = count({v}) % "/" % listtostr({v}, ",", "", "");', "1/k1"),
    "tdim": ("cr$ = vmax({v});", None),
    "redim": ("cr$ = vmax({v});", None),
    "free": ("cr$ = vartype({v});", None),
}

# The moves of a list variable that leave its elements as they are, those that reorder
# them, and those that change the list or the member list a walk goes over ({m} is the
# path of the records' member list: items or in.items).
WALK_MOVES = ("next(cwl%);", "prev(cwl%);", "first(cwl%);", "last(cwl%);", "goto(cwl%, 1);")
WALK_SORTS = ("sort(cwl%, 0, 0);", "sort(cwl%, 1, 0);")
WALK_CHANGES = ("ins(cwl%, cq%);", "del(cwl%);", "add(cwl%, cq%);", "empty(cwl%);", "free(cwl%);", "list(cwl%);",
                "cwl% = 5;", "lcopy(cwo%, cwl%);", "del(cwl.{m}%);", 'add(cwl.{m}%, "z" % 1);', "empty(cwl.{m}%);",
                "free(cwl.{m}%);", "list(cwl.{m}%);", 'restruct(cwl%, "name");', 'cwl% = ["p" % 1];')
# Inner walks (two and three deep) that only read, with what each adds to cn% a pass when
# the records hold their own member lists (2, 2 and 0 items).
INNER_WALKS = (("foreach (cv%, cwl%) cn% = cn% + count(cv.{m}%); end;", 4),
               ("foreach (cv%, cwl%) foreach (cu%, cv.{m}%) cn% = cn% + 1; end; end;", 4),
               ("foreach (cv%, cwl%) foreach (cu%, cv.{m}%) foreach (ct%, cwl%) cn% = cn% + 1; end; end; end;", 12),
               ("foreachrev (cv%, cwl%) foreach (cu%, cwl.{m}%) cn% = cn% + 1; end; end;", None))
# Stores through a walk's result: a text, a compound store, sprintf, FOR and FOREACH.
VIEW_STORES = ('{v} = "ab" % 1;', "{v} = 5;", "{v} += 1;", 'sprintf({v}, "%s", "ab");',
               # A counter showing a slot that holds no number (a nested structure's record, a
               # fixed-size text) takes none, as the slot named directly does, and would count forever.
               "cf% = 0; for ({v}, 1, 2) cf%++; if (cf% > 4) break; end; end;",
               "foreach ({v}, cpm%) end;", "foreach ({v}, cem%) end;", "{v} = c_make_iar();", "{v} = cc%;")


class CoreGenerator:
    def __init__(self, rng, builtins, avoid=""):
        self.rng = rng
        self.avoid = avoid
        dropped = {name for letter in avoid for name in LEFT_OUT.get(letter, ())}
        self.builtins = [entry for entry in builtins if entry[0] not in dropped]
        self.variables = [v for v in VARIABLES if "m" not in avoid or v not in STRUCTURES]
        self.objects = ["o$", "o2$"] if "o" in avoid else OBJECTS
        self.scopes = [v for v in SCOPES if "e" not in avoid or v == "e%"]
        self.eval_code = [c for c in EVAL_CODE if not (
            ("c" in avoid and "clearstack" in c) or ("e" in avoid and re.search(r"f_rec|\.get|eval|freeeval", c)) or
            ("m" in avoid and "st%" in c) or ("o" in avoid and "freeobject" in c))]
        self.procedures = [p for p in PROCEDURES if "c" not in avoid or p != '"f_clear"']
        self.class_names = CLASS_NAMES + ([] if "d" in avoid else CLASS_NAME_TEXTS)
        self.walks = 0
        self.alterations = []  # the branches of f_alter (see alter)
        self.composite_keys = set()  # the member sets of c_make_ and c_shown_ (see composite_function)

    def pick(self, items):
        return self.rng.choice(items)

    def variable(self):
        return self.pick(self.variables)

    def literal(self):
        roll = self.rng.random()
        if roll < 0.35:
            return self.pick(EDGE_NUMBERS)
        if roll < 0.7:
            return self.pick(TEXTS)
        if roll < 0.85:
            return self.pick(("[1, 2]", "[]", "[[], [[]]]", '[1, "x", [2, 3]]'))
        return '"' + "w" * self.pick((255, 256, 4096)) + '"'

    def value(self, kind):
        rng = self.rng
        if kind == "V":
            if "o" in self.avoid:
                return self.pick([v for v in self.variables if v not in self.objects])
            return self.variable()
        if kind == "X":
            roll = rng.random()
            if roll < 0.5:
                return self.variable()
            if roll < 0.6:
                return self.pick(MEMBERS + ELEMENTS)
            return self.literal()
        if kind == "T":
            return self.pick(TEXTS + TEXT_VARS) if rng.random() < 0.95 else self.variable()
        if kind == "N":
            return self.pick(EDGE_NUMBERS) if rng.random() < 0.5 else str(rng.randint(-3, 10))
        if kind == "Z":
            return self.pick(SIZES) if rng.random() < 0.6 else str(rng.randint(0, 12))
        if kind == "C":
            return self.pick(TYPE_CODES)
        if kind == "L":
            return self.pick(LIST_VARS) if rng.random() < 0.7 else self.variable()
        if kind == "O":
            if "o" in self.avoid:
                return self.pick(self.objects)
            return self.pick(OBJECTS) if rng.random() < 0.9 else self.pick(("0", "n%", "s$", "l%"))
        if kind == "K":
            return self.pick(self.class_names)
        if kind == "E":
            return self.pick(self.scopes)
        if kind == "S":
            return self.pick(self.eval_code)
        if kind == "P":
            return self.pick(self.procedures)
        if kind == "F":
            return ", ".join(self.pick(FIELDS) for _ in range(rng.randint(0, 3))).strip(", ") or '"x"'
        if kind == "B":
            return self.pick(("p%", "q%"))
        if kind == "Y":
            return self.pick(("0", "1", "8", "63", "64"))
        raise ValueError(kind)

    def call(self, name=None):
        """One call statement of a built-in, its result kept when it gives one."""
        if name:
            entry = [e for e in self.builtins if e[0] == name][0]
        else:
            entry = self.pick(self.builtins)
        name, kinds, extra, gives_value = entry
        args = [self.value(kind) for kind in kinds]
        if name == "newobject":
            args[2] = "0"  # another address would be taken as an object's record by design
        if name == "call":
            args[0] = "0"
        # The same variable twice: the first variable argument again, never as a size, a
        # number or a type code. A variable's value there is often an address (an eval
        # scope, a memory block): type(e%, e%) makes a fixed text of a hundred megabytes
        # that every later read copies, and the case asks for minutes of work. A structure's
        # fields are read as type codes too: struct(e%, e%) makes a field of e%'s size.
        if len(args) > 1 and self.rng.random() < 0.2 and kinds[0] in "VL" and "s" not in self.avoid:
            slots = [i for i in range(1, len(args)) if kinds[i] not in NUMERIC_KINDS + "F"]
            if slots:
                args[self.pick(slots)] = args[0]
        if extra:
            args += [self.value(extra) for _ in range(self.rng.randint(0, 2))]
        if name in SHAPED:
            args = small_shape(args, [i for i, kind in enumerate(kinds + [extra] * len(args)) if kind == "Z"])
        if name == "is" and "o" in self.avoid:
            args[0] = self.value("O")
        text = "%s(%s);" % (name, ", ".join(args))
        if gives_value and self.rng.random() < 0.6:
            target = self.pick(("r% = ", "u% = ", "s$ = ", "r% = n% + "))
            # An address into p% or q% kept in another variable would be freed through it
            # (free(u%)) and p% then used: the script's own use after free, as in C, which
            # the runtime cannot tell from a live address. The draw is made all the same, so
            # a seed gives the cases it gave before but for that.
            if name not in ADDRESS_RESULTS:
                text = target + text
        if name == "freeeval" and args and args[0] == "e%":
            # The handle of a freed scope is a number like any other: read later where a text
            # goes (char(e%), a separator) it is the address of freed memory, the script's own
            # use after free. e% is given a live scope again.
            text += " e% = alloceval();"
        return text

    @staticmethod
    def into_element(target, store):
        """The statement "target store" (store is "= value" or "+= value"), run only while
        the variable an element target indexes holds a block: an index into a variable
        holding a number writes the memory the number names, as poke does, and the case's
        numbers include handles of the runtime's own records (an eval program or scope, an
        object). Such a store lands in a live record, so the sanitizer reports the broken
        record only later, in the runtime's own frame, as if the runtime's fault. vartype
        gives 0 for a number or nothing; the guard draws nothing, so a seed's cases stay."""
        statement = "%s %s;" % (target, store)
        if "[" not in target:
            return statement
        return "if (vartype(%s)) %s end;" % (element_holder(target), statement)

    def use(self, var):
        """A statement that reads or writes the variable (or its members and elements)."""
        rng = self.rng
        avoid = self.avoid
        if "o" in avoid and var not in self.objects:
            var_method = self.pick(self.objects)
        else:
            var_method = var
        stored = self.value("X")
        if "p" in avoid:
            while stored.startswith("["):
                stored = self.value("X")
        choices = [
            lambda: "r%% = %s;" % var,
            lambda: "%s = %s;" % (var, self.value("X")),
            lambda: "%s = %s;" % (var, var if "s" not in avoid else self.value("X")),
            lambda: "r$ = %s %% %s;" % (var, self.value("X")),
            lambda: "r%% = %s + %s;" % (var, self.value("X")),
            lambda: "%s.put(%s);" % (var_method, self.value("X")),
            lambda: "r%% = %s.get();" % var_method,
            lambda: "r%% = is(%s, %s);" % (var_method, self.value("K")),
            lambda: "%s = %s;" % (self.pick(MEMBERS), stored),
            lambda: "r%% = %s;" % self.pick(MEMBERS + ELEMENTS),
            lambda: self.into_element(self.pick(ELEMENTS), "= %s" % stored),
            lambda: self.into_element(self.pick(MEMBERS + ELEMENTS), "= [[], [[]]]") if "p" not in avoid else "r% = 0;",
            lambda: "%s++;" % self.pick(MEMBERS + [var]),
            lambda: "%s += %s;" % (self.pick(MEMBERS + [var]), self.value("X")),
            lambda: "add(%s, %s);" % (var, var if "s" not in avoid else self.value("X")),
            lambda: "push(%s);" % var,
            lambda: "f_use(%s);" % var,
        ]
        return rng.choice(choices)()

    def destroy(self, var):
        """A statement that frees or redefines the variable."""
        while ("m" in self.avoid and var in STRUCTURES) or ("o" in self.avoid and var in self.objects):
            var = self.variable()
        lines = [
            "free(%s);", "freeobject(%s);", "empty(%s);", "clear(%s);", "list(%s);", "dim(%s, 3);",
            "dim(%s, 0);", "redim(%s, 2);", "sdim(%s, -1, 2);", 'struct(%s, "x");', 'struct(%s, "y", "z");',
            'restruct(%s, "x");', "new(%s, 0);", "new(%s, 4);", "resize(%s, 1);", "resize(%s, 0);",
            "tdim(%s, 2);", "type(%s, -8);", "%s = 0;", '%s = "";', "lcopy(l2%, %s);",
            "r% = strtoarray(\"1,2\", \",\", %s);", "r% = split(%s, 1, %s);",
            "newobject(%s, \"Thing\", 0);", "r% = classes(%s);", "r% = arraytolist(a%, %s);",
        ]
        if "t" in self.avoid:
            lines = [line for line in lines if not re.match(r"(new|resize|type)\(", line)]
        if "s" in self.avoid:
            lines = [line for line in lines if not line.startswith("r% = split")]
        return self.pick(lines).replace("%s", var)

    def replacer(self):
        """A call that runs script code freeing or redefining a variable of the case: a
        function, a method, or a destroy method run by freeobject (see make_case)."""
        index = self.rng.randrange(HIT_LINES)
        return self.pick(("f_hit(%d)", "o$.hit(%d)" if "o" not in self.avoid else "f_hit(%d)",
                          "f_wreck(%d)")) % index

    def held(self):
        """A statement holding a value while a call further right replaces it."""
        var = self.variable()
        later = self.replacer()
        shapes = [
            lambda: "r$ = %s %% %s;" % (var, later),
            lambda: "r%% = %s + %s;" % (var, later),
            lambda: "r%% = %s - %s;" % (self.pick(MEMBERS + ELEMENTS), later),
            lambda: self.into_element(self.pick(ELEMENTS + MEMBERS), "= %s" % later),
            lambda: self.into_element(self.pick(ELEMENTS), "+= %s" % later),
        ]
        entries = [e for e in self.builtins if len(e[1]) >= 1]
        name, kinds, extra, _gives = self.pick(entries)
        args = [self.value(kind) for kind in kinds]
        if name in SHAPED or name in ("newobject", "call", "eval"):
            return [self.rng.choice(shapes)()]
        # An earlier variable argument, and the call replacing it in the last place.
        first = [i for i, kind in enumerate(kinds) if kind in "VLXTO"]
        if first:
            args[first[0]] = var
        if len(args) >= 2:
            args[-1] = later
        elif extra:
            args.append(later)
        else:
            return [self.rng.choice(shapes)()]
        # An address into p% or q% is not kept (see call).
        kept = "%s(%s);" if name in ADDRESS_RESULTS else "r%% = %s(%s);"
        shapes.append(lambda: kept % (name, ", ".join(args)))
        shapes.append(lambda: "%s(%s);" % (name, ", ".join(args)))
        return [self.rng.choice(shapes)()]

    def walk(self, loop, walked, body):
        """The lines of a FOREACH or FOREACHREV over walked with the body's lines."""
        # A walk whose body adds to the list it walks meets the new element next and
        # never ends: the script asks for that, so such a call reads the list instead.
        grows = re.compile(r"^(?:[a-z]+[%%$] = (?:n%% \+ )?)?(?:add|addlist|ins)\(%s[,)]" % re.escape(walked))
        body = ["r%% = count(%s);" % walked if grows.match(line) or edits_with_itself(line) else line
                for line in body]
        # A walk passes once per element, and a random body (an evalstring, a call, an
        # error inside TRY) costs milliseconds a pass: an array of tens of thousands of
        # elements, or the list arraytolist makes of it, asks for minutes. What a walk
        # breaks shows in its first passes, so a walk stops after WALK_PASSES, but a list
        # walk only while it has passed no more often than its list has elements: a walk
        # that goes round a short list on and on is a fault the case is there to show.
        # The count is a '$' variable, local to the procedure (a '%' one is shared by all).
        self.walks += 1
        passes = "pass%d$" % self.walks
        stop = "%s > %d and (islist(%s) == 0 or %s <= count(%s))" % (passes, WALK_PASSES, walked, passes, walked)
        return (["%s = 0;" % passes, "%s (x$, %s)" % (loop, walked), "  %s++;" % passes,
                 "  if (%s)" % stop, "    break;", "  end;"] + ["  " + line for line in body] + ["end;"])

    def leaver(self, walked):
        """Gives the walk's result an object whose destroy method frees or redefines the
        variable walked: it runs when the walk's next pass lets go of the result's value."""
        index = LEAVABLE.index(walked) if walked in LEAVABLE else self.rng.randrange(len(LEAVABLE))
        return 'kleave%% = %d; newobject(x$, "KLeave", 0);' % index

    def alter(self, var):
        """The call f_alter(n) whose branch n takes var's block away (see ALTERATIONS)."""
        lines = ALTERATIONS
        if "t" in self.avoid:
            lines = [line for line in lines if not re.match(r"(resize|type)\(", line)]
        self.alterations.append(self.pick(lines).replace("%s", var))
        return "f_alter(%d)" % (len(self.alterations) - 1)

    def altered(self):
        """A statement whose earlier argument or operand names a variable that a call in
        a later argument or operand redims, resizes, frees or re-types."""
        var = self.pick([v for v in ALTERED if "m" not in self.avoid or v not in STRUCTURES])
        later = self.alter(var)
        rng = self.rng
        roll = rng.random()
        if roll < 0.25:
            return [self.pick((
                "r$ = %s %% %s;" % (var, later),
                "r$ = %s %% %s %% %s;" % (var, later, var),
                "r%% = %s + %s;" % (var, later),
                "r%% = (%s == %s);" % (var, later),
                'r$ = sprintf("%%s-%%d-%%s", %s, %s, %s);' % (var, later, var),
                'showmessage(%s, " ", %s);' % (var, later),
                "add(l2%%, %s, %s);" % (var, later),
            ))]
        if roll < 0.35:
            # A packed list's walk element held as an argument or an operand while the
            # call replaces the list.
            body = [self.pick(("add(l2%%, x$, %s);", "r$ = x$ %% %s %% x$;", "r%% = count(x$) + %s;",
                               "r$ = mid(x$, %s, 1);")) % self.alter("m%")]
            return ['m% = ["a" % n%, [1, 2], "b" % n%];'] + self.walk("foreach", "m%", body)
        names = set(TEXT_BUILTINS + LIST_BUILTINS)
        entries = [e for e in self.builtins if e[0] in names]
        name, kinds, extra, gives = self.pick(entries)
        args = [self.value(kind) for kind in kinds]
        first = [i for i, kind in enumerate(kinds) if kind in "VLXT"]
        if not first:
            return ["r%% = %s(%s) + %s;" % (name, ", ".join(args), later)]
        args[first[0]] = var
        after = list(range(first[0] + 1, len(args)))
        if after:
            args[self.pick(after)] = later
        elif extra:
            args.append(later)
        else:
            # One argument: the result is held while the call runs.
            return ["r$ = concat(%s(%s), %s);" % (name, var, later)]
        text = "%s(%s);" % (name, ", ".join(args))
        return [("r% = " + text) if gives and rng.random() < 0.5 else text]

    def eval_left(self):
        """A value an evaluated program leaves on its caller's stack, read after the
        program ended; or a program left running."""
        code, scope = self.pick(LEAVING_CODE), self.pick(LEAVING_SCOPES)
        if "e" in self.avoid:
            scope = self.pick(("-1", "-2", "-3"))
        ev = "eval(%s, %s, 1)" % (code, scope)
        return [self.pick((
            "r%% = %s; pull(u%%); r$ = u%% %% \"x\";" % ev,
            'showmessage("ev ", %s);' % ev,
            "add(l2%%, %s);" % ev,
            "r%% = f_use(%s);" % ev,
            'r$ = "a" %% %s %% n%%;' % ev,
            "r$ = %s;" % ev,
            'r%% = eval("x$ = 1;", %s, 0);' % self.pick(("-3", "-3", "-2", "-1")),
            'r$ = evalstring("{f_evleft(1)}");',
            # The case the rules fix: the text pushed, pulled by the caller.
            'evn% = 1; r% = eval("push(\\"p\\" % evn%);", -1, 1); pull(evt%); '
            'if (evt% % "|" <> "p1|") showmessage("WRONG pulled ", evt%); end;',
        ))]

    def returned(self):
        """return(f(...)) of a structure, a list or an array through one or two
        functions, stored and read; the members and elements must be those made."""
        kind = self.pick("sla")
        fn = "%s_%s" % (self.pick(("mk", "p1", "p2")), kind)
        word = self.pick(("w", "hello", "t"))
        target = self.pick(("rs$", "rs%"))
        got = self.pick((
            '%s = %s("%s");' % (target, fn, word),
            '%s = call(0, "%s", "%s");' % (target, fn, word),
            'push(%s("%s")); pull(%s);' % (fn, word, target),
        ))
        # A member is read through the name with its variable's suffix (rs.a% of rs%).
        # Each side is made a text first: a number compared with a text that does not
        # read as one is not told apart from it.
        base, suffix = target[:-1], target[-1]
        if kind == "s":
            made = ['struct(%s, "n", "a", "b");' % target, got]
            bad = '%s.a%s %% "|" <> "%s|" or %s.b%s %% "|" <> "%sb|"' % (base, suffix, word, base, suffix, word)
        elif kind == "a":
            made = ["dim(%s, 2);" % target, got]
            bad = '%s[0] %% "|" <> "%s|" or %s[1] %% "|" <> "%sb|"' % (target, word, target, word)
        else:
            # What a list variable holds after such a store is not checked: a store into a
            # list variable goes to its current element.
            made, bad = [got], None
        lines = made + (['if (%s) showmessage("WRONG returned by %s"); end;' % (bad, fn)] if bad else [])
        if self.rng.random() < 0.3:
            # Given straight to a built-in or an operator, never stored.
            lines = [self.pick(('add(l2%%, %s("%s"));', 'r$ = "x" %% %s("%s");', 'r%% = count(%s("%s"));',
                                'push(%s("%s")); dropstack();')) % (fn, word)]
        return lines

    def destroyed(self):
        """A destroy method run by clear, type, empty, free or a store while the built-in
        still holds its later arguments."""
        kind = self.rng.randrange(4)
        lines = ['dkind%% = %d; dhit%% = %d; newobject(od%%, "Dst", 0);' % (kind, self.rng.randrange(HIT_LINES))]
        # The destroy method's code leaves dl% and dm% alone but for kind 1 (it stores
        # into dm%) and 2 (f_hit may fail half-way): the others fix the result.
        checked = kind in (0, 3)
        forms = [
            ('list(dl%); add(dl%, "p", "q"); clear(od%, dl%);', "count(dl%) <> 0"),
            ("dm% = 5; clear(od%, dm%);", None),
            ("dm% = 5; type(od%, dm%, -8);", "dm% <> 0"),
            ('list(dl%); add(dl%, "p", "q"); empty(od%, dl%);', None),
            ('ds$ = "a" % n%; free(od%, ds$, dm%);', None),
            ("clear(od%%, %s, %s);" % (self.variable(), self.variable()), None),
            ("type(od%%, %s, -8);" % self.variable(), None),
            ("empty(od%%, %s);" % self.variable(), None),
            ("od% = 1;", None),
            ('od% = "x" % n%;', None),
            ('od% = [1, "y" % n%];', None),
            ("st.x%% = od%%; %s" % self.into_element(self.pick(ELEMENTS), "= od%"), None),
        ]
        form, bad = self.pick(forms)
        lines.append(form)
        if bad and checked:
            lines.append('if (%s) showmessage("WRONG argument after a destroy method: %s"); end;' % (bad, in_text(bad)))
        return lines

    def window_text(self):
        """A text given to settext, setseltext, setitem, newcontrol or a store through a
        setter, which the window procedure or the setter replaces while it runs."""
        make = self.pick(("wide", ""))
        forms = [
            ('gtw%% = %s("first caption"); settext(gform%%, gtw%%);' % make,
             'gettext(gform%) % "|" <> "first caption|"'),
            ('settext(gedit%%, ""); gtw%% = %s("replacement"); setseltext(gedit%%, gtw%%);' % make,
             'gettext(gedit%) % "|" <> "replacement|"'),
            ('gtw%% = %s("item"); setitem(glist%%, 0, gtw%%);' % make, None),
            ('gtw%% = %s("control text"); gc%% = newcontrol(3, "EDIT", &f_winproc, gtw%%, 0, gform%%, 0, 60, 100, 20); '
             'destroywindow(gc%%);' % make, None),
            ('gtw% = "to the setter" % n%; gq% = gtw%;', None),
            ('gtw% = "to the setter" % n%; gq% = gtw% % gtw%;', None),
            ('gout$ = ""; gr% = Invoke(gcalc%, "Divide", 17, 5, gq%, gout$);', 'gq% <> 3 or gout$ % "|" <> "rest 2|"'),
        ]
        form, bad = self.pick(forms)
        lines = [form]
        if bad:
            lines.append('if (%s) showmessage("WRONG text given to a procedure: %s"); end;' % (bad, in_text(bad)))
        return lines

    def inside(self):
        """A statement whose store or read runs script code (an accessor, a destroy method,
        a method, a window procedure) that changes what the statement took before it."""
        way = self.rng.randrange(INSIDE_WAYS)
        kv = self.pick(("kv%", "kp%"))
        forms = [
            "kar%%[%d] = \"e\" %% n%%;" % self.rng.randrange(4),
            "r$ = arraytostr(kar%, \",\", \"\", \"\");",
            "r% = arraytolist(kar%, l2%);",
            "kst.b% = \"sb\" % n%;",
            "r$ = %s %% \"!\";" % kv,
            "%s = kt%%;" % kv,
            "r$ = \"A\" %% (%s = \"B\");" % kv,
            "r$ = \"A\" %% (%s = kt%%);" % kv,
            "r%% = %s + %s;" % (kv, kv),
            "r$ = matrixtostr(kl%);",
            "r% = mcount(kl%, 1) + mcount(kl%, 0);",
            "kl% = [\"s\" % n%, [\"t\" % n%]];",
            "newobject(kd%, \"KDst\", 0); kd% = \"x\" % n%;",
            "newobject(kd%, \"KDst\", 0); r$ = \"A\" % (kd% = 5);",
            "newobject(kd%, \"KDst\", 0); r$ = evalstring(\"{freeobject(kd%)}\");",
            "newobject(kd%, \"KDst\", 0); freeobject(kd%);",
            "newobject(ks%, \"KSelf\", 0); r$ = ks%.drop() % \"!\";",
            "newobject(ks%, \"KSelf\", 0); r% = ks%.dropped();",
        ]
        if self.rng.random() < 0.15:
            return self.reshaped_holder()
        source, field, remake = self.pick(REMAKES)
        forms.append('kleave%% = %d; struct(km%%, "%s", "w"); newobject(kk$, "KLeave", 0); km.%s%% = kk$; %s'
                     % (LEAVABLE.index(source), field, field, remake))
        if "g" not in self.avoid:
            forms.append("settext(gform%, kar%[1]);")
            forms.append("settext(gform%%, %s);" % kv)
        return ["kway%% = %d; %s" % (way, self.pick(forms))]

    def reshaped_holder(self):
        """An operation giving kg% a new value while the destroy method of the object kg%
        owned gives kg% one of its own (k_reshape): the operation's value is what kg% holds."""
        forms = [('kg% = "x" % n%;', 'kg% <> "x" % n%'), ("kg% = 7;", "kg% <> 7"), ("type(kg%, -4);", "kg% <> 0"),
                 ("dim(kg%, 3);", None), ('struct(kg%, "p");', None), ("clear(kg%);", "kg% <> 0"),
                 ("freeobject(kg%);", None), ('newobject(kg%, "KDst", 0);', None),
                 ('list(kg%); add(kg%, "o");', None)]
        form, bad = self.pick(forms)
        lines = ['clear(kg%%); khow%% = %d; newobject(kg%%, "KHold", 0); %s' % (self.rng.randrange(7), form)]
        if bad:
            lines.append('if (%s) showmessage("WRONG value after its old object\'s destroy method: %s"); end;'
                         % (bad, in_text(bad)))
        return lines

    def composite_function(self, kind, members):
        """The name of a function the case defines for the members given: c_make_<key>() makes
        and returns a record, c_shown_<key>(v$) reads its parameter (see make_case)."""
        key = members_key(members)
        self.composite_keys.add(key)
        return "c_%s_%s" % (kind, key)

    def composite(self):
        """A composite record copied whole by one path, read through the copy and then read
        again after the copy and its source are changed apart."""
        rng = self.rng
        members = [m for m in COMPOSITE_MEMBERS if rng.random() < 0.6]
        word = self.pick(("A", "Bo", "cat"))
        source = composite_value(members, word)
        # The walks' results start plain: a list variable left by an earlier statement takes
        # each value by a store (a number into its structure leaves the structure).
        lines = ["clear(cw%);"] + composite_fill("cc%", members, word, "crt%")
        path = self.pick(COMPOSITE_PATHS)
        what = "composite %s (%s)" % (path, ",".join(members) or "name")
        shown = lambda var: composite_shown(var, members)  # noqa: E731
        copy, expected = "cd%", dict(source)  # the variable holding the copy, and what it holds
        made = composite_value(members, "R")
        if path == "assign":
            lines.append("cd% = cc%;")
        elif path == "param":
            lines.append("cr$ = %s(cc%%);" % self.composite_function("shown", members))
            lines.append(checked("cr$", composite_text(source), what))
            copy = None
        elif path == "return":
            lines.append("cd% = c_same(cc%);")
        elif path == "renamed":
            lines.append("cd% = c_renamed(cc%);")
            expected["name"] = "Q1"
        elif path == "made":
            lines.append("cd%% = %s(); ce%% = cd%%; cd%% = ce%%;" % self.composite_function("make", members))
            lines.append(checked(shown("ce%"), composite_text(made), what + " further"))
            expected = made
        elif path == "made_into_list":
            lines.append("list(cl%%); add(cl%%, %s()); first(cl%%); cd%% = cl%%;" % self.composite_function("make", members))
            lines.append(checked(shown("cl%"), composite_text(made), what + " element"))
            expected = made
        elif path == "made_pushed":
            lines.append("push(%s()); pull(cd%%);" % self.composite_function("make", members))
            expected = made
        elif path in ("add", "ins", "list_read"):
            lines.append("list(cl%); add(cl%, 1); add(cl%, cc%); last(cl%);" if path != "ins" else
                         "list(cl%); ins(cl%, cc%); first(cl%);")
            lines.append(checked(shown("cl%"), composite_text(source), what + " element"))
            lines.append("cd% = cl%;")
        elif path in ("lcopy", "copy"):
            lines.append("list(cl%%); add(cl%%, cc%%, cc%%); %s(cl%%, ck%%); first(ck%%); cd%% = ck%%;" % path)
            lines.append(checked(shown("ck%"), composite_text(source), what + " element"))
        elif path == "walk_copy":
            lines.append('list(cl%%); add(cl%%, cc%%, 5, cc%%); cr$ = ""; '
                         'foreach (cw%%, cl%%) if (isstruct(cw%%)) cr$ = cr$ %% %s %% ";"; end; end;' % shown("cw%"))
            lines.append(checked("cr$", (composite_text(source) + ";") * 2, what))
            copy = None
        elif path == "walk_store_back":
            lines.append('list(cl%); add(cl%, cc%); foreach (cw%, cl%) cw.name% = "Z" % 1; cl% = cw%; end; '
                         'first(cl%); cd% = cl%;')
            expected["name"] = "Z1"
            lines.append(checked(shown("cl%"), composite_text(expected), what + " element"))
        elif path == "foreach_list_var":
            start = self.pick(("add(cm%, 0);", "add(cm%, cc%);", 'add(cm%, "m" % 1);', "add(cm%, [1]);"))
            lines.append("list(cl%%); add(cl%%, 1, cc%%); list(cm%%); %s first(cm%%); foreach (cm%%, cl%%) end; "
                         "cd%% = cm%%;" % start)
            lines.append(checked(shown("cm%"), composite_text(source), what + " element"))
        elif path == "foreach_member":
            lines.append('list(cl%); add(cl%, cc%); struct(ch%, "h", "k"); foreach (ch.h%, cl%) end; cd% = ch.h%;')
            lines.append(checked(shown("ch.h%"), composite_text(source), what + " member"))
        elif path == "foreach_element":
            # An array slot holding a record: only run, for the sanitizer and the leak check.
            lines.append("list(cl%); add(cl%, cc%); dim(cv%, 3); foreach (cv%[1], cl%) end; cr% = cv%[1]; "
                         "cv%[1] = 0; cd% = cc%;")
        elif path in ("record_store", "record_walk_store"):
            lines += composite_fill("ca%", members, "x", "crt%")
            store = "ca%[1] = cc%;" if path == "record_store" else "foreach (cw%, ca%) cw% = cc%; end;"
            lines.append("tdim(ca%%, 3); error%% = 0; %s cd%% = ca%%[1];" % store)
            if any(m in members for m in RECORD_REFUSES):
                # A record is a block of typed fields, a column one variable for every record:
                # by index and through a walk alike, the store is refused and the record stays.
                lines.append('if (error%% == 0) showmessage("WRONG %s: a record took more than fields"); end;' % what)
                copy = None
            else:
                lines.append('if (error%% <> 0) showmessage("WRONG %s: ", error%%); end;' % what)
        elif path == "push":
            lines.append("push(cc%); pull(cd%);")
        elif path == "sort":
            # Records "b" and "a" sorted by their names: each keeps its own members.
            lines += composite_fill("ce%", members, "b", "crt%")
            lines.append("list(cl%%); add(cl%%, ce%%, cc%%); sort(cl%%, 1, 0); cr$ = \"\"; foreach (cw%%, cl%%) "
                         "cr$ = cr$ %% %s %% \";\"; end;" % shown("cw%"))
            lines = [line.replace('.name%% = "%s" %% 1' % word, '.name% = "a" % 1') for line in lines]
            source["name"] = "a1"
            other = composite_value(members, "b")
            # The order sort gives records is not checked: only that each keeps its own members.
            first, second = composite_text(source) + ";", composite_text(other) + ";"
            lines.append(checked("cr$", [first + second, second + first], what))
            copy = None
        elif path == "for_places":
            # FOR into a member, an element of a member and a list variable's element.
            lines.append("for (cc.name%, 1, 2) end; list(cm%); add(cm%, cc%); first(cm%); for (cm%, 1, 2) end;")
            if "arr" in members:
                lines.append("for (cc.arr%[1], 1, 4) end;")
                source["arr"] = [word + "a1", "5"]
            source["name"] = "3"
            lines.append(checked("cm% % \"/\" % count(cm%)", "3/1", what + " list element"))
            lines.append(checked(shown("cc%"), composite_text(source), what))
            copy = None
        elif path == "into_case":
            # Into the case's own lists and structures, which its other statements use: only run.
            lines.append(self.pick(("add(ls%, cc%);", "st% = cc%;", "add(l2%, cc%, cc%);", "l% = cc%;",
                                    "sa% = cc%;", "if (vartype(a%)) a%[1] = cc%; end;")))
            copy = None
        if copy:
            lines.append(checked(shown(copy), composite_text(expected), what))
            # The copy and its source changed apart: each reads only its own change.
            base = split_name(copy)[0]
            lines.append('cc.name%% = "V" %% 1; %s.name%% = "U" %% 1;' % base)
            source["name"], expected["name"] = "V1", "U1"
            if "items" in members:
                lines.append('add(%s.items%%, "z" %% 1);' % base)
                expected["items"] = expected["items"] + ["z1"]
            if "arr" in members:
                lines.append("cc.arr%[1] = 8;")
                source["arr"] = [source["arr"][0], "8"]
            lines.append(checked(shown("cc%"), composite_text(source), what + " source apart"))
            lines.append(checked(shown(copy), composite_text(expected), what + " copy apart"))
        return lines

    def view_kind(self):
        """A view's kind changed in place, then the view used as its new kind; where the view
        is a variable, a member or a list's element, the rest of its holder reads as before."""
        rng = self.rng
        members = list(COMPOSITE_MEMBERS)
        lines = composite_fill("cc%", members, "K", "crt%")
        change = self.pick(VIEW_CHANGES)
        verb = change.split("(")[0]
        use, reads = VIEW_USES[verb]
        kind = self.pick(VIEW_KINDS)
        what = "kind change %s through %s" % (verb, kind)

        def changed(view):
            base, suffix = split_name(view)
            return [change.format(v=view), use.format(v=view, b=base, s=suffix)]

        if kind in ("var", "member", "list_var"):
            if kind == "var":
                view = "cc%"
            elif kind == "member":
                view = "cc.%s%%" % self.pick(members)
            else:
                lines.append("list(cl%); add(cl%, cc%, 4); first(cl%);")
                view = "cl%"
            lines += changed(view)
            if reads:
                lines.append(checked("cr$", reads, what))
            if kind == "member":
                lines.append(checked("cc.name%", "K1", what + ": the name beside it"))
            if kind == "list_var":
                # list() over a list variable makes it a new list; the others change its element.
                lines.append(checked("count(cl%)", "1" if verb == "list" else "2", what + ": the list's elements"))
            return lines
        if kind in ("object", "object_element"):
            # The object the view named goes at the change, or stays until the store of 0 when
            # the change is refused: its destroy method runs once either way.
            if kind == "object":
                lines = ['cdc% = 0; newobject(co%, "CDst", 0);'] + changed("co%") + ["co% = 0;"]
            else:
                lines = ['cdc% = 0; list(cl%); add(cl%, 1); first(cl%); newobject(cl%, "CDst", 0);'] + \
                    changed("cl%") + ["cl% = 0; free(cl%);"]
            return lines + [checked("cdc%", "1", what + ": destroy methods run")]
        if kind == "walk_list":
            lines.append("list(cl%); add(cl%, cc%, 4, cc%); foreach (cw%, cl%)")
        elif kind == "walk_records":
            lines.append('struct(ca%, "nm", "n"); tdim(ca%, 3); ca.nm%[0] = "t" % 1; foreach (cw%, ca%)')
        elif kind == "walk_members":
            lines.append("foreach (cw%, cc%)")
        elif kind == "walk_packed":
            lines.append('cpm% = [["a" % 1, 2], "b" % 1, []]; foreach (cw%, cpm%)')
        else:
            lines.append('dim(cv%, 3); cv%[0] = "e" % 1; foreach (cw%, cv%)')
        lines.insert(len(lines) - 1, "clear(cw%);")
        body = changed("cw%")
        if rng.random() < 0.5:
            body.append(self.pick(VIEW_STORES).format(v="cw%"))
            if "c_make_iar" in body[-1]:
                self.composite_keys.add("iar")
        lines += ["  " + line for line in body] + ["end;", "cr$ = cc.name%;"]
        return lines

    def moved_walk(self):
        """A walk over a list of records or over the member list of its current record whose
        body moves or changes the list; or walks nested over packed lists, arrays, records and
        members with stores through their results."""
        rng = self.rng
        if rng.random() < 0.3:
            return self.nested_views()
        nested = rng.random() < 0.5
        member = "in.items" if nested else "items"
        lines = ['struct(cin%, "items"); struct(cq%, "name", "in", cin%);' if nested else
                 'struct(cq%, "name", "items");',
                 "list(cq.%s%%); list(cwl%%); add(cwl%%, cq%%, cq%%, cq%%); list(cwo%%); add(cwo%%, cq%%);" % member,
                 'first(cwl%%); cwl.name%% = "A"; add(cwl.%s%%, "a1", "a" %% 2);' % member,
                 'next(cwl%%); cwl.name%% = "B"; add(cwl.%s%%, "b1", "b" %% 2);' % member,
                 'next(cwl%); cwl.name% = "C"; first(cwl%); cn% = 0; cs$ = ""; clear(cw%, cv%, cu%, ct%);']
        outer = self.pick(("list", "member"))
        loop = self.pick(("foreach", "foreachrev"))
        if outer == "list":
            head, seen, order = "%s (cw%%, cwl%%)" % loop, "cw.name%", ["A", "B", "C"]
        else:
            head, seen, order = "%s (cw%%, cwl.%s%%)" % (loop, member), "cw%", ["a1", "a2"]
        if loop == "foreachrev":
            order.reverse()
        body, inner_sum, kept, same_order = [], 0, True, True
        for _ in range(rng.randint(1, 3)):
            roll = rng.random()
            if roll < 0.35:
                body.append(self.pick(WALK_MOVES))
            elif roll < 0.6:
                inner, adds = self.pick(INNER_WALKS)
                body.append(inner.format(m=member))
                if adds is None:
                    kept = False  # reads the member list of whichever record the list stands on
                else:
                    inner_sum += adds
            elif roll < 0.7:
                body.append(self.pick(WALK_SORTS))
                same_order = False
            else:
                body.append(self.pick(WALK_CHANGES).format(m=member))
                kept = same_order = False
        self.walks += 1
        passes = "pass%d$" % self.walks
        lines += ["%s = 0;" % passes, head, "  %s++;" % passes, "  if (%s > %d)" % (passes, WALK_PASSES),
                  "    break;", "  end;", '  cs$ = cs$ %% %s %% ",";' % seen] + ["  " + b for b in body] + ["end;"]
        what = "%s walk over %s" % (loop, "the list" if outer == "list" else "the member list " + member)
        if kept and same_order:
            lines.append(checked("cs$", ",".join(order) + ",", what + ": its passes"))
            if inner_sum:
                lines.append(checked("cn%", str(inner_sum * len(order)), what + ": inner walks"))
        if kept:
            lines.append('cr$ = ""; foreach (cw%%, cwl%%) cr$ = cr$ %% cw.name%% %% ":" %% '
                         'listtostr(cw.%s%%, ",", "", "") %% ";"; end;' % member)
            records = ["A:a1,a2;", "B:b1,b2;", "C:;"]
            orders = ["".join(order) for order in itertools.permutations(records)] if not same_order else \
                ["".join(records)]
            lines.append(checked("cr$", orders, what + ": the records' own lists"))
        lines.append("free(cwl%);")
        return lines

    def nested_views(self):
        """Walks two and three deep over packed lists, arrays, records and members; an inner
        walk's result may be the outer walk's, and the bodies store through the results."""
        form = self.rng.randrange(4)
        if form == 0:
            # The results start plain: a list variable left by an earlier statement would take
            # each value by a store, and its walk would walk the list.
            return ['clear(cw%, cv%, cu%); cpm% = [[["a" % 1, "b"], ["c"]], [], [["d" % 2]]]; cs$ = "";',
                    'foreach (cw%, cpm%) foreach (cv%, cw%) foreach (cu%, cv%) cs$ = cs$ % cu% % ","; end; end; end;',
                    checked("cs$", "a1,b,c,d2,", "a walk three deep over a packed list")]
        if form == 1:
            # An inner walk over an empty packed list whose result is the outer walk's makes no pass.
            outer = self.pick(('dim(cv%, 2); foreach (cw%, cv%)', 'cpm% = [1, "t" % 1]; foreach (cw%, cpm%)',
                               'struct(cc%, "p", "q"); foreach (cw%, cc%)'))
            return ['cem% = []; cs$ = ""; clear(cw%);', outer + ' foreach (cw%, cem%) cs$ = cs$ % "x"; end; end;',
                    checked('"e" % cs$', "e", "an inner walk over an empty packed list")]
        if form == 2:
            lines = composite_fill("cc%", ["items", "arr"], "M", "crt%")
            store = self.pick(VIEW_STORES)
            if "c_make_iar" in store:
                self.composite_keys.add("iar")
            return lines + ['cpm% = [1, "t" % 1]; cem% = []; clear(cw%);', "foreach (cw%%, cc%%) %s end;" % store.format(v="cw%"),
                            "cr$ = cc.name%;"]
        outer = self.pick(('struct(ca%, "nm", "n"); tdim(ca%, 3); ca.nm%[1] = "r" % 1; foreach (cw%, ca%)',
                           'dim(cv%, 2); cv%[0] = "e" % 1; foreach (cw%, cv%)',
                           'cpm% = [["a" % 1], [2, "b" % 2]]; foreach (cw%, cpm%)'))
        inner = self.pick(("foreach (cu%, cpm%) {s} end;", "foreach (cu%, cw%) {s} end;", "{s}"))
        store = self.pick(VIEW_STORES).format(v=self.pick(("cw%", "cu%")))
        if "c_make_iar" in store:
            self.composite_keys.add("iar")
        lines = composite_fill("cc%", ["items", "arr"], "M", "crt%")
        return lines + ['cpm% = [1, ["t" % 1]]; cem% = []; clear(cw%, cu%);', outer + " " + inner.format(s=store) + " end;"]

    def new_shape(self):
        """One statement of the shapes v, r, a, y, g, k, x, q, n that the case may use, or None."""
        makers = {"v": self.eval_left, "r": self.returned, "a": self.altered, "y": self.destroyed,
                  "g": self.window_text, "k": self.inside, "x": self.composite, "q": self.view_kind,
                  "n": self.moved_walk}
        letters = [letter for letter in NEW_SHAPES if letter not in self.avoid]
        if not letters:
            return None
        return makers[self.pick(letters)]()

    def statement(self, depth=0):
        """A random statement: mostly a call, else a shape that walks, frees or reuses."""
        rng = self.rng
        roll = rng.random()
        if roll < 0.55 or depth > 1:
            return [self.call()]
        # With the newer shapes all left out, the random draws are those of the cases
        # before them: a seed gives the cases it gave then.
        if roll < 0.75 and any(letter not in self.avoid for letter in NEW_SHAPES) and rng.random() < 0.5:
            return self.new_shape()
        var = self.variable()
        if roll < 0.7:
            return [self.destroy(var), self.use(var)]
        if roll < 0.85:
            walked = self.pick(LIST_VARS) if rng.random() < 0.7 else var
            loop = self.pick(("foreach", "foreachrev"))
            body = []
            for _ in range(rng.randint(1, 3)):
                body += self.pick((lambda: self.statement(depth + 1),
                                   lambda: [self.destroy(self.pick((walked, walked, "x$")))
                                            if "w" not in self.avoid else self.call()],
                                   lambda: [self.use("x$")],
                                   lambda: [self.call()]))()
            if rng.random() < 0.2:
                body.append("break;")
            if "k" in self.avoid or rng.random() < 0.75:
                return self.walk(loop, walked, body)
            leaver = self.leaver(walked)
            if rng.random() < 0.5:
                return [leaver] + self.walk(loop, walked, body)
            return self.walk(loop, walked, body + [leaver])
        if roll < 0.9 and "h" not in self.avoid:
            return self.held()
        if roll < 0.93:
            return [self.use(var)]
        return [self.pick(("r% = f_rec(3);", "r%% = call(0, %s) + 1;" % self.value("P"), "f_walk();",
                           "r%% = eval(%s, %s, %s);" % (self.value("S"), self.value("E"), self.pick(("0", "1"))),
                           "r$ = evalstring(\"{%s}\");" % ("n%" if "e" in self.avoid else "f_rec(2)"), "f_free();"))]


CLASSES = """forward func f_hit(which$)
forward func f_alter(which$)
forward func mk_a(t$)
forward func f_eight(a$, b$, c$, d$, e$, f$, g$, h$)

#class Dst
  private proc destroy
    x$ = "a" % 1;
    if (dkind% == 1)
      dm% = mk_a("z");
    end;
    if (dkind% == 2)
      r% = f_hit(dhit%);
    end;
    if (dkind% == 3)
      x$ = f_eight("a", "b", "c", "d", "e", "f", "g", "h");
    end;
  end;
#endclass

#class Thing
  public(a$);
  a$ = 1;
  public proc put(v$)
    a$ = v$;
  end;
  public func get()
    return(a$);
  end;
  public func hit(which$)
    return(f_hit(which$));
  end;
#endclass

#class Wreck
  private proc destroy
    r% = f_hit(wreck%);
  end;
#endclass

#class Thing Other
  public(b$);
  b$ = "other";
#endclass
"""

SETUP = """
s$ = "some text 0123456789";
t$ = "";
n% = 5;
k% = -1;
list(l%);
add(l%, "alpha", 2, "beta", 3.5);
list(l2%);
add(l2%, 1, "x");
list(ln%);
m% = [1, [2, 3], "x"];
dim(a%, 4);
sdim(b%, -2, 8);
struct(st%, "x", "y", -8, "z", 16);
struct(sa%, "p", "q");
tdim(sa%, 3);
struct(lst%, "x", "y", -8);
lst.x$ = "shown" % n%;
list(ls%);
add(ls%, lst%, lst%, 4);
newobject(o$, "Thing", 0);
newobject(o2$, "Other", 0);
newobject(fo$, "Thing", 0);
freeobject(fo$);
add(l2%, o$);
e% = alloceval();
ge% = alloceval();
freeeval(ge%);
p% = malloc(64);
q% = malloc(64);
fs$ = "freed";
free(fs$);
r% = new(w$, 16);
"""


# Functions that return structures, lists and arrays made in a local, straight or
# through one or two more functions' return(f(...)) (the shape "r", and code eval runs).
# The locals have names of their own: GLOBAL makes the case's variables (s$ among them)
# the program's, and a destroy method that changes one of those while it is being made
# would change what the caller's check expects, not show a fault.
RETURNING = """forcelink func mk_s(t$)
  struct(mks$, "n", "a", "b");
  mks.a$ = t$;
  mks.b$ = t$ % "b";
  return(mks$);
end;

forcelink func mk_l(t$)
  list(mkl$);
  add(mkl$, t$, t$ % "b");
  return(mkl$);
end;

forcelink func mk_a(t$)
  dim(mka$, 2);
  mka$[0] = t$;
  mka$[1] = t$ % "b";
  return(mka$);
end;

forcelink func f_eight(a$, b$, c$, d$, e$, f$, g$, h$)
  return(a$ % h$);
end;
""" + "".join("""
forcelink func p1_{k}(t$)
  return(mk_{k}(t$));
end;

forcelink func p2_{k}(t$)
  return(p1_{k}(t$));
end;
""".format(k=k) for k in "sla")

# The window procedure and the setter of the shape "g": each replaces the text its
# caller gave (held in gtw%) and makes a wide text of the same size, which takes the
# freed block when nothing still holds it.
WINDOW_PROCS = """forcelink func f_winproc(window%, message%, wparam%, lparam%)
  if ({messages})
    gtw% = "a new text that replaces the old one";
    if (kway% == 9)
      redim(kar%, 40);
    end;
    junk$ = wide("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  end;
  return(1);
end;

forcelink func f_setter(address%, value%, holder%)
  gtw% = "a new text that replaces the old one";
  junk$ = f_eight("a", "b", "c", "d", "e", "f", "g", "h");
  return(value%);
end;
""".format(messages=" or ".join("message%% == %d" % m for m in TEXT_MESSAGES))

WINDOW_SETUP = """RegisterDLL("comtestserver.dll");
gcalc% = CreateCOMObject("ZrkTest.Calculator");
gtw% = "";
gform% = newform("Host", "HostForm", &f_winproc);
gedit% = newcontrol(1, "EDIT", &f_winproc, "", 0, gform%, 0, 0, 100, 20);
glist% = newcontrol(2, "LISTBOX", &f_winproc, "", 0, gform%, 0, 30, 100, 60);
gq% = 0;
ReadWrite(gq%, 0, &f_setter);"""


# What the accessors, destroy methods and window procedure of the shape "k" do while the
# statement that ran them waits (k_act's branches, chosen by kway%).
INSIDE_CODE = """forcelink func k_act(w%)
  if (w% == 0)
    redim(kar%, 50);
  end;
  if (w% == 1)
    struct(kst%, "z");
  end;
  if (w% == 2)
    kt% = "replacement" % w%;
  end;
  if (w% == 3)
    kv% = "own" % w%;
    kp% = "own" % w%;
  end;
  if (w% == 4)
    x$ = "plain";
  end;
  if (w% == 5)
    clearstack();
  end;
  if (w% == 6)
    kx$ = eval("return(\\"ev\\" % 1);", -1, 1);
  end;
  if (w% == 7)
    dim(kar%, 2);
  end;
  if (w% == 8)
    kh% = createthread(0, &k_thread, 0, 0, 0);
  end;
  if (w% == 10)
    kl% = ["other" % w%, ["nested" % w%]];
  end;
  return(1);
end;

forcelink func k_reshape(which$)
  if (which$ == 0)
    type(kg%, -8);
  end;
  if (which$ == 1)
    kg% = "inner" % which$;
  end;
  if (which$ == 2)
    dim(kg%, 5);
  end;
  if (which$ == 3)
    newobject(kg%, "KDst", 0);
  end;
  if (which$ == 4)
    list(kg%);
    add(kg%, "i1", "i2");
  end;
  if (which$ == 5)
    struct(kg%, "m", "n");
  end;
  if (which$ == 6)
    clear(kg%);
  end;
  return(1);
end;

forcelink proc k_thread(n%)
  kt% = "from a thread" % n%;
end;

forcelink func k_getf(address%, value%, holder%)
  r% = k_act(kway%);
  return(value%);
end;

forcelink proc k_getp(address%, value%, holder%)
  r% = k_act(kway%);
end;

forcelink func k_setf(address%, value%, holder%)
  r% = k_act(kway%);
  return(value%);
end;

forcelink proc k_setp(address%, value%, holder%)
  r% = k_act(kway%);
end;
"""

INSIDE_CLASSES = """forward func k_act(w%)
forward func k_reshape(which$)
forward proc k_thread(n%)
forward func f_leave(which$)

#class KLeave
  private proc destroy
    r% = f_leave(kleave%);
  end;
#endclass

#class KHold
  private proc destroy
    r% = k_reshape(khow%);
  end;
#endclass

#class KDst
  public(v$);
  private proc destroy
    r% = k_act(kway%);
  end;
#endclass

#class KSelf
  public(a$);
  a$ = "self" % 1;
  public func drop()
    freeobject(ks%);
    return(a$);
  end;
  public func dropped()
    ks% = 0;
    return(1);
  end;
#endclass
"""

INSIDE_SETUP = """kway% = 4;
kt% = "source text" % 1;
kv% = "getter value" % 1;
kp% = "proc value" % 1;
dim(kar%, 4);
kar%[0] = "e0" % 1;
struct(kst%, "a", "b");
ReadWrite(kv%, &k_getf, &k_setf);
ReadWrite(kp%, &k_getp, &k_setp);
ReadWrite(kar%, &k_getf, &k_setf);
ReadWrite(kst.b%, 0, &k_setf);
kl% = ["kl" % 1, ["nested" % 1, "deep" % 2]];
ReadWrite(kl%, &k_getf, &k_setf);"""
INSIDE_WAYS = 11


# What the shapes x, q and n call: a record passed and returned, and a class whose destroy
# method counts (a kind change over a view holding an object lets the object go).
COMPOSITE_CODE = """#class CDst
  public(v$);
  private proc destroy
    cdc% = cdc% + 1;
  end;
#endclass

forcelink func c_same(v$)
  return(v$);
end;

forcelink func c_renamed(v$)
  v.name% = "Q" % 1;
  return(v$);
end;
"""


def composite_functions(keys):
    """c_make_<key>() and c_shown_<key>(v$) for the member sets of keys (see
    CoreGenerator.composite_function)."""
    lines = []
    for key in sorted(keys):
        members = [m for m in COMPOSITE_MEMBERS if m[0] in key]
        lines += ["forcelink func c_make_%s()" % key] + ["  " + line for line in
                                                         composite_fill("cmk%", members, "R", "cmr%")]
        lines += ["  return(cmk%);", "end;", "", "forcelink func c_shown_%s(v$)" % key,
                  "  return(%s);" % composite_shown("v$", members), "end;", ""]
    return lines


def in_text(condition):
    """A condition shown inside a text constant of the case: its own quotes become single ones."""
    return condition.replace('"', "'")


def make_case(rng, builtins, calls, avoid=""):
    """The script of one generated case with about calls random statements, leaving out the
    shapes whose letters avoid holds."""
    gen = CoreGenerator(rng, builtins, avoid)
    names = sorted(set(VARIABLES + ["p%", "q%", "ge%", "r$", "x$", "depth%", "wreck%", "wk%", "od%", "dm%", "dl%",
                                    "ds$", "dkind%", "dhit%", "evn%", "evt%", "gtw%", "gform%", "gedit%",
                                    "glist%", "gq%", "gc%", "gr%", "gcalc%", "gout$", "kway%", "kt%", "kv%",
                                    "kp%", "kar%", "kst%", "kd%", "ks%", "kh%", "kl%", "lst%", "kg%",
                                    "khow%"]))
    globals_line = "GLOBAL(%s);" % ", ".join(names)

    def body(count, indent, depth=0):
        lines = []
        for _ in range(count):
            lines += [indent + line for line in gen.statement(depth)]
        return lines

    lines = ["// A generated core call case.", "", CLASSES, RETURNING]
    if any(letter not in avoid for letter in "xqn"):
        lines.append(COMPOSITE_CODE)
    # The composite shapes' functions, known once every statement is made, go here.
    composites_at = len(lines)
    if "k" not in avoid:
        lines += [INSIDE_CLASSES, INSIDE_CODE]
    if "g" not in avoid:
        lines.append(WINDOW_PROCS)
    # evalstring's braced code calls this: an evaluated program left running on the
    # braced code's stack, which then ends.
    lines += ["forcelink func f_evleft(x$)", "  " + globals_line, "  push(m%);",
              '  h% = eval("free(m%);", -1, 0);', "  return(x$);", "end;", ""]
    # Procedures that call() and eval'd code reach: one empties the value stack, one
    # recurses through call(), one frees what its caller may be walking.
    lines += ["forcelink func f_clear()", "  " + globals_line, "  clearstack();" if "c" not in avoid else "",
              "  return(1);", "end;", "",
              "forcelink func f_rec(d%)", "  " + globals_line, "  if (d% <= 0)", "    return(0);", "  end;",
              "  return(call(0, \"f_rec\", d% - 1) + 1);", "end;", "",
              "forcelink func f_free()", "  " + globals_line, "  depth% = depth% + 1;",
              "  if (depth% < 3)"] + body(rng.randint(1, 3), "    ", 2) + [
              "  end;", "  depth% = depth% - 1;", "  return(0);", "end;", "",
              "forcelink func f_walk()", "  " + globals_line]
    walked = gen.pick(LIST_VARS)
    lines += ["  " + line for line in gen.walk("foreach", walked, body(rng.randint(1, 2), "", 2))]
    # f_use calling itself recurses until the depth limit, and with add(v$, v$) doubling
    # its list on each level the case asks for two to the depth elements: it reads instead.
    uses = [gen.use("v$") for _ in range(rng.randint(1, 2))]
    uses = ["r% = v$;" if line.startswith("f_use(") else line for line in uses]
    lines += ["  return(0);", "end;", "", "forcelink func f_use(v$)", "  " + globals_line] + \
        ["  " + line for line in uses] + ["  return(v$);", "end;", ""]
    # f_hit(n) frees or redefines a variable (n picks which way), for the held shapes. The
    # choice is a '$' parameter, the procedure's own: a '%' one is the case's shared
    # variable of that name, which GLOBAL names too.
    hits = []
    for index in range(HIT_LINES):
        hits += ["  if (which$ == %d)" % index, "    " + gen.destroy(gen.variable()), "  end;"]
    if "k" not in avoid:
        # f_leave(n) frees or redefines LEAVABLE[n], for a walk's result's destroy method.
        leaves = []
        for index, var in enumerate(LEAVABLE):
            leaves += ["  if (which$ == %d)" % index, "    " + gen.destroy(var), "  end;"]
        lines += ["forcelink func f_leave(which$)", "  " + globals_line] + leaves + ["  return(1);", "end;", ""]
    lines += ["forcelink func f_hit(which$)", "  " + globals_line] + hits + ["  return(1);", "end;", "",
              "forcelink func f_wreck(which$)", "  " + globals_line, "  wreck% = which$;",
              "  newobject(wk%, \"Wreck\", 0);", "  freeobject(wk%);", "  return(1);", "end;", ""]
    # A Wreck still alive when main ends: its destroy method runs while main's variables go.
    setup = SETUP.strip().splitlines()
    if "d" not in avoid:
        setup += ["wreck%% = %d;" % rng.randrange(HIT_LINES), 'newobject(wk%, "Wreck", 0);']
    if "g" not in avoid:
        setup += WINDOW_SETUP.splitlines()
    if "k" not in avoid:
        setup += INSIDE_SETUP.splitlines()
    lines += ["proc main", "  " + globals_line, "  depth% = 0;"]
    guarded = rng.random() < 0.9  # inside TRY a run-time error sets ERROR% and the block goes on
    indent = "    " if guarded else "  "
    if guarded:
        lines.append("  try")
    lines += [indent + line for line in setup]
    lines += body(calls, indent)
    if guarded:
        lines += ["  except", "    r% = 1;", "  end;"]
    lines += ['  showmessage("done");', "end;", ""]
    # f_alter(n) takes a variable's block away (the shape "a"); its branches are known
    # once every statement is made.
    lines += ["forcelink func f_alter(which$)", "  " + globals_line]
    for index, line in enumerate(gen.alterations):
        lines += ["  if (which$ == %d)" % index, "    " + line, "  end;"]
    lines += ["  return(1);", "end;", ""]
    lines[composites_at:composites_at] = composite_functions(gen.composite_keys)
    return "\n".join(lines)
