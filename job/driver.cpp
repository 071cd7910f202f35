#include "job/driver.h"

namespace job {

CaptureResult captureResult(const Text& captured) {
  if (captured.empty()) return CaptureResult::Empty;
  if (text::find(captured, "100%", 1, true) != -1) return CaptureResult::Succeeded;
  return CaptureResult::Failed;
}

void startJob(Job& job) {
  JobState& s = job.state;
  ProgressView& view = job.view;
  if (s.launchToken != LAUNCH_TOKEN) return;

  view.setText(Label::透明标签2, "正在一键转换Ghost镜像....");
  view.setCaption(view.text(Label::透明标签2));
  view.setText(Label::透明标签3, "文件位置:" + text::fileNameOf(s.ghoPath));
  view.setText(Label::透明标签4, "保存路径:" + s.outputPath);

  view.setText(Label::透明标签1, "正在创建缓存分区,请稍后...");
  job.stages.createCacheVolume();
  // With every letter taken cacheLetter is empty and the root is ":\"; the
  // lookup then finds nothing and Ghost reports the failure.
  s.cacheRoot = text::left(s.cacheLetter, 1) + ":\\";
  s.ghostTarget = job.stages.ghostTargetOf(s.cacheLetter + ":\\");

  const Text ghostOutput = job.stages.runRestore();
  if (ghostOutput.empty()) {
    view.setText(Label::透明标签2, "恢复镜像完成,正在转换...");
    job.stages.startCapture();
    return;
  }

  view.hide();
  job.messages.show("操作执行错误,请重试！\r\n错误信息:\r\n" + ghostOutput, Icon::Error);
  view.setText(Label::透明标签2, "恢复所选镜像失败");
  job.stages.releaseCacheVolume(true);
  view.destroy();
}

void finishJob(Job& job) {
  ProgressView& view = job.view;
  // Both capture timers stop before the first wait, so neither handler runs
  // again while the volume is released.
  view.setTimer(Timer::时钟3, 0);
  view.setTimer(Timer::时钟4, 0);
  view.setTimer(Timer::时钟14, 0);
  view.setText(Label::透明标签2, "转换GHO执行完成,正在处理...");
  job.stages.releaseCacheVolume(true);
  job.stages.stopSession();

  const Text captured = view.capturedText();
  switch (captureResult(captured)) {
    case CaptureResult::Empty:
      return;  // stalled: the window stays with its last texts
    case CaptureResult::Failed:
      view.hide();
      view.setText(Label::透明标签1, "操作执行错误！");
      job.stages.writeCaptureErrorLog(captured);
      job.messages.show("操作执行错误,请重试！", Icon::Error);
      view.destroy();
      return;
    case CaptureResult::Succeeded:
      view.setText(Label::透明标签1, "转换GHO执行完成！");
      view.setProgressPercent(100);
      view.hide();
      job.messages.show(job.stages.sizesReport(), Icon::Information);
      view.destroy();
      return;
  }
}

}  // namespace job
