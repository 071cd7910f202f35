#include "app/progress_window_win.h"

#include <utility>

#include "job/driver.h"
#include "payload/payload.h"
#include "proc/console_session.h"
#include "util/late_bound_win.h"
#include "util/text_code_win.h"

namespace app {
namespace {

const char* const PROGRESS_CLASS = "G2W_ProgressWindow";
const char* const PROGRESS_TITLE = " 蓝岳Ghost镜像一键转换WIM/ESD";

// Posted by the first activation; its handler runs the job, so the activation
// itself completes before the job's long nested waits begin.
constexpr UINT WM_FIRST_ACTIVATION = WM_APP + 1;

constexpr COLORREF CollectorGreen = RGB(0, 255, 0);

// The one progress window that exists, if any.
ProgressWindow* currentProgress = nullptr;

// Counts handlers of the job on the stack.
class Depth {
 public:
  explicit Depth(int& d) : d_(d) { ++d_; }
  ~Depth() { --d_; }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;

 private:
  int& d_;
};

}  // namespace

void ProgressWindow::BoxMessages::show(const Text& message, job::Icon icon) {
  // Both windows are hidden by now and the box has no owner: after a long job
  // it would open behind whatever the user turned to meanwhile.
  showMessage(hooks_, message, static_cast<UINT>(icon) | MB_SETFOREGROUND);
}

ProgressWindow::ProgressWindow(job::System& system, const UiHooks& hooks, job::JobState& state,
                               ProgressOptions options)
    : state_(state),
      hooks_(hooks),
      options_(std::move(options)),
      messages_(hooks),
      stages_(state, *this, system),
      job_{state, *this, options_.messages ? *options_.messages : messages_, stages_} {}

ProgressWindow::~ProgressWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
}

HWND ProgressWindow::create() {
  if (hwnd_) return hwnd_;
  registerWindowClass(PROGRESS_CLASS, ownedWindowProc<ProgressWindow>, true);
  const int width = scaled(WIDTH), height = scaled(HEIGHT);
  const POINT at = centredOnScreen(width, height);
  // WS_SYSMENU and WS_MINIMIZEBOX give the taskbar button its menu and let it
  // minimise the window; there is no caption to show either.
  CreateWindowExW(WS_EX_APPWINDOW, text::wide(PROGRESS_CLASS).c_str(),
                  text::wide(markedCaption(PROGRESS_TITLE)).c_str(),
                  WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, at.x, at.y, width,
                  height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) return nullptr;
  // Esc arrives as WM_COMMAND IDCANCEL then.
  useDialogKeys(hwnd_, nullptr);
  if (options_.visible) {
    ShowWindow(hwnd_, options_.activate ? SW_SHOW : SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd_);
    if (options_.activate) SetForegroundWindow(hwnd_);
  }
  // Never activated, the window would never start its job.
  if (!options_.visible || !options_.activate) {
    activatedOnce_ = true;
    PostMessageW(hwnd_, WM_FIRST_ACTIVATION, 0, 0);
  }
  return hwnd_;
}

void ProgressWindow::runModal() {
  if (create()) runUntilDestroyed(hwnd_);
}

HWND ProgressWindow::control(ProgressControl c) const {
  auto it = controls_.find(c);
  return it == controls_.end() ? nullptr : it->second;
}

void ProgressWindow::attached(HWND hwnd) {
  hwnd_ = hwnd;
  currentProgress = this;
}

LRESULT ProgressWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = hwnd_;
  LRESULT framed = 0;
  if (framelessWindowMessage(hwnd, msg, wp, lp, framed)) return framed;
  switch (msg) {
    case WM_CREATE:
      createLayout();
      changeTimer(ProgressTimer::时钟7, 30);  // the spinner runs from the start
      progressWindowCreated();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && !activatedOnce_) {
        activatedOnce_ = true;
        PostMessageW(hwnd, WM_FIRST_ACTIVATION, 0, 0);
      }
      break;
    case WM_FIRST_ACTIVATION:
      progressWindowActivated();
      return 0;
    case WM_TIMER:
      onTimer(wp);
      return 0;
    case proc::WM_SESSION_NEWS:
      // Posted by the console session. News may come late, from a session
      // stopped since: the step asks the session there is now. While the user
      // is asked whether to cancel the job waits; 时钟14 looks again after.
      if (!askingToCancel_ && timerPeriod(ProgressTimer::时钟14) != 0) {
        Depth d(jobDepth_);
        stages_.sessionNews(job_);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      if (reinterpret_cast<HWND>(lp) == control(ProgressControl::编辑框2)) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, CollectorGreen);
        SetBkColor(dc, Black);
        return reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
      }
      break;
    case WM_CLOSE:
      closeRequested();
      return 0;
    case WM_CANCEL_JOB:
      if (askingToCancel_) {
        cancelWhenAnswered_ = true;
      } else if (jobRunning() && job::cancellable(state_)) {
        job::cancelJob(job_);
      }
      return 0;
    case WM_COMMAND:
      // Esc through the dialog keys of the message loop.
      if (LOWORD(wp) == IDCANCEL) {
        closeRequested();
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (wp == VK_ESCAPE) {
        closeRequested();
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      return sessionMayEnd() ? TRUE : FALSE;
    case WM_ENDSESSION:
      if (wp) sessionEnding();
      return 0;
    case WM_DESTROY:
      if (shutdownBlocked_) {
        if (auto destroy = win::lateBound<decltype(&ShutdownBlockReasonDestroy)>(
                "user32.dll", "ShutdownBlockReasonDestroy")) {
          destroy(hwnd);
        }
        shutdownBlocked_ = false;
      }
      break;
    case WM_NCDESTROY:
      // Every timer stops with the window.
      hwnd_ = nullptr;
      controls_.clear();
      timers_.clear();
      if (currentProgress == this) currentProgress = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void ProgressWindow::createLayout() {
  font12_ = createUiFont(12);
  font19_ = createUiFont(19);
  font35_ = createUiFont(35);
  HWND w = hwnd_;
  auto& c = controls_;
  auto id = [](ProgressControl pc) { return static_cast<int>(pc); };

  HWND back = c[ProgressControl::图片框3] =
      createPanel(w, id(ProgressControl::图片框3), 1, 1, 423, 183, White);

  TextStyle title;
  title.font = font12_.get();
  title.color = White;
  title.hasBackground = true;
  title.background = ThemeBlue;
  c[ProgressControl::标签2] = createText(back, id(ProgressControl::标签2), 1, 1, 423, 30,
                                         markedCaption(PROGRESS_TITLE), title);

  TextStyle spinner;
  spinner.font = font35_.get();
  spinner.color = ThemeBlue;
  spinner.hasBackground = true;
  spinner.background = White;
  c[ProgressControl::标签1] =
      createText(back, id(ProgressControl::标签1), 27, 40, 64, 96, "", spinner);

  TextStyle status;
  status.font = font19_.get();
  status.color = ThemeBlue;
  status.wrap = true;
  c[ProgressControl::透明标签2] =
      createText(back, id(ProgressControl::透明标签2), 98, 48, 296, 24, "透明标签", status);

  TextStyle detail;
  detail.font = font12_.get();
  detail.color = ThemeBlue;
  TextStyle path = detail;  // 文件位置 and 保存路径 keep their file names in view
  path.pathEllipsis = true;
  c[ProgressControl::透明标签3] =
      createText(back, id(ProgressControl::透明标签3), 98, 76, 304, 16, "目标分区:", path);
  c[ProgressControl::透明标签4] =
      createText(back, id(ProgressControl::透明标签4), 98, 96, 304, 16, "恢复镜像:", path);
  c[ProgressControl::透明标签7] = createText(back, id(ProgressControl::透明标签7), 98, 117, 214, 16,
                                             "已用时间:00:00:00", detail);

  // The track is as wide as the window; the background panel clips its last
  // two pixels, and the fill's width is measured against all 425.
  HWND track = c[ProgressControl::图片框1] =
      createPanel(back, id(ProgressControl::图片框1), 1, 154, 425, 30, ThemeBlue);
  TextStyle stage;
  stage.font = font12_.get();
  stage.color = White;
  c[ProgressControl::透明标签1] =
      createText(track, id(ProgressControl::透明标签1), 6, 162, 360, 14, "正在初始化....", stage);
  HWND fill = c[ProgressControl::图片框2] =
      createPanel(track, id(ProgressControl::图片框2), 1, 154, 0, 30, ProgressGreen);
  placeAtBottom(fill);  // the stage text is drawn above the fill

  // Below the window's bottom edge: never seen, but a real control whose text
  // is written and read through the control.
  HWND collector = c[ProgressControl::编辑框2] =
      createControl(w, id(ProgressControl::编辑框2), "EDIT",
                    ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE, 16,
                    376, 456, 272);
  SendMessageW(collector, WM_SETFONT, reinterpret_cast<WPARAM>(font12_.get()), FALSE);
  placeAtBottom(back);
}

void ProgressWindow::progressWindowCreated() {
  // Each job's clock starts at 00:00:00: a count kept from an earlier job
  // would show a plainly wrong time.
  state_.elapsedSeconds = 0;
  changeTimer(ProgressTimer::时钟3, 1000);
  const payload::Bytes font = payload::IconFontPayload();
  if (font.data && font.size) {
    DWORD installed = 0;
    // Registered again for every window and never removed; the handle is
    // not needed.
    AddFontMemResourceEx(const_cast<uint8_t*>(font.data), static_cast<DWORD>(font.size), nullptr,
                         &installed);
  }
  state_.spinnerCode = SPINNER_FIRST_CODE;
  spinnerFont_ = createUiFont(35, "Setup");
  SendMessageW(control(ProgressControl::标签1), WM_SETFONT,
               reinterpret_cast<WPARAM>(spinnerFont_.get()), TRUE);
}

void ProgressWindow::progressWindowActivated() {
  Depth d(jobDepth_);
  job::startJob(job_);
}

void ProgressWindow::elapsedClockTick() {
  state_.elapsedSeconds = static_cast<int32_t>(static_cast<uint32_t>(state_.elapsedSeconds) + 1u);
  HWND clock = control(ProgressControl::透明标签7);
  InvalidateRect(clock, nullptr, TRUE);
  SetWindowTextW(clock, text::wide(elapsedLabelText(state_.elapsedSeconds)).c_str());
}

void ProgressWindow::spinnerTick() {
  HWND label = control(ProgressControl::标签1);
  SetWindowTextW(label, text::wide(glyphText(state_.spinnerCode)).c_str());
  if (advanceSpinner(state_.spinnerCode)) {
    SetWindowTextW(label, L" ");
    changeTimer(ProgressTimer::时钟8, 250);
    changeTimer(ProgressTimer::时钟7, 0);
  }
}

void ProgressWindow::spinnerPauseTick() {
  changeTimer(ProgressTimer::时钟7, 30);
  changeTimer(ProgressTimer::时钟8, 0);
}

void ProgressWindow::onTimer(UINT_PTR id) {
  const auto timer = static_cast<ProgressTimer>(id);
  // A tick already queued for a timer stopped since does not count.
  if (timerPeriod(timer) == 0) return;
  switch (timer) {
    case ProgressTimer::时钟3:
      elapsedClockTick();
      return;
    case ProgressTimer::时钟7:
      spinnerTick();
      return;
    case ProgressTimer::时钟8:
      spinnerPauseTick();
      return;
    default:
      break;
  }
  // While the user is asked whether to cancel, the job waits: its handlers
  // would otherwise run inside the question's own message loop.
  if (askingToCancel_) return;
  switch (timer) {
    case ProgressTimer::时钟1: {
      Depth d(jobDepth_);
      stages_.ghostWindowTick();
      return;
    }
    case ProgressTimer::时钟2: {
      Depth d(jobDepth_);
      stages_.ghostProgressTick();
      return;
    }
    case ProgressTimer::时钟4: {
      Depth d(jobDepth_);
      stages_.captureProgressTick();
      return;
    }
    case ProgressTimer::时钟14: {
      Depth d(jobDepth_);
      stages_.captureCompletionTick(job_);
      return;
    }
    default:
      return;
  }
}

void ProgressWindow::changeTimer(ProgressTimer timer, int32_t periodMs) {
  if (!hwnd_) return;  // gone: every timer has stopped
  const auto id = static_cast<UINT_PTR>(timer);
  switch (timers_[timer].set(periodMs)) {
    case TimerPeriod::Change::None:
      return;
    case TimerPeriod::Change::Restart:
      SetTimer(hwnd_, id, static_cast<UINT>(timers_[timer].period()), nullptr);
      return;
    case TimerPeriod::Change::Stop:
      KillTimer(hwnd_, id);
      return;
  }
}

int32_t ProgressWindow::timerPeriod(ProgressTimer timer) const {
  auto it = timers_.find(timer);
  return it == timers_.end() ? 0 : it->second.period();
}

bool ProgressWindow::jobRunning() const {
  return jobDepth_ > 0 || timerPeriod(ProgressTimer::时钟4) != 0 ||
         timerPeriod(ProgressTimer::时钟14) != 0;
}

void ProgressWindow::closeRequested() {
  if (!hwnd_) return;
  // Before a job has started (another launch token) the window may go.
  if (!jobRunning()) {
    DestroyWindow(hwnd_);
    return;
  }
  // A job that is finishing has nothing left to cancel.
  if (askingToCancel_ || !job::cancellable(state_)) return;
  if (!options_.askBeforeCancel) {
    job::cancelJob(job_);
    return;
  }
  askingToCancel_ = true;
  cancelWhenAnswered_ = false;
  const int answer = showMessage(hooks_, "是否取消本次转换？", MB_YESNO | MB_ICONWARNING);
  askingToCancel_ = false;
  const bool cancel = answer == IDYES || cancelWhenAnswered_;
  // The box ran its own message loop: the job may have moved on meanwhile.
  if (cancel && hwnd_ && job::cancellable(state_)) job::cancelJob(job_);
}

HWND findAnyProgressWindow() { return FindWindowA(PROGRESS_CLASS, nullptr); }

bool ProgressWindow::sessionMayEnd() {
  if (!jobRunning() || !options_.askBeforeCancel) return true;
  // Vista and later ask for a reason and show it; older systems only take
  // the answer.
  if (auto create = win::lateBound<decltype(&ShutdownBlockReasonCreate)>(
          "user32.dll", "ShutdownBlockReasonCreate")) {
    shutdownBlocked_ = create(hwnd_, L"正在转换Ghost镜像,请等待转换完成或先取消转换！") != 0;
  }
  return false;
}

void ProgressWindow::sessionEnding() {
  // The process goes once this returns: nothing may be left attached.
  const bool running = jobRunning();
  job::abandonJob(job_);
  if (running && options_.sessionEnded) options_.sessionEnded();
}

HWND ProgressWindow::labelWindow(job::Label label) const {
  switch (label) {
    case job::Label::透明标签1:
      return control(ProgressControl::透明标签1);
    case job::Label::透明标签2:
      return control(ProgressControl::透明标签2);
    case job::Label::透明标签3:
      return control(ProgressControl::透明标签3);
    case job::Label::透明标签4:
      return control(ProgressControl::透明标签4);
  }
  return nullptr;
}

void ProgressWindow::setText(job::Label label, const Text& t) {
  if (HWND w = labelWindow(label)) SetWindowTextW(w, text::wide(t).c_str());
  if (options_.statusShown && (label == job::Label::透明标签1 || label == job::Label::透明标签2)) {
    options_.statusShown(t);
  }
}

Text ProgressWindow::text(job::Label label) {
  HWND w = labelWindow(label);
  return w ? windowText(w) : Text();
}

void ProgressWindow::setCaption(const Text& t) {
  if (hwnd_) SetWindowTextW(hwnd_, text::wide(markedCaption(t)).c_str());
}

void ProgressWindow::hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

void ProgressWindow::destroy() {
  if (hwnd_) DestroyWindow(hwnd_);
}

void ProgressWindow::setTimer(job::Timer timer, int32_t periodMs) {
  changeTimer(static_cast<ProgressTimer>(static_cast<int>(timer)), periodMs);
}

void ProgressWindow::setProgressPercent(int32_t percent) {
  HWND track = control(ProgressControl::图片框1);
  HWND fill = control(ProgressControl::图片框2);
  if (!track || !fill) return;
  RECT t, f;
  GetWindowRect(track, &t);
  GetWindowRect(fill, &f);
  const int width = progressFillWidth(percent, t.right - t.left);
  SetWindowPos(fill, nullptr, 0, 0, width, f.bottom - f.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The stage text lies above the fill and draws it as its backdrop.
  RedrawWindow(track, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

HWND progressCollector() {
  return currentProgress ? currentProgress->control(ProgressControl::编辑框2) : nullptr;
}

Text ProgressWindow::capturedText() {
  HWND collector = control(ProgressControl::编辑框2);
  return collector ? windowText(collector) : Text();
}

}  // namespace app
