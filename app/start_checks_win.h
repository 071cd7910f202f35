// The checks of a request before its job starts, shared by the start button
// and the command line: the paths, a tool of an earlier run still at work,
// the host drive's and the output drive's space, and whether DISM can make
// the ESD.
#pragma once

#include "job/job_state.h"
#include "job/system.h"

namespace app {

using text::Text;

// Why the Ghost image's path cannot be used; empty when it can.
Text ghoPathRefusal(const Text& gho);

struct OutputCheck {
  Text refusal;  // why the job may not start; empty when it may
  // The output's drive is FAT32 and the image may give a file above 4 GiB.
  bool mayExceedFat32 = false;
  // The output's drive may lack room for the result: what to tell the user;
  // empty when it has room.
  Text roomWarning;
  bool esd = false;
  // The system's DISM can export a real ESD (solid LZMS).
  bool exportToEsd = false;
  // The output exists: refused unless appending was asked; then the image
  // goes into it (append).
  bool outputExists = false;
  bool append = false;
};
// The checks after the image's own: output is the path, not empty, with its
// extension. With mayAppend an output that exists takes the image, when its
// form fits and its drive has room for a copy of it and the image.
OutputCheck checkOutput(job::System& system, const job::JobState& state, const Text& gho,
                        const Text& output, bool mayAppend = false);

// The warning a FAT32 output drive gives, and the confirmation of the start.
extern const char FAT32_WARNING[];
Text confirmationQuestion(const OutputCheck& check);
// Asked when the chosen output exists; No keeps the refusal.
extern const char APPEND_QUESTION[];
// What the confirmation says beyond its question when DISM cannot export.
extern const char LZX_ESD_NOTE[];

// Hands a checked request to the job; a progress window's first activation
// then starts it. The paths become absolute: the job changes the current
// directory before it uses them.
void prepareJob(job::JobState& state, const Text& gho, const Text& output, bool exportToEsd,
                bool append = false);

}  // namespace app
