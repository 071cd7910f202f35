#include "app/ui_win.h"

#include <string>
#include <vector>

#include "app/ui_logic.h"
#include "payload/payload.h"
#include "util/text_code_win.h"

namespace app {

const char* const MESSAGE_TITLE = "提示";

namespace {

// Asks a window for the one colour it paints itself with. Panels and the two
// top-level windows answer; other controls return 0.
constexpr UINT WM_BACK_COLOR = WM_APP + 0x3A0;
constexpr LRESULT HAS_BACK_COLOR = 0x01000000;

const char* const PANEL_CLASS = "G2W_Panel";
const char* const TEXT_CLASS = "G2W_Text";

bool backColorOf(HWND w, COLORREF* color) {
  const LRESULT r = SendMessageW(w, WM_BACK_COLOR, 0, 0);
  if (!(r & HAS_BACK_COLOR)) return false;
  *color = static_cast<COLORREF>(r & 0xFFFFFF);
  return true;
}

void fill(HDC dc, const RECT& r, COLORREF color) {
  const COLORREF old = SetBkColor(dc, color);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  SetBkColor(dc, old);
}

// What lies behind a text without background: its container's colour and the
// panels below it among its siblings (the progress fill under the stage text),
// bottom-most first.
void paintBackdrop(HWND self, HDC dc, const RECT& rc) {
  COLORREF color = White;
  backColorOf(GetParent(self), &color);
  fill(dc, rc, color);
  std::vector<HWND> below;
  for (HWND w = GetWindow(self, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT)) below.push_back(w);
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    if (!IsWindowVisible(*it) || !backColorOf(*it, &color)) continue;
    RECT r;
    GetWindowRect(*it, &r);
    MapWindowPoints(HWND_DESKTOP, self, reinterpret_cast<POINT*>(&r), 2);
    RECT overlap;
    if (IntersectRect(&overlap, &r, &rc)) fill(dc, overlap, color);
  }
}

LRESULT CALLBACK panelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const auto color = static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrW(
          hwnd, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
      break;
    case WM_NCHITTEST:
      return HTTRANSPARENT;  // presses reach the window, which drags
    case WM_BACK_COLOR:
      return HAS_BACK_COLOR | color;
    case WM_ERASEBKGND:
    case WM_PRINTCLIENT: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      fill(reinterpret_cast<HDC>(wp), rc, color);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      fill(dc, ps.rcPaint, color);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX:
      // Controls inside a panel report to the window.
      return SendMessageW(GetParent(hwnd), msg, wp, lp);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

struct TextData {
  TextStyle style;
};

void paintText(HWND hwnd, const TextData& d, HDC target) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  if (rc.right <= 0 || rc.bottom <= 0) return;
  // Drawn off screen and copied in one go, so a changing text never flickers.
  const win::MemoryDc memory(CreateCompatibleDC(target));
  const HDC mem = memory.get();
  const Bitmap canvas(CreateCompatibleBitmap(target, rc.right, rc.bottom));
  const win::SelectedObject onCanvas(mem, canvas.get());
  if (d.style.hasBackground) {
    fill(mem, rc, d.style.background);
  } else {
    paintBackdrop(hwnd, mem, rc);
  }
  const win::SelectedObject font(mem,
                                 d.style.font ? d.style.font : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(mem, TRANSPARENT);
  SetTextColor(mem, d.style.color);
  // Window texts are held as UTF-16; drawing them as such keeps the ANSI
  // conversion independent of the font's character set (the icon font has
  // none that maps code page 936).
  std::wstring t(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  t.resize(static_cast<size_t>(GetWindowTextW(hwnd, &t[0], static_cast<int>(t.size()))));
  if (d.style.wrap) {
    // Lines follow one another at the character height (plus the font's
    // external leading) rather than at the full cell height: faces whose cell
    // is taller than their characters would otherwise push a second line out
    // of a rectangle laid out for two lines of the character height.
    TEXTMETRICW tm;
    GetTextMetricsW(mem, &tm);
    const int pitch = tm.tmHeight - tm.tmInternalLeading + tm.tmExternalLeading;
    auto widthOf = [mem](const std::u16string& line) {
      SIZE size{};
      GetTextExtentPoint32W(mem, reinterpret_cast<const wchar_t*>(line.c_str()),
                            static_cast<int>(line.size()), &size);
      return static_cast<int>(size.cx);
    };
    const std::u16string whole(t.begin(), t.end());
    int y = 0;
    for (const std::u16string& line : wrapLines(whole, rc.right, widthOf)) {
      if (y >= rc.bottom) break;
      TextOutW(mem, 0, y, reinterpret_cast<const wchar_t*>(line.c_str()),
               static_cast<int>(line.size()));
      y += pitch;
    }
  } else {
    DrawTextW(mem, t.c_str(), static_cast<int>(t.size()), &rc,
              DT_NOPREFIX | DT_LEFT | DT_SINGLELINE | DT_VCENTER |
                  (d.style.pathEllipsis ? DT_PATH_ELLIPSIS : 0));
  }
  BitBlt(target, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
}

LRESULT CALLBACK textProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = reinterpret_cast<TextData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      const auto* style =
          static_cast<const TextStyle*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TextData{*style}));
      break;
    }
    case WM_NCDESTROY:
      delete d;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    case WM_NCHITTEST:
      if (d && d->style.hasBackground) return HTTRANSPARENT;
      break;
    case WM_SETTEXT: {
      // The whole rectangle is drawn again, backdrop first, so no trace of a
      // longer old text remains.
      const LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case WM_SETFONT:
      if (d) d->style.font = reinterpret_cast<HFONT>(wp);
      if (LOWORD(lp)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return d ? reinterpret_cast<LRESULT>(d->style.font) : 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PRINTCLIENT:
      if (d) paintText(hwnd, *d, reinterpret_cast<HDC>(wp));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (d) paintText(hwnd, *d, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void registerClasses() {
  registerWindowClass(PANEL_CLASS, panelProc);
  registerWindowClass(TEXT_CLASS, textProc);
}

}  // namespace

void registerWindowClass(const char* name, WNDPROC proc, bool withIcon) {
  // A Unicode class: its windows keep their texts as UTF-16, whatever the
  // system's code page.
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::wstring className = text::wide(name);
  WNDCLASSW wc = {};
  if (GetClassInfoW(instance, className.c_str(), &wc)) return;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  if (withIcon) wc.hIcon = LoadIconW(instance, L"DEFAULT_ICON");
  wc.lpfnWndProc = proc;
  wc.lpszClassName = className.c_str();
  RegisterClassW(&wc);
}

bool framelessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      SetBkColor(reinterpret_cast<HDC>(wp), FrameBlue);
      ExtTextOutW(reinterpret_cast<HDC>(wp), 0, 0, ETO_OPAQUE, &rc, nullptr, 0, nullptr);
      result = 1;
      return true;
    }
    case WM_NCHITTEST: {
      const LRESULT hit = DefWindowProcW(hwnd, msg, wp, lp);
      result = hit == HTCLIENT ? HTCAPTION : hit;
      return true;
    }
  }
  return false;
}

POINT inContainer(HWND container, int x, int y) {
  POINT p{x, y};
  HWND top = GetAncestor(container, GA_ROOT);
  if (top != container) MapWindowPoints(top, container, &p, 1);
  return p;
}

namespace {

HWND createChild(HWND container, int id, const char* className, const char* text, DWORD style,
                 DWORD exStyle, int x, int y, int width, int height, void* param) {
  const RECT r = scaledRect(x, y, width, height);
  const POINT p = inContainer(container, r.left, r.top);
  // W even for the system's classes (EDIT, COMBOBOX): a control created so is
  // a Unicode window.
  return CreateWindowExW(exStyle, text::wide(className).c_str(), text::wide(text).c_str(),
                         WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, p.x, p.y,
                         r.right - r.left, r.bottom - r.top, container,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), param);
}

}  // namespace

int showMessage(const UiHooks& hooks, const Text& text, UINT style) {
  const std::wstring wideText = text::wide(text);
  return hooks.messageBox(nullptr, text.empty() ? nullptr : wideText.c_str(),
                          text::wide(MESSAGE_TITLE).c_str(), style | MB_TASKMODAL);
}

int uiDpi() {
  static const int dpi = [] {
    const win::WindowDc screen;
    const int d = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
    return d > 0 ? d : 96;
  }();
  return dpi;
}

int scaled(int length) { return MulDiv(length, uiDpi(), 96); }

RECT scaledRect(int x, int y, int width, int height) {
  return RECT{scaled(x), scaled(y), scaled(x + width), scaled(y + height)};
}

Font createUiFont(int pixelHeight, const char* face) {
  // The texts are Chinese: without a face, the charset asks the font mapper
  // for one that has them. DEFAULT_CHARSET is the system's, GB2312 under 936
  // but a Latin face under 1252, which draws boxes. A named face (the
  // spinner's) keeps DEFAULT_CHARSET, or the mapper would prefer another face
  // of that charset.
  return Font(CreateFontW(-scaled(pixelHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                          face ? DEFAULT_CHARSET : GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          text::wide(face ? face : "").c_str()));
}

Text markedCaption(const Text& caption) {
  return payload::carriesStandIns() ? caption + " [模拟]" : caption;
}

POINT centredOnScreen(int width, int height) {
  return POINT{(GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2};
}

Text windowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return Text();
  std::wstring t(static_cast<size_t>(n) + 1, L'\0');
  t.resize(static_cast<size_t>(GetWindowTextW(hwnd, &t[0], n + 1)));
  return text::narrow(t);
}

Text glyphText(int32_t code) {
  // The code's four bytes, little-endian, read as UTF-16 units up to the first
  // zero unit: one unit below U+10000.
  const auto u = static_cast<uint32_t>(code);
  const wchar_t units[2] = {static_cast<wchar_t>(u & 0xFFFF), static_cast<wchar_t>(u >> 16)};
  const int n = units[0] == 0 ? 0 : units[1] == 0 ? 1 : 2;
  if (n == 0) return Text();
  // The program's text of it (GBK's user-defined area for the icon font's
  // private-use glyphs), whatever the system's code page.
  return text::narrow(units, static_cast<size_t>(n));
}

HWND createPanel(HWND container, int id, int x, int y, int width, int height, COLORREF color) {
  registerClasses();
  // WS_EX_CONTROLPARENT: Tab walks into the panel's controls.
  return createChild(container, id, PANEL_CLASS, "", WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, x, y,
                     width, height, reinterpret_cast<void*>(static_cast<uintptr_t>(color)));
}

HWND createText(HWND container, int id, int x, int y, int width, int height, const Text& text,
                const TextStyle& style) {
  registerClasses();
  return createChild(container, id, TEXT_CLASS, text.c_str(), 0, 0, x, y, width, height,
                     const_cast<TextStyle*>(&style));
}

HWND createControl(HWND container, int id, const char* className, DWORD style, DWORD exStyle, int x,
                   int y, int width, int height) {
  return createChild(container, id, className, "", style, exStyle, x, y, width, height, nullptr);
}

void placeAtBottom(HWND control) {
  SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

namespace {

const char* const DIALOG_KEYS_PROP = "G2W_DialogKeys";
const char* const FOCUS_PROP = "G2W_Focus";

bool focusableIn(HWND top, HWND control) {
  return control && IsWindow(control) && IsChild(top, control) && IsWindowVisible(control) &&
         IsWindowEnabled(control);
}

}  // namespace

void useDialogKeys(HWND top, HWND firstFocus) {
  SetPropA(top, DIALOG_KEYS_PROP, reinterpret_cast<HANDLE>(1));
  if (firstFocus) SetPropA(top, FOCUS_PROP, firstFocus);
}

void restoreDialogFocus(HWND top) {
  if (IsChild(top, GetFocus())) return;
  const auto last = static_cast<HWND>(GetPropA(top, FOCUS_PROP));
  if (focusableIn(top, last)) SetFocus(last);
}

bool dialogFocusMessage(HWND top, UINT msg, WPARAM wp, LPARAM, LRESULT& result) {
  switch (msg) {
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(top, focus)) SetPropA(top, FOCUS_PROP, focus);
        return false;
      }
      // Minimised: DefWindowProc leaves the focus alone.
      if (HIWORD(wp)) return false;
      {
        const auto last = static_cast<HWND>(GetPropA(top, FOCUS_PROP));
        // DefWindowProc would put the focus on the window itself, where Tab
        // starts over and the last control is forgotten.
        if (!focusableIn(top, last)) return false;
        SetFocus(last);
      }
      result = 0;
      return true;
    case WM_NCDESTROY:
      RemovePropA(top, DIALOG_KEYS_PROP);
      RemovePropA(top, FOCUS_PROP);
      return false;
  }
  return false;
}

void dispatchUiMessage(MSG& m) {
  HWND top = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
  // IsDialogMessage translates and dispatches whatever it does not take.
  if (top && GetPropA(top, DIALOG_KEYS_PROP) && IsDialogMessageW(top, &m)) return;
  TranslateMessage(&m);
  DispatchMessageW(&m);
}

void runUntilDestroyed(HWND window) {
  MSG m;
  while (IsWindow(window)) {
    const BOOL r = GetMessageW(&m, nullptr, 0, 0);
    if (r == 0) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    if (r < 0) return;
    dispatchUiMessage(m);
  }
}

}  // namespace app
