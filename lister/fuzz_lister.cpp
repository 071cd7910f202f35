// libFuzzer target: the input is a disk image. The table reader runs over it
// with 512- and 4096-byte sectors, and the whole lister with the image as
// PhysicalDrive0. The image is an exact-size heap block, so a read past its
// end is an AddressSanitizer report; the checks below abort on the rest.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lister/lister.h"
#include "lister/partition_table.h"
#include "lister/system_view.h"

namespace {

using lister::kMaxRecords;

// The most reads one disk can need: sector 0, the GPT header, the entry
// sectors and a boot sector per record; or sector 0 and the boot records.
constexpr int kMaxReads = 2 + lister::kEntrySectors + kMaxRecords;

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
    require(++reads_ <= kMaxReads, "more reads than one disk can need");
    return MemorySectorSource::readSector(lba, out);
  }

 private:
  int reads_ = 0;
};

class ImageMachine : public lister::SystemView {
 public:
  ImageMachine(const uint8_t* image, size_t size) : image_(image), size_(size) {}
  std::unique_ptr<lister::SectorSource> openDisk(unsigned number) override {
    if (number != 0) return nullptr;
    return std::make_unique<CountedDisk>(image_, size_);
  }

 private:
  const uint8_t* image_;
  size_t size_;
};

void readTables(const uint8_t* image, size_t size, uint32_t bytesPerSector) {
  // On the heap as well: a record written past the 32 is a report.
  auto records = std::make_unique<lister::DiskRecords>();
  lister::TableFlags flags;
  CountedDisk disk(image, size, bytesPerSector);
  lister::readPartitionTable(disk, 0, *records, flags);
  const unsigned used = lister::usedRecordCount(*records);
  for (unsigned i = 0; i < kMaxRecords; ++i) {
    const lister::PartitionRecord& r = (*records)[i];
    if (i < used) {
      require(r.slot == i + 1, "slots out of order");
      require(std::memchr(r.typeName, '\0', sizeof r.typeName) != nullptr, "name not ended");
    } else {
      require(r.slot == 0 && r.sectors == 0, "a record after the used ones");
    }
  }
}

// Every line: "1:N" with N from 1 to 32 in order, eight tabs (nine fields), one LF at the end.
void checkListing(const char* text, size_t size) {
  unsigned lines = 0;
  const char* end = text + size;
  for (const char* line = text; line < end;) {
    const char* lf = static_cast<const char*>(std::memchr(line, '\n', end - line));
    require(lf != nullptr, "listing without a final LF");
    ++lines;
    require(lines <= kMaxRecords, "more than 32 lines for a disk");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
  if (size != 0) std::memcpy(image.get(), data, size);
  readTables(image.get(), size, 512);
  readTables(image.get(), size, 4096);

  ImageMachine machine(image.get(), size);
  char* text = nullptr;
  size_t length = 0;
  std::FILE* out = open_memstream(&text, &length);
  require(out != nullptr, "no memory stream");
  require(lister::listPartitions(machine, out) == lister::kExitListed, "exit code not 0");
  std::fclose(out);
  checkListing(text, length);
  std::free(text);
  return 0;
}
