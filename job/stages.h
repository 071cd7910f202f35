// The three stages of a conversion (cache volume, Ghost restore, capture) and
// the tick handlers of the progress window's job timers, written against the
// System and ProgressView interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "job/append_step.h"
#include "job/disk_names.h"
#include "job/driver.h"
#include "job/made_entries.h"
#include "job/system.h"
#include "job/tool_commands.h"
#include "job/tool_output.h"

namespace job {

// Letters DiskPart may be asked for, in order.
extern const char* const cacheLetterCandidates[17];

// ImageX must show up within this many ticks of 时钟14 (500 ms each) after
// the command was typed; until then its absence does not end the capture.
constexpr int32_t IMAGEX_START_GRACE_TICKS = 20;

// How often the cache volume's release runs DiskPart's detach while it fails
// and the VHD is there.
constexpr int32_t DETACH_ATTEMPTS = 3;

// Once asked, cmd.exe prints ImageX's exit code within this many ticks; a
// session that died meanwhile never does.
constexpr int32_t EXIT_CODE_GRACE_TICKS = 6;

// What the job knows when it judges a capture (or the export after it).
struct CaptureFacts {
  Text captured;
  bool hundredSeen = false;  // a progress tick read 100 (the text may have been emptied since)
  bool imagexSeen = false;   // the session's interpreter was seen to start ImageX
  bool sessionFailed = false;
  int64_t outputSize = -1;  // -1: no output file
  Text outputHead;          // its first bytes
  Text doneText = "100%";   // what the tool prints at its end: ImageX "100%", DISM "100.0%"
  // Read from the tool's own process; without it, cmd.exe's answer counts.
  std::optional<int64_t> exitCode = std::nullopt;
};
CaptureOutcome judgeCapture(const CaptureFacts& facts);
// The first eight bytes of every WIM (and ESD) file.
bool startsWithWimMagic(const Text& head);

class JobStages : public Stages {
 public:
  JobStages(JobState& state, ProgressView& view, System& system)
      : s_(state), view_(view), sys_(system), made_(system), append_(state, system, made_) {}

  Text firstFreeLetter();
  Text cacheScriptPath() const { return s_.workDir + DISKPART_SCRIPT_NAME; }

  Text removeLeftoverVolume() override;
  Text createCacheVolume() override;
  Text preparationFailure() override { return failure_; }
  bool cacheVolumeReady() override;
  void releaseCacheVolume(bool showStatus) override;
  Text ghostTargetOf(const Text& root) override;
  RunResult runRestore() override;
  void endRunningTool() override;
  void startCapture() override;
  void startExport() override;
  void stopSession() override;
  CaptureOutcome captureOutcome(const Text& captured) override;
  Text writeCaptureErrorLog(const Text& captured) override;
  Text toolExitText() override;
  Text placeOutput() override;
  bool completeAppend() override;
  Text appendFailure() override { return append_.failure(); }
  void removeMadeEntries() override;
  Text sizesReport() override;

  // Tick handlers.
  void ghostWindowTick();
  void ghostProgressTick();
  void captureProgressTick();
  void captureCompletionTick(Job& job);
  // The session has news (a process of it ended, output came): the step of
  // captureCompletionTick, at once, without counting as a tick of the graces.
  void sessionNews(Job& job);

 private:
  JobState& s_;
  ProgressView& view_;
  System& sys_;
  MadeEntries made_;
  AppendStep append_;
  // Starts the tool line in the console session, with both timers.
  void startSessionTool(const SessionLine& line, const Text& program);
  void checkCaptureEnd(Job& job, bool tick);
  // The file the running tool writes, noted as the run's once it exists.
  const Text& toolFile() const;
  void noteToolFile();
  // Writes DiskPart's script, runs it and lets the script go; false when the
  // script could not be made (DiskPart then does not run).
  bool runDiskPart(const Text& script, RunResult& result);
  // The VHD's folder, made for this job: sets vhdPath; returns why it
  // cannot be made, or the empty text.
  Text makeVhdFolder();
  void releaseVhdFolders();
  // Name, description and edition from the restored system's SOFTWARE hive,
  // unless the command line gave them.
  void readImageIdentity();
  // Why the drive ("D:") cannot hold the VHD, or empty.
  Text hostFault(const Text& drive);
  // Why the lister's line of the cache letter may not be this job's volume,
  // or empty when its label, the letter's label and disk agree.
  Text cacheVolumeDoubt(const ListerLine& line, const Text& root);

  Text failure_;                   // why the preparation stopped
  Text cacheLabel_;                // the label DiskPart gives this job's volume
  std::optional<Text> listing_;    // the lister's output, taken with the creation
  Text ownVhdFolder_;              // the program's own folder holding the VHD
  Text ownVhdId_;                  // and its id, as recorded
  std::vector<Text> heldFolders_;  // held until the VHD has gone

  Text toolProgram_;           // the program the tool line starts
  bool exporting_ = false;     // the tool is DISM
  bool outputPlaced_ = false;  // the finished file is the user's
  bool imagexSeen_ = false;
  bool exitCodeAsked_ = false;
  bool hundredSeen_ = false;
  bool sessionFailed_ = false;
  std::optional<int64_t> toolExitCode_;    // read from the tool's process
  std::optional<int64_t> judgedExitCode_;  // the one the last judgement went by
  int32_t ticksWithoutImagex_ = 0;
  int32_t ticksAfterImagex_ = 0;
};

}  // namespace job
