#include "app/image_button_win.h"

#include <utility>

#include "util/text_code_win.h"

namespace app {
namespace {

const char* const BUTTON_CLASS = "G2W_ImageButton";

struct ButtonData {
  ButtonImages images;
  bool tracking = false;  // TrackMouseEvent asked for WM_MOUSELEAVE
  bool hover = false;
  bool pressed = false;    // left button went down here, capture held
  bool inside = false;     // pointer inside while pressed
  bool spaceDown = false;  // Space held down while focused
  bool hideFocus = false;  // keyboard cues hidden (WM_UPDATEUISTATE)
};

ButtonData* dataOf(HWND hwnd) {
  return reinterpret_cast<ButtonData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

ButtonLook lookOf(const ButtonData& d) {
  if ((d.pressed && d.inside) || d.spaceDown) return ButtonLook::Pressed;
  if (d.hover) return ButtonLook::Hover;
  return ButtonLook::Normal;
}

const Picture& pictureFor(const ButtonData& d) {
  switch (lookOf(d)) {
    case ButtonLook::Pressed:
      if (d.images.pressed.bitmap) return d.images.pressed;
      break;
    case ButtonLook::Hover:
      if (d.images.hover.bitmap) return d.images.hover;
      break;
    case ButtonLook::Normal:
      break;
  }
  return d.images.normal;
}

void paint(HWND hwnd, const ButtonData& d, HDC dc) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  const Picture& pic = pictureFor(d);
  const win::MemoryDc memory(CreateCompatibleDC(dc));
  const HDC mem = memory.get();
  const Bitmap canvas(CreateCompatibleBitmap(dc, rc.right, rc.bottom));
  const win::SelectedObject onCanvas(mem, canvas.get());
  // Whatever the picture leaves uncovered shows the colour it is composed over.
  SetBkColor(mem, FrameBlue);
  ExtTextOutW(mem, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
  if (pic.bitmap) {
    const win::MemoryDc source(CreateCompatibleDC(dc));
    const HDC src = source.get();
    const win::SelectedObject picture(src, pic.bitmap.get());
    if (uiDpi() == 96) {
      BitBlt(mem, 0, 0, pic.width, pic.height, src, 0, 0, SRCCOPY);
    } else {
      // Pictures are drawn for 96 DPI; HALFTONE averages instead of dropping
      // or doubling whole rows, which would thin or thicken their borders.
      const int oldMode = SetStretchBltMode(mem, HALFTONE);
      SetBrushOrgEx(mem, 0, 0, nullptr);
      StretchBlt(mem, 0, 0, scaled(pic.width), scaled(pic.height), src, 0, 0, pic.width, pic.height,
                 SRCCOPY);
      SetStretchBltMode(mem, oldMode);
    }
  }
  if (GetFocus() == hwnd && !d.hideFocus) {
    RECT focus = rc;
    InflateRect(&focus, -scaled(2), -scaled(2));
    // Drawn by inverting, so it shows on every picture.
    SetTextColor(mem, Black);
    SetBkColor(mem, White);
    DrawFocusRect(mem, &focus);
  }
  BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
}

void redrawIfChanged(HWND hwnd, ButtonLook before, const ButtonData& d) {
  if (lookOf(d) != before) InvalidateRect(hwnd, nullptr, FALSE);
}

bool pointInside(HWND hwnd, LPARAM lp) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  const POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  return PtInRect(&rc, p) != 0;
}

void reportClick(HWND hwnd) {
  const int id = GetDlgCtrlID(hwnd);
  SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(hwnd));
}

LRESULT CALLBACK buttonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  ButtonData* d = dataOf(hwnd);
  if (!d && msg != WM_NCCREATE) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ButtonData));
      break;
    case WM_CREATE:
      // A child starts with its parent's keyboard cues.
      d->hideFocus = (SendMessageW(GetParent(hwnd), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
      break;
    case WM_NCDESTROY:
      delete d;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    case WM_MOUSEMOVE: {
      const ButtonLook before = lookOf(*d);
      if (!d->tracking) {
        TRACKMOUSEEVENT t = {sizeof t, TME_LEAVE, hwnd, 0};
        d->tracking = TrackMouseEvent(&t) != 0;
      }
      // While captured, moves outside the button still arrive here.
      d->hover = pointInside(hwnd, lp);
      if (d->pressed) d->inside = d->hover;
      redrawIfChanged(hwnd, before, *d);
      return 0;
    }
    case WM_MOUSELEAVE: {
      const ButtonLook before = lookOf(*d);
      d->tracking = false;
      if (!d->pressed) d->hover = false;
      redrawIfChanged(hwnd, before, *d);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const ButtonLook before = lookOf(*d);
      d->pressed = true;
      d->inside = true;
      d->hover = true;
      SetCapture(hwnd);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      redrawIfChanged(hwnd, before, *d);
      return 0;
    }
    case WM_LBUTTONUP: {
      const bool click = d->pressed && pointInside(hwnd, lp);
      const ButtonLook before = lookOf(*d);
      d->pressed = false;
      d->inside = false;
      d->hover = pointInside(hwnd, lp);
      if (GetCapture() == hwnd) ReleaseCapture();
      // Leave tracking may have ended with the capture; ask again so that
      // leaving the button is noticed.
      d->tracking = false;
      if (d->hover) {
        TRACKMOUSEEVENT t = {sizeof t, TME_LEAVE, hwnd, 0};
        d->tracking = TrackMouseEvent(&t) != 0;
      }
      redrawIfChanged(hwnd, before, *d);
      // The handler may run a modal loop; this button's state is settled.
      if (click) reportClick(hwnd);
      return 0;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      // Enter clicks this button, not the window's default action.
      const auto* m = reinterpret_cast<const MSG*>(lp);
      if (m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) code |= DLGC_WANTMESSAGE;
      return code;
    }
    case WM_KEYDOWN:
      if (wp == VK_RETURN) {
        reportClick(hwnd);
        return 0;
      }
      if (wp == VK_SPACE && !d->spaceDown && !d->pressed) {
        const ButtonLook before = lookOf(*d);
        d->spaceDown = true;
        redrawIfChanged(hwnd, before, *d);
        return 0;
      }
      break;
    case WM_KEYUP:
      if (wp == VK_SPACE && d->spaceDown) {
        const ButtonLook before = lookOf(*d);
        d->spaceDown = false;
        redrawIfChanged(hwnd, before, *d);
        reportClick(hwnd);
        return 0;
      }
      break;
    case WM_SETFOCUS:
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_KILLFOCUS:
      d->spaceDown = false;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_UPDATEUISTATE: {
      // Kept here as well: some systems take the message without keeping the
      // state for WM_QUERYUISTATE.
      const LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      if (HIWORD(wp) & UISF_HIDEFOCUS) {
        switch (LOWORD(wp)) {
          case UIS_SET:
            d->hideFocus = true;
            break;
          case UIS_CLEAR:
            d->hideFocus = false;
            break;
          default:
            d->hideFocus = (SendMessageW(hwnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
            break;
        }
      }
      InvalidateRect(hwnd, nullptr, FALSE);
      return r;
    }
    case WM_CAPTURECHANGED:
      if (reinterpret_cast<HWND>(lp) != hwnd && d->pressed) {
        const ButtonLook before = lookOf(*d);
        d->pressed = false;
        d->inside = false;
        redrawIfChanged(hwnd, before, *d);
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PRINTCLIENT:
      paint(hwnd, *d, reinterpret_cast<HDC>(wp));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      paint(hwnd, *d, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

HWND createImageButton(HWND container, int id, int x, int y, int width, int height,
                       const char* caption) {
  registerWindowClass(BUTTON_CLASS, buttonProc);
  const RECT r = scaledRect(x, y, width, height);
  const POINT p = inContainer(container, r.left, r.top);
  return CreateWindowExW(0, text::wide(BUTTON_CLASS).c_str(), text::wide(caption).c_str(),
                         WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, p.x, p.y,
                         r.right - r.left, r.bottom - r.top, container,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

void setButtonImages(HWND button, ButtonImages images) {
  ButtonData* d = dataOf(button);
  if (!d) return;
  d->images = std::move(images);
  InvalidateRect(button, nullptr, FALSE);
}

ButtonLook buttonLook(HWND button) {
  const ButtonData* d = dataOf(button);
  return d ? lookOf(*d) : ButtonLook::Normal;
}

}  // namespace app
