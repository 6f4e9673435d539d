// The compile status window: the progress step, the repaint decisions, the painting of
// the phase text and the bar, and the loader program's UPDATE calls.
#include "compiler/ui/status_window.h"

#include <cstring>

#include "compiler/driver/compile_and_run.h"
#include "compiler/driver/program_end.h"
#include "foundation/conversion.h"
#include "foundation/machine_state.h"
#include "foundation/program_context.h"
#include "foundation/runtime_memory.h"
#include "foundation/value_stack.h"
#include "vm/machine.h"
#include "vm/script_code_entry.h"
#include "vm/runtime_globals.h"

// Shows a phase text and a progress bar in a small topmost window near the screen's bottom-right
// corner, and passes each update on to a loader program's UPDATE procedure when one is set.
// status_window_open makes fresh bar brushes and resets progress, creating the window only when
// the status-window switch is on and none is open. status_update then asks either for a full
// repaint (new text) or for a bar-only repaint (a larger step), and paint reads text_changed in
// the shared display record to choose which. status_window_close frees the window, font, text and
// brushes, then ends the loader.
ProgramContext* loader_program = nullptr;
StatusWindowServices status_window_services = {};

namespace {

constexpr char16_t kClassName[] = u"StatusWindowClass";
constexpr COLORREF kEmptyBarColour = 0xFF8080;   // light blue
constexpr COLORREF kFilledBarColour = 0x0080FF;  // orange
constexpr int kWidth = 150;
constexpr int kHeight = 30;

StatusDisplay display{};
WNDCLASSW* window_class = nullptr;
HFONT font = nullptr;
HBRUSH empty_bar_brush = nullptr;
HBRUSH filled_bar_brush = nullptr;
SHACTIVATEINFO activation_record{};

void replace_text(const char* text) {
  crt::free(display.text);
  display.text = text ? to_wide(text) : nullptr;
}

// Pushes a text cell holding text (not copied) on program's stack.
void push_text(ProgramContext* program, char* text) {
  // When no cell is given, nothing is pushed and text stays with the caller.
  ValueCell* cell = stack_push_cell(program, true);
  if (!cell) return;
  cell->number = 0;
  cell->text = text;
  cell->variable = nullptr;
  cell->data = 0;
  cell->variant_type = 0;
  cell->references = nullptr;
}

void let_one_message_through() {
  if (status_window_services.let_one_message_through) status_window_services.let_one_message_through();
}

void delete_brush(HBRUSH* brush) {
  if (*brush) DeleteObject(*brush);
  *brush = nullptr;
}

HWND create_window() {
  window_class = static_cast<WNDCLASSW*>(crt::calloc(1, sizeof(WNDCLASSW)));
  if (!window_class) return nullptr;
  window_class->style = CS_HREDRAW | CS_VREDRAW;
  window_class->lpfnWndProc = status_window_proc;
  window_class->hInstance = runtime_instance;
  window_class->hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class->lpszClassName = kClassName;
  RegisterClassW(window_class);
  // The window is 150 by 30 pixels, placed 154 pixels from the right edge and 34 from the bottom
  // edge of the screen.
  HWND window = CreateWindowExW(WS_EX_TOPMOST, kClassName, u"ZRK", WS_BORDER, GetSystemMetrics(SM_CXSCREEN) - 154,
                                GetSystemMetrics(SM_CYSCREEN) - 34, kWidth, kHeight, nullptr, nullptr, runtime_instance,
                                nullptr);
  if (window && status_window_services.create_default_font) font = status_window_services.create_default_font(window);
  return window;
}

void paint(HWND window) {
  RECT update{};
  GetUpdateRect(window, &update, FALSE);
  PAINTSTRUCT paint_record{};
  HDC dc = BeginPaint(window, &paint_record);
  // A full repaint covers the whole client area: it clears it, draws the text in the top 13 rows,
  // then outlines and empties the bar. Otherwise the update area is the bar rectangle that
  // status_update invalidated, so the filled width is measured against that rectangle alone.
  if (display.text_changed) {
    display.text_changed = 0;
    FillRect(dc, &update, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
    RECT text_rect{update.left + 2, update.top + 1, update.right - 2, update.top + 14};
    if (display.text) DrawTextW(dc, display.text, -1, &text_rect, 0);
    if (old_font) SelectObject(dc, old_font);
    Rectangle(dc, update.left + 4, update.top + 16, update.right - 4, update.top + 24);
    RECT bar{update.left + 5, update.top + 17, update.right - 5, update.top + 23};
    FillRect(dc, &bar, empty_bar_brush);
  } else {
    int32_t width = status_bar_fill_width(update.right - update.left + 1, display.step, display.total);
    RECT filled{update.left, update.top, update.left + width, update.bottom};
    FillRect(dc, &filled, filled_bar_brush);
  }
  EndPaint(window, &paint_record);
}

}  // namespace

const StatusDisplay& status_display() { return display; }

// Truncating a negative product makes this floor(ratio*10)+1 for non-negative ratios. For example,
// position 5 of 10 gives 0.5*-10 = -5 and a step of 6, and 0 of 10 gives 1. A zero total gives 0.
int32_t status_progress_step(int32_t position, int32_t total) {
  if (total == 0) return 0;
  float ratio = static_cast<float>(position) / static_cast<float>(total);
  return 1 - static_cast<int32_t>(ratio * -10.0f);
}

// For example, a 100-pixel bar at step 6 fills 100*0.6 = 60 pixels. A total of zero or less fills
// nothing.
int32_t status_bar_fill_width(int32_t rectangle_width, int32_t step, int32_t total) {
  if (total <= 0) return 0;
  return static_cast<int32_t>(static_cast<float>(rectangle_width) * (static_cast<float>(step) * 0.1f));
}

LRESULT status_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      paint(window);
      return 0;
    case WM_CREATE:
      // The record's first field carries its own size, and the shell's activate and setting-change
      // handlers then reuse the record.
      activation_record = SHACTIVATEINFO{sizeof activation_record, nullptr, 0};
      return 0;
    case WM_ACTIVATE:
      SHHandleWMActivate(window, wparam, lparam, &activation_record, 0);
      return 0;
    case WM_SETTINGCHANGE:
      SHHandleWMSettingChange(window, wparam, lparam, &activation_record);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void status_window_open() {
  // The old brushes are deleted first, so reopening does not leak the previous pair.
  delete_brush(&empty_bar_brush);
  delete_brush(&filled_bar_brush);
  empty_bar_brush = CreateSolidBrush(kEmptyBarColour);
  filled_bar_brush = CreateSolidBrush(kFilledBarColour);
  // A step of 0 here makes the first update at step 1 or more repaint.
  display.position = 0;
  display.total = 0;
  display.step = 0;
  // The window is made only once while it stays open, but the counters are reset each time it is
  // made.
  if (run_switches.status_window && !display.open) {
    display.window = create_window();
    display.open = display.window != nullptr;
    display.visible = 0;
    display.text_changed = 0;
    display.full_repaints = 0;
    display.bar_repaints = 0;
  }
}

void status_update(const char* text, int32_t position, int32_t total) {
  if (!run_switches.quiet_mode && display.open) {
    int32_t step = status_progress_step(position, total);
    // Calls that bring neither text nor a larger step repaint nothing, so many calls within one
    // tenth of the total cost no painting.
    if (run_switches.status_window && (text != nullptr || step > display.step)) {
      if (!IsWindowVisible(display.window)) ShowWindow(display.window, SW_SHOW);
      display.visible = 1;
      display.position = position;
      display.total = total;
      display.step = step;
      if (text != nullptr) {
        replace_text(text);
        display.text_changed = 1;
        ++display.full_repaints;
        InvalidateRect(display.window, nullptr, TRUE);
      } else {
        ++display.bar_repaints;
        RECT client{};
        GetClientRect(display.window, &client);
        // This matches the empty-bar rectangle that paint fills on a full repaint, so a bar-only
        // repaint touches just the bar.
        RECT bar{client.left + 5, client.top + 17, client.right - 5, client.top + 23};
        InvalidateRect(display.window, &bar, FALSE);
      }
      // This gives the message loop one turn so the invalidated area gets painted. It does nothing
      // when no hook is set.
      let_one_message_through();
    }
  }
  if (loader_program != nullptr) {
    // The loader is informed even in quiet mode or without a window. Updates pass kind 3, and
    // closing passes kind 2.
    status_loader_update(3.0, text, position, total);
    let_one_message_through();
  }
}

void status_window_close() {
  if (display.open) {
    if (font) DeleteObject(font);
    font = nullptr;
    DestroyWindow(display.window);
    UnregisterClassW(kClassName, runtime_instance);
    crt::free(window_class);
    window_class = nullptr;
    display.window = nullptr;
    display.open = 0;
    display.visible = 0;
  }
  replace_text(nullptr);
  display.text_changed = 0;
  delete_brush(&empty_bar_brush);
  delete_brush(&filled_bar_brush);
  // loader_program is cleared before app_instance_end, so nothing run while the loader ends can
  // call back into it.
  if (loader_program != nullptr) {
    status_loader_update(2.0, nullptr, 0, 0);
    ProgramContext* loader = loader_program;
    loader_program = nullptr;
    app_instance_end(loader);
  }
}

void status_loader_update(double kind, const char* text, int32_t position, int32_t total) {
  ProgramContext* loader = loader_program;
  if (loader == nullptr) return;
  InstructionNode* update = find_procedure(loader, "UPDATE");
  if (update == nullptr) return;
  // The pushed cell keeps this pointer rather than a copy, so the copy must outlive
  // run_script_code and is freed after it.
  char* copy = text ? crt::_strdup(text) : nullptr;
  ProgramContext* caller = current_program;
  // The arguments are pushed in order kind, text (or 0), position, total.
  stack_push_number(loader, kind);
  if (copy) push_text(loader, copy);
  else stack_push_number(loader, 0);
  stack_push_number(loader, position);
  stack_push_number(loader, total);
  // The running program is swapped to the loader for the call, then restored to the caller.
  current_program = loader;
  call_program = loader;
  call_procedure = update;
  run_script_code();
  current_program = caller;
  crt::free(copy);
}
