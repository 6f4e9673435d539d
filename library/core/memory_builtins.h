// C-like memory built-ins: variable-owned and free-standing blocks, block operations,
// typed reads and writes at an address and bit-field helpers.
#pragma once

#include <cstdint>
#include <string>

// Registers every memory built-in by its script name.
void register_memory_builtins();

// Reads of raw memory a script names by number (peek, an index into a variable holding a
// number) pass through these two, never inlined: a fault at the script's own wild address
// is then told from a fault of the runtime by its frame.
// The typed value (-9 .. -1) at address; other codes read nothing and give 0.
[[gnu::noinline]] double raw_read_typed(uint32_t address, int32_t type_code);
// count bytes from address into bytes.
[[gnu::noinline]] void raw_read_bytes(uint32_t address, void* bytes, uint32_t count);
// The 8-bit text at address, to its terminator: a built-in that takes a text by its address
// (a number where a text may stand) reads it through here.
[[gnu::noinline]] std::string raw_read_text(uint32_t address);
// The UTF-16 text at address, to its terminator.
[[gnu::noinline]] std::u16string raw_read_wide_text(uint32_t address);
