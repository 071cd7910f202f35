// Whole jobs through fakes: the exact order of texts, timers, messages and
// window actions is what the user sees, so each test compares the full log.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "job/driver.h"

namespace job {
namespace {

using Log = std::vector<std::string>;

// Short tags keep each logged label assignment compact, e.g. "L2=恢复所选镜像失败". The switch covers all
// four enumerators, so "?" only appears for a value outside them.
const char* nameOf(Label l) {
  switch (l) {
    case Label::透明标签1:
      return "L1";
    case Label::透明标签2:
      return "L2";
    case Label::透明标签3:
      return "L3";
    case Label::透明标签4:
      return "L4";
  }
  return "?";
}

// Appends every window action to the shared log in call order. Label texts are also kept, so
// text() returns what was last set. 透明标签2 starts as "透明标签", which lets a test tell an untouched
// main status line from one the job wrote.
struct FakeView : ProgressView {
  Log& log;
  std::map<Label, Text> labels{{Label::透明标签2, "透明标签"}};
  Text captured;
  explicit FakeView(Log& l) : log(l) {}
  void setText(Label l, const Text& t) override {
    labels[l] = t;
    log.push_back(std::string(nameOf(l)) + "=" + t);
  }
  // operator[] means reading a label that was never set inserts it and returns an empty Text.
  Text text(Label l) override { return labels[l]; }
  void setCaption(const Text& t) override { log.push_back("caption=" + t); }
  void hide() override { log.push_back("hide"); }
  void destroy() override { log.push_back("destroy"); }
  // Timer ids are logged as their numbers, so "timer3=0" means 时钟3 was stopped, per the
  // ProgressView rule that 0 stops a timer.
  void setTimer(Timer t, int32_t ms) override {
    log.push_back("timer" + std::to_string(static_cast<int>(t)) + "=" + std::to_string(ms));
  }
  void setProgressPercent(int32_t p) override { log.push_back("percent=" + std::to_string(p)); }
  // Reading the collector is logged as a step of its own, because the expected logs fix when the
  // driver reads the captured text: after stopSession.
  Text capturedText() override {
    log.push_back("read captured");
    return captured;
  }
};

struct FakeMessages : Messages {
  Log& log;
  explicit FakeMessages(Log& l) : log(l) {}
  // The icon is logged as its MB_ICON value, so "box16" is an Error box, "box48" a Warning and
  // "box64" an Information box.
  void show(const Text& m, Icon icon) override {
    log.push_back("box" + std::to_string(static_cast<uint32_t>(icon)) + ":" + m);
  }
};

// Each stage logs what it sees of JobState, so reordering the driver's
// assignments shows up as well as reordering its calls.
struct FakeStages : Stages {
  Log& log;
  JobState& s;
  // The default restore result: no output, true, exit code 0. It is the one combination the driver
  // takes as a finished restore. The failure cases vary the output, the exit code, or the flag
  // (false shows "Ghost未能启动").
  RunResult ghost{"", true, 0};
  bool volumeReady = true;
  // The slot the lister names. runRestore logs it as dst, which proves the driver stored it in
  // state.ghostTarget before starting Ghost.
  Text target = "2:1";
  CaptureOutcome outcome = CaptureOutcome::Succeeded;
  Text leftover;  // a VHD an earlier run left that stays
  Text failure;   // why the preparation stopped before its tool ran
  // Runs inside the named step, as a close request nested in its wait would.
  std::map<std::string, std::function<void()>> during;
  FakeStages(Log& l, JobState& st) : log(l), s(st) {}
  // Runs the hook registered for the step, if any, while that step is still in progress. A
  // cancelJob called from it therefore sees exactly the JobState the driver had set before the
  // call.
  void inside(const std::string& step) {
    if (during.count(step)) during[step]();
  }
  Text removeLeftoverVolume() override {
    log.push_back("removeLeftoverVolume");
    return leftover;
  }
  // The letter is set before the hook runs, so a cancel nested in DiskPart already finds a volume
  // to release. The returned DiskPart text is what the failure box quotes when cacheVolumeReady is
  // false.
  Text createCacheVolume() override {
    log.push_back("createCacheVolume");
    s.cacheLetter = "K";
    inside("createCacheVolume");
    return "DiskPart 遇到错误: 文件已存在。\r\n";
  }
  Text preparationFailure() override { return failure; }
  bool cacheVolumeReady() override { return volumeReady; }
  // Logs "shown" or "silent", so finishing and cancelling (shown) can be told from abandonJob
  // (silent).
  void releaseCacheVolume(bool show) override {
    log.push_back(std::string("releaseCacheVolume ") + (show ? "shown" : "silent"));
    inside("releaseCacheVolume");
  }
  // Logs cacheRoot as it stands at the call, showing that the driver derived "K:\\" from
  // cacheLetter before asking the lister.
  Text ghostTargetOf(const Text& root) override {
    log.push_back("ghostTargetOf " + root + " cacheRoot=" + s.cacheRoot);
    return target;
  }
  RunResult runRestore() override {
    log.push_back("runRestore dst=" + s.ghostTarget);
    inside("runRestore");
    return ghost;
  }
  // Replaces the pending restore result with exit code 1. A cancel nested in runRestore thus makes
  // the run return as failed, and the cancel test checks that no failure box appears for it.
  void endRunningTool() override {
    log.push_back("endRunningTool");
    ghost = {"", true, 1};  // what a terminated Ghost leaves
  }
  void startCapture() override { log.push_back("startCapture root=" + s.cacheRoot); }
  void startExport() override { log.push_back("startExport"); }
  void stopSession() override { log.push_back("stopSession"); }
  // The captured text is ignored; each test sets the outcome directly.
  CaptureOutcome captureOutcome(const Text&) override { return outcome; }
  Text writeCaptureErrorLog(const Text& t) override {
    log.push_back("errorLog:" + t);
    // A fixed log path lets every failure message be compared literally.
    return "C:\\DuDeraZebError.log";
  }
  Text keptAt;  // where placeOutput leaves the result when its place is taken
  // An empty keptAt means the result took the output's place; a non-empty one drives the
  // warning-box path.
  Text placeOutput() override {
    log.push_back("placeOutput");
    return keptAt;
  }
  void removeMadeEntries() override { log.push_back("removeMadeEntries"); }
  // An append that fails at its swap, and why.
  bool appendCompletes = true;
  Text appendWhy;
  // Counts calls, so the append test can check it is judged exactly once, after the last tool has
  // finished.
  int appendCompletions = 0;
  bool completeAppend() override {
    ++appendCompletions;
    return appendCompletes;
  }
  Text appendFailure() override { return appendWhy; }
  Text exitText;
  Text toolExitText() override { return exitText; }
  // The box on success shows this three-line report verbatim.
  Text sizesReport() override {
    log.push_back("sizesReport");
    return "转换GHO执行完成！\r\n转换前大小:1.00MB\r\n转换后大小:0.50MB";
  }
};

// Members are declared in dependency order: log and state first, then the fakes holding references
// to them, and job last. Each reference therefore binds to a member that is already constructed.
struct Harness {
  Log log;
  JobState state;
  FakeView view{log};
  FakeMessages messages{log};
  FakeStages stages{log, state};
  Job job{state, view, messages, stages};
  // LAUNCH_TOKEN is the token startJob acts on. ghoPath feeds 透明标签3, which shows only the file
  // name "系统.GHO", while outputPath is shown whole in 透明标签4.
  Harness() {
    state.launchToken = LAUNCH_TOKEN;
    state.ghoPath = "D:\\镜像\\系统.GHO";
    state.outputPath = "E:\\out\\系统.WIM";
  }
};

// The log of startJob up to the restore. Prefixes of it (6, 7 or 8 entries) stand for a job
// stopped after the leftover check, after DiskPart, or after the lister.
const Log PREPARATION = {
    "L2=正在一键转换Ghost镜像....",
    "caption=正在一键转换Ghost镜像....",
    "L3=文件位置:系统.GHO",
    "L4=保存路径:E:\\out\\系统.WIM",
    "L1=正在创建缓存分区,请稍后...",
    "removeLeftoverVolume",
    "createCacheVolume",
    "ghostTargetOf K:\\ cacheRoot=K:\\",
    "runRestore dst=2:1",
};

// a is taken by value, so the result is a new log and neither argument changes.
Log concat(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Any other token, including 0 and negative ones, leaves the log, the labels and cacheRoot
// untouched.
TEST(StartJob, OtherLaunchTokenDoesNothing) {
  for (int32_t token : {0, 12, 14, -13}) {
    Harness h;
    h.state.launchToken = token;
    startJob(h.job);
    EXPECT_TRUE(h.log.empty()) << token;
    EXPECT_EQ(h.view.labels[Label::透明标签2], "透明标签");
    EXPECT_TRUE(h.state.cacheRoot.empty());
  }
}

// Any Ghost output fails the restore, even with exit code 0. With no output, the message gives the
// exit code in unsigned decimal (0xC000013A shows as 3221225786) or says Ghost did not start.
TEST(StartJob, GhostOutputOrExitCodeFailsTheJobAndReleasesTheVolume) {
  struct Case {
    RunResult ghost;
    const char* shown;
  } cases[] = {
      {{"Error: cannot open image\r\n", true, 2}, "Error: cannot open image\r\n"},
      {{"Warning\r\n", true, 0}, "Warning\r\n"},      // any output is a failure
      {{"", true, 10}, "Ghost异常退出,退出代码:10"},  // ended early, silently
      {{"", true, 0xC000013A}, "Ghost异常退出,退出代码:3221225786"},
      {{"", false, 0}, "Ghost未能启动"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.stages.ghost = c.ghost;
    startJob(h.job);
    // The failure order is: window hidden first, then the error box, then the status line, then
    // the volume released, then the window destroyed.
    EXPECT_EQ(h.log,
              concat(PREPARATION,
                     {
                         "hide",
                         std::string("box16:操作执行错误,请重试！\r\n错误信息:\r\n") + c.shown,
                         "L2=恢复所选镜像失败",
                         "releaseCacheVolume shown",
                         "destroy",
                     }));
    EXPECT_EQ(h.state.outcome, JobOutcome::RestoreFailed);
  }
}

// Only an empty output with exit code 0 goes on to the capture. The outcome stays None because
// finishJob decides it.
TEST(StartJob, EmptyGhostOutputAndExitCode0StartsTheCapture) {
  Harness h;
  startJob(h.job);
  EXPECT_EQ(h.log, concat(PREPARATION, {"L2=恢复镜像完成,正在转换...", "startCapture root=K:\\"}));
  EXPECT_EQ(h.state.outcome, JobOutcome::None);  // not over yet
}

// Three ways the restore is never attempted, plus a preparation refusal that replaces DiskPart's
// text in the box.
TEST(StartJob, GhostNeverRunsWithoutTheCacheVolume) {
  const Log failed = {
      "hide",
      "box16:创建缓存分区失败！\r\n错误信息:\r\nDiskPart 遇到错误: 文件已存在。\r\n",
      "L2=创建缓存分区失败",
      "releaseCacheVolume shown",
      "destroy",
  };
  // The first seven entries end at createCacheVolume, before the lister.
  const Log prepared(PREPARATION.begin(), PREPARATION.begin() + 7);  // up to DiskPart
  {
    Harness h;  // no fixed drive under the letter: the lister is not even asked
    h.stages.volumeReady = false;
    startJob(h.job);
    EXPECT_EQ(h.log, concat(prepared, failed));
    EXPECT_EQ(h.state.ghostTarget, "");
    EXPECT_EQ(h.state.outcome, JobOutcome::RestoreFailed);
  }
  {
    Harness h;  // a drive, but the lister does not name it
    h.stages.target = "";
    startJob(h.job);
    EXPECT_EQ(h.log, concat(concat(prepared, {"ghostTargetOf K:\\ cacheRoot=K:\\"}), failed));
  }
  {
    // With the letter cleared, cacheRoot becomes ":\\". A ghostTarget left from an earlier job
    // must be cleared, so that no restore runs against it.
    Harness h;  // every letter taken
    struct NoLetter : FakeStages {
      using FakeStages::FakeStages;
      Text createCacheVolume() override {
        s.cacheLetter.clear();
        return "";
      }
    } stages(h.log, h.state);
    Job job{h.state, h.view, h.messages, stages};
    h.state.ghostTarget = "2:1";  // a previous job's must not be reused
    startJob(job);
    EXPECT_EQ(h.state.cacheRoot, ":\\");
    EXPECT_EQ(h.state.ghostTarget, "");
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "runRestore dst=2:1"), 0);
    EXPECT_EQ(h.log.back(), "destroy");
  }
  {
    // preparationFailure's text replaces DiskPart's (empty) output after "错误信息:".
    Harness h;  // the VHD's folder or a tool's file could not be made: said instead
    struct Refused : FakeStages {
      using FakeStages::FakeStages;
      Text createCacheVolume() override {
        log.push_back("createCacheVolume");
        s.cacheLetter.clear();
        failure = "D:\\VHD不是文件夹,无法在其中创建缓存分区";
        return "";
      }
    } stages(h.log, h.state);
    Job job{h.state, h.view, h.messages, stages};
    startJob(job);
    const Log refused = {
        "hide",
        "box16:创建缓存分区失败！\r\n错误信息:\r\nD:\\VHD不是文件夹,无法在其中创建缓存分区",
        "L2=创建缓存分区失败",
        "releaseCacheVolume shown",
        "destroy",
    };
    EXPECT_EQ(h.log, concat(prepared, refused));
    EXPECT_EQ(h.state.outcome, JobOutcome::RestoreFailed);
  }
}

// The common start of finishing: all three job timers stopped, the volume released, the session
// stopped, then the collector read.
const Log FINISHING = {
    "timer3=0",
    "timer4=0",
    "timer14=0",
    "L2=转换GHO执行完成,正在处理...",
    "releaseCacheVolume shown",
    "stopSession",
    "read captured",
};

// A leftover VHD that stays ends the job before DiskPart. The box names its path, and there is no
// release because the disk is not this job's. The phase returns to Idle.
TEST(StartJob, ALeftoverDiskThatStaysStopsTheJobBeforeDiskPart) {
  Harness h;
  h.state.vhdPath = "D:\\VHD\\VIDIDERE.VHD";
  // Found on another drive than this job's host.
  h.stages.leftover = "C:\\VHD\\LnyZEB\\VIDIDERE.VHD";
  startJob(h.job);
  const Log prepared(PREPARATION.begin(), PREPARATION.begin() + 6);
  // Not released: the disk is not this job's.
  EXPECT_EQ(h.log,
            concat(prepared, {"hide",
                              "box16:无法删除上次留下的缓存分区文件,它可能正被其他程序使用:\r\n"
                              "C:\\VHD\\LnyZEB\\VIDIDERE.VHD",
                              "L2=创建缓存分区失败", "destroy"}));
  EXPECT_EQ(h.state.phase, JobPhase::Idle);
  EXPECT_EQ(h.state.outcome, JobOutcome::RestoreFailed);
}

// The tail of every cancel that lands before the capture starts.
const Log CANCELLED_BEFORE_CAPTURE = {
    "L2=正在取消转换...", "releaseCacheVolume shown", "hide", "box64:本次转换已取消！", "destroy",
};

// A cancel nested in DiskPart only takes effect once createCacheVolume returns. The lister still
// runs (eight entries), but the restore does not.
TEST(CancelJob, DuringDiskPartTheJobStopsOnceItReturns) {
  Harness h;
  h.stages.during["createCacheVolume"] = [&] {
    EXPECT_TRUE(cancellable(h.state));
    cancelJob(h.job);
  };
  startJob(h.job);
  const Log prepared(PREPARATION.begin(), PREPARATION.begin() + 8);  // DiskPart, lister
  EXPECT_EQ(h.log, concat(prepared, CANCELLED_BEFORE_CAPTURE));
  EXPECT_EQ(h.state.phase, JobPhase::Idle);
  EXPECT_EQ(h.state.outcome, JobOutcome::Cancelled);
}

TEST(CancelJob, DuringTheRestoreGhostIsEndedAndNoFailureIsShown) {
  Harness h;
  h.stages.during["runRestore"] = [&] { cancelJob(h.job); };
  startJob(h.job);
  EXPECT_EQ(h.log, concat(concat(PREPARATION, {"endRunningTool"}), CANCELLED_BEFORE_CAPTURE));
  EXPECT_EQ(h.state.outcome, JobOutcome::Cancelled);
}

// During the capture the session is stopped before the volume is released. After that cancellable
// is false, so a second request logs nothing.
TEST(CancelJob, DuringTheCaptureImagexGoesBeforeTheVolume) {
  Harness h;
  startJob(h.job);
  h.log.clear();
  cancelJob(h.job);
  EXPECT_EQ(h.log, (Log{"timer3=0", "timer4=0", "timer14=0", "L2=正在取消转换...", "stopSession",
                        "releaseCacheVolume shown", "removeMadeEntries", "hide",
                        "box64:本次转换已取消！", "destroy"}));
  EXPECT_FALSE(cancellable(h.state));
  h.log.clear();
  cancelJob(h.job);  // a second request finds nothing to cancel
  EXPECT_EQ(h.state.outcome, JobOutcome::Cancelled);
  EXPECT_TRUE(h.log.empty());
}

// With no job started, and again while finishing is underway, a cancel changes nothing: finishing
// completes with one stopSession and the outcome Converted.
TEST(CancelJob, TooLateWhileFinishingAndBeforeAnyJob) {
  Harness h;
  EXPECT_FALSE(cancellable(h.state));
  cancelJob(h.job);
  EXPECT_TRUE(h.log.empty());

  startJob(h.job);
  h.view.captured = "[ 100% ] Capturing progress\r\n";
  h.stages.during["releaseCacheVolume"] = [&] {
    EXPECT_FALSE(cancellable(h.state));
    cancelJob(h.job);
  };
  h.log.clear();
  finishJob(h.job);
  EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "stopSession"), 1);
  EXPECT_EQ(h.log.back(), "destroy");
  EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "box64:本次转换已取消！"), 0);
  EXPECT_EQ(h.state.outcome, JobOutcome::Converted);
}

// abandonJob touches no label, box or window. The tool is ended, the volume released silently, and
// the made entries removed. A second call finds nothing left.
TEST(AbandonJob, EndsEverythingWithoutAWord) {
  struct Case {
    const char* what;
    bool esd;
    bool exporting;
  } cases[] = {
      {"a WIM's capture", false, false},
      {"an ESD's capture", true, false},
      // Both files are the job's now: ImageX's WIM and DISM's partial ESD.
      {"the export", true, true},
  };
  for (const Case& c : cases) {
    Harness h;
    h.state.exportToEsd = c.esd;
    startJob(h.job);
    // In the export case the first finishJob moves the job from Capturing to Exporting.
    if (c.exporting) finishJob(h.job);
    EXPECT_EQ(h.state.phase, c.exporting ? JobPhase::Exporting : JobPhase::Capturing) << c.what;
    h.log.clear();
    abandonJob(h.job);
    EXPECT_EQ(h.log, (Log{"timer3=0", "timer4=0", "timer14=0", "endRunningTool", "stopSession",
                          "releaseCacheVolume silent", "removeMadeEntries"}))
        << c.what;
    EXPECT_EQ(h.state.outcome, JobOutcome::Cancelled) << c.what;
    h.log.clear();
    abandonJob(h.job);  // nothing left
    EXPECT_TRUE(h.log.empty()) << c.what;
  }
}

// The first finishJob releases the volume and starts DISM while the job stays cancellable. The
// second finishJob neither releases again nor starts anything, and goes on to place and report.
TEST(FinishJob, AnEsdIsExportedAfterTheCaptureThenReported) {
  Harness h;
  h.state.exportToEsd = true;
  startJob(h.job);
  h.log.clear();
  finishJob(h.job);  // ImageX has ended: the volume goes, DISM starts
  EXPECT_EQ(h.log, concat(FINISHING, {"startExport"}));
  EXPECT_EQ(h.state.phase, JobPhase::Exporting);
  EXPECT_TRUE(cancellable(h.state));
  EXPECT_EQ(h.state.outcome, JobOutcome::None);

  h.log.clear();
  finishJob(h.job);  // DISM has ended: nothing to release any more
  EXPECT_EQ(h.log,
            (Log{"timer3=0", "timer4=0", "timer14=0", "stopSession", "read captured", "placeOutput",
                 "L1=转换GHO执行完成！", "percent=100", "hide", "sizesReport",
                 "box64:转换GHO执行完成！\r\n转换前大小:1.00MB\r\n转换后大小:0.50MB", "destroy"}));
  EXPECT_EQ(h.state.outcome, JobOutcome::Converted);
}

// A failed export releases no volume, since the first finishJob already did. It removes the made
// entries once and never places output. The box just before destroy names DISM when it never
// started.
TEST(FinishJob, AFailedExportNamesDismAndLeavesNothing) {
  for (CaptureOutcome outcome : {CaptureOutcome::Failed, CaptureOutcome::NeverStarted}) {
    Harness h;
    h.state.exportToEsd = true;
    startJob(h.job);
    finishJob(h.job);
    h.stages.outcome = outcome;
    h.log.clear();
    finishJob(h.job);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "releaseCacheVolume shown"), 0);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "removeMadeEntries"), 1);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "placeOutput"), 0);
    EXPECT_EQ(h.log[h.log.size() - 2],
              outcome == CaptureOutcome::Failed
                  ? "box16:操作执行错误,请重试！\r\n错误日志:C:\\DuDeraZebError.log"
                  : "box16:DISM未能启动,请查看错误日志！\r\n错误日志:C:\\DuDeraZebError.log");
    EXPECT_EQ(h.state.outcome, JobOutcome::CaptureFailed);
  }
}

// A cancel during the export has no volume left to release, so only the session and the made
// entries go.
TEST(CancelJob, DuringTheExportDismGoesAndSoDoBothFiles) {
  Harness h;
  h.state.exportToEsd = true;
  startJob(h.job);
  finishJob(h.job);
  h.log.clear();
  cancelJob(h.job);
  EXPECT_EQ(h.log, (Log{"timer3=0", "timer4=0", "timer14=0", "L2=正在取消转换...", "stopSession",
                        "removeMadeEntries", "hide", "box64:本次转换已取消！", "destroy"}));
  EXPECT_EQ(h.state.outcome, JobOutcome::Cancelled);
}

// finishJob runs on a fresh Harness here, without startJob. The exit-text line appears in the box
// only when toolExitText is non-empty. An ESD whose capture failed goes straight to this path with
// no export.
TEST(FinishJob, EveryFailureWritesTheLogRemovesThePartialOutputAndNamesTheLog) {
  struct Case {
    CaptureOutcome outcome;
    bool esd;  // a failed capture of an ESD is never exported
    const char* captured;
    const char* exitText;  // what the stages know of the tool's end
    const char* shown;
  } cases[] = {
      {CaptureOutcome::Failed, false, "[ 100% ] Capturing progress\r\nError: disk full\r\n",
       "ImageX退出代码:112",
       "box16:操作执行错误,请重试！\r\nImageX退出代码:112\r\n错误日志:C:\\DuDeraZebError.log"},
      {CaptureOutcome::Failed, false, "[ 100% ] Capturing progress\r\n", "",
       "box16:操作执行错误,请重试！\r\n错误日志:C:\\DuDeraZebError.log"},
      {CaptureOutcome::NeverStarted, false, "", "ImageX退出代码:9009",
       "box16:ImageX未能启动,请查看错误日志！\r\n错误日志:C:\\DuDeraZebError.log"},
      {CaptureOutcome::Failed, true, "[ 100% ] Capturing progress\r\nError: disk full\r\n",
       "ImageX退出代码:112",
       "box16:操作执行错误,请重试！\r\nImageX退出代码:112\r\n错误日志:C:\\DuDeraZebError.log"},
      {CaptureOutcome::NeverStarted, true, "", "",
       "box16:ImageX未能启动,请查看错误日志！\r\n错误日志:C:\\DuDeraZebError.log"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.state.exportToEsd = c.esd;
    h.stages.outcome = c.outcome;
    h.stages.exitText = c.exitText;
    h.view.captured = c.captured;
    finishJob(h.job);
    // The failure order is: hide, stage text, error log written from the captured text, made
    // entries removed, box, destroy.
    EXPECT_EQ(h.log, concat(FINISHING,
                            {
                                "hide",
                                "L1=操作执行错误！",
                                std::string("errorLog:") + c.captured,
                                "removeMadeEntries",
                                c.shown,
                                "destroy",
                            }))
        << (c.esd ? "ESD " : "WIM ") << c.shown;
    EXPECT_EQ(h.state.outcome, JobOutcome::CaptureFailed);
  }
}

// Even though toolExitText is set, the box names no exit code, only appendFailure's reason and the
// log path.
TEST(FinishJob, AnAppendThatCannotCompleteLeavesNothingAndSaysWhy) {
  for (bool esd : {false, true}) {
    Harness h;
    h.state.exportToEsd = esd;
    h.stages.appendCompletes = false;
    h.stages.appendWhy = "E:\\a.wim在转换期间被改动,未将其替换";
    h.stages.exitText = "ImageX退出代码:0";
    startJob(h.job);
    finishJob(h.job);
    // Judged once the last tool is done: after DISM's export for an ESD.
    EXPECT_EQ(h.stages.appendCompletions, esd ? 0 : 1) << esd;
    if (esd) finishJob(h.job);
    EXPECT_EQ(h.stages.appendCompletions, 1) << esd;
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "placeOutput"), 0);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "removeMadeEntries"), 1);
    // Not the tool's fault: no exit code named.
    EXPECT_EQ(h.log[h.log.size() - 2],
              "box16:追加镜像失败,原文件未被改动！\r\nE:\\a.wim在转换期间被改动,未将其替换"
              "\r\n错误日志:C:\\DuDeraZebError.log")
        << esd;
    EXPECT_EQ(h.state.outcome, JobOutcome::CaptureFailed);
  }
}

// On success, placeOutput comes before the stage text, then the bar goes to 100, the window is
// hidden, and the sizes report is shown.
TEST(FinishJob, SuccessReportsTheSizes) {
  Harness h;
  h.view.captured = "[ 100% ] Capturing progress\r\nIMAGEX-EXIT-CODE=0\r\n";
  finishJob(h.job);
  EXPECT_EQ(h.log, concat(FINISHING,
                          {
                              "placeOutput",
                              "L1=转换GHO执行完成！",
                              "percent=100",
                              "hide",
                              "sizesReport",
                              "box64:转换GHO执行完成！\r\n转换前大小:1.00MB\r\n转换后大小:0.50MB",
                              "destroy",
                          }));
  EXPECT_EQ(h.state.outcome, JobOutcome::Converted);
}

// When keptAt is set, a Warning box names both the output and where the result stays. Nothing is
// removed, no sizes report is made, and the outcome is CaptureFailed.
TEST(FinishJob, AResultWhosePlaceWasTakenStaysUnderItsOwnNameAndSaysWhere) {
  for (bool esd : {false, true}) {
    Harness h;
    h.state.exportToEsd = esd;
    h.state.outputPath = "D:\\out\\a.WIM";
    h.stages.keptAt = "D:\\out\\a.WIM.~0badf00d.wim";
    startJob(h.job);
    if (esd) finishJob(h.job);
    h.log.clear();
    finishJob(h.job);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "removeMadeEntries"), 0) << esd;
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "sizesReport"), 0) << esd;
    EXPECT_EQ(h.log[h.log.size() - 2],
              "box48:保存路径D:\\out\\a.WIM在转换期间被其他程序写入了文件,未将其覆盖！\r\n"
              "转换结果保存在:D:\\out\\a.WIM.~0badf00d.wim")
        << esd;
    // Not what was asked for: a batch must not take it for a conversion.
    EXPECT_EQ(h.state.outcome, JobOutcome::CaptureFailed) << esd;
  }
}

}  // namespace
}  // namespace job
