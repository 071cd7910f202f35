// libFuzzer target: the input is a disk image. The table reader runs over it
// with 512- and 4096-byte sectors, and its listed records are checked against
// a plain reading of the same tables with no bound on records: every position
// it gives must be the partition's place by start on the whole disk. The whole
// lister then lists the image as PhysicalDrive0 from memory and from a file
// (the image reader, which finds the sector size), and both listings must
// agree. The image is an exact-size heap block, so a read past its end is an
// AddressSanitizer report; the checks below abort on the rest.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lister/disk_layout.h"
#include "lister/image_view.h"
#include "lister/lister.h"
#include "lister/partition_table.h"
#include "lister/system_view.h"

namespace {

using lister::MAX_RECORDS;

// The most reads one disk can need: sector 0, the GPT header, the entry
// sectors and a boot sector per record; or sector 0 and the boot records.
constexpr int MAX_READS =
    std::max(2 + lister::ENTRY_SECTORS + MAX_RECORDS, 1 + lister::MAX_BOOT_RECORDS);

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_lister: %s\n", what);
    std::abort();
  }
}

class CountedDisk : public lister::MemorySectorSource {
 public:
  using MemorySectorSource::MemorySectorSource;
  bool readSector(uint64_t lba, uint8_t* out) override {
    require(++reads_ <= MAX_READS, "more reads than one disk can need");
    return MemorySectorSource::readSector(lba, out);
  }

 private:
  int reads_ = 0;
};

// The image as PhysicalDrive0: from memory, or through a file opened by the
// image reader.
class ImageMachine : public lister::SystemView {
 public:
  ImageMachine(const uint8_t* image, size_t size, uint32_t bytesPerSector)
      : image_(image), size_(size), bytesPerSector_(bytesPerSector) {}
  std::unique_ptr<lister::SectorSource> openDisk(unsigned number) override {
    if (number != 0) return nullptr;
    return std::make_unique<CountedDisk>(image_, size_, bytesPerSector_);
  }

 private:
  const uint8_t* image_;
  size_t size_;
  uint32_t bytesPerSector_;
};

struct Partition {
  uint64_t start;
  uint64_t sectors;
  unsigned slot;
};

// Every partition the tables hold that gets a position, in start order (then
// slot order), read by the rules of the lister but written plainly and with
// no bound on records. Its own reads are bounded by the image's size.
class PlainReader {
 public:
  PlainReader(const uint8_t* image, size_t size, uint32_t bytesPerSector)
      : image_(image), size_(size), bps_(bytesPerSector) {}

  std::vector<Partition> read() {
    list_.clear();
    slot_ = 0;
    readDisk();
    std::stable_sort(list_.begin(), list_.end(),
                     [](const Partition& a, const Partition& b) { return a.start < b.start; });
    return list_;
  }

 private:
  const uint8_t* sector(uint64_t lba) const {
    return lba < size_ / bps_ ? image_ + lba * bps_ : nullptr;
  }
  static uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n; i-- > 0;) v = v << 8 | p[i];
    return v;
  }
  void add(uint64_t start, uint64_t sectors, bool listed) {
    ++slot_;
    if (listed && sectors != 0) list_.push_back({start, sectors, slot_});
  }

  void readDisk() {
    const uint8_t* mbr = sector(0);
    if (mbr == nullptr || mbr[510] != 0x55 || mbr[511] != 0xAA) return;
    const uint8_t* e = mbr + 446;
    if (e[0] != 0x00 && e[0] != 0x80) {
      add(63, size_ / bps_, true);
      return;
    }
    bool restEmpty = true;
    for (int i = 16; i < 64; ++i) restEmpty = restEmpty && e[i] == 0;
    if (e[4] == 0xEE && restEmpty) return readGpt();
    if (e[4] == 0x42) return;
    for (int i = 0; i < 4; ++i) {
      add(le(e + 16 * i + 8, 4), le(e + 16 * i + 12, 4), !lister::isExtendedType(e[16 * i + 4]));
    }
    std::set<uint64_t> seen;
    for (int i = 0; i < 4; ++i) {
      const uint64_t base = le(e + 16 * i + 8, 4);
      if (!lister::isExtendedType(e[16 * i + 4]) || base == 0) continue;
      for (uint64_t current = base;;) {
        if (!seen.insert(current).second) break;
        const uint8_t* ebr = sector(current);
        if (ebr == nullptr) return;  // a failed read ends the disk
        if (ebr[510] != 0x55 || ebr[511] != 0xAA) break;
        bool linked = false;
        for (int k = 0; k < 4 && !linked; ++k) {
          const uint8_t* x = ebr + 446 + 16 * k;
          const uint64_t start = le(x + 8, 4);
          const uint64_t count = le(x + 12, 4);
          if (lister::isExtendedType(x[4])) {
            current = base + start;
            linked = true;
          } else if (start != 0 || count != 0) {
            add(current + start, count, true);
          }
        }
        if (!linked) break;
      }
    }
  }

  void readGpt() {
    const uint8_t* header = sector(1);
    if (header == nullptr) return;
    const uint64_t entryLba = le(header + 72, 8);
    const uint64_t entrySize = le(header + 84, 4);
    if (entrySize < 128 || entrySize > bps_ || bps_ % entrySize != 0) return;
    for (uint64_t s = 0; s < lister::ENTRY_SECTORS; ++s) {
      const uint8_t* entries = entryLba <= UINT64_MAX - s ? sector(entryLba + s) : nullptr;
      if (entries == nullptr) return;
      constexpr lister::Guid LDM_METADATA_GUID =
          lister::guidFromText("5808C8AA-7E8F-42E0-85D2-E1E90434CFB3");
      if (std::memcmp(entries, LDM_METADATA_GUID.bytes, 16) == 0 &&
          le(entries + 40, 8) - le(entries + 32, 8) == 2047) {
        return;  // a dynamic disk; entries of earlier sectors stay
      }
      for (uint64_t at = 0; at + entrySize <= bps_; at += entrySize) {
        const uint8_t* x = entries + at;
        const uint64_t first = le(x + 32, 8);
        if (first == 0) return;
        static const lister::Guid kListed[] = {
            lister::guidFromText("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"),
            lister::guidFromText("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"),
            lister::guidFromText("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"),
            lister::guidFromText("E6D6D379-F507-44C2-A23C-238F2A3DF928"),
            lister::guidFromText("A19D880F-05FC-4D3B-A006-743F0F84911E"),
            lister::guidFromText("48465300-0000-11AA-AA11-00306543ECAC"),
        };
        bool listed = false;
        for (const lister::Guid& g : kListed) listed = listed || std::memcmp(x, g.bytes, 16) == 0;
        add(first, le(x + 40, 8) - first + 1, listed);
      }
    }
  }

  const uint8_t* image_;
  size_t size_;
  uint32_t bps_;
  std::vector<Partition> list_;
  unsigned slot_ = 0;
};

void readTables(const uint8_t* image, size_t size, uint32_t bytesPerSector) {
  // On the heap as well: a record written past the 32 is a report.
  auto records = std::make_unique<lister::DiskRecords>();
  lister::TableFlags flags;
  CountedDisk disk(image, size, bytesPerSector);
  lister::readPartitionTable(disk, 0, *records, flags);
  const unsigned used = lister::usedRecordCount(*records);
  for (unsigned i = 0; i < MAX_RECORDS; ++i) {
    const lister::PartitionRecord& r = (*records)[i];
    if (i < used) {
      require(r.slot == i + 1, "slots out of order");
      require(std::memchr(r.typeName, '\0', sizeof r.typeName) != nullptr, "name not ended");
    } else {
      require(r.slot == 0 && r.sectors == 0, "a record after the used ones");
    }
  }
  // Position i + 1 must be the (i + 1)th partition of the whole disk; only a
  // disk cut by the bound may list fewer than all.
  lister::PartitionRecord listed[MAX_RECORDS];
  const unsigned n = lister::listedRecords(*records, listed, flags.cutAt);
  const std::vector<Partition> whole = PlainReader(image, size, bytesPerSector).read();
  require(n <= whole.size(), "more partitions listed than the disk has");
  require(n == whole.size() || flags.cut, "partitions lost without a cut");
  for (unsigned i = 0; i < n; ++i) {
    require(listed[i].start == whole[i].start && listed[i].sectors == whole[i].sectors &&
                listed[i].slot == whole[i].slot,
            "a position that is not the partition's place on the disk");
  }
}

// Every line: "1:N" with N from 1 to 32 in order, eight tabs (nine fields), one LF at the end.
void checkListing(const std::string& text) {
  unsigned lines = 0;
  const char* end = text.data() + text.size();
  for (const char* line = text.data(); line < end;) {
    const char* lf = static_cast<const char*>(std::memchr(line, '\n', end - line));
    require(lf != nullptr, "listing without a final LF");
    ++lines;
    require(lines <= MAX_RECORDS, "more than 32 lines for a disk");
    char head[8];
    std::snprintf(head, sizeof head, "1:%u\t", lines);
    require(std::strncmp(line, head, std::strlen(head)) == 0, "designation out of order");
    unsigned tabs = 0;
    for (const char* c = line; c < lf; ++c) {
      tabs += *c == '\t';
      require(*c != '\r', "CR inside a line");
    }
    require(tabs == 8, "a line without nine fields");
    line = lf + 1;
  }
}

std::string listingOf(lister::SystemView& machine) {
  char* text = nullptr;
  size_t length = 0;
  std::FILE* out = open_memstream(&text, &length);
  require(out != nullptr, "no memory stream");
  require(lister::listPartitions(machine, out) == lister::EXIT_LISTED, "exit code not 0");
  std::fclose(out);
  std::string listing(text, length);
  std::free(text);
  return listing;
}

// One file per process, rewritten for every input.
const std::string& imageFile() {
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_lister_XXXXXX";
    const int fd = mkstemp(name);
    require(fd >= 0, "no temporary file");
    close(fd);
    std::atexit([] { unlink(imageFile().c_str()); });
    return std::string(name);
  }();
  return path;
}

bool gptHeaderAt(const uint8_t* image, size_t size, size_t offset) {
  return size >= offset + 8 && std::memcmp(image + offset, "EFI PART", 8) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
  if (size != 0) std::memcpy(image.get(), data, size);
  readTables(image.get(), size, 512);
  readTables(image.get(), size, 4096);

  const uint32_t found =
      gptHeaderAt(image.get(), size, 4096) && !gptHeaderAt(image.get(), size, 512) ? 4096 : 512;
  ImageMachine machine(image.get(), size, found);
  const std::string fromMemory = listingOf(machine);
  checkListing(fromMemory);

  const std::string& path = imageFile();
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  require(fd >= 0 && write(fd, data, size) == static_cast<ssize_t>(size) && close(fd) == 0,
          "image file not written");
  lister::ImageSystemView files;
  std::string error;
  require(files.open({path}, 0, error), "image file refused");
  require(listingOf(files) == fromMemory, "the image file lists otherwise than the image");
  return 0;
}
