#!/usr/bin/env python3
"""The core cases' stores into elements stay off the runtime's own records: an index into a
variable holding a number writes the memory the number names, and a case's numbers include
handles of eval programs, scopes and objects. Such a store lands in a live record, so the
sanitizer reports the broken record later, in the runtime's own frame, as if the runtime had
made the fault (a pass kept one in 20,000 cases this way). Every element store of a case must
therefore run only while its variable holds a block of its own."""

import os
import random
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import core_calls  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))


class ElementStores(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ROOT, "app", "builtin_table.cpp")) as f:
            cls.builtins, _wrong = core_calls.signatures(f.read())

    def test_every_element_store_is_guarded_by_its_variable_holding_a_block(self):
        bases = sorted({element.split("[")[0] for element in core_calls.ELEMENTS})
        store = re.compile(r"(?<![\w.$%%])(%s)\[[^\]]*\]\s*\+?=(?!=)" % "|".join(re.escape(b) for b in bases))
        stores = 0
        # Every avoid letter on its own too: a shape left out changes the others' draws.
        for avoid in [""] + list(core_calls.AVOIDABLE):
            rng = random.Random(97)
            for _ in range(40):
                script = core_calls.make_case(rng, self.builtins, 40, avoid)
                for line in script.splitlines():
                    for found in store.finditer(line):
                        stores += 1
                        guard = "if (vartype(%s)) " % core_calls.element_holder(found.group(0))
                        self.assertTrue(line[:found.start()].endswith(guard),
                                        "an unguarded store into an element: %r" % line.strip())
        self.assertGreater(stores, 100, "the cases made too few element stores to show anything")


class WalkBodies(unittest.TestCase):
    """A walk passes up to 64 times: a body that grows what it works on from itself every
    pass asks for more than memory holds, and the case only times out."""

    def test_a_body_that_grows_from_itself_reads_instead(self):
        generator = core_calls.CoreGenerator(random.Random(1), [])
        cases = [  # (body line, kept as it is)
            ("change(ls%, 8, 8, ls%);", False),
            ("r% = change(s$, 1, 2, s$);", False),
            ("insert(s$, s$, 2);", False),
            ("replace(st.x$, st.x$, st.x$);", False),
            ("add(l2%, x$);", False),  # the walked list grows by one every pass
            ("change(ls%, 8, 8, s$);", True),
            ("replace(l%, \"a\", \"b\");", True),
            ("r$ = s$ % s$;", True),
        ]
        for line, kept in cases:
            with self.subTest(line=line):
                walk = generator.walk("foreach", "l2%", [line])
                self.assertEqual(line in "\n".join(walk), kept)
                if not kept:
                    self.assertIn("  r% = count(l2%);", walk)

    def test_a_body_frees_or_redefines_its_own_result(self):
        # A walk's result views what it walks (an item, an element, a record): a built-in
        # that treats the view as the result's own block frees it under its owner.
        with open(os.path.join(ROOT, "app", "builtin_table.cpp")) as f:
            builtins, _wrong = core_calls.signatures(f.read())
        rng = random.Random(11)
        shown = set()
        for _ in range(60):
            inside = False
            for line in core_calls.make_case(rng, builtins, 40, "").splitlines():
                if re.match(r"\s*foreach(rev)? \(x\$, ", line):
                    inside = True
                elif inside and re.match(r"\s*(free|resize|new|dim|struct|type)\(x\$[,)]", line):
                    shown.add(line.strip().split("(")[0])
        self.assertTrue({"resize", "free"} & shown, "no walk body gave its result another block: %s" % shown)


class NewShapes(unittest.TestCase):
    """The shapes of composites (x), kind changes through views (q) and walks that move their
    list (n) make what they promise, and the cases holding them compile. ZRK names a zrk to
    compile with (switch C: compile only); without it the compile check is skipped."""

    # (shape, what a case holding it must show somewhere among its cases)
    EXPECTED = [
        ("x", ["cd% = cc%;", "= c_same(cc%);", "= c_renamed(cc%);", "cr$ = c_shown_", "= c_make_",
               "add(cl%, c_make_", "push(c_make_", "ins(cl%, cc%);", "lcopy(cl%, ck%);", "copy(cl%, ck%);",
               "foreach (cw%, cl%) if (isstruct(cw%))", "cl% = cw%;", "foreach (cm%, cl%) end;",
               "foreach (ch.h%, cl%) end;", "foreach (cv%[1], cl%) end;", "ca%[1] = cc%;",
               "foreach (cw%, ca%) cw% = cc%; end;", "push(cc%); pull(cd%);", "sort(cl%, 1, 0);",
               "for (cc.name%, 1, 2) end;", "for (cm%, 1, 2) end;", "for (cc.arr%[1], 1, 4) end;",
               "tdim(cc.recs%, 2);", 'list(cc.items%)', "dim(cc.arr%, 2);", "cc.pos.nm% =",
               "WRONG composite", "source apart", "copy apart"]),
        ("q", ['restruct(cc%, "x", "y");', 'struct(cc.', "dim(cl%, 3);", "tdim(co%, 2);",
               "list(cw%);", "redim(c", "free(cw%);", "foreach (cw%, ca%)", "foreach (cw%, cc%)",
               "foreach (cw%, cpm%)", "foreach (cw%, cv%)", "foreach (cw%, cl%)", 'newobject(co%, "CDst", 0);',
               'newobject(cl%, "CDst", 0);', "WRONG kind change", "destroy methods run"]),
        ("n", ["foreach (cw%, cwl%)", "foreachrev (cw%, cwl%)", "foreach (cw%, cwl.items%)",
               "foreach (cw%, cwl.in.items%)", "foreach (ct%, cwl%)"] +
              ["  " + line.format(m=m) for line in core_calls.WALK_MOVES + core_calls.WALK_SORTS +
               core_calls.WALK_CHANGES for m in ("items", "in.items") if "{m}" in line or m == "items"] +
              ["foreach (cu%, cv%)", "foreach (cw%, cem%)", 'sprintf(cw%, "%s", "ab");', "for (cu%, 1, 2) cf%++;",
               "WRONG foreach walk", "the records' own lists", "inner walks"]),
    ]

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ROOT, "app", "builtin_table.cpp")) as f:
            cls.builtins, _wrong = core_calls.signatures(f.read())

    @classmethod
    def cases(cls, letter, count):
        """count cases whose new shapes are only those of letter."""
        rng = random.Random(5)
        avoid = "".join(other for other in core_calls.AVOIDABLE if other != letter)
        return [core_calls.make_case(rng, cls.builtins, 40, avoid) for _ in range(count)]

    def test_each_shape_makes_what_it_promises(self):
        for letter, pieces in self.EXPECTED:
            text = "\n".join(self.cases(letter, 60))
            for piece in pieces:
                with self.subTest(shape=letter, piece=piece):
                    self.assertTrue(piece in text, "no case holds %r" % piece)

    # What only a case holding the shape has.
    MARKERS = {"x": "WRONG composite", "q": "WRONG kind change", "n": "cwl%"}

    def test_the_pass_that_must_stay_green_leaves_them_out(self):
        self.assertTrue(set(core_calls.KNOWN) <= set(core_calls.AVOIDABLE))
        for letter, marker in self.MARKERS.items():
            avoid = core_calls.KNOWN + letter
            rng = random.Random(1)
            text = "\n".join(core_calls.make_case(rng, self.builtins, 40, avoid) for _ in range(20))
            with self.subTest(shape=letter):
                self.assertNotIn(marker, text)

    def test_cases_with_the_shapes_compile(self):
        zrk = os.environ.get("ZRK")
        if not zrk or not os.path.exists(zrk):
            self.skipTest("no zrk given (ZRK)")
        sys.path.insert(0, HERE)
        import fuzz  # noqa: E402
        work = tempfile.mkdtemp(prefix="zrk-core-shapes-")
        try:
            for letter in "xqn":
                for index, script in enumerate(self.cases(letter, 4)):
                    folder = os.path.join(work, "%s%d" % (letter, index))
                    os.makedirs(folder)
                    with open(os.path.join(folder, "case.zrk"), "w") as f:
                        f.write(script)
                    status, output = fuzz.run_zrk(zrk, folder, ["case.zrk", "C"], 120)
                    with self.subTest(shape=letter, case=index):
                        self.assertEqual(status, 0, "the case does not compile: %s" % output[-400:])
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
