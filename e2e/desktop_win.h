// What a user of the desktop sees and does, seen from another process: the
// top-level windows of a process, the controls at their places, their texts,
// mouse clicks, message boxes and pictures of the screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "proc/probes.h"

namespace e2e {

// Bytes in the ANSI code page (GBK here), as the program under test speaks.
using Text = std::string;

// A rectangle relative to the top-left corner of a top-level window.
struct Place {
  int x = 0, y = 0, width = 0, height = 0;
};

// Window size (outer rectangle) and visibility.
SIZE windowSize(HWND window);
POINT windowOrigin(HWND window);
Text className(HWND window);

// The first top-level window of the process that passes the test, or null.
HWND findTopLevel(DWORD processId, const std::function<bool(HWND)>& test);
// Visible top-level window of exactly that size.
HWND findVisibleBySize(DWORD processId, int width, int height);
// Top-level window of exactly that size, visible or hidden.
HWND findAnyBySize(DWORD processId, int width, int height);
// Visible message box (class #32770).
HWND findMessageBox(DWORD processId);

// Every descendant control of a top-level window with its place.
struct Control {
  HWND hwnd = nullptr;
  Place place;
  Text className;
};
std::vector<Control> controlsOf(HWND top);
// The descendant whose rectangle relative to top is exactly that place;
// a width or height of 0 matches any. Null when none.
HWND controlAt(HWND top, const Place& place);

// The text of a window or control through WM_GETTEXT, which the system
// carries across processes (GetWindowText would not ask a foreign control).
Text textOf(HWND window);
// The text the system keeps for a window (what DefWindowProc's WM_SETTEXT
// stored), read without a message to the window's thread, so it answers
// while that thread is busy. Not for controls that keep their own text
// (edit boxes).
Text storedTextOf(HWND window);
// Sets the text with WM_SETTEXT, as typing a whole field would leave it.
bool setTextOf(HWND window, const Text& text);

// Clicks the left mouse button at a point of the top-level window: real input
// (SendInput, absolute coordinates) moved there, pressed and released.
// Returns false when the system took none of the input.
bool clickAt(HWND top, int x, int y);
// Moves the mouse pointer to a screen point without clicking.
bool movePointerTo(int screenX, int screenY);
// Brings the top-level window to the front and presses and releases a key
// there (real input, SendInput), as a user at the keyboard would. False when
// the window could not be made the foreground one or the system took none of
// the input.
bool pressKeyIn(HWND top, WORD virtualKey);

// Presses one of a message box's buttons (IDOK, IDYES, IDNO) with BM_CLICK.
bool pressBoxButton(HWND box, int id);
// The message text of a box: the longest text of its Static controls.
Text messageTextOf(HWND box);

// Pixels of a screen rectangle, 0x00RRGGBB, top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
Picture grabScreen(int left, int top, int width, int height);
Picture grabWindow(HWND top);
// Writes an 8-bit RGB PNG; false on failure.
bool writePng(const Picture& picture, const Text& path);

// GBK to UTF-8, for printing to a Linux terminal or log.
std::string utf8Of(const Text& ansi);

// Polls test every pollMs until it holds or timeoutMs has passed; returns its
// last result.
bool waitUntil(const std::function<bool()>& test, DWORD timeoutMs, DWORD pollMs = 20);

}  // namespace e2e
