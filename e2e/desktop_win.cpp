/*
 * Helpers for end-to-end tests that drive another process's windows from outside. Top-level
 * windows come from proc::windowsOfProcess and are picked by a predicate: size, visibility or the
 * message-box class. Child controls are listed with places measured from the top-level window's
 * outer corner; controlAt and clickAt use that same origin, so a place read from one works with
 * the others. Text is read and set through timed cross-process sends. Input is synthesised with
 * SendInput, and the screen is grabbed into a Picture that writePng saves.
 */
#include "e2e/desktop_win.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

#include "util/text_code_win.h"

namespace e2e {

namespace {

// A foreign window that does not answer within this time counts as hung.
constexpr UINT SEND_TIMEOUT_MS = 5000;

// Owns the whole screen's DC for one scope and releases it only if GetDC succeeded.
struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc) ReleaseDC(nullptr, dc);
  }
};

}  // namespace

// Outer size from GetWindowRect, frame included, which is what findVisibleBySize and findAnyBySize
// compare.
SIZE windowSize(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

POINT windowOrigin(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return POINT{r.left, r.top};
}

Text className(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Returns the first window in proc::windowsOfProcess order that passes test, or null when none
// does.
HWND findTopLevel(DWORD processId, const std::function<bool(HWND)>& test) {
  for (HWND w : proc::windowsOfProcess(processId)) {
    if (test(w)) return w;
  }
  return nullptr;
}

HWND findVisibleBySize(DWORD processId, int width, int height) {
  return findTopLevel(processId, [&](HWND w) {
    const SIZE s = windowSize(w);
    return IsWindowVisible(w) && s.cx == width && s.cy == height;
  });
}

// Unlike findVisibleBySize, also matches hidden windows, e.g. one created but not yet shown.
HWND findAnyBySize(DWORD processId, int width, int height) {
  return findTopLevel(processId, [&](HWND w) {
    const SIZE s = windowSize(w);
    return s.cx == width && s.cy == height;
  });
}

// "#32770" is the system dialog class that message boxes use.
HWND findMessageBox(DWORD processId) {
  return findTopLevel(processId,
                      [](HWND w) { return IsWindowVisible(w) && className(w) == "#32770"; });
}

namespace {

// State threaded through EnumChildWindows via its LPARAM: the top window's screen origin and the
// controls gathered so far.
struct Walk {
  POINT origin;
  std::vector<Control> found;
};

// Returning TRUE keeps the enumeration going over every descendant, nested ones included.
BOOL CALLBACK visitChild(HWND child, LPARAM lp) {
  auto* w = reinterpret_cast<Walk*>(lp);
  RECT r{};
  GetWindowRect(child, &r);
  Control c;
  c.hwnd = child;
  c.place = Place{r.left - w->origin.x, r.top - w->origin.y, r.right - r.left, r.bottom - r.top};
  c.className = className(child);
  w->found.push_back(c);
  return TRUE;
}

}  // namespace

std::vector<Control> controlsOf(HWND top) {
  Walk walk{windowOrigin(top), {}};
  EnumChildWindows(top, visitChild, reinterpret_cast<LPARAM>(&walk));
  return walk.found;
}

// A zero width or height in place matches any size, so a control can be found by its corner alone;
// the first match in enumeration order wins.
HWND controlAt(HWND top, const Place& place) {
  for (const Control& c : controlsOf(top)) {
    if (c.place.x == place.x && c.place.y == place.y &&
        (place.width == 0 || c.place.width == place.width) &&
        (place.height == 0 || c.place.height == place.height)) {
      return c.hwnd;
    }
  }
  return nullptr;
}

Text textOf(HWND window) {
  // W: a Unicode window answers an A WM_GETTEXT from another process in the
  // system code page, which under 1252 has no Chinese.
  DWORD_PTR length = 0;
  // A failed or timed-out send yields empty text, which cannot be told apart from a window that
  // really has none.
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS,
                           &length)) {
    return Text();
  }
  // The length may be counted in another encoding: leave room for that.
  std::vector<wchar_t> buffer(length * 2 + 2, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                           reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                           SEND_TIMEOUT_MS, &copied)) {
    return Text();
  }
  // The copied count is capped one unit below the buffer so the terminating zero is never counted.
  return text::narrow(buffer.data(), std::min<size_t>(copied, buffer.size() - 1));
}

Text storedTextOf(HWND window) {
  // No way to ask the length: a label's text fits this, a longer one is cut.
  wchar_t wide[1024] = {};
  // Reads the stored title without sending a message, so it works even on a window whose thread is
  // busy; texts longer than 1023 units are cut.
  const int n = InternalGetWindowText(window, wide, 1024);
  if (n <= 0) return Text();
  return text::narrow(wide, static_cast<size_t>(n));
}

bool setTextOf(HWND window, const Text& text) {
  DWORD_PTR result = 0;
  const std::wstring wide = text::wide(text);
  // True only when the send got through and the window reported success.
  return SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()),
                             SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &result) != 0 &&
         result != 0;
}

namespace {

INPUT mouseInput(int screenX, int screenY, DWORD flags) {
  // Absolute coordinates are in 1/65536 of the primary screen; rounding up
  // makes the system's conversion back land on the same pixel.
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Example: x = 1 on a 1920-pixel screen gives (65536 + 1919) / 1920 = 35 rather than the
  // truncated 34.
  in.mi.dx = static_cast<LONG>((static_cast<int64_t>(screenX) * 65536 + width - 1) / width);
  in.mi.dy = static_cast<LONG>((static_cast<int64_t>(screenY) * 65536 + height - 1) / height);
  in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
  return in;
}

}  // namespace

bool movePointerTo(int screenX, int screenY) {
  INPUT move = mouseInput(screenX, screenY, MOUSEEVENTF_MOVE);
  return SendInput(1, &move, sizeof move) == 1;
}

bool clickAt(HWND top, int x, int y) {
  const POINT origin = windowOrigin(top);
  const int sx = origin.x + x, sy = origin.y + y;
  // Separate events with pauses, so the control sees the pointer arrive
  // (hover), the press and the release as a user's hand makes them.
  INPUT steps[] = {
      mouseInput(sx, sy, MOUSEEVENTF_MOVE),
      mouseInput(sx, sy, MOUSEEVENTF_LEFTDOWN),
      mouseInput(sx, sy, MOUSEEVENTF_LEFTUP),
  };
  for (INPUT& step : steps) {
    if (SendInput(1, &step, sizeof step) != 1) return false;
    Sleep(40);
  }
  return true;
}

bool pressKeyIn(HWND top, WORD virtualKey) {
  // Keyboard input goes to the foreground window, so the keys are sent only once top has actually
  // become foreground.
  SetForegroundWindow(top);
  if (!waitUntil([&] { return GetForegroundWindow() == top; }, 3000)) return false;
  INPUT keys[2] = {};
  for (INPUT& k : keys) {
    k.type = INPUT_KEYBOARD;
    k.ki.wVk = virtualKey;
    // The scan code is filled in as well for controls that read it instead of the virtual key.
    k.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
  }
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  for (INPUT& k : keys) {
    if (SendInput(1, &k, sizeof k) != 1) return false;
    Sleep(40);
  }
  return true;
}

bool pressBoxButton(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  // False when the box has no child with that id.
  if (!button) return false;
  // Posted: the box's owner thread runs the click, and the reply of a sent
  // message would wait for whatever the program does next.
  return PostMessageA(button, BM_CLICK, 0, 0) != 0;
}

// Takes the longest text among the box's Static children; on a tie the first one found is kept.
Text messageTextOf(HWND box) {
  Text best;
  for (const Control& c : controlsOf(box)) {
    if (c.className != "Static") continue;
    Text t = textOf(c.hwnd);
    if (t.size() > best.size()) best = std::move(t);
  }
  return best;
}

Picture grabScreen(int left, int top, int width, int height) {
  Picture p;
  if (width <= 0 || height <= 0) return p;
  ScreenDc screen;
  if (!screen.dc) return p;
  HDC mem = CreateCompatibleDC(screen.dc);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so pixels index row by row from the top as Picture
  // expects.
  bi.bmiHeader.biHeight = -height;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen.dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (mem && bitmap && bits) {
    HGDIOBJ old = SelectObject(mem, bitmap);
    // CAPTUREBLT also copies layered windows, which a plain screen copy would leave out.
    if (BitBlt(mem, 0, 0, width, height, screen.dc, left, top, SRCCOPY | CAPTUREBLT)) {
      // GDI may batch drawing; the flush makes sure the copied pixels are in bits before they are
      // read.
      GdiFlush();
      const auto* first = static_cast<const uint32_t*>(bits);
      p.width = width;
      p.height = height;
      p.pixels.assign(first, first + static_cast<size_t>(width) * height);
      // Masking drops the unused high byte, leaving each pixel as 0xRRGGBB.
      for (uint32_t& px : p.pixels) px &= 0xFFFFFF;
    }
    SelectObject(mem, old);
  }
  if (bitmap) DeleteObject(bitmap);
  if (mem) DeleteDC(mem);
  return p;
}

Picture grabWindow(HWND top) {
  RECT r{};
  if (!GetWindowRect(top, &r)) return Picture();
  return grabScreen(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

bool writePng(const Picture& picture, const Text& path) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  std::vector<png_byte> row(static_cast<size_t>(picture.width) * 3);
  // On a libpng error, control jumps back here with a nonzero value, so ok stays false and the
  // cleanup below still runs.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const uint32_t px = picture.at(x, y);
        row[x * 3] = static_cast<png_byte>(px >> 16);
        row[x * 3 + 1] = static_cast<png_byte>(px >> 8);
        row[x * 3 + 2] = static_cast<png_byte>(px);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  // The structs are destroyed whether writing succeeded or not; a null struct is passed as null.
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // A failing close also counts as failure, since the data may not have reached the disk.
  return std::fclose(f) == 0 && ok;
}

// Converts the ANSI text to UTF-16 first, then to UTF-8, asking once for the length and once to
// fill it.
std::string utf8Of(const Text& ansi) {
  if (ansi.empty()) return std::string();
  const std::wstring w = text::wide(ansi);
  const int wide = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
  return out;
}

bool waitUntil(const std::function<bool()>& test, DWORD timeoutMs, DWORD pollMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    if (test()) return true;
    // One more test after the deadline, so a condition that became true during the last sleep
    // still counts as met.
    if (GetTickCount64() >= end) return test();
    Sleep(pollMs);
  }
}

}  // namespace e2e
