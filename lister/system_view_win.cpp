#include "lister/system_view_win.h"

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "util/handle_win.h"

namespace lister {
namespace {

// Devices are opened for reading only, shared both ways: disk and volume
// control codes used here need no more, and the disks are only read.
win::AutoHandle openDevice(const char* path) {
  return win::AutoHandle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
}

win::AutoHandle openVolume(char letter) {
  char path[8];
  std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
  return openDevice(path);
}

// Empty when the key cannot be opened for reading.
win::AutoRegistryKey openMachineKey(const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  return win::AutoRegistryKey(key);
}

std::string rootOf(char letter) { return std::string{letter, ':', '\\'}; }
std::string deviceOf(char letter) { return std::string{letter, ':'}; }

class WinDisk : public SectorSource {
 public:
  WinDisk(win::AutoHandle h, uint32_t bytesPerSector, uint64_t totalSectors)
      : handle_(std::move(h)), bytesPerSector_(bytesPerSector), totalSectors_(totalSectors) {
    // Raw disk reads want a buffer aligned to the sector; a page is.
    buffer_ = VirtualAlloc(nullptr, bytesPerSector, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~WinDisk() override {
    if (buffer_ != nullptr) VirtualFree(buffer_, 0, MEM_RELEASE);
  }
  uint32_t bytesPerSector() const override { return bytesPerSector_; }
  uint64_t totalSectors() const override { return totalSectors_; }
  bool readSector(uint64_t lba, uint8_t* out) override {
    if (buffer_ == nullptr || lba > static_cast<uint64_t>(INT64_MAX) / bytesPerSector_) {
      return false;
    }
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(lba * bytesPerSector_);
    DWORD read = 0;
    if (!SetFilePointerEx(handle_.get(), at, nullptr, FILE_BEGIN) ||
        !ReadFile(handle_.get(), buffer_, bytesPerSector_, &read, nullptr) ||
        read != bytesPerSector_) {
      return false;
    }
    std::memcpy(out, buffer_, bytesPerSector_);
    return true;
  }

 private:
  win::AutoHandle handle_;
  uint32_t bytesPerSector_;
  uint64_t totalSectors_;
  void* buffer_;
};

}  // namespace

std::unique_ptr<SectorSource> WinSystemView::openDisk(unsigned number) {
  char path[32];
  std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%u", number);
  win::AutoHandle disk = openDevice(path);
  if (!disk) return nullptr;
  DISK_GEOMETRY geometry{};
  DWORD bytes = 0;
  if (!DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                       sizeof geometry, &bytes, nullptr)) {
    return nullptr;
  }
  const uint64_t total = static_cast<uint64_t>(geometry.Cylinders.QuadPart) *
                         geometry.TracksPerCylinder * geometry.SectorsPerTrack;
  return std::make_unique<WinDisk>(std::move(disk), geometry.BytesPerSector, total);
}

uint32_t WinSystemView::logicalDrives() { return GetLogicalDrives(); }

unsigned WinSystemView::driveType(char letter) { return GetDriveTypeA(rootOf(letter).c_str()); }

ExtentQuery WinSystemView::volumeExtent(char letter, VolumeExtent& extent) {
  const win::AutoHandle volume = openVolume(letter);
  if (!volume) return ExtentQuery::kCannotOpen;
  VOLUME_DISK_EXTENTS extents{};  // room for exactly one
  DWORD bytes = 0;
  if (!DeviceIoControl(volume.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents,
                       sizeof extents, &bytes, nullptr)) {
    return ExtentQuery::kFailed;
  }
  extent.disk = extents.Extents[0].DiskNumber;
  extent.offset = extents.Extents[0].StartingOffset.QuadPart;
  extent.length = extents.Extents[0].ExtentLength.QuadPart;
  return ExtentQuery::kOk;
}

bool WinSystemView::deviceNumber(char letter, DeviceNumber& number) {
  const win::AutoHandle volume = openVolume(letter);
  if (!volume) return false;
  STORAGE_DEVICE_NUMBER n{};
  DWORD bytes = 0;
  if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof n,
                       &bytes, nullptr)) {
    return false;
  }
  number.deviceType = n.DeviceType;
  number.device = n.DeviceNumber;
  number.partition = n.PartitionNumber;
  return true;
}

bool WinSystemView::freeSpace(char letter, FreeSpace& space) {
  // No "insert a disk" box for empty drives; the mode stays for the run.
  SetErrorMode(SEM_FAILCRITICALERRORS);
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExA(rootOf(letter).c_str(), &available, &total, &free)) return false;
  space.totalBytes = total.QuadPart;
  space.freeBytes = free.QuadPart;
  return true;
}

bool WinSystemView::volumeLabel(char letter, VolumeLabel& info) {
  char label[MAX_PATH + 1] = {};
  char fileSystem[MAX_PATH + 1] = {};
  if (!GetVolumeInformationA(rootOf(letter).c_str(), label, sizeof label, nullptr, nullptr, nullptr,
                             fileSystem, sizeof fileSystem)) {
    return false;
  }
  info.label = label;
  info.fileSystem = fileSystem;
  return true;
}

bool WinSystemView::defineDevice(char letter, const std::string& target) {
  return DefineDosDeviceA(DDD_RAW_TARGET_PATH, deviceOf(letter).c_str(), target.c_str()) != 0;
}

void WinSystemView::removeDevice(char letter, const std::string& target) {
  DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                   deviceOf(letter).c_str(), target.c_str());
}

std::vector<std::string> WinSystemView::volumeNames() {
  std::vector<std::string> names;
  char name[MAX_PATH + 1];
  const win::AutoFindVolumeHandle find(FindFirstVolumeA(name, sizeof name));
  if (!find) return names;
  do {
    names.push_back(name);
  } while (FindNextVolumeA(find.get(), name, sizeof name));
  return names;
}

bool WinSystemView::hasNoMountPath(const std::string& volume) {
  char paths[4096] = {};
  DWORD length = 0;
  return GetVolumePathNamesForVolumeNameA(volume.c_str(), paths, sizeof paths, &length) &&
         paths[0] == '\0';
}

bool WinSystemView::mountVolume(char letter, const std::string& volume) {
  return SetVolumeMountPointA(rootOf(letter).c_str(), volume.c_str()) != 0;
}

bool WinSystemView::windowsVersion(unsigned& major, unsigned& minor) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&version)) return false;
#pragma GCC diagnostic pop
  major = version.dwMajorVersion;
  minor = version.dwMinorVersion;
  return true;
}

std::string WinSystemView::systemStartOptions() {
  const win::AutoRegistryKey key = openMachineKey("SYSTEM\\CurrentControlSet\\Control");
  if (!key) return {};
  char text[512] = {};
  DWORD size = sizeof text - 1;
  const bool ok = RegQueryValueExA(key.get(), "SystemStartOptions", nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS;
  return ok ? std::string(text) : std::string();
}

std::vector<RegistryValue> WinSystemView::mountedDevices() {
  std::vector<RegistryValue> values;
  const win::AutoRegistryKey key = openMachineKey("SYSTEM\\MountedDevices");
  if (!key) return values;
  std::vector<BYTE> data(1024);
  for (DWORD index = 0;; ++index) {
    char name[16384];
    DWORD nameLength = sizeof name;
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    LONG result =
        RegEnumValueA(key.get(), index, name, &nameLength, nullptr, &type, data.data(), &size);
    if (result == ERROR_MORE_DATA && size > data.size()) {
      data.resize(size);
      nameLength = sizeof name;
      size = static_cast<DWORD>(data.size());
      result =
          RegEnumValueA(key.get(), index, name, &nameLength, nullptr, &type, data.data(), &size);
    }
    if (result != ERROR_SUCCESS) break;
    RegistryValue v;
    v.name.assign(name, nameLength);
    v.type = type;
    v.data.assign(data.begin(), data.begin() + size);
    values.push_back(std::move(v));
  }
  return values;
}

}  // namespace lister
