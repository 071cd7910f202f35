// Disk images built in memory for the tests, and a stand-in machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lister/disk_layout.h"
#include "lister/lister.h"
#include "lister/system_view.h"

namespace lister {

constexpr Guid EFI_SYSTEM = guidFromText("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
constexpr Guid BASIC_DATA = guidFromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
constexpr Guid MS_RESERVED = guidFromText("E3C9E316-0B5C-4DB8-817D-F92DF00215AE");
constexpr Guid RECOVERY = guidFromText("DE94BBA4-06D1-4D40-A16A-BFD50179D6AC");
constexpr Guid LINUX_SWAP = guidFromText("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F");
constexpr Guid LINUX_LVM = guidFromText("E6D6D379-F507-44C2-A23C-238F2A3DF928");
constexpr Guid LINUX_RAID = guidFromText("A19D880F-05FC-4D3B-A006-743F0F84911E");
constexpr Guid APPLE_HFS = guidFromText("48465300-0000-11AA-AA11-00306543ECAC");
constexpr Guid LINUX_DATA = guidFromText("0FC63DAF-8483-4772-8E79-3D69D8477DE4");
constexpr Guid LDM_METADATA_TYPE = guidFromText("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3");

enum class BootKind { kNtfs, kFat16, kFat32, kOther };

class TestImage {
 public:
  explicit TestImage(uint64_t sectors, uint32_t bytesPerSector = 512)
      : bytes(sectors * bytesPerSector), bytesPerSector_(bytesPerSector) {}

  uint8_t* sector(uint64_t lba) { return bytes.data() + lba * bytesPerSector_; }
  uint32_t bytesPerSector() const { return bytesPerSector_; }

  // Entry index (0 to 3) of the MBR or boot record at lba, which gets 55 AA.
  TestImage& entry(uint64_t lba, int index, uint8_t type, uint32_t start, uint32_t count,
                   uint8_t boot = 0);
  TestImage& sign(uint64_t lba);
  // A protective MBR and a GPT header pointing at entryLba.
  TestImage& gpt(uint64_t entryLba = 2, uint32_t entrySize = 128);
  // Entry index of the array at entryLba; first and last LBA inclusive.
  TestImage& gptEntry(unsigned index, const Guid& type, uint64_t first, uint64_t last,
                      uint64_t entryLba = 2, uint32_t entrySize = 128);
  TestImage& bootSector(uint64_t lba, BootKind kind);

  bool save(const std::string& path) const;

  std::vector<uint8_t> bytes;

 private:
  uint32_t bytesPerSector_;
};

struct FakeVolume {
  unsigned driveType = 3;  // fixed
  bool opens = true;
  std::vector<VolumeExtent> extents;  // one answers the extent query
  bool hasNumber = false;
  DeviceNumber number;
  bool hasSpace = true;
  FreeSpace space;
  bool hasLabel = true;
  VolumeLabel label;
};

// A machine made of images and volumes; it records every change it is asked
// for in calls.
class FakeSystem : public SystemView {
 public:
  std::vector<std::vector<uint8_t>> disks;  // PhysicalDriveN; empty: no such disk
  std::vector<uint32_t> diskSectorBytes;    // default 512
  std::map<char, FakeVolume> volumes;       // letters in use
  // What "\Device\HarddiskN\PartitionM" names once defined as a letter.
  std::map<std::string, FakeVolume> devices;
  bool definitionsFail = false;
  std::vector<std::string> volumeList;
  std::map<std::string, FakeVolume> unmounted;  // volumes of volumeList without a path
  bool hasVersion = true;
  unsigned versionMajor = 10;
  unsigned versionMinor = 0;
  std::string startOptions;
  std::vector<RegistryValue> registry;
  std::vector<std::string> calls;

  std::unique_ptr<SectorSource> openDisk(unsigned number) override;
  uint32_t logicalDrives() override;
  unsigned driveType(char letter) override;
  ExtentQuery volumeExtent(char letter, VolumeExtent& extent) override;
  bool deviceNumber(char letter, DeviceNumber& number) override;
  bool freeSpace(char letter, FreeSpace& space) override;
  bool volumeLabel(char letter, VolumeLabel& info) override;
  bool defineDevice(char letter, const std::string& target) override;
  void removeDevice(char letter, const std::string& target) override;
  std::vector<std::string> volumeNames() override { return volumeList; }
  bool hasNoMountPath(const std::string& volume) override { return unmounted.count(volume) != 0; }
  bool mountVolume(char letter, const std::string& volume) override;
  bool windowsVersion(unsigned& major, unsigned& minor) override;
  std::string systemStartOptions() override { return startOptions; }
  std::vector<RegistryValue> mountedDevices() override { return registry; }

 private:
  const FakeVolume* find(char letter) const;
  std::map<char, std::string> defined_;
};

// A volume of one extent.
FakeVolume volumeAt(uint32_t disk, int64_t offset, int64_t length, uint64_t freeBytes,
                    const char* label = "", const char* fileSystem = "NTFS");
// A MountedDevices value of a dynamic volume.
RegistryValue dynamicMount(char letter);

// Everything the lister prints for this machine, and its exit code.
std::string listingOf(SystemView& system, int* exitCode = nullptr,
                      const Allocator& allocator = HEAP_ALLOCATOR);

}  // namespace lister
