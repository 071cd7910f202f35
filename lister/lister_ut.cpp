#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lister/image_view.h"
#include "lister/lister.h"
#include "lister/test_image.h"

namespace lister {
namespace {

constexpr uint32_t GIB_SECTORS = 2097152;  // sectors of 512 bytes

// P1 (active NTFS, 1 GiB), an extended partition holding L1 (Linux) and L2
// (hidden NTFS), then P3 (FAT32) behind it.
std::vector<uint8_t> mixedMbr() {
  TestImage image(16);
  image.entry(0, 0, 0x07, 2048, GIB_SECTORS, 0x80)
      .entry(0, 1, 0x0F, 8, 3 * GIB_SECTORS)
      .entry(0, 2, 0x0B, 4 * GIB_SECTORS, GIB_SECTORS / 2);
  image.entry(8, 0, 0x83, GIB_SECTORS, GIB_SECTORS).entry(8, 1, 0x05, 4, GIB_SECTORS);
  image.entry(12, 0, 0x17, GIB_SECTORS, GIB_SECTORS / 4);
  return image.bytes;
}

std::vector<uint8_t> singlePartition(uint8_t type, uint32_t start, uint32_t count) {
  TestImage image(1);
  image.entry(0, 0, type, start, count);
  return image.bytes;
}

TEST(Arguments, SwitchFirstAndExact) {
  struct Row {
    std::vector<const char*> argv;
    bool listed;
    std::vector<std::string> images;
  };
  const Row rows[] = {
      {{"wqdir"}, false, {}},
      {{"wqdir", "-VARNEL"}, false, {}},
      {{"wqdir", "-varnel "}, false, {}},
      {{"wqdir", "varnel"}, false, {}},
      {{"wqdir", "--image", "a.img", "-varnel"}, false, {}},
      {{"wqdir", "-varnel"}, true, {}},
      {{"wqdir", "-varnel", "extra"}, true, {}},
      {{"wqdir", "-varnel", "--image", "a.img", "x", "--image", "b.img", "--image"},
       true,
       {"a.img", "b.img"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.argv.size() > 1 ? r.argv[1] : "(none)");
    Arguments args;
    EXPECT_EQ(parseArguments(static_cast<int>(r.argv.size()), r.argv.data(), args), r.listed);
    EXPECT_EQ(args.images, r.images);
    EXPECT_EQ(args.sectorBytes, 0u);
    EXPECT_EQ(args.error, "");
  }
}

TEST(Arguments, SectorSizes) {
  struct Row {
    std::vector<const char*> argv;
    uint32_t sectorBytes;
    bool refused;
  };
  const Row rows[] = {
      {{"wqdir", "-varnel", "--sector-size", "4096", "--image", "a.img"}, 4096, false},
      {{"wqdir", "-varnel", "--sector-size", "512"}, 512, false},
      {{"wqdir", "-varnel", "--sector-size", "1024"}, 1024, false},
      {{"wqdir", "-varnel", "--sector-size", "2048"}, 2048, false},
      {{"wqdir", "-varnel", "--sector-size", "520"}, 0, true},
      {{"wqdir", "-varnel", "--sector-size", "04096"}, 0, true},
      {{"wqdir", "-varnel", "--sector-size", "4096", "--sector-size", "0"}, 0, true},
      {{"wqdir", "-varnel", "--sector-size"}, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.argv.back());
    Arguments args;
    EXPECT_TRUE(parseArguments(static_cast<int>(r.argv.size()), r.argv.data(), args));
    EXPECT_EQ(args.sectorBytes, r.sectorBytes);
    EXPECT_EQ(!args.error.empty(), r.refused);
    EXPECT_EQ(args.error.find('\n'), std::string::npos);
  }
}

TEST(Listing, MbrPrimariesAndLogicalsInStartOrder) {
  FakeSystem system;
  system.disks = {mixedMbr()};
  int code = -1;
  EXPECT_EQ(listingOf(system, &code),
            "1:1\t  \t1.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t1\n"
            "1:2\t  \t1.00GB\tunknown\tLogical\tLinux\t\tMBR\t0\n"
            "1:3\t  \t0.25GB\tunknown\tLogical\thidden_NTFS\t\tMBR\t0\n"
            "1:4\t  \t0.50GB\tunknown\tPrimary\tFAT32\t\tMBR\t0\n");
  EXPECT_EQ(code, EXIT_LISTED);
}

TEST(Listing, MissingDiskLeavesAGap) {
  FakeSystem system;
  system.disks = {
      singlePartition(0x07, 2048, GIB_SECTORS), {}, singlePartition(0x0C, 63, GIB_SECTORS / 5)};
  EXPECT_EQ(listingOf(system),
            "1:1\t  \t1.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t0\n"
            "3:1\t  \t0.20GB\tunknown\tPrimary\tFAT32LBA\t\tMBR\t0\n");
}

TEST(Listing, GptCountsOnlyTheKnownTypes) {
  TestImage image(300);
  image.gpt()
      .gptEntry(0, RECOVERY, 2048, 2048 + GIB_SECTORS / 2 - 1)
      .gptEntry(1, EFI_SYSTEM, 100, 100 + 204799)
      .gptEntry(2, MS_RESERVED, 210000, 210000 + 32767)
      .gptEntry(3, BASIC_DATA, 250, 250 + 40 * GIB_SECTORS - 1);
  image.bootSector(100, BootKind::kFat32).bootSector(250, BootKind::kNtfs);
  FakeSystem system;
  system.disks = {image.bytes};
  EXPECT_EQ(listingOf(system),
            "1:1\t  \t0.10GB\tunknown\tEFI\tFAT32\t\tGPT\t0\n"
            "1:2\t  \t40.00GB\tunknown\tPrimary\tNTFS \t\tGPT\t0\n");
}

TEST(Listing, NoDisksNoLines) {
  FakeSystem system;
  int code = -1;
  EXPECT_EQ(listingOf(system, &code), "");
  EXPECT_EQ(code, EXIT_LISTED);
}

TEST(Listing, ImageFilesStandForDisksInTheirOrder) {
  const std::string dir = testing::TempDir();
  const std::string first = dir + "/lister_first.img";
  const std::string second = dir + "/lister_second.img";
  TestImage a(1);
  a.entry(0, 0, 0x07, 2048, 4 * GIB_SECTORS, 0x80);
  TestImage b(1);
  b.entry(0, 0, 0x07, 2048, 10 * GIB_SECTORS)
      .entry(0, 1, 0x82, 10 * GIB_SECTORS + 2048, GIB_SECTORS);
  ASSERT_TRUE(a.save(first));
  ASSERT_TRUE(b.save(second));
  ImageSystemView both;
  std::string error;
  ASSERT_TRUE(both.open({first, second}, 0, error));
  EXPECT_EQ(listingOf(both),
            "1:1\t  \t4.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t1\n"
            "2:1\t  \t10.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t0\n"
            "2:2\t  \t1.00GB\tunknown\tPrimary\tLinux_Swap\t\tMBR\t0\n");
  // A file that cannot be opened keeps its disk number.
  ImageSystemView gap;
  ASSERT_TRUE(gap.open({dir + "/lister_missing.img", second}, 0, error));
  EXPECT_EQ(listingOf(gap).substr(0, 4), "2:1\t");
  std::remove(first.c_str());
  std::remove(second.c_str());
}

// Image files of 4096-byte-sector disks, and 512-byte ones that could be
// taken for them. Expected lines by start.
struct ImageCase {
  const char* name;
  TestImage (*make)();
  uint32_t sectorBytes;  // as --sector-size gives it; 0 finds it
  const char* listing;
};

TestImage gpt4096() {
  // Array order is not start order. The basic-data partition's boot sector
  // lies past the image: no name, still counted.
  TestImage image(300, 4096);
  image.gpt()
      .gptEntry(0, BASIC_DATA, 262400, 262400 + 262143)  // 1 GiB
      .gptEntry(1, EFI_SYSTEM, 256, 256 + 25599)         // 100 MiB
      .gptEntry(2, MS_RESERVED, 25856, 25856 + 4095)
      .gptEntry(3, LINUX_SWAP, 30000, 30000 + 131071)  // 512 MiB
      .gptEntry(4, LINUX_RAID, 200000, 200000);
  image.bootSector(256, BootKind::kFat32);
  return image;
}

TestImage mbr4096() {
  // P1, an extended partition in slot 4 with two logicals, P2 behind it.
  TestImage image(16, 4096);
  image
      .entry(0, 0, 0x07, 256, 262144, 0x80)  // 1 GiB
      .entry(0, 1, 0x0B, 2000000, 131072)    // 512 MiB
      .entry(0, 3, 0x0F, 4, 1000000);
  image.entry(4, 0, 0x83, 300000, 65536).entry(4, 1, 0x05, 6, 500000);  // 256 MiB at 300004
  image.entry(10, 0, 0x17, 256, 32768);                                 // 128 MiB at 262406
  return image;
}

TestImage gpt512WithStaleHeaderAt4096() {
  // A 512-byte GPT disk whose sector 8 happens to start with "EFI PART".
  TestImage image(40);
  image.gpt().gptEntry(0, LINUX_SWAP, 34, 34 + 2097151);
  std::memcpy(image.sector(8), "EFI PART", 8);
  return image;
}

const ImageCase IMAGE_CASES[] = {
    {"GPT, 4096-byte sectors found", gpt4096, 0,
     "1:1\t  \t0.10GB\tunknown\tEFI\tFAT32\t\tGPT\t0\n"
     "1:2\t  \t0.50GB\tunknown\tPrimary\tLinux_Swap\t\tGPT\t0\n"
     "1:3\t  \t0.00GB\tunknown\tPrimary\tLinux_RAID\t\tGPT\t0\n"
     "1:4\t  \t1.00GB\tunknown\tPrimary\t\t\tGPT\t0\n"},
    {"MBR, 4096-byte sectors given", mbr4096, 4096,
     "1:1\t  \t1.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t1\n"
     "1:2\t  \t0.12GB\tunknown\tLogical\thidden_NTFS\t\tMBR\t0\n"
     "1:3\t  \t0.25GB\tunknown\tLogical\tLinux\t\tMBR\t0\n"
     "1:4\t  \t0.50GB\tunknown\tPrimary\tFAT32\t\tMBR\t0\n"},
    {"GPT, 512-byte sectors with EFI PART at 4096 too", gpt512WithStaleHeaderAt4096, 0,
     "1:1\t  \t1.00GB\tunknown\tPrimary\tLinux_Swap\t\tGPT\t0\n"},
};

TEST(ImageFiles, SectorSizeFoundOrGiven) {
  const std::string path = testing::TempDir() + "/lister_sectors.img";
  for (const ImageCase& c : IMAGE_CASES) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make().save(path));
    ImageSystemView view;
    std::string error;
    ASSERT_TRUE(view.open({path}, c.sectorBytes, error));
    EXPECT_EQ(listingOf(view), c.listing);
  }
  std::remove(path.c_str());
}

TEST(ImageFiles, OnlyRegularFilesAreOpened) {
  // A directory and a character device; a FIFO is left to the wqdir test,
  // which can time out where a test here would hang.
  for (const std::string& path : {testing::TempDir(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    std::unique_ptr<FileSectorSource> source;
    EXPECT_EQ(FileSectorSource::open(path, 0, source), FileSectorSource::Opened::kNotAFile);
    EXPECT_FALSE(source);
    ImageSystemView view;
    std::string error;
    EXPECT_FALSE(view.open({"/nonexistent.img", path}, 0, error));
    EXPECT_EQ(error, path + ": not a regular file");
  }
}

TEST(FileSectorSource, ReadsWholeSectorsOnly) {
  const std::string path = testing::TempDir() + "/lister_short.img";
  TestImage image(2);
  image.sector(1)[0] = 0x5A;
  image.bytes.resize(1000);  // the second sector is cut short
  ASSERT_TRUE(image.save(path));
  std::unique_ptr<FileSectorSource> source;
  ASSERT_EQ(FileSectorSource::open(path, 0, source), FileSectorSource::Opened::kOk);
  EXPECT_EQ(source->totalSectors(), 1u);
  uint8_t sector[512];
  EXPECT_TRUE(source->readSector(0, sector));
  EXPECT_FALSE(source->readSector(1, sector));
  EXPECT_FALSE(source->readSector(UINT64_MAX, sector));
  EXPECT_EQ(FileSectorSource::open(path + ".none", 0, source), FileSectorSource::Opened::kMissing);
  EXPECT_FALSE(source);
  std::remove(path.c_str());
}

TEST(Lines, BothFormsOfThePartitionLine) {
  PartitionRecord r{};
  r.disk = 1;
  r.slot = 1;
  r.sectors = 20971520;
  r.bytesPerSector = 512;
  r.freeBytes = 5905580032;  // 5.5 GiB
  setField(r.letter, "J:");
  setField(r.kind, "Primary");
  setField(r.typeName, "NTFS");
  setField(r.style, "MBR");
  EXPECT_EQ(partitionLine(r, 1), "2:1\tJ:\t10.00GB\t5.50GB\tPrimary\tNTFS\t\tMBR\t0\n");
  r.freeBytes = 0;
  r.active = 1;
  setField(r.hiddenPrefix, "hidden_");
  setField(r.label, "标签");
  EXPECT_EQ(partitionLine(r, 12),
            "2:12\tJ:\t10.00GB\tunknown\tPrimary\thidden_NTFS\t标签\tMBR\t1\n");
  r.letter[0] = '\0';
  r.sectors = 7;
  r.bytesPerSector = 4096;
  EXPECT_EQ(partitionLine(r, 1).substr(0, 17), "2:1\t  \t0.00GB\tunk");
}

TEST(Lines, DynamicVolumeLine) {
  DynamicVolumeRecord v{};
  v.totalBytes = uint64_t{3} << 30;
  v.freeBytes = uint64_t{1} << 29;
  setField(v.letter, "L:");
  setField(v.fileSystem, "NTFS");
  setField(v.label, "SPAN");
  EXPECT_EQ(dynamicLine(v), "  \tL:\t3.00GB\t0.50GB\tDynamic\tNTFS\tSPAN\n");
}

// Fails the allocation numbered failAt (from 1); counts all of them.
int gFailAt = 0;
int gAllocations = 0;
void* failingAllocate(size_t bytes) {
  return ++gAllocations == gFailAt ? nullptr : HEAP_ALLOCATOR.allocate(bytes);
}
const Allocator FAILING = {failingAllocate, HEAP_ALLOCATOR.release};

// A dynamic disk with one spanned volume, which prints a line of its own.
FakeSystem withSpannedVolume() {
  FakeSystem system;
  system.disks = {singlePartition(0x07, 2048, GIB_SECTORS), singlePartition(0x42, 63, GIB_SECTORS)};
  FakeVolume span;
  span.extents = {{1, 1048576, 1 << 30}, {2, 1048576, 1 << 30}};
  span.space = {uint64_t{2} << 30, uint64_t{1} << 30};
  span.label = {"SPAN", "NTFS"};
  system.volumes['L'] = span;
  system.registry = {dynamicMount('L')};
  return system;
}

TEST(ExitCodes, EachTableThatCannotBeHad) {
  struct Row {
    int failAt;
    int code;
  };
  // The disk table, 24 record tables, the state, the dynamic table, the
  // volume scratch.
  const Row rows[] = {{1, 2}, {2, 3}, {14, 3}, {25, 3}, {26, 4}, {27, 5}, {28, 6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.failAt);
    FakeSystem system = withSpannedVolume();
    gFailAt = r.failAt;
    gAllocations = 0;
    int code = -1;
    EXPECT_EQ(listingOf(system, &code, FAILING), "");
    EXPECT_EQ(code, r.code);
    EXPECT_TRUE(system.calls.empty());
  }
  gFailAt = 0;
}

TEST(ExitCodes, NoRoomToSortPrintsOnlyDynamicLines) {
  FakeSystem system = withSpannedVolume();
  EXPECT_EQ(listingOf(system),
            "1:1\t  \t1.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t0\n"
            "  \tL:\t2.00GB\t1.00GB\tDynamic\tNTFS\tSPAN\n");
  gFailAt = 29;
  gAllocations = 0;
  int code = -1;
  EXPECT_EQ(listingOf(system, &code, FAILING), "  \tL:\t2.00GB\t1.00GB\tDynamic\tNTFS\tSPAN\n");
  EXPECT_EQ(code, EXIT_LISTED);
  EXPECT_EQ(gAllocations, 29);
  gFailAt = 0;
}

}  // namespace
}  // namespace lister
