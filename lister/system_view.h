// What the lister needs of the machine: its physical disks, its drive letters
// and volumes, DOS device definitions, volume mount points and two registry
// keys. The defaults answer as a machine with disks at most and no volumes,
// which is what disk images (--image) give.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lister/partition_table.h"

namespace lister {

// GetDriveTypeA values that never take part.
constexpr unsigned DRIVE_TYPE_REMOTE = 4;
constexpr unsigned DRIVE_TYPE_CDROM = 5;
constexpr uint32_t REG_TYPE_BINARY = 3;

struct VolumeExtent {
  uint32_t disk = 0;
  int64_t offset = 0;  // bytes
  int64_t length = 0;  // bytes
};

struct DeviceNumber {
  uint32_t deviceType = 0;
  uint32_t device = 0;
  uint32_t partition = 0;
};

struct FreeSpace {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;  // free for everybody, not only for the caller
};

struct VolumeLabel {
  std::string label;
  std::string fileSystem;
};

struct RegistryValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

enum class ExtentQuery { kCannotOpen, kFailed, kOk };

class SystemView {
 public:
  virtual ~SystemView() = default;

  // PhysicalDrive<number>, opened for reading, with its geometry; null when it
  // cannot be opened or its geometry cannot be read.
  virtual std::unique_ptr<SectorSource> openDisk(unsigned number) = 0;

  // Letters in use, bit 0 for A.
  virtual uint32_t logicalDrives() { return 0; }
  // The type of the root directory "X:\".
  virtual unsigned driveType(char) { return 1; }
  // The volume "\\.\X:", opened for reading, asked for its disk extents with
  // room for exactly one: a volume of more than one extent fails.
  virtual ExtentQuery volumeExtent(char, VolumeExtent&) { return ExtentQuery::kCannotOpen; }
  virtual bool deviceNumber(char, DeviceNumber&) { return false; }
  // Free space and volume information of the root directory "X:\".
  virtual bool freeSpace(char, FreeSpace&) { return false; }
  virtual bool volumeLabel(char, VolumeLabel&) { return false; }

  // "X:" as a raw device name for target, and its removal (exact match).
  virtual bool defineDevice(char, const std::string&) { return false; }
  virtual void removeDevice(char, const std::string&) {}

  // Volume names ("\\?\Volume{...}\"), whether one has no mount path at all,
  // and mounting one at the root directory of a letter.
  virtual std::vector<std::string> volumeNames() { return {}; }
  virtual bool hasNoMountPath(const std::string&) { return false; }
  virtual bool mountVolume(char, const std::string&) { return false; }

  virtual bool windowsVersion(unsigned& /*major*/, unsigned& /*minor*/) { return false; }
  // HKLM\SYSTEM\CurrentControlSet\Control SystemStartOptions, at most 511 bytes.
  virtual std::string systemStartOptions() { return {}; }
  // The values of HKLM\SYSTEM\MountedDevices in their order.
  virtual std::vector<RegistryValue> mountedDevices() { return {}; }
};

}  // namespace lister
