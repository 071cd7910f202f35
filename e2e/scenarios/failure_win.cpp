// Failures of the tools: Ghost refuses the image, ImageX fails or finds its
// output taken, and the failing jobs of FAILURE_CASES (Ghost or ImageX
// stopping or killed, the console session killed, DiskPart or DISM failing,
// the lister's line not the job's volume),
// each followed by a conversion to the same output that must succeed.
#include <memory>

#include "e2e/driver_win.h"

namespace e2e {

int ghostFailScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text gho = a.at("gho"), out = a.at("out");
  fillRequest(main, gho, out, "WIM");
  if (!startAndConfirm(app, main, "ghost failure")) return 1;
  Shots none;
  JobSeen seen = followJob(app, none, 300000, 20);
  check(seen.box.hwnd != nullptr, "ghost failure: a message box ends the job");
  check(seen.bothHiddenAtBox, "ghost failure: neither window is visible while the message shows");
  check(startsWith(seen.box.text, GHOST_ERROR_HEAD),
        "ghost failure: the message starts with the error head: " + shown(seen.box.text));
  // The stand-in's one line, with the line end it printed.
  const Text line = "Ghost32 (stand-in): the file is not an image of this Ghost stand-in";
  const Text rest = seen.box.text.size() > GHOST_ERROR_HEAD.size()
                        ? seen.box.text.substr(GHOST_ERROR_HEAD.size())
                        : Text();
  check(rest == line || rest == line + "\r\n",
        "ghost failure: Ghost's output follows: " + shown(rest));
  check(!seen.stages.contains(CAPTURING), "ghost failure: no capture was started");
  if (seen.box.hwnd) answerBox(seen.box, seen.box.text, IDOK, "ghost failure");
  expectMainBack(app, main, gho, out, 0, seen, "ghost failure");
  check(seen.statuses.contains(RESTORE_FAILED) || seen.afterBox.status == RESTORE_FAILED,
        "ghost failure: 透明标签2 reads " + shown(RESTORE_FAILED) + " before the window goes");
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

int imagexFailScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text gho = a.at("gho"), out = a.at("out");
  // block=1: another program's file appears at the output's place while
  // Ghost restores, after the start button's own test has passed: it is
  // never replaced, and the result stays under the run's own name.
  // Otherwise the stand-in ImageX is told to fail by its setting.
  const bool block = a.count("block") && a.at("block") == "1";
  fillRequest(main, gho, out, "WIM");
  if (!startAndConfirm(app, main, "imagex failure")) return 1;
  Shots none;
  std::function<void()> onRestoring;
  if (block) {
    onRestoring = [&] {
      check(writeFile(out, "in the way\r\n", true),
            "imagex failure: the output file is made during the restore");
    };
  }
  JobSeen seen = followJob(app, none, 300000, 20, onRestoring);
  checkJobTexts(seen, gho, out, "imagex failure");
  if (block) {
    const std::string what = "output taken";
    const Text head =
        "保存路径" + out + "在转换期间被其他程序写入了文件,未将其覆盖！\r\n转换结果保存在:";
    const Text& text = seen.box.text;
    const Text kept = text.compare(0, head.size(), head) == 0 ? text.substr(head.size()) : "";
    check(isRunFileOf(kept, out, ".wim"),
          what + ": the message names the run's file (" + text + ")");
    check(exists(kept), what + ": the result stands where the message says");
    checkEqual(readWhole(out), "in the way\r\n", what + ": the other program's file is unchanged");
    checkEqual(seen.atBox.stage, TAKEN_STAGE, what + ": 透明标签1 at the message");
    if (seen.box.hwnd) answerBox(seen.box, text, IDOK, what);
    expectMainBack(app, main, gho, out, 0, seen, what);
    exitWith(app, main, 按钮2, "按钮2");
    return 0;
  }
  // The stand-in's code for a disk that fills before its 100% line.
  const Text failed = captureFailed("ImageX", 3);
  checkEqual(seen.box.text, failed, "imagex failure: message");
  checkEqual(seen.atBox.stage, FAILED_STAGE, "imagex failure: 透明标签1 at the message");
  checkEqual(seen.atBox.status, FINISHING, "imagex failure: 透明标签2 at the message");
  check(seen.stages.inOrder({RESTORING, CAPTURING, UNLOADING, FAILED_STAGE}),
        "imagex failure: stage texts in order: " + seen.stages.joined());
  if (seen.box.hwnd) answerBox(seen.box, failed, IDOK, "imagex failure");
  expectMainBack(app, main, gho, out, 0, seen, "imagex failure");
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

namespace {

// Exit codes the driver gives the processes it kills, to find them in the message.
constexpr UINT GHOST_KILL_CODE = 77;
constexpr UINT KILL_CODE = 78;

enum class Kill { None, Ghost, Imagex, Session };

struct FailureCase {
  const char* kind;
  // NAME=VALUE in the program's environment for the failing job only: the
  // program is then started again, without it, for the conversion after.
  const char* setting;
  Kill kill;  // what the driver kills, by process id, once the percentage shows
  Text message;
  bool wholeMessage;  // else message is the head, and contains follows
  const char* contains;
  bool ghostRuns, imagexRuns;
  const char* fmt = "WIM";
  bool dismRuns = false;
};

const FailureCase FAILURE_CASES[] = {
    {"ghost-early", "G2W_SIM_GHOST_STOP_EARLY=1", Kill::None, GHOST_EXIT_HEAD + "10", true, "",
     true, false},
    {"ghost-killed", nullptr, Kill::Ghost, GHOST_EXIT_HEAD + std::to_string(GHOST_KILL_CODE), true,
     "", true, false},
    {"imagex-after100", "G2W_SIM_IMAGEX_FAIL=after100", Kill::None, captureFailed("ImageX", 3),
     true, "", true, true},
    {"imagex-killed", nullptr, Kill::Imagex, captureFailed("ImageX", KILL_CODE), true, "", true,
     true},
    // Whatever ImageX's end: the log is named.
    {"session-killed", nullptr, Kill::Session, JOB_ERROR, false,
     "\r\n错误日志:C:\\DuDeraZebError.log", true, true},
    // DiskPart cannot create the VHD, as on a full host drive.
    {"diskpart-fail", "G2W_SIM_DISKPART_FAIL=1", Kill::None, CACHE_FAILED_HEAD, false,
     "DiskPart 遇到错误: 磁盘空间不足。", false, false},
    // The lister's line of the cache letter is not the job's volume (another
    // volume's label): the job stops before Ghost is started.
    {"lister-label", "G2W_SIM_LISTER_LABEL=wrong", Kill::None, CACHE_FAILED_HEAD, false,
     "(2:1)的卷标为\"Data\"(应为G2W", false, false},
    // DISM's export of the captured WIM fails as on a full disk.
    {"esd-dism-fail", "G2W_SIM_DISM_FAIL=1", Kill::None, captureFailed("DISM", 112), true, "", true,
     true, "ESD", true},
};

}  // namespace

// A failing job, told apart by kind, then a conversion to the same output
// that must succeed.
int failureScenario(const Args& a) {
  const Text kind = a.at("kind");
  const FailureCase* found = caseOfKind(FAILURE_CASES, kind, "failure");
  if (!found) return 2;
  const FailureCase& c = *found;
  const Text gho = a.at("gho"), out = a.at("out");
  const std::string what = kind;
  Text settingName;
  if (c.setting) {
    const Text setting = c.setting;
    settingName = setting.substr(0, setting.find('='));
    SetEnvironmentVariableA(settingName.c_str(), setting.substr(settingName.size() + 1).c_str());
  }
  auto app = std::make_unique<App>();
  MainView main;
  if (!app->start(a.at("app")) || !openMain(*app, main)) return 1;
  check(!exists(out), what + ": the output does not exist before the job");
  fillRequest(main, gho, out, c.fmt);
  const int format = main.format();
  const std::vector<DWORD> childrenBefore = idsOf(descendantsOf(app->pid()));
  ToolWatch watch({}, 10);
  if (!startAndConfirm(*app, main, what, confirmationFor(c.fmt))) return 1;

  bool killed = false, outputAtKill = false;
  DWORD imagexParent = 0, victim = 0;
  const auto onTick = [&](const ProgressView::State& s) {
    if (c.kill == Kill::None || killed) return;
    const bool restoring = percentAfter(s.status, RESTORE_PERCENT) > 0;
    const bool capturing = percentAfter(s.status, CAPTURE_PERCENT) >= 0;
    std::vector<LiveProcess> victims;
    UINT code = KILL_CODE;
    if (c.kill == Kill::Ghost && restoring) {
      victims = processesNamed(GHOST_EXE);
      code = GHOST_KILL_CODE;
    } else if (c.kill == Kill::Imagex && capturing) {
      victims = processesNamed(IMAGEX_EXE);
    } else if (c.kill == Kill::Session && capturing) {
      victims = processesNamed("cmd.exe", app->pid());
      const std::vector<LiveProcess> imagex = processesNamed(IMAGEX_EXE);
      if (!imagex.empty()) imagexParent = imagex.front().parentId;
    }
    if (victims.size() != 1) return;
    outputAtKill = exists(out);
    victim = victims.front().processId;
    say("  killing %s (pid %lu) at %s", victims.front().name.c_str(), victims.front().processId,
        utf8Of(s.status).c_str());
    killed = check(killProcess(victims.front(), code),
                   what + ": " + victims.front().name + " is killed by its process id");
  };
  Shots none;
  JobSeen seen = followJob(*app, none, 180000, 20, {}, onTick);
  if (c.kill != Kill::None) {
    check(killed, what + ": the process to kill was found while the percentage showed");
    if (c.kill != Kill::Ghost) {
      say("  the output %s at the kill", outputAtKill ? "existed" : "did not exist");
    }
    if (c.kill == Kill::Session) {
      check(imagexParent != 0 && imagexParent == victim,
            what + ": ImageX ran as a child of the killed interpreter");
    }
  }
  check(seen.box.hwnd != nullptr, what + ": a message box ends the job");
  check(seen.bothHiddenAtBox, what + ": neither window is visible while the message shows");
  if (c.wholeMessage) {
    checkEqual(seen.box.text, c.message, what + ": message");
  } else {
    check(startsWith(seen.box.text, c.message) && seen.box.text.find(c.contains) != Text::npos,
          what + ": message " + shown(c.message) + " + " + shown(c.contains) +
              "...: " + shown(seen.box.text));
  }
  check(!seen.stages.contains(DONE), what + ": the job does not report success");
  if ((c.message + c.contains).find(ERROR_LOG_LINE) != Text::npos) {
    // Kept for the shell: the conversion after may write its own.
    const Text log = "C:\\DuDeraZebError.log";
    check(exists(log), what + ": the error log the message names exists");
    if (a.count("log")) CopyFileA(log.c_str(), a.at("log").c_str(), FALSE);
  }
  check(!exists(out), what + ": no output when the message shows");
  checkEqual(temporaryWimBeside(out), "", what + ": no temporary WIM when the message shows");
  if (c.dismRuns) {
    check(seen.statuses.contains(EXPORT_STARTED) && seen.stages.contains(EXPORTING),
          what + ": the job failed in the export: " + seen.statuses.joined());
    checkEqual(seen.atBox.stage, FAILED_STAGE, what + ": 透明标签1 at the message");
  }
  if (seen.box.hwnd) answerBox(seen.box, seen.box.text, IDOK, what);
  expectMainBack(*app, main, gho, out, format, seen, what);
  const std::vector<ToolRun> runs = watch.stop();
  std::string names;
  for (const ToolRun& r : runs) names += " " + r.name;
  say("  processes started during the job:%s", names.c_str());
  check(ran(runs, "DiskPart.exe"), what + ": DiskPart ran");
  check(ran(runs, GHOST_EXE) == c.ghostRuns,
        what + (c.ghostRuns ? ": Ghost ran" : ": Ghost never ran"));
  check(ran(runs, IMAGEX_EXE) == c.imagexRuns,
        what + (c.imagexRuns ? ": ImageX ran" : ": ImageX never ran"));
  check(ran(runs, DISM_EXE) == c.dismRuns, what + (c.dismRuns ? ": DISM ran" : ": DISM never ran"));
  // Nothing may write the output later either, e.g. a capture left running:
  // once every process of the job has ended and the main window is back,
  // nothing is left that could.
  checkNothingLeft(*app, childrenBefore, what);
  check(!exists(out), what + ": still no output once nothing of the job runs");
  checkEqual(temporaryWimBeside(out), "",
             what + ": still no temporary WIM once nothing of the job runs");
  if (c.setting) {
    exitWith(*app, main, 按钮2, "按钮2");
    SetEnvironmentVariableA(settingName.c_str(), nullptr);
    app = std::make_unique<App>();
    if (!app->start(a.at("app")) || !openMain(*app, main)) return 1;
  }
  Shots shots;
  convertOnce(*app, main, gho, out, c.fmt, shots, what + ", then a conversion");
  exitWith(*app, main, 按钮2, "按钮2");
  return 0;
}

}  // namespace e2e
