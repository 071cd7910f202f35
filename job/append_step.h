// An image added to an output that exists, never risking it: the original is
// held (read shared, nothing else) from its copy until the swap; the tools
// write into the copy, a file of the run's beside it; the copy replaces the
// original only once judged whole, and only while the original is still the
// file it was. Anything else leaves the original as it was and the copy to
// the run's removal.
#pragma once

#include <cstdint>

#include "job/job_state.h"
#include "job/made_entries.h"
#include "job/system.h"
#include "job/wim_file.h"

namespace job {

class AppendStep {
 public:
  AppendStep(JobState& state, System& system, MadeEntries& made)
      : s_(state), sys_(system), made_(made) {}

  // Holds the original, copies it into appendCopy (noted as the run's at
  // once) and makes the image's name one the file does not hold yet. False
  // with failure() set.
  bool prepare();
  // Judges the copy, lets the original go, checks it unchanged and swaps the
  // copy in; sets appendedIndex. False with failure() set.
  bool complete();
  // Lets the original go (a failure, a cancel); the copy is the run's to remove.
  void release();
  const Text& failure() const { return failure_; }

 private:
  bool fail(const Text& why);
  JobState& s_;
  System& sys_;
  MadeEntries& made_;
  bool held_ = false;
  FileFacts heldFacts_;
  WimFacts before_;
  Text failure_;
};

// "\r\n已追加为第2个镜像", the report's line after an append; empty without one.
Text appendReportLine(uint32_t index);

}  // namespace job
