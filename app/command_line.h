// The unattended mode's pure parts: its arguments, where each image's output
// goes, the exit code of a run and the pace of its progress lines. No Win32
// here, so they are tested natively.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "job/job_state.h"
#include "util/text.h"

namespace app {

using text::Text;

enum class OutputFormat { Wim, Esd };

struct CommandLine {
  bool help = false;   // /? (nothing else is looked at then)
  bool quiet = false;  // no progress window
  std::vector<Text> images;
  Text output;     // /out: one image
  Text outputDir;  // /outdir: any number of images
  std::optional<OutputFormat> format;
};

struct ParsedCommandLine {
  CommandLine args;
  Text error;  // what is wrong, one line; empty when the arguments hold
};

// Switches in any case, each value the next argument: /gho (repeatable),
// /out, /outdir, /format wim|esd, /quiet, /?.
ParsedCommandLine parseCommandLine(const std::vector<Text>& argv);

// The usage text of /? and of bad arguments, lines ended by CR LF.
Text usageText();

// The output of one image: /out with the extension of /format (as the format
// list sets it), or /outdir\<image name>.<format>. Without /format the
// format is the output's own extension, else WIM.
Text outputPathFor(const CommandLine& args, const Text& image);
OutputFormat formatOf(const CommandLine& args, const Text& output);

// Exit codes of the unattended mode.
enum class ExitCode : int {
  Converted = 0,
  BadArguments = 1,
  Refused = 2,        // a start-up or path check
  RestoreFailed = 3,  // the cache volume or Ghost
  CaptureFailed = 4,  // ImageX or DISM
  Cancelled = 5,
};
// With several images the highest code of any; Converted for none.
ExitCode combinedExitCode(const std::vector<ExitCode>& codes);
// One image's code from how its job ended. A job whose window went before it
// ended (the session ended, say) counts as cancelled after a stop request,
// else as a failed restore.
ExitCode exitCodeOf(job::JobOutcome outcome, bool stopRequested);

// Progress lines at most one a second: a status is printed when it differs
// from the last printed one and a second has gone since that; a status held
// back is printed by flush().
class ProgressLines {
 public:
  // The line to print now, if any.
  std::optional<Text> status(const Text& status, int64_t nowMs);
  // The last status held back, if any.
  std::optional<Text> flush();

 private:
  Text printed_;
  Text pending_;
  bool anyPrinted_ = false;
  int64_t printedAtMs_ = 0;
};

}  // namespace app
