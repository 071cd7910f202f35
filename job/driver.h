// Carries one conversion from the progress window's first activation to the
// final report. startJob runs the preparation and the Ghost restore nested in
// that activation; finishJob runs in the tick that finds ImageX gone.
#pragma once

#include <cstdint>

#include "job/job_state.h"
#include "job/system.h"

namespace job {

// Labels and job timers of the progress window, by their layout names.
enum class Label {
  透明标签1,  // stage text: what the job does now, then its outcome
  透明标签2,  // main status line and caption: percentages, the stage reached
  透明标签3,  // "文件位置:" and the image's file name
  透明标签4,  // "保存路径:" and the output path
};
// Timer ids are the numbers of their names.
enum class Timer {
  时钟1 = 1,    // finds Ghost's window by its process and minimises it
  时钟2 = 2,    // reads Ghost's percentage from its window title
  时钟3 = 3,    // the elapsed clock, once a second
  时钟4 = 4,    // reads ImageX's (and DISM's) percentage from the captured text
  时钟14 = 14,  // notices the end of the capture (and of the export)
};

// Message box icons (MB_ICON* values); every box is titled "提示", has no owner
// and is task-modal.
enum class Icon : uint32_t { Error = 16, Warning = 48, YesNoWarning = 52, Information = 64 };

// What the job needs of the progress window.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void setText(Label label, const Text& t) = 0;
  virtual Text text(Label label) = 0;
  virtual void setCaption(const Text& t) = 0;
  virtual void hide() = 0;
  virtual void destroy() = 0;
  // 0 stops the timer; the same period again leaves a running countdown alone.
  virtual void setTimer(Timer timer, int32_t periodMs) = 0;
  virtual void setProgressPercent(int32_t percent) = 0;
  // The content of the hidden collector 编辑框2.
  virtual Text capturedText() = 0;
};

class Messages {
 public:
  virtual ~Messages() = default;
  virtual void show(const Text& message, Icon icon) = 0;
};

// How a capture ended. NeverStarted: ImageX never ran (the session printed
// nothing, or the interpreter could not start it).
enum class CaptureOutcome { Succeeded, Failed, NeverStarted };

// The restore's failure as the message shows it after "错误信息:": Ghost's
// output when it printed anything, else why it ended badly; empty when Ghost
// printed nothing and exited with 0.
Text restoreFailureText(const RunResult& ghost);

// The stages of the job: cache volume, Ghost restore, capture.
class Stages {
 public:
  virtual ~Stages() = default;
  // Detaches and deletes a VHD an earlier run left in a VHD folder of the
  // program's own, on any fixed drive; returns the path of one that stays,
  // or the empty text.
  virtual Text removeLeftoverVolume() = 0;
  // Sets cacheLetter and vhdPath, the VHD in a folder of the program's own;
  // returns what DiskPart printed.
  virtual Text createCacheVolume() = 0;
  // Why the cache volume or the lister was stopped before its tool ran (a
  // folder or file of the program's own could not be made); empty otherwise.
  virtual Text preparationFailure() = 0;
  // The cache letter is a fixed drive now.
  virtual bool cacheVolumeReady() = 0;
  virtual void releaseCacheVolume(bool showStatus) = 0;  // status in 透明标签1
  virtual Text ghostTargetOf(const Text& root) = 0;
  virtual RunResult runRestore() = 0;
  // Ends the tool of the captured run in progress (Ghost) by the handles this
  // job holds; its run then returns.
  virtual void endRunningTool() = 0;
  virtual void startCapture() = 0;
  // DISM exports the captured WIM to the output as an ESD.
  virtual void startExport() = 0;
  virtual void stopSession() = 0;
  virtual CaptureOutcome captureOutcome(const Text& captured) = 0;
  // Returns the log's path.
  virtual Text writeCaptureErrorLog(const Text& captured) = 0;
  // The judged tool and its exit code ("ImageX退出代码:3"), once a capture
  // or export was judged; empty when no code could be read.
  virtual Text toolExitText() = 0;
  // Once the capture (and the export) succeeded: renames the finished file
  // to the output's name and removes the WIM an export came from. Returns
  // where the result stays when something else stands at the output's place
  // (never replaced), else the empty text.
  virtual Text placeOutput() = 0;
  // When the image goes into an output that exists: judges the copy the
  // tools wrote into and puts it in the original's place. False when the
  // original stays as it was; appendFailure() then says why.
  virtual bool completeAppend() = 0;
  // Why an append could not be prepared or completed; empty otherwise.
  virtual Text appendFailure() = 0;
  // Removes what the run made (the tools' files, the output's folders), each
  // only while it is still the entry the run made; folders only when empty.
  virtual void removeMadeEntries() = 0;
  virtual Text sizesReport() = 0;
};

struct Job {
  JobState& state;
  ProgressView& view;
  Messages& messages;
  Stages& stages;
};

void startJob(Job& job);
void finishJob(Job& job);

// Whether a cancel request can still stop the job (not while it finishes).
bool cancellable(const JobState& state);
// The user confirmed a cancel. While DiskPart or the lister runs the job
// stops once it returns; Ghost is ended and the job stops when its run
// returns; a capture is ended here: ImageX, the cache volume, the files the
// run made, the report, the window.
void cancelJob(Job& job);
// The session ends and the process with it: tools ended, cache volume and
// what the run made removed, no message, nothing waits for a user.
void abandonJob(Job& job);

}  // namespace job
