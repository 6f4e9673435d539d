// The EDIT class: one line or many (ES_MULTILINE), a selection whose moving end is the
// caret, typing, deleting and moving by the keys and the stylus, and scrolling that keeps
// the caret in view (a multi-line edit scrolls by whole lines). Lines end at CR LF, LF or
// CR; a single-line edit holds whatever it is given as one line. A password edit shows
// a mask character for each character; a centred or right-aligned edit places each line
// that fits by its style and scrolls the others as a left-aligned one.
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/user/controls/control_kit.h"
#include "platform/user/input.h"
#include "platform/user/window_state.h"

namespace platform::user::controls {
namespace {

// Keeps an editable text with a selection and turns keys, typed characters and stylus taps into
// changes of it, for one line or many. EditState holds the text, both ends of the selection and
// the scrolling. It also holds a line table built on demand and a password mask, which
// changed_text renews; every text change must end with it. After each change or caret move,
// refresh scrolls the caret into view and repaints, and paint_edit places each line through
// line_left and draws it with draw_line. The procedure answers the messages and sends the parent
// EN_CHANGE when the text changes.
constexpr int kMargin = 2;
constexpr char16_t kPasswordMask = u'*';

// start indexes text; the break characters, one or two, lie between start + length and the next
// line's start.
struct Line {
  int start;
  int length;  // without its line break
};

struct EditState {
  std::u16string text;
  int anchor = 0;  // the fixed end of the selection
  int caret = 0;   // the moving end
  int first_line = 0;
  int scroll_x = 0;  // pixels the text is scrolled to the left
  bool selecting = false;
  bool multiline = false;
  bool password = false;
  DWORD alignment = ES_LEFT;
  int limit = INT_MAX;  // typing stops at this length
  std::u16string mask;  // what a password edit shows: one mask character per character
  std::vector<Line> lines;
  // Set false by changed_text so that line_table rebuilds; changing text without changed_text
  // leaves a stale table.
  bool lines_ready = false;

  int text_length() const { return int(text.size()); }
  // The characters drawn and measured.
  const char16_t* shown() const { return password ? mask.c_str() : text.c_str(); }
  int selection_start() const { return std::min(anchor, caret); }
  int selection_end() const { return std::max(anchor, caret); }

  // Each CR, LF or CR LF ends a line and what follows the last break is one more line, so the
  // table is never empty, even for empty text. Example: "ab\r\ncd\r" gives {0, 2}, {4, 2} and {7,
  // 0}. A single-line edit has one line over the whole text, breaks included.
  const std::vector<Line>& line_table() {
    if (lines_ready) return lines;
    lines.clear();
    int start = 0;
    int length = text_length();
    if (multiline) {
      for (int at = 0; at < length; ++at) {
        char16_t c = text[size_t(at)];
        if (c != u'\r' && c != u'\n') continue;
        lines.push_back({start, at - start});
        if (c == u'\r' && at + 1 < length && text[size_t(at) + 1] == u'\n') ++at;
        start = at + 1;
      }
    }
    lines.push_back({start, length - start});
    lines_ready = true;
    return lines;
  }

  int line_of(int index) {
    const auto& table = line_table();
    auto after = std::upper_bound(table.begin(), table.end(), index, [](int value, const Line& line) { return value < line.start; });
    return std::max(0, int(after - table.begin()) - 1);
  }

  // Clamps both selection ends to the new length, so later indexing stays within the text.
  void changed_text() {
    lines_ready = false;
    if (password) mask.assign(text.size(), kPasswordMask);
    anchor = std::clamp(anchor, 0, text_length());
    caret = std::clamp(caret, 0, text_length());
  }
};

EditState* edit_of(HWND window) { return state_of<EditState>(window); }

// Width of the characters from the start of a line up to column.
int prefix_width(HDC dc, const EditState& state, const Line& line, int column) {
  // A column past the line's end (inside its break) measures the whole line.
  return text_width(dc, state.shown() + line.start, std::min(column, line.length));
}

// Where a line that fits a centred or right-aligned edit starts in the client area (the
// caret after its end still in view), room being the width between the margins; -1 for
// a line that scrolls with the edit (left-aligned, or too wide).
int aligned_left(HDC dc, const EditState& state, const Line& line, int room) {
  if (state.alignment == ES_LEFT) return -1;
  int spare = room - 1 - prefix_width(dc, state, line, line.length);
  if (spare < 0) return -1;
  return kMargin + (state.alignment == ES_CENTER ? spare / 2 : spare);
}

int line_left(HDC dc, const EditState& state, const Line& line, int room) {
  int aligned = aligned_left(dc, state, line, room);
  // A scrolling line starts at the margin, moved left by scroll_x.
  return aligned >= 0 ? aligned : kMargin - state.scroll_x;
}

// The width between the margins.
int room_of(RECT client) { return std::max(1, int(client.right) - 2 * kMargin); }

// The column of a line nearest to x pixels from its start.
int column_at(HDC dc, const EditState& state, const Line& line, int x) {
  if (x <= 0 || line.length == 0) return 0;
  std::vector<int> ends(size_t(line.length));
  SIZE size{};
  // ends holds each character's right edge, measured from the line's start.
  GetTextExtentExPointW(dc, state.shown() + line.start, line.length, 0, nullptr, ends.data(), &size);
  for (int i = 0; i < line.length; ++i) {
    int begin = i ? ends[size_t(i) - 1] : 0;
    // The caret goes before the first character whose middle lies right of x. Example: ends 6, 12
    // and 18 with x 10 give middles 3, 9 and 15, so column 2.
    if (x < (begin + ends[size_t(i)]) / 2) return i;
  }
  return line.length;
}

void scroll_to_caret(HWND window, EditState& state) {
  MeasuringContext measuring(window);
  if (!measuring.dc) return;
  RECT client{};
  GetClientRect(window, &client);
  int width = room_of(client);
  int line = state.line_of(state.caret);
  const Line& caret_line = state.line_table()[size_t(line)];
  int x = prefix_width(measuring.dc, state, caret_line, state.caret - caret_line.start);
  // A line placed by the alignment is in view whatever the scrolling.
  bool scrolls = aligned_left(measuring.dc, state, caret_line, width) < 0;
  // A caret out of view at either side scrolls it a quarter of the width in. Example: width 100,
  // scroll_x 0 and the caret at 130 give 130 - 100 + 1 + 25 = 56, leaving the caret 74 pixels in.
  if (scrolls && x < state.scroll_x) state.scroll_x = std::max(0, x - width / 4);
  if (scrolls && x > state.scroll_x + width - 1) state.scroll_x = x - width + 1 + width / 4;
  if (state.multiline) {
    // rows counts the whole lines in the client height, at least one; first_line moves only as far
    // as it must to show the caret's line.
    int rows = std::max(1, int(client.bottom) / line_height(measuring.dc));
    if (line < state.first_line) state.first_line = line;
    if (line >= state.first_line + rows) state.first_line = line - rows + 1;
  }
}

void refresh(HWND window, EditState& state) {
  scroll_to_caret(window, state);
  InvalidateRect(window, nullptr, FALSE);
}

void replace_selection(EditState& state, const char16_t* insertion, size_t count) {
  int start = state.selection_start();
  state.text.replace(size_t(start), size_t(state.selection_end() - start), insertion, count);
  // Both ends meet after the inserted text; an empty insertion only deletes.
  state.anchor = state.caret = start + int(count);
  // Last, so the line table and the mask follow the new text.
  state.changed_text();
}

// A line break before (or after) index counts as one step.
int step_left(const EditState& state, int index) {
  if (index <= 0) return 0;
  // From index 4 in "ab\r\ncd", the step goes to 2.
  if (index >= 2 && state.text[size_t(index) - 1] == u'\n' && state.text[size_t(index) - 2] == u'\r') return index - 2;
  return index - 1;
}

int step_right(const EditState& state, int index) {
  int length = state.text_length();
  if (index >= length) return length;
  if (index + 1 < length && state.text[size_t(index)] == u'\r' && state.text[size_t(index) + 1] == u'\n') return index + 2;
  return index + 1;
}

bool read_only(HWND window) { return has_style(window, ES_READONLY); }

// Keys that move the caret or delete; true when the text changed.
bool key_down(HWND window, EditState& state, WPARAM key) {
  // A negative value from GetKeyState means Shift is down.
  bool shift = GetKeyState(VK_SHIFT) < 0;
  int caret = state.caret;
  const Line& line = state.line_table()[size_t(state.line_of(caret))];
  switch (key) {
    case VK_LEFT:
      // Without Shift, a selection collapses to its left end instead of moving; VK_RIGHT does the
      // same with the right end.
      caret = !shift && state.anchor != state.caret ? state.selection_start() : step_left(state, caret);
      break;
    case VK_RIGHT:
      caret = !shift && state.anchor != state.caret ? state.selection_end() : step_right(state, caret);
      break;
    case VK_HOME: caret = line.start; break;
    case VK_END: caret = line.start + line.length; break;
    case VK_UP:
    case VK_DOWN: {
      int row = state.line_of(caret) + (key == VK_UP ? -1 : 1);
      if (!state.multiline || row < 0 || row >= int(state.line_table().size())) return false;
      const Line& target = state.line_table()[size_t(row)];
      // The column is kept, not the pixel position, and it is cut to the target line: column 5
      // moved onto a line of 3 gives column 3.
      caret = target.start + std::min(caret - line.start, target.length);
      break;
    }
    case VK_DELETE:
      if (read_only(window)) return false;
      if (state.anchor == state.caret) {
        if (caret >= state.text_length()) return false;
        // With no selection, Delete takes one step right, both characters of a CR LF.
        state.anchor = step_right(state, caret);
      }
      replace_selection(state, u"", 0);
      return true;
    default: return false;
  }
  state.caret = caret;
  // Moves leave the text unchanged; without Shift the anchor follows the caret and the selection
  // collapses.
  if (!shift) state.anchor = caret;
  return false;
}

// Whether typing count characters over the selection keeps the text within the limit.
bool fits_limit(const EditState& state, int count) {
  // kept is what stays outside the selection. Example: limit 10 and 10 characters with 2 selected
  // give kept 8, so 2 characters fit and 3 do not.
  int kept = state.text_length() - (state.selection_end() - state.selection_start());
  return count <= state.limit - kept;
}

// Typed characters; true when the text changed. The styles that filter typing are read
// as they stand now: a script may change them after the edit is made.
bool typed(HWND window, EditState& state, char16_t character) {
  if (read_only(window)) return false;
  if (character == u'\b') {
    if (state.anchor == state.caret) {
      if (state.caret == 0) return false;
      state.anchor = step_left(state, state.caret);
    }
    replace_selection(state, u"", 0);
    return true;
  }
  if (character == u'\r') {
    // Enter inserts CR LF only in a multi-line edit, and only with room for both characters.
    if (!state.multiline || !fits_limit(state, 2)) return false;
    replace_selection(state, u"\r\n", 2);
    return true;
  }
  // Other control characters are ignored.
  if (character < 0x20) return false;
  auto style = DWORD(GetWindowLongW(window, GWL_STYLE));
  if ((style & ES_NUMBER) && (character < u'0' || character > u'9')) return false;
  // The case is converted before the limit check and the insertion.
  if (style & ES_UPPERCASE) character = crt::towupper(character);
  else if (style & ES_LOWERCASE) character = crt::towlower(character);
  if (!fits_limit(state, 1)) return false;
  replace_selection(state, &character, 1);
  return true;
}

int caret_at_point(HWND window, EditState& state, LPARAM lparam) {
  MeasuringContext measuring(window);
  if (!measuring.dc) return state.caret;
  RECT client{};
  GetClientRect(window, &client);
  int row = 0;
  if (state.multiline) {
    // The row comes from y below first_line and is cut to the last line; a point above the client
    // area counts as y 0. A single-line edit always uses its one line.
    row = state.first_line + std::max(0, GET_Y_LPARAM(lparam)) / line_height(measuring.dc);
    row = std::min(row, int(state.line_table().size()) - 1);
  }
  const Line& line = state.line_table()[size_t(row)];
  int left = line_left(measuring.dc, state, line, room_of(client));
  // x is measured from where the line starts, whether aligned or scrolled.
  return line.start + column_at(measuring.dc, state, line, GET_X_LPARAM(lparam) - left);
}

// Draws one line from x origin at y, its selected part highlighted; only the characters
// in view.
void draw_line(HDC dc, EditState& state, const Line& line, int origin, int y, int height, int right,
               COLORREF text_colour) {
  if (line.length == 0) return;
  const char16_t* characters = state.shown() + line.start;
  std::vector<int> ends(size_t(line.length));
  SIZE size{};
  GetTextExtentExPointW(dc, characters, line.length, 0, nullptr, ends.data(), &size);
  auto start_of = [&](int i) { return i ? ends[size_t(i) - 1] : 0; };
  int hidden = kMargin - origin;  // the width scrolled out at the left
  // first is the first character ending right of the hidden width, so a character cut by the left
  // edge is still drawn; last stops at the first character starting past the right edge.
  int first = int(std::upper_bound(ends.begin(), ends.end(), hidden) - ends.begin());
  int last = first;
  while (last < line.length && start_of(last) < hidden + right) ++last;
  if (first >= last) return;
  // The visible run is drawn whole, then its selected part is drawn again over a highlight band,
  // and the text colour is put back for the next line.
  ExtTextOutW(dc, origin + start_of(first), y, 0, nullptr, characters + first, UINT(last - first), nullptr);
  // The selection is cut to the drawn run; a selection wholly outside it draws no band.
  int from = std::clamp(state.selection_start() - line.start, first, last);
  int to = std::clamp(state.selection_end() - line.start, first, last);
  if (from >= to) return;
  RECT band{origin + start_of(from), y, origin + start_of(to), y + height};
  FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  ExtTextOutW(dc, band.left, y, 0, nullptr, characters + from, UINT(to - from), nullptr);
  SetTextColor(dc, text_colour);
}

void paint_edit(HWND window) {
  // A read-only or disabled edit asks its parent for static colours.
  bool plain = read_only(window) || !IsWindowEnabled(window);
  ControlPaint paint(window, plain ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  EditState* state = edit_of(window);
  if (!paint.dc || !state) return;
  int height = line_height(paint.dc);
  int right = paint.client.right;
  int room = room_of(paint.client);
  const auto& table = state->line_table();
  // A single-line edit is centred vertically; a multi-line one draws from first_line at the top.
  int y = state->multiline ? 0 : std::max(0, (int(paint.client.bottom) - height) / 2);
  int caret_line = state->line_of(state->caret);
  for (int row = state->multiline ? state->first_line : 0; row < int(table.size()) && y < paint.client.bottom;
       ++row, y += height) {
    const Line& line = table[size_t(row)];
    int left = line_left(paint.dc, *state, line, room);
    draw_line(paint.dc, *state, line, left, y, height, right, paint.text_colour);
    // The caret is a one-pixel bar, drawn only while the edit has the focus.
    if (row == caret_line && GetFocus() == window) {
      int x = left + prefix_width(paint.dc, *state, line, state->caret - line.start);
      RECT caret{x, y, x + 1, y + height};
      FillRect(paint.dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
  }
}

LRESULT get_selection(const EditState& state, WPARAM wparam, LPARAM lparam) {
  auto start = DWORD(state.selection_start());
  auto end = DWORD(state.selection_end());
  if (auto* out = reinterpret_cast<DWORD*>(wparam)) *out = start;
  if (auto* out = reinterpret_cast<DWORD*>(lparam)) *out = end;
  // Ends beyond 0xFFFF cannot be packed into the result, which is then -1; the outputs still hold
  // them.
  return start > 0xFFFF || end > 0xFFFF ? -1 : LRESULT(MAKELONG(WORD(start), WORD(end)));
}

void set_selection(EditState& state, WPARAM wparam, LPARAM lparam) {
  int length = state.text_length();
  int start = int(wparam);
  int end = int(lparam);
  // A start of -1 collapses the selection onto the caret, wherever the caret is.
  if (start == -1) {
    state.anchor = state.caret;
    return;
  }
  state.anchor = std::clamp(start, 0, length);
  // Any negative end means the end of the text. end may lie before start, and the caret goes
  // there.
  state.caret = end < 0 ? length : std::min(end, length);
}

LRESULT line_length(EditState& state, WPARAM wparam) {
  const auto& table = state.line_table();
  if (int(wparam) == -1) {
    const Line& first = table[size_t(state.line_of(state.selection_start()))];
    const Line& last = table[size_t(state.line_of(state.selection_end()))];
    // Example: one line of 11 characters with 2 to 8 selected gives 2 + (11 - 8) = 5.
    return (state.selection_start() - first.start) + std::max(0, last.start + last.length - state.selection_end());
  }
  // An index past the text is clamped, giving the last line's length.
  int index = std::clamp(int(wparam), 0, state.text_length());
  return table[size_t(state.line_of(index))].length;
}

LRESULT get_line(EditState& state, WPARAM wparam, LPARAM lparam) {
  auto* buffer = reinterpret_cast<char16_t*>(lparam);
  if (!buffer) return 0;
  WORD room;
  // The size word is read first; the copied line then overwrites it.
  std::memcpy(&room, buffer, sizeof room);
  const auto& table = state.line_table();
  int row = state.multiline ? int(wparam) : 0;
  if (row < 0 || row >= int(table.size())) return 0;
  const Line& line = table[size_t(row)];
  int count = std::min(int(room), line.length);
  // The characters come from the text, not from the mask, and no terminator follows them.
  std::copy_n(state.text.c_str() + line.start, count, buffer);
  return count;
}

}  // namespace

LRESULT edit_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  EditState* state = edit_of(window);
  if (message == WM_CREATE) {
    auto* made = new EditState;
    auto style = DWORD(GetWindowLongW(window, GWL_STYLE));
    made->multiline = (style & ES_MULTILINE) != 0;
    // Only single-line edits mask their text.
    made->password = !made->multiline && (style & ES_PASSWORD);
    // ES_RIGHT is tested first, so a style with both bits (ES_RIGHT | ES_CENTER) aligns right.
    made->alignment = (style & ES_RIGHT) ? ES_RIGHT : (style & ES_CENTER) ? ES_CENTER : ES_LEFT;
    CREATESTRUCTW create = message_create_struct(lparam);
    if (create.lpszName) made->text = message_text(LPARAM(create.lpszName));
    // Builds the line table and mask for the initial text before begin_state stores the record.
    made->changed_text();
    begin_state(window, made);
    return 0;
  }
  if (!state) return DefWindowProcW(window, message, wparam, lparam);
  bool changed = false;
  switch (message) {
    case WM_DESTROY: return end_state(window, state);
    case WM_PAINT: paint_edit(window); return 0;
    case WM_SETTEXT: {
      state->text = message_text(lparam);
      // New text moves the selection and both scrolls back to the start; only a single-line edit
      // tells the parent.
      state->anchor = state->caret = 0;
      state->first_line = state->scroll_x = 0;
      state->changed_text();
      InvalidateRect(window, nullptr, FALSE);
      if (!state->multiline) notify_parent(window, EN_CHANGE);
      return TRUE;
    }
    case WM_GETTEXT: return put_message_text(lparam, int(wparam), state->text);
    case WM_GETTEXTLENGTH: return state->text_length();
    case EM_GETSEL: return get_selection(*state, wparam, lparam);
    case EM_SETSEL:
      set_selection(*state, wparam, lparam);
      refresh(window, *state);
      return 0;
    case EM_REPLACESEL: {
      std::u16string text = message_text(lparam);
      replace_selection(*state, text.c_str(), text.size());
      refresh(window, *state);
      notify_parent(window, EN_CHANGE);
      return 0;
    }
    case EM_GETLINECOUNT: return LRESULT(state->line_table().size());
    case EM_LINEINDEX: {
      int row = int(wparam) == -1 ? state->line_of(state->caret) : int(wparam);
      if (row < 0 || row >= int(state->line_table().size())) return -1;
      return state->line_table()[size_t(row)].start;
    }
    case EM_LINEFROMCHAR:
      return state->line_of(int(wparam) == -1 ? state->caret : std::clamp(int(wparam), 0, state->text_length()));
    case EM_LINELENGTH: return line_length(*state, wparam);
    case EM_GETLINE: return get_line(*state, wparam, lparam);
    case EM_LINESCROLL:
      if (!state->multiline) return FALSE;
      // The first line stays between 0 and the last line.
      state->first_line = std::clamp(state->first_line + int(lparam), 0, int(state->line_table().size()) - 1);
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    case EM_GETFIRSTVISIBLELINE: return state->first_line;
    case EM_LIMITTEXT:
      // A count of 0, or one past INT_MAX, lifts the limit.
      state->limit = wparam == 0 || wparam > WPARAM(INT_MAX) ? INT_MAX : int(wparam);
      return 0;
    case WM_KEYDOWN:
      changed = key_down(window, *state, wparam);
      // refresh runs even without a change, because a move still shifts the caret.
      refresh(window, *state);
      if (changed) notify_parent(window, EN_CHANGE);
      return 0;
    case WM_CHAR:
      changed = typed(window, *state, char16_t(wparam));
      refresh(window, *state);
      if (changed) notify_parent(window, EN_CHANGE);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(window);
      state = edit_of(window);  // the focus change may have run anything
      if (!state) return 0;
      state->caret = caret_at_point(window, *state, lparam);
      // A tap with Shift extends the selection from the anchor.
      if (!(wparam & MK_SHIFT)) state->anchor = state->caret;
      state->selecting = true;
      // The capture keeps WM_MOUSEMOVE coming here while dragging, even outside the window.
      SetCapture(window);
      refresh(window, *state);
      return 0;
    case WM_MOUSEMOVE:
      if (!state->selecting) return 0;
      state->caret = caret_at_point(window, *state, lparam);
      refresh(window, *state);
      return 0;
    case WM_LBUTTONUP:
      state->selecting = false;
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    // Losing the capture ends a drag started here.
    case WM_CAPTURECHANGED: state->selecting = false; return 0;
    default: return answer_common_message(window, message, wparam, lparam);
  }
}

}  // namespace platform::user::controls
