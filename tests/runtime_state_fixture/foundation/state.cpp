// A unit with state the table names, state it does not, and declarations that are no state.
#include <cstdint>

namespace {
int owned_count = 0;  // named in the table
uint32_t new_counter = 0;
void (*new_hook)(int value) = nullptr;
constexpr int kLimit = 4;
const char* const kNames[] = {"a", "b"};
const int kSize = 3;
}  // namespace

extern int declared_elsewhere;
int function_declaration(int value);
void takes_a_callback(int count, void (*visit)(int item));
const char* new_text = "mutable pointer to constant text";
bool filled = (new_hook = [](int value) { (void)value; }, true);

struct Record {
  static int new_member;
  static int member_function(int value);
  int field;
};

int next_serial() {
  static int new_serial = 0;
  int plain_local = 0;
  static const int kStep = 1;
  return new_serial += kStep + plain_local;
}
