// The zrk program: hands its command line to the runtime's start-up.
//
// The runtime reads one command line whose tokens are separated by '|': the program
// file first, then the switches. Each argument of zrk is one token, so
//   zrk prog.zrk D P       is the line "prog.zrk|D|P"
//   zrk "my prog.zrk" W    is the line "my prog.zrk|W" (blanks stay inside a token)
// A single argument that already holds a '|' is taken as the whole line:
//   zrk "prog.zrk|D|P"     is the line "prog.zrk|D|P"
// The exit status is 0 for a run that succeeded, 1 when it ended with an unhandled
// run-time error or failed to compile, 2 when the named program does not exist.
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "foundation/script_lock.h"
#include "gui/gui.h"
#include "platform/kernel/leak_check.h"
#include "platform/kernel/utf.h"
#include "platform/platform.h"
#include "platform/user/message_box.h"
#include "vm/script_threads.h"
#include "app/startup.h"
#include "app/teardown.h"

namespace {

std::string joined_command_line(int argc, char** argv) {
  std::string line;
  for (int index = 1; index < argc; ++index) {
    if (index > 1) line += '|';
    line += argv[index];
  }
  return line;
}

// The GUI library is reached from below through hooks; start-up and teardown call it here.
void install_gui() {
  install_gui_services();
  startup_services.run_message_loop = run_message_loop;
  startup_services.cache_screen_dpi = cache_screen_dpi;
  teardown_services.remove_all_event_bindings = remove_all_event_bindings;
}

// The process ends after the runtime's teardown without the static destructors: script
// threads may outlive the teardown (suspended, queued for the script lock, blocked in a
// device call), and those destructors would free what they still use.
[[noreturn]] void end_process(int status) {
  platform::leak_check_report();
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer's own look, which would otherwise come at exit.
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  std::_Exit(status);
}

// The device ends the run from below (input exhausted, its window closed): the runtime is
// torn down as at a normal end, so reports are written and sound stops, then the process
// leaves with the device's status, or the run's when the device ends it normally.
// Script threads may be waiting at a blocking point meanwhile: the teardown gives the lock
// up while it waits, and none of them runs script code on what it frees (see
// script_lock_take_for_run_end). A thread that asks to end the run after another did
// stops there.
[[noreturn]] void end_run_from_device(const char*, int exit_status) {
  // The threads stop at their next turn, before the lock comes to this one: a thread that
  // runs on would run script code after its program's end (another end of the run, even).
  if (platform::run_ends_on_this_thread()) end_every_script_thread();
  script_lock_take_for_run_end();
  int status = run_exit_status(exit_status);
  runtime_shutdown();
  end_process(status);
}

}  // namespace

int main(int argc, char** argv) {
  platform::make_heap_field_exact(argv);
  // At exit, after the runtime's teardown, when the run ends by the exit of the main thread
  // that cancelling an error box makes; every other end reports in end_process.
  if (platform::leak_check_enabled()) std::atexit([] { platform::leak_check_report(); });
  install_gui();
  platform::set_run_end_handler(end_run_from_device);
  std::u16string line = platform::utf16_from_utf8(joined_command_line(argc, argv));
  end_process(runtime_main(GetModuleHandleW(nullptr), nullptr, line.c_str(), 1));
}
