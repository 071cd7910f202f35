// Reads one disk's partition tables (MBR with its extended chains, or GPT)
// from a source of sectors into at most 32 records, the way Ghost numbers them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lister {

constexpr unsigned MAX_DISKS = 24;
constexpr unsigned MAX_RECORDS = 32;
// Sectors of GPT partition entries read per disk.
constexpr unsigned ENTRY_SECTORS = 32;
// Extended boot records read per disk, over all of its chains: more than the
// records kept, so that a long chain is read to its end to see where the
// logicals left out lie.
constexpr unsigned MAX_BOOT_RECORDS = 128;
// Sector sizes a disk may report; others are not read.
constexpr uint32_t MIN_SECTOR_BYTES = 512;
constexpr uint32_t MAX_SECTOR_BYTES = 65536;

// One table slot of a disk. Zero-filled means empty.
struct PartitionRecord {
  uint8_t disk;       // PhysicalDrive number
  uint8_t active;     // 1 when the boot indicator is 80 (hex)
  uint8_t slot;       // 1-based; 0 marks an empty record and ends the disk's list
  uint8_t type;       // MBR type byte; 0 for GPT and dynamic records
  uint8_t notListed;  // 1 for a GPT entry of a type not listed
  uint64_t start;     // first sector; first byte for dynamic records
  uint64_t sectors;   // length in sectors; in bytes for dynamic records
  uint64_t freeBytes;
  uint32_t bytesPerSector;  // 1 for dynamic records
  char letter[6];           // "J:" or empty
  char hiddenPrefix[8];     // "hidden_" or empty
  char kind[8];             // Primary, Logical, EFI or Dynamic
  char typeName[26];
  char label[26];
  char style[10];  // MBR, GPT, DYNMBR or DYNGPT
};
using DiskRecords = std::array<PartitionRecord, MAX_RECORDS>;

// Whole sectors of one disk.
class SectorSource {
 public:
  virtual ~SectorSource() = default;
  virtual uint32_t bytesPerSector() const = 0;
  virtual uint64_t totalSectors() const = 0;
  // Reads sector lba into out, bytesPerSector() bytes. False when the read
  // fails or comes back short (a sector past the end, for one).
  virtual bool readSector(uint64_t lba, uint8_t* out) = 0;
};

// A disk image held in memory. It keeps the pointer, not a copy.
class MemorySectorSource : public SectorSource {
 public:
  MemorySectorSource(const uint8_t* data, size_t size, uint32_t bytesPerSector = 512)
      : data_(data), size_(size), bytesPerSector_(bytesPerSector) {}
  uint32_t bytesPerSector() const override { return bytesPerSector_; }
  uint64_t totalSectors() const override { return bytesPerSector_ ? size_ / bytesPerSector_ : 0; }
  bool readSector(uint64_t lba, uint8_t* out) override;

 private:
  const uint8_t* data_;
  size_t size_;
  uint32_t bytesPerSector_;
};

struct TableFlags {
  bool gptSeen = false;
  bool dynamicSeen = false;
  // The lowest start a partition left out by the bound of 32 records may have
  // (UINT64_MAX when none was left out). Records that start after it may sit
  // behind a partition the disk does not know, so their position is unsure.
  uint64_t cutAt = UINT64_MAX;
  // Whether any partition was left out: one at the very last sector leaves
  // cutAt where it was.
  bool cut = false;
};

// Fills the empty records of one disk from its tables. Records are numbered in
// table order (primaries 1 to 4, logicals from 5, GPT entries from 1); a
// dynamic disk gets only the style of its first record. Whatever cannot be
// read or loops ends the reading there and keeps what was found. Past 32
// records the tables are read on (at most 32 boot records, 32 entry sectors)
// only to find flags.cutAt.
void readPartitionTable(SectorSource& source, uint8_t disk, DiskRecords& records,
                        TableFlags& flags);

// Names of MBR type bytes.
const char* mbrTypeName(uint8_t type);
bool isHiddenType(uint8_t type);
bool isExtendedType(uint8_t type);

// The file system a boot sector announces: the five characters at the place
// its jump instruction tells (NTFS, FAT12/16, FAT32); Linux for any other.
// Writes at most 5 characters and a NUL.
void fileSystemGuess(const uint8_t* bootSector, char (&name)[26]);

// Copies text into a record field, at most max bytes and never the first half
// of a double-byte character; control characters become '?' so that no field
// can break the tab-separated line it is printed in.
void setField(char* field, size_t size, const char* text, size_t max = SIZE_MAX);
template <size_t N>
void setField(char (&field)[N], const char* text, size_t max = N - 1) {
  setField(field, N, text, max);
}

// A partition that gets a position: it has a size, is no extended container
// and, on GPT, is of a listed type.
bool isListed(const PartitionRecord& record);

// Records of a disk in slot order, up to the first empty one.
unsigned usedRecordCount(const DiskRecords& records);

}  // namespace lister
