// What the job gives each tool: DiskPart's scripts and the command lines of
// Ghost, ImageX and DISM, and the line that asks cmd.exe for an exit code.
#pragma once

#include <cstdint>
#include <vector>

#include "job/job_state.h"
#include "job/system.h"

namespace job {

// Creates the expandable VHD, attaches it and gives its one NTFS partition
// the label and the letter.
Text creationScript(const Text& qualifiedVhd, const Text& letter, int64_t maximumMB,
                    const Text& label);
// The cache volume's label for one job: "G2W" and 16 hexadecimal digits of a
// number no other job had (19 characters: within NTFS's 32 and the lister's
// 25, ASCII only, so every code page and the lister's space removal keep it).
Text cacheVolumeLabel(uint64_t uniqueNumber);
Text detachScript(const Text& qualifiedVhd);
// Detaches whatever disk the file is, attached or not.
Text leftoverDetachScript(const Text& qualifiedVhd);

Text ghostCommandLine(const JobState& s);
// What Ghost gets after its own path, started directly.
Text ghostArguments(const JobState& s);
// The image's name when the restored system gives none.
extern const char DEFAULT_IMAGE_NAME[];
// Into captureTarget when one is set (the WIM an ESD is exported from, or
// the copy a WIM image is appended to), else into the output.
Text imagexCommandLine(const JobState& s);
Text dismCommandLine(const JobState& s);

// The line typed into the console session for ImageX or DISM, and the
// variables the interpreter must hold when it starts. The line is ASCII
// whatever the paths and names hold: each quoted value with a non-ASCII byte
// is typed as "%NAME%" and carried in the interpreter's environment (UTF-16),
// which cmd.exe expands from its wide block, so the tool gets the value intact
// on any code page. Expanded, the line is imagexCommandLine/dismCommandLine.
// The value is expanded once and never scanned again for %; inside the quotes
// & ( ) ^ stay literal (values never hold '"' or '%').
//
// The variables, fixed:
//   G2W_TARGET       the file ImageX or DISM writes
//   G2W_NAME         the image's name
//   G2W_DESCRIPTION  the image's description
//   G2W_FLAGS        the edition given to /flags
//   G2W_SOURCE       the WIM DISM exports from
struct SessionLine {
  Text typed;
  std::vector<SessionVariable> variables;
};
SessionLine imagexSessionLine(const JobState& s);
SessionLine dismSessionLine(const JobState& s);

// The line typed once ImageX has ended: cmd.exe prints CAPTURE_EXIT_MARKER
// followed by ImageX's exit code.
Text exitCodeLine();

}  // namespace job
