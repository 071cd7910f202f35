// Start-up decisions over what the system reported: the tool paths, whether the
// system is supported, and which fixed drive holds the VHD.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "job/job_state.h"

namespace job {

// The system directory as reported, with a backslash appended when missing.
Text withTrailingBackslash(const Text& dir);
// First three characters of the system directory, e.g. C:\.
Text systemDriveRootOf(const Text& systemDirectory);
// workDir, diskPartPath, dismPath, ghostPath, listerPath and imagexPath.
void setToolPaths(JobState& s, const Text& systemDirectory);
// Where the cmd.exe whose version decides lives: fixed Windows folder name.
Text cmdPathOnRoot(const Text& root);
// FileVersion beginning "6." or "10".
bool isSupportedVersionText(const Text& fileVersion);
// DISM exports with recovery (solid LZMS) compression from 6.3 (Windows 8.1).
bool dismExportsEsd(const Text& fileVersion);

struct DriveSpace {
  Text drive;       // letter and colon, upper case
  int64_t freeKiB;  // free to this user; -1 when it could not be read
};
// Bytes / 1024 rounded down, -1 for an unreadable size.
int64_t kiBOf(bool readable, uint64_t bytes);
// The drive other than X: with the most free space, which must exceed 10 GiB
// (the later letter on a tie), or empty.
Text vhdHostDriveOf(const std::vector<DriveSpace>& drives);

// The VHD's maximum in MB: what the host's free space allows less room for
// the VHD's own tables, at least 10240 and at most the format's 2040 GB.
// Expandable, so only what Ghost restores takes space.
constexpr int64_t VHD_LEAST_MB = 10240;
constexpr int64_t VHD_MOST_MB = 2040LL * 1024;
int64_t vhdMaximumMB(int64_t hostFreeBytes);

// A restored image is never smaller than its Ghost file: a host with less free
// space cannot take it.
bool hostTooSmallFor(int64_t hostFreeBytes, int64_t ghoBytes);
// FAT32 holds no file of 4 GiB or more; an image that large may well give one.
bool outputMayExceedFat32(const Text& fileSystemName, int64_t ghoBytes);
// The room the output's drive may need: about the Ghost file's size for a
// WIM (both compress the same data), twice that for an ESD, whose exported
// file stands beside ImageX's WIM until the export ends. 0 when nothing is
// needed beyond what is free (or the free space is unknown, -1).
int64_t outputRoomShortBy(int64_t outputFreeBytes, int64_t ghoBytes, bool exportToEsd);
// The VHD path on the host drive, before qualification.
Text vhdPathOn(const Text& hostDrive);

// Why a fixed drive ("D:") cannot hold the VHD, or empty when it can. Its
// file system must be NTFS or ReFS (FAT32 holds no file of 4 GiB, exFAT
// keeps no access rights), and the folder the VHD goes into must not be
// compressed (Windows attaches no VHD from a compressed file): the first of
// D:\VHD\LnyZEB, D:\VHD and D:\ that stands decides, as a new folder takes
// its parent's compression. compressedAt tells nothing for what does not
// stand.
using CompressedAt = std::function<std::optional<bool>(const Text& path)>;
Text vhdHostFault(const Text& drive, const Text& fileSystemName, const CompressedAt& compressedAt);
// The refusal when no drive is left, naming the drives skipped and why
// (faults as "D:为FAT32"); the plain one when none was skipped for a fault.
Text noVhdHostText(const std::vector<Text>& faults);

}  // namespace job

namespace job {

// What the start-up checks read from the system.
class EnvironmentProbe {
 public:
  virtual ~EnvironmentProbe() = default;
  virtual bool fileExists(const Text& path) = 0;
  virtual Text fileVersionText(const Text& path) = 0;
  virtual std::vector<Text> fixedDrives() = 0;  // "C:", "D:", ... in letter order
  virtual int64_t driveFreeKiB(const Text& drive) = 0;
  // Its file system keeps access rights (NTFS, not FAT): only there can a
  // folder be the program's own, so only there can the VHD be.
  virtual bool keepsAccessRights(const Text& drive) = 0;
  virtual Text fileSystemName(const Text& drive) = 0;
  virtual std::optional<bool> isCompressed(const Text& path) = 0;
  virtual Text qualifyPath(const Text& path) = 0;
};

// The four checks in their order. Returns the refusal message, or the empty
// text after setting vhdPath. The tool paths must be set already.
Text environmentRefusal(JobState& s, EnvironmentProbe& probe);

}  // namespace job
