// The BUTTON class: push buttons, check boxes (two or three states), radio buttons and
// group boxes. A tap that goes down and up on a button clicks it (so does the space key
// while it has the focus): automatic kinds change their check, then the parent hears
// BN_CLICKED.
#include <algorithm>
#include <memory>

#include "platform/user/controls/control_kit.h"
#include "platform/user/input.h"

namespace platform::user::controls {
namespace {

struct ButtonState {
  WPARAM check = BST_UNCHECKED;
  bool pressed = false;   // the stylus (or space) holds it down
  bool tracking = false;  // the stylus went down on it
};

// Side in pixels of a check box or radio circle. It is placed at client.left + 1 and centred
// vertically, and the label starts 4 pixels past it.
constexpr int kBoxSize = 13;
constexpr int kPushInset = 3;  // between a push button's frame and text placed at a side

// The DrawText placing of the text across the button by its style; without one, given.
UINT horizontal_format(HWND window, UINT given) {
  // BS_CENTER is BS_LEFT | BS_RIGHT, so the mask leaves one of four values. A style with neither
  // bit falls to default and keeps the caller's own placing: DT_CENTER for push buttons, DT_LEFT
  // for the rest.
  switch (DWORD(GetWindowLongW(window, GWL_STYLE)) & BS_CENTER) {
    case BS_LEFT: return DT_LEFT;
    case BS_RIGHT: return DT_RIGHT;
    case BS_CENTER: return DT_CENTER;
    default: return given;
  }
}

bool is_radio(DWORD kind) { return kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON; }
bool is_check(DWORD kind) { return kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE || kind == BS_AUTO3STATE; }

// The class name is compared without case, so a sibling of another class that happens to carry
// radio style bits is never sent BM_SETCHECK. A name longer than the 16-unit buffer is cut short
// and then fails the match.
bool is_radio_button(HWND window) {
  char16_t name[16] = {};
  GetClassNameW(window, name, 16);
  return crt::_wcsicmp(name, u"BUTTON") == 0 && is_radio(style_kind(window));
}

// An automatic radio button checked by the user unchecks the radio buttons of its group:
// its siblings from the nearest WS_GROUP at or before it up to the next WS_GROUP.
void uncheck_group_of(HWND window) {
  // Worked example: siblings A(WS_GROUP) B C D(WS_GROUP) with window C. first walks back to A,
  // last stops at D, so A and B are unchecked while C and D are left alone. If window itself has
  // WS_GROUP, the group starts at window. With no WS_GROUP before it, the group starts at the
  // first child.
  HWND parent = GetParent(window);
  if (!parent || !has_style(window, WS_CHILD)) return;
  std::vector<HWND> siblings;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) siblings.push_back(child);
  auto self = std::find(siblings.begin(), siblings.end(), window);
  if (self == siblings.end()) return;
  auto first = self;
  while (first != siblings.begin() && !has_style(*first, WS_GROUP)) --first;
  auto last = self + 1;
  while (last != siblings.end() && !has_style(*last, WS_GROUP)) ++last;
  for (auto it = first; it != last; ++it) {
    if (*it != window && is_radio_button(*it)) SendMessageW(*it, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// Automatic kinds change their check through BM_SETCHECK, so its style checks and repaint apply
// here too. BS_AUTO3STATE cycles unchecked, checked, indeterminate, unchecked. Every kind, push
// buttons included, then sends BN_CLICKED.
void click(HWND window) {
  ButtonState* state = state_of<ButtonState>(window);
  if (!state) return;
  switch (style_kind(window)) {
    case BS_AUTOCHECKBOX: SendMessageW(window, BM_SETCHECK, state->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0); break;
    case BS_AUTO3STATE: SendMessageW(window, BM_SETCHECK, (state->check + 1) % 3, 0); break;
    case BS_AUTORADIOBUTTON:
      SendMessageW(window, BM_SETCHECK, BST_CHECKED, 0);
      uncheck_group_of(window);
      break;
    default: break;
  }
  notify_parent(window, BN_CLICKED);
}

// Repaints only on a real change, so each WM_MOUSEMOVE that stays on the same side of the edge
// costs nothing.
void set_pressed(HWND window, ButtonState* state, bool pressed) {
  if (state->pressed == pressed) return;
  state->pressed = pressed;
  InvalidateRect(window, nullptr, FALSE);
}

// GET_X_LPARAM and GET_Y_LPARAM read signed client coordinates. While the button holds the
// capture, a point left of or above it is negative and counts as outside.
bool inside(HWND window, LPARAM lparam) {
  RECT client{};
  GetClientRect(window, &client);
  POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  return PtInRect(&client, point);
}

// An indeterminate check is shown as a grey square inset 3 pixels. A checked one is drawn as a
// two-stroke tick with a 2-pixel pen, which is selected out again before it is deleted.
void draw_check_mark(HDC dc, RECT box, WPARAM check) {
  if (check == BST_INDETERMINATE) {
    RECT inner = box;
    InflateRect(&inner, -3, -3);
    FillRect(dc, &inner, GetSysColorBrush(COLOR_GRAYTEXT));
    return;
  }
  if (check != BST_CHECKED) return;
  HPEN pen = CreatePen(PS_SOLID, 2, GetSysColor(COLOR_WINDOWTEXT));
  HGDIOBJ previous = SelectObject(dc, pen);
  MoveToEx(dc, box.left + 3, box.top + 6, nullptr);
  LineTo(dc, box.left + 5, box.top + 9);
  LineTo(dc, box.left + 10, box.top + 3);
  SelectObject(dc, previous);
  DeleteObject(pen);
}

void paint_button(HWND window) {
  DWORD kind = style_kind(window);
  bool push = kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON;
  // Push kinds ask the parent for colours with WM_CTLCOLORBTN; check boxes, radio buttons and
  // group boxes ask with WM_CTLCOLORSTATIC.
  ControlPaint paint(window, push ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
  ButtonState* state = state_of<ButtonState>(window);
  if (!paint.dc || !state) return;
  std::u16string text = text_of(window);
  HDC dc = paint.dc;
  RECT client = paint.client;
  HBRUSH frame = GetSysColorBrush(COLOR_WINDOWFRAME);
  if (push) {
    if (state->pressed) {
      FillRect(dc, &client, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    }
    FrameRect(dc, &client, frame);
    // A default push button gets a second frame 1 pixel inside the first.
    if (kind == BS_DEFPUSHBUTTON) {
      RECT inner = client;
      InflateRect(&inner, -1, -1);
      FrameRect(dc, &inner, frame);
    }
    RECT label = client;
    InflateRect(&label, -kPushInset, 0);
    UINT place = horizontal_format(window, DT_CENTER);
    DrawTextW(dc, text.c_str(), int(text.size()), &label, DT_SINGLELINE | DT_VCENTER | place);
    return;
  }
  if (kind == BS_GROUPBOX) {
    // The frame starts half a line down, so its top edge runs through the middle of the title.
    int half = line_height(dc) / 2;
    RECT box{client.left, client.top + half, client.right, client.bottom};
    FrameRect(dc, &box, frame);
    // The title sits on the top line, 6 pixels in from the side it is placed at.
    int width = std::max(0, std::min(text_width(dc, text.c_str(), int(text.size())) + 4, int(client.right) - 6));
    UINT place = horizontal_format(window, DT_LEFT);
    int left = place == DT_LEFT    ? 6
               : place == DT_RIGHT ? int(client.right) - 6 - width
                                   : (int(client.right) - width) / 2;
    RECT label{left, client.top, left + width, client.top + 2 * half};
    // Filling with the parent's brush erases the frame line behind the title before the text goes
    // on.
    FillRect(dc, &label, paint.brush);
    InflateRect(&label, -2, 0);
    DrawTextW(dc, text.c_str(), int(text.size()), &label, DT_SINGLELINE | DT_VCENTER);
    return;
  }
  // Example: a client 21 pixels tall puts the box top at (21 - 13) / 2 = 4.
  int top = client.top + (client.bottom - client.top - kBoxSize) / 2;
  RECT box{client.left + 1, top, client.left + 1 + kBoxSize, top + kBoxSize};
  HGDIOBJ previous_brush = SelectObject(dc, GetSysColorBrush(state->pressed ? COLOR_BTNFACE : COLOR_WINDOW));
  HGDIOBJ previous_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  if (is_radio(kind)) {
    Ellipse(dc, box.left, box.top, box.right, box.bottom);
    if (state->check == BST_CHECKED) {
      SelectObject(dc, GetSysColorBrush(COLOR_WINDOWTEXT));
      Ellipse(dc, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4);
    }
  } else {
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    draw_check_mark(dc, box, state->check);
  }
  SelectObject(dc, previous_pen);
  SelectObject(dc, previous_brush);
  RECT label{box.right + 4, client.top, client.right, client.bottom};
  UINT place = horizontal_format(window, DT_LEFT);
  DrawTextW(dc, text.c_str(), int(text.size()), &label, DT_SINGLELINE | DT_VCENTER | place);
}

}  // namespace

// The state is looked up before WM_CREATE creates it. Any message that arrives while no state
// exists, before creation or after WM_DESTROY, goes to DefWindowProcW.
LRESULT button_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ButtonState* state = state_of<ButtonState>(window);
  if (message == WM_CREATE) {
    begin_state(window, new ButtonState);
    return 0;
  }
  if (!state) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_DESTROY: return end_state(window, state);
    case WM_PAINT: paint_button(window); return 0;
    // Push buttons and group boxes report 0 whatever their stored check is.
    case BM_GETCHECK: return is_check(style_kind(window)) || is_radio(style_kind(window)) ? LRESULT(state->check) : 0;
    case BM_SETCHECK: {
      DWORD kind = style_kind(window);
      // Only three-state kinds keep BST_INDETERMINATE; any other nonzero wparam means checked. For
      // example, wparam 2 on a plain check box stores BST_CHECKED. Push buttons and group boxes
      // ignore the message.
      WPARAM check = wparam == BST_INDETERMINATE && (kind == BS_3STATE || kind == BS_AUTO3STATE) ? BST_INDETERMINATE
                     : wparam ? BST_CHECKED : BST_UNCHECKED;
      if ((is_check(kind) || is_radio(kind)) && check != state->check) {
        state->check = check;
        InvalidateRect(window, nullptr, FALSE);
      }
      return 0;
    }
    case BM_GETSTATE:
      return LRESULT(state->check) | (state->pressed ? BST_PUSHED : 0) | (GetFocus() == window ? BST_FOCUS : 0);
    case BM_SETSTATE: set_pressed(window, state, wparam != 0); return 0;
    case BM_CLICK: click(window); return 0;
    case WM_LBUTTONDOWN:
    // A double-click counts as another press, so two quick taps give two clicks.
    case WM_LBUTTONDBLCLK:
      if (style_kind(window) == BS_GROUPBOX) return 0;
      state->tracking = true;
      set_pressed(window, state, true);
      SetCapture(window);
      SetFocus(window);
      return 0;
    case WM_MOUSEMOVE:
      if (state->tracking) set_pressed(window, state, inside(window, lparam));
      return 0;
    case WM_LBUTTONUP: {
      if (!state->tracking) return 0;
      state->tracking = false;
      // The click needs both conditions. A stylus dragged off and back re-presses through
      // WM_MOUSEMOVE, so releasing it inside still clicks.
      bool clicked = state->pressed && inside(window, lparam);
      set_pressed(window, state, false);
      if (GetCapture() == window) ReleaseCapture();
      if (clicked) click(window);
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_SPACE) set_pressed(window, state, true);
      return 0;
    case WM_KEYUP:
      // Only a key up that follows a space key down on this button clicks. A lost capture clears
      // pressed first, so a later key up does nothing.
      if (wparam == VK_SPACE && state->pressed) {
        set_pressed(window, state, false);
        click(window);
      }
      return 0;
    // Losing the capture in the middle of a press cancels it without a click.
    case WM_CAPTURECHANGED:
      state->tracking = false;
      set_pressed(window, state, false);
      return 0;
    default: return answer_common_message(window, message, wparam, lparam);
  }
}

}  // namespace platform::user::controls
