#include "lister/lister.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace lister {
namespace {

void* heapAllocate(size_t bytes) { return std::calloc(1, bytes); }
void heapRelease(void* block) { std::free(block); }

constexpr double BYTES_PER_GB = 1024.0 * 1024.0 * 1024.0;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[256];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_start(args, fmt);
  std::vsnprintf(&text[0], text.size(), fmt, args);
  va_end(args);
  text.resize(static_cast<size_t>(n));
  return text;
}

bool isStyle(const PartitionRecord& r, const char* style) {
  return std::strcmp(r.style, style) == 0;
}
bool isDynamicDisk(const DiskRecords& records) {
  return std::strncmp(records[0].style, "DYN", 3) == 0;
}

// Starts the lifetime of n value-initialised Ts in a zero-filled block.
template <typename T>
T* construct(void* block, size_t n = 1) {
  T* first = static_cast<T*>(block);
  for (size_t i = 0; i < n; ++i) new (first + i) T{};
  return first;
}

void setLetter(char (&field)[6], char letter) {
  const char text[3] = {letter, ':', '\0'};
  setField(field, text);
}

// The mounted volume's label and file-system name replace the record's.
void takeVolumeLabel(SystemView& system, char letter, PartitionRecord& r) {
  VolumeLabel info;
  if (system.volumeLabel(letter, info)) {
    setField(r.label, info.label.c_str());
    setField(r.typeName, info.fileSystem.c_str());
  }
}

}  // namespace

const Allocator HEAP_ALLOCATOR = {heapAllocate, heapRelease};

Lister::~Lister() {
  if (disks_ != nullptr) {
    for (DiskRecords* d : disks_->disks) allocator_.release(d);
  }
  allocator_.release(disks_);
  allocator_.release(state_);
  allocator_.release(dynamic_);
  allocator_.release(volume_);
}

int Lister::allocate() {
  void* block = allocator_.allocate(sizeof(DiskTable));
  if (block == nullptr) return EXIT_NO_DISK_TABLE;
  disks_ = construct<DiskTable>(block);
  for (DiskRecords*& d : disks_->disks) {
    block = allocator_.allocate(sizeof(DiskRecords));
    if (block == nullptr) return EXIT_NO_DISK_RECORDS;
    d = construct<DiskRecords>(block);
  }
  block = allocator_.allocate(sizeof(ListerState));
  if (block == nullptr) return EXIT_NO_STATE;
  state_ = construct<ListerState>(block);
  block = allocator_.allocate(sizeof(DynamicVolumeRecord) * MAX_DYNAMIC_VOLUMES);
  if (block == nullptr) return EXIT_NO_DYNAMIC_TABLE;
  dynamic_ = construct<DynamicVolumeRecord>(block, MAX_DYNAMIC_VOLUMES);
  block = allocator_.allocate(sizeof(VolumeInfo));
  if (block == nullptr) return EXIT_NO_VOLUME_INFO;
  volume_ = construct<VolumeInfo>(block);
  return 0;
}

void Lister::buildLetterLists(SystemView& system) {
  ListerState& s = *state_;
  const uint32_t mask = system.logicalDrives();
  for (unsigned i = 0; i < MAX_LETTERS; ++i) {
    const char letter = static_cast<char>('A' + i);
    if (mask & (1u << i)) {
      const unsigned type = system.driveType(letter);
      if (type != DRIVE_TYPE_REMOTE && type != DRIVE_TYPE_CDROM) s.usedLetters.add(letter);
    } else if (i >= 2) {
      s.freeLetters.add(letter);
    } else {
      (i == 0 ? s.aFree : s.bFree) = true;
    }
  }
  if (s.bFree) s.freeLetters.add('B');
  if (s.aFree) s.freeLetters.add('A');
  s.nextFree = 0;
}

void Lister::readPartitionTables(SystemView& system) {
  for (unsigned d = 0; d < MAX_DISKS; ++d) {
    disks_->cutAt[d] = UINT64_MAX;
    std::unique_ptr<SectorSource> disk = system.openDisk(d);
    if (!disk) continue;
    TableFlags flags;
    readPartitionTable(*disk, static_cast<uint8_t>(d), records(d), flags);
    disks_->cutAt[d] = flags.cutAt;
    if (flags.gptSeen) state_->gptSeen = 1;
    if (flags.dynamicSeen) state_->dynamicSeen = 1;
  }
}

void Lister::giveLetter(SystemView& system, DiskRecords& records, PartitionRecord& r, char letter) {
  setLetter(r.letter, letter);
  FreeSpace space;
  if (system.freeSpace(letter, space)) {
    r.freeBytes = space.freeBytes;
  } else if (&r == &records[0] && isStyle(r, "GPT")) {
    r.letter[0] = '\0';
  }
  takeVolumeLabel(system, letter, r);
}

void Lister::lettersByExtents(SystemView& system) {
  const LetterList& used = state_->usedLetters;
  for (unsigned i = 0; i < used.count; ++i) {
    const char letter = used.letters[i];
    VolumeExtent extent;
    if (system.volumeExtent(letter, extent) != ExtentQuery::kOk) continue;
    if (extent.disk >= MAX_DISKS || extent.length <= 0) continue;
    DiskRecords& r = records(extent.disk);
    if (isDynamicDisk(r) || r[0].bytesPerSector == 0) continue;
    const uint64_t start = static_cast<uint64_t>(extent.offset) / r[0].bytesPerSector;
    for (PartitionRecord& record : r) {
      if (record.start == start && record.letter[0] == '\0') {
        giveLetter(system, r, record, letter);
        break;
      }
    }
  }
}

void Lister::efiLetters(SystemView& system) {
  unsigned major = 0;
  unsigned minor = 0;
  if (!system.windowsVersion(major, minor)) return;
  bool qualifies = major > 5 || (major == 5 && minor == 2);
  if (major == 5 && minor == 1) {
    std::string options = system.systemStartOptions().substr(0, 511);
    for (char& c : options) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    qualifies = options.find("MININT") != std::string::npos;
  }
  if (!qualifies) return;
  for (unsigned d = 0; d < MAX_DISKS; ++d) {
    DiskRecords& r = records(d);
    if (!isStyle(r[0], "GPT")) continue;
    const unsigned used = usedRecordCount(r);
    for (unsigned i = 0; i < used; ++i) {
      if (std::strcmp(r[i].kind, "EFI") == 0 && r[i].letter[0] == '\0') efiLetter(system, d, r[i]);
    }
  }
}

bool Lister::volumeStartsAt(SystemView& system, char letter, const PartitionRecord& r) {
  VolumeExtent extent;
  return system.volumeExtent(letter, extent) == ExtentQuery::kOk && r.bytesPerSector != 0 &&
         static_cast<uint64_t>(extent.offset) / r.bytesPerSector == r.start;
}

// Gives an EFI system partition, which Windows mounts nowhere, the next free
// letter through a DOS device definition that stays after the lister ends.
// The partition number Windows uses may differ from the slot, so when the slot
// names another volume or none, each number of the disk is tried.
void Lister::efiLetter(SystemView& system, unsigned disk, PartitionRecord& r) {
  ListerState& s = *state_;
  if (s.nextFree >= s.freeLetters.count) return;
  const char letter = s.freeLetters.letters[s.nextFree++];
  std::string target = format("\\Device\\Harddisk%u\\Partition%u", disk, unsigned{r.slot});
  if (!system.defineDevice(letter, target)) {
    --s.nextFree;
    return;
  }
  FreeSpace space;
  const bool spaceKnown = system.freeSpace(letter, space);
  if (!spaceKnown || !volumeStartsAt(system, letter, r)) {
    system.removeDevice(letter, target);
    const int n = static_cast<int>(usedRecordCount(records(disk)));
    bool found = false;
    for (int k = 0; k < n && !found; ++k) {
      const int number = spaceKnown ? n - k : k + 1;
      target = format("\\Device\\Harddisk%u\\Partition%d", disk, number);
      if (!system.defineDevice(letter, target)) continue;
      found = volumeStartsAt(system, letter, r);
      if (!found) system.removeDevice(letter, target);
    }
    if (!found || !system.freeSpace(letter, space)) return;
  }
  setLetter(r.letter, letter);
  r.freeBytes = space.freeBytes;
  takeVolumeLabel(system, letter, r);
}

void Lister::lettersByDeviceNumber(SystemView& system) {
  const LetterList& used = state_->usedLetters;
  for (unsigned i = 0; i < used.count; ++i) {
    const char letter = used.letters[i];
    DeviceNumber number;
    if (!system.deviceNumber(letter, number)) continue;
    if (number.device >= MAX_DISKS || number.partition == 0) continue;
    DiskRecords& r = records(number.device);
    const unsigned count = usedRecordCount(r);
    bool lettered = false;
    for (unsigned k = 0; k < count; ++k) {
      lettered = lettered || (r[k].letter[0] == letter && r[k].letter[1] == ':');
    }
    if (lettered) continue;
    // Windows numbers the partitions that have a size and are no extended
    // container, in slot order.
    uint32_t position = 0;
    for (unsigned k = 0; k < count; ++k) {
      if (r[k].sectors == 0 || isExtendedType(r[k].type)) continue;
      if (++position == number.partition) {
        if (r[k].letter[0] == '\0') giveLetter(system, r, r[k], letter);
        break;
      }
    }
  }
}

void Lister::queryVolume(SystemView& system, char letter) {
  *volume_ = VolumeInfo{};
  FreeSpace space;
  if (system.freeSpace(letter, space)) {
    volume_->totalBytes = space.totalBytes;
    volume_->freeBytes = space.freeBytes;
  }
  VolumeLabel info;
  if (system.volumeLabel(letter, info)) {
    setField(volume_->fileSystem, info.fileSystem.c_str());
    setField(volume_->label, info.label.c_str());
  }
}

void Lister::dynamicVolumes(SystemView& system) {
  ListerState& s = *state_;
  // Volumes mounted nowhere get the free letters; these mount points stay.
  if (s.nextFree < s.freeLetters.count) {
    for (const std::string& volume : system.volumeNames()) {
      if (s.nextFree >= s.freeLetters.count) break;
      if (system.hasNoMountPath(volume)) {
        system.mountVolume(s.freeLetters.letters[s.nextFree++], volume);
      }
    }
  }
  // "\DosDevices\X:" values whose 24 bytes begin with DMIO:ID: name letters
  // of dynamic volumes.
  for (const RegistryValue& v : system.mountedDevices()) {
    if (v.type != REG_TYPE_BINARY) break;
    if (v.name.size() >= 16 || v.data.size() != 24 || std::memcmp(v.data.data(), "DMIO:ID:", 8)) {
      continue;
    }
    const size_t slash = v.name.rfind('\\');
    if (slash == std::string::npos || slash + 1 >= v.name.size()) continue;
    s.dynamicLetters.add(v.name[slash + 1]);
  }
  for (unsigned i = 0; i < s.dynamicLetters.count; ++i) {
    const char letter = s.dynamicLetters.letters[i];
    VolumeExtent extent;
    const ExtentQuery query = system.volumeExtent(letter, extent);
    if (query == ExtentQuery::kCannotOpen) continue;
    if (query == ExtentQuery::kOk) {
      // A simple volume: a record of its disk, numbered by its place there.
      if (extent.disk >= MAX_DISKS || extent.length <= 0) continue;
      DiskRecords& r = records(extent.disk);
      if (!isDynamicDisk(r)) continue;
      queryVolume(system, letter);
      const unsigned limit =
          s.dynamicLetters.count < MAX_RECORDS ? s.dynamicLetters.count : MAX_RECORDS;
      for (unsigned k = 0; k < limit; ++k) {
        if (r[k].letter[0] != '\0') continue;
        PartitionRecord record{};
        record.slot = 1;
        record.disk = static_cast<uint8_t>(extent.disk);
        setField(record.kind, "Dynamic");
        setField(record.style, r[0].style);
        record.start = static_cast<uint64_t>(extent.offset);
        record.bytesPerSector = 1;
        record.sectors = volume_->totalBytes;
        record.freeBytes = volume_->freeBytes;
        setField(record.typeName, volume_->fileSystem);
        setField(record.label, volume_->label);
        setLetter(record.letter, letter);
        r[k] = record;
        break;
      }
    } else if (s.dynamicCount < MAX_DYNAMIC_VOLUMES) {
      // Spanned, striped or mirrored: a line of its own after all disks.
      queryVolume(system, letter);
      DynamicVolumeRecord& v = dynamic_[s.dynamicCount++];
      v.totalBytes = volume_->totalBytes;
      v.freeBytes = volume_->freeBytes;
      setLetter(v.letter, letter);
      setField(v.fileSystem, volume_->fileSystem);
      setField(v.label, volume_->label, 25);
    }
  }
}

void Lister::print(std::FILE* out) const {
  void* block = allocator_.allocate(sizeof(PartitionRecord) * MAX_RECORDS);
  if (block != nullptr) {
    PartitionRecord* sorted = construct<PartitionRecord>(block, MAX_RECORDS);
    for (unsigned d = 0; d < MAX_DISKS; ++d) {
      const unsigned n = listedRecords(*disks_->disks[d], sorted, disks_->cutAt[d]);
      for (unsigned i = 0; i < n; ++i) {
        std::fputs(partitionLine(sorted[i], static_cast<int>(i + 1)).c_str(), out);
      }
    }
    allocator_.release(block);
  }
  if (state_->dynamicSeen) {
    for (unsigned i = 0; i < state_->dynamicCount; ++i) {
      if (dynamic_[i].totalBytes != 0) std::fputs(dynamicLine(dynamic_[i]).c_str(), out);
    }
  }
}

int listPartitions(SystemView& system, std::FILE* out, const Allocator& allocator) {
  Lister lister(allocator);
  const int failed = lister.allocate();
  if (failed != 0) return failed;
  lister.buildLetterLists(system);
  lister.readPartitionTables(system);
  lister.lettersByExtents(system);
  lister.state().nextFree = 0;
  if (lister.state().gptSeen) lister.efiLetters(system);
  lister.lettersByDeviceNumber(system);
  if (lister.state().dynamicSeen) lister.dynamicVolumes(system);
  lister.print(out);
  std::fflush(out);
  return EXIT_LISTED;
}

bool parseArguments(int argc, const char* const* argv, Arguments& args) {
  if (argc < 2 || std::strcmp(argv[1], "-varnel") != 0) return false;
  for (int i = 2; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--image") == 0 && hasValue) {
      args.images.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--sector-size") == 0) {
      const char* value = hasValue ? argv[++i] : "";
      const uint32_t sizes[] = {512, 1024, 2048, 4096};
      args.sectorBytes = 0;
      for (uint32_t size : sizes) {
        if (std::to_string(size) == value) args.sectorBytes = size;
      }
      if (args.sectorBytes == 0 && args.error.empty()) {
        args.error =
            std::string("--sector-size takes 512, 1024, 2048 or 4096, not \"") + value + "\"";
      }
    }
  }
  return true;
}

unsigned listedRecords(const DiskRecords& records, PartitionRecord* out, uint64_t cutAt) {
  unsigned n = 0;
  const unsigned used = usedRecordCount(records);
  for (unsigned i = 0; i < used; ++i) {
    const PartitionRecord& r = records[i];
    // Partitions left out by the bound all have later slots, so one that
    // starts at cutAt itself still sorts before them.
    if (!isListed(r) || r.start > cutAt) continue;
    // Insertion keeps records with equal starts in slot order.
    unsigned at = n++;
    for (; at > 0 && out[at - 1].start > r.start; --at) out[at] = out[at - 1];
    out[at] = r;
  }
  return n;
}

std::string partitionLine(const PartitionRecord& r, int position) {
  const unsigned disk = r.disk + 1u;
  const char* letter = r.letter[0] != '\0' ? r.letter : "  ";
  const double size = static_cast<double>(r.sectors) * r.bytesPerSector / BYTES_PER_GB;
  if (r.freeBytes == 0) {
    return format("%u:%d\t%s\t%.2lfGB\tunknown\t%s\t%s%s\t%s\t%s\t%u\n", disk, position, letter,
                  size, r.kind, r.hiddenPrefix, r.typeName, r.label, r.style, unsigned{r.active});
  }
  return format("%u:%d\t%s\t%.2lfGB\t%.2lfGB\t%s\t%s%s\t%s\t%s\t%u\n", disk, position, letter, size,
                static_cast<double>(r.freeBytes) / BYTES_PER_GB, r.kind, r.hiddenPrefix, r.typeName,
                r.label, r.style, unsigned{r.active});
}

std::string dynamicLine(const DynamicVolumeRecord& v) {
  return format("  \t%s\t%.2lfGB\t%.2lfGB\tDynamic\t%s\t%s\n", v.letter,
                static_cast<double>(v.totalBytes) / BYTES_PER_GB,
                static_cast<double>(v.freeBytes) / BYTES_PER_GB, v.fileSystem, v.label);
}

}  // namespace lister
