// Loses some blocks of the C runtime allocator and keeps others reachable in ways the
// leak check must follow, then prints what the check reported lost (its count). With the
// argument "unmapping" a thread maps and unmaps pages all the while, and the check runs
// several times, one count a line.
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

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

// Pages that come and go while the check lists the memory maps and reads what they list,
// as a thread ending at the process's end gives back its stack.
std::atomic<bool> churning{true};

void churn_pages() {
  constexpr size_t kBytes = 64 * 4096;
  while (churning.load(std::memory_order_relaxed)) {
    void* pages = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) continue;
    std::memset(pages, 1, kBytes);
    // As long mapped as not, so that a listing and a reading fall on either side.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    munmap(pages, kBytes);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

int main(int argc, char** argv) {
  keep();
  lose_directly();
  lose_with_inner();
  lose_through_freed_holder();
  lose_through_moved_holder();
  if (argc > 1 && std::strcmp(argv[1], "unmapping") == 0) {
    std::thread churner(churn_pages);
    for (int run = 0; run < 20; ++run) std::printf("%zu\n", platform::leak_check_report());
    churning = false;
    churner.join();
    return 0;
  }
  std::printf("%zu\n", platform::leak_check_report());
  return 0;
}
