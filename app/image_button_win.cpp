#include "app/image_button_win.h"

#include <utility>

namespace app {
namespace {

const char* const BUTTON_CLASS = "G2W_ImageButton";

struct ButtonData {
  ButtonImages images;
  bool tracking = false;  // TrackMouseEvent asked for WM_MOUSELEAVE
  bool hover = false;
  bool pressed = false;  // left button went down here, capture held
  bool inside = false;   // pointer inside while pressed
};

ButtonData* dataOf(HWND hwnd) {
  return reinterpret_cast<ButtonData*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

ButtonLook lookOf(const ButtonData& d) {
  if (d.pressed && d.inside) return ButtonLook::Pressed;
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
  HDC mem = CreateCompatibleDC(dc);
  Bitmap canvas(CreateCompatibleBitmap(dc, rc.right, rc.bottom));
  HGDIOBJ oldCanvas = SelectObject(mem, canvas.get());
  // Whatever the picture leaves uncovered shows the colour it is composed over.
  SetBkColor(mem, FrameBlue);
  ExtTextOutA(mem, 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
  if (pic.bitmap) {
    HDC src = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(src, pic.bitmap.get());
    BitBlt(mem, 0, 0, pic.width, pic.height, src, 0, 0, SRCCOPY);
    SelectObject(src, old);
    DeleteDC(src);
  }
  BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
  SelectObject(mem, oldCanvas);
  DeleteDC(mem);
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

LRESULT CALLBACK buttonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  ButtonData* d = dataOf(hwnd);
  if (!d && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ButtonData));
      break;
    case WM_NCDESTROY:
      delete d;
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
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
      if (click) {
        // The handler may run a modal loop; this button's state is settled.
        const int id = GetDlgCtrlID(hwnd);
        SendMessageA(GetAncestor(hwnd, GA_ROOT), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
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
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

HWND createImageButton(HWND container, int id, int x, int y, int width, int height) {
  registerWindowClass(BUTTON_CLASS, buttonProc);
  const POINT p = inContainer(container, x, y);
  return CreateWindowExA(0, BUTTON_CLASS, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, p.x, p.y,
                         width, height, container,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleA(nullptr), nullptr);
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
