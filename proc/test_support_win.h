// Pieces the Wine tests of proc/ share: the helper child, a window whose
// messages a test can watch, and pumping until something has happened.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace proctest {

// The directory of the running test program, with a trailing backslash.
std::string programDir();
// The helper child testchild.exe, built beside the tests.
std::string childPath();

// A fresh, empty directory under the temporary directory, with a trailing
// backslash.
std::string freshTempDir(const std::string& name);

// A fresh folder holding a cmd.exe that is not the system's, made the
// current folder for the owner's lifetime: what a USB stick or a Downloads
// folder may hold. The plant is the helper child, which prints nothing for an
// interpreter's arguments and ends with PLANTED_CMD_EXIT_CODE.
class CurrentFolderWithPlantedCmd {
 public:
  CurrentFolderWithPlantedCmd();
  ~CurrentFolderWithPlantedCmd();
  CurrentFolderWithPlantedCmd(const CurrentFolderWithPlantedCmd&) = delete;
  CurrentFolderWithPlantedCmd& operator=(const CurrentFolderWithPlantedCmd&) = delete;
  bool ready() const { return copied_ && entered_; }

 private:
  std::string folder_;
  char before_[MAX_PATH] = {};
  bool copied_ = false, entered_ = false;
};
constexpr DWORD PLANTED_CMD_EXIT_CODE = 2;

// Starts "cmd.exe /c echo x" by its bare name, as CreateProcessA searches
// for it, and returns its exit code (~0u when it could not be started or did
// not end within 10 s).
DWORD exitCodeOfBareCmd();

// A hidden top-level window; onMessage sees every message it gets.
class TestWindow {
 public:
  explicit TestWindow(const char* title = "");
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND handle() const { return window_; }
  // A multi-line EDIT child with the given control id.
  HWND addEdit(int id);

  std::function<void(UINT message, WPARAM wParam, LPARAM lParam)> onMessage;

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND window_ = nullptr;
};

// Dispatches window messages until done() holds or timeoutMs have passed;
// returns done().
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);

}  // namespace proctest
