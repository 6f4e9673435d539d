// Loses some blocks of the C runtime allocator and keeps others reachable in ways the
// leak check must follow, then prints what the check reported lost (its count).
#include <cstdio>
#include <cstring>

#include "platform/kernel/leak_check.h"
#include "platform/platform.h"

namespace {

void* volatile kept_whole = nullptr;   // a block reached by its address
char* volatile kept_inside = nullptr;  // a block reached only by an address inside it
void* volatile kept_holder = nullptr;  // a block grown by realloc

[[gnu::noinline]] void lose_directly() {
  void* volatile block = crt::malloc(24);
  (void)block;
}

// A lost block that holds the only address of another: the other is lost indirectly.
[[gnu::noinline]] void lose_with_inner() {
  void** outer = static_cast<void**>(crt::malloc(12));
  outer[0] = crt::malloc(40);
}

// The block that held the address is freed: what it pointed to is lost, although its
// address may still lie in the freed memory.
[[gnu::noinline]] void lose_through_freed_holder() {
  void** holder = static_cast<void**>(crt::malloc(8));
  holder[0] = crt::malloc(56);
  crt::free(holder);
}

// Grown by realloc: the old place of the block must not keep its contents reachable.
[[gnu::noinline]] void lose_through_moved_holder() {
  void** holder = static_cast<void**>(crt::malloc(8));
  holder[0] = crt::malloc(72);
  holder = static_cast<void**>(crt::realloc(holder, 4096));
  holder[0] = nullptr;
  kept_holder = holder;
}

[[gnu::noinline]] void keep() {
  kept_whole = crt::malloc(32);
  kept_inside = static_cast<char*>(crt::malloc(64)) + 20;
  void** inner = static_cast<void**>(crt::malloc(4));
  inner[0] = crt::_strdup("reached through kept_whole");
  std::memcpy(kept_whole, &inner, sizeof inner);
}

}  // namespace

int main() {
  keep();
  lose_directly();
  lose_with_inner();
  lose_through_freed_holder();
  lose_through_moved_holder();
  std::printf("%zu\n", platform::leak_check_report());
  return 0;
}
