// Cancels, kills and the second instance: a close request mid-job answered
// Yes or No (CANCEL_CASES), ghost2wim killed mid-job and started again, and a
// second start during a job.
#include <algorithm>
#include <memory>

#include "e2e/driver_win.h"

namespace e2e {

namespace {

enum class At { Restore, Capture };

// The stage's tool is at work: its percentage shows.
bool reached(const ProgressView::State& s, At at) {
  return at == At::Restore ? percentAfter(s.status, RESTORE_PERCENT) > 0
                           : percentAfter(s.status, CAPTURE_PERCENT) >= 0;
}

bool isJobTool(const std::string& name) {
  for (const char* tool : {GHOST_EXE, IMAGEX_EXE, "DiskPart.exe", "cmd.exe"}) {
    if (sameImageName(name, tool)) return true;
  }
  return false;
}

// Every helper the watch saw has ended, by `until` (FILETIME ticks). Prints
// each with its end relative to `from`; returns the latest end after `from`.
double checkToolsEnded(const std::vector<ToolRun>& runs, int64_t from, int64_t until,
                       const std::string& what) {
  std::string list, running;
  double latest = 0;
  bool late = false;
  for (const ToolRun& r : runs) {
    if (!isJobTool(r.name)) continue;
    const std::string id = r.name + "(" + std::to_string(r.processId) + ")";
    if (r.endedAt == 0) {
      running += " " + id;
      continue;
    }
    const double after = (r.endedAt - from) / 1e7;
    latest = std::max(latest, after);
    if (r.endedAt > until) late = true;
    list += " " + id + (after >= 0 ? " +" + number(after, 2) + " s" : " before");
  }
  say("  helpers the job started, their ends:%s", list.c_str());
  check(running.empty(), what + ": every helper the job started has ended" +
                             (running.empty() ? "" : ", still running:" + running));
  check(!late, what + ": the helpers had ended in time (the last " + number(latest, 2) +
                   " s after the request)");
  return latest;
}

std::string lettersOf(DWORD drives) {
  std::string letters;
  for (int i = 0; i < 26; ++i) {
    if (drives & (1u << i)) letters += std::string(1, static_cast<char>('A' + i)) + ": ";
  }
  return letters;
}

// What the job made is gone: VHD, disk, cache letter, output.
void checkJobLeftNothing(const Args& a, DWORD drivesBefore, const Text& out,
                         const std::string& what) {
  check(!exists(a.at("vhd")), what + ": the VHD file is deleted");
  check(!diskAttached(a.at("world")), what + ": no virtual disk is attached");
  // Each letter asked on its own: Wine's GetLogicalDrives may still count a
  // letter its mount manager has just removed.
  DWORD added = 0;
  for (int i = 2; i < 26; ++i) {
    const Text root = Text(1, static_cast<char>('A' + i)) + ":\\";
    if (!(drivesBefore & (1u << i)) && GetDriveTypeA(root.c_str()) != DRIVE_NO_ROOT_DIR) {
      added |= 1u << i;
    }
  }
  check(added == 0, what + ": no cache drive letter is left" +
                        (added ? " (new: " + lettersOf(added) + ")" : std::string()));
  check(!exists(out), what + ": no output file");
}

// How the close request reaches the program.
enum class CloseBy { ProgressClose, SysClose, EscKey, MainClose };

struct CancelCase {
  const char* kind;
  At at;
  CloseBy by;
  int answer;  // IDYES cancels; IDNO lets the job go on to its report
};

const CancelCase CANCEL_CASES[] = {
    {"cancel-restore", At::Restore, CloseBy::ProgressClose, IDYES},
    {"cancel-capture", At::Capture, CloseBy::EscKey, IDYES},
    {"cancel-no", At::Restore, CloseBy::SysClose, IDNO},
    {"main-close", At::Restore, CloseBy::MainClose, IDYES},
};

bool requestClose(App& app, CloseBy by) {
  HWND progress = app.progress();
  switch (by) {
    case CloseBy::ProgressClose:
      return progress && PostMessageA(progress, WM_CLOSE, 0, 0);
    case CloseBy::SysClose:
      // What Alt+F4 and the taskbar's close become.
      return progress && PostMessageA(progress, WM_SYSCOMMAND, SC_CLOSE, 0);
    case CloseBy::EscKey:
      return progress && pressKeyIn(progress, VK_ESCAPE);
    case CloseBy::MainClose: {
      // The hidden main window, as taskkill without /F would reach it.
      HWND main = app.anyMain();
      return main && !IsWindowVisible(main) && PostMessageA(main, WM_CLOSE, 0, 0);
    }
  }
  return false;
}

const char* closeName(CloseBy by) {
  switch (by) {
    case CloseBy::ProgressClose:
      return "WM_CLOSE to the progress window";
    case CloseBy::SysClose:
      return "WM_SYSCOMMAND SC_CLOSE to the progress window";
    case CloseBy::EscKey:
      return "the Esc key in the progress window";
    case CloseBy::MainClose:
      return "WM_CLOSE to the hidden main window";
  }
  return "";
}

}  // namespace

// A close request while the stage's tool works: the question, then Yes
// (everything the job made goes, the main window comes back, a conversion
// after works) or No (the job goes on to its report).
int cancelScenario(const Args& a) {
  const Text kind = a.at("kind");
  const CancelCase* found = caseOfKind(CANCEL_CASES, kind, "cancel");
  if (!found) return 2;
  const CancelCase& c = *found;
  const std::string what = kind;
  const Text gho = a.at("gho"), out = a.at("out");
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  fillRequest(main, gho, out, "WIM");
  const int format = main.format();
  const DWORD drivesBefore = GetLogicalDrives();
  const std::vector<DWORD> childrenBefore = idsOf(descendantsOf(app.pid()));
  ToolWatch watch({}, 10);
  if (!startAndConfirm(app, main, what)) return 1;

  bool asked = false;
  ULONGLONG answeredTick = 0;
  int64_t answeredAt = 0;
  const auto onTick = [&](const ProgressView::State& s) {
    if (asked || !reached(s, c.at)) return;
    asked = true;
    say("  close request (%s) at %s; running:%s", closeName(c.by), utf8Of(s.status).c_str(),
        pidsOf(descendantsOf(app.pid())).c_str());
    // The capture's image file is there from ImageX's start: the cancel has
    // a partial file of the run's to delete.
    if (c.at == At::Capture) {
      check(!temporaryWimBeside(out).empty(),
            what + ": the run's partial WIM exists at the request");
    }
    if (!check(requestClose(app, c.by), what + ": " + closeName(c.by) + " is delivered")) return;
    const Box q = waitBox(app, 15000);
    if (!q.hwnd) {
      check(false, what + ": the question appears");
      return;
    }
    check(GetDlgItem(q.hwnd, IDYES) && GetDlgItem(q.hwnd, IDNO) && !GetDlgItem(q.hwnd, IDOK),
          what + ": the question has Yes and No only");
    HWND progress = app.progress();
    check(progress && !IsWindowEnabled(progress),
          what + ": the progress window is disabled while the question shows (task-modal)");
    answeredTick = GetTickCount64();
    answeredAt = fileTimeNow();
    answerBox(q, CANCEL_QUESTION, c.answer, what + ": the question");
  };
  Shots none;
  JobSeen seen = followJob(app, none, 300000, 20, {}, onTick);
  const ULONGLONG boxTick = GetTickCount64();
  const int64_t boxAt = fileTimeNow();
  check(asked, what + ": the close request was made while the tool worked");
  if (c.answer == IDNO) {
    // The job never noticed: its whole course as in any conversion.
    checkJobTexts(seen, gho, out, what);
    checkSuccess(seen, what);
    check(!seen.statuses.contains(CANCELLING), what + ": never " + shown(CANCELLING));
    if (seen.box.hwnd) answerBox(seen.box, seen.box.text, IDOK, what + ": report");
    expectMainBack(app, main, gho, out, format, seen, what);
    watch.stop();
    exitWith(app, main, 按钮2, "按钮2");
    return 0;
  }
  check(seen.box.hwnd != nullptr, what + ": a message box ends the job");
  checkEqual(seen.box.text, CANCELLED, what + ": message");
  check(seen.bothHiddenAtBox, what + ": neither window is visible while the message shows");
  check(seen.statuses.contains(CANCELLING),
        what + ": 透明标签2 showed " + shown(CANCELLING) + ": " + seen.statuses.joined());
  check(!seen.stages.contains(DONE) && !seen.stages.contains(FAILED_STAGE),
        what + ": neither success nor failure is told: " + seen.stages.joined());
  // Everything is gone before the user hears of the cancel.
  checkJobLeftNothing(a, drivesBefore, out, what + " (at the message)");
  checkToolsEnded(watch.stop(), answeredAt, boxAt, what + " (at the message)");
  checkNothingLeft(app, childrenBefore, what);
  const double toBox = (boxTick - answeredTick) / 1000.0;
  if (seen.box.hwnd) answerBox(seen.box, CANCELLED, IDOK, what);
  check(waitUntil([&] { return app.main() != nullptr; }, 10000, 5),
        what + ": the main window is shown again");
  const double toMain = (GetTickCount64() - answeredTick) / 1000.0;
  expectMainBack(app, main, gho, out, format, seen, what);
  say("  from the Yes click: %.3f s to the message, %.3f s to the main window (with the OK click)",
      toBox, toMain);
  result("yes_to_message_s", number(toBox));
  result("yes_to_main_s", number(toMain));
  // Nothing writes the output later either: every helper has ended (above)
  // and the program is back at its main window.
  check(!exists(out), what + ": still no output with the main window back");
  Shots shots;
  convertOnce(app, main, gho, out, "WIM", shots, what + ", then a conversion");
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

// The program killed by its process id while a tool works: the tools go with
// it; started again, its first conversion succeeds although the killed run
// left its disk attached.
int killedScenario(const Args& a) {
  const Text kind = a.at("kind");
  const At at = kind == "killed-restore" ? At::Restore : At::Capture;
  if (kind != "killed-restore" && kind != "killed-capture") {
    say("unknown kill kind %s", kind.c_str());
    return 2;
  }
  const std::string what = kind;
  const Text gho = a.at("gho"), out = a.at("out"), out2 = a.at("out2");
  auto app = std::make_unique<App>();
  MainView main;
  if (!app->start(a.at("app")) || !openMain(*app, main)) return 1;
  fillRequest(main, gho, out, "WIM");
  ToolWatch watch({}, 10);
  if (!startAndConfirm(*app, main, what)) return 1;
  int64_t killedAt = 0;
  const DWORD killedPid = app->pid();
  const auto onTick = [&](const ProgressView::State& s) {
    if (killedAt || !reached(s, at)) return;
    say("  killing ghost2wim (pid %lu) at %s; running:%s", killedPid, utf8Of(s.status).c_str(),
        pidsOf(descendantsOf(killedPid)).c_str());
    killedAt = fileTimeNow();
    check(TerminateProcess(app->process(), 91) &&
              WaitForSingleObject(app->process(), 10000) == WAIT_OBJECT_0,
          what + ": ghost2wim is killed by its process id");
  };
  Shots none;
  followJob(*app, none, 300000, 20, {}, onTick);
  if (!check(killedAt != 0, what + ": the program was killed while the tool worked")) return 1;
  std::vector<LiveProcess> left;
  waitUntil(
      [&] {
        left.clear();
        for (const char* name : {GHOST_EXE, IMAGEX_EXE, "DiskPart.exe", DISM_EXE}) {
          for (const LiveProcess& p : processesNamed(name)) left.push_back(p);
        }
        for (const LiveProcess& p : processesNamed("cmd.exe", killedPid)) left.push_back(p);
        return left.empty();
      },
      10000, 20);
  say("  the tools %s %.3f s after the kill%s", left.empty() ? "were gone" : "still ran",
      (fileTimeNow() - killedAt) / 1e7, pidsOf(left).c_str());
  const double latest = checkToolsEnded(watch.stop(), killedAt, killedAt + 50000000LL, what);
  result("tools_gone_after_kill_s", number(latest));
  say("  the output %s after the kill", exists(out) ? "exists" : "does not exist");
  // What makes the next job's clean-up necessary.
  check(exists(a.at("vhd")) && diskAttached(a.at("world")),
        what + ": the killed run left its VHD attached");
  app = std::make_unique<App>();
  if (!app->start(a.at("app")) || !openMain(*app, main)) return 1;
  convertOnce(*app, main, gho, out2, "WIM", none, what + ", then a conversion after a new start");
  exitWith(*app, main, 按钮2, "按钮2");
  return 0;
}

namespace {

// A file's name, size and write time, for a directory's listing.
std::string listing(const Text& dir) {
  std::vector<std::string> entries;
  WIN32_FIND_DATAA d;
  win::AutoFindHandle h(FindFirstFileA((dir + "\\*").c_str(), &d));
  if (!h) return "(none)";
  do {
    entries.push_back(std::string(d.cFileName) + ":" + std::to_string(d.nFileSizeLow) + ":" +
                      std::to_string(d.ftLastWriteTime.dwHighDateTime) + "." +
                      std::to_string(d.ftLastWriteTime.dwLowDateTime));
  } while (FindNextFileA(h.get(), &d));
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const std::string& e : entries) all += " " + e;
  return all;
}

// Runs the thread's messages until the process ends or the time is up.
bool waitPumping(HANDLE process, DWORD timeoutMs) {
  const ULONGLONG until = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return false;
    const DWORD r =
        MsgWaitForMultipleObjects(1, &process, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return true;
  }
}

// Dispatches what this thread's windows have been sent or posted.
void pumpMessages() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// The processes a program runs now, each held open to learn later how it
// ended.
struct HeldProcess {
  LiveProcess process;
  win::AutoHandle handle;
};

std::vector<HeldProcess> holdDescendants(DWORD processId) {
  std::vector<HeldProcess> held;
  for (const LiveProcess& p : descendantsOf(processId)) {
    win::AutoHandle h(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, p.processId));
    if (h) held.push_back({p, std::move(h)});
  }
  return held;
}

// The held processes that have ended with a code other than 0: what another
// program killed, not what finished its work.
std::string endedBadly(const std::vector<HeldProcess>& held) {
  std::string list;
  for (const HeldProcess& h : held) {
    DWORD code = 0;
    if (WaitForSingleObject(h.handle.get(), 0) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(h.handle.get(), &code) && code != 0) {
      list += " " + h.process.name + "(" + std::to_string(h.process.processId) + ", exit code " +
              std::to_string(code) + ")";
    }
  }
  return list;
}

}  // namespace

// ghost2wim.exe started again during a job: it ends at once with 0, writes
// nothing and brings the first one's window to the front; the job goes on.
int secondInstanceScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text gho = a.at("gho"), out = a.at("out"), workDir = a.at("workdir");
  const std::string what = "second instance";
  bool started = false;
  const auto onTick = [&](const ProgressView::State& s) {
    if (started || !reached(s, At::Restore)) return;
    started = true;
    // A window of the driver's in front, so that the first one's coming to
    // the front shows.
    HWND decoy = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "decoy", WS_POPUP | WS_VISIBLE, 0, 0, 60,
                                 20, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(decoy);
    check(waitUntil(
              [&] {
                pumpMessages();
                return GetForegroundWindow() == decoy;
              },
              3000),
          what + ": a window of the driver's is in front before the second start");
    SetWindowPos(decoy, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const std::string before = listing(workDir);
    const std::vector<HeldProcess> helpers = holdDescendants(app.pid());
    App second;
    const ULONGLONG t0 = GetTickCount64();
    if (second.start(a.at("app"))) {
      const bool ended = waitPumping(second.process(), 15000);
      const double took = (GetTickCount64() - t0) / 1000.0;
      say("  the second ghost2wim (pid %lu) ended after %.3f s", second.pid(), took);
      result("second_instance_exit_s", number(took));
      if (check(ended, what + ": the second ghost2wim ends")) second.endsWithZero(0);
      // The first one may come to the front after the second has gone.
      HWND front = nullptr;
      const bool inFront = waitUntil(
          [&] {
            pumpMessages();
            front = GetForegroundWindow();
            return front != nullptr && front == app.progress();
          },
          10000);
      DWORD frontPid = 0;
      GetWindowThreadProcessId(front, &frontPid);
      check(inFront, what +
                         ": the first one's progress window is brought to the front (front: pid " +
                         std::to_string(frontPid) + ", " + className(front) + ")");
    }
    checkEqual(listing(workDir), before, what + ": the work directory is untouched");
    // Its helpers run on or end by themselves, as the restore may end meanwhile.
    const std::string killed = endedBadly(helpers);
    check(killed.empty(), what + ": the first one's helpers run on or ended with 0" + killed);
    DestroyWindow(decoy);
  };
  Shots none;
  convertOnce(app, main, gho, out, "WIM", none, what + ": the first one's job", 20, onTick);
  check(started, what + ": the second start was made during the restore");
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

// The windows started while a copy converts from the command line: they say
// so, offer nothing but OK, and end; the command line's run goes on.
int startDuringCommandLineScenario(const Args& a) {
  const std::string what = "a windowed start during a command-line run";
  App second;
  if (!check(second.start(a.at("app")), what + ": it starts")) return 1;
  const Box b = waitBox(second, 15000);
  if (!check(b.hwnd != nullptr, what + ": a message appears")) return 1;
  check(GetDlgItem(b.hwnd, IDOK) && !GetDlgItem(b.hwnd, IDCANCEL) && !GetDlgItem(b.hwnd, IDYES),
        what + ": the message offers OK only");
  check(!second.anyMain() && !second.progress(), what + ": no main or progress window of its own");
  answerBox(b,
            "命令行转换正在进行,请等待它结束后再打开本程序！\r\n"
            "(关闭此提示不会影响正在进行的转换)",
            IDOK, what);
  check(second.endsWithZero(15000), what + ": it ends with 0 after OK");
  return 0;
}

}  // namespace e2e
