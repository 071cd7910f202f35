#include "lister/test_image.h"

#include <cstring>

namespace lister {
namespace {

void putLe(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

TestImage& TestImage::entry(uint64_t lba, int index, uint8_t type, uint32_t start, uint32_t count,
                            uint8_t boot) {
  uint8_t* e = sector(lba) + 446 + 16 * index;
  e[0] = boot;
  e[4] = type;
  putLe(e + 8, start, 4);
  putLe(e + 12, count, 4);
  return sign(lba);
}

TestImage& TestImage::sign(uint64_t lba) {
  sector(lba)[510] = 0x55;
  sector(lba)[511] = 0xAA;
  return *this;
}

TestImage& TestImage::gpt(uint64_t entryLba, uint32_t entrySize) {
  entry(0, 0, 0xEE, 1, 0xFFFFFFFF);
  uint8_t* h = sector(1);
  std::memcpy(h, "EFI PART", 8);
  putLe(h + 72, entryLba, 8);
  putLe(h + 80, 128, 4);
  putLe(h + 84, entrySize, 4);
  return *this;
}

TestImage& TestImage::gptEntry(unsigned index, const Guid& type, uint64_t first, uint64_t last,
                               uint64_t entryLba, uint32_t entrySize) {
  uint8_t* e = sector(entryLba) + static_cast<size_t>(index) * entrySize;
  std::memcpy(e, type.bytes, 16);
  e[16] = static_cast<uint8_t>(index + 1);  // any unique GUID
  putLe(e + 32, first, 8);
  putLe(e + 40, last, 8);
  return *this;
}

TestImage& TestImage::bootSector(uint64_t lba, BootKind kind) {
  uint8_t* s = sector(lba);
  switch (kind) {
    case BootKind::kNtfs:
      std::memcpy(s, "\xEB\x52\x90NTFS    ", 11);
      break;
    case BootKind::kFat16:
      std::memcpy(s, "\xEB\x3C\x90MSDOS5.0", 11);
      std::memcpy(s + 54, "FAT16   ", 8);
      break;
    case BootKind::kFat32:
      std::memcpy(s, "\xEB\x58\x90MSDOS5.0", 11);
      std::memcpy(s + 82, "FAT32   ", 8);
      break;
    case BootKind::kOther:
      std::memcpy(s, "\x00\x00\x00", 3);
      break;
  }
  return sign(lba);
}

bool TestImage::save(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::unique_ptr<SectorSource> FakeSystem::openDisk(unsigned number) {
  if (number >= disks.size() || disks[number].empty()) return nullptr;
  const uint32_t size = number < diskSectorBytes.size() ? diskSectorBytes[number] : 512;
  return std::make_unique<MemorySectorSource>(disks[number].data(), disks[number].size(), size);
}

const FakeVolume* FakeSystem::find(char letter) const {
  auto it = volumes.find(letter);
  return it == volumes.end() ? nullptr : &it->second;
}

uint32_t FakeSystem::logicalDrives() {
  uint32_t mask = 0;
  for (const auto& v : volumes) mask |= 1u << (v.first - 'A');
  return mask;
}

unsigned FakeSystem::driveType(char letter) {
  const FakeVolume* v = find(letter);
  return v ? v->driveType : 1;
}

ExtentQuery FakeSystem::volumeExtent(char letter, VolumeExtent& extent) {
  const FakeVolume* v = find(letter);
  if (v == nullptr || !v->opens) return ExtentQuery::kCannotOpen;
  if (v->extents.size() != 1) return ExtentQuery::kFailed;
  extent = v->extents[0];
  return ExtentQuery::kOk;
}

bool FakeSystem::deviceNumber(char letter, DeviceNumber& number) {
  const FakeVolume* v = find(letter);
  if (v == nullptr || !v->opens || !v->hasNumber) return false;
  number = v->number;
  return true;
}

bool FakeSystem::freeSpace(char letter, FreeSpace& space) {
  const FakeVolume* v = find(letter);
  if (v == nullptr || !v->hasSpace) return false;
  space = v->space;
  return true;
}

bool FakeSystem::volumeLabel(char letter, VolumeLabel& info) {
  const FakeVolume* v = find(letter);
  if (v == nullptr || !v->hasLabel) return false;
  info = v->label;
  return true;
}

bool FakeSystem::defineDevice(char letter, const std::string& target) {
  calls.push_back(std::string("define ") + letter + ": " + target);
  if (definitionsFail) return false;
  auto it = devices.find(target);
  // A target that names no device still defines the letter; nothing answers.
  FakeVolume nothing;
  nothing.opens = false;
  nothing.hasSpace = false;
  nothing.hasLabel = false;
  volumes[letter] = it != devices.end() ? it->second : nothing;
  defined_[letter] = target;
  return true;
}

void FakeSystem::removeDevice(char letter, const std::string& target) {
  calls.push_back(std::string("remove ") + letter + ": " + target);
  auto it = defined_.find(letter);
  if (it != defined_.end() && it->second == target) {
    defined_.erase(it);
    volumes.erase(letter);
  }
}

bool FakeSystem::mountVolume(char letter, const std::string& volume) {
  calls.push_back(std::string("mount ") + letter + ": " + volume);
  auto it = unmounted.find(volume);
  if (it == unmounted.end()) return false;
  volumes[letter] = it->second;
  unmounted.erase(it);
  return true;
}

bool FakeSystem::windowsVersion(unsigned& majorOut, unsigned& minorOut) {
  majorOut = versionMajor;
  minorOut = versionMinor;
  return hasVersion;
}

FakeVolume volumeAt(uint32_t disk, int64_t offset, int64_t length, uint64_t freeBytes,
                    const char* label, const char* fileSystem) {
  FakeVolume v;
  v.extents.push_back(VolumeExtent{disk, offset, length});
  v.space.totalBytes = static_cast<uint64_t>(length);
  v.space.freeBytes = freeBytes;
  v.label.label = label;
  v.label.fileSystem = fileSystem;
  return v;
}

RegistryValue dynamicMount(char letter) {
  RegistryValue v;
  v.name = std::string("\\DosDevices\\") + letter + ":";
  v.type = REG_TYPE_BINARY;
  v.data.assign(24, 0x11);
  std::memcpy(v.data.data(), "DMIO:ID:", 8);
  return v;
}

std::string listingOf(SystemView& system, int* exitCode, const Allocator& allocator) {
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return "(no temporary file)";
  const int code = listPartitions(system, out, allocator);
  if (exitCode != nullptr) *exitCode = code;
  std::string text;
  std::rewind(out);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
  std::fclose(out);
  return text;
}

}  // namespace lister
