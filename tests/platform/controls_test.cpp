// The control classes through the window API: texts, selections, lines and items by
// their messages, taps and keys as the device delivers them, the notifications the parent
// hears, and the colours a control asks its parent for before it paints.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/user/user.h"

namespace {

// One WM_COMMAND as the parent heard it: the sending control's id comes from the low word of
// wparam and the notification code from the high word.
struct Notice {
  WORD id;
  WORD code;
};
// Every command notice the parent has received, in arrival order; tests clear it before the steps
// whose notices they count.
std::vector<Notice> notices;
// Each colour message the parent was asked, in order, so a test can check which question came last
// before a control painted.
std::vector<UINT> colour_questions;
HBRUSH answer_brush = nullptr;  // the parent's colour answer; null: the default

// Records command notices and colour questions. When answer_brush is set it answers a colour
// question with that brush; otherwise the message falls through to DefWindowProcW, which gives the
// default answer.
LRESULT parent_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) notices.push_back({LOWORD(DWORD(wparam)), HIWORD(DWORD(wparam))});
  // The colour messages are numbered consecutively from the message-box question to the static
  // one, so this range holds the edit, list box, button and static questions the colour test
  // expects.
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    colour_questions.push_back(message);
    if (answer_brush) return reinterpret_cast<LRESULT>(answer_brush);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Packs a point the way mouse messages carry it, x in the low word and y in the high word; the
// WORD casts keep each coordinate to 16 bits, so -1 becomes 0xFFFF.
LPARAM at(int x, int y) { return MAKELPARAM(WORD(x), WORD(y)); }

class Controls : public ::testing::Test {
 protected:
  // Runs before each test: it empties the shared records and the brush answer, so nothing heard by
  // an earlier test is counted again.
  void SetUp() override {
    platform::clock_select_virtual(true);
    notices.clear();
    colour_questions.clear();
    answer_brush = nullptr;
    WNDCLASSW record{};
    record.lpfnWndProc = parent_procedure;
    // The parent erases to white, and white never counts as dark (its channels sum to 765), so the
    // dark-pixel scans below find only what a control draws.
    record.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    record.lpszClassName = u"ControlsParent";
    // The result is not checked; the window is made by class name just below, and the assertion on
    // it catches a class that is missing.
    RegisterClassW(&record);
    parent_ = CreateWindowExW(0, u"ControlsParent", u"parent", WS_VISIBLE, 0, 26, 240, 268, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  // Destroys every window, so a control a test leaves behind cannot reach the next test.
  void TearDown() override { platform::destroy_all_windows(); }

  // Every control is a visible child at (10, 10) and 150 pixels wide. Its id goes in the menu
  // argument, as child windows take it. The default id 7 is the only id count_of counts, so the
  // radio buttons (1 to 3) and the sorted list (8) send notices that are never counted.
  HWND make(const char16_t* class_name, DWORD style, const char16_t* text = u"", int height = 24, int id = 7) {
    return CreateWindowExW(0, class_name, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 150, height, parent_,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
  }
  // Makes room for the text plus its terminating zero, then shrinks to the count GetWindowTextW
  // reports, so the result holds no trailing zero.
  static std::u16string text_of(HWND window) {
    std::u16string text(size_t(GetWindowTextLengthW(window)) + 1, u'\0');
    text.resize(size_t(GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
  }
  static std::pair<DWORD, DWORD> selection_of(HWND edit) {
    // Both start at 99 so that a position the message fails to write shows as 99 rather than as a
    // plausible 0.
    DWORD start = 99, end = 99;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
  }
  // Both messages are sent, not posted, so the control's press and release handling has finished
  // when tap returns.
  static void tap(HWND window, int x, int y) {
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at(x, y));
    SendMessageW(window, WM_LBUTTONUP, 0, at(x, y));
  }
  static void type(HWND window, const std::u16string& text) {
    // One WM_CHAR per UTF-16 unit; lparam 1 is the key's repeat count.
    for (char16_t c : text) SendMessageW(window, WM_CHAR, c, 1);
  }
  // Counts the notices with this code from the control with id 7; each match adds the bool as 1.
  size_t count_of(WORD code) const {
    size_t count = 0;
    for (const Notice& notice : notices) count += notice.code == code && notice.id == 7;
    return count;
  }
  HWND parent_ = nullptr;
};

// Class names match in any case ("button", "Edit"); a name no one registered gives null and
// ERROR_CLASS_DOES_NOT_EXIST.
TEST_F(Controls, OnlyTheSystemClassesAndRegisteredOnesCanBeMade) {
  for (const char16_t* name : {u"BUTTON", u"EDIT", u"LISTBOX", u"COMBOBOX", u"STATIC", u"button", u"Edit"}) {
    HWND control = make(name, 0);
    // Narrows each unit to a char for the failure message only, which reads correctly for these
    // ASCII names.
    EXPECT_NE(control, nullptr) << std::string(name, name + std::char_traits<char16_t>::length(name));
    DestroyWindow(control);
  }
  EXPECT_EQ(make(u"SCROLLBARX", 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(Controls, EditSelectionsAreClampedAndOrdered) {
  HWND edit = make(u"EDIT", 0, u"hello world");
  // Worked rows: {7, 3} is reversed and comes back ordered as 3, 7; {100, 200} clamps both ends to
  // the text length 11; an end of -1 stands for the end of the text.
  struct Case {
    int start, end;
    DWORD want_start, want_end;
  } cases[] = {
      {0, 5, 0, 5},   {6, -1, 6, 11},   {7, 3, 3, 7},       {100, 200, 11, 11},
      {2, 2, 2, 2},   {0, -1, 0, 11},   {-1, 4, 11, 11},  // -1 drops the selection, keeping the caret
  };
  for (const Case& row : cases) {
    SendMessageW(edit, EM_SETSEL, WPARAM(row.start), LPARAM(row.end));
    auto [start, end] = selection_of(edit);
    EXPECT_EQ(start, row.want_start) << row.start << "," << row.end;
    EXPECT_EQ(end, row.want_end) << row.start << "," << row.end;
    // Without pointers EM_GETSEL returns both positions packed, start low and end high: 6 and 11
    // give MAKELONG(6, 11), which is 0x000B0006.
    EXPECT_EQ(SendMessageW(edit, EM_GETSEL, 0, 0), LRESULT(MAKELONG(WORD(start), WORD(end))));
  }
}

TEST_F(Controls, ReplacingTheSelectionNotifiesAndMovesTheCaret) {
  HWND edit = make(u"EDIT", 0, u"hello world");
  SendMessageW(edit, EM_SETSEL, 0, 5);
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"G\u00FCten \u03A9"));
  EXPECT_EQ(text_of(edit), u"G\u00FCten \u03A9 world");
  EXPECT_EQ(selection_of(edit), std::make_pair(DWORD(7), DWORD(7)));
  EXPECT_EQ(count_of(EN_CHANGE), 1u);
  SendMessageW(edit, EM_REPLACESEL, TRUE, 0);  // no text: nothing inserted, still a change
  EXPECT_EQ(text_of(edit), u"G\u00FCten \u03A9 world");
  char16_t small[4] = {};
  // With room for 4 units, WM_GETTEXT copies 3 and a terminating zero, and returns 3.
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(small)), 3);
  EXPECT_EQ(std::u16string(small), u"G\u00FCt");
}

TEST_F(Controls, MultiLineEditsCountLinesAtEveryKindOfBreak) {
  // Each of the three break kinds ends a line: \r\n, a lone \n and a lone \r, so there are four
  // lines.
  HWND edit = make(u"EDIT", ES_MULTILINE, u"one\r\ntwo\nthree\rfour", 80);
  EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), 4);
  struct Case {
    int line;
    LRESULT index;
    LRESULT length;  // of the line holding that index
    std::u16string text;
  } cases[] = {{0, 0, 3, u"one"}, {1, 5, 3, u"two"}, {2, 9, 5, u"three"}, {3, 15, 4, u"four"}};
  for (const Case& row : cases) {
    EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, WPARAM(row.line), 0), row.index) << row.line;
    EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, WPARAM(row.index), 0), row.length) << row.line;
    EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, WPARAM(row.index), 0), row.line);
    char16_t buffer[16] = {};
    // EM_GETLINE takes the buffer's room from its first word. The copy overwrites that word and
    // gets no terminating zero, so the copied count sets the string's length.
    buffer[0] = 16;
    LRESULT copied = SendMessageW(edit, EM_GETLINE, WPARAM(row.line), reinterpret_cast<LPARAM>(buffer));
    EXPECT_EQ(std::u16string(buffer, size_t(copied)), row.text);
  }
  EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, 4, 0), -1) << "no such line";
  char16_t buffer[8] = {2};
  EXPECT_EQ(SendMessageW(edit, EM_GETLINE, 2, reinterpret_cast<LPARAM>(buffer)), 2) << "the size word limits the copy";
  EXPECT_EQ(SendMessageW(edit, EM_GETLINE, 9, reinterpret_cast<LPARAM>(buffer)), 0);
  SendMessageW(edit, EM_SETSEL, 7, 11);  // "o\nth": the rest of lines 1 and 2 stays
  EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, WPARAM(-1), 0), 2 + 3);
  EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, WPARAM(-1), 0), 9) << "the caret's line";
}

TEST_F(Controls, KeysTypeDeleteAndMoveInAnEdit) {
  struct Case {
    const char* name;
    DWORD style;
    std::vector<std::pair<UINT, WPARAM>> input;
    std::u16string text;
  } cases[] = {
      {"typing", 0, {{WM_CHAR, 'a'}, {WM_CHAR, 'b'}, {WM_CHAR, 0x20AC}}, u"ab\u20AC"},
      {"backspace", 0, {{WM_CHAR, 'a'}, {WM_CHAR, 'b'}, {WM_CHAR, 8}, {WM_CHAR, 'c'}}, u"ac"},
      {"backspace at the start", 0, {{WM_CHAR, 8}}, u""},
      {"left and insert", 0, {{WM_CHAR, 'a'}, {WM_CHAR, 'c'}, {WM_KEYDOWN, VK_LEFT}, {WM_CHAR, 'b'}}, u"abc"},
      {"home and delete", 0, {{WM_CHAR, 'x'}, {WM_CHAR, 'y'}, {WM_KEYDOWN, VK_HOME}, {WM_KEYDOWN, VK_DELETE}}, u"y"},
      {"enter in one line", 0, {{WM_CHAR, 'a'}, {WM_CHAR, 13}, {WM_CHAR, 'b'}}, u"ab"},
      {"enter in many", ES_MULTILINE, {{WM_CHAR, 'a'}, {WM_CHAR, 13}, {WM_CHAR, 'b'}}, u"a\r\nb"},
      {"a break is one step", ES_MULTILINE, {{WM_CHAR, 'a'}, {WM_CHAR, 13}, {WM_CHAR, 8}}, u"a"},
      {"up keeps the column", ES_MULTILINE,
       {{WM_CHAR, 'a'}, {WM_CHAR, 'b'}, {WM_CHAR, 13}, {WM_CHAR, 'c'}, {WM_KEYDOWN, VK_UP}, {WM_CHAR, 'x'}}, u"axb\r\nc"},
      {"read-only", ES_READONLY, {{WM_CHAR, 'a'}, {WM_CHAR, 8}}, u""},
  };
  for (const Case& row : cases) {
    notices.clear();
    // A fresh edit for each row, so no text, caret or notice carries over from the row before.
    HWND edit = make(u"EDIT", row.style, u"", 60);
    SetFocus(edit);
    // Every message gets lparam 1, the repeat count that keyboard messages carry.
    for (auto [message, value] : row.input) SendMessageW(edit, message, value, 1);
    EXPECT_EQ(text_of(edit), row.text) << row.name;
    // A read-only edit keeps its text empty and also sends no EN_CHANGE for the refused keys.
    if (row.style & ES_READONLY) EXPECT_EQ(count_of(EN_CHANGE), 0u) << row.name;
    DestroyWindow(edit);
  }
}

TEST_F(Controls, EditStylesAndTheLimitFilterWhatIsTyped) {
  struct Step {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
  };
  // Turns a text into one WM_CHAR step per unit; in these texts \b is a backspace and \r is an
  // enter.
  auto chars = [](const char16_t* text) {
    std::vector<Step> steps;
    for (; *text; ++text) steps.push_back({WM_CHAR, WPARAM(*text), 1});
    return steps;
  };
  // Takes the first list by value, so the lists it joins stay unchanged.
  auto then = [](std::vector<Step> first, const std::vector<Step>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  // Worked rows: ES_NUMBER lets only digits and backspace through. With a limit of 4 over "abcd",
  // selecting 1..3 frees two units, so 'x' and 'y' fit and 'z' is refused. In the multi-line row
  // the enter would add two units and pass the limit of 3, so it is dropped and 'c' still fits. A
  // WM_SETTEXT longer than the limit is kept, and the typed 'x' is then refused.
  struct Case {
    const char* name;
    DWORD style;
    std::vector<Step> input;
    std::u16string text;
  } cases[] = {
      {"upper case", ES_UPPERCASE, chars(u"Shout it \u00e9"), u"SHOUT IT \u00c9"},
      {"lower case", ES_LOWERCASE, chars(u"MiXeD \u00c9"), u"mixed \u00e9"},
      {"number", ES_NUMBER, chars(u"12ab-3.4 5"), u"12345"},
      {"number keeps backspace", ES_NUMBER, chars(u"12\b"), u"1"},
      {"limit", 0, then({{EM_LIMITTEXT, 4, 0}}, chars(u"abcdefgh")), u"abcd"},
      {"limit counts the selection typed over", 0,
       then(then({{EM_LIMITTEXT, 4, 0}}, chars(u"abcd")), then({{EM_SETSEL, 1, 3}}, chars(u"xyz"))), u"axyd"},
      {"limit and a line break", ES_MULTILINE, then({{EM_LIMITTEXT, 3, 0}}, chars(u"ab\rc")), u"abc"},
      {"limit 0 is none", 0, then({{EM_LIMITTEXT, 0, 0}}, chars(u"abcdefgh")), u"abcdefgh"},
      {"the set text is not cut", 0,
       then({{EM_LIMITTEXT, 2, 0}, {WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"hello")}}, chars(u"x")), u"hello"},
      {"password keeps its text", ES_PASSWORD, chars(u"secret"), u"secret"},
  };
  for (const Case& row : cases) {
    HWND edit = make(u"EDIT", row.style, u"", 60);
    // Steps run in order on the fresh edit, so a limit or selection step takes effect before the
    // characters that follow it.
    for (const Step& step : row.input) SendMessageW(edit, step.message, step.wparam, step.lparam);
    EXPECT_EQ(text_of(edit), row.text) << row.name;
    DestroyWindow(edit);
  }
}

TEST_F(Controls, APasswordEditDrawsOneMaskCharacterPerCharacter) {
  // Renders an edit holding the typed text and reads all 150 by 24 client pixels. Equal pixels for
  // "secret" masked and "******" plain show one mask glyph per character, drawn the same as '*'.
  auto pixels_of = [this](DWORD style, const char16_t* typed) {
    HWND edit = make(u"EDIT", style, u"", 24);
    type(edit, typed);
    // Paints now, so GetPixel reads what the control drew.
    UpdateWindow(edit);
    std::vector<COLORREF> pixels;
    HDC dc = GetDC(edit);
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 150; ++x) pixels.push_back(GetPixel(dc, x, y));
    }
    ReleaseDC(edit, dc);
    DestroyWindow(edit);
    return pixels;
  };
  EXPECT_EQ(pixels_of(ES_PASSWORD, u"secret"), pixels_of(0, u"******"));
  // The masked drawing differs from the plain one, so the mask really replaces the characters.
  EXPECT_NE(pixels_of(ES_PASSWORD, u"secret"), pixels_of(0, u"secret"));
}

// Dark means the channel sum is below 200: black (0) counts, white (765) does not, and pure red
// (255) does not either.
bool dark(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) < 200; }

// The first and last columns holding dark pixels in a band of a control's client area
// (-1, -1 for none).
std::pair<int, int> dark_columns(HWND control, RECT band) {
  // Scans columns left to right and stops each column at its first dark pixel. The first dark
  // column is kept once; the last one found so far is updated on every dark column.
  UpdateWindow(control);
  HDC dc = GetDC(control);
  std::pair<int, int> found{-1, -1};
  for (int x = band.left; x < band.right; ++x) {
    for (int y = band.top; y < band.bottom; ++y) {
      if (!dark(GetPixel(dc, x, y))) continue;
      if (found.first < 0) found.first = x;
      found.second = x;
      break;
    }
  }
  ReleaseDC(control, dc);
  return found;
}

TEST_F(Controls, EditsAndButtonsPlaceTheirTextByTheirAlignment) {
  enum Place { kLeft, kCentre, kRight };
  struct Case {
    const char16_t* name;
    DWORD style;
    // The button bands leave out the push button's edges and the 16 pixels of a check box's mark,
    // so only the label's pixels are measured.
    RECT band;  // where the text is looked for: inside frames, right of a check box
    Place place;
  } cases[] = {
      {u"STATIC", SS_CENTER, {0, 0, 150, 24}, kCentre},
      {u"STATIC", SS_RIGHT, {0, 0, 150, 24}, kRight},
      {u"EDIT", ES_LEFT, {0, 0, 150, 24}, kLeft},
      {u"EDIT", ES_CENTER, {0, 0, 150, 24}, kCentre},
      {u"EDIT", ES_RIGHT, {0, 0, 150, 24}, kRight},
      {u"EDIT", ES_MULTILINE | ES_RIGHT, {0, 0, 150, 24}, kRight},
      {u"BUTTON", BS_PUSHBUTTON, {2, 2, 148, 22}, kCentre},
      {u"BUTTON", BS_PUSHBUTTON | BS_LEFT, {2, 2, 148, 22}, kLeft},
      {u"BUTTON", BS_DEFPUSHBUTTON | BS_RIGHT, {2, 2, 148, 22}, kRight},
      {u"BUTTON", BS_AUTOCHECKBOX, {16, 0, 150, 24}, kLeft},
      {u"BUTTON", BS_AUTOCHECKBOX | BS_RIGHT, {16, 0, 150, 24}, kRight},
      {u"BUTTON", BS_RADIOBUTTON | BS_CENTER, {16, 0, 150, 24}, kCentre},
      {u"BUTTON", BS_GROUPBOX | BS_RIGHT, {1, 0, 149, 6}, kRight},
  };
  for (const Case& row : cases) {
    std::string name = std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name)) + " style " +
                       std::to_string(row.style);
    HWND control = make(row.name, row.style, u"word", 24);
    auto [first, last] = dark_columns(control, row.band);
    ASSERT_GE(first, 0) << name;
    // The margins left and right of the drawn word. Left or right alignment needs its own margin
    // under 12 pixels; centred text needs the two margins within 3 pixels of each other.
    int before = first - row.band.left;
    int after = row.band.right - 1 - last;
    if (row.place == kLeft) EXPECT_LT(before, 12) << name;
    if (row.place == kRight) EXPECT_LT(after, 12) << name;
    if (row.place == kCentre) EXPECT_LE(std::abs(before - after), 3) << name;
    // Compares by content: row.name is a pointer, so the u16string makes the comparison one of
    // text.
    if (row.name == std::u16string(u"EDIT")) {
      // A tap one column left of the first dark column must put the caret at 0, and one column
      // right of the last at 4, the length of "word", under every alignment.
      tap(control, first - 1, 12);
      EXPECT_EQ(selection_of(control).second, 0u) << "a tap before the text: " << name;
      tap(control, last + 1, 12);
      EXPECT_EQ(selection_of(control).second, 4u) << "a tap after the text: " << name;
    }
    DestroyWindow(control);
  }
}

TEST_F(Controls, ATapPlacesTheCaretAndTakesTheFocus) {
  HWND edit = make(u"EDIT", 0, u"abcdef");
  // x 140 lies right of "abcdef" in a 150-pixel edit.
  tap(edit, 140, 5);
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(selection_of(edit), std::make_pair(DWORD(6), DWORD(6))) << "right of the text: its end";
  tap(edit, 0, 5);
  EXPECT_EQ(selection_of(edit), std::make_pair(DWORD(0), DWORD(0)));
  // A press at the left, a move with the button held, then a release: the selection runs from 0 to
  // the release point at the end, 6, and the edit releases capture when the button comes up.
  SendMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, at(0, 5));
  SendMessageW(edit, WM_MOUSEMOVE, MK_LBUTTON, at(140, 5));
  SendMessageW(edit, WM_LBUTTONUP, 0, at(140, 5));
  EXPECT_EQ(selection_of(edit), std::make_pair(DWORD(0), DWORD(6))) << "a drag selects";
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Controls, AMegabyteOfTextGoesIntoAnEditAndPaints) {
  HWND edit = make(u"EDIT", ES_MULTILINE, u"", 100);
  // 1 << 20 is 1048576 units, with a '\n' at index 100 and every 101st unit after it, which gives
  // about ten thousand lines.
  std::u16string huge(1 << 20, u'x');
  for (size_t i = 100; i < huge.size(); i += 101) huge[i] = u'\n';
  // The timer starts before the text is set, so the 20-second bound covers setting, selecting,
  // typing and painting together.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(SetWindowTextW(edit, huge.c_str()));
  EXPECT_EQ(GetWindowTextLengthW(edit), LRESULT(huge.size()));
  // A start of -1 drops the selection, 0 to -1 selects everything, and the last call puts the
  // caret at the end; each must handle positions far past 16 bits.
  SendMessageW(edit, EM_SETSEL, WPARAM(-1), 0);
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, EM_SETSEL, WPARAM(huge.size()), WPARAM(huge.size()));
  type(edit, u"yz");
  UpdateWindow(edit);
  EXPECT_EQ(GetWindowTextLengthW(edit), LRESULT(huge.size() + 2));
  // The caret sits at 1048578, so neither position fits a 16-bit half.
  EXPECT_EQ(SendMessageW(edit, EM_GETSEL, 0, 0), -1) << "positions past 65535 do not fit the packed result";
  EXPECT_GT(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 10000) << "scrolled to the caret";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(Controls, ListAndComboItemsAnswerBadIndexesWithTheirError) {
  struct Kind {
    const char16_t* name;
    // The message numbers of each operation for one class, so the same steps run on the list box
    // and on the combo box.
    UINT add, insert, remove, set, get, text, length, count;
  } kinds[] = {
      {u"LISTBOX", LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_SETCURSEL, LB_GETCURSEL, LB_GETTEXT, LB_GETTEXTLEN,
       LB_GETCOUNT},
      {u"COMBOBOX", CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_SETCURSEL, CB_GETCURSEL, CB_GETLBTEXT,
       CB_GETLBTEXTLEN, CB_GETCOUNT},
  };
  auto text = [](const char16_t* value) { return reinterpret_cast<LPARAM>(value); };
  for (const Kind& kind : kinds) {
    HWND list = make(kind.name, 0, u"", 100);
    // Adding "b" and "c", then inserting "a" at 0, gives a, b, c. Inserting at -1 appends "d" at
    // 3, and index 9 lies past the count of 4, so that insert fails.
    EXPECT_EQ(SendMessageW(list, kind.add, 0, text(u"b")), 0);
    EXPECT_EQ(SendMessageW(list, kind.add, 0, text(u"c")), 1);
    EXPECT_EQ(SendMessageW(list, kind.insert, 0, text(u"a")), 0);
    EXPECT_EQ(SendMessageW(list, kind.insert, WPARAM(-1), text(u"d")), 3) << "-1 appends";
    EXPECT_EQ(SendMessageW(list, kind.insert, 9, text(u"z")), -1);
    EXPECT_EQ(SendMessageW(list, kind.get, 0, 0), -1) << "nothing selected";
    EXPECT_EQ(SendMessageW(list, kind.set, 2, 0), 2);
    // Deleting "a" shifts the selected "c" from index 2 to index 1.
    EXPECT_EQ(SendMessageW(list, kind.remove, 0, 0), 3) << "the items left";
    EXPECT_EQ(SendMessageW(list, kind.get, 0, 0), 1) << "the selection moves with its item";
    // -1, the count itself (3) and a huge index all lie outside the three items.
    for (int bad : {-1, 3, 1000000}) {
      EXPECT_EQ(SendMessageW(list, kind.length, WPARAM(bad), 0), -1) << bad;
      // The '?' must survive: a failed read writes nothing into the buffer.
      char16_t buffer[8] = {u'?'};
      EXPECT_EQ(SendMessageW(list, kind.text, WPARAM(bad), reinterpret_cast<LPARAM>(buffer)), -1) << bad;
      EXPECT_EQ(buffer[0], u'?');
      EXPECT_EQ(SendMessageW(list, kind.remove, WPARAM(bad), 0), -1) << bad;
    }
    EXPECT_EQ(SendMessageW(list, kind.set, 7, 0), -1);
    EXPECT_EQ(SendMessageW(list, kind.get, 0, 0), -1) << "a bad index clears the selection";
    char16_t buffer[8] = {};
    // After the deletion the items are b, c, d, so index 2 holds "d".
    EXPECT_EQ(SendMessageW(list, kind.text, 2, reinterpret_cast<LPARAM>(buffer)), 1);
    EXPECT_EQ(std::u16string(buffer), u"d");
    EXPECT_EQ(SendMessageW(list, kind.count, 0, 0), 3);
    // Items and selections set by messages send the parent no notice.
    EXPECT_TRUE(notices.empty()) << "messages are not the user's choices";
  }
  // Id 8, so any notice this list sends is left out of count_of.
  HWND sorted = make(u"LISTBOX", LBS_SORT, u"", 100, 8);
  for (const char16_t* item : {u"pear", u"Apple", u"fig"}) SendMessageW(sorted, LB_ADDSTRING, 0, text(item));
  char16_t first[8] = {};
  SendMessageW(sorted, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(first));
  EXPECT_EQ(std::u16string(first), u"Apple");
}

// A script's raw message may hand a text, or a buffer for one, at an odd address: the
// text still arrives whole and comes back whole, in every class that takes one.
TEST_F(Controls, TextsAtOddAddressesComeAndGoWhole) {
  struct Case {
    const char* label;
    const char16_t* class_name;  // null: the parent, a window of the default procedure
    UINT set;
    UINT get;
    WPARAM get_wparam;  // the buffer's room, or the item's index
  } cases[] = {
      {"window text", nullptr, WM_SETTEXT, WM_GETTEXT, 16},
      {"edit text", u"EDIT", WM_SETTEXT, WM_GETTEXT, 16},
      {"edit replacement", u"EDIT", EM_REPLACESEL, WM_GETTEXT, 16},
      {"list item", u"LISTBOX", LB_ADDSTRING, LB_GETTEXT, 0},
      {"combo item", u"COMBOBOX", CB_ADDSTRING, CB_GETLBTEXT, 0},
  };
  const std::u16string text = u"odd \u00e9 place";
  for (const Case& each : cases) {
    // A null class name uses the parent itself, whose text goes through the default procedure.
    HWND window = each.class_name ? make(each.class_name, 0, u"", 100) : parent_;
    // The buffers are aligned to 4, so byte 1 is odd and every 16-bit unit of the text straddles
    // its natural alignment.
    alignas(4) unsigned char given[40] = {};
    alignas(4) unsigned char taken[40];
    // Filling with 0x55 makes any byte written before the buffer visible in taken[0].
    std::memset(taken, 0x55, sizeof taken);
    // Copies the 11 units of the text and its terminating zero, starting at the odd byte.
    std::memcpy(given + 1, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    SendMessageW(window, each.set, 0, reinterpret_cast<LPARAM>(given + 1));
    // WM_GETTEXT gets 16 units of room, more than the 12 needed; the list and combo read item 0,
    // the only item added.
    LRESULT copied = SendMessageW(window, each.get, each.get_wparam, reinterpret_cast<LPARAM>(taken + 1));
    ASSERT_EQ(copied, LRESULT(text.size())) << each.label;
    // Reads one unit past the text, so the terminating zero is checked as well.
    std::u16string back(text.size() + 1, u'?');
    std::memcpy(back.data(), taken + 1, back.size() * sizeof(char16_t));
    EXPECT_EQ(back, text + u'\0') << each.label;
    EXPECT_EQ(taken[0], 0x55) << each.label << ": nothing is written before the buffer";
  }
}

TEST_F(Controls, AListBoxTellsItsParentOfATapOnlyWhenAsked) {
  for (DWORD style : {DWORD(LBS_NOTIFY), DWORD(0)}) {
    notices.clear();
    HWND list = make(u"LISTBOX", style, u"", 100);
    for (const char16_t* item : {u"zero", u"one", u"two"}) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    HDC dc = GetDC(list);
    // Measures the system font's height to find where the rows lie.
    SelectObject(dc, GetStockObject(SYSTEM_FONT));  // a control given no font uses the system's
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    ReleaseDC(list, dc);
    // Twice the row height plus 2 falls inside the third row, index 2.
    tap(list, 20, int(metrics.tmHeight) * 2 + 2);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
    // The up key moves the selection from 2 to 1.
    SendMessageW(list, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
    tap(list, 20, 1000);  // below the last item: the last stays chosen
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
    // With LBS_NOTIFY the tap to 2, the key to 1 and the tap back to 2 each send one
    // LBN_SELCHANGE; without the style none is sent.
    EXPECT_EQ(count_of(LBN_SELCHANGE), style ? 3u : 0u);
    DestroyWindow(list);
  }
}

TEST_F(Controls, AComboOpensOnATapAndAnItemTapChoosesIt) {
  HWND combo = make(u"COMBOBOX", CBS_DROPDOWNLIST, u"", 120);
  for (const char16_t* item : {u"red", u"green", u"blue"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  RECT closed{};
  GetWindowRect(combo, &closed);
  // The combo was made 120 high, yet closed it takes only the height of one field.
  EXPECT_LT(closed.bottom - closed.top, 40) << "one field high";
  tap(combo, 20, 5);
  EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  RECT open{};
  GetWindowRect(combo, &open);
  int field = closed.bottom - closed.top;
  // Splits the opened height, less the field and 2 pixels, into the three rows. With a 24-pixel
  // field and 74 opened, a row is 16, and the tap lands at 24 + 16 + 8 = 48.
  int row = (open.bottom - open.top - field - 2) / 3;
  ASSERT_GT(row, 0);
  tap(combo, 20, field + row + row / 2);  // the middle of the second row
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(text_of(combo), u"green");
  EXPECT_EQ(count_of(CBN_SELCHANGE), 1u);
  RECT again{};
  GetWindowRect(combo, &again);
  // Choosing an item closes the list, and the window's rectangle returns to its closed size.
  EXPECT_TRUE(EqualRect(&again, &closed));
  tap(combo, 20, 5);
  // A tap outside the combo closes the list, chooses nothing and releases capture.
  tap(combo, 300, 300);  // outside: closes without a choice
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(GetCapture(), nullptr);
  // The down key on a closed combo moves the choice from 1 to 2 and sends the second
  // CBN_SELCHANGE.
  SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(count_of(CBN_SELCHANGE), 2u);
}

TEST_F(Controls, ButtonsClickOnlyWhenTheStylusComesUpOnThem) {
  // Worked rows: an automatic check box toggles 0, 1, 0; a plain check box still clicks but stays
  // unchecked; an automatic three-state box steps 0, 1, 2, 0; an automatic radio button stays
  // checked on a second tap. Every tap is one BN_CLICKED.
  struct Case {
    DWORD style;
    int taps;
    LRESULT check;
  } cases[] = {
      {BS_PUSHBUTTON, 1, 0},     {BS_AUTOCHECKBOX, 1, 1},   {BS_AUTOCHECKBOX, 2, 0},
      {BS_CHECKBOX, 1, 0},       {BS_AUTO3STATE, 2, 2},     {BS_AUTO3STATE, 3, 0},
      {BS_AUTORADIOBUTTON, 2, 1},
  };
  for (const Case& row : cases) {
    notices.clear();
    HWND button = make(u"BUTTON", row.style, u"Press");
    for (int i = 0; i < row.taps; ++i) tap(button, 20, 10);
    EXPECT_EQ(SendMessageW(button, BM_GETCHECK, 0, 0), row.check) << row.style << " x" << row.taps;
    EXPECT_EQ(count_of(BN_CLICKED), size_t(row.taps)) << row.style;
    // Pressed inside, dragged to x 200, past the 150-pixel width, and released there.
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at(20, 10));
    SendMessageW(button, WM_MOUSEMOVE, MK_LBUTTON, at(200, 10));
    SendMessageW(button, WM_LBUTTONUP, 0, at(200, 10));
    EXPECT_EQ(count_of(BN_CLICKED), size_t(row.taps)) << "released outside: no click";
    DestroyWindow(button);
  }
  notices.clear();
  HWND push = make(u"BUTTON", BS_PUSHBUTTON, u"Push");
  // A push button ignores BM_SETCHECK.
  SendMessageW(push, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessageW(push, BM_GETCHECK, 0, 0), 0) << "a push button has no check";
  SetFocus(push);
  // The space key clicks only once it comes back up, which makes one BN_CLICKED for the pair.
  SendMessageW(push, WM_KEYDOWN, VK_SPACE, 0);
  SendMessageW(push, WM_KEYUP, VK_SPACE, 0);
  EXPECT_EQ(count_of(BN_CLICKED), 1u) << "the space key clicks";
}

TEST_F(Controls, AnAutomaticRadioButtonUnchecksItsGroupOnly) {
  // WS_GROUP starts a group, so a and b form one group and c starts the next.
  HWND a = make(u"BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, u"a", 24, 1);
  HWND b = make(u"BUTTON", BS_AUTORADIOBUTTON, u"b", 24, 2);
  HWND c = make(u"BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, u"c", 24, 3);
  SendMessageW(a, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(c, BM_SETCHECK, BST_CHECKED, 0);
  tap(b, 5, 10);
  EXPECT_EQ(SendMessageW(a, BM_GETCHECK, 0, 0), 0);
  EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), 1);
  EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), 1) << "another group";
}

TEST_F(Controls, EachControlAsksItsParentForItsColoursBeforePainting) {
  // Worked rows: a read-only edit and a check box ask the static question, a combo box asks the
  // list box one, and a push button asks the button one.
  struct Case {
    const char16_t* name;
    DWORD style;
    UINT question;
  } cases[] = {
      {u"EDIT", 0, WM_CTLCOLOREDIT},           {u"EDIT", ES_READONLY, WM_CTLCOLORSTATIC},
      {u"LISTBOX", 0, WM_CTLCOLORLISTBOX},     {u"COMBOBOX", 0, WM_CTLCOLORLISTBOX},
      {u"BUTTON", BS_PUSHBUTTON, WM_CTLCOLORBTN}, {u"BUTTON", BS_AUTOCHECKBOX, WM_CTLCOLORSTATIC},
      {u"STATIC", SS_CENTER, WM_CTLCOLORSTATIC},
  };
  // Every colour question is answered with this red brush until the loop ends; the brush is
  // deleted only after the last control is gone.
  answer_brush = CreateSolidBrush(RGB(255, 0, 0));
  for (const Case& row : cases) {
    colour_questions.clear();
    HWND control = make(row.name, row.style, u"", 24);
    // Paints now, so the control asks its colours before the pixel is read.
    UpdateWindow(control);
    ASSERT_FALSE(colour_questions.empty()) << row.question;
    // The last question asked is checked, since a control may ask more than once while painting.
    EXPECT_EQ(colour_questions.back(), row.question);
    HDC dc = GetDC(control);
    // The text is empty, so the point (60, 12) shows only the background fill.
    EXPECT_EQ(GetPixel(dc, 60, 12), RGB(255, 0, 0)) << "filled with the parent's brush: " << row.question;
    ReleaseDC(control, dc);
    DestroyWindow(control);
  }
  DeleteObject(answer_brush);
}

TEST_F(Controls, ABorderedControlMadeUnderAHiddenParentGetsItsFrame) {
  // The parent erases its whole client area when shown, children's frames too.
  for (bool through_queue : {false, true}) {
    // The edit is made while its parent is hidden; showing the parent then erases the parent's
    // whole client area, frames included.
    ShowWindow(parent_, SW_HIDE);
    HWND edit = make(u"EDIT", WS_BORDER, u"text", 24);
    ShowWindow(parent_, SW_SHOW);
    // One pass paints by dispatching every queued message, the other by calling UpdateWindow on
    // the parent.
    if (through_queue) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    } else {
      UpdateWindow(parent_);
    }
    // The window DC takes in the frame and has its origin at the window's corner, so the frame
    // lies on rows 0 and 23 and on columns 0 and 149.
    HDC dc = GetWindowDC(edit);
    int frame = 0;
    for (int x = 0; x < 150; ++x) frame += dark(GetPixel(dc, x, 0)) + dark(GetPixel(dc, x, 23));
    for (int y = 1; y < 23; ++y) frame += dark(GetPixel(dc, 0, y)) + dark(GetPixel(dc, 149, y));
    ReleaseDC(edit, dc);
    // Every frame pixel must be dark: 150 each on the top and bottom rows, and 22 each on the two
    // sides for rows 1 to 22.
    EXPECT_EQ(frame, 2 * 150 + 2 * 22) << (through_queue ? "painted from the queue" : "painted by UpdateWindow");
    DestroyWindow(edit);
  }
}

TEST_F(Controls, MessagesAfterTheEndFindNoState) {
  HWND edit = make(u"EDIT", 0, u"text");
  // The procedure comes back as a 32-bit long, zero-extended into a pointer.
  WNDPROC procedure = reinterpret_cast<WNDPROC>(static_cast<uintptr_t>(uint32_t(GetWindowLongW(edit, GWL_WNDPROC))));
  SendMessageW(edit, WM_DESTROY, 0, 0);  // its state goes; the window stays
  // Called directly once its state is gone, the edit procedure answers EM_GETSEL with 0.
  EXPECT_EQ(CallWindowProcW(procedure, edit, EM_GETSEL, 0, 0), 0);
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 4) << "the default procedure answers";
  // The window can still be destroyed after its state was dropped.
  EXPECT_TRUE(DestroyWindow(edit));
}

}  // namespace
