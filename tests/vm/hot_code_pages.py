#!/usr/bin/env python3
"""Checks that no fused handler of a built zrk, nor a routine every call or every push of a
variable runs, straddles a 4 KB page of code.

Where i386 code runs through qemu-user, a jump between two pages is not chained, so a
straddling handler slows the loops it runs, a straddling call routine every call and a
straddling push routine nearly every statement; they are aligned so that none does. Exits 1
naming each one that does, or when the program lists no fused handler or misses a routine.
"""
import subprocess
import sys

PAGE = 4096


# The routines the run loop goes through at every call and return of a procedure, and those
# that push variables (in a recursion, each push of a local finds it again by the last two).
HOT_ROUTINES = ("run_instructions()", "run_framed_call()", "vm_call_procedure()",
                 "op_pushvar()", "op_pushvarvar()",
                 "relocated_first_variable(", "relocated_second_variable(")


def hot_routine_of(name):
    """The hot routine a symbol is (its clones and local copies too), or None."""
    last = name.split("::")[-1]
    return next((routine for routine in HOT_ROUTINES if last.startswith(routine)), None)


def hot_routines(program):
    listing = subprocess.run(["nm", "-S", "-C", "--defined-only", program],
                             capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split(" ", 3)
        if len(fields) < 4 or fields[2] not in "tT":
            continue
        name = fields[3]
        # The cold parts the compiler splits off run only on faults.
        if ".cold" in name:
            continue
        if "::fused_" not in name and not hot_routine_of(name):
            continue
        yield int(fields[0], 16), int(fields[1], 16), name


def main():
    handlers = list(hot_routines(sys.argv[1]))
    found = {hot_routine_of(name) for _, _, name in handlers}
    missing = [routine for routine in HOT_ROUTINES if routine not in found]
    if missing or not any("::fused_" in name for _, _, name in handlers):
        print("no fused handler or hot routine", missing, "found in", sys.argv[1])
        return 1
    straddling = [(start, size, name) for start, size, name in handlers
                  if start // PAGE != (start + size - 1) // PAGE]
    for start, size, name in straddling:
        print(f"{name}: {size} bytes at {start:#x} straddle a page boundary")
    print(f"{len(handlers)} fused handlers, call and push routines, {len(straddling)} straddling a page")
    return 1 if straddling else 0


if __name__ == "__main__":
    sys.exit(main())
