// Shared pieces of the two windows: colours, fonts, the plain panel and text
// controls, the hooks through which the windows ask the user, and the owners
// of fonts and bitmaps (util/gdi_win.h holds every GDI owner).
#pragma once

#include <windows.h>
// windows.h first: commdlg.h needs its types.
#include <commdlg.h>

#include <cstdint>

#include "util/gdi_win.h"
#include "util/text.h"

namespace app {

using text::Text;

constexpr COLORREF ThemeBlue = RGB(20, 102, 211);    // drawn title bars, texts, track
constexpr COLORREF FrameBlue = RGB(0, 136, 255);     // window background, the 1-pixel frame
constexpr COLORREF ProgressGreen = RGB(6, 176, 37);  // progress fill
constexpr COLORREF White = RGB(255, 255, 255);
constexpr COLORREF Black = RGB(0, 0, 0);

// Every message box of the program is titled "提示" and has no owner.
extern const char* const MESSAGE_TITLE;

// How the windows reach the user; the program uses the system's functions,
// tests put in their own.
struct UiHooks {
  int(WINAPI* messageBox)(HWND, LPCWSTR, LPCWSTR, UINT) = ::MessageBoxW;
  BOOL(WINAPI* openFileName)(LPOPENFILENAMEW) = ::GetOpenFileNameW;
  BOOL(WINAPI* saveFileName)(LPOPENFILENAMEW) = ::GetSaveFileNameW;
};

// Shows text in a task-modal box without owner, titled "提示"; style holds the
// buttons and the icon. Returns the button pressed.
int showMessage(const UiHooks& hooks, const Text& text, UINT style);

using Font = win::GdiObject<HFONT>;
using Bitmap = win::GdiObject<HBITMAP>;

// Layout positions, sizes and font heights are written for 96 DPI; the
// windows scale them by the system DPI, read once from the screen (the
// program is system DPI aware: the DPI does not change while it runs).
int uiDpi();
// A length at 96 DPI in pixels at the system DPI, rounded half away from 0.
int scaled(int length);
// A rectangle at 96 DPI, its edges scaled one by one: rectangles that touch
// still touch, and a 1-pixel gap stays a gap.
RECT scaledRect(int x, int y, int width, int height);

// Character height in pixels at 96 DPI (scaled), normal weight; no face name means the system's
// default face for that height.
Font createUiFont(int pixelHeight, const char* face = nullptr);

// Registers a window class of this program unless it exists: an arrow
// cursor, no background brush (every window paints its own), and the
// application icon when withIcon.
void registerWindowClass(const char* name, WNDPROC proc, bool withIcon = false);

// A point given in top-level window coordinates (already scaled), in the
// client coordinates of container (a child placed inside a panel keeps its window position).
POINT inContainer(HWND container, int x, int y);

// The window procedure of a window that an object of type W owns: the object
// comes with WM_NCCREATE (CreateWindowEx's last argument) and stays in
// GWLP_USERDATA; W::attached(hwnd) learns its window, W::handle the rest.
template <typename W>
LRESULT CALLBACK ownedWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<W*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCCREATE) {
    self = static_cast<W*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->attached(hwnd);
  }
  return self ? self->handle(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

// What both frameless windows do alike: the FrameBlue background that shows
// as their 1-pixel frame, and dragging by every place that lets a press
// through (the frame, panels, labels with a background). True when msg was
// handled, with its result.
bool framelessWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);

// The caption with a mark when the program carries the stand-in tools
// instead of Ghost and ImageX, so a simulated run cannot pass for a real one.
Text markedCaption(const Text& caption);

// Left and top that centre a window of that size on the screen.
POINT centredOnScreen(int width, int height);

// The text of a window or control as ANSI bytes.
Text windowText(HWND hwnd);

// One code point as text in the ANSI code page (the icon font's private-use
// glyphs survive the trip: U+E052 is AA F3 in code page 936).
Text glyphText(int32_t code);

// Plain controls of both windows. A panel is a rectangle of one colour; a text
// draws its text over its own background or, without one, over whatever panel
// lies behind it. Mouse presses on panels and on texts with a background fall
// through to the window, which lets them drag it.
struct TextStyle {
  HFONT font = nullptr;
  COLORREF color = Black;
  bool hasBackground = false;
  COLORREF background = White;
  bool wrap = false;  // wrap at word boundaries from the top; else one line, centred
  // One line too long: "…" in the middle of the last path component, so the
  // file name and its extension stay visible.
  bool pathEllipsis = false;
};

// Positions are in the coordinates of the top-level window's client area, at
// 96 DPI; they are scaled and mapped into the container's.
HWND createPanel(HWND container, int id, int x, int y, int width, int height, COLORREF color);
HWND createText(HWND container, int id, int x, int y, int width, int height, const Text& text,
                const TextStyle& style);
// Any child control of the system's classes, positioned the same way.
HWND createControl(HWND container, int id, const char* className, DWORD style, DWORD exStyle, int x,
                   int y, int width, int height);

// Puts a control below its siblings.
void placeAtBottom(HWND control);

// Keyboard use of a top-level window as in a dialog box: Tab and Shift+Tab
// move the focus along the WS_TABSTOP controls in z-order (into panels that
// have WS_EX_CONTROLPARENT), Enter sends WM_COMMAND IDOK and Esc IDCANCEL to
// the window unless the focused control takes the key itself. firstFocus
// (may be null) gets the focus when the window is first activated.
void useDialogKeys(HWND top, HWND firstFocus);
// For the procedure of such a window: the focus leaves with a deactivation
// (a message box, hiding) and comes back to the same control afterwards.
// True when msg was handled, with its result.
bool dialogFocusMessage(HWND top, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
// Puts the focus back on the control that had it last (or firstFocus) unless
// it already lies inside top.
void restoreDialogFocus(HWND top);

// One message of a message loop: through the dialog keys of its top-level
// window when that window uses them, else translated and dispatched.
void dispatchUiMessage(MSG& m);

// Runs the message loop until the window is gone. A quit request met on the way
// is posted again for the outer loop and ends this one.
void runUntilDestroyed(HWND window);

}  // namespace app
