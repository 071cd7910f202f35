// The disk world: which virtual disks the DiskPart stand-in has attached, and
// where their volumes live. PhysicalDrive0 is the system disk with C:; every
// attached VHD takes the lowest free number from 1 on, so the first one is
// PhysicalDrive1, which Ghost calls disk 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_win.h"

namespace sim {

struct VirtualDisk {
  int number = 0;             // PhysicalDrive number, 1..23
  std::string vhd;            // full path of the VHD file
  uint64_t maximumBytes = 0;  // the VHD's virtual size
  int partition = 0;          // 1 once the partition exists, else 0
  uint64_t partitionBytes = 0;
  bool formatted = false;
  std::string label;       // the volume label format gave, in the ANSI code page
  char letter = 0;         // 'A'..'Z', or 0 when the partition has none
  std::string volume;      // Windows path of the directory holding the volume
  std::string unixVolume;  // the same directory as a Unix path
};

struct DiskWorld {
  std::vector<VirtualDisk> disks;  // ordered by number

  VirtualDisk* byVhd(const std::string& fullPath);
  VirtualDisk* byNumber(int number);
  VirtualDisk* byLetter(char letter);
  // Lowest unused number from 1, or 0 when all 23 are taken.
  int freeNumber() const;
  void add(const VirtualDisk& d);
  void remove(int number);
};

constexpr int MAX_DISK_NUMBER = 23;

// Where Wine reads the label of a drive that is a Unix directory (what
// GetVolumeInformation returns): a file of this name in its root.
constexpr char WINE_LABEL_FILE[] = ".windows-label";

// <simArea>\disks.ini and <simArea>\vol<number>.
std::string worldPath();
std::string volumeDirectoryOf(int number);

// The file's text and back; parse fails on a damaged file.
std::string formatWorld(const DiskWorld& w);
bool parseWorld(const std::string& text, DiskWorld* w);
// A missing file is an empty world.
bool loadWorld(DiskWorld* w);
bool saveWorld(const DiskWorld& w);

// Serialises the stand-ins' read-modify-write of the world (a named mutex).
class WorldLock {
 public:
  WorldLock();
  ~WorldLock();
  WorldLock(const WorldLock&) = delete;
  WorldLock& operator=(const WorldLock&) = delete;

 private:
  Handle mutex_;
};

// Gives the letter to the Unix directory as a fixed drive through Wine's mount
// manager, or takes it away. The letter is upper or lower case.
bool mountLetter(char letter, const std::string& unixDirectory);
bool unmountLetter(char letter);

// Whether a drive letter is in use by anything (a drive, a dangling definition
// of this process, or a record of the world).
bool letterInUse(char letter, DiskWorld& w);

}  // namespace sim
