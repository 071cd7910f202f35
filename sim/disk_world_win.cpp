#include "sim/disk_world_win.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Wine's mount manager: IOCTL_MOUNTMGR_DEFINE_UNIX_DRIVE and its record,
// packed to 4 bytes; the NUL-ended Unix path follows the record, and
// mount_point_offset 0 removes the letter.
constexpr DWORD DEFINE_UNIX_DRIVE =
    CTL_CODE(0x6d, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

#pragma pack(push, 4)
struct UnixDriveRecord {
  ULONG size;               // 0: record plus path
  ULONG type;               // 4: DRIVE_FIXED
  ULONG fsType;             // 8: 0, let Wine decide
  DWORD serial;             // 12
  ULONGLONG unixDevice;     // 16
  WCHAR letter;             // 24: lower case
  USHORT mountPointOffset;  // 26
  USHORT deviceOffset;      // 28
  USHORT labelOffset;       // 30
};
#pragma pack(pop)
static_assert(sizeof(UnixDriveRecord) == 32, "mount manager record layout");

bool defineUnixDrive(char letter, const std::string* unixDirectory) {
  letter = static_cast<char>(letter | 0x20);
  if (letter < 'a' || letter > 'z') return false;
  std::string buf(sizeof(UnixDriveRecord), '\0');
  UnixDriveRecord rec{};
  rec.type = DRIVE_FIXED;
  rec.letter = static_cast<WCHAR>(letter);
  if (unixDirectory != nullptr) {
    rec.mountPointOffset = sizeof(UnixDriveRecord);
    buf += *unixDirectory;
    buf += '\0';
  }
  rec.size = static_cast<ULONG>(buf.size());
  memcpy(&buf[0], &rec, sizeof rec);
  Handle mgr(CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!mgr.valid()) return false;
  DWORD returned = 0;
  return DeviceIoControl(mgr.get(), DEFINE_UNIX_DRIVE, &buf[0], static_cast<DWORD>(buf.size()),
                         nullptr, 0, &returned, nullptr) != 0;
}

char upperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

VirtualDisk* DiskWorld::byVhd(const std::string& fullPath) {
  for (auto& d : disks) {
    if (equalsIgnoreCase(d.vhd, fullPath)) return &d;
  }
  return nullptr;
}

VirtualDisk* DiskWorld::byNumber(int number) {
  for (auto& d : disks) {
    if (d.number == number) return &d;
  }
  return nullptr;
}

VirtualDisk* DiskWorld::byLetter(char letter) {
  letter = upperLetter(letter);
  for (auto& d : disks) {
    if (letter != 0 && d.letter == letter) return &d;
  }
  return nullptr;
}

int DiskWorld::freeNumber() const {
  for (int n = 1; n <= MAX_DISK_NUMBER; ++n) {
    if (std::none_of(disks.begin(), disks.end(),
                     [n](const VirtualDisk& d) { return d.number == n; }))
      return n;
  }
  return 0;
}

void DiskWorld::add(const VirtualDisk& d) {
  disks.push_back(d);
  std::sort(disks.begin(), disks.end(),
            [](const VirtualDisk& a, const VirtualDisk& b) { return a.number < b.number; });
}

void DiskWorld::remove(int number) {
  disks.erase(std::remove_if(disks.begin(), disks.end(),
                             [number](const VirtualDisk& d) { return d.number == number; }),
              disks.end());
}

std::string worldPath() { return joinPath(simArea(), "disks.ini"); }

std::string volumeDirectoryOf(int number) {
  return joinPath(simArea(), "vol" + std::to_string(number));
}

std::string formatWorld(const DiskWorld& w) {
  std::string t = "; Virtual disks attached by the DiskPart stand-in (see sim/README.md)\r\n";
  for (const auto& d : w.disks) {
    t += "[disk" + std::to_string(d.number) + "]\r\n";
    t += "vhd=" + d.vhd + "\r\n";
    t += "maximum=" + std::to_string(d.maximumBytes) + "\r\n";
    t += "partition=" + std::to_string(d.partition) + "\r\n";
    t += "size=" + std::to_string(d.partitionBytes) + "\r\n";
    t += std::string("formatted=") + (d.formatted ? "1" : "0") + "\r\n";
    t += "label=" + d.label + "\r\n";
    t += std::string("letter=") + (d.letter ? std::string(1, d.letter) : "") + "\r\n";
    t += "volume=" + d.volume + "\r\n";
    t += "unix=" + d.unixVolume + "\r\n";
  }
  return t;
}

bool parseWorld(const std::string& text, DiskWorld* w) {
  DiskWorld result;
  VirtualDisk* cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    uint64_t n = 0;
    if (line[0] == '[') {
      if (line.size() < 7 || line.compare(0, 5, "[disk") != 0 || line.back() != ']' ||
          !parseNumber(line.substr(5, line.size() - 6), &n) || n < 1 || n > MAX_DISK_NUMBER ||
          result.byNumber(static_cast<int>(n)) != nullptr) {
        return false;
      }
      VirtualDisk d;
      d.number = static_cast<int>(n);
      result.disks.push_back(d);
      cur = &result.disks.back();
      continue;
    }
    size_t eq = line.find('=');
    if (cur == nullptr || eq == std::string::npos) return false;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    bool ok = true;
    if (key == "vhd") {
      cur->vhd = value;
    } else if (key == "maximum") {
      ok = parseNumber(value, &cur->maximumBytes);
    } else if (key == "partition") {
      ok = parseNumber(value, &n) && n <= 1;
      cur->partition = static_cast<int>(n);
    } else if (key == "size") {
      ok = parseNumber(value, &cur->partitionBytes);
    } else if (key == "formatted") {
      ok = value == "0" || value == "1";
      cur->formatted = value == "1";
    } else if (key == "label") {
      cur->label = value;
    } else if (key == "letter") {
      ok = value.empty() || (value.size() == 1 && value[0] >= 'A' && value[0] <= 'Z');
      cur->letter = value.empty() ? 0 : value[0];
    } else if (key == "volume") {
      cur->volume = value;
    } else if (key == "unix") {
      cur->unixVolume = value;
    }
    if (!ok) return false;
  }
  std::sort(result.disks.begin(), result.disks.end(),
            [](const VirtualDisk& a, const VirtualDisk& b) { return a.number < b.number; });
  *w = result;
  return true;
}

bool loadWorld(DiskWorld* w) {
  std::string text;
  if (!fileExists(worldPath())) {
    *w = DiskWorld();
    return true;
  }
  return readWholeFile(worldPath(), &text) && parseWorld(text, w);
}

bool saveWorld(const DiskWorld& w) {
  CreateDirectoryA(simArea().c_str(), nullptr);
  std::string tmp = worldPath() + ".new";
  return writeWholeFile(tmp, formatWorld(w)) &&
         MoveFileExA(tmp.c_str(), worldPath().c_str(), MOVEFILE_REPLACE_EXISTING);
}

WorldLock::WorldLock() : mutex_(CreateMutexA(nullptr, FALSE, "g2w-sim-disk-world")) {
  // An abandoned mutex (a stand-in killed mid-write) is still ours.
  if (mutex_.valid()) WaitForSingleObject(mutex_.get(), INFINITE);
}

WorldLock::~WorldLock() {
  if (mutex_.valid()) ReleaseMutex(mutex_.get());
}

bool mountLetter(char letter, const std::string& unixDirectory) {
  return !unixDirectory.empty() && defineUnixDrive(letter, &unixDirectory);
}

bool unmountLetter(char letter) { return defineUnixDrive(letter, nullptr); }

bool letterInUse(char letter, DiskWorld& w) {
  letter = upperLetter(letter);
  char root[4] = {letter, ':', '\\', '\0'};
  return GetDriveTypeA(root) != DRIVE_NO_ROOT_DIR || w.byLetter(letter) != nullptr;
}

}  // namespace sim
