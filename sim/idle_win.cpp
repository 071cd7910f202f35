// Another program's process under one of the converter's tool names, for the
// end-to-end checks that the converter takes only its own processes for its
// tools: copied as Dism.exe, WqImagex.EXE or Zeb32.exe and started beside a
// conversion (a servicing run's DISM, say), it runs until it is killed or its
// time is up.
//   Idle.exe [MS] [--window TITLE]
// prints "pid=N", then waits MS milliseconds (without MS until killed). With
// --window it shows a top-level window of class GhostScreen titled TITLE
// ("Symantec Ghost 11.5.1 - 99%", say), as Ghost's own would be: the
// converter must neither minimise it nor show its percentage.
#include <string>
#include <vector>

#include "sim/sim_win.h"

namespace {

constexpr char GHOST_CLASS[] = "GhostScreen";
constexpr UINT_PTR TIME_UP = 1;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == TIME_UP) {
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main() {
  sim::requireWine("Idle");
  const std::vector<std::string> args = sim::splitArguments(sim::argumentsText());
  uint64_t ms = 0;
  bool timed = false;
  std::string title;
  bool window = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--window" && i + 1 < args.size()) {
      window = true;
      title = args[++i];
    } else if (sim::parseNumber(args[i], &ms)) {
      timed = true;
    } else {
      sim::outLine("Idle: unknown argument " + args[i]);
      return 2;
    }
  }
  sim::outLine("pid=" + std::to_string(GetCurrentProcessId()));
  if (!window) {
    Sleep(timed ? static_cast<DWORD>(ms) : INFINITE);
    return 0;
  }
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = GHOST_CLASS;
  RegisterClassA(&windowClass);
  HWND shown = CreateWindowExA(0, GHOST_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                               0, 320, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!shown) return 1;
  if (timed) SetTimer(shown, TIME_UP, static_cast<UINT>(ms), nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}
