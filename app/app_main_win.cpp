// The entry sequence: the main window (whose creation runs the environment
// checks), then the message loop. The exit code is 0 on every path.
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include "app/main_window_win.h"
#include "app/progress_window_win.h"
#include "app/startup_win.h"
#include "app/system_win.h"
#include "proc/console_session.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  proc::consoleSession.started = false;

  app::WindowsSystem system({
      [] { return GetParent(app::progressCollector()); },
      [] { return GetDlgCtrlID(app::progressCollector()); },
      [] { return app::mainGhoFieldText(); },
      [] { return app::mainOutputFieldText(); },
  });
  const HWND main = app::createMainWindow(instance, system, [] {
    const text::Text refusal = app::prepareAndCheckEnvironment();
    if (!refusal.empty()) app::refuseToRun(refusal);
  });
  if (!main) return 0;

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
