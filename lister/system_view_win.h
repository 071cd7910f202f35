// The machine's own disks, volumes, device definitions, mount points and
// registry, through the Win32 API. Disks and volumes are opened for reading
// only; nothing here writes to them.
#pragma once

#include "lister/system_view.h"

namespace lister {

class WinSystemView : public SystemView {
 public:
  std::unique_ptr<SectorSource> openDisk(unsigned number) override;
  uint32_t logicalDrives() override;
  unsigned driveType(char letter) override;
  ExtentQuery volumeExtent(char letter, VolumeExtent& extent) override;
  bool deviceNumber(char letter, DeviceNumber& number) override;
  bool freeSpace(char letter, FreeSpace& space) override;
  bool volumeLabel(char letter, VolumeLabel& info) override;
  bool defineDevice(char letter, const std::string& target) override;
  void removeDevice(char letter, const std::string& target) override;
  std::vector<std::string> volumeNames() override;
  bool hasNoMountPath(const std::string& volume) override;
  bool mountVolume(char letter, const std::string& volume) override;
  bool windowsVersion(unsigned& major, unsigned& minor) override;
  std::string systemStartOptions() override;
  std::vector<RegistryValue> mountedDevices() override;
};

}  // namespace lister
