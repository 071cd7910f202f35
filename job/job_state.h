// The one conversion record of the process: the request, the tool and work
// paths, the intermediate results and the counters. Zero or empty at start and
// never reset between jobs.
#pragma once

#include <cstdint>

#include "util/text.h"

namespace job {

using text::Text;

// The start button stores it; the progress window's first activation starts a
// job only when it finds it.
constexpr int32_t LAUNCH_TOKEN = 13;

// Where a conversion stands, for the requests that come from outside it
// (cancel, the end of the session).
enum class JobPhase { Idle, Preparing, Restoring, Capturing, Exporting, Finishing };

// How the last job ended, known before its last message is shown. The cache
// volume counts with the restore, DISM's export with the capture.
enum class JobOutcome { None, Converted, RestoreFailed, CaptureFailed, Cancelled };

struct JobState {
  int32_t launchToken = 0;
  Text ghoPath;
  Text outputPath;
  // Set when the job is confirmed: the output is an ESD and the system's DISM
  // can export one; ImageX then captures into captureTarget, a WIM beside the
  // output, and DISM exports into exportTarget.
  bool exportToEsd = false;
  // The tools write under names of this run beside the output (runTag in
  // them); the finished file is renamed to the output's name, never over
  // anything standing there.
  Text runTag;
  Text captureTarget;
  Text exportTarget;
  // The output exists and takes the new image: the tools write into a copy
  // of it beside it (appendCopy), which replaces it once judged whole;
  // appendedIndex is then the new image's index in it.
  bool appendToOutput = false;
  Text appendCopy;
  uint32_t appendedIndex = 0;
  Text workDir;  // ends in a backslash
  Text diskPartPath;
  Text ghostPath;
  Text listerPath;
  Text imagexPath;
  Text dismPath;  // the system's Dism.exe, which turns a WIM into a real ESD
  Text vhdPath;
  Text cacheLetter;  // one letter, or empty when J..Z are all taken
  Text cacheRoot;
  Text ghostTarget;
  // What ImageX names the image, read from the restored system before the
  // capture (cleaned) or given on the command line: an empty name is the
  // fixed one, empty flags give no /flags.
  Text imageName;
  Text imageDescription;
  Text imageFlags;
  // The command line's /name, /description, /flags (cleaned): replace what
  // is read. Kept across jobs.
  Text requestedName;
  Text requestedDescription;
  Text requestedFlags;
  Text editionReport;         // the report's line on the edition found
  uintptr_t ghostWindow = 0;  // HWND of Ghost's main window, 0 for none
  int32_t elapsedSeconds = 0;
  int32_t spinnerCode = 0;
  JobPhase phase = JobPhase::Idle;
  bool cancelRequested = false;           // set by the user's Yes; cleared when a job starts
  JobOutcome outcome = JobOutcome::None;  // cleared when a job starts
};

// The process-wide record.
JobState& jobState();

}  // namespace job
