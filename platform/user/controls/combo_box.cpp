// The COMBOBOX class, always a drop-down list: a field showing the selected text with a
// button; a tap opens the list below it (the window grows to hold it, on top of its
// siblings, and keeps the stylus until the list closes), a tap on an item chooses it and
// the parent hears CBN_SELCHANGE. The height given at creation is the height of field and
// open list together, as on the device; the closed window is one field high.
#include <algorithm>

#include "platform/user/controls/control_kit.h"
#include "platform/user/input.h"
#include "platform/user/window_state.h"

namespace platform::user::controls {
namespace {

// Runs a drop-down list control, keeping its items, the height asked at creation and whether the
// list is open in one state record per window. layout_of turns that record and the font into row,
// field and list sizes. open_list and close_list flip dropped before fit resizes the window from
// it, and they take or release the capture. While the list is open, tap maps a tap to a row and
// hands it to choose, which alone notifies the parent and does so last. Painting works out the
// same field and row sizes from its own context.
struct ComboState {
  ItemList list;
  int asked_height = 0;  // field and open list, as created
  bool dropped = false;
};

struct Layout {
  int row;    // height of an item row
  int field;  // height of the closed field
  int rows;   // rows of the open list
};

// Without a context the row falls back to 14 pixels. The field adds 6, and the list takes the
// whole rows that fit after 2 more pixels, at least one and no more than the items. count is at
// least 1, so the clamp's bounds stay in order. Example: row 14 and asked height 100 give (100 -
// 20 - 2) / 14 = 5 rows, or 3 with 3 items; an asked height of 20 gives 0, raised to 1.
Layout layout_of(HWND window, const ComboState& state) {
  MeasuringContext measuring(window);
  int row = measuring.dc ? line_height(measuring.dc) : 14;
  int field = row + 6;
  int count = std::max(1, int(state.list.items.size()));
  int rows = std::clamp((state.asked_height - field - 2) / row, 1, count);
  return {row, field, rows};
}

// Sizes the window for the field alone, or with the open list under it.
void fit(HWND window, ComboState& state) {
  Layout layout = layout_of(window, state);
  RECT rect{};
  GetWindowRect(window, &rect);
  RECT client{};
  GetClientRect(window, &client);
  // The frame is what borders and caption add to the client height, so the client area comes out
  // exactly field-sized.
  int frame = (rect.bottom - rect.top) - client.bottom;
  int height = layout.field + frame + (state.dropped ? layout.rows * layout.row + 2 : 0);
  // Opening leaves out SWP_NOZORDER, so the window moves to HWND_TOP above its siblings; closing
  // keeps its place in the order. The width never changes.
  UINT flags = SWP_NOMOVE | SWP_NOACTIVATE | (state.dropped ? 0 : SWP_NOZORDER);
  SetWindowPos(window, HWND_TOP, 0, 0, rect.right - rect.left, height, flags);
}

void open_list(HWND window, ComboState& state) {
  // A disabled control never opens.
  if (state.dropped || !IsWindowEnabled(window)) return;
  // dropped is set before fit, which reads it to size the open window.
  state.dropped = true;
  scroll_to_selection(state.list, layout_of(window, state).rows);
  fit(window, state);
  // The capture sends taps outside the list here, where tap closes it.
  SetCapture(window);
  InvalidateRect(window, nullptr, FALSE);
}

void close_list(HWND window, ComboState& state) {
  if (!state.dropped) return;
  state.dropped = false;
  fit(window, state);
  // The capture is released only if this window still holds it.
  if (GetCapture() == window) ReleaseCapture();
  InvalidateRect(window, nullptr, FALSE);
}

// The user chose an item: the parent hears of a change.
void choose(HWND window, ComboState& state, int index) {
  if (state.list.items.empty()) return;
  // Clamping holds the arrow keys at the ends: VK_UP on item 0 gives 0 again and stops at the next
  // check, and from no selection (-1) VK_UP reaches item 0.
  index = std::clamp(index, 0, int(state.list.items.size()) - 1);
  if (index == state.list.selected) return;
  state.list.selected = index;
  if (state.dropped) scroll_to_selection(state.list, layout_of(window, state).rows);
  InvalidateRect(window, nullptr, FALSE);
  // The notification comes last: the parent may do anything, destroying this control too, and
  // nothing here touches state after it.
  notify_parent(window, CBN_SELCHANGE);
}

void tap(HWND window, ComboState& state, LPARAM lparam) {
  // While closed, any tap opens the list.
  if (!state.dropped) {
    open_list(window, state);
    return;
  }
  Layout layout = layout_of(window, state);
  RECT client{};
  GetClientRect(window, &client);
  POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  // The rows start one pixel below the field; a tap on the field or below the rows falls outside
  // and only closes the list.
  RECT rows{0, layout.field + 1, client.right, layout.field + 1 + layout.rows * layout.row};
  if (!PtInRect(&rows, point)) {
    close_list(window, state);
    return;
  }
  // Example: field 20, row 14, top 2 and a tap at y 50 give 2 + (50 - 21) / 14 = 4.
  int index = state.list.top + (point.y - rows.top) / layout.row;
  // Closing comes first, so choose finds the list shut and skips scrolling; rows past the last
  // item choose nothing.
  close_list(window, state);
  if (index < int(state.list.items.size())) choose(window, state, index);
}

// A downward triangle 8 pixels wide and 4 high, centred in the button; both previous objects are
// put back.
void draw_arrow(HDC dc, RECT button) {
  int middle = (button.left + button.right) / 2;
  int top = (button.top + button.bottom) / 2 - 2;
  POINT points[3] = {{middle - 4, top}, {middle + 4, top}, {middle, top + 4}};
  HGDIOBJ previous_brush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOWTEXT));
  HGDIOBJ previous_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  Polygon(dc, points, 3);
  SelectObject(dc, previous_pen);
  SelectObject(dc, previous_brush);
}

void paint_combo(HWND window) {
  ControlPaint paint(window, WM_CTLCOLORLISTBOX);
  auto* state = state_of<ComboState>(window);
  if (!paint.dc || !state) return;
  HDC dc = paint.dc;
  int row = line_height(dc);
  int field = row + 6;
  RECT frame{0, 0, paint.client.right, std::min(field, int(paint.client.bottom))};
  HBRUSH black = GetSysColorBrush(COLOR_WINDOWFRAME);
  FrameRect(dc, &frame, black);
  // The button is a square of field height at the right edge, never starting left of 0.
  RECT button{std::max(0, int(frame.right) - field), 0, frame.right, frame.bottom};
  FrameRect(dc, &button, black);
  draw_arrow(dc, button);
  if (state->list.selected >= 0) {
    const std::u16string& text = state->list.items[size_t(state->list.selected)];
    RECT place{3, 0, button.left - 2, frame.bottom};
    DrawTextW(dc, text.c_str(), int(text.size()), &place, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  if (!state->dropped) return;
  // The list frame starts one pixel up, so its top line lies on the field's bottom line.
  RECT list{0, field - 1, paint.client.right, paint.client.bottom};
  FrameRect(dc, &list, black);
  InflateRect(&list, -1, -1);
  draw_item_rows(dc, state->list, state->list.top, list, row, paint.text_colour);
}

LRESULT selected_text(const ComboState& state, UINT message, WPARAM wparam, LPARAM lparam) {
  std::u16string text = state.list.selected >= 0 ? state.list.items[size_t(state.list.selected)] : u"";
  if (message == WM_GETTEXTLENGTH) return LRESULT(text.size());
  return put_message_text(lparam, int(wparam), text);
}

}  // namespace

LRESULT combo_box_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = state_of<ComboState>(window);
  if (message == WM_CREATE) {
    auto* made = new ComboState;
    // The created height is kept for layout_of, then fit shrinks the window to one field.
    made->asked_height = message_create_struct(lparam).cy;
    begin_state(window, made);
    fit(window, *made);
    return 0;
  }
  if (!state) return DefWindowProcW(window, message, wparam, lparam);
  LRESULT result = 0;
  bool changed = false;
  // Item messages are answered first; when the items change while the list is open, the window is
  // refitted because the row count follows the item count.
  if (answer_item_message(state->list, kComboBoxMessages, has_style(window, CBS_SORT), message, wparam, lparam, &result,
                          &changed)) {
    if (changed && state->dropped) fit(window, *state);
    if (changed) InvalidateRect(window, nullptr, FALSE);
    return result;
  }
  switch (message) {
    case WM_DESTROY: return end_state(window, state);
    case WM_PAINT: paint_combo(window); return 0;
    case WM_SETFONT:
      DefWindowProcW(window, message, wparam, lparam);
      // The row height follows the new font.
      fit(window, *state);
      return 0;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: return selected_text(*state, message, wparam, lparam);
    case CB_SHOWDROPDOWN:
      if (wparam) open_list(window, *state);
      else close_list(window, *state);
      return TRUE;
    case CB_GETDROPPEDSTATE: return state->dropped ? TRUE : FALSE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // SetFocus may run other windows' code, so the state is looked up again and the tap dropped
      // if the control is gone.
      if (GetFocus() != window) {
        SetFocus(window);
        state = state_of<ComboState>(window);
        if (!state) return 0;
      }
      tap(window, *state, lparam);
      return 0;
    case WM_KEYDOWN:
      switch (wparam) {
        // The arrow keys change the selection whether or not the list is open.
        case VK_UP: choose(window, *state, state->list.selected - 1); break;
        case VK_DOWN: choose(window, *state, state->list.selected + 1); break;
        case VK_RETURN:
        case VK_ESCAPE: close_list(window, *state); break;
        default: break;
      }
      return 0;
    case WM_CAPTURECHANGED:
    case WM_KILLFOCUS:
      // Losing the focus always closes the list; losing the capture closes it unless the capture
      // passes to this window itself (lParam is the new holder).
      if (message == WM_KILLFOCUS || reinterpret_cast<HWND>(lparam) != window) close_list(window, *state);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    default: return answer_common_message(window, message, wparam, lparam);
  }
}

}  // namespace platform::user::controls
