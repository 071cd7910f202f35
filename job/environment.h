// Start-up decisions over what the system reported: the tool paths, whether the
// system is supported, and which fixed drive holds the VHD.
#pragma once

#include <cstdint>
#include <vector>

#include "job/job_state.h"

namespace job {

// The system directory as reported, with a backslash appended when missing.
Text withTrailingBackslash(const Text& dir);
// First three characters of the system directory, e.g. C:\.
Text systemDriveRootOf(const Text& systemDirectory);
// workDir, diskPartPath, ghostPath, listerPath and imagexPath.
void setToolPaths(JobState& s, const Text& systemDirectory);
// Where the cmd.exe whose version decides lives: fixed Windows folder name.
Text cmdPathOnRoot(const Text& root);
// FileVersion beginning "6." or "10".
bool isSupportedVersionText(const Text& fileVersion);

struct DriveCapacity {
  Text drive;           // letter and colon, upper case
  int64_t capacityKiB;  // -1 when the size could not be read
};
// Total bytes / 1024 rounded down, -1 for an unreadable size.
int64_t capacityKiBOf(bool readable, uint64_t totalBytes);
// The last drive over 10 GiB that is not X:, or empty.
Text vhdHostDriveOf(const std::vector<DriveCapacity>& drives);
// The VHD path on the host drive, before qualification.
Text vhdPathOn(const Text& hostDrive);

}  // namespace job

namespace job {

// What the start-up checks read from the system.
class EnvironmentProbe {
 public:
  virtual ~EnvironmentProbe() = default;
  virtual bool fileExists(const Text& path) = 0;
  virtual Text fileVersionText(const Text& path) = 0;
  virtual std::vector<Text> fixedDrives() = 0;  // "C:", "D:", ... in letter order
  virtual int64_t driveCapacityKiB(const Text& drive) = 0;
  virtual Text qualifyPath(const Text& path) = 0;
};

// The four checks in their order. Returns the refusal message, or the empty
// text after setting vhdPath. The tool paths must be set already.
Text environmentRefusal(JobState& s, EnvironmentProbe& probe);

}  // namespace job
