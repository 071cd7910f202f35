// The program's first window: the Ghost image, the output path and its
// format, the checks before a job, and the start of the job in a modal
// progress window.
#pragma once

#include <functional>
#include <map>

#include "app/progress_window_win.h"
#include "app/ui_win.h"
#include "job/job_state.h"
#include "job/system.h"

namespace app {

enum class MainControl {
  图片框1 = 100,  // white background panel
  标签1,          // drawn title bar
  图形按钮1,      // close
  透明标签1,
  编辑框1,  // Ghost image path
  按钮1,    // browse for the Ghost image
  透明标签3,
  编辑框2,  // output path
  按钮4,    // browse for the output path
  透明标签4,
  组合框2,    // format
  透明标签5,  // versions of the carried tools
  透明标签2,  // credits
  按钮3,      // start
  按钮2,      // exit
};

class MainWindow {
 public:
  static constexpr int WIDTH = 373;
  static constexpr int HEIGHT = 250;

  // onCreated runs at the end of the window's creation, after the button
  // images are in place and before the window is shown: the start-up checks
  // go there. system is handed to every progress window.
  MainWindow(job::System& system, std::function<void()> onCreated = {},
             const UiHooks& hooks = UiHooks(), job::JobState& state = job::jobState());
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window centred on the screen, hidden. Closing it ends the
  // message loop (WM_QUIT).
  HWND create(HINSTANCE instance = GetModuleHandleA(nullptr));
  void show();
  HWND hwnd() const { return hwnd_; }
  HWND control(MainControl c) const;

  // Handlers.
  void pickGhoFile();
  void pickOutputPath();
  void formatChanged();
  void confirmAndStart();
  [[noreturn]] void exitProgram();

  // The path with the extension of the format selected in 组合框2.
  Text withFormatExtension(const Text& path) const;
  Text ghoFieldText() const;
  Text outputFieldText() const;
  // The progress window while one is open, else nullptr.
  ProgressWindow* progressWindow() const { return progress_; }

 private:
  friend LRESULT CALLBACK ownedWindowProc<MainWindow>(HWND, UINT, WPARAM, LPARAM);
  void attached(HWND hwnd);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void createLayout();
  void setButtonImages();
  void onCommand(int id, int code);
  void warn(const Text& message);
  // Opens a file dialog; true and the chosen full path unless cancelled.
  bool askForPath(bool save, const char* title, const char* filter, Text& lastChoice, Text& chosen);

  job::System& system_;
  std::function<void()> onCreated_;
  UiHooks hooks_;
  job::JobState& state_;
  HWND hwnd_ = nullptr;
  std::map<MainControl, HWND> controls_;
  Font font12_;
  Text lastGhoChoice_;
  Text lastOutputChoice_;
  ProgressWindow* progress_ = nullptr;
};

// For the entry sequence: creates the one main window of the process (which
// lives until the process ends), runs onCreated inside its creation, then
// shows it. Returns the window, or nullptr when it could not be created.
HWND createMainWindow(HINSTANCE instance, job::System& system, std::function<void()> onCreated = {},
                      const UiHooks& hooks = UiHooks());

// The two path fields of the main window as they stand ("" without one).
Text mainGhoFieldText();
Text mainOutputFieldText();

// The window a second start brings to the front: the running instance's
// progress window during a job (its main window is hidden then), else its main
// window; nullptr when none is found.
HWND runningInstanceWindow();
// A running copy with no main window converts from the command line (the
// windowed copy makes its main window right after it claims the instance).
bool runningCopyIsCommandLine();

}  // namespace app
