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
import sys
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


if __name__ == "__main__":
    unittest.main()
