// Owners for GDI: objects, device contexts, and an object selected into a DC
// for a while. Declare them in the order they are made (the DC, the object,
// its selection): they then go in reverse, the selection undone before either
// is deleted (an object must not be deleted while a DC holds it).
#pragma once

#include <windows.h>

#include "util/handle_win.h"

namespace win {

// Pens, brushes, fonts, bitmaps: deleted by DeleteObject.
template <typename H>
struct GdiObjectTraits {
  using Handle = H;
  static Handle empty() { return nullptr; }
  static bool isEmpty(Handle h) { return h == nullptr; }
  static bool close(Handle h) { return DeleteObject(h) != 0; }
};
template <typename H>
using GdiObject = UniqueHandle<GdiObjectTraits<H>>;

// A DC this program made (CreateCompatibleDC): deleted by DeleteDC.
struct MemoryDcTraits {
  using Handle = HDC;
  static Handle empty() { return nullptr; }
  static bool isEmpty(Handle h) { return h == nullptr; }
  static bool close(Handle h) { return DeleteDC(h) != 0; }
};
using MemoryDc = UniqueHandle<MemoryDcTraits>;

// A window's DC lent by GetDC (the screen's for no window): given back to
// that window by ReleaseDC, never deleted.
class WindowDc {
 public:
  explicit WindowDc(HWND window = nullptr) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// Selects an object into a DC; the object it replaced goes back in when the
// owner goes.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  ~SelectedObject() {
    // A failed selection answers NULL (HGDI_ERROR for a region): nothing to undo.
    if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace win
