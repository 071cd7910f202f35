// What the job gives each tool: DiskPart's scripts and the command lines of
// Ghost, ImageX and DISM, and the line that asks cmd.exe for an exit code.
#pragma once

#include <cstdint>

#include "job/job_state.h"

namespace job {

// Creates the expandable VHD, attaches it and gives its one NTFS partition
// the letter.
Text creationScript(const Text& qualifiedVhd, const Text& letter, int64_t maximumMB);
Text detachScript(const Text& qualifiedVhd);
// Detaches whatever disk the file is, attached or not.
Text leftoverDetachScript(const Text& qualifiedVhd);

Text ghostCommandLine(const JobState& s);
// The image's name when the restored system gives none.
extern const char DEFAULT_IMAGE_NAME[];
// Into captureTarget when one is set (the WIM an ESD is exported from, or
// the copy a WIM image is appended to), else into the output.
Text imagexCommandLine(const JobState& s);
Text dismCommandLine(const JobState& s);

// The line typed once ImageX has ended: cmd.exe prints CAPTURE_EXIT_MARKER
// followed by ImageX's exit code.
Text exitCodeLine();

}  // namespace job
