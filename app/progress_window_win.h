// The window in which one conversion runs: status texts, progress bar,
// elapsed clock, spinner, the hidden collector of the capture tool's output,
// and the timers that carry the job.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/ui_logic.h"
#include "app/ui_win.h"
#include "job/driver.h"
#include "job/stages.h"
#include "job/system.h"

namespace app {

enum class ProgressControl {
  图片框3 = 200,  // white background panel
  标签2,          // drawn title bar
  标签1,          // spinner
  透明标签2,      // main status line
  透明标签3,      // image file name
  透明标签4,      // output path
  透明标签7,      // elapsed clock
  图片框1,        // progress track
  图片框2,        // progress fill
  透明标签1,      // stage text
  编辑框2,        // hidden collector
};

// Timer ids are the numbers of their names; the job's timers (job::Timer)
// and the spinner's own two.
enum class ProgressTimer {
  时钟1 = 1,    // Ghost's window watch
  时钟2 = 2,    // Ghost's percentage
  时钟3 = 3,    // elapsed clock
  时钟4 = 4,    // the capture's and the export's percentage
  时钟7 = 7,    // next spinner frame, every 30 ms
  时钟8 = 8,    // the pause between two turns of the spinner
  时钟14 = 14,  // the capture's and the export's end
};

// Posted to a progress window from anywhere (the command line's Ctrl+C
// handler runs on a thread of its own): the job is cancelled without asking.
constexpr UINT WM_CANCEL_JOB = WM_APP + 3;

// How a progress window shows itself and where the job's messages go. The
// defaults are the windows' own: shown and activated, messages in boxes.
struct ProgressOptions {
  bool visible = true;
  // Shown without taking the focus from the user's own work: the job starts
  // at once instead of on the first activation. A hidden window does the same.
  bool activate = true;
  job::Messages* messages = nullptr;  // nullptr: message boxes
  // Each new text of the main status line (透明标签2) and the stage text
  // (透明标签1).
  std::function<void(const Text&)> statusShown;
  // False where nobody can answer (a hidden window): a close request cancels
  // as a Yes would, and the session's end does not wait for the job.
  bool askBeforeCancel = true;
  // Called once the session's end has cleaned up after the job; the process
  // goes when the end-of-session message returns.
  std::function<void()> sessionEnded;
};

class ProgressWindow : public job::ProgressView {
 public:
  static constexpr int WIDTH = 425;
  static constexpr int HEIGHT = 185;

  // The job's stages work through system; the job reads and writes state.
  ProgressWindow(job::System& system, const UiHooks& hooks = UiHooks(),
                 job::JobState& state = job::jobState(), ProgressOptions options = {});
  ~ProgressWindow() override;
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Creates the window centred on the screen and shows it as the options
  // say; its first activation starts the job. One window per object.
  HWND create();
  HWND hwnd() const { return hwnd_; }
  HWND control(ProgressControl c) const;

  // Creates, shows and waits until the window has been destroyed.
  void runModal();

  // job::ProgressView
  void setText(job::Label label, const Text& t) override;
  Text text(job::Label label) override;
  void setCaption(const Text& t) override;
  void hide() override;
  void destroy() override;
  void setTimer(job::Timer timer, int32_t periodMs) override;
  void setProgressPercent(int32_t percent) override;
  Text capturedText() override;

  // Window events and timer handlers.
  void progressWindowCreated();
  void progressWindowActivated();
  void elapsedClockTick();
  void spinnerTick();
  void spinnerPauseTick();

  // Period of a timer as last set (0: stopped).
  int32_t timerPeriod(ProgressTimer timer) const;
  // A job is under way: startJob has not returned, a job timer's handler is
  // running (a captured run may wait inside it), or the capture timers run.
  bool jobRunning() const;

  // A close request (the taskbar's close, Alt+F4, Esc, or one the hidden main
  // window passes on): outside a job the window goes; during one the user is
  // asked whether to cancel it.
  void closeRequested();
  // The session ends: WM_QUERYENDSESSION's answer (false blocks it while a
  // job runs), and WM_ENDSESSION's clean-up.
  bool sessionMayEnd();
  void sessionEnding();

 private:
  friend LRESULT CALLBACK ownedWindowProc<ProgressWindow>(HWND, UINT, WPARAM, LPARAM);
  void attached(HWND hwnd);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void createLayout();
  void changeTimer(ProgressTimer timer, int32_t periodMs);
  void onTimer(UINT_PTR id);
  HWND labelWindow(job::Label label) const;

  class BoxMessages : public job::Messages {
   public:
    explicit BoxMessages(const UiHooks& hooks) : hooks_(hooks) {}
    void show(const Text& message, job::Icon icon) override;

   private:
    UiHooks hooks_;
  };

  job::JobState& state_;
  UiHooks hooks_;
  ProgressOptions options_;
  BoxMessages messages_;
  job::JobStages stages_;
  job::Job job_;

  HWND hwnd_ = nullptr;
  std::map<ProgressControl, HWND> controls_;
  std::map<ProgressTimer, TimerPeriod> timers_;
  Font font12_, font19_, font35_, spinnerFont_;
  bool activatedOnce_ = false;
  int jobDepth_ = 0;  // startJob or a job timer handler on the stack
  bool askingToCancel_ = false;
  bool cancelWhenAnswered_ = false;  // a WM_CANCEL_JOB came while the user was asked
  bool shutdownBlocked_ = false;
};

// The collector 编辑框2 of the progress window that is open, or nullptr: the
// console session's reader appends there.
HWND progressCollector();

// A progress window of any process of this program, or nullptr.
HWND findAnyProgressWindow();

}  // namespace app
