// Whole jobs through fakes: the exact order of texts, timers, messages and
// window actions is what the user sees, so each test compares the full log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "job/driver.h"

namespace job {
namespace {

using Log = std::vector<std::string>;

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

struct FakeView : ProgressView {
  Log& log;
  std::map<Label, Text> labels{{Label::透明标签2, "透明标签"}};
  Text captured;
  explicit FakeView(Log& l) : log(l) {}
  void setText(Label l, const Text& t) override {
    labels[l] = t;
    log.push_back(std::string(nameOf(l)) + "=" + t);
  }
  Text text(Label l) override { return labels[l]; }
  void setCaption(const Text& t) override { log.push_back("caption=" + t); }
  void hide() override { log.push_back("hide"); }
  void destroy() override { log.push_back("destroy"); }
  void setTimer(Timer t, int32_t ms) override {
    log.push_back("timer" + std::to_string(static_cast<int>(t)) + "=" + std::to_string(ms));
  }
  void setProgressPercent(int32_t p) override { log.push_back("percent=" + std::to_string(p)); }
  Text capturedText() override {
    log.push_back("read captured");
    return captured;
  }
};

struct FakeMessages : Messages {
  Log& log;
  explicit FakeMessages(Log& l) : log(l) {}
  void show(const Text& m, Icon icon) override {
    log.push_back("box" + std::to_string(static_cast<uint32_t>(icon)) + ":" + m);
  }
};

// Each stage logs what it sees of JobState, so reordering the driver's
// assignments shows up as well as reordering its calls.
struct FakeStages : Stages {
  Log& log;
  JobState& s;
  Text ghostOutput;
  FakeStages(Log& l, JobState& st) : log(l), s(st) {}
  void createCacheVolume() override {
    log.push_back("createCacheVolume");
    s.cacheLetter = "K";
  }
  void releaseCacheVolume(bool show) override {
    log.push_back(std::string("releaseCacheVolume ") + (show ? "shown" : "silent"));
  }
  Text ghostTargetOf(const Text& root) override {
    log.push_back("ghostTargetOf " + root + " cacheRoot=" + s.cacheRoot);
    return "2:1";
  }
  Text runRestore() override {
    log.push_back("runRestore dst=" + s.ghostTarget);
    return ghostOutput;
  }
  void startCapture() override { log.push_back("startCapture root=" + s.cacheRoot); }
  void stopSession() override { log.push_back("stopSession"); }
  void writeCaptureErrorLog(const Text& t) override { log.push_back("errorLog:" + t); }
  Text sizesReport() override {
    log.push_back("sizesReport");
    return "转换GHO执行完成！\r\n转换前大小:1.00MB\r\n转换后大小:0.50MB";
  }
};

struct Harness {
  Log log;
  JobState state;
  FakeView view{log};
  FakeMessages messages{log};
  FakeStages stages{log, state};
  Job job{state, view, messages, stages};
  Harness() {
    state.launchToken = LAUNCH_TOKEN;
    state.ghoPath = "D:\\镜像\\系统.GHO";
    state.outputPath = "E:\\out\\系统.WIM";
  }
};

const Log kPreparation = {
    "L2=正在一键转换Ghost镜像....",
    "caption=正在一键转换Ghost镜像....",
    "L3=文件位置:系统.GHO",
    "L4=保存路径:E:\\out\\系统.WIM",
    "L1=正在创建缓存分区,请稍后...",
    "createCacheVolume",
    "ghostTargetOf K:\\ cacheRoot=K:\\",
    "runRestore dst=2:1",
};

Log concat(Log a, const Log& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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

TEST(StartJob, GhostOutputFailsTheJobAndReleasesTheVolume) {
  Harness h;
  h.stages.ghostOutput = "Error: cannot open image\r\n";
  startJob(h.job);
  EXPECT_EQ(h.log,
            concat(kPreparation,
                   {
                       "hide",
                       "box16:操作执行错误,请重试！\r\n错误信息:\r\nError: cannot open image\r\n",
                       "L2=恢复所选镜像失败",
                       "releaseCacheVolume shown",
                       "destroy",
                   }));
}

TEST(StartJob, EmptyGhostOutputStartsTheCapture) {
  Harness h;
  startJob(h.job);
  EXPECT_EQ(h.log, concat(kPreparation, {"L2=恢复镜像完成,正在转换...", "startCapture root=K:\\"}));
}

TEST(StartJob, NoFreeLetterStillGoesOn) {
  Harness h;
  struct NoLetter : FakeStages {
    using FakeStages::FakeStages;
    void createCacheVolume() override { s.cacheLetter.clear(); }
  } stages(h.log, h.state);
  Job job{h.state, h.view, h.messages, stages};
  startJob(job);
  EXPECT_EQ(h.state.cacheRoot, ":\\");
  EXPECT_NE(std::find(h.log.begin(), h.log.end(), "ghostTargetOf :\\ cacheRoot=:\\"), h.log.end());
}

const Log kFinishing = {
    "timer3=0",
    "timer4=0",
    "timer14=0",
    "L2=转换GHO执行完成,正在处理...",
    "releaseCacheVolume shown",
    "stopSession",
    "read captured",
};

TEST(FinishJob, CapturedTextWithout100IsAFailure) {
  Harness h;
  h.view.captured = "[  42% ] Capturing progress\r\nError: disk full\r\n";
  finishJob(h.job);
  EXPECT_EQ(h.log, concat(kFinishing, {
                                          "hide",
                                          "L1=操作执行错误！",
                                          "errorLog:" + h.view.captured,
                                          "box16:操作执行错误,请重试！",
                                          "destroy",
                                      }));
}

TEST(FinishJob, CapturedTextWith100ReportsTheSizes) {
  Harness h;
  // "100%" in an early line, followed by an error, still counts as success.
  h.view.captured = "[ 100% ] Capturing progress\r\nError: something\r\n";
  finishJob(h.job);
  EXPECT_EQ(h.log, concat(kFinishing,
                          {
                              "L1=转换GHO执行完成！",
                              "percent=100",
                              "hide",
                              "sizesReport",
                              "box64:转换GHO执行完成！\r\n转换前大小:1.00MB\r\n转换后大小:0.50MB",
                              "destroy",
                          }));
}

TEST(FinishJob, EmptyCapturedTextStallsWithoutMessage) {
  Harness h;
  finishJob(h.job);
  EXPECT_EQ(h.log, kFinishing);
  EXPECT_EQ(h.view.labels[Label::透明标签2], "转换GHO执行完成,正在处理...");
}

TEST(CaptureResult, Classification) {
  struct Case {
    const char* captured;
    CaptureResult expected;
  } cases[] = {
      {"", CaptureResult::Empty},
      {"100%", CaptureResult::Succeeded},
      {"x\r\n[ 100% ] Capturing progress\r\nERROR\r\n", CaptureResult::Succeeded},
      {"[  99% ] Capturing progress\r\n", CaptureResult::Failed},
      {"10 0%", CaptureResult::Failed},
      {"\r\n", CaptureResult::Failed},
  };
  for (const Case& c : cases) EXPECT_EQ(captureResult(c.captured), c.expected) << c.captured;
}

}  // namespace
}  // namespace job
