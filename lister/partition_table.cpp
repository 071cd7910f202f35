#include "lister/partition_table.h"

#include <cstring>
#include <vector>

#include "lister/disk_layout.h"

namespace lister {
namespace {

struct TypeName {
  uint8_t type;
  const char* name;
};
constexpr TypeName TYPE_NAMES[] = {
    {0x01, "FAT12"},
    {0x05, "Extended"},
    {0x06, "FAT16"},
    {0x07, "NTFS"},
    {0x0B, "FAT32"},
    {0x0C, "FAT32LBA"},
    {0x0E, "FAT16LBA"},
    {0x0F, "Win95ExtendedLBA"},
    {0x11, "FAT12"},
    {0x12, "EISA"},
    {0x14, "FAT16<32M"},
    {0x15, "Extended"},
    {0x16, "FAT16"},
    {0x17, "NTFS"},
    {0x1B, "FAT"},
    {0x1C, "FAT32LBA"},
    {0x1E, "FAT16LBA"},
    {0x1F, "Win95ExtendedLBA"},
    {0x24, "NEC_DOS"},
    {0x64, "Novell_Netware"},
    {0x65, "Novell_Netware"},
    {0x7E, "Linux"},
    {0x7F, "Linux"},
    {0x82, "Linux_Swap"},
    {0x83, "Linux"},
    {0x84, "OS/2_C:"},
    {0x85, "Linux_Extended"},
    {0x86, "NTFS_volume_set"},
    {0x87, "NTFS_volume_set"},
    {0x8E, "Linux_LVM"},
    {0x93, "Linux"},
    {0x95, "Linux_Extended"},
    {0x9F, "BSD/OS"},
    {0xA0, "IBM_Thinkpad"},
    {0xA5, "FreeBSD"},
    {0xA6, "OpenBSD"},
    {0xAF, "AppleHFS+"},
    {0xBC, "ATI_SEC_ZONE"},
    {0xBE, "Solaris_boot"},
    {0xD7, "DELL"},
    {0xDD, "DELL"},
    {0xDE, "Dell_Utility"},
    {0xEB, "BeOSfs"},
    {0xEE, "EFI_GPT"},
    {0xEF, "EFI_FAT"},
    {0xF2, "DOS3.3_2nd"},
};

constexpr uint8_t HIDDEN_TYPES[] = {0x11, 0x12, 0x14, 0x15, 0x16, 0x17, 0x1B, 0x1C, 0x1E,
                                    0x1F, 0x84, 0x93, 0x95, 0xA0, 0xBC, 0xD7, 0xDD, 0xDE};
constexpr uint8_t EXTENDED_TYPES[] = {0x05, 0x0F, 0x15, 0x1F, 0x85, 0x95};

constexpr uint8_t PROTECTIVE_TYPE = 0xEE;
constexpr uint8_t DYNAMIC_TYPE = 0x42;

// The GPT types that are listed, and what each does to its record.
enum class GptKind { kEfi, BASIC_DATA, kNamed };
struct GptType {
  Guid guid;
  GptKind kind;
  const char* name;
};
const GptType GPT_TYPES[] = {
    {guidFromText("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), GptKind::kEfi, nullptr},
    {guidFromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), GptKind::BASIC_DATA, nullptr},
    {guidFromText("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"), GptKind::kNamed, "Linux_Swap"},
    {guidFromText("E6D6D379-F507-44C2-A23C-238F2A3DF928"), GptKind::kNamed, "Linux_LVM"},
    {guidFromText("A19D880F-05FC-4D3B-A006-743F0F84911E"), GptKind::kNamed, "Linux_RAID"},
    {guidFromText("48465300-0000-11AA-AA11-00306543ECAC"), GptKind::kNamed, "AppleHFS+"},
};
constexpr Guid LDM_METADATA = guidFromText("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3");
constexpr uint64_t LDM_METADATA_SECTORS = 2048;

// One disk being read: its source, two sector buffers (the table sector being
// examined, and a boot sector for the file-system guess) and its records.
class DiskReader {
 public:
  DiskReader(SectorSource& source, uint8_t disk, DiskRecords& records, TableFlags& flags)
      : source_(source),
        disk_(disk),
        bytesPerSector_(source.bytesPerSector()),
        records_(records),
        flags_(flags),
        table_(bytesPerSector_),
        boot_(bytesPerSector_) {}

  void read();

 private:
  bool readTable(uint64_t lba) { return source_.readSector(lba, table_.data()); }
  PartitionRecord newRecord(const char* kind, const char* style) const;
  PartitionRecord* add(const PartitionRecord& record);
  void cut(uint64_t start) {
    flags_.cut = true;
    if (start < flags_.cutAt) flags_.cutAt = start;
  }
  void readMbr(const MasterBootRecord& mbr);
  bool walkChain(uint64_t base);
  void readGpt();
  bool classifyGptEntry(const GptEntry& entry, PartitionRecord& record);

  SectorSource& source_;
  const uint8_t disk_;
  const uint32_t bytesPerSector_;
  DiskRecords& records_;
  TableFlags& flags_;
  std::vector<uint8_t> table_;
  std::vector<uint8_t> boot_;
  unsigned used_ = 0;
  uint64_t bootRecords_[MAX_BOOT_RECORDS] = {};
  unsigned bootRecordCount_ = 0;
};

void DiskReader::read() {
  if (!readTable(0)) return;
  const auto mbr = loadAt<MasterBootRecord>(table_.data());
  if (!mbr.signed55AA()) return;
  const MbrEntry& first = mbr.entries[0];
  if (first.bootIndicator != 0x00 && first.bootIndicator != 0x80) {
    // No partition table: the whole disk as one partition.
    PartitionRecord r = newRecord("Primary", "MBR");
    r.start = 63;
    r.sectors = source_.totalSectors();
    add(r);
    return;
  }
  static const uint8_t zeros[3 * sizeof(MbrEntry)] = {};
  if (first.type == PROTECTIVE_TYPE && std::memcmp(&mbr.entries[1], zeros, sizeof zeros) == 0) {
    readGpt();
    return;
  }
  if (first.type == DYNAMIC_TYPE) {
    flags_.dynamicSeen = true;
    setField(records_[0].style, "DYNMBR");
    return;
  }
  readMbr(mbr);
}

PartitionRecord DiskReader::newRecord(const char* kind, const char* style) const {
  PartitionRecord r{};
  r.disk = disk_;
  r.bytesPerSector = bytesPerSector_;
  setField(r.kind, kind);
  setField(r.style, style);
  return r;
}

// Stores r in the next slot. Past the bound r is left out, and a partition
// that would have been listed marks where the disk's positions become unsure.
PartitionRecord* DiskReader::add(const PartitionRecord& r) {
  if (used_ == MAX_RECORDS) {
    if (isListed(r)) cut(r.start);
    return nullptr;
  }
  PartitionRecord& kept = records_[used_++];
  kept = r;
  kept.slot = static_cast<uint8_t>(used_);
  return &kept;
}

void setTypeNames(PartitionRecord& r, uint8_t type) {
  r.type = type;
  setField(r.typeName, mbrTypeName(type));
  setField(r.hiddenPrefix, isHiddenType(type) ? "hidden_" : "");
}

void DiskReader::readMbr(const MasterBootRecord& mbr) {
  // Every entry, empty ones included, holds its slot 1 to 4.
  for (const MbrEntry& e : mbr.entries) {
    PartitionRecord r = newRecord("Primary", "MBR");
    setTypeNames(r, e.type);
    r.start = e.firstLba.value();
    r.sectors = e.sectorCount.value();
    r.active = e.bootIndicator == 0x80;
    add(r);
  }
  // Logicals follow from slot 5 on; a second extended partition's chain goes
  // on numbering after the first, and a boot record seen before is not read
  // again. An extended type left in an entry that starts at 0 is no container:
  // sector 0 is this table, not a boot record.
  for (unsigned i = 0; i < 4; ++i) {
    const PartitionRecord& r = records_[i];
    if (isExtendedType(r.type) && r.start != 0 && !walkChain(r.start)) return;
  }
}

// Walks the chain of extended boot records of the extended partition at base.
// False when a read failed, which ends the disk.
bool DiskReader::walkChain(uint64_t base) {
  uint64_t current = base;
  for (;;) {
    for (unsigned i = 0; i < bootRecordCount_; ++i) {
      if (bootRecords_[i] == current) return true;  // a loop
    }
    if (bootRecordCount_ == MAX_BOOT_RECORDS) {
      // Logicals of the boot records not read lie anywhere in the container.
      cut(base);
      return true;
    }
    bootRecords_[bootRecordCount_++] = current;
    if (!readTable(current)) return false;
    const auto ebr = loadAt<MasterBootRecord>(table_.data());
    if (!ebr.signed55AA()) return true;
    bool linked = false;
    for (const MbrEntry& e : ebr.entries) {
      if (isExtendedType(e.type)) {
        // Links count from the extended partition's start; entries after the
        // link are not looked at.
        current = base + e.firstLba.value();
        linked = true;
        break;
      }
      if (e.firstLba.value() == 0 && e.sectorCount.value() == 0) continue;
      PartitionRecord r = newRecord("Logical", "MBR");
      setTypeNames(r, e.type);
      r.start = current + e.firstLba.value();
      r.sectors = e.sectorCount.value();
      add(r);
    }
    if (!linked) return true;
  }
}

void DiskReader::readGpt() {
  if (!readTable(1)) return;
  const auto header = loadAt<GptHeader>(table_.data());
  const uint64_t entryLba = header.entryLba.value();
  const uint64_t entrySize = header.entrySize.value();
  // Entries must lie whole in a sector and follow each other without crossing
  // into the next one; any other step would read entries out of their places.
  if (entrySize < sizeof(GptEntry) || entrySize > bytesPerSector_ ||
      bytesPerSector_ % entrySize != 0) {
    return;
  }
  for (uint64_t s = 0; s < ENTRY_SECTORS; ++s) {
    if (entryLba > UINT64_MAX - s || !readTable(entryLba + s)) return;
    const auto first = loadAt<GptEntry>(table_.data());
    if (first.typeGuid == LDM_METADATA &&
        first.lastLba.value() - first.firstLba.value() == LDM_METADATA_SECTORS - 1) {
      flags_.dynamicSeen = true;
      setField(records_[0].style, "DYNGPT");
      return;
    }
    flags_.gptSeen = true;
    for (uint64_t offset = 0; offset + entrySize <= bytesPerSector_; offset += entrySize) {
      const auto entry = loadAt<GptEntry>(table_.data() + offset);
      if (entry.firstLba.value() == 0) return;  // the end of the array
      PartitionRecord r = newRecord("Primary", "GPT");
      r.start = entry.firstLba.value();
      r.sectors = entry.lastLba.value() - entry.firstLba.value() + 1;
      const bool guess = classifyGptEntry(entry, r);
      PartitionRecord* kept = add(r);
      // A boot sector that cannot be read leaves the name empty; the entry is
      // still counted and the array read on.
      if (kept != nullptr && guess && source_.readSector(kept->start, boot_.data())) {
        fileSystemGuess(boot_.data(), kept->typeName);
      }
    }
  }
}

// True when the name is to be guessed from the partition's boot sector.
bool DiskReader::classifyGptEntry(const GptEntry& entry, PartitionRecord& r) {
  for (const GptType& t : GPT_TYPES) {
    if (!(t.guid == entry.typeGuid)) continue;
    if (t.kind == GptKind::kNamed) {
      setField(r.typeName, t.name);
      return false;
    }
    if (t.kind == GptKind::kEfi) setField(r.kind, "EFI");
    return true;
  }
  r.notListed = 1;
  return false;
}

}  // namespace

bool MemorySectorSource::readSector(uint64_t lba, uint8_t* out) {
  if (bytesPerSector_ == 0 || lba >= totalSectors()) return false;
  std::memcpy(out, data_ + lba * bytesPerSector_, bytesPerSector_);
  return true;
}

void readPartitionTable(SectorSource& source, uint8_t disk, DiskRecords& records,
                        TableFlags& flags) {
  const uint32_t bytesPerSector = source.bytesPerSector();
  if (bytesPerSector < MIN_SECTOR_BYTES || bytesPerSector > MAX_SECTOR_BYTES) return;
  DiskReader(source, disk, records, flags).read();
}

const char* mbrTypeName(uint8_t type) {
  for (const TypeName& t : TYPE_NAMES) {
    if (t.type == type) return t.name;
  }
  return "unknown";
}

bool isHiddenType(uint8_t type) {
  for (uint8_t t : HIDDEN_TYPES) {
    if (t == type) return true;
  }
  return false;
}

bool isExtendedType(uint8_t type) {
  for (uint8_t t : EXTENDED_TYPES) {
    if (t == type) return true;
  }
  return false;
}

void fileSystemGuess(const uint8_t* boot, char (&name)[26]) {
  size_t at = 0;
  if (boot[0] == 0xEB && boot[2] == 0x90) {
    if (boot[1] == 0x52) at = 3;
    if (boot[1] == 0x3C) at = 54;
    if (boot[1] == 0x58) at = 82;
  }
  if (at == 0) {
    setField(name, "Linux");
    return;
  }
  char five[6] = {};
  std::memcpy(five, boot + at, 5);
  setField(name, five);
}

void setField(char* field, size_t size, const char* text, size_t max) {
  if (size == 0) return;
  if (max > size - 1) max = size - 1;
  size_t n = 0;
  for (size_t i = 0; text[i] != '\0';) {
    // A byte of 0x80 or above leads a two-byte character with the next one.
    const bool pair = static_cast<unsigned char>(text[i]) >= 0x80 && text[i + 1] != '\0';
    const size_t width = pair ? 2 : 1;
    if (n + width > max) break;
    for (size_t k = 0; k < width; ++k, ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      field[n++] = c < 0x20 ? '?' : static_cast<char>(c);
    }
  }
  field[n] = '\0';
}

bool isListed(const PartitionRecord& r) {
  return r.sectors != 0 && !isExtendedType(r.type) && r.notListed == 0;
}

unsigned usedRecordCount(const DiskRecords& records) {
  unsigned n = 0;
  while (n < records.size() && records[n].slot != 0) ++n;
  return n;
}

}  // namespace lister
