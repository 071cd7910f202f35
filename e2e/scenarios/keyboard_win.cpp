// Keys only: a conversion driven with real keyboard input, Tab through the
// fields, Enter to start and to answer, Esc to end.
#include "e2e/driver_win.h"

namespace e2e {

namespace {

// The control of the program's window thread that has the keyboard focus.
HWND focusIn(HWND top) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// Presses a key in the window and checks where the focus lands.
bool keyMovesFocus(HWND top, WORD key, HWND expected, const std::string& what) {
  if (!check(pressKeyIn(top, key), what + ": the key reaches the window")) return false;
  return check(waitUntil([&] { return focusIn(top) == expected; }, 3000),
               what + ": the focus lands there");
}

}  // namespace

// A conversion with the keyboard only: the focus starts in 编辑框1, Tab moves
// it along the fields, a path goes into each field that has the focus, Enter
// starts, Enter answers the confirmation (Yes is its default) and the
// report; Esc ends the program.
int keyboardScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  HWND browse1 = controlAt(main.top, 按钮1), browse4 = controlAt(main.top, 按钮4);
  check(waitUntil([&] { return focusIn(main.top) == main.gho; }, 5000),
        "keyboard: the focus starts in 编辑框1");
  const Text gho = a.at("gho"), out = a.at("out");
  setTextOf(focusIn(main.top), gho);
  keyMovesFocus(main.top, VK_TAB, browse1, "keyboard: Tab to 按钮1");
  keyMovesFocus(main.top, VK_TAB, main.out, "keyboard: Tab to 编辑框2");
  setTextOf(focusIn(main.top), out);
  keyMovesFocus(main.top, VK_TAB, browse4, "keyboard: Tab to 按钮4");
  keyMovesFocus(main.top, VK_TAB, main.combo, "keyboard: Tab to 组合框2");
  checkEqual(textOf(main.gho), gho, "keyboard: 编辑框1 holds the Ghost image");
  checkEqual(textOf(main.out), out, "keyboard: 编辑框2 holds the output path");

  check(pressKeyIn(main.top, VK_RETURN), "keyboard: Enter reaches the main window");
  const Box confirm = waitBox(app, 15000);
  if (!check(confirm.hwnd != nullptr, "keyboard: Enter asks for confirmation")) return 1;
  checkEqual(confirm.text, CONFIRM, "keyboard: the confirmation's text");
  check(pressKeyIn(confirm.hwnd, VK_RETURN), "keyboard: Enter reaches the confirmation");
  Shots shots;
  JobSeen seen = followJob(app, shots, 600000, 20);
  checkJobTexts(seen, gho, out, "keyboard");
  checkSuccess(seen, "keyboard");
  if (seen.box.hwnd) {
    HWND report = seen.box.hwnd;
    check(pressKeyIn(report, VK_RETURN), "keyboard: Enter reaches the report");
    check(waitUntil([&] { return !IsWindow(report) || !IsWindowVisible(report); }, 10000),
          "keyboard: Enter closes the report");
  }
  expectMainBack(app, main, gho, out, 0, seen, "keyboard");
  check(pressKeyIn(main.top, VK_ESCAPE), "keyboard: Esc reaches the main window");
  app.endsWithZero(15000);
  return 0;
}

}  // namespace e2e
