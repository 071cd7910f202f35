// The shared parts of e2e_driver (driver_win.h): checks, the program's
// windows, one job followed from the Yes to its message, the helpers'
// processes.
#include "e2e/driver_win.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace e2e {

// ---------------------------------------------------------------- reporting

namespace {

int failures = 0;
int passes = 0;
std::map<std::string, std::string> results;
// Set by dism=6.1: the prefix's DISM cannot export an ESD.
bool oldDism = false;
bool clickUsed = false;

}  // namespace

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool check(bool holds, const std::string& what) {
  (holds ? passes : failures) += 1;
  say("%s %s", holds ? "ok  " : "FAIL", utf8Of(what).c_str());
  return holds;
}

bool checkEqual(const Text& actual, const Text& expected, const std::string& what) {
  if (actual == expected) return check(true, what + " = " + shown(expected));
  return check(false, what + " = " + shown(actual) + ", expected " + shown(expected));
}

int passCount() { return passes; }
int failureCount() { return failures; }

void result(const std::string& key, const std::string& value) { results[key] = value; }

void writeResults(const Text& path) {
  if (path.empty()) return;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    check(false, "results file " + path + " can be written");
    return;
  }
  for (const auto& [key, value] : results) std::fprintf(f, "%s=%s\n", key.c_str(), value.c_str());
  std::fclose(f);
}

std::string number(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// ------------------------------------------------------------------ texts

// DISM's percentage in tenths ("正在导出ESD,已完成 42.5%" gives 425), or -1.
int exportTenths(const Text& t) {
  if (!startsWith(t, EXPORT_PERCENT) || t.size() < EXPORT_PERCENT.size() + 4 || t.back() != '%') {
    return -1;
  }
  const Text n = t.substr(EXPORT_PERCENT.size(), t.size() - EXPORT_PERCENT.size() - 1);
  const size_t dot = n.size() - 2;
  if (n[dot] != '.' || dot == 0 || dot > 3) return -1;
  int tenths = 0;
  for (size_t i = 0; i < n.size(); ++i) {
    if (i == dot) continue;
    if (n[i] < '0' || n[i] > '9') return -1;
    tenths = tenths * 10 + (n[i] - '0');
  }
  return tenths <= 1000 ? tenths : -1;
}

void setOldDism(bool old) { oldDism = old; }

bool exportsEsd(const Text& fmt) { return fmt == "ESD" && !oldDism; }
const Text& confirmationFor(const Text& fmt) {
  return fmt == "ESD" && oldDism ? OLD_DISM_CONFIRM : CONFIRM;
}

// The code point of a spinner frame (one character in the ANSI code page).
int glyphCode(const Text& t) {
  wchar_t w[4] = {};
  const int n =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, t.data(), static_cast<int>(t.size()), w, 4);
  return n == 1 ? static_cast<int>(w[0]) : -1;
}

// ---------------------------------------------------------------- the program

App::~App() {
  // Only a program that this driver started, and only when a check failed
  // before it ended normally.
  if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
    say("note: ending ghost2wim (pid %lu) after a failure", pid_);
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), 10000);
  }
}

bool App::start(const Text& exe) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Text line = "\"" + exe + "\"";
  const size_t slash = exe.find_last_of('\\');
  const Text dir = slash == Text::npos ? Text() : exe.substr(0, slash);
  // CreateProcess may write into the command line, so it gets a copy.
  if (!CreateProcessA(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    return check(false, "ghost2wim starts (error " + std::to_string(GetLastError()) + ")");
  }
  CloseHandle(pi.hThread);
  process_.reset(pi.hProcess);
  pid_ = pi.dwProcessId;
  return true;
}

bool App::endsWithZero(DWORD timeoutMs) {
  if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) {
    return check(false, "ghost2wim ends");
  }
  DWORD code = 99;
  GetExitCodeProcess(process_.get(), &code);
  return check(code == 0, "ghost2wim ends with exit code 0 (got " + std::to_string(code) + ")");
}

bool centred(HWND w, int width, int height) {
  const POINT at = windowOrigin(w);
  return at.x == (GetSystemMetrics(SM_CXSCREEN) - width) / 2 &&
         at.y == (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
}

bool threadTookMessage(HWND window) {
  DWORD_PTR r = 0;
  return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &r) != 0;
}

namespace {

POINT centreOf(const Place& p) { return POINT{p.x + p.width / 2, p.y + p.height / 2}; }

// The text of a box that has just shown: set before the box is made
// visible, asked for until it is there all the same.
Text boxTextOnceThere(HWND box) {
  Text t;
  waitUntil([&] { return !(t = messageTextOf(box)).empty() || !IsWindow(box); }, 5000, 10);
  return t;
}

HWND waitMainWindow(App& app) {
  HWND main = nullptr;
  waitUntil([&] { return (main = app.main()) != nullptr || app.box() || !app.running(); }, 90000,
            50);
  if (HWND box = main ? nullptr : app.box()) {
    // A start-up refusal shows instead of the window.
    say("  message box instead of the main window: %s",
        utf8Of(shown(boxTextOnceThere(box))).c_str());
  }
  return main;
}

// For a failure's log: the process's top-level windows as they are.
void listWindows(const App& app) {
  for (HWND w : proc::windowsOfProcess(app.pid())) {
    const POINT at = windowOrigin(w);
    const SIZE size = windowSize(w);
    say("  window %s at %ld,%ld size %ldx%ld %s %s", className(w).c_str(), at.x, at.y, size.cx,
        size.cy, IsWindowVisible(w) ? "visible" : "hidden", utf8Of(shown(textOf(w))).c_str());
  }
}

}  // namespace

bool MainView::locate(HWND window) {
  top = window;
  gho = controlAt(top, 编辑框1);
  out = controlAt(top, 编辑框2);
  combo = controlAt(top, 组合框2);
  return top && gho && out && combo;
}

int MainView::format() const {
  DWORD_PTR sel = CB_ERR;
  SendMessageTimeoutA(combo, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &sel);
  return static_cast<int>(sel);
}

bool MainView::selectFormat(int index) {
  DWORD_PTR r = 0;
  if (!SendMessageTimeoutA(combo, CB_SETCURSEL, index, 0, SMTO_ABORTIFHUNG, 5000, &r) ||
      static_cast<int>(r) != index) {
    return false;
  }
  const WPARAM notify = MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE);
  return SendMessageTimeoutA(GetParent(combo), WM_COMMAND, notify, reinterpret_cast<LPARAM>(combo),
                             SMTO_ABORTIFHUNG, 5000, &r) != 0;
}

bool MainView::click(const Place& button) const {
  const POINT c = centreOf(button);
  return clickAt(top, c.x, c.y);
}

bool clickButton(const MainView& view, const Place& button, const char* name) {
  if (!view.click(button)) return check(false, std::string("mouse input reaches ") + name);
  if (!clickUsed) {
    clickUsed = true;
    say("note: clicks are real mouse input (SendInput, absolute coordinates)");
  }
  return true;
}

bool openMain(App& app, MainView& view) {
  HWND main = waitMainWindow(app);
  if (!check(main != nullptr, "the main window (373x250) appears")) {
    listWindows(app);
    return false;
  }
  check(centred(main, MAIN_WIDTH, MAIN_HEIGHT), "the main window is centred on the screen");
  if (!check(view.locate(main), "the main window's edit boxes and format list are in place")) {
    return false;
  }
  const struct {
    Place place;
    const char* name;
  } buttons[] = {{按钮1, "按钮1"},
                 {按钮4, "按钮4"},
                 {按钮3, "按钮3"},
                 {按钮2, "按钮2"},
                 {图形按钮1, "图形按钮1"}};
  for (const auto& b : buttons) {
    check(controlAt(main, b.place) != nullptr, std::string(b.name) + " is in place");
  }
  return true;
}

Box waitBox(App& app, DWORD timeoutMs) {
  Box b;
  waitUntil([&] { return (b.hwnd = app.box()) != nullptr || !app.running(); }, timeoutMs, 20);
  if (!b.hwnd) return b;
  b.text = boxTextOnceThere(b.hwnd);
  b.title = textOf(b.hwnd);
  b.ownerless = GetWindow(b.hwnd, GW_OWNER) == nullptr;
  // A task-modal box disables its thread's windows before it is made.
  HWND main = app.anyMain();
  b.mainDisabled = main && !IsWindowEnabled(main);
  return b;
}

bool answerBox(const Box& b, const Text& expected, int button, const std::string& what) {
  if (!check(b.hwnd != nullptr, what + ": a message box appears")) return false;
  checkEqual(b.text, expected, what + ": message");
  checkEqual(b.title, TITLE, what + ": title");
  check(b.ownerless, what + ": the box has no owner");
  if (!check(pressBoxButton(b.hwnd, button), what + ": button " + std::to_string(button))) {
    return false;
  }
  HWND gone = b.hwnd;
  return check(waitUntil([&] { return !IsWindow(gone) || !IsWindowVisible(gone); }, 10000),
               what + ": the box closes");
}

void expectRefusal(App& app, MainView& view, const Text& gho, const Text& out,
                   const Text& message) {
  setTextOf(view.gho, gho);
  setTextOf(view.out, out);
  clickButton(view, 按钮3, "按钮3");
  Box b = waitBox(app, 15000);
  const std::string what = "refusal " + shown(message);
  // An output that exists may take the image: No to that first.
  if (message == OUTPUT_EXISTS) {
    check(b.hwnd && GetDlgItem(b.hwnd, IDYES) && GetDlgItem(b.hwnd, IDNO),
          what + ": the append question has Yes and No");
    answerBox(b, APPEND_QUESTION, IDNO, what + ": append question");
    b = waitBox(app, 15000);
  }
  if (b.hwnd && b.text == CONFIRM) {
    // Not refused: No keeps the next steps apart from a job.
    check(false, what + ": the confirmation shows instead");
    pressBoxButton(b.hwnd, IDNO);
    waitUntil([&] { return IsWindowEnabled(view.top) != FALSE; }, 5000);
    return;
  }
  check(b.mainDisabled, what + ": the main window is disabled while the box shows");
  answerBox(b, message, IDOK, what);
  check(waitUntil([&] { return IsWindowEnabled(view.top) != FALSE; }, 5000),
        what + ": the main window is enabled again");
  // The click's handler has returned: a job it started would show by now.
  check(threadTookMessage(view.top), what + ": the main window's thread takes messages again");
  check(IsWindowVisible(view.top) && app.progress() == nullptr,
        what + ": no progress window, the main window stays");
  checkEqual(textOf(view.gho), gho, what + ": 编辑框1 unchanged");
  checkEqual(textOf(view.out), out, what + ": 编辑框2 unchanged");
}

// ----------------------------------------------------------- the progress window

bool ProgressView::locate(HWND window) {
  top = window;
  spinner = controlAt(top, 标签1);
  stage = controlAt(top, 透明标签1);
  status = controlAt(top, 透明标签2);
  file = controlAt(top, 透明标签3);
  save = controlAt(top, 透明标签4);
  clock = controlAt(top, 透明标签7);
  track = controlAt(top, 图片框1);
  // The fill starts at the track's corner, inside it, with any width.
  for (const Control& c : controlsOf(top)) {
    if (c.hwnd != track && GetParent(c.hwnd) == track && c.place.x == 图片框1.x &&
        c.place.y == 图片框1.y && c.place.height == 图片框1.height) {
      fill = c.hwnd;
    }
  }
  return spinner && stage && status && file && save && clock && track && fill;
}

ProgressView::State ProgressView::read() const {
  State s;
  s.alive = IsWindow(top) != FALSE;
  if (!s.alive) return s;
  s.visible = IsWindowVisible(top) != FALSE;
  // The labels keep their texts through DefWindowProc: read so, they answer
  // while the program's thread is busy. It answers no message for about 2 s
  // while it hides the progress window (Wine waits for a window manager,
  // which Xvfb has not), and the short unload before was missed so.
  s.caption = storedTextOf(top);
  s.spinner = storedTextOf(spinner);
  s.stage = storedTextOf(stage);
  s.status = storedTextOf(status);
  s.file = storedTextOf(file);
  s.save = storedTextOf(save);
  s.clock = storedTextOf(clock);
  s.fillWidth = windowSize(fill).cx;
  if (!IsWindow(top)) s.alive = false;
  return s;
}

namespace {

// The window or one of its controls still has a paint to do.
bool paintPending(HWND top) {
  if (GetUpdateRect(top, nullptr, FALSE)) return true;
  for (const Control& c : controlsOf(top)) {
    if (GetUpdateRect(c.hwnd, nullptr, FALSE)) return true;
  }
  return false;
}

// Two pictures of one window agree, the spinner's place (which turns every
// 30 ms) left out.
bool samePicture(const Picture& a, const Picture& b, bool withSpinner) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return false;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (withSpinner && x >= 标签1.x && x < 标签1.x + 标签1.width && y >= 标签1.y &&
          y < 标签1.y + 标签1.height) {
        continue;
      }
      if (a.at(x, y) != b.at(x, y)) return false;
    }
  }
  return true;
}

struct PictureCheck {
  bool holds;
  std::string what;
};

// The drawn frame and title bar, and with a fill of that width (>= 1) the
// green fill and the blue track after it.
std::vector<PictureCheck> frameChecks(const Picture& p, int fillAt, const std::string& what) {
  std::vector<PictureCheck> checks;
  if (p.width < 3 || p.height < 3) return checks;
  const int w = p.width, h = p.height;
  checks.push_back({p.at(0, 0) == FRAME_BLUE && p.at(w - 1, h - 1) == FRAME_BLUE &&
                        p.at(w - 1, 0) == FRAME_BLUE && p.at(0, h - 1) == FRAME_BLUE,
                    what + "1-pixel FrameBlue frame"});
  checks.push_back({p.at(1, 1) == THEME_BLUE && p.at(1, 30) == THEME_BLUE && p.at(1, 31) == WHITE,
                    what + "ThemeBlue title bar 30 pixels high on white"});
  if (fillAt >= 1) {
    // Below the stage text: the green fill from x=1 on, the blue track
    // after it; the frame's column stays.
    const int last = std::min(fillAt, w - 2);
    checks.push_back({p.at(1, h - 5) == PROGRESS_GREEN && p.at(last, h - 5) == PROGRESS_GREEN,
                      what + "ProgressGreen fill up to x=" + std::to_string(last)});
    if (last + 1 < w - 1) {
      checks.push_back({p.at(last + 1, h - 5) == THEME_BLUE && p.at(w - 2, h - 5) == THEME_BLUE,
                        what + "ThemeBlue track after the fill"});
    }
  }
  return checks;
}

}  // namespace

void Shots::take(HWND window, const char* name, bool frame, HWND fill) {
  if (dir.empty() || !window) return;
  const bool withSpinner = fill != nullptr || controlAt(window, 标签1) != nullptr;
  const std::string what = std::string(name) + ": ";
  // The picture once the window has painted what it shows: nothing left to
  // paint, two pictures in a row alike, the fill not moved meanwhile, and the
  // colours checked below in place; the last one taken if that never comes.
  Picture p, before;
  int fillAt = -1;
  std::vector<PictureCheck> checks;
  const bool settled = waitUntil(
      [&] {
        if (paintPending(window)) return false;
        const int widthBefore = fill ? windowSize(fill).cx : -1;
        before = std::move(p);
        p = grabWindow(window);
        fillAt = fill ? windowSize(fill).cx : -1;
        checks = frame ? frameChecks(p, fillAt, what) : std::vector<PictureCheck>{};
        return widthBefore == fillAt && samePicture(p, before, withSpinner) &&
               std::all_of(checks.begin(), checks.end(),
                           [](const PictureCheck& c) { return c.holds; });
      },
      5000, 30);
  if (!settled) say("  note: %s taken before the window settled", name);
  const Text path = dir + "\\" + name;
  check(writePng(p, path), std::string("screenshot ") + name);
  for (const PictureCheck& c : checks) check(c.holds, c.what);
}

// Follows one job from the click on Yes until its message box shows.
// onRestoring runs once when the restore stage is first seen, onTick at each
// look at the window.
JobSeen followJob(App& app, Shots& shots, DWORD timeoutMs, DWORD pollMs,
                  const std::function<void()>& onRestoring,
                  const std::function<void(const ProgressView::State&)>& onTick) {
  JobSeen seen;
  const ULONGLONG started = GetTickCount64();
  HWND progress = nullptr;
  waitUntil([&] { return (progress = app.progress()) != nullptr || app.box() || !app.running(); },
            60000, 5);
  seen.opened = progress != nullptr;
  // The window may be found while its creation still adds the controls.
  if (!seen.opened || !waitUntil([&] { return seen.view.locate(progress); }, 10000, 5)) {
    check(seen.opened, "the progress window (425x185) appears");
    check(false, "the progress window's labels, spinner and progress bar are in place");
    return seen;
  }
  seen.centred = centred(progress, PROGRESS_WIDTH, PROGRESS_HEIGHT);
  bool restoringSeen = false;
  int lastSpinner = -1;
  // The unload after the capture is over in a moment (one DiskPart run) and
  // could fall between two looks: the disk world is held from the capture
  // on, so the detach waits until the unload's text has been seen (or the
  // cancel's, or the job's end), 20 s at most.
  WorldHold world;
  bool worldTaken = false;
  ULONGLONG worldTakenAt = 0;
  const ULONGLONG deadline = started + timeoutMs;
  while (GetTickCount64() < deadline) {
    if (HWND main = app.anyMain(); main && IsWindowVisible(main)) seen.mainHiddenDuringJob = false;
    const ProgressView::State s = seen.view.read();
    if (!s.alive) break;
    if (seen.stages.values().empty() || seen.stages.values().back() != s.stage ||
        seen.statuses.values().empty() || seen.statuses.values().back() != s.status) {
      // A timeline in the log: when each text appeared.
      say("  %7.3f s  %s | %s", (GetTickCount64() - started) / 1000.0, utf8Of(s.stage).c_str(),
          utf8Of(s.status).c_str());
    }
    seen.captions.add(s.caption);
    seen.stages.add(s.stage);
    seen.statuses.add(s.status);
    seen.clocks.add(s.clock);
    if (!s.file.empty()) seen.file = s.file;
    if (!s.save.empty()) seen.save = s.save;
    if (!worldTaken && s.stage == CAPTURING) {
      worldTaken = world.take(5000);
      worldTakenAt = GetTickCount64();
    }
    if (world.held() && (s.stage == UNLOADING || s.stage == EXPORTING || s.stage == DONE ||
                         s.stage == FAILED_STAGE || s.status == CANCELLING ||
                         GetTickCount64() - worldTakenAt > 20000)) {
      world.release();
    }
    // The texts read just before the box showed are kept: a short stage may
    // have shown only in them.
    if (app.box()) {
      seen.boxSeenAt = (GetTickCount64() - started) / 1000.0;
      break;
    }
    const int code = glyphCode(s.spinner);
    if (code > 0 && code != lastSpinner) {
      if (seen.firstSpinnerCode < 0) seen.firstSpinnerCode = code;
      ++seen.spinnerFrames;
      lastSpinner = code;
    }
    if (const int p = percentAfter(s.status, RESTORE_PERCENT); p >= 0) {
      if (p < seen.lastRestorePercent) seen.percentsRise = false;
      seen.lastRestorePercent = p;
      if (p >= 25 && !shots.restoreTaken) {
        shots.restoreTaken = true;
        // The fill is percent of 425 pixels wide, from x=1 of the window.
        shots.take(progress, "progress-restore.png", true, seen.view.fill);
      }
    }
    if (const int p = percentAfter(s.status, CAPTURE_PERCENT); p >= 0) {
      if (p < seen.lastCapturePercent) seen.percentsRise = false;
      seen.lastCapturePercent = p;
      if (!shots.capturePercentTaken) {
        shots.capturePercentTaken = shots.captureTaken = true;
        shots.take(progress, "progress-capture.png", true);
      }
    }
    if (s.status == EXPORT_STARTED && seen.exportStartedAt < 0) {
      seen.exportStartedAt = (GetTickCount64() - started) / 1000.0;
    }
    if (const int t = exportTenths(s.status); t >= 0) {
      if (t < seen.lastExportTenths) seen.percentsRise = false;
      if (t != seen.lastExportTenths) ++seen.exportPercents;
      seen.lastExportTenths = t;
    }
    if (s.stage == RESTORING && !restoringSeen) {
      restoringSeen = true;
      if (onRestoring) onRestoring();
    }
    if (onTick) onTick(s);
    if (s.stage == CAPTURING) {
      const int clock = clockSeconds(s.clock);
      if (seen.clockAtCapture < 0) {
        seen.clockAtCapture = clock;
      } else if (clock != seen.clockAtCapture) {
        seen.clockStillInCapture = false;
      }
      if (!shots.captureTaken) {
        shots.captureTaken = true;
        shots.take(progress, "progress-capture.png", true);
      }
    }
    Sleep(pollMs);
  }
  seen.box = waitBox(app, deadline > GetTickCount64() ? 1000 : 0);
  seen.secondsToBox = (GetTickCount64() - started) / 1000.0;
  if (seen.box.hwnd) {
    seen.atBox = seen.view.read();
    seen.stages.add(seen.atBox.stage);
    seen.statuses.add(seen.atBox.status);
    HWND main = app.anyMain();
    seen.bothHiddenAtBox = !(main && IsWindowVisible(main)) && !seen.atBox.visible;
    shots.take(seen.box.hwnd, "report.png");
  }
  return seen;
}

// After the box is answered: the progress window goes and the main window
// comes back with its fields as they were.
void expectMainBack(App& app, MainView& main, const Text& gho, const Text& out, int format,
                    JobSeen& seen, const std::string& what) {
  waitUntil(
      [&] {
        const ProgressView::State s = seen.view.read();
        if (!s.alive) return true;
        seen.stages.add(s.stage);
        seen.statuses.add(s.status);
        seen.afterBox = s;
        return false;
      },
      60000, 10);
  check(!IsWindow(seen.view.top), what + ": the progress window is destroyed");
  check(waitUntil([&] { return app.main() != nullptr; }, 10000),
        what + ": the main window is shown again");
  checkEqual(textOf(main.gho), gho, what + ": 编辑框1 still holds the Ghost image");
  checkEqual(textOf(main.out), out, what + ": 编辑框2 still holds the output path");
  check(main.format() == format, what + ": the format is unchanged");
}

// Checks that hold for every job that got past its restore.
void checkJobTexts(const JobSeen& seen, const Text& gho, const Text& out, const std::string& what) {
  check(seen.centred, what + ": the progress window is centred on the screen");
  check(seen.mainHiddenDuringJob, what + ": the main window is hidden while the job runs");
  check(!seen.captions.values().empty() && startsWith(seen.captions.values().back(), RUNNING),
        what + ": caption " +
            shown(seen.captions.values().empty() ? Text() : seen.captions.values().back()));
  checkEqual(seen.file, "文件位置:" + fileNameOf(gho), what + ": 透明标签3");
  checkEqual(seen.save, "保存路径:" + out, what + ": 透明标签4");
  check(seen.spinnerFrames >= 5,
        what + ": the spinner turns (" + std::to_string(seen.spinnerFrames) + " frames seen)");
  check(seen.box.hwnd != nullptr, what + ": a message box ends the job");
  check(seen.bothHiddenAtBox, what + ": neither window is visible while the message shows");
}

// Fills the request; fmt "ESD" picks *.ESD after typing the path with .WIM,
// so the extension follows the choice.
bool fillRequest(MainView& main, const Text& gho, const Text& out, const Text& fmt) {
  const bool esd = fmt == "ESD";
  setTextOf(main.gho, gho);
  setTextOf(main.out, esd ? withExtension(out, ".WIM") : out);
  if (esd) {
    check(main.selectFormat(1), "*.ESD is selected in 组合框2");
    return checkEqual(textOf(main.out), out, "the output path follows *.ESD");
  }
  if (main.format() != 0) main.selectFormat(0);
  return checkEqual(textOf(main.out), out, "编辑框2 holds the output path");
}

// Clicks the start button and answers the confirmation Yes.
bool startAndConfirm(App& app, MainView& main, const std::string& what, const Text& question) {
  clickButton(main, 按钮3, "按钮3");
  const Box b = waitBox(app, 15000);
  check(b.hwnd && GetDlgItem(b.hwnd, IDYES) && GetDlgItem(b.hwnd, IDNO),
        what + ": the confirmation has Yes and No");
  check(b.mainDisabled, what + ": the main window is disabled during the confirmation");
  return answerBox(b, question, IDYES, what + ": confirmation");
}

// exported: DISM's export followed the capture (an ESD).
void checkSuccess(JobSeen& seen, const std::string& what, bool exported) {
  checkEqual(seen.atBox.stage, DONE, what + ": 透明标签1 at the report");
  if (exported) {
    check(seen.atBox.status == EXPORT_STARTED || exportTenths(seen.atBox.status) >= 0,
          what + ": 透明标签2 at the report is the export's: " + shown(seen.atBox.status));
  } else {
    checkEqual(seen.atBox.status, FINISHING, what + ": 透明标签2 at the report");
  }
  check(seen.atBox.fillWidth == TRACK_WIDTH,
        what + ": the progress fill is full (" + std::to_string(seen.atBox.fillWidth) + " px)");
  if (exported) {
    check(seen.stages.inOrder({CREATING, RESTORING, CAPTURING, UNLOADING, EXPORTING, DONE}),
          what + ": stage texts in order: " + seen.stages.joined());
    check(seen.statuses.inOrder({RUNNING, RESTORED, FINISHING, EXPORT_STARTED}),
          what + ": status texts in order: " + seen.statuses.joined());
    // Every percentage of the export comes after its start text.
    bool started = false, percentBefore = false;
    for (const Text& v : seen.statuses.values()) {
      if (v == EXPORT_STARTED) started = true;
      if (exportTenths(v) >= 0 && !started) percentBefore = true;
    }
    check(!percentBefore, what + ": no export percentage before " + shown(EXPORT_STARTED));
  } else {
    check(seen.stages.inOrder({CREATING, RESTORING, CAPTURING, UNLOADING, DONE}),
          what + ": stage texts in order: " + seen.stages.joined());
    check(seen.statuses.inOrder({RUNNING, RESTORED, FINISHING}),
          what + ": status texts in order: " + seen.statuses.joined());
    check(!seen.statuses.contains(EXPORT_STARTED) && seen.exportPercents == 0 &&
              !seen.stages.contains(EXPORTING),
          what + ": no export stage");
  }
  check(seen.percentsRise, what + ": the percentages never go back");
  check(seen.clockAtCapture >= 0 && seen.clockStillInCapture &&
            clockSeconds(seen.atBox.clock) == seen.clockAtCapture,
        what + ": the clock stands still from the end of the restore on (" +
            std::to_string(seen.clockAtCapture) + " s, at the report " + shown(seen.atBox.clock) +
            ")");
  const SizesReport report = parseSizesReport(seen.box.text);
  check(report.ok, what + ": the report reads " + shown(seen.box.text));
  result("report", utf8Of(shown(seen.box.text)));
  if (report.ok) {
    // The numbers as printed, for the shell to compare with the files.
    result("before_mb", report.before);
    result("after_mb", report.after);
    result("edition", utf8Of(report.edition));
  }
}

bool exists(const Text& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A temporary capture beside the output ("<output>.~N.wim"), the first one
// found; empty when there is none.
bool isRunFileOf(const Text& path, const Text& out, const Text& extension) {
  const size_t tag = out.size() + 2;
  if (path.size() != tag + 8 + extension.size() || path.compare(0, tag, out + ".~") != 0 ||
      path.compare(tag + 8, Text::npos, extension) != 0) {
    return false;
  }
  return path.find_first_not_of("0123456789abcdef", tag) == tag + 8;
}

Text temporaryWimBeside(const Text& out) {
  WIN32_FIND_DATAA found{};
  win::AutoFindHandle h(FindFirstFileA((out + ".~*.wim").c_str(), &found));
  if (!h) return Text();
  return out.substr(0, out.find_last_of('\\') + 1) + found.cFileName;
}

// One whole successful conversion in a running program whose main window is
// open. Returns what was seen.
JobSeen convertOnce(App& app, MainView& main, const Text& gho, const Text& out, const Text& fmt,
                    Shots& shots, const std::string& what, DWORD pollMs,
                    const std::function<void(const ProgressView::State&)>& onTick) {
  fillRequest(main, gho, out, fmt);
  shots.take(main.top, "main-window.png", true);
  const int format = main.format();
  const bool exported = exportsEsd(fmt);
  JobSeen seen;
  if (!startAndConfirm(app, main, what, confirmationFor(fmt))) return seen;
  // Where ImageX writes while it captures: a WIM of the run's beside the
  // output, never the output itself, which appears only finished.
  Text temporary;
  bool outputDuringCapture = false;
  const auto watchCapture = [&](const ProgressView::State& s) {
    if (percentAfter(s.status, CAPTURE_PERCENT) >= 0) {
      if (temporary.empty()) temporary = temporaryWimBeside(out);
      if (exists(out)) outputDuringCapture = true;
    }
    if (onTick) onTick(s);
  };
  seen = followJob(app, shots, 600000, pollMs, {}, watchCapture);
  checkJobTexts(seen, gho, out, what);
  checkSuccess(seen, what, exported);
  if (seen.lastCapturePercent >= 0) {
    check(isRunFileOf(temporary, out, ".wim"),
          what + ": ImageX captures into a WIM of the run's beside the output (" +
              shown(temporary) + ")");
    check(!outputDuringCapture, what + ": no output while ImageX captures");
  }
  checkEqual(temporaryWimBeside(out), "",
             what + ": no temporary WIM beside the output at the report");
  result("seconds_to_report", number(seen.secondsToBox));
  if (exported && seen.exportStartedAt >= 0 && seen.boxSeenAt > 0) {
    result("export_s", number(seen.boxSeenAt - seen.exportStartedAt));
    say("  the export took %.3f s (from %s to the report)", seen.boxSeenAt - seen.exportStartedAt,
        utf8Of(shown(EXPORT_STARTED)).c_str());
  }
  if (seen.box.hwnd) answerBox(seen.box, seen.box.text, IDOK, what + ": report");
  expectMainBack(app, main, gho, out, format, seen, what);
  // Shown again after being hidden: everything repainted, the pointer still
  // over the start button.
  shots.take(main.top, "main-window-after.png", true);
  return seen;
}

void exitWith(App& app, MainView& main, const Place& button, const char* name) {
  clickButton(main, button, name);
  app.endsWithZero(15000);
}

// ------------------------------------------------------------------ files

bool writeFile(const Text& path, const Text& text, bool mustBeNew) {
  win::AutoHandle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                mustBeNew ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!f) return false;
  DWORD written = 0;
  return text.empty() ||
         (WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
          written == text.size());
}

Text readWhole(const Text& path) {
  Text data;
  win::AutoHandle f(CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(f.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    data.append(buffer, got);
  return data;
}

Text readWorld(const Text& world) {
  WorldHold hold;
  hold.take(10000);
  return readWhole(world);
}

bool diskAttached(const Text& world) { return readWorld(world).find("[disk") != Text::npos; }

WorldHold::WorldHold() : mutex_(CreateMutexA(nullptr, FALSE, "g2w-sim-disk-world")) {}

bool WorldHold::take(DWORD timeoutMs) {
  if (held_ || !mutex_) return held_;
  const DWORD got = WaitForSingleObject(mutex_.get(), timeoutMs);
  held_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
  return held_;
}

void WorldHold::release() {
  if (held_) ReleaseMutex(mutex_.get());
  held_ = false;
}

// ---------------------------------------------------------------- processes

bool ran(const std::vector<ToolRun>& runs, const char* name) {
  return std::any_of(runs.begin(), runs.end(),
                     [&](const ToolRun& r) { return sameImageName(r.name, name); });
}

std::vector<DWORD> idsOf(const std::vector<LiveProcess>& processes) {
  std::vector<DWORD> ids;
  for (const LiveProcess& p : processes) ids.push_back(p.processId);
  return ids;
}

std::string pidsOf(const std::vector<LiveProcess>& processes) {
  std::string list;
  for (const LiveProcess& p : processes) {
    list += " " + p.name + "(" + std::to_string(p.processId) + ")";
  }
  return list;
}

std::string startedBy(const std::vector<ToolRun>& runs, DWORD parentId) {
  std::string started;
  for (const ToolRun& r : runs) {
    if (r.parentId == parentId) started += " " + r.name;
  }
  return started;
}

bool checkNothingLeft(const App& app, const std::vector<DWORD>& before, const std::string& what) {
  std::vector<LiveProcess> left;
  waitUntil(
      [&] {
        left.clear();
        for (const LiveProcess& p : descendantsOf(app.pid())) {
          if (std::find(before.begin(), before.end(), p.processId) == before.end()) {
            left.push_back(p);
          }
        }
        for (const char* name : {GHOST_EXE, IMAGEX_EXE, "DiskPart.exe", DISM_EXE}) {
          for (const LiveProcess& p : processesNamed(name)) left.push_back(p);
        }
        return left.empty();
      },
      5000, 100);
  std::string list;
  for (const LiveProcess& p : left) {
    list += " " + p.name + "(" + std::to_string(p.processId) + ", parent " +
            std::to_string(p.parentId) + ")";
  }
  return check(left.empty(), what + ": no process of the job is left running" + list);
}

bool killProcess(const LiveProcess& p, UINT code) {
  win::AutoHandle h(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.processId));
  if (!h || !TerminateProcess(h.get(), code)) return false;
  return WaitForSingleObject(h.get(), 10000) == WAIT_OBJECT_0;
}

}  // namespace e2e
