// Update regions (kept as bounding rectangles) and BeginPaint/EndPaint.
#include "platform/user/painting.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_state.h"
#include "platform/user/window_state.h"

using namespace platform::user;

namespace {

// Every call counts in paint_count, even with nothing pending. A null rect drops the whole region.
// Otherwise only a cut that spans the full width or height and reaches an edge shrinks it.
// Example: update {0,0,100,100} and rect {0,0,100,30} leave {0,30,100,100}, while a rect
// {20,20,40,40} changes nothing.
void validate(Window* window, const RECT* rect) {
  ++window->paint_count;
  if (!window->has_update) return;
  RECT remaining = window->update;
  if (rect) {
    // Rectangles cannot hold a hole: only a cut that removes whole sides shrinks the region.
    RECT cut;
    if (!IntersectRect(&cut, rect, &remaining)) return;
    if (cut.left <= remaining.left && cut.right >= remaining.right) {
      // When the cut reaches both top and bottom, top moves to or past the bottom, which leaves
      // the region empty.
      if (cut.top <= remaining.top) remaining.top = cut.bottom;
      else if (cut.bottom >= remaining.bottom) remaining.bottom = cut.top;
    } else if (cut.top <= remaining.top && cut.bottom >= remaining.bottom) {
      if (cut.left <= remaining.left) remaining.left = cut.right;
      else if (cut.right >= remaining.right) remaining.right = cut.left;
    }
    if (!IsRectEmpty(&remaining)) {
      window->update = remaining;
      return;
    }
  }
  // Reached with a null rect, or with a cut that covered everything. The pending erase goes with
  // the region.
  window->has_update = false;
  window->erase_pending = false;
}

}  // namespace

// A null handle dirties every top-level window's frame and whole client area, and rect is then
// ignored. Otherwise rect is in client coordinates, and invalidate clips it before passing the
// overlap to visible children.
BOOL InvalidateRect(HWND handle, LPCRECT rect, BOOL erase) {
  std::lock_guard hold(window_lock());
  if (!handle) {
    for (Window* window : top_level_windows()) {
      window->frame_dirty = true;
      invalidate(window, nullptr, erase);
    }
    screen_changed();
    return TRUE;
  }
  Window* window = find_window(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  invalidate(window, rect, erase);
  return TRUE;
}

// An unknown or null handle fails without setting the last error.
BOOL ValidateRect(HWND handle, LPCRECT rect) {
  std::lock_guard hold(window_lock());
  Window* window = find_window(handle);
  if (!window) return FALSE;
  validate(window, rect);
  return TRUE;
}

BOOL GetUpdateRect(HWND handle, LPRECT rect, BOOL erase) {
  bool send_erase = false;
  RECT update{};
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) return FALSE;
    if (!window->has_update) {
      if (rect) SetRectEmpty(rect);
      return FALSE;
    }
    // Only copies are taken under the lock. The result is TRUE whenever an update is pending,
    // whether or not rect is null.
    update = window->update;
    send_erase = erase && window->erase_pending;
  }
  if (rect) *rect = update;
  // WM_ERASEBKGND is sent after the lock is released, so the procedure may call back in. The erase
  // stays pending unless it returns nonzero, and the window is looked up again because the
  // procedure may have destroyed it.
  if (send_erase) {
    HDC dc = GetDC(handle);
    if (SendMessageW(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) {
      std::lock_guard hold(window_lock());
      if (Window* window = find_window(handle)) window->erase_pending = false;
    }
    ReleaseDC(handle, dc);
  }
  return TRUE;
}

BOOL UpdateWindow(HWND handle) {
  // Parents before children: a parent paints over its children's frames (nothing clips
  // them out), so each frame is drawn only once its parents have painted.
  std::vector<HWND> order;
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) return FALSE;
    std::vector<Window*> pending{window};
    while (!pending.empty()) {
      Window* next = pending.back();
      pending.pop_back();
      if (!(next->style & WS_VISIBLE)) continue;
      order.push_back(handle_of(next));
      // Children pushed last-first are popped first-first. So P with children A and B, where A
      // holds A1, gives the order P, A, A1, B. A hidden window's whole subtree is skipped.
      for (auto it = next->children.rbegin(); it != next->children.rend(); ++it) pending.push_back(*it);
    }
  }
  // The lock is taken again for each window, because a WM_PAINT handler may destroy windows.
  // WM_PAINT is dispatched directly, never queued, and only while an update is still pending.
  for (HWND window : order) {
    bool still_needed;
    {
      std::lock_guard hold(window_lock());
      Window* record = find_window(window);
      if (!record) continue;
      if (record->frame_dirty) {
        record->frame_dirty = false;
        draw_frame(record);
      }
      still_needed = record->has_update;
    }
    MSG paint{window, WM_PAINT, 0, 0, 0, {}};
    if (still_needed) DispatchMessageW(&paint);
  }
  return TRUE;
}

// The region argument is ignored. Invalidation runs before validation, and RDW_ERASENOW alone also
// runs a full UpdateWindow.
BOOL RedrawWindow(HWND handle, LPCRECT rect, HRGN, UINT flags) {
  if (flags & RDW_INVALIDATE) InvalidateRect(handle, rect, (flags & RDW_ERASE) ? TRUE : FALSE);
  if (flags & RDW_VALIDATE) ValidateRect(handle, rect);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(handle);
  return TRUE;
}

HDC BeginPaint(HWND handle, LPPAINTSTRUCT paint) {
  if (!paint) return nullptr;
  RECT update{};
  bool erase = false;
  {
    std::lock_guard hold(window_lock());
    Window* window = find_window(handle);
    if (!window) return nullptr;
    if (window->frame_dirty) {
      window->frame_dirty = false;
      draw_frame(window);
    }
    if (window->has_update) update = window->update;
    erase = window->has_update && window->erase_pending;
    // The whole region is validated before drawing starts, so an invalidation made while painting
    // stays pending. With nothing pending, rcPaint and the clip are the empty rectangle.
    validate(window, nullptr);
  }
  HDC dc = platform::gdi::window_context(handle, false, true);
  if (!dc) return nullptr;
  {
    std::lock_guard hold(window_lock());
    dc->state.has_clip = true;
    dc->state.clip = update;
  }
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  paint->rcPaint = update;
  paint->fErase = FALSE;
  // fErase is TRUE only when an erase was pending and WM_ERASEBKGND returned zero, meaning the
  // painter still has the background to erase.
  if (erase && !SendMessageW(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) paint->fErase = TRUE;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  // The update region was already validated in BeginPaint, so only the device context is released
  // here. The window handle is unused.
  platform::gdi::release_window_context(paint->hdc);
  return TRUE;
}
