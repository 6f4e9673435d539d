// The leak check: with ZRK_LEAK_CHECK in the environment every C runtime block remembers
// where it was allocated, and a report at the program's end lists the blocks lost: those
// that nothing the program can still reach points into. It needs no sanitizer and no
// ptrace, so it runs where LeakSanitizer cannot (qemu-user).
#pragma once

#include <cstddef>

namespace platform {

// True when the check was asked for (ZRK_LEAK_CHECK=1: each block keeps the allocator's
// caller; =full: the whole stack, about ten times slower); read once, when the platform
// library is loaded.
bool leak_check_enabled();
// Looks for the blocks allocated since the check started that no address in the program's
// writable memory reaches (its modules' data, other allocators' heaps, the stacks, and the
// blocks reached from those), and writes them to standard error grouped by allocation site,
// as direct leaks or as indirect ones (pointed to only by lost blocks), under a first line
// "ZRK leak check: N byte(s) in M block(s) lost". Writes nothing when none is lost or the
// check is off. Returns the number of blocks lost.
size_t leak_check_report();

}  // namespace platform
