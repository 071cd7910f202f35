// The entry sequence: the main window (whose creation runs the environment
// checks), then the message loop; the exit code is 0 on every path. With
// arguments, the unattended conversion instead.
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include "app/command_line_win.h"
#include "app/main_window_win.h"
#include "app/one_instance_win.h"
#include "app/progress_window_win.h"
#include "app/startup_win.h"
#include "app/system_win.h"
#include "app/ui_win.h"
#include "util/system_library_win.h"
#include "util/text_code_win.h"

namespace {

void bringToFront(HWND window) {
  if (!window) return;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  SetForegroundWindow(window);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before anything loads a DLL by name: not from the program's folder (a
  // Downloads folder) nor the current one.
  win::restrictDllSearch();
  // With arguments the program converts unattended; it checks the one
  // instance itself, once it knows the arguments hold.
  const std::vector<text::Text> args = app::commandLineArguments();
  if (!args.empty()) return app::runCommandLine(args);
  // The first step: nothing is written or started before it. Held until the
  // process ends.
  const app::InstanceClaim oneInstance = app::claimOneInstance();
  if (oneInstance.holder == app::InstanceHolder::AnotherCopy) {
    // Its progress window is its own console's business: brought to the
    // front it would offer a cancel of an unattended batch.
    if (app::runningCopyIsCommandLine()) {
      MessageBoxW(nullptr, text::wide(app::COMMAND_LINE_RUN_MESSAGE).c_str(),
                  text::wide("提示").c_str(), MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
      return 0;
    }
    bringToFront(app::runningInstanceWindow());
    return 0;
  }
  if (oneInstance.holder == app::InstanceHolder::Foreign) {
    app::refuseToRun(app::foreignInstanceMessage(oneInstance.ownerSid));
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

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
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) app::dispatchUiMessage(msg);
  return 0;
}
