// What the job reads from each tool's output: one pure parser per tool, so a
// tick handler only shows what its parser found.
#pragma once

#include <cstdint>
#include <optional>

#include "util/text.h"

namespace job {

using text::Text;

// Ghost's restore percentage from its window title ("… - 42%"): the text
// between "- " and "%", spaces kept; empty when the title holds none.
Text ghostPercentText(const Text& windowTitle);

// ImageX's latest percentage in the captured text: wimlib's "… KiB (57%) done"
// in the last bytes, else the last closed line's "[  42% ] Capturing …"
// without its padding; empty when neither is there.
Text imagexPercentText(const Text& captured);

// DISM's latest percentage ("10.0" of "[====   10.0%   ]"); empty when none.
Text dismPercentText(const Text& captured);

// What cmd.exe prints before ImageX's (or DISM's) exit code once asked.
extern const char CAPTURE_EXIT_MARKER[];
// The exit code the last complete marker line carries.
std::optional<int64_t> captureExitCode(const Text& captured);

// Ghost's "disk:partition" of the volume at root ("J:\\") in the partition
// lister's output; empty when no line names its letter.
Text ghostTargetFromListing(const Text& listerOutput, const Text& root);

// The lister's line of the volume at root: its designation and its volume
// label (the seventh field), spaces removed as in the designation.
struct ListerLine {
  Text target;  // "2:1"
  Text label;
};
std::optional<ListerLine> listerLineOf(const Text& listerOutput, const Text& root);
// The disk number of a designation ("2:1" gives 2); 0 when it has none.
uint32_t targetDiskNumber(const Text& target);
// N of a physical disk's path (\\.\PhysicalDrive2 gives 2), as the virtual
// disk service names an attached disk; nothing for any other path.
std::optional<uint32_t> physicalDriveNumber(const Text& path);

}  // namespace job
