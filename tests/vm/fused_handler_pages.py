#!/usr/bin/env python3
"""Checks that no fused handler of a built zrk straddles a 4 KB page of code.

Where i386 code runs through qemu-user, a jump between two pages is not chained, so a
straddling handler slows the loops it runs; the handlers are aligned so that none does.
Exits 1 naming each one that does, or when the program lists no fused handler at all.
"""
import subprocess
import sys

PAGE = 4096


def fused_handlers(program):
    listing = subprocess.run(["nm", "-S", "-C", "--defined-only", program],
                             capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split(" ", 3)
        if len(fields) < 4 or fields[2] not in "tT":
            continue
        name = fields[3]
        # The cold parts the compiler splits off run only on faults.
        if "::fused_" not in name or ".cold" in name:
            continue
        yield int(fields[0], 16), int(fields[1], 16), name


def main():
    handlers = list(fused_handlers(sys.argv[1]))
    if not handlers:
        print("no fused handler found in", sys.argv[1])
        return 1
    straddling = [(start, size, name) for start, size, name in handlers
                  if start // PAGE != (start + size - 1) // PAGE]
    for start, size, name in straddling:
        print(f"{name}: {size} bytes at {start:#x} straddle a page boundary")
    print(f"{len(handlers)} fused handlers, {len(straddling)} straddling a page")
    return 1 if straddling else 0


if __name__ == "__main__":
    sys.exit(main())
