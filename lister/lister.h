// The lister's whole run over a SystemView: letter lists, partition tables,
// the four ways of giving partitions their letters, and the listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lister/partition_table.h"
#include "lister/system_view.h"

namespace lister {

constexpr unsigned MAX_LETTERS = 26;
constexpr unsigned MAX_DYNAMIC_VOLUMES = 32;

// Exit codes.
constexpr int EXIT_LISTED = 0;
constexpr int EXIT_NO_SWITCH = 1;
constexpr int EXIT_NO_DISK_TABLE = 2;
constexpr int EXIT_NO_DISK_RECORDS = 3;
constexpr int EXIT_NO_STATE = 4;
constexpr int EXIT_NO_DYNAMIC_TABLE = 5;
constexpr int EXIT_NO_VOLUME_INFO = 6;
// An argument or image file refused (images only), with a line on stderr.
constexpr int EXIT_REFUSED = 7;

struct LetterList {
  char letters[MAX_LETTERS];
  unsigned count;
  void add(char c) {
    if (count < MAX_LETTERS) letters[count++] = c;
  }
};

// A volume of a dynamic disk that has more than one extent.
struct DynamicVolumeRecord {
  uint64_t totalBytes;
  uint64_t freeBytes;
  char letter[6];
  char fileSystem[26];
  char label[28];
};

// Scratch for one volume's queries.
struct VolumeInfo {
  uint64_t totalBytes;
  uint64_t freeBytes;
  char fileSystem[26];
  char label[26];
};

struct ListerState {
  LetterList usedLetters;     // in use, neither network nor CD-ROM
  LetterList dynamicLetters;  // named by MountedDevices as dynamic volumes
  LetterList freeLetters;     // C to Z ascending, then B, then A
  bool aFree;
  bool bFree;
  unsigned nextFree;  // the next letter of freeLetters to hand out
  uint16_t gptSeen;
  uint16_t dynamicSeen;
  unsigned dynamicCount;
};

// Zero-filled blocks; tests put in one that fails.
struct Allocator {
  void* (*allocate)(size_t bytes);
  void (*release)(void* block);
};
extern const Allocator HEAP_ALLOCATOR;

class Lister {
 public:
  explicit Lister(const Allocator& allocator = HEAP_ALLOCATOR) : allocator_(allocator) {}
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  // The working tables, in this order: the disk table, each disk's records,
  // the state, the dynamic volume table, the volume scratch. 0, or the exit
  // code of the table that could not be had.
  int allocate();

  void buildLetterLists(SystemView& system);       // step L
  void readPartitionTables(SystemView& system);    // step R
  void lettersByExtents(SystemView& system);       // step E1
  void efiLetters(SystemView& system);             // step E2
  void lettersByDeviceNumber(SystemView& system);  // step E3
  void dynamicVolumes(SystemView& system);         // step E4
  void print(std::FILE* out) const;                // step P

  DiskRecords& records(unsigned disk) { return *disks_->disks[disk]; }
  ListerState& state() { return *state_; }
  const DynamicVolumeRecord& dynamicVolume(unsigned i) const { return dynamic_[i]; }

 private:
  struct DiskTable {
    DiskRecords* disks[MAX_DISKS];
    uint64_t cutAt[MAX_DISKS];  // TableFlags::cutAt of each disk
  };
  void giveLetter(SystemView& system, DiskRecords& records, PartitionRecord& record, char letter);
  void efiLetter(SystemView& system, unsigned disk, PartitionRecord& record);
  bool volumeStartsAt(SystemView& system, char letter, const PartitionRecord& record);
  void queryVolume(SystemView& system, char letter);

  const Allocator allocator_;
  DiskTable* disks_ = nullptr;
  ListerState* state_ = nullptr;
  DynamicVolumeRecord* dynamic_ = nullptr;
  VolumeInfo* volume_ = nullptr;
};

// The whole run after the switch; returns the exit code.
int listPartitions(SystemView& system, std::FILE* out, const Allocator& allocator = HEAP_ALLOCATOR);

struct Arguments {
  std::vector<std::string> images;
  uint32_t sectorBytes = 0;  // 0: found from each image
  std::string error;         // the first refused argument, one line
};

// True when the first argument is exactly "-varnel". Every "--image FILE"
// after it adds FILE to images, "--sector-size N" sets the images' sector
// size (512, 1024, 2048 or 4096, else an error); other arguments are ignored.
bool parseArguments(int argc, const char* const* argv, Arguments& args);

// The records a disk lists, in the order of their start (equal starts keep
// slot order): no empty ones, no extended containers, no unlisted GPT types,
// none that starts after cutAt (TableFlags::cutAt). out has room for
// MAX_RECORDS; returns how many.
unsigned listedRecords(const DiskRecords& records, PartitionRecord* out,
                       uint64_t cutAt = UINT64_MAX);

// One printed line each, LF-ended (text-mode output makes it CR LF).
std::string partitionLine(const PartitionRecord& record, int position);
std::string dynamicLine(const DynamicVolumeRecord& volume);

}  // namespace lister
