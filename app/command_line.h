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
  // /append: an output that exists takes the image; several /gho may then
  // share one /out.
  bool append = false;
  std::vector<Text> images;
  Text output;     // /out: one image
  Text outputDir;  // /outdir: any number of images
  std::optional<OutputFormat> format;
  // /name, /description, /flags, cleaned as values read from a hive are:
  // replace what the restored system says.
  Text imageName;
  Text imageDescription;
  Text imageFlags;
};

struct ParsedCommandLine {
  CommandLine args;
  Text error;  // what is wrong, one line; empty when the arguments hold
};

// Switches in any case, each value the next argument: /gho (repeatable),
// /out, /outdir, /format wim|esd, /name, /description, /flags, /append,
// /quiet, /?.
ParsedCommandLine parseCommandLine(const std::vector<Text>& argv);

// The usage text of /? and of bad arguments, lines ended by CR LF.
Text usageText();

// A path as users type it, with '/' as the separator ('/' is never a GBK
// trail byte); a value that starts with '/' is a switch and never gets here.
Text withBackslashes(const Text& path);
// Whether the path ends with a backslash: a folder, not a file's name.
bool endsWithBackslash(const Text& path);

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

// The percentage of a tool's progress status ("正在恢复镜像,已完成 23%",
// "正在导出ESD,已完成 12.5%"), or nothing for a stage's own line.
std::optional<double> progressPercent(const Text& status);

// What a conversion prints of its progress. Every stage's line is printed.
// The tools' percentages go on one line that "\r" rewrites where the output
// is a console (inPlace), and as a line each time a new tenth is reached
// where it is a file or a pipe. Each line starts with the clock given (the
// time of day, "[09:41:07] "), or with nothing when it is empty.
class ProgressLines {
 public:
  explicit ProgressLines(bool inPlace) : inPlace_(inPlace) {}
  // What to write for a new status; empty when nothing is to be written.
  Text status(const Text& status, const Text& clock);
  // Ends a line written in place; written before anything else is.
  Text finish();

 private:
  bool inPlace_;
  Text last_;
  Text percentStage_;  // the text before a percentage, for the tenths
  int lastTenth_ = -1;
  size_t openLength_ = 0;  // the line in place, 0 when there is none
};

}  // namespace app
