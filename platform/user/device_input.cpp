// The device's input and screen output: the display backend and the input timeline,
// opened at first use, and the routing of taps, keys, text, menu and caption presses to
// the windows that receive them.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/backend/display/display_backend.h"
#include "platform/backend/display/input_timeline.h"
#include "platform/gdi/screen.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/config.h"
#include "platform/kernel/time.h"
#include "platform/shell/menu_bar.h"
#include "platform/user/input.h"
#include "platform/user/message_box.h"
#include "platform/user/window_state.h"

namespace platform::user {
namespace {

using display::InputEvent;
using display::InputKind;

// Holds one process-wide device. The backend and timeline are opened once, next indexes the first
// timeline event not yet delivered, and screen_dirty is set by screen_changed and cleared by
// present_screen.
struct Device {
  std::once_flag opened;
  std::unique_ptr<display::DisplayBackend> backend;
  std::vector<display::TimedEvent> timeline;
  size_t next = 0;
  bool has_timeline = false;
  // The time of the last delivered event, in platform clock microseconds.
  uint64_t last_input_us = 0;
  bool screen_dirty = true;
  // The stylus: whether it is down, and the last down for double taps.
  bool stylus_down = false;
  bool caption_pressed = false;  // the stylus went down on a caption button: the rest is the shell's
  // Zeroed after a double tap, so that a third tap starts a new pair.
  uint32_t last_down_window = 0;
  uint64_t last_down_us = 0;
  POINT last_down_point{};
};

// The device is allocated once and never deleted, so no destructor runs on it at exit.
Device& device() {
  static auto* instance = new Device;
  return *instance;
}

// Opens the display at the screen size and ends the run with status 1 if it cannot. Without
// ZRK_INPUT there is no timeline and has_timeline stays false. A file that cannot be read or
// parsed ends the run.
void open_device() {
  Device& state = device();
  ScreenFrame frame = screen_size();
  std::string error;
  state.backend = display::open_configured_display(frame.width, frame.height, error);
  if (!state.backend) platform::end_run(("zrk: " + error).c_str(), 1);
  std::string path = setting("ZRK_INPUT");
  if (path.empty()) return;
  std::ifstream file(path, std::ios::binary);
  if (!file) platform::end_run(("zrk: cannot read the input timeline " + path).c_str(), 1);
  std::stringstream text;
  text << file.rdbuf();
  if (!display::parse_input_timeline(text.str(), state.timeline, error)) {
    platform::end_run(("zrk: input timeline " + path + ", " + error).c_str(), 1);
  }
  state.has_timeline = true;
}

// Use call_once so that concurrent first callers open the device exactly once. device() alone
// never opens it.
Device& opened_device() {
  Device& state = device();
  std::call_once(state.opened, open_device);
  return state;
}


// False when the window or any of its ancestors is WS_DISABLED.
bool enabled_chain(const Window* window) {
  for (; window; window = window->parent) {
    if (window->style & WS_DISABLED) return false;
  }
  return true;
}

// The caption's button (OK or close) at the right end of a captioned window or the task bar.
bool in_caption_button(const Window* window, POINT point, bool* is_ok) {
  RECT outer = screen_rect(window);
  RECT client = client_screen_rect(window);
  // The caption height is the gap between the window top and the client top; for the task bar it
  // is the bar's whole height. The button is a square of that side at the right end. For example,
  // a height of 24 with right edge 240 spans x 216 to 240.
  int caption_height = client.top - outer.top;
  bool bar = window == task_bar_window();
  if (bar) caption_height = outer.bottom - outer.top;
  if (caption_height <= 1) return false;
  RECT button{outer.right - caption_height, outer.top, outer.right, outer.top + caption_height};
  if (!PtInRect(&button, point)) return false;
  HWND active = GetActiveWindow();
  // On the task bar the button acts for the active window, which must exist; is_ok comes from that
  // window's WS_EX_CAPTIONOKBTN.
  Window* owner = bar ? find_window(active) : const_cast<Window*>(window);
  *is_ok = owner && (owner->ex_style & WS_EX_CAPTIONOKBTN);
  return owner != nullptr;
}

void press_caption(bool ok) {
  HWND active = GetActiveWindow();
  if (!active) return;
  if (ok) {
    // OK posts command 1, the value of IDOK.
    PostMessageW(active, WM_COMMAND, MAKEWPARAM(1, 0), 0);
    return;
  }
  bool own_caption;
  {
    // The style is read under the lock, which is released before posting or reordering windows,
    // since those may run other code.
    std::lock_guard hold(window_lock());
    Window* window = find_window(active);
    if (!window) return;
    own_caption = (window->style & WS_CAPTION) == WS_CAPTION;
  }
  if (own_caption) {
    PostMessageW(active, WM_CLOSE, 0, 0);
    return;
  }
  // The shell's close button does not close a program's window: it sends it behind the
  // desktop, and the program decides (a form closes itself when it sees that).
  SetWindowPos(active, GetDesktopWindow(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  HWND next = nullptr;
  {
    std::lock_guard hold(window_lock());
    for (Window* window : top_level_windows()) {
      if (window->handle != reinterpret_cast<uintptr_t>(active) && !window->system && really_visible(window) &&
          !(window->style & WS_DISABLED) && window != desktop_window()) {
        next = handle_of(window);
        break;
      }
    }
  }
  SetActiveWindow(next);
}

// A window holding capture gets every stylus message; otherwise the window under the point does.
// Targeting is decided under the lock, while activation and caption presses run after it is
// released.
void send_stylus(UINT message, POINT point) {
  Device& state = device();
  HWND target = nullptr;
  bool caption_ok = false, caption_hit = false;
  HWND activate = nullptr;
  {
    std::lock_guard hold(window_lock());
    set_cursor_position(point);
    Window* window = find_window(GetCapture());
    if (!window) {
      window = find_window(WindowFromPoint(point));
      if (!window) return;
      Window* top = top_level_of(window);
      if (message == WM_LBUTTONDOWN && in_caption_button(top, point, &caption_ok)) caption_hit = true;
      if (!enabled_chain(window) || (window->style & WS_DISABLED)) return;
      // A down on an inactive top-level window that is not a system window activates it.
      if (message == WM_LBUTTONDOWN && !top->system && handle_of(top) != GetActiveWindow()) activate = handle_of(top);
    }
    target = handle_of(window);
  }
  if (caption_hit) {
    state.caption_pressed = true;
    press_caption(caption_ok);
    return;
  }
  // Once a down hits a caption button, the moves and the up that follow go nowhere; the up clears
  // the flag.
  if (state.caption_pressed) {
    if (message == WM_LBUTTONUP) state.caption_pressed = false;
    return;
  }
  if (activate) SetActiveWindow(activate);
  std::lock_guard hold(window_lock());
  // The target is looked up again by handle, since it may have gone while the lock was free.
  Window* window = find_window(target);
  if (!window) return;
  RECT client = client_screen_rect(window);
  // Coordinates are made client-relative and kept as signed 16 bits, so points left of or above
  // the client stay negative. For example, point (10,50) with client origin (0,26) gives (10,24).
  LPARAM position = MAKELPARAM(WORD(int16_t(point.x - client.left)), WORD(int16_t(point.y - client.top)));
  if (message == WM_LBUTTONDOWN) {
    uint64_t now = platform::clock_now_microseconds();
    // A double tap needs a CS_DBLCLKS class, the same window as the last down, at most 500000 µs
    // between the downs, and at most 4 pixels of movement on each axis.
    bool double_tap = (window->window_class->record.style & CS_DBLCLKS) && state.last_down_window == window->handle &&
                      now - state.last_down_us <= 500000 && std::abs(point.x - state.last_down_point.x) <= 4 &&
                      std::abs(point.y - state.last_down_point.y) <= 4;
    state.last_down_window = double_tap ? 0 : window->handle;
    state.last_down_us = now;
    state.last_down_point = point;
    if (double_tap) message = WM_LBUTTONDBLCLK;
  }
  // stylus_down is set before a down is sent and cleared before an up, so MK_LBUTTON reflects the
  // new state.
  WPARAM keys = (state.stylus_down ? MK_LBUTTON : 0) | (GetKeyState(0x10) < 0 ? MK_SHIFT : 0) |
                (GetKeyState(0x11) < 0 ? MK_CONTROL : 0);
  queue_input(target, message, keys, position);
}

HWND key_target() {
  HWND focus = GetFocus();
  return focus ? focus : GetActiveWindow();
}

void deliver(const InputEvent& event) {
  Device& state = device();
  // Every delivered event, of any kind, stamps the input time.
  state.last_input_us = platform::clock_now_microseconds();
  switch (event.kind) {
    case InputKind::StylusDown:
      state.stylus_down = true;
      send_stylus(WM_LBUTTONDOWN, {event.x, event.y});
      break;
    case InputKind::StylusMove: send_stylus(WM_MOUSEMOVE, {event.x, event.y}); break;
    case InputKind::StylusUp:
      state.stylus_down = false;
      send_stylus(WM_LBUTTONUP, {event.x, event.y});
      break;
    case InputKind::KeyDown:
    case InputKind::KeyUp: {
      bool down = event.kind == InputKind::KeyDown;
      std::lock_guard hold(window_lock());
      set_key_state(event.key, down);
      if (HWND target = key_target()) {
        queue_input(target, down ? WM_KEYDOWN : WM_KEYUP, WPARAM(event.key),
                    LPARAM(down ? 1 : 0xC0000001u));
      }
      break;
    }
    case InputKind::Text: {
      std::lock_guard hold(window_lock());
      if (HWND target = key_target()) {
        // One WM_CHAR is sent per UTF-16 unit, so a character outside the BMP arrives as two
        // surrogates.
        for (char16_t character : event.text) queue_input(target, WM_CHAR, character, 1);
      }
      break;
    }
    case InputKind::Menu: {
      HWND active = GetActiveWindow();
      if (!active) break;
      HWND bar = nullptr;
      {
        std::lock_guard hold(window_lock());
        // The last menu bar found that is owned by the active window becomes the lParam; it is
        // null when there is none.
        for (Window* window : top_level_windows()) {
          if (window->owner && handle_of(window->owner) == active && window->window_class->name == kMenuBarClassName) {
            bar = handle_of(window);
          }
        }
      }
      // The event's key is the command identifier.
      PostMessageW(active, WM_COMMAND, MAKEWPARAM(WORD(event.key), 0), reinterpret_cast<LPARAM>(bar));
      break;
    }
    case InputKind::CaptionOk: press_caption(true); break;
    case InputKind::CaptionClose: press_caption(false); break;
    case InputKind::Screenshot: {
      // What the display shows when it has its own picture (a desktop window), else the frame.
      present_screen();
      std::vector<uint16_t> shown;
      int width = 0, height = 0;
      std::string error;
      bool saved = state.backend->capture(shown, width, height)
                       ? save_bmp_565(event.path, shown.data(), width, height, &error)
                       : save_screen_bmp(event.path, &error);
      if (!saved) platform::end_run(("zrk: screenshot: " + error).c_str(), 1);
      break;
    }
    case InputKind::End: platform::end_run("zrk: the input timeline ends the run", 0);
    case InputKind::WindowClosed: platform::end_run("zrk: the device window was closed", 0);
  }
}

}  // namespace

void mark_composition_dirty();

void screen_changed() {
  device().screen_dirty = true;
  // Only screen_changed marks the composition dirty; screen_pixels_changed sets the flag alone.
  mark_composition_dirty();
}

void screen_pixels_changed() { device().screen_dirty = true; }

void deliver_due_input() {
  Device& state = opened_device();
  // Game loops peek all the time: the list is kept, not made each call; events are taken
  // out of it first, since a window procedure run by a delivery may peek again.
  thread_local std::vector<InputEvent> polled;
  polled.clear();
  state.backend->poll(polled);
  if (!polled.empty()) {
    std::vector<InputEvent> arrived;
    // Events are moved out before delivery, so a nested call may clear and refill polled freely.
    arrived.swap(polled);
    for (const InputEvent& event : arrived) deliver(event);
  }
  uint64_t now_ms = platform::clock_now_microseconds() / 1000;
  // Timeline events are delivered in order once their millisecond time has come. next is advanced
  // before each delivery, so a nested call does not deliver the same event again.
  while (state.next < state.timeline.size() && state.timeline[state.next].time_ms <= now_ms) {
    const InputEvent event = state.timeline[state.next++].event;
    deliver(event);
  }
}

uint64_t next_input_time() {
  Device& state = opened_device();
  // Returns the time in microseconds, or UINT64_MAX when no timed event is left.
  return state.next < state.timeline.size() ? state.timeline[state.next].time_ms * 1000 : UINT64_MAX;
}

// A desktop window gives input by itself, until the run is ending: then nothing is read
// from it any more, and waiting for it would keep the run from ever ending.
bool input_is_interactive() { return !platform::run_is_ending() && opened_device().backend->interactive(); }

bool input_exhausted() {
  Device& state = opened_device();
  // Returns true at once when there is no timeline.
  return state.next >= state.timeline.size();
}

// Does not open the device, so this is 0 until some input is delivered.
uint64_t last_input_time() { return device().last_input_us; }

bool input_had_timeline() { return opened_device().has_timeline; }

void wait_for_desktop_input(int milliseconds) { opened_device().backend->wait(milliseconds); }

void present_screen() {
  Device& state = opened_device();
  std::lock_guard hold(window_lock());
  // Clean frames are not presented again. The dirty flag is cleared under the window lock before
  // presenting, so a change made later marks it again.
  if (!state.screen_dirty) return;
  ScreenFrame frame = screen_frame();
  state.screen_dirty = false;
  state.backend->present(frame.pixels, frame.width, frame.height);
}

}  // namespace platform::user
