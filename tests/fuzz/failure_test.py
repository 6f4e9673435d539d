#!/usr/bin/env python3
"""How the fuzz driver reads a run: a fault of the runtime is kept, the script's own doing
(a wild raw address, a block larger than the sanitizer build has room for) is not."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz  # noqa: E402


def report(kind, first_frame):
    return ("==1==ERROR: AddressSanitizer: %s\n    #0 0x1 in %s\n    #1 0x2 in run_instructions()\n" %
            (kind, first_frame)).encode()


class FailureOf(unittest.TestCase):
    def test_cases(self):
        rows = [
            ("a time-out", 124, b"", "hang"),
            ("an error the script reports", 1, b"", None),
            ("a signal", -11, b"", "signal"),
            ("a freed node read by the runtime", 86,
             report("heap-use-after-free on address 0x3c", "(anonymous namespace)::free_reference_nodes(ReferenceNode*)"),
             "sanitizer"),
            ("a freed block read by peek", 86,
             report("heap-use-after-free on address 0x3c", "builtin_peek()"), None),
            ("a text the script asks for that does not fit", 86,
             report("allocator is out of memory trying to allocate 0x62492451 bytes", "operator new(unsigned int)"),
             None),
            ("a size no allocator takes", 86,
             report("requested allocation size 0xfffffff0 exceeds maximum supported size of 0xc0000000",
                    "operator new(unsigned int)"), "sanitizer"),
            ("the allocator out of memory inside the runtime's own copy", 86,
             report("allocator is out of memory trying to allocate 0x10 bytes", "crt::malloc(unsigned int)"),
             "sanitizer"),
        ]
        for what, status, output, expected in rows:
            self.assertEqual(fuzz.failure_of(status, output), expected, what)


if __name__ == "__main__":
    unittest.main()
