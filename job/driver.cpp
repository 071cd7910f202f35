#include "job/driver.h"

#include <string>

namespace job {

Text restoreFailureText(const RunResult& ghost) {
  if (!ghost.output.empty()) return ghost.output;
  if (!ghost.started) return "Ghost未能启动";
  // Ghost ending early without a word (killed, crashed) is known only by this.
  if (ghost.exitCode != 0) return "Ghost异常退出,退出代码:" + std::to_string(ghost.exitCode);
  return "";
}

namespace {

// The window goes before the message; the volume is released after it.
void failBeforeCapture(Job& job, const Text& message, const Text& status) {
  job.state.phase = JobPhase::Idle;
  job.state.outcome = JobOutcome::RestoreFailed;
  job.view.hide();
  job.messages.show(message, Icon::Error);
  job.view.setText(Label::透明标签2, status);
  job.stages.releaseCacheVolume(true);
  job.view.destroy();
}

// Everything the job made is gone before the user hears of the cancel.
void reportCancelled(Job& job) {
  job.state.phase = JobPhase::Idle;
  job.state.outcome = JobOutcome::Cancelled;
  job.view.hide();
  job.messages.show("本次转换已取消！", Icon::Information);
  job.view.destroy();
}

void cancelBeforeCapture(Job& job) {
  job.view.setText(Label::透明标签2, "正在取消转换...");
  job.stages.releaseCacheVolume(true);
  reportCancelled(job);
}

void stopCaptureTimers(ProgressView& view) {
  view.setTimer(Timer::时钟3, 0);
  view.setTimer(Timer::时钟4, 0);
  view.setTimer(Timer::时钟14, 0);
}

}  // namespace

void startJob(Job& job) {
  JobState& s = job.state;
  ProgressView& view = job.view;
  if (s.launchToken != LAUNCH_TOKEN) return;
  s.phase = JobPhase::Preparing;
  s.cancelRequested = false;
  s.outcome = JobOutcome::None;

  view.setText(Label::透明标签2, "正在一键转换Ghost镜像....");
  view.setCaption(view.text(Label::透明标签2));
  view.setText(Label::透明标签3, "文件位置:" + text::fileNameOf(s.ghoPath));
  view.setText(Label::透明标签4, "保存路径:" + s.outputPath);

  view.setText(Label::透明标签1, "正在创建缓存分区,请稍后...");
  // A run that was killed or crashed may have left its disk attached: DiskPart
  // would refuse to create the file again.
  const Text leftover = job.stages.removeLeftoverVolume();
  if (!leftover.empty()) {
    s.phase = JobPhase::Idle;
    s.outcome = JobOutcome::RestoreFailed;
    view.hide();
    job.messages.show("无法删除上次留下的缓存分区文件,它可能正被其他程序使用:\r\n" + leftover,
                      Icon::Error);
    view.setText(Label::透明标签2, "创建缓存分区失败");
    view.destroy();
    return;
  }
  const Text diskPartOutput = job.stages.createCacheVolume();
  s.cacheRoot = text::left(s.cacheLetter, 1) + ":\\";
  s.ghostTarget.clear();
  // Ghost runs with -sure: without the new volume and its own designation it
  // would be sent to whatever partition an empty or stale target names.
  if (!s.cacheLetter.empty() && job.stages.cacheVolumeReady()) {
    s.ghostTarget = job.stages.ghostTargetOf(s.cacheLetter + ":\\");
  }
  if (s.cancelRequested) return cancelBeforeCapture(job);
  if (s.ghostTarget.empty()) {
    const Text why = job.stages.preparationFailure();
    failBeforeCapture(job,
                      "创建缓存分区失败！\r\n错误信息:\r\n" + (why.empty() ? diskPartOutput : why),
                      "创建缓存分区失败");
    return;
  }

  s.phase = JobPhase::Restoring;
  const Text failure = restoreFailureText(job.stages.runRestore());
  // Ended by the user: Ghost's exit code says nothing about the image.
  if (s.cancelRequested) return cancelBeforeCapture(job);
  if (failure.empty()) {
    view.setText(Label::透明标签2, "恢复镜像完成,正在转换...");
    s.phase = JobPhase::Capturing;
    job.stages.startCapture();
    return;
  }
  failBeforeCapture(job, "操作执行错误,请重试！\r\n错误信息:\r\n" + failure, "恢复所选镜像失败");
}

void finishJob(Job& job) {
  JobState& s = job.state;
  ProgressView& view = job.view;
  const bool exported = s.phase == JobPhase::Exporting;
  s.phase = JobPhase::Finishing;
  // Both capture timers stop before the first wait, so neither handler runs
  // again while the volume is released.
  stopCaptureTimers(view);
  if (!exported) {
    view.setText(Label::透明标签2, "转换GHO执行完成,正在处理...");
    job.stages.releaseCacheVolume(true);
  }
  job.stages.stopSession();

  const Text captured = view.capturedText();
  CaptureOutcome outcome = job.stages.captureOutcome(captured);
  if (outcome == CaptureOutcome::Succeeded && !exported && s.exportToEsd) {
    s.phase = JobPhase::Exporting;
    job.stages.startExport();
    return;
  }
  s.phase = JobPhase::Idle;
  if (outcome == CaptureOutcome::Succeeded && !job.stages.completeAppend()) {
    outcome = CaptureOutcome::Failed;
  }
  if (outcome == CaptureOutcome::Succeeded) {
    const Text keptAt = job.stages.placeOutput();
    if (keptAt.empty()) {
      s.outcome = JobOutcome::Converted;
      view.setText(Label::透明标签1, "转换GHO执行完成！");
      view.setProgressPercent(100);
      view.hide();
      job.messages.show(job.stages.sizesReport(), Icon::Information);
      view.destroy();
      return;
    }
    // Another program wrote a file at the output's place meanwhile: it stays
    // as it is, and the result under the run's name.
    s.outcome = JobOutcome::CaptureFailed;
    view.setText(Label::透明标签1, "转换GHO执行完成,但保存路径已被占用");
    view.hide();
    job.messages.show("保存路径" + s.outputPath +
                          "在转换期间被其他程序写入了文件,未将其覆盖！\r\n" +
                          "转换结果保存在:" + keptAt,
                      Icon::Warning);
    view.destroy();
    return;
  }
  s.outcome = JobOutcome::CaptureFailed;
  view.hide();
  view.setText(Label::透明标签1, "操作执行错误！");
  const Text log = job.stages.writeCaptureErrorLog(captured);
  // A retry to the same path would be refused while a half-written file
  // stands there.
  job.stages.removeMadeEntries();
  // An append that could not be prepared or completed: the tools are not
  // to blame, and the file appended to stays as it was.
  const Text appendWhy = job.stages.appendFailure();
  const Text what = !appendWhy.empty() ? "追加镜像失败,原文件未被改动！\r\n" + appendWhy
                    : outcome != CaptureOutcome::NeverStarted ? "操作执行错误,请重试！"
                    : exported ? "DISM未能启动,请查看错误日志！"
                               : "ImageX未能启动,请查看错误日志！";
  // Which tool failed, and how: the log holds what it printed.
  const Text exitText =
      outcome == CaptureOutcome::Failed && appendWhy.empty() ? job.stages.toolExitText() : Text();
  job.messages.show(what + (exitText.empty() ? "" : "\r\n" + exitText) + "\r\n错误日志:" + log,
                    Icon::Error);
  view.destroy();
}

bool cancellable(const JobState& s) {
  return s.phase == JobPhase::Preparing || s.phase == JobPhase::Restoring ||
         s.phase == JobPhase::Capturing || s.phase == JobPhase::Exporting;
}

void cancelJob(Job& job) {
  JobState& s = job.state;
  if (!cancellable(s) || s.cancelRequested) return;
  s.cancelRequested = true;
  switch (s.phase) {
    case JobPhase::Preparing:
      // DiskPart is never cut off halfway; the job stops once it returns.
      return;
    case JobPhase::Restoring:
      job.stages.endRunningTool();
      return;
    case JobPhase::Capturing:
    case JobPhase::Exporting: {
      const bool capturing = s.phase == JobPhase::Capturing;
      s.phase = JobPhase::Finishing;
      stopCaptureTimers(job.view);
      job.view.setText(Label::透明标签2, "正在取消转换...");
      // ImageX first: the volume cannot go while it reads it. The export
      // runs after the volume has gone.
      job.stages.stopSession();
      if (capturing) job.stages.releaseCacheVolume(true);
      job.stages.removeMadeEntries();
      reportCancelled(job);
      return;
    }
    default:
      return;
  }
}

void abandonJob(Job& job) {
  JobState& s = job.state;
  if (s.phase == JobPhase::Idle) return;
  s.cancelRequested = true;
  s.outcome = JobOutcome::Cancelled;
  s.phase = JobPhase::Idle;
  stopCaptureTimers(job.view);
  job.stages.endRunningTool();
  job.stages.stopSession();
  job.stages.releaseCacheVolume(false);
  job.stages.removeMadeEntries();
}

}  // namespace job
