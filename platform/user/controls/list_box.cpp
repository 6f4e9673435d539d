// The LISTBOX class: a column of texts, one of them selected, chosen by a tap or the
// arrow keys; with LBS_NOTIFY the parent hears LBN_SELCHANGE when the user changes it.
#include <algorithm>

#include "platform/user/controls/control_kit.h"
#include "platform/user/input.h"

namespace platform::user::controls {
namespace {

struct ListBoxState {
  ItemList list;
  bool tracking = false;
};

// Gets the height of one row from a measuring context on the window, or 14 pixels when no DC can
// be had.
int row_height(HWND window) {
  MeasuringContext measuring(window);
  return measuring.dc ? line_height(measuring.dc) : 14;
}

// Counts the whole rows that fit in the client height, at least 1 so that paging always moves. For
// example, a 100-pixel client with 14-pixel rows gives 7.
int visible_rows(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return std::max(1, int(client.bottom) / row_height(window));
}

// The user chose row (clamped); the parent hears of a change when it asked to.
void choose(HWND window, ListBoxState& state, int row) {
  // An empty list has nothing to choose, and the clamp below would get an upper bound of -1.
  if (state.list.items.empty()) return;
  // With 5 items, row 7 becomes 4 and row -1 becomes 0, so paging past either end lands on the
  // last or first row.
  row = std::clamp(row, 0, int(state.list.items.size()) - 1);
  // Choosing the row already selected repaints nothing and tells the parent nothing, so dragging
  // within one row sends no stream of LBN_SELCHANGE.
  if (row == state.list.selected) return;
  state.list.selected = row;
  scroll_to_selection(state.list, visible_rows(window));
  InvalidateRect(window, nullptr, FALSE);
  // The parent is told only after the selection is stored, so it reads the new row.
  if (has_style(window, LBS_NOTIFY)) notify_parent(window, LBN_SELCHANGE);
}

// Maps a client y to an item index counted from the top row. A y above the client (possible while
// captured) gives top - 1, which division toward zero would not. For example, top 3, 14-pixel
// rows, y 30 gives 3 + 2 = 5.
int row_at(HWND window, const ListBoxState& state, LPARAM lparam) {
  int y = GET_Y_LPARAM(lparam);
  return state.list.top + (y < 0 ? -1 : y / row_height(window));
}

}  // namespace

LRESULT list_box_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = state_of<ListBoxState>(window);
  if (message == WM_CREATE) {
    begin_state(window, new ListBoxState);
    return 0;
  }
  // Messages that arrive before WM_CREATE or after the state is gone take the default path.
  if (!state) return DefWindowProcW(window, message, wparam, lparam);
  LRESULT result = 0;
  bool changed = false;
  // The shared item code answers the item messages first. When it reports a change, the list is
  // repainted.
  if (answer_item_message(state->list, kListBoxMessages, has_style(window, LBS_SORT), message, wparam, lparam, &result,
                          &changed)) {
    if (changed) {
      // Only LB_SETCURSEL scrolls the new selection into view.
      if (message == LB_SETCURSEL) scroll_to_selection(state->list, visible_rows(window));
      InvalidateRect(window, nullptr, FALSE);
    }
    return result;
  }
  switch (message) {
    case WM_DESTROY: return end_state(window, state);
    case WM_PAINT: {
      ControlPaint paint(window, WM_CTLCOLORLISTBOX);
      // The state is looked up again once the paint is set up, and drawing is skipped when it or
      // the DC is missing.
      state = state_of<ListBoxState>(window);
      if (paint.dc && state) {
        draw_item_rows(paint.dc, state->list, state->list.top, paint.client, line_height(paint.dc), paint.text_colour);
      }
      return 0;
    }
    case LB_GETTOPINDEX: return state->list.top;
    case LB_SETTOPINDEX:
      // With 3 items only 0 to 2 are accepted; 3 returns LB_ERR.
      if (int(wparam) < 0 || size_t(wparam) >= state->list.items.size()) return LB_ERR;
      state->list.top = int(wparam);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(window);
      // SetFocus runs focus messages that may end the window, so the state is fetched again.
      state = state_of<ListBoxState>(window);
      if (!state) return 0;
      state->tracking = true;
      // Capture keeps moves and the release that happen outside the list coming here during a
      // drag.
      SetCapture(window);
      choose(window, *state, row_at(window, *state, lparam));
      return 0;
    case WM_MOUSEMOVE:
      if (state->tracking) choose(window, *state, row_at(window, *state, lparam));
      return 0;
    case WM_LBUTTONUP:
      state->tracking = false;
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    // When capture goes elsewhere, tracking ends, so later moves select nothing.
    case WM_CAPTURECHANGED: state->tracking = false; return 0;
    case WM_KEYDOWN: {
      // Page keys move by one screenful. For example, 7 rows with row 2 selected: Page Down asks
      // for 9, and choose clamps it.
      int rows = visible_rows(window);
      int at = state->list.selected;
      switch (wparam) {
        case VK_UP: choose(window, *state, at - 1); break;
        case VK_DOWN: choose(window, *state, at + 1); break;
        case VK_PRIOR: choose(window, *state, at - rows); break;
        case VK_NEXT: choose(window, *state, at + rows); break;
        case VK_HOME: choose(window, *state, 0); break;
        case VK_END: choose(window, *state, int(state->list.items.size()) - 1); break;
        default: break;
      }
      return 0;
    }
    default: return answer_common_message(window, message, wparam, lparam);
  }
}

}  // namespace platform::user::controls
