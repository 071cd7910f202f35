/*
 * Tests the environment checks, using tables for the pure helpers and FakeProbe for
 * environmentRefusal. FakeProbe is a probe whose answers are plain fields each test sets. It
 * reports DiskPart only at E:\Windows\system32\DiskPart.exe, so every refusal test first calls
 * setToolPaths with that system directory. Its default drives are C: with 50 GiB and D: with 20
 * GiB free, both NTFS, uncompressed and keeping access rights.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "job/environment.h"

namespace job {
namespace {

TEST(Environment, ToolPathsDeriveFromTheSystemDirectory) {
  // With or without the trailing backslash, the same paths must result.
  for (const char* sys : {"E:\\Windows\\system32", "E:\\Windows\\system32\\"}) {
    JobState s;
    setToolPaths(s, sys);
    EXPECT_EQ(s.workDir, "E:\\LnyZEB\\");
    EXPECT_EQ(s.diskPartPath, "E:\\Windows\\system32\\DiskPart.exe");
    EXPECT_EQ(s.dismPath, "E:\\Windows\\system32\\Dism.exe");
    EXPECT_EQ(s.ghostPath, "E:\\LnyZEB\\Zeb32.exe");
    EXPECT_EQ(s.listerPath, "E:\\LnyZEB\\wqdir.exe");
    EXPECT_EQ(s.imagexPath, "E:\\LnyZEB\\WqImagex.EXE");
  }
  EXPECT_EQ(cmdPathOnRoot("E:\\"), "E:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(vhdPathOn("D:"), "D:\\VHD\\VIDIDERE.VHD");
}

TEST(Environment, DismExportsAnEsdFrom63On) {
  struct Case {
    const char* version;
    bool exports;
  } cases[] = {
      {"10.0.19041.1", true},
      {"6.3.9600.17031", true},
      {"6.4", true},
      {"6.2.9200", false},
      {"6.1.7601.17514", false},
      {"", false},
      {"6", false},
      {"x.y", false},
      {"6.3a", false},
  };
  // Both leading parts must be pure digits; 6.3 and anything above pass, and 6.2 and 6.1 do not.
  for (const Case& c : cases) EXPECT_EQ(dismExportsEsd(c.version), c.exports) << c.version;
}

TEST(Environment, SupportedVersions) {
  struct Case {
    const char* version;
    bool supported;
  } cases[] = {
      {"6.1.7601.17514", true}, {"6.0.6000", true}, {"6.3.9600", true}, {"10.0.18362.1350", true},
      {"5.1.2600", false},      {"", false},        {"6", false},       {"1", false},
      {"61.0", false},          {" 6.1", false},
  };
  // Only the first two characters matter, so a leading space or "61" fails.
  for (const Case& c : cases)
    EXPECT_EQ(isSupportedVersionText(c.version), c.supported) << c.version;
}

TEST(Environment, HostDriveHasTheMostFreeSpaceOverTenGiBAndIsNotX) {
  // 1048576 is the number of KiB in a GiB, matching the freeKiB unit.
  const int64_t GiBinKiB = 1048576;
  using V = std::vector<DriveSpace>;
  struct Case {
    V drives;
    const char* expected;
  } cases[] = {
      // Free space decides, not the letter: a large but full C: loses.
      {V{{"C:", 12 * GiBinKiB}, {"D:", 200 * GiBinKiB}, {"E:", 30 * GiBinKiB}}, "D:"},
      {V{{"C:", 200 * GiBinKiB}, {"D:", 12 * GiBinKiB}, {"E:", 8 * GiBinKiB}}, "C:"},
      {V{{"C:", 10 * GiBinKiB}}, ""},        // exactly 10 GiB free does not qualify
      {V{{"C:", 10 * GiBinKiB + 1}}, "C:"},  // 10 GiB and 1 KiB does
      {V{{"C:", 50 * GiBinKiB}, {"D:", 50 * GiBinKiB}}, "D:"},  // a tie: the later letter
      {V{{"C:", 20 * GiBinKiB}, {"X:", 100 * GiBinKiB}}, "C:"},
      {V{{"X:", 100 * GiBinKiB}}, ""},
      {V{{"C:", 100 * GiBinKiB}, {"D:", -1}}, "C:"},  // unreadable
      {V{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vhdHostDriveOf(c.drives), c.expected);
  // 10737418240 bytes is 10 GiB; the extra 1023 bytes are rounded away.
  EXPECT_EQ(kiBOf(true, 10737418240ULL + 1023), 10 * GiBinKiB);
  EXPECT_EQ(kiBOf(false, 123), -1);
}

TEST(Environment, VhdMaximumFollowsTheHostsFreeSpace) {
  const int64_t MiB = 1048576, GiB = 1024 * MiB;
  struct Case {
    int64_t freeBytes;
    int64_t maximumMB;
  } cases[] = {
      {-1, 10240},                       // unreadable: the least
      {0, 10240},                        // refused before the job anyway
      {5 * GiB, 10240},                  // below 10 GiB: the least
      {10 * GiB + 64 * MiB, 10240},      // just enough for the least
      {10 * GiB + 65 * MiB + 5, 10241},  // whole MB only
      {300 * GiB, 300 * 1024 - 64},
      {2040 * GiB + 64 * MiB, 2088960},  // the format's limit exactly
      {16 * 1024 * GiB, 2088960},        // beyond it
  };
  // Example: 10 GiB + 65 MiB + 5 bytes is 10305 whole MiB, less 64, giving 10241. And 2040 GiB +
  // 64 MiB gives exactly 2040 × 1024 = 2088960.
  for (const Case& c : cases) EXPECT_EQ(vhdMaximumMB(c.freeBytes), c.maximumMB) << c.freeBytes;
}

TEST(Environment, SpaceRulesBeforeTheConfirmation) {
  const int64_t GiB = 1073741824;
  EXPECT_TRUE(hostTooSmallFor(GiB, GiB + 1));
  EXPECT_FALSE(hostTooSmallFor(GiB, GiB));
  EXPECT_FALSE(hostTooSmallFor(-1, GiB));  // unknown: DiskPart will tell
  struct Case {
    const char* fs;
    int64_t gho;
    bool warned;
  } cases[] = {
      {"FAT32", 4 * GiB, true},   {"fat32", 5 * GiB, true},    {"FAT32", 4 * GiB - 1, false},
      {"NTFS", 100 * GiB, false}, {"exFAT", 100 * GiB, false}, {"", 100 * GiB, false},
  };
  // The name is matched ignoring case, so "fat32" warns. exFAT is not warned about here, since it
  // is ruled out as a VHD host elsewhere.
  for (const Case& c : cases) EXPECT_EQ(outputMayExceedFat32(c.fs, c.gho), c.warned) << c.fs;
}

TEST(OutputRoom, AnEsdNeedsRoomForBothFilesAtOnce) {
  const int64_t GiB = 1LL << 30;
  struct Case {
    int64_t free, gho;
    bool esd;
    int64_t shortBy;
  } cases[] = {
      {10 * GiB, 4 * GiB, false, 0},     {10 * GiB, 4 * GiB, true, 0},
      {6 * GiB, 4 * GiB, true, 2 * GiB}, {3 * GiB, 4 * GiB, false, GiB},
      {4 * GiB, 4 * GiB, false, 0},      {-1, 4 * GiB, true, 0},  // unknown: no warning
  };
  for (const Case& c : cases) {
    // Example: 6 GiB free and a 4 GiB ESD export need 8 GiB, short by 2 GiB; the same export as a
    // WIM fits.
    EXPECT_EQ(outputRoomShortBy(c.free, c.gho, c.esd), c.shortBy) << c.free << " " << c.esd;
  }
}

}  // namespace
}  // namespace job

namespace job {
namespace {

// A probe built from plain fields. It records the path whose version was asked for, so a test can
// see which cmd.exe was consulted.
struct FakeProbe : EnvironmentProbe {
  bool diskPart = true;
  Text version = "10.0.18362.1350";
  std::vector<DriveSpace> drives{{"C:", 50LL * 1048576}, {"D:", 20LL * 1048576}};
  Text versionAskedFor;
  bool fileExists(const Text& p) override {
    // Only this exact path exists, and only while diskPart is true.
    return diskPart && p == "E:\\Windows\\system32\\DiskPart.exe";
  }
  Text fileVersionText(const Text& p) override {
    versionAskedFor = p;
    return version;
  }
  std::vector<Text> fixedDrives() override {
    std::vector<Text> out;
    for (const auto& d : drives) out.push_back(d.drive);
    return out;
  }
  int64_t driveFreeKiB(const Text& d) override {
    // A drive not listed reads as unknown, -1.
    for (const auto& x : drives)
      if (x.drive == d) return x.freeKiB;
    return -1;
  }
  std::vector<Text> fat;  // drives that keep no access rights
  // The drives listed in fat are reported as keeping no access rights.
  bool keepsAccessRights(const Text& d) override {
    return std::find(fat.begin(), fat.end(), d) == fat.end();
  }
  // File systems by drive (NTFS when not named); compressed paths (every
  // drive's root stands, plain unless named).
  std::map<Text, Text> fileSystems;
  std::map<Text, bool> compressed;
  Text fileSystemName(const Text& d) override {
    // count guards operator[], so no empty entry is inserted for an unnamed drive.
    return fileSystems.count(d) ? fileSystems[d] : Text("NTFS");
  }
  // Named paths answer first. Then any root like "C:\" stands and is plain, and every other path
  // does not stand, so vhdHostFault falls through to the root.
  std::optional<bool> isCompressed(const Text& p) override {
    if (compressed.count(p)) return compressed[p];
    if (p.size() == 3 && p[2] == '\\') return false;
    return std::nullopt;
  }
  Text qualifyPath(const Text& p) override { return p; }
};

// Each case gets a fresh state and probe. An X: drive alone and a C: under 10 GiB both bring the
// plain refusal, because neither leaves a fault to name. In the passing case D: wins with the more
// free space.
TEST(Environment, RefusalsInTheirOrder) {
  struct Case {
    bool diskPart;
    const char* version;
    std::vector<DriveSpace> drives;
    const char* refusal;
  } cases[] = {
      {false, "5.1", {}, "本系统不存在DiskPart组件,程序无法继续！"},
      {true, "5.1.2600", {}, "仅支持Win7-Win10系统,程序无法继续！"},
      {true, "", {{"C:", 50LL * 1048576}}, "仅支持Win7-Win10系统,程序无法继续！"},
      {true, "6.1.7601", {}, "未检测到磁盘分区,程序无法继续！"},
      {true, "6.1.7601", {{"X:", 50LL * 1048576}}, "未检测到空余的磁盘分区,程序无法继续！"},
      {true, "6.1.7601", {{"C:", 8LL * 1048576}}, "未检测到空余的磁盘分区,程序无法继续！"},
      {true, "10.0", {{"C:", 20LL * 1048576}, {"D:", 50LL * 1048576}}, ""},
  };
  for (const Case& c : cases) {
    JobState s;
    setToolPaths(s, "E:\\Windows\\system32");
    FakeProbe probe;
    probe.diskPart = c.diskPart;
    probe.version = c.version;
    probe.drives = c.drives;
    EXPECT_EQ(environmentRefusal(s, probe), c.refusal);
    // *c.refusal is true for a non-empty expected refusal, and then vhdPath must have stayed
    // empty.
    EXPECT_EQ(s.vhdPath, *c.refusal ? "" : "D:\\VHD\\VIDIDERE.VHD");
  }
}

TEST(Environment, TheVhdHostKeepsAccessRights) {
  struct Case {
    std::vector<Text> fat;
    const char* vhd;
  } cases[] = {
      {{}, "C:\\VHD\\VIDIDERE.VHD"},
      // The most free space, but FAT: anyone could swap the VHD there.
      {{"C:"}, "D:\\VHD\\VIDIDERE.VHD"},
      {{"C:", "D:"}, ""},
  };
  // With defaults, C: has 50 GiB and D: 20 GiB free. Marking C: as FAT moves the VHD to D:, and
  // marking both leaves no host.
  for (const Case& c : cases) {
    JobState s;
    setToolPaths(s, "E:\\Windows\\system32");
    FakeProbe probe;
    probe.fat = c.fat;
    EXPECT_EQ(environmentRefusal(s, probe), *c.vhd ? "" : "未检测到空余的磁盘分区,程序无法继续！");
    EXPECT_EQ(s.vhdPath, c.vhd);
  }
}

// Only NTFS or ReFS with an uncompressed VHD folder holds the VHD; the
// refusal names what was skipped.
TEST(Environment, TheVhdHostIsSound) {
  // The shared start of the refusal that names skipped drives; each case appends its faults.
  const Text head =
      "未检测到可存放虚拟磁盘的分区(须为NTFS或ReFS,未压缩,剩余空间超过10GB),不可用的有:";
  struct Case {
    std::map<Text, Text> fileSystems;
    std::map<Text, bool> compressed;
    const char* vhd;
    Text refusal;
  } cases[] = {
      {{}, {}, "C:\\VHD\\VIDIDERE.VHD", ""},
      {{{"C:", "ReFS"}}, {}, "C:\\VHD\\VIDIDERE.VHD", ""},
      // C: has the most free space but cannot hold a file of 4 GiB.
      {{{"C:", "FAT32"}}, {}, "D:\\VHD\\VIDIDERE.VHD", ""},
      {{}, {{"C:\\", true}}, "D:\\VHD\\VIDIDERE.VHD", ""},
      {{}, {{"C:\\VHD", true}}, "D:\\VHD\\VIDIDERE.VHD", ""},
      // A plain VHD folder on a compressed root is fine.
      {{}, {{"C:\\", true}, {"C:\\VHD", false}}, "C:\\VHD\\VIDIDERE.VHD", ""},
      {{{"C:", "FAT32"}, {"D:", "exFAT"}}, {}, "", head + "C:为FAT32,D:为exFAT,程序无法继续"},
      {{{"C:", ""}},
       {{"D:\\VHD\\LnyZEB", true}},
       "",
       head + "C:的文件系统未知,D:\\VHD\\LnyZEB已压缩,程序无法继续"},
  };
  for (const Case& c : cases) {
    JobState s;
    setToolPaths(s, "E:\\Windows\\system32");
    FakeProbe probe;
    probe.fileSystems = c.fileSystems;
    probe.compressed = c.compressed;
    EXPECT_EQ(environmentRefusal(s, probe), c.refusal) << c.vhd;
    EXPECT_EQ(s.vhdPath, c.vhd);
  }
}

TEST(Environment, VersionIsReadFromTheSystemDrivesCmd) {
  // The Windows folder name is fixed, whatever the system directory says.
  JobState s;
  setToolPaths(s, "E:\\WINNT\\system32");
  FakeProbe probe;
  // Set by hand because FakeProbe knows DiskPart only under E:\Windows, so the call gets past the
  // first check to the version read.
  s.diskPartPath = "E:\\Windows\\system32\\DiskPart.exe";
  environmentRefusal(s, probe);
  EXPECT_EQ(probe.versionAskedFor, "E:\\Windows\\system32\\cmd.exe");
}

}  // namespace
}  // namespace job
