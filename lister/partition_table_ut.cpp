#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lister/disk_layout.h"
#include "lister/lister.h"
#include "lister/partition_table.h"
#include "lister/test_image.h"

namespace lister {
namespace {

struct Disk {
  DiskRecords records{};
  TableFlags flags;
};

// Counts reads so that a test can see where reading stopped.
class CountingSource : public MemorySectorSource {
 public:
  using MemorySectorSource::MemorySectorSource;
  bool readSector(uint64_t lba, uint8_t* out) override {
    ++reads;
    lbas.push_back(lba);
    return MemorySectorSource::readSector(lba, out);
  }
  int reads = 0;
  std::vector<uint64_t> lbas;
};

Disk read(const TestImage& image, uint8_t disk = 0, int* reads = nullptr) {
  Disk d;
  CountingSource source(image.bytes.data(), image.bytes.size(), image.bytesPerSector());
  readPartitionTable(source, disk, d.records, d.flags);
  if (reads != nullptr) *reads = source.reads;
  return d;
}

// "slot kind prefix+name start+sectors style active" for each used record.
std::vector<std::string> used(const DiskRecords& records) {
  std::vector<std::string> rows;
  for (unsigned i = 0; i < usedRecordCount(records); ++i) {
    const PartitionRecord& r = records[i];
    rows.push_back(std::to_string(r.slot) + " " + r.kind + " " + r.hiddenPrefix + r.typeName + " " +
                   std::to_string(r.start) + "+" + std::to_string(r.sectors) + " " + r.style + " " +
                   std::to_string(r.active) + (r.notListed ? " notListed" : ""));
  }
  return rows;
}

// The records a listing prints, in its order: "slot typeName".
std::vector<std::string> listed(const DiskRecords& records) {
  PartitionRecord out[MAX_RECORDS];
  const unsigned n = listedRecords(records, out);
  std::vector<std::string> rows;
  for (unsigned i = 0; i < n; ++i) {
    rows.push_back(std::to_string(out[i].slot) + " " + out[i].hiddenPrefix + out[i].typeName);
  }
  return rows;
}

TEST(MbrTable, PrimariesAndLogicalsAreNumberedTogetherByStart) {
  TestImage image(16);
  // Extended partition at LBA 4 (small numbers keep its boot records inside
  // the image); logicals lie 2048 sectors behind each boot record.
  image.entry(0, 0, 0x07, 2048, 4096, 0x80)
      .entry(0, 1, 0x05, 4, 100000)
      .entry(0, 2, 0x0B, 200000, 8192);
  image.entry(4, 0, 0x83, 2048, 10000).entry(4, 1, 0x05, 6, 50000);  // EBR at 4, link to 10
  image.entry(10, 0, 0x17, 2048, 20000);                             // EBR at 10
  const Disk d = read(image, 3);

  EXPECT_EQ(used(d.records), (std::vector<std::string>{
                                 "1 Primary NTFS 2048+4096 MBR 1",
                                 "2 Primary Extended 4+100000 MBR 0",
                                 "3 Primary FAT32 200000+8192 MBR 0",
                                 "4 Primary unknown 0+0 MBR 0",
                                 "5 Logical Linux 2052+10000 MBR 0",
                                 "6 Logical hidden_NTFS 2058+20000 MBR 0",
                             }));
  EXPECT_EQ(d.records[4].disk, 3);
  EXPECT_EQ(d.records[4].bytesPerSector, 512u);
  // The container and the empty slot are not listed; logicals sit between the
  // primaries by start.
  EXPECT_EQ(listed(d.records),
            (std::vector<std::string>{"1 NTFS", "5 Linux", "6 hidden_NTFS", "3 FAT32"}));
  EXPECT_FALSE(d.flags.gptSeen);
  EXPECT_FALSE(d.flags.dynamicSeen);
}

TEST(MbrTable, BootRecordEntriesBeforeTheLinkAreReadAndAfterItNot) {
  TestImage image(16);
  image.entry(0, 0, 0x05, 2, 1000);
  // Boot record at 2: an empty entry is skipped, a type 0 entry with a start is
  // still a record, then the link, then an entry that is never looked at.
  image.entry(2, 1, 0x00, 100, 0).entry(2, 2, 0x0F, 5, 10).entry(2, 3, 0x07, 300, 10);
  image.entry(7, 0, 0x0C, 63, 99);
  const Disk d = read(image);
  EXPECT_EQ(used(d.records), (std::vector<std::string>{
                                 "1 Primary Extended 2+1000 MBR 0",
                                 "2 Primary unknown 0+0 MBR 0",
                                 "3 Primary unknown 0+0 MBR 0",
                                 "4 Primary unknown 0+0 MBR 0",
                                 "5 Logical unknown 102+0 MBR 0",
                                 "6 Logical FAT32LBA 70+99 MBR 0",
                             }));
}

TEST(MbrTable, ExtendedTypeStartingAtSectorZeroIsNoContainer) {
  // A leftover extended type byte (start 0, size 0) in slot 1 or 4, beside a
  // real extended partition in slot 3.
  for (int leftover : {0, 3}) {
    SCOPED_TRACE(leftover);
    TestImage image(16);
    image.entry(0, 1, 0x07, 2048, 4096).entry(0, 2, 0x0F, 8, 100000);
    image.entry(0, leftover, 0x05, 0, 0);
    image.entry(8, 0, 0x83, 2048, 100);
    CountingSource source(image.bytes.data(), image.bytes.size());
    Disk d;
    readPartitionTable(source, 0, d.records, d.flags);
    EXPECT_EQ(source.lbas, (std::vector<uint64_t>{0, 8}));
    EXPECT_EQ(listed(d.records), (std::vector<std::string>{"2 NTFS", "5 Linux"}));
  }
}

TEST(MbrTable, ActiveFlagOnlyFromBootIndicator80) {
  TestImage image(1);
  image.entry(0, 0, 0x07, 63, 100, 0x00).entry(0, 1, 0x07, 200, 100, 0x80);
  image.entry(0, 2, 0x07, 400, 100, 0x7F);
  const Disk d = read(image);
  EXPECT_EQ(d.records[0].active, 0);
  EXPECT_EQ(d.records[1].active, 1);
  EXPECT_EQ(d.records[2].active, 0);
}

TEST(MbrTable, EqualStartsKeepSlotOrder) {
  TestImage image(1);
  image.entry(0, 0, 0x0B, 4096, 10).entry(0, 1, 0x07, 2048, 10).entry(0, 2, 0x83, 2048, 10);
  image.entry(0, 3, 0x82, 4096, 10);
  EXPECT_EQ(listed(read(image).records),
            (std::vector<std::string>{"2 NTFS", "3 Linux", "1 FAT32", "4 Linux_Swap"}));
}

TEST(MbrTable, HybridTableIsReadAsMbr) {
  TestImage image(1);
  image.entry(0, 0, 0xEE, 1, 2047).entry(0, 1, 0x0C, 2048, 200000);
  const Disk d = read(image);
  EXPECT_FALSE(d.flags.gptSeen);
  EXPECT_EQ(listed(d.records), (std::vector<std::string>{"1 EFI_GPT", "2 FAT32LBA"}));
  EXPECT_STREQ(d.records[0].style, "MBR");
}

TEST(MbrTable, UnpartitionedDiskIsOneRecordFrom63) {
  TestImage image(100);
  image.sign(0);
  image.sector(0)[446] = 0x12;  // no boot indicator: a boot sector, not a table
  const Disk d = read(image);
  EXPECT_EQ(used(d.records), (std::vector<std::string>{"1 Primary  63+100 MBR 0"}));
  EXPECT_EQ(d.records[0].type, 0);
}

TEST(MbrTable, DynamicDiskHasOnlyItsStyle) {
  TestImage image(1);
  image.entry(0, 0, 0x42, 63, 1000).entry(0, 1, 0x07, 2000, 1000);
  const Disk d = read(image);
  EXPECT_TRUE(d.flags.dynamicSeen);
  EXPECT_EQ(usedRecordCount(d.records), 0u);
  EXPECT_STREQ(d.records[0].style, "DYNMBR");
}

TEST(MbrTable, NoSignatureNoRecords) {
  TestImage image(1);
  image.entry(0, 0, 0x07, 63, 1000);
  image.sector(0)[511] = 0;
  const Disk d = read(image);
  EXPECT_EQ(usedRecordCount(d.records), 0u);
  EXPECT_STREQ(d.records[0].style, "");
}

TEST(MbrTable, SecondExtendedPartitionGoesOnNumberingAfterTheFirst) {
  TestImage image(16);
  image.entry(0, 0, 0x05, 2, 100).entry(0, 1, 0x85, 8, 100).entry(0, 2, 0x0F, 2, 100);
  image.entry(2, 0, 0x07, 10, 10).entry(2, 1, 0x07, 20, 10);
  image.entry(8, 0, 0x83, 30, 10);
  const Disk d = read(image);
  // The third entry repeats the first chain, which is not read twice.
  EXPECT_EQ(listed(d.records), (std::vector<std::string>{"5 NTFS", "6 NTFS", "7 Linux"}));
}

TEST(GptTable, KnownTypesAreListedByStartAndOthersOnlyCounted) {
  TestImage image(300);
  image.gpt();
  // Array order is not start order.
  image.gptEntry(0, RECOVERY, 2048, 4095)
      .gptEntry(1, EFI_SYSTEM, 100, 199)
      .gptEntry(2, MS_RESERVED, 200, 231)
      .gptEntry(3, BASIC_DATA, 240, 999999)
      .gptEntry(4, LINUX_SWAP, 40, 99)  // second sector of the array
      .gptEntry(5, LINUX_DATA, 5000, 5999);
  image.bootSector(100, BootKind::kFat32).bootSector(240, BootKind::kNtfs);
  const Disk d = read(image, 1);
  EXPECT_TRUE(d.flags.gptSeen);
  EXPECT_EQ(used(d.records), (std::vector<std::string>{
                                 "1 Primary  2048+2048 GPT 0 notListed",
                                 "2 EFI FAT32 100+100 GPT 0",
                                 "3 Primary  200+32 GPT 0 notListed",
                                 "4 Primary NTFS  240+999760 GPT 0",
                                 "5 Primary Linux_Swap 40+60 GPT 0",
                                 "6 Primary  5000+1000 GPT 0 notListed",
                             }));
  EXPECT_EQ(listed(d.records), (std::vector<std::string>{"5 Linux_Swap", "2 FAT32", "4 NTFS "}));
  EXPECT_EQ(d.records[1].type, 0);
}

TEST(GptTable, NamedTypesAndGuesses) {
  TestImage image(300);
  image.gpt()
      .gptEntry(0, LINUX_LVM, 100, 101)
      .gptEntry(1, LINUX_RAID, 102, 103)
      .gptEntry(2, APPLE_HFS, 104, 105)
      .gptEntry(3, BASIC_DATA, 106, 107)
      .gptEntry(4, BASIC_DATA, 108, 109)
      .gptEntry(5, EFI_SYSTEM, 110, 111)
      .gptEntry(6, BASIC_DATA, 299, 1000)    // its boot sector is the image's last
      .gptEntry(7, BASIC_DATA, 5000, 6000);  // its boot sector lies past the end
  image.bootSector(106, BootKind::kFat16).bootSector(108, BootKind::kOther);
  image.bootSector(110, BootKind::kNtfs);
  image.sector(299)[0] = 0xEB;  // a jump that is not one of the three
  image.sector(299)[1] = 0x52;
  const Disk d = read(image);
  EXPECT_EQ(listed(d.records),
            (std::vector<std::string>{"1 Linux_LVM", "2 Linux_RAID", "3 AppleHFS+", "4 FAT16",
                                      "5 Linux", "6 NTFS ", "7 Linux", "8 "}));
}

TEST(GptTable, EmptyEntryEndsTheArray) {
  TestImage image(40);
  image.gpt().gptEntry(0, BASIC_DATA, 100, 199).gptEntry(2, BASIC_DATA, 300, 399);
  const Disk d = read(image);
  EXPECT_EQ(usedRecordCount(d.records), 1u);
}

TEST(GptTable, LdmMetadataOfExactly2048SectorsMakesTheDiskDynamic) {
  TestImage image(40);
  image.gpt().gptEntry(0, LDM_METADATA_TYPE, 34, 34 + 2047).gptEntry(1, BASIC_DATA, 5000, 6000);
  Disk d = read(image);
  EXPECT_TRUE(d.flags.dynamicSeen);
  EXPECT_FALSE(d.flags.gptSeen);
  EXPECT_EQ(usedRecordCount(d.records), 0u);
  EXPECT_STREQ(d.records[0].style, "DYNGPT");

  image.gptEntry(0, LDM_METADATA_TYPE, 34, 34 + 2048);
  d = read(image);
  EXPECT_FALSE(d.flags.dynamicSeen);
  EXPECT_EQ(used(d.records), (std::vector<std::string>{"1 Primary  34+2049 GPT 0 notListed",
                                                       "2 Primary  5000+1001 GPT 0"}));
}

TEST(GptTable, LargeSectorsHoldMoreThanFourEntries) {
  // 4096-byte sectors: 32 entries in the first sector of the array.
  TestImage image(12, 4096);
  image.gpt();
  for (unsigned i = 0; i < 6; ++i) image.gptEntry(i, LINUX_SWAP, 100 + i, 100 + i);
  const Disk d = read(image);
  EXPECT_EQ(usedRecordCount(d.records), 6u);
  EXPECT_EQ(d.records[5].bytesPerSector, 4096u);
}

TEST(GptTable, EntrySizeOf256StepsThroughTheSector) {
  TestImage image(40);
  image.gpt(2, 256);
  for (unsigned i = 0; i < 3; ++i) image.gptEntry(i, LINUX_SWAP, 100 + i, 100 + i, 2, 256);
  const Disk d = read(image);
  EXPECT_EQ(used(d.records), (std::vector<std::string>{"1 Primary Linux_Swap 100+1 GPT 0",
                                                       "2 Primary Linux_Swap 101+1 GPT 0",
                                                       "3 Primary Linux_Swap 102+1 GPT 0"}));
}

// Broken tables stop where they break and keep what was found before.
struct Malformed {
  const char* name;
  TestImage (*make)();
  unsigned records;  // used records kept
  int maxReads;
  uint64_t cutAt;  // where the positions become unsure
  bool cut;        // a partition (or a boot record that may hold some) was left out
};
constexpr uint64_t WHOLE = UINT64_MAX;

TestImage loopToItself() {
  TestImage image(8);
  image.entry(0, 0, 0x05, 2, 100);
  image.entry(2, 0, 0x07, 10, 10).entry(2, 1, 0x05, 0, 100);
  return image;
}

TestImage loopThroughLaterRecord() {
  TestImage image(8);
  image.entry(0, 0, 0x0F, 2, 100);
  image.entry(2, 0, 0x07, 10, 10).entry(2, 1, 0x05, 2, 100);  // 2 -> 4
  image.entry(4, 0, 0x07, 10, 10).entry(4, 1, 0x05, 3, 100);  // 4 -> 5
  image.entry(5, 0, 0x07, 10, 10).entry(5, 1, 0x05, 2, 100);  // 5 -> 4 again
  return image;
}

TestImage linkBeyondTheDisk() {
  TestImage image(8);
  image.entry(0, 0, 0x05, 2, 100).entry(0, 1, 0x07, 5000, 10);
  image.entry(2, 0, 0x07, 10, 10).entry(2, 1, 0x05, 1000000, 100);
  return image;
}

TestImage fortyLogicals() {
  TestImage image(50);
  image.entry(0, 0, 0x05, 2, 100000);
  for (uint32_t i = 0; i < 40; ++i) {
    image.entry(2 + i, 0, 0x07, 100, 10).entry(2 + i, 1, 0x05, i + 1, 100);
  }
  return image;
}

TestImage emptyBootRecordsForever() {
  // Links only, no logicals: every boot record is new, and there are many.
  TestImage image(200);
  image.entry(0, 0, 0x05, 2, 100000);
  for (uint32_t i = 0; i < 190; ++i) image.entry(2 + i, 0, 0x05, i + 1, 100);
  return image;
}

TestImage gptEntrySize(uint32_t size) {
  TestImage image(40);
  image.gpt(2, 128);
  for (unsigned i = 0; i < 4; ++i) image.gptEntry(i, LINUX_SWAP, 100 + i, 100 + i);
  // The header now says another size; the entries stay where they are.
  uint8_t* h = image.sector(1) + 84;
  for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(size >> (8 * i));
  return image;
}

TestImage fortyGptEntries() {
  TestImage image(40);
  image.gpt();
  for (unsigned i = 0; i < 40; ++i) image.gptEntry(i, LINUX_SWAP, 100 + i, 100 + i);
  return image;
}

TestImage lastOfThirtyThreeAtTheEnd() {
  TestImage image(40);
  image.gpt();
  for (unsigned i = 0; i < 32; ++i) image.gptEntry(i, LINUX_SWAP, 100 + i, 100 + i);
  image.gptEntry(32, LINUX_SWAP, UINT64_MAX, UINT64_MAX);
  return image;
}

TestImage entryArrayBeyondTheEnd() {
  TestImage image(40);
  image.gpt(38);
  // Entries 1 to 8 fill sectors 38 and 39; the array would go on past the end.
  for (unsigned i = 0; i < 8; ++i) image.gptEntry(i, LINUX_SWAP, 100 + i, 100 + i, 38);
  return image;
}

TestImage entryArrayAtTheLastLba() {
  TestImage image(40);
  image.gpt(UINT64_MAX - 3);
  return image;
}

TestImage shorterThanOneSector() {
  TestImage image(1);
  image.entry(0, 0, 0x07, 63, 100);
  image.bytes.resize(511);
  return image;
}

TestImage gptHeaderMissing() {
  TestImage image(1);
  image.entry(0, 0, 0xEE, 1, 100);
  return image;
}

const Malformed MALFORMED[] = {
    {"boot record linking to itself", loopToItself, 5, 3, WHOLE, false},
    {"loop through a later boot record", loopThroughLaterRecord, 7, 5, WHOLE, false},
    {"link beyond the disk", linkBeyondTheDisk, 5, 4, WHOLE, false},
    // The chain is read on to its end: logical 29 (boot record 30) is the
    // first left out.
    {"40 chained logicals", fortyLogicals, 32, 42, 30 + 100, true},
    // Boot records not read may hold logicals anywhere in the container.
    {"boot records without logicals", emptyBootRecordsForever, 4, 1 + MAX_BOOT_RECORDS, 2, true},
    {"GPT entry size 0", [] { return gptEntrySize(0); }, 0, 3, WHOLE, false},
    {"GPT entry size 64", [] { return gptEntrySize(64); }, 0, 3, WHOLE, false},
    {"GPT entry size 384", [] { return gptEntrySize(384); }, 0, 3, WHOLE, false},
    {"GPT entry size 1024", [] { return gptEntrySize(1024); }, 0, 3, WHOLE, false},
    {"GPT entry size 4096", [] { return gptEntrySize(4096); }, 0, 3, WHOLE, false},
    {"40 used GPT entries", fortyGptEntries, 32, 13, 100 + 32, true},
    {"GPT entry array beyond the end", entryArrayBeyondTheEnd, 8, 5, WHOLE, false},
    {"GPT entry array at the last LBA", entryArrayAtTheLastLba, 0, 6, WHOLE, false},
    {"GPT header beyond the end", gptHeaderMissing, 0, 2, WHOLE, false},
    {"image shorter than one sector", shorterThanOneSector, 0, 1, WHOLE, false},
    // Left out, but at the last sector there is: every kept one comes before it.
    {"33rd GPT entry at the last LBA", lastOfThirtyThreeAtTheEnd, 32, 12, WHOLE, true},
};

TEST(MalformedTables, StopAndKeepWhatWasFound) {
  for (const Malformed& m : MALFORMED) {
    SCOPED_TRACE(m.name);
    int reads = 0;
    const Disk d = read(m.make(), 0, &reads);
    EXPECT_EQ(usedRecordCount(d.records), m.records);
    EXPECT_LE(reads, m.maxReads);
    EXPECT_EQ(d.flags.cutAt, m.cutAt);
    EXPECT_EQ(d.flags.cut, m.cut);
    for (unsigned i = 0; i < usedRecordCount(d.records); ++i) {
      EXPECT_EQ(d.records[i].slot, i + 1);
    }
  }
}

TEST(MalformedTables, LinkBeyondTheDiskKeepsPrimariesAndFirstLogical) {
  const Disk d = read(linkBeyondTheDisk());
  EXPECT_EQ(listed(d.records), (std::vector<std::string>{"5 NTFS", "2 NTFS"}));
}

TEST(MalformedTables, SectorSizesOutsideTheRangeAreNotRead) {
  TestImage image(4);
  image.entry(0, 0, 0x07, 63, 100);
  for (uint32_t size : {0u, 256u, 131072u}) {
    SCOPED_TRACE(size);
    Disk d;
    CountingSource source(image.bytes.data(), image.bytes.size(), size);
    readPartitionTable(source, 0, d.records, d.flags);
    EXPECT_EQ(source.reads, 0);
    EXPECT_EQ(usedRecordCount(d.records), 0u);
  }
}

TEST(TypeNames, TableHiddenAndExtended) {
  struct Row {
    uint8_t type;
    const char* name;
    bool hidden;
    bool extended;
  };
  const Row rows[] = {
      {0x00, "unknown", false, false},         {0x04, "unknown", false, false},
      {0x01, "FAT12", false, false},           {0x07, "NTFS", false, false},
      {0x0F, "Win95ExtendedLBA", false, true}, {0x14, "FAT16<32M", true, false},
      {0x15, "Extended", true, true},          {0x17, "NTFS", true, false},
      {0x1F, "Win95ExtendedLBA", true, true},  {0x42, "unknown", false, false},
      {0x84, "OS/2_C:", true, false},          {0x85, "Linux_Extended", false, true},
      {0x95, "Linux_Extended", true, true},    {0x9F, "BSD/OS", false, false},
      {0xAF, "AppleHFS+", false, false},       {0xDE, "Dell_Utility", true, false},
      {0xEE, "EFI_GPT", false, false},         {0xF2, "DOS3.3_2nd", false, false},
      {0xFF, "unknown", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.type));
    EXPECT_STREQ(mbrTypeName(r.type), r.name);
    EXPECT_EQ(isHiddenType(r.type), r.hidden);
    EXPECT_EQ(isExtendedType(r.type), r.extended);
  }
}

TEST(FileSystemGuess, FiveCharactersWhereTheJumpSays) {
  uint8_t boot[512] = {};
  char name[26];
  std::memcpy(boot, "\xEB\x52\x90NTFS    ", 11);
  fileSystemGuess(boot, name);
  EXPECT_STREQ(name, "NTFS ");
  std::memcpy(boot, "\xEB\x3C\x90", 3);
  std::memcpy(boot + 54, "FAT12\tJ:", 8);
  fileSystemGuess(boot, name);
  EXPECT_STREQ(name, "FAT12");
  std::memcpy(boot + 54, "\tJ:\r\n", 5);  // no field or line breaks out of a name
  fileSystemGuess(boot, name);
  EXPECT_STREQ(name, "?J:??");
  std::memcpy(boot + 54, "AB\0CD", 5);
  fileSystemGuess(boot, name);
  EXPECT_STREQ(name, "AB");
  std::memcpy(boot, "\xEB\x58\x90", 3);
  std::memcpy(boot + 82, "FAT32   ", 8);
  fileSystemGuess(boot, name);
  EXPECT_STREQ(name, "FAT32");
  boot[2] = 0x91;
  fileSystemGuess(boot, name);
  EXPECT_STREQ(name, "Linux");
}

TEST(SetField, CutsWithoutSplittingDoubleByteCharacters) {
  char field[26];
  setField(field, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_STREQ(field, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  // 24 ASCII bytes and a two-byte character: 26 bytes, so the pair goes.
  setField(field, "ABCDEFGHIJKLMNOPQRSTUVWX\xB4\xC5");
  EXPECT_STREQ(field, "ABCDEFGHIJKLMNOPQRSTUVWX");
  setField(field, "ABCDEFGHIJKLMNOPQRSTUVW\xB4\xC5Z");
  EXPECT_STREQ(field, "ABCDEFGHIJKLMNOPQRSTUVW\xB4\xC5");
  setField(field, "a\tb\rc\nd");
  EXPECT_STREQ(field, "a?b?c?d");
  char small[6];
  setField(small, "J:", 5);
  EXPECT_STREQ(small, "J:");
}

TEST(DiskLayout, GuidTextGivesDiskByteOrder) {
  const uint8_t efi[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                           0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
  EXPECT_EQ(std::memcmp(EFI_SYSTEM.bytes, efi, 16), 0);
}

TEST(DiskLayout, FieldsAtTheirOffsets) {
  uint8_t sector[512] = {};
  sector[446 + 16 + 4] = 0x07;
  sector[446 + 16 + 8] = 0x00;
  sector[446 + 16 + 9] = 0x08;  // 2048
  sector[446 + 16 + 12] = 0x01;
  sector[446 + 16 + 15] = 0x80;  // 0x80000001
  const auto mbr = loadAt<MasterBootRecord>(sector);
  EXPECT_EQ(mbr.entries[1].type, 0x07);
  EXPECT_EQ(mbr.entries[1].firstLba.value(), 2048u);
  EXPECT_EQ(mbr.entries[1].sectorCount.value(), 0x80000001u);
  uint8_t header[512] = {};
  header[72 + 7] = 0x01;  // 2^56
  header[84] = 0x80;
  const auto h = loadAt<GptHeader>(header);
  EXPECT_EQ(h.entryLba.value(), uint64_t{1} << 56);
  EXPECT_EQ(h.entrySize.value(), 128u);
}

}  // namespace
}  // namespace lister
