// The window manager: classes, the table of windows by handle, creation and destruction,
// geometry, z-order, visibility, window data and text.
#include "platform/user/window_manager.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/gdi/gdi.h"
#include "platform/kernel/system_info.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/wide_string.h"
#include "platform/user/input.h"
#include "platform/user/painting.h"
#include "platform/user/window_enumeration.h"
#include "platform/user/window_state.h"

namespace platform::user {
namespace {

// One recursive mutex guards every field. It must be recursive because functions that hold it call
// others that take it again, such as ShowWindow calling IsChild while locked. windows owns every
// record; lists and links elsewhere hold plain pointers into it.
struct Registry {
  std::recursive_mutex lock;
  // Windows also hold their class by shared_ptr, so a class record outlives its removal from this
  // list while any holder remains.
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::unordered_map<uint32_t, std::unique_ptr<Window>> windows;
  std::vector<Window*> top_levels;  // topmost first
  // Handles grow by 4 from 64 KiB up and are never given out twice.
  uint32_t next_handle = 0x10000;
};

// Allocated once and never deleted, so the registry stays usable even while static objects are
// being destroyed.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

// Case-insensitive, so "Button" and "BUTTON" name the same class.
bool same_name(const std::u16string& a, const WCHAR* b) { return crt::_wcsicmp(a.c_str(), b) == 0; }

std::shared_ptr<WindowClass> find_class(const WCHAR* name) {
  if (!name) return nullptr;
  // A class atom (a number below 64 KiB) is the class's index + 1.
  uintptr_t value = reinterpret_cast<uintptr_t>(name);
  auto& classes = registry().classes;
  // Values below 0x10000 are atoms. They are matched against the low 16 bits of each class
  // record's address, the value RegisterClassW returned, and the first match wins. Larger values
  // are string pointers compared by name.
  if (value < 0x10000) {
    for (auto& entry : classes) {
      if (ATOM(reinterpret_cast<uintptr_t>(entry.get()) & 0xFFFF) == value) return entry;
    }
    return nullptr;
  }
  for (auto& entry : classes) {
    if (same_name(entry->name, name)) return entry;
  }
  return nullptr;
}

// Any of the three frame styles gives one SM_CXBORDER inset on every side, the top and bottom
// included.
int inset_border(const Window* window) {
  return (window->style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) ? GetSystemMetrics(SM_CXBORDER) : 0;
}

// WS_CAPTION is WS_BORDER together with WS_DLGFRAME, so only both bits set give a caption.
int inset_caption(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0; }

int inset_edge(DWORD ex_style) { return (ex_style & WS_EX_CLIENTEDGE) ? GetSystemMetrics(SM_CXEDGE) : 0; }

void resize_surface(Window* window) {
  // Only top-level windows own a surface; children draw into their top-level window's. Each side
  // is clamped to 0..4096, so a 5000×300 window gets a 4096×300 surface. The pixels are dropped
  // only when a side actually changes.
  if (window->parent) return;
  int width = std::clamp(int(window->rect.right - window->rect.left), 0, 4096);
  int height = std::clamp(int(window->rect.bottom - window->rect.top), 0, 4096);
  if (!window->surface) window->surface = std::make_unique<Surface>();
  Surface& surface = *window->surface;
  if (surface.width == width && surface.height == height) return;
  surface.width = width;
  surface.height = height;
  surface.pixels.clear();  // white again when next used
}

std::vector<Window*>& siblings_of(Window* window) {
  // Children lists keep creation order unless z-order calls move windows. The top-level list keeps
  // topmost first.
  return window->parent ? window->parent->children : registry().top_levels;
}

// Places a top-level window at the top of its band: topmost windows stay above the rest,
// the desktop below everything.
void place_top(Window* window) {
  auto& list = siblings_of(window);
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  // A top-level window without WS_EX_TOPMOST skips the leading run of topmost windows. Example: in
  // [T1, T2, A, B] with T1 and T2 topmost, placing C gives [T1, T2, C, A, B]. Topmost windows and
  // children go to the very front.
  size_t at = 0;
  if (!window->parent && !(window->ex_style & WS_EX_TOPMOST)) {
    while (at < list.size() && (list[at]->ex_style & WS_EX_TOPMOST)) ++at;
  }
  list.insert(list.begin() + ptrdiff_t(at), window);
}

void place_bottom(Window* window) {
  auto& list = siblings_of(window);
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  size_t at = list.size();
  // A top-level window stops just above the desktop when the desktop is last, so it never sinks
  // below it. The desktop itself may go last.
  if (!window->parent && at > 0 && list[at - 1] == desktop_window() && window != desktop_window()) --at;
  list.insert(list.begin() + ptrdiff_t(at), window);
}

void place_after(Window* window, Window* above) {
  auto& list = siblings_of(window);
  list.erase(std::remove(list.begin(), list.end(), window), list.end());
  auto found = std::find(list.begin(), list.end(), above);
  // Removing the window first keeps the search from finding it. An above that is not a sibling
  // sends the window to the end.
  list.insert(found == list.end() ? list.end() : found + 1, window);
}

void collect_owned(Window* owner, std::vector<uint32_t>& handles) {
  // Only windows owned directly are collected. Each owned window's own DestroyWindow then collects
  // the windows it owns.
  for (Window* window : registry().top_levels) {
    if (window->owner == owner) handles.push_back(window->handle);
  }
}

void collect_tree(Window* window, std::vector<uint32_t>& handles) {
  // Preorder: each window comes before its children, and children come in list order.
  handles.push_back(window->handle);
  for (Window* child : window->children) collect_tree(child, handles);
}

// The windows below the live windows of tree that tree does not hold (made or moved there
// after it was collected), parents first.
void collect_late_children(const std::vector<uint32_t>& tree, std::vector<uint32_t>& late) {
  std::vector<uint32_t> known(tree);
  // The sorted copy serves binary_search, and windows of tree already gone are skipped. A late
  // child's whole subtree is collected at once. Its descendants are never reached again, because
  // their parents are not in tree.
  std::sort(known.begin(), known.end());
  for (uint32_t id : tree) {
    Window* window = find_window(reinterpret_cast<HWND>(uintptr_t(id)));
    if (!window) continue;
    for (Window* child : window->children) {
      if (!std::binary_search(known.begin(), known.end(), child->handle)) collect_tree(child, late);
    }
  }
}

// Removes the records of windows (handles may repeat; gone ones are skipped). All are
// unlinked from their parents while every parent still lives, then freed, so the order of
// the handles does not matter. A child left under one of them (DestroyWindow sees that none
// is) goes too, without a message, rather than keep a pointer to a freed parent.
void remove_windows(std::vector<uint32_t> handles) {
  // Duplicates are dropped, so no record is unlinked or counted down twice.
  std::sort(handles.begin(), handles.end());
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
  std::vector<Window*> going;
  for (uint32_t id : handles) {
    if (Window* window = find_window(reinterpret_cast<HWND>(uintptr_t(id)))) going.push_back(window);
  }
  // Unlinking every window from its sibling list first matters. A window whose parent is also
  // going is no longer in that parent's children, so the next step does not add it a second time.
  for (Window* window : going) {
    auto& list = siblings_of(window);
    list.erase(std::remove(list.begin(), list.end(), window), list.end());
  }
  // An indexed loop, because going grows as leftover children are appended. Their own children are
  // then gathered in turn.
  for (size_t i = 0; i < going.size(); ++i) {
    for (Window* child : going[i]->children) going.push_back(child);
    going[i]->children.clear();
  }
  // Owner links from surviving top-level windows are cleared before any record is freed.
  for (Window* window : going) {
    for (Window* other : registry().top_levels) {
      if (other->owner == window) other->owner = nullptr;
    }
    window->window_class->live_windows--;
    forget_window_in_input(window);
    forget_window_in_queues(window->handle);
  }
  // Records are freed last, once no list, owner field or child list in going points at them.
  for (Window* window : going) registry().windows.erase(window->handle);
}

bool visit_top_levels(bool (*visit)(HWND window, void* state), void* state) {
  // Handles are copied under the lock and visit runs without it, so a callback may create or
  // destroy windows. A window destroyed after the copy is still passed. The walk stops at the
  // first false.
  std::vector<HWND> handles;
  {
    std::lock_guard hold(window_lock());
    for (Window* window : registry().top_levels) handles.push_back(handle_of(window));
  }
  for (HWND window : handles) {
    if (!visit(window, state)) return false;
  }
  return true;
}

// Drops the result to fit the walker's signature.
void walk_top_levels(bool (*visit)(HWND window, void* state), void* state) { visit_top_levels(visit, state); }

struct WalkerInstaller {
  // Installs the walker while static objects are initialized, before main runs.
  WalkerInstaller() { platform::top_level_window_walker = walk_top_levels; }
} installer;

}  // namespace

std::recursive_mutex& window_lock() { return registry().lock; }

Window* find_window(HWND handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  // Null, atoms and values wider than 32 bits are rejected before the lookup, so the narrowing to
  // uint32_t below keeps the whole value.
  if (value < 0x10000 || value > 0xFFFFFFFFu) return nullptr;
  auto& windows = registry().windows;
  auto found = windows.find(uint32_t(value));
  return found == windows.end() ? nullptr : found->second.get();
}

std::vector<Window*>& top_level_windows() { return registry().top_levels; }

Window* top_level_of(Window* window) {
  while (window && window->parent) window = window->parent;
  return window;
}

bool is_child(const Window* window) { return window->parent != nullptr; }

bool really_visible(const Window* window) {
  // A window counts as visible only when it and every ancestor have WS_VISIBLE.
  for (; window; window = window->parent) {
    if (!(window->style & WS_VISIBLE)) return false;
  }
  return true;
}

RECT client_in_window(const Window* window) {
  // Gives the client area in the window's own coordinates, origin at its outer top-left. Example:
  // if border plus edge is 3 and the caption 20, a 100×80 window gives {3,23,97,77}. The clamps
  // turn a window too small for its frame into an empty client, not a negative one: width 4 gives
  // right = left = 3.
  int border = inset_border(window) + inset_edge(window->ex_style);
  int caption = inset_caption(window->style);
  RECT client{border, border + caption, window->rect.right - window->rect.left - border,
              window->rect.bottom - window->rect.top - border};
  if (client.right < client.left) client.right = client.left;
  if (client.bottom < client.top) client.bottom = client.top;
  return client;
}

RECT screen_rect(const Window* window) {
  RECT rect = window->rect;
  // A child's rect is relative to its parent's client area, so the offsets of all ancestors add
  // up. A top-level rect is already in screen coordinates.
  if (window->parent) {
    RECT parent = client_screen_rect(window->parent);
    OffsetRect(&rect, parent.left, parent.top);
  }
  return rect;
}

RECT client_screen_rect(const Window* window) {
  RECT outer = screen_rect(window);
  RECT client = client_in_window(window);
  OffsetRect(&client, outer.left, outer.top);
  return client;
}

bool drawing_area(HWND handle, bool whole_window, DrawingArea* area) {
  // Finds where a window draws inside its top-level window's surface. origin is its outer or
  // client top-left relative to the top-level's top-left. clip is that rectangle cut by every
  // ancestor's client area and the top-level's rectangle, in surface coordinates; siblings do not
  // clip each other. Example: top-level at screen (10,10), client at (15,40)-(55,60) gives origin
  // (5,30) and clip {5,30,45,50}.
  Window* window = find_window(handle);
  if (!window) return false;
  Window* top = top_level_of(window);
  // The surface is brought to the top-level window's current size first, so origin and clip refer
  // to a surface of that size.
  resize_surface(top);
  RECT top_rect = screen_rect(top);
  RECT own = whole_window ? screen_rect(window) : client_screen_rect(window);
  RECT clip = own;
  for (Window* parent = window->parent; parent; parent = parent->parent) {
    RECT parent_client = client_screen_rect(parent);
    // Once an intersection is empty, clip stays empty through the later ones.
    IntersectRect(&clip, &clip, &parent_client);
  }
  IntersectRect(&clip, &clip, &top_rect);
  OffsetRect(&clip, -top_rect.left, -top_rect.top);
  area->surface = top->surface.get();
  area->origin = {own.left - top_rect.left, own.top - top_rect.top};
  area->clip = clip;
  return true;
}

void invalidate(Window* window, const RECT* rect, bool erase) {
  // rect is in client coordinates, and null means the whole client area. The update region is the
  // bounding rectangle of every invalidation, so {0,0,10,10} and {90,90,100,100} become
  // {0,0,100,100}. A requested erase stays pending until validated.
  RECT client = client_in_window(window);
  OffsetRect(&client, -client.left, -client.top);
  RECT area = client;
  if (rect && !IntersectRect(&area, rect, &client)) return;
  if (IsRectEmpty(&area)) return;
  if (window->has_update) UnionRect(&window->update, &window->update, &area);
  else window->update = area;
  window->has_update = true;
  window->erase_pending = window->erase_pending || erase;
  // A child's rect is in this window's client coordinates, as area is. When the overlap reaches
  // past the child's client area, its frame is marked dirty, and the overlap goes down in the
  // child's client coordinates. Example: area {0,0,50,50}, child {40,40,100,100}, child client
  // {42,42,98,98}. The overlap {40,40,50,50} is wider than its inner part, so the frame is dirty.
  // The child receives {-2,-2,8,8}, which its own call clips to {0,0,8,8}.
  for (Window* child : window->children) {
    if (!(child->style & WS_VISIBLE)) continue;
    RECT overlap;
    if (!IntersectRect(&overlap, &area, &child->rect)) continue;
    RECT child_client = client_in_window(child);
    OffsetRect(&child_client, child->rect.left, child->rect.top);
    RECT inner;
    if (!IntersectRect(&inner, &overlap, &child_client) || !EqualRect(&inner, &overlap)) child->frame_dirty = true;
    OffsetRect(&overlap, -child_client.left, -child_client.top);
    invalidate(child, &overlap, erase);
  }
  // Runs once for each window invalidated, children included.
  wake_queues();
}

LRESULT call_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam) {
  // The procedure is read under the lock and called after releasing it, so it may call any window
  // function. A gone window or a null procedure yields 0.
  WNDPROC procedure = nullptr;
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) return 0;
    procedure = window->procedure;
  }
  return procedure ? procedure(handle, message, wparam, lparam) : 0;
}


// Used by the system windows and menu bars: a window that is never activated.
void mark_system_window(HWND handle) {
  // System windows are never picked by next_to_activate and never activated by ShowWindow or
  // SetWindowPos. They are also left out of live_window_count and destroy_all_windows.
  std::lock_guard hold(window_lock());
  if (Window* window = find_window(handle)) window->system = true;
}

}  // namespace platform::user

using namespace platform::user;

namespace {

// Window positions and sizes are kept within this many pixels, so that an edge, a width
// or a difference of edges stays a 32-bit number whatever a program asks for.
constexpr int kCoordinateLimit = 1 << 29;

// Example: x = INT_MAX becomes 536870912, and right = left + size stays within ±2^30.
int bounded_position(int value) { return std::clamp(value, -kCoordinateLimit, kCoordinateLimit); }
int bounded_size(int value) { return std::clamp(value, 0, kCoordinateLimit); }

void send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  // Calls the procedure directly, without SendMessageW or the queues, and drops the result.
  call_procedure(window, message, wparam, lparam);
}

// Sends WM_WINDOWPOSCHANGED, then WM_MOVE and WM_SIZE when they changed.
void announce_position(HWND handle, HWND insert_after, UINT flags, bool moved, bool sized) {
  // The WINDOWPOS lives on this stack only during the call. WM_MOVE carries the client area's
  // top-left in the parent's coordinates, and WM_SIZE carries the client size. Each value is cut
  // to 16 bits by WORD, and WM_SIZE always says SIZE_RESTORED.
  WINDOWPOS position{};
  RECT client{};
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) return;
    position = {handle, insert_after, window->rect.left, window->rect.top, window->rect.right - window->rect.left,
                window->rect.bottom - window->rect.top, flags};
    client = client_in_window(window);
  }
  send(handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&position));
  if (moved) send(handle, WM_MOVE, 0, MAKELPARAM(WORD(position.x + client.left), WORD(position.y + client.top)));
  if (sized) {
    send(handle, WM_SIZE, SIZE_RESTORED,
         MAKELPARAM(WORD(client.right - client.left), WORD(client.bottom - client.top)));
  }
}

// The work area: the screen below the task bar.
RECT work_area() {
  RECT area{};
  // If SystemParametersInfoW fails, area keeps its zero-initialized value.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// After a window went away or was hidden: the next window to activate, or null.
HWND next_to_activate(Window* leaving) {
  // The owner comes first when it is visible and enabled. Otherwise the pick is the first
  // top-level window in z-order, topmost first, that is not the one leaving, not a system window,
  // visible and enabled.
  if (leaving->owner && really_visible(leaving->owner) && !(leaving->owner->style & WS_DISABLED)) {
    return handle_of(leaving->owner);
  }
  for (Window* window : top_level_windows()) {
    if (window != leaving && !window->system && really_visible(window) && !(window->style & WS_DISABLED)) {
      return handle_of(window);
    }
  }
  return nullptr;
}

}  // namespace

ATOM RegisterClassW(const WNDCLASSW* record) {
  // Rejects a missing procedure, an atom as class name, and cbWndExtra outside 0..1024. A name
  // already registered, in any case, fails with ERROR_CLASS_ALREADY_EXISTS.
  if (!record || !record->lpfnWndProc || !record->lpszClassName ||
      reinterpret_cast<uintptr_t>(record->lpszClassName) < 0x10000 || record->cbWndExtra < 0 ||
      record->cbWndExtra > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard hold(window_lock());
  if (find_class(record->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto entry = std::make_shared<WindowClass>();
  entry->name = record->lpszClassName;
  entry->record = *record;
  // The stored record points at the registry's own copy of the name, so the caller's string may go
  // away.
  entry->record.lpszClassName = entry->name.c_str();
  registry().classes.push_back(entry);
  // The atom is the low 16 bits of the record's address. A zero result becomes 1, because 0
  // reports failure.
  ATOM atom = ATOM(reinterpret_cast<uintptr_t>(entry.get()) & 0xFFFF);
  return atom ? atom : 1;
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  // Accepts a name or an atom, and refuses while any window of the class is alive. The instance
  // argument is ignored.
  std::lock_guard hold(window_lock());
  auto entry = find_class(class_name);
  if (!entry) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (entry->live_windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  auto& classes = registry().classes;
  classes.erase(std::remove(classes.begin(), classes.end(), entry), classes.end());
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR class_name, WNDCLASSW* record) {
  std::lock_guard hold(window_lock());
  auto entry = find_class(class_name);
  // A null record fails with the same error. The copied lpszClassName points into the registry and
  // stays valid only while the class is registered.
  if (!entry || !record) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *record = entry->record;
  return TRUE;
}

int GetClassNameW(HWND handle, LPWSTR name, int count) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window || !name || count <= 0) return 0;
  // Truncates to count - 1 characters and always terminates. Example: count 4 and "BUTTON" give
  // "BUT" and return 3.
  int copied = std::min(int(window->window_class->name.size()), count - 1);
  std::copy_n(window->window_class->name.data(), copied, name);
  name[copied] = 0;
  return copied;
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  ensure_system_windows();
  HWND handle = nullptr;
  CREATESTRUCTW create{};
  {
    std::lock_guard hold(window_lock());
    auto window_class = find_class(class_name);
    if (!window_class) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    Window* parent_window = nullptr;
    if (parent) {
      parent_window = find_window(parent);
      if (!parent_window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
    }
    // A child needs a live parent that still takes children. DestroyWindow sets refuses_children
    // on the trees it takes apart.
    if ((style & WS_CHILD) && (!parent_window || parent_window->refuses_children)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    auto window = std::make_unique<Window>();
    // The counter is raised before use, so the first window gets 0x10004 and the next 0x10008.
    window->handle = registry().next_handle += 4;
    window->window_class = window_class;
    // WS_VISIBLE is held back and applied by ShowWindow at the end, after WM_CREATE and the
    // position messages.
    window->style = style & ~WS_VISIBLE;
    window->ex_style = ex_style;
    window->procedure = window_class->record.lpfnWndProc;
    window->instance = instance;
    window->extra.assign(size_t(window_class->record.cbWndExtra), 0);
    window->text = window_name ? std::u16string(window_name) : std::u16string();
    window->thread_id = GetCurrentThreadId();
    if (style & WS_CHILD) {
      window->parent = parent_window;
      // For a child, the menu argument is its control id. CW_USEDEFAULT in x or width also zeroes
      // y or height.
      window->id = LONG(reinterpret_cast<uintptr_t>(menu));
      if (x == CW_USEDEFAULT) x = y = 0;
      if (width == CW_USEDEFAULT) width = height = 0;
    } else {
      // A top-level window is owned by the top-level window above the given parent, if there is
      // one. CW_USEDEFAULT fills the work area.
      window->owner = top_level_of(parent_window);
      RECT work = work_area();
      if (x == CW_USEDEFAULT) {
        x = work.left;
        y = work.top;
      }
      if (width == CW_USEDEFAULT) {
        width = work.right - work.left;
        height = work.bottom - work.top;
      }
    }
    // Clamping comes after the defaults. The CREATESTRUCTW below gets the clamped x and y but the
    // unclamped width and height.
    x = bounded_position(x);
    y = bounded_position(y);
    window->rect = {x, y, x + bounded_size(width), y + bounded_size(height)};
    window->frame_dirty = true;
    Window* made = window.get();
    registry().windows[made->handle] = std::move(window);
    window_class->live_windows++;
    if (made->parent) {
      made->parent->children.push_back(made);  // new children go to the bottom: creation order is tab order
    } else {
      place_top(made);
      resize_surface(made);
    }
    handle = handle_of(made);
    // style here still holds WS_VISIBLE as requested, and the name fields point at the caller's
    // strings.
    create = {parameter, instance, menu, parent, height, width, y, x, LONG(style), window_name, class_name, ex_style};
  }
  // WM_CREATE goes out without the lock. A result of -1 destroys the window and fails the call.
  if (call_procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  // The procedure may destroy the window during WM_CREATE, or during the position and show
  // messages; hence each check.
  if (!IsWindow(handle)) return nullptr;
  announce_position(handle, nullptr, SWP_NOZORDER, true, true);
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  return IsWindow(handle) ? handle : nullptr;
}

BOOL DestroyWindow(HWND handle) {
  std::vector<uint32_t> owned, tree;
  HWND activate = nullptr;
  bool was_active = false;
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // A window already being destroyed returns TRUE at once, including one reached again from a
    // WM_DESTROY handler.
    if (window->destroying) return TRUE;
    collect_tree(window, tree);
    // The whole tree is marked before any message goes out. A nested DestroyWindow on any window
    // in it then returns early instead of tearing it down.
    for (uint32_t id : tree) find_window(reinterpret_cast<HWND>(uintptr_t(id)))->destroying = true;
    if (!window->parent) collect_owned(window, owned);
  }
  // Owned windows go first, each through a full DestroyWindow without the lock.
  for (uint32_t id : owned) DestroyWindow(reinterpret_cast<HWND>(uintptr_t(id)));
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    // Destroying an owned window may have destroyed this one.
    if (!window) return TRUE;
    bool visible = really_visible(window);
    window->style &= ~WS_VISIBLE;
    // A visible child leaves its area to be repainted by its parent.
    if (visible) {
      if (window->parent) {
        RECT area = window->rect;
        invalidate(window->parent, &area, true);
      }
      screen_changed();
    }
    was_active = GetActiveWindow() == handle;
    // The next window to activate is chosen while the tree still exists. It is activated only
    // after the records are gone.
    if (was_active) activate = next_to_activate(window);
    for (uint32_t id : tree) forget_window_in_input(find_window(reinterpret_cast<HWND>(uintptr_t(id))));
  }
  // WM_DESTROY goes to the window, then to its children, parents first.
  for (uint32_t id : tree) send(reinterpret_cast<HWND>(uintptr_t(id)), WM_DESTROY);
  // A procedure may have made children in the tree meanwhile (a form's procedure making a
  // control on its closing form): they go with it, with a WM_DESTROY of their own. From here
  // on the tree takes no new children, so this second round is the last.
  std::vector<uint32_t> late;
  {
    std::lock_guard hold(window_lock());
    collect_late_children(tree, late);
    for (uint32_t id : tree) {
      // From here on, CreateWindowExW refuses new children under these windows, and SetParent
      // refuses to move children into them.
      if (Window* window = find_window(reinterpret_cast<HWND>(uintptr_t(id)))) window->refuses_children = true;
    }
    for (uint32_t id : late) {
      Window* window = find_window(reinterpret_cast<HWND>(uintptr_t(id)));
      window->destroying = window->refuses_children = true;
      forget_window_in_input(window);
    }
  }
  for (uint32_t id : late) send(reinterpret_cast<HWND>(uintptr_t(id)), WM_DESTROY);
  tree.insert(tree.end(), late.begin(), late.end());
  {
    std::lock_guard hold(window_lock());
    // Tree and late windows are freed together; remove_windows drops any duplicates.
    remove_windows(tree);
  }
  if (was_active && activate) SetActiveWindow(activate);
  return TRUE;
}

BOOL IsWindow(HWND handle) {
  std::lock_guard hold(window_lock());
  return find_window(handle) != nullptr;
}

BOOL ShowWindow(HWND handle, int command) {
  // Anything but SW_HIDE and SW_MINIMIZE shows the window. The return value is the previous
  // visibility.
  bool show = command != SW_HIDE && command != SW_MINIMIZE;
  bool was_visible, top_level, system;
  HWND activate = nullptr;
  bool was_active = false, focus_inside = false;
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_visible = window->style & WS_VISIBLE;
    top_level = !window->parent;
    system = window->system;
  }
  // Activation happens even when the window was already visible. It is skipped for children,
  // system windows, SW_SHOWNA and SW_SHOWNOACTIVATE.
  bool activating = show && top_level && !system && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE;
  if (show != was_visible) {
    // WM_SHOWWINDOW goes out before the style changes, without the lock. If its handler destroys
    // the window, the call returns the old visibility.
    send(handle, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) return was_visible;
    if (show) {
      window->style |= WS_VISIBLE;
      window->frame_dirty = true;
      // A shown window gets its frame and whole client area redrawn, with erase. A hidden child
      // leaves its old area to the parent.
      invalidate(window, nullptr, true);
    } else {
      window->style &= ~WS_VISIBLE;
      if (window->parent) {
        RECT area = window->rect;
        invalidate(window->parent, &area, true);
      }
      HWND focus = GetFocus();
      // Focus is cleared when it sat in the hidden window or in any of its descendants.
      focus_inside = focus == handle || IsChild(handle, focus);
      was_active = GetActiveWindow() == handle;
      if (was_active) activate = next_to_activate(window);
    }
    screen_changed();
  }
  if (focus_inside) SetFocus(nullptr);
  if (activating) SetActiveWindow(handle);
  else if (was_active) SetActiveWindow(activate);
  return was_visible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND handle) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  return window && really_visible(window);
}

BOOL EnableWindow(HWND handle, BOOL enable) {
  bool was_disabled;
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) return FALSE;
    was_disabled = window->style & WS_DISABLED;
    // No change returns at once, with no WM_ENABLE: enable TRUE on an enabled window compares
    // false with false. The result is the previous disabled state.
    if (was_disabled == !enable) return was_disabled;
    if (enable) window->style &= ~WS_DISABLED;
    else window->style |= WS_DISABLED;
  }
  // Disabling the focused window clears the focus before WM_ENABLE goes out.
  if (!enable && GetFocus() == handle) SetFocus(nullptr);
  send(handle, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return was_disabled;
}

BOOL IsWindowEnabled(HWND handle) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  return window && !(window->style & WS_DISABLED);
}

BOOL GetWindowRect(HWND handle, LPRECT rect) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window || !rect) return FALSE;
  *rect = screen_rect(window);
  return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window || !rect) return FALSE;
  RECT client = client_in_window(window);
  *rect = {0, 0, client.right - client.left, client.bottom - client.top};
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD ex_style) {
  // Applies client_in_window's insets in reverse to a client rectangle; the menu flag is ignored.
  // Example: with border b and caption c, {0,0,100,50} becomes {-b,-b-c,100+b,50+b}.
  if (!rect) return FALSE;
  int border = ((style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) ? GetSystemMetrics(SM_CXBORDER) : 0) +
               inset_edge(ex_style);
  rect->left -= border;
  rect->right += border;
  rect->top -= border + inset_caption(style);
  rect->bottom += border;
  return TRUE;
}

BOOL ClientToScreen(HWND handle, LPPOINT point) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window || !point) return FALSE;
  RECT client = client_screen_rect(window);
  point->x += client.left;
  point->y += client.top;
  return TRUE;
}

BOOL ScreenToClient(HWND handle, LPPOINT point) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window || !point) return FALSE;
  RECT client = client_screen_rect(window);
  point->x -= client.left;
  point->y -= client.top;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  // A null handle stands for the screen; an unknown one returns 0 with the points untouched. The
  // result packs dx in the low word and dy in the high, each cut to 16 bits. Example: from a
  // client at (10,20) to one at (0,5), dx is 10 and dy is 15, giving 0x000F000A.
  std::lock_guard hold(window_lock());
  POINT from_origin{0, 0}, to_origin{0, 0};
  if (from) {
    Window* window = find_window(from);
    if (!window) return 0;
    RECT client = client_screen_rect(window);
    from_origin = {client.left, client.top};
  }
  if (to) {
    Window* window = find_window(to);
    if (!window) return 0;
    RECT client = client_screen_rect(window);
    to_origin = {client.left, client.top};
  }
  int dx = from_origin.x - to_origin.x, dy = from_origin.y - to_origin.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return int(MAKELONG(WORD(int16_t(dx)), WORD(int16_t(dy))));
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
  // Never changes z-order or activation. repaint FALSE becomes SWP_NOREDRAW.
  return SetWindowPos(handle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL SetWindowPos(HWND handle, HWND insert_after, int x, int y, int width, int height, UINT flags) {
  bool moved = false, sized = false, activate = false, reordered = false;
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    RECT old_rect = window->rect;
    RECT rect = old_rect;
    // Position and size are clamped as in CreateWindowExW. moved and sized compare the clamped
    // result, so a request that clamps to the current rectangle counts as no change.
    if (!(flags & SWP_NOMOVE)) {
      OffsetRect(&rect, bounded_position(x) - rect.left, bounded_position(y) - rect.top);
    }
    if (!(flags & SWP_NOSIZE)) {
      rect.right = rect.left + bounded_size(width);
      rect.bottom = rect.top + bounded_size(height);
    }
    moved = rect.left != old_rect.left || rect.top != old_rect.top;
    sized = (rect.right - rect.left) != (old_rect.right - old_rect.left) ||
            (rect.bottom - rect.top) != (old_rect.bottom - old_rect.top);
    if (moved || sized) {
      bool visible = really_visible(window);
      // The old area is invalidated in the parent before the rect changes, so the area the window
      // covered gets repainted.
      if (visible && window->parent) invalidate(window->parent, &old_rect, true);
      window->rect = rect;
      resize_surface(window);
      // SWP_NOREDRAW only spares a pure move. A visible window whose size changed is redrawn
      // anyway.
      if (visible && !(flags & SWP_NOREDRAW)) {
        window->frame_dirty = true;
        invalidate(window, nullptr, true);
      } else if (visible && sized) {
        window->frame_dirty = true;
        invalidate(window, nullptr, true);
      }
      screen_changed();
    }
    // An insert_after that is unknown, or is the window itself, leaves the order unchanged. It
    // still counts as reordered and is passed on in WM_WINDOWPOSCHANGED. Children are reordered
    // within their parent's list the same way.
    if (!(flags & SWP_NOZORDER)) {
      reordered = true;
      if (insert_after == HWND_TOPMOST) {
        window->ex_style |= WS_EX_TOPMOST;
        place_top(window);
      } else if (insert_after == HWND_NOTOPMOST) {
        window->ex_style &= ~WS_EX_TOPMOST;
        place_top(window);
      } else if (insert_after == HWND_TOP) {
        place_top(window);
      } else if (insert_after == HWND_BOTTOM) {
        place_bottom(window);
      } else if (Window* above = find_window(insert_after); above && above != window) {
        place_after(window, above);
      }
      screen_changed();
    }
    // Worked out under the lock, and applied after any show or hide.
    activate = !(flags & SWP_NOACTIVATE) && !window->parent && !window->system;
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(handle, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(handle, SW_HIDE);
  announce_position(handle, reordered ? insert_after : nullptr, flags, moved, sized);
  if (activate && IsWindowVisible(handle)) SetActiveWindow(handle);
  return TRUE;
}

// Without SWP_NOACTIVATE, this also activates a visible top-level window.
BOOL BringWindowToTop(HWND handle) { return SetWindowPos(handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

HWND GetParent(HWND handle) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window) return nullptr;
  // A child reports its parent; a top-level window reports its owner.
  return handle_of(window->parent ? window->parent : window->owner);
}

HWND SetParent(HWND handle, HWND parent) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  Window* new_parent = parent ? find_window(parent) : nullptr;
  if (!window || (parent && !new_parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Walks up from the new parent. Finding the window there, the new parent itself included, fails
  // without setting the last error. Example: with A holding B, SetParent(A, B) returns null.
  for (Window* up = new_parent; up; up = up->parent) {
    if (up == window) return nullptr;  // a window cannot go inside itself
  }
  if (new_parent && new_parent->destroying && (window->style & WS_CHILD)) {
    // Its tree is being taken apart: a window moved in now could outlive it.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND previous = handle_of(window->parent ? window->parent : window->owner);
  bool child = window->style & WS_CHILD;
  // Without WS_CHILD, only the owner changes, to the top-level window above the new parent. Naming
  // the window itself keeps the old owner.
  if (!child) {
    // A top-level window keeps its place and gets an owner, as on the device.
    if (new_parent != window) window->owner = top_level_of(new_parent);
    return previous;
  }
  // The screen rectangle is taken before unlinking, because screen_rect follows the old parent.
  // Converting it into the new parent's client coordinates keeps the window where it was on
  // screen.
  RECT on_screen = screen_rect(window);
  auto& old_list = siblings_of(window);
  old_list.erase(std::remove(old_list.begin(), old_list.end(), window), old_list.end());
  window->parent = new_parent;
  if (new_parent) {
    RECT client = client_screen_rect(new_parent);
    OffsetRect(&on_screen, -client.left, -client.top);
    // A moved child joins the end of the new parent's list.
    new_parent->children.push_back(window);
  } else {
    // A null parent turns the child into a top-level window at the top of its band.
    window->style &= ~WS_CHILD;
    place_top(window);
  }
  window->rect = on_screen;
  // A window that became top-level gets its own surface here.
  resize_surface(window);
  invalidate(window, nullptr, true);
  screen_changed();
  return previous;
}

HWND GetWindow(HWND handle, UINT relation) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window) return nullptr;
  // The list always holds the window, so front and back exist. For top-level windows, the first is
  // the topmost.
  auto& list = siblings_of(window);
  auto at = std::find(list.begin(), list.end(), window);
  switch (relation) {
    case GW_HWNDFIRST: return handle_of(list.front());
    case GW_HWNDLAST: return handle_of(list.back());
    case GW_HWNDNEXT: return at + 1 < list.end() ? handle_of(*(at + 1)) : nullptr;
    case GW_HWNDPREV: return at > list.begin() ? handle_of(*(at - 1)) : nullptr;
    case GW_OWNER: return handle_of(window->owner);
    case GW_CHILD: return window->children.empty() ? nullptr : handle_of(window->children.front());
    default: return nullptr;
  }
}

BOOL IsChild(HWND parent, HWND handle) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  Window* ancestor = find_window(parent);
  if (!window || !ancestor) return FALSE;
  // Descent through parents only: a window is not its own child, and owners do not count.
  for (Window* up = window->parent; up; up = up->parent) {
    if (up == ancestor) return TRUE;
  }
  return FALSE;
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(dialog);
  if (!window) return nullptr;
  // Searches direct children only; the first match in list order wins.
  for (Window* child : window->children) {
    if (child->id == id) return handle_of(child);
  }
  return nullptr;
}

int GetDlgCtrlID(HWND handle) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  // Top-level windows report 0 even when GWL_ID was set.
  return window && window->parent ? int(window->id) : 0;
}

HWND GetDesktopWindow() {
  ensure_system_windows();
  std::lock_guard hold(window_lock());
  return handle_of(desktop_window());
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  ensure_system_windows();
  std::lock_guard hold(window_lock());
  // Goes in z-order, topmost first. A null criterion matches anything, hidden and system windows
  // included. Class names compare case-insensitively, text exactly.
  for (Window* window : top_level_windows()) {
    if (class_name && !same_name(window->window_class->name, class_name)) continue;
    if (window_name && window->text != window_name) continue;
    return handle_of(window);
  }
  return nullptr;
}

namespace {
Window* deepest_child_at(Window* window, POINT point) {
  // The point is in screen coordinates. The first visible child in list order whose outer rect
  // holds it is searched in turn.
  for (Window* child : window->children) {
    if (!(child->style & WS_VISIBLE)) continue;
    RECT rect = screen_rect(child);
    if (PtInRect(&rect, point)) return deepest_child_at(child, point);
  }
  return window;
}
}  // namespace

HWND WindowFromPoint(POINT point) {
  std::lock_guard hold(window_lock());
  for (Window* window : top_level_windows()) {
    // Hidden windows are skipped; disabled ones are not.
    if (!(window->style & WS_VISIBLE)) continue;
    RECT rect = screen_rect(window);
    if (PtInRect(&rect, point)) return handle_of(deepest_child_at(window, point));
  }
  return nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(parent);
  if (!window) return nullptr;
  // The point is in the parent's client coordinates, and a point outside the parent's outer
  // rectangle gives null. Only direct children are tested, hidden ones included. With none hit,
  // the parent itself is returned.
  RECT client = client_screen_rect(window);
  POINT on_screen{point.x + client.left, point.y + client.top};
  RECT whole = screen_rect(window);
  if (!PtInRect(&whole, on_screen)) return nullptr;
  for (Window* child : window->children) {
    RECT rect = screen_rect(child);
    if (PtInRect(&rect, on_screen)) return handle_of(child);
  }
  return parent;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD process) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window) return 0;
  // Every window reports the current process. The thread is the one that created the window.
  if (process) *process = GetCurrentProcessId();
  return window->thread_id;
}

LONG GetWindowLongW(HWND handle, int index) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    // Pointers are cut to their low 32 bits.
    case GWL_WNDPROC: return LONG(reinterpret_cast<uintptr_t>(window->procedure));
    case GWL_HINSTANCE: return LONG(reinterpret_cast<uintptr_t>(window->instance));
    case GWL_HWNDPARENT: return LONG(reinterpret_cast<uintptr_t>(handle_of(window->parent ? window->parent : window->owner)));
    case GWL_STYLE: return LONG(window->style);
    case GWL_EXSTYLE: return LONG(window->ex_style);
    case GWL_USERDATA: return window->user_data;
    case GWL_ID: return window->id;
    default: break;
  }
  // Other indexes address the cbWndExtra bytes, four at a time from any offset. Example: with 8
  // extra bytes, indexes 0 to 4 work and 5 fails.
  if (index < 0 || size_t(index) + 4 > window->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG value;
  std::memcpy(&value, &window->extra[size_t(index)], 4);
  return value;
}

LONG SetWindowLongW(HWND handle, int index, LONG value) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG previous;
  switch (index) {
    case GWL_WNDPROC:
      if (value == 0) return 0;  // a window without a procedure could never answer
      previous = LONG(reinterpret_cast<uintptr_t>(window->procedure));
      // The new procedure pointer is widened from the 32-bit value.
      window->procedure = reinterpret_cast<WNDPROC>(static_cast<uintptr_t>(uint32_t(value)));
      return previous;
    case GWL_STYLE:
      previous = LONG(window->style);
      // The visibility bit is kept from the current style, so only ShowWindow changes it. A style
      // change marks the frame dirty but invalidates nothing and sends no message.
      window->style = (DWORD(value) & ~WS_VISIBLE) | (window->style & WS_VISIBLE);
      window->frame_dirty = true;
      return previous;
    case GWL_EXSTYLE:
      previous = LONG(window->ex_style);
      window->ex_style = DWORD(value);
      window->frame_dirty = true;
      return previous;
    case GWL_USERDATA:
      previous = window->user_data;
      window->user_data = value;
      return previous;
    case GWL_ID:
      previous = window->id;
      window->id = value;
      return previous;
    case GWL_HWNDPARENT:
      previous = LONG(reinterpret_cast<uintptr_t>(handle_of(window->owner)));
      // Only a top-level window's owner changes, to the top-level window above the given handle.
      // The result is the previous owner in both cases.
      if (!window->parent) window->owner = top_level_of(find_window(reinterpret_cast<HWND>(uintptr_t(uint32_t(value)))));
      return previous;
    case GWL_HINSTANCE:
      previous = LONG(reinterpret_cast<uintptr_t>(window->instance));
      window->instance = reinterpret_cast<HINSTANCE>(uintptr_t(uint32_t(value)));
      return previous;
    default: break;
  }
  if (index < 0 || size_t(index) + 4 > window->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  std::memcpy(&previous, &window->extra[size_t(index)], 4);
  std::memcpy(&window->extra[size_t(index)], &value, 4);
  return previous;
}

BOOL SetWindowTextW(HWND handle, LPCWSTR text) {
  if (!IsWindow(handle)) return FALSE;
  // The text is stored by whatever handles WM_SETTEXT. Its result, read as a BOOL, is returned.
  return SendMessageW(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND handle, LPWSTR text, int count) {
  if (!text || count <= 0 || !IsWindow(handle)) return 0;
  // The buffer is terminated first, so a procedure that ignores WM_GETTEXT leaves an empty string.
  text[0] = 0;
  return int(SendMessageW(handle, WM_GETTEXT, WPARAM(count), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND handle) { return int(SendMessageW(handle, WM_GETTEXTLENGTH, 0, 0)); }

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM parameter) {
  // Visits every descendant, parents first, from a copy made under the lock. Windows gone by their
  // turn are skipped, and windows made meanwhile are not visited. A false from the callback stops
  // the walk and returns FALSE.
  if (!callback) return FALSE;
  std::vector<uint32_t> handles;
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(parent);
    if (!window) return FALSE;
    for (Window* child : window->children) collect_tree(child, handles);
  }
  for (uint32_t id : handles) {
    HWND child = reinterpret_cast<HWND>(uintptr_t(id));
    if (IsWindow(child) && !callback(child, parameter)) return FALSE;
  }
  return TRUE;
}

namespace platform {

size_t live_window_count() {
  std::lock_guard hold(window_lock());
  size_t count = 0;
  // Children count too; system windows do not.
  for (auto& entry : platform::user::registry().windows) count += entry.second->system ? 0 : 1;
  return count;
}

void destroy_all_windows() {
  std::vector<HWND> handles;
  {
    std::lock_guard hold(window_lock());
    // Only top-level, non-system windows are collected, and their children go with them. A window
    // already destroyed as one owned by an earlier window makes its own DestroyWindow return
    // FALSE.
    for (Window* window : top_level_windows()) {
      if (!window->system) handles.push_back(handle_of(window));
    }
  }
  for (HWND handle : handles) DestroyWindow(handle);
}

}  // namespace platform
