// Letter lists and the four ways partitions get their letters, against a
// stand-in machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lister/lister.h"
#include "lister/test_image.h"

namespace lister {
namespace {

constexpr uint32_t GIB_SECTORS = 2097152;  // sectors of 512 bytes
constexpr int64_t MIB = 1048576;

std::vector<uint8_t> singlePartition(uint8_t type, uint32_t start, uint32_t count) {
  TestImage image(1);
  image.entry(0, 0, type, start, count);
  return image.bytes;
}

// P1 (NTFS), an extended partition with L1 (NTFS) and L2 (FAT32), then P3.
std::vector<uint8_t> mixedMbr() {
  TestImage image(16);
  image.entry(0, 0, 0x07, 2048, GIB_SECTORS).entry(0, 1, 0x0F, 8, 3 * GIB_SECTORS);
  image.entry(0, 2, 0x07, 4 * GIB_SECTORS, GIB_SECTORS);
  image.entry(8, 0, 0x07, GIB_SECTORS, GIB_SECTORS).entry(8, 1, 0x05, 4, GIB_SECTORS);
  image.entry(12, 0, 0x0B, GIB_SECTORS, GIB_SECTORS);
  return image.bytes;
}

// Windows on GPT: recovery, EFI (start 1000), reserved, basic data (5000).
std::vector<uint8_t> windowsGpt() {
  TestImage image(40);
  image.gpt()
      .gptEntry(0, RECOVERY, 34, 999)
      .gptEntry(1, EFI_SYSTEM, 1000, 1000 + 204799)
      .gptEntry(2, MS_RESERVED, 300000, 300000 + 32767)
      .gptEntry(3, BASIC_DATA, 5000, 5000 + 40 * GIB_SECTORS - 1);
  return image.bytes;
}

// The first line of a listing that begins with start, with its LF.
std::string lineOf(const std::string& listing, const std::string& start) {
  for (size_t at = 0; at < listing.size();) {
    const size_t end = listing.find('\n', at);
    if (end == std::string::npos) break;
    if (listing.compare(at, start.size(), start) == 0) return listing.substr(at, end - at + 1);
    at = end + 1;
  }
  return "(no line " + start + ")";
}

TEST(LetterLists, UsedAndFreeLetters) {
  FakeSystem system;
  system.volumes['A'].driveType = 2;  // a floppy in use
  system.volumes['C'];
  system.volumes['D'].driveType = DRIVE_TYPE_CDROM;
  system.volumes['Z'].driveType = DRIVE_TYPE_REMOTE;
  Lister lister;
  ASSERT_EQ(lister.allocate(), 0);
  lister.buildLetterLists(system);
  const ListerState& s = lister.state();
  EXPECT_EQ(std::string(s.usedLetters.letters, s.usedLetters.count), "AC");
  EXPECT_EQ(std::string(s.freeLetters.letters, s.freeLetters.count), "EFGHIJKLMNOPQRSTUVWXYB");
  EXPECT_TRUE(s.bFree);
  EXPECT_FALSE(s.aFree);
}

TEST(LetterLists, AllFreeEndsWithBThenA) {
  FakeSystem system;
  Lister lister;
  ASSERT_EQ(lister.allocate(), 0);
  lister.buildLetterLists(system);
  const ListerState& s = lister.state();
  EXPECT_EQ(std::string(s.freeLetters.letters, s.freeLetters.count), "CDEFGHIJKLMNOPQRSTUVWXYZBA");
  EXPECT_EQ(s.usedLetters.count, 0u);
}

TEST(Letters, CacheVhdOnPhysicalDrive1IsTwoOne) {
  FakeSystem system;
  system.disks = {singlePartition(0x07, 2048, 100 * GIB_SECTORS),
                  singlePartition(0x07, 128, 10 * GIB_SECTORS)};
  system.volumes['C'] = volumeAt(0, 2048 * 512, int64_t{100} << 30, uint64_t{30} << 30, "System");
  system.volumes['J'] = volumeAt(1, 128 * 512, int64_t{10} << 30, uint64_t{10} << 30);
  system.volumes['E'] = volumeAt(1, 128 * 512, int64_t{10} << 30, 0);
  system.volumes['E'].driveType = DRIVE_TYPE_CDROM;  // never used, whatever it answers
  const std::string listing = listingOf(system);
  EXPECT_EQ(listing,
            "1:1\tC:\t100.00GB\t30.00GB\tPrimary\tNTFS\tSystem\tMBR\t0\n"
            "2:1\tJ:\t10.00GB\t10.00GB\tPrimary\tNTFS\t\tMBR\t0\n");
  EXPECT_EQ(listing.find("E:"), std::string::npos);
}

TEST(Letters, FileSystemAndLabelComeFromTheVolume) {
  FakeSystem system;
  system.disks = {singlePartition(0x0B, 63, GIB_SECTORS)};
  system.volumes['F'] =
      volumeAt(0, 63 * 512, int64_t{1} << 30, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "NTFS");
  // A mounted volume with no free space prints "unknown" too.
  EXPECT_EQ(listingOf(system),
            "1:1\tF:\t1.00GB\tunknown\tPrimary\tNTFS\tABCDEFGHIJKLMNOPQRSTUVWXY\tMBR\t0\n");
}

TEST(Letters, DeviceNumberWhenTheExtentQueryFails) {
  FakeSystem system;
  system.disks = {mixedMbr()};
  // Windows numbers P1 1, P3 2, L1 3, L2 4: the extended container and the
  // empty fourth entry do not count.
  FakeVolume g = volumeAt(0, 0, 0, uint64_t{1} << 29, "LOG1");
  g.extents.clear();
  g.hasNumber = true;
  g.number = {7, 0, 3};
  system.volumes['G'] = g;
  FakeVolume h = g;
  h.number.partition = 2;
  h.label.label = "P3";
  system.volumes['H'] = h;
  const std::string listing = listingOf(system);
  EXPECT_EQ(lineOf(listing, "1:2"), "1:2\tG:\t1.00GB\t0.50GB\tLogical\tNTFS\tLOG1\tMBR\t0\n");
  EXPECT_EQ(lineOf(listing, "1:4"), "1:4\tH:\t1.00GB\t0.50GB\tPrimary\tNTFS\tP3\tMBR\t0\n");
}

TEST(Letters, DeviceNumbersThatPlaceNothing) {
  struct Row {
    const char* name;
    DeviceNumber number;
  };
  const Row rows[] = {
      {"partition 0", {7, 0, 0}},
      {"disk 24", {7, 24, 1}},
      {"partition past the last", {7, 0, 6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeSystem system;
    system.disks = {mixedMbr()};
    FakeVolume v;
    v.hasNumber = true;
    v.number = r.number;
    system.volumes['G'] = v;
    EXPECT_EQ(listingOf(system).find("G:"), std::string::npos);
  }
}

TEST(Letters, DeviceNumberSkipsALetterTheDiskAlreadyHas) {
  FakeSystem system;
  system.disks = {mixedMbr()};
  // K: is found by its extent on L2; its device number (wrongly) says P3.
  FakeVolume k = volumeAt(0, (12 + int64_t{GIB_SECTORS}) * 512, int64_t{1} << 30, 1 << 20);
  k.hasNumber = true;
  k.number = {7, 0, 2};
  system.volumes['K'] = k;
  const std::string listing = listingOf(system);
  EXPECT_EQ(lineOf(listing, "1:3").substr(0, 8), "1:3\tK:\t1");
  EXPECT_EQ(lineOf(listing, "1:4").substr(0, 8), "1:4\t  \t1");
}

TEST(Letters, VolumesOfTwoExtentsAreSkipped) {
  FakeSystem system;
  system.disks = {singlePartition(0x07, 2048, GIB_SECTORS)};
  FakeVolume v = volumeAt(0, 2048 * 512, int64_t{1} << 30, 1 << 20);
  v.extents.push_back({1, 2048 * 512, int64_t{1} << 30});
  system.volumes['M'] = v;
  EXPECT_EQ(listingOf(system), "1:1\t  \t1.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t0\n");
}

TEST(Letters, ExtentsThatPlaceNothing) {
  struct Row {
    const char* name;
    VolumeExtent extent;
    unsigned driveType;
  };
  const Row rows[] = {
      {"CD-ROM", {0, 2048 * 512, 1 << 30}, DRIVE_TYPE_CDROM},
      {"network", {0, 2048 * 512, 1 << 30}, DRIVE_TYPE_REMOTE},
      {"disk 24", {24, 2048 * 512, 1 << 30}, 3},
      {"no length", {0, 2048 * 512, 0}, 3},
      {"other start", {0, 4096 * 512, 1 << 30}, 3},
      {"disk without records", {1, 2048 * 512, 1 << 30}, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeSystem system;
    system.disks = {singlePartition(0x07, 2048, GIB_SECTORS)};
    FakeVolume v = volumeAt(r.extent.disk, r.extent.offset, r.extent.length, 1 << 20);
    v.driveType = r.driveType;
    system.volumes['N'] = v;
    EXPECT_EQ(listingOf(system), "1:1\t  \t1.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t0\n");
  }
}

TEST(Letters, FirstGptRecordLosesALetterWhoseSpaceIsUnknown) {
  TestImage image(40);
  image.gpt()
      .gptEntry(0, BASIC_DATA, 2048, 2048 + GIB_SECTORS - 1)
      .gptEntry(1, BASIC_DATA, 2048 + GIB_SECTORS, 2048 + 2 * GIB_SECTORS - 1);
  FakeSystem system;
  system.hasVersion = false;
  system.disks = {image.bytes};
  system.volumes['P'] = volumeAt(0, 2048 * 512, int64_t{1} << 30, 1);
  system.volumes['P'].hasSpace = false;
  system.volumes['Q'] = volumeAt(0, (2048 + int64_t{GIB_SECTORS}) * 512, int64_t{1} << 30, 1);
  system.volumes['Q'].hasSpace = false;
  EXPECT_EQ(listingOf(system),
            "1:1\t  \t1.00GB\tunknown\tPrimary\tNTFS\t\tGPT\t0\n"
            "1:2\tQ:\t1.00GB\tunknown\tPrimary\tNTFS\t\tGPT\t0\n");
}

const char PARTITION_1[] = "\\Device\\Harddisk0\\Partition1";
const char PARTITION_2[] = "\\Device\\Harddisk0\\Partition2";
const char PARTITION_3[] = "\\Device\\Harddisk0\\Partition3";
const char PARTITION_4[] = "\\Device\\Harddisk0\\Partition4";

// Disk 0 is windowsGpt() with C: on its basic data partition.
FakeSystem gptMachine() {
  FakeSystem system;
  system.disks = {windowsGpt()};
  system.volumes['C'] = volumeAt(0, 5000 * 512, int64_t{40} << 30, uint64_t{20} << 30);
  return system;
}

FakeVolume efiVolume(bool hasSpace = true) {
  FakeVolume v = volumeAt(0, 1000 * 512, 204800 * 512, 70 * MIB, "", "FAT32");
  v.hasSpace = hasSpace;
  return v;
}

FakeVolume recoveryVolume() { return volumeAt(0, 34 * 512, 966 * 512, 1 << 20, "Recovery"); }

std::string defined(const char* target) { return std::string("define D: ") + target; }
std::string removed(const char* target) { return std::string("remove D: ") + target; }

TEST(EfiLetters, SlotNamesThePartition) {
  FakeSystem system = gptMachine();
  system.devices[PARTITION_2] = efiVolume();
  const std::string listing = listingOf(system);
  EXPECT_EQ(listing,
            "1:1\tD:\t0.10GB\t0.07GB\tEFI\tFAT32\t\tGPT\t0\n"
            "1:2\tC:\t40.00GB\t20.00GB\tPrimary\tNTFS\t\tGPT\t0\n");
  EXPECT_EQ(system.calls, std::vector<std::string>{defined(PARTITION_2)});
}

TEST(EfiLetters, SlotNamesNothingSoNumbersAreTriedUpwards) {
  FakeSystem system = gptMachine();
  system.devices[PARTITION_3] = efiVolume();
  EXPECT_EQ(lineOf(listingOf(system), "1:1"), "1:1\tD:\t0.10GB\t0.07GB\tEFI\tFAT32\t\tGPT\t0\n");
  EXPECT_EQ(system.calls, (std::vector<std::string>{defined(PARTITION_2), removed(PARTITION_2),
                                                    defined(PARTITION_1), removed(PARTITION_1),
                                                    defined(PARTITION_2), removed(PARTITION_2),
                                                    defined(PARTITION_3)}));
}

TEST(EfiLetters, SlotNamesAnotherVolumeSoNumbersAreTriedDownwards) {
  FakeSystem system = gptMachine();
  system.devices[PARTITION_2] = recoveryVolume();
  system.devices[PARTITION_1] = efiVolume();
  EXPECT_EQ(lineOf(listingOf(system), "1:1"), "1:1\tD:\t0.10GB\t0.07GB\tEFI\tFAT32\t\tGPT\t0\n");
  EXPECT_EQ(system.calls, (std::vector<std::string>{
                              defined(PARTITION_2), removed(PARTITION_2), defined(PARTITION_4),
                              removed(PARTITION_4), defined(PARTITION_3), removed(PARTITION_3),
                              defined(PARTITION_2), removed(PARTITION_2), defined(PARTITION_1)}));
}

TEST(EfiLetters, FoundByTryingButNoSpaceKeepsTheDefinitionAndNoLetter) {
  FakeSystem system = gptMachine();
  system.devices[PARTITION_1] = efiVolume(false);
  EXPECT_EQ(lineOf(listingOf(system), "1:1"), "1:1\t  \t0.10GB\tunknown\tEFI\t\t\tGPT\t0\n");
  EXPECT_EQ(system.calls, (std::vector<std::string>{defined(PARTITION_2), removed(PARTITION_2),
                                                    defined(PARTITION_1)}));
  EXPECT_EQ(system.volumes.count('D'), 1u);
}

TEST(EfiLetters, NoMatchUsesTheLetterUpAndDefinitionFailureGivesItBack) {
  // Two GPT disks; the first one's EFI partition is found under no number.
  FakeSystem system = gptMachine();
  system.disks.push_back(windowsGpt());
  system.devices["\\Device\\Harddisk1\\Partition2"] = efiVolume();
  system.devices["\\Device\\Harddisk1\\Partition2"].extents[0].disk = 1;
  const std::string listing = listingOf(system);
  EXPECT_EQ(lineOf(listing, "1:1").substr(0, 7), "1:1\t  \t");
  EXPECT_EQ(lineOf(listing, "2:1").substr(0, 7), "2:1\tE:\t");
  // The slot and four numbers, each defined and removed; then E: at once.
  EXPECT_EQ(system.calls.size(), 11u);

  FakeSystem refusing = gptMachine();
  refusing.definitionsFail = true;
  Lister lister;
  ASSERT_EQ(lister.allocate(), 0);
  lister.buildLetterLists(refusing);
  lister.readPartitionTables(refusing);
  lister.efiLetters(refusing);
  EXPECT_EQ(lister.state().nextFree, 0u);
  EXPECT_EQ(refusing.calls, std::vector<std::string>{defined(PARTITION_2)});
}

TEST(EfiLetters, NoFreeLetterNoDefinition) {
  FakeSystem system = gptMachine();
  for (char c = 'A'; c <= 'Z'; ++c) system.volumes[c];
  system.volumes['C'] = volumeAt(0, 5000 * 512, int64_t{40} << 30, uint64_t{20} << 30);
  system.devices[PARTITION_2] = efiVolume();
  listingOf(system);
  EXPECT_TRUE(system.calls.empty());
}

TEST(EfiLetters, OnlyOnSystemsThatQualify) {
  struct Row {
    bool hasVersion;
    unsigned major;
    unsigned minor;
    const char* options;
    bool defines;
  };
  const Row rows[] = {
      {true, 10, 0, "", true},
      {true, 6, 1, "", true},
      {true, 5, 2, "", true},
      {true, 5, 1, "", false},
      {true, 5, 1, " FASTDETECT /minint", true},
      {true, 5, 0, "MININT", false},
      {false, 10, 0, "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor) + r.options);
    FakeSystem system = gptMachine();
    system.devices[PARTITION_2] = efiVolume();
    system.hasVersion = r.hasVersion;
    system.versionMajor = r.major;
    system.versionMinor = r.minor;
    system.startOptions = r.options;
    listingOf(system);
    EXPECT_EQ(!system.calls.empty(), r.defines);
  }
}

TEST(EfiLetters, NotOnMbrDisks) {
  FakeSystem system = gptMachine();
  system.disks.push_back(singlePartition(0xEF, 2048, 1000));
  system.devices[PARTITION_2] = efiVolume();
  system.devices["\\Device\\Harddisk1\\Partition1"] = efiVolume();
  listingOf(system);
  EXPECT_EQ(system.calls, std::vector<std::string>{defined(PARTITION_2)});
}

// Disk 1 is dynamic (MBR type 42); MountedDevices names K: and P: as simple
// volumes on it and L: as a spanned one.
FakeSystem dynamicMachine() {
  FakeSystem system;
  system.disks = {singlePartition(0x07, 2048, GIB_SECTORS),
                  singlePartition(0x42, 63, 20 * GIB_SECTORS)};
  system.volumes['C'] = volumeAt(0, 2048 * 512, int64_t{1} << 30, 1 << 30);
  system.volumes['K'] = volumeAt(1, 2 * MIB + 4096, int64_t{2} << 30, uint64_t{1} << 30, "DATA");
  system.volumes['P'] = volumeAt(1, MIB, int64_t{1} << 30, uint64_t{1} << 29, "PICS", "FAT32");
  FakeVolume span = volumeAt(1, 5 * MIB, int64_t{3} << 30, uint64_t{3} << 29, "SPAN");
  span.extents.push_back({2, MIB, int64_t{1} << 30});
  system.volumes['L'] = span;
  RegistryValue mbrLetter;
  mbrLetter.name = "\\DosDevices\\C:";
  mbrLetter.type = REG_TYPE_BINARY;
  mbrLetter.data.assign(12, 1);
  RegistryValue longName = dynamicMount('X');
  longName.name = "\\??\\Volume{0b1f5e2c-0000-0000-0000-100000000000}";
  system.registry = {mbrLetter, dynamicMount('K'), longName, dynamicMount('L'), dynamicMount('P')};
  return system;
}

TEST(DynamicVolumes, SimpleVolumesAreRecordsAndSpannedOnesLinesOfTheirOwn) {
  FakeSystem system = dynamicMachine();
  EXPECT_EQ(listingOf(system),
            "1:1\tC:\t1.00GB\t1.00GB\tPrimary\tNTFS\t\tMBR\t0\n"
            "2:1\tP:\t1.00GB\t0.50GB\tDynamic\tFAT32\tPICS\tDYNMBR\t0\n"
            "2:2\tK:\t2.00GB\t1.00GB\tDynamic\tNTFS\tDATA\tDYNMBR\t0\n"
            "  \tL:\t3.00GB\t1.50GB\tDynamic\tNTFS\tSPAN\n");
}

TEST(DynamicVolumes, RegistryValuesThatNameNoDynamicVolume) {
  FakeSystem system = dynamicMachine();
  RegistryValue text = dynamicMount('P');
  text.type = 1;  // REG_SZ ends the reading
  RegistryValue shortData = dynamicMount('K');
  shortData.data.resize(23);
  RegistryValue noBackslash = dynamicMount('K');
  noBackslash.name = "K:";
  system.registry = {shortData, noBackslash, dynamicMount('L'), text, dynamicMount('K')};
  EXPECT_EQ(listingOf(system),
            "1:1\tC:\t1.00GB\t1.00GB\tPrimary\tNTFS\t\tMBR\t0\n"
            "  \tL:\t3.00GB\t1.50GB\tDynamic\tNTFS\tSPAN\n");
}

TEST(DynamicVolumes, SimpleVolumeOfABasicDiskOrUnreadableIsLeftAlone) {
  FakeSystem system = dynamicMachine();
  system.registry.push_back(dynamicMount('C'));  // basic disk: no dynamic record
  system.volumes['K'].opens = false;
  system.volumes['L'].hasSpace = false;  // total 0: no line
  EXPECT_EQ(listingOf(system),
            "1:1\tC:\t1.00GB\t1.00GB\tPrimary\tNTFS\t\tMBR\t0\n"
            "2:1\tP:\t1.00GB\t0.50GB\tDynamic\tFAT32\tPICS\tDYNMBR\t0\n");
}

TEST(DynamicVolumes, DynamicGptKeepsItsStyle) {
  FakeSystem system = dynamicMachine();
  TestImage image(40);
  image.gpt().gptEntry(0, LDM_METADATA_TYPE, 34, 34 + 2047);
  system.disks[1] = image.bytes;
  EXPECT_EQ(lineOf(listingOf(system), "2:1"),
            "2:1\tP:\t1.00GB\t0.50GB\tDynamic\tFAT32\tPICS\tDYNGPT\t0\n");
}

TEST(DynamicVolumes, VolumesWithoutPathGetTheFreeLetters) {
  FakeSystem system = dynamicMachine();
  system.volumeList = {"\\\\?\\Volume{a}\\", "\\\\?\\Volume{b}\\", "\\\\?\\Volume{c}\\"};
  system.unmounted["\\\\?\\Volume{a}\\"];
  system.unmounted["\\\\?\\Volume{c}\\"];
  listingOf(system);
  EXPECT_EQ(system.calls, (std::vector<std::string>{"mount D: \\\\?\\Volume{a}\\",
                                                    "mount E: \\\\?\\Volume{c}\\"}));
}

TEST(DynamicVolumes, NothingWithoutADynamicDisk) {
  FakeSystem system = dynamicMachine();
  system.disks[1] = singlePartition(0x07, 63, GIB_SECTORS);
  system.volumeList = {"\\\\?\\Volume{a}\\"};
  system.unmounted["\\\\?\\Volume{a}\\"];
  EXPECT_EQ(listingOf(system),
            "1:1\tC:\t1.00GB\t1.00GB\tPrimary\tNTFS\t\tMBR\t0\n"
            "2:1\t  \t1.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t0\n");
  EXPECT_TRUE(system.calls.empty());
}

}  // namespace
}  // namespace lister
