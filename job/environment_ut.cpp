#include <gtest/gtest.h>

#include "job/environment.h"

namespace job {
namespace {

TEST(Environment, ToolPathsDeriveFromTheSystemDirectory) {
  for (const char* sys : {"E:\\Windows\\system32", "E:\\Windows\\system32\\"}) {
    JobState s;
    setToolPaths(s, sys);
    EXPECT_EQ(s.workDir, "E:\\LnyZEB\\");
    EXPECT_EQ(s.diskPartPath, "E:\\Windows\\system32\\DiskPart.exe");
    EXPECT_EQ(s.ghostPath, "E:\\LnyZEB\\Zeb32.exe");
    EXPECT_EQ(s.listerPath, "E:\\LnyZEB\\wqdir.exe");
    EXPECT_EQ(s.imagexPath, "E:\\LnyZEB\\WqImagex.EXE");
  }
  EXPECT_EQ(cmdPathOnRoot("E:\\"), "E:\\Windows\\system32\\cmd.exe");
  EXPECT_EQ(vhdPathOn("D:"), "D:\\VHD\\VIDIDERE.VHD");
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
  for (const Case& c : cases)
    EXPECT_EQ(isSupportedVersionText(c.version), c.supported) << c.version;
}

TEST(Environment, HostDriveIsTheLastLargeDriveOtherThanX) {
  const int64_t GiBinKiB = 1048576;
  using V = std::vector<DriveCapacity>;
  struct Case {
    V drives;
    const char* expected;
  } cases[] = {
      {V{{"C:", 200 * GiBinKiB}, {"D:", 12 * GiBinKiB}, {"E:", 8 * GiBinKiB}}, "D:"},
      {V{{"C:", 10 * GiBinKiB}}, ""},        // exactly 10 GiB does not qualify
      {V{{"C:", 10 * GiBinKiB + 1}}, "C:"},  // 10 GiB and 1 KiB does
      {V{{"C:", 100 * GiBinKiB}, {"X:", 100 * GiBinKiB}}, "C:"},
      {V{{"X:", 100 * GiBinKiB}}, ""},
      {V{{"C:", 100 * GiBinKiB}, {"D:", -1}}, "C:"},  // unreadable size
      {V{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(vhdHostDriveOf(c.drives), c.expected);
  EXPECT_EQ(capacityKiBOf(true, 10737418240ULL + 1023), 10 * GiBinKiB);
  EXPECT_EQ(capacityKiBOf(false, 123), -1);
}

}  // namespace
}  // namespace job

namespace job {
namespace {

struct FakeProbe : EnvironmentProbe {
  bool diskPart = true;
  Text version = "10.0.18362.1350";
  std::vector<DriveCapacity> drives{{"C:", 50LL * 1048576}, {"D:", 20LL * 1048576}};
  Text versionAskedFor;
  bool fileExists(const Text& p) override {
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
  int64_t driveCapacityKiB(const Text& d) override {
    for (const auto& x : drives)
      if (x.drive == d) return x.capacityKiB;
    return -1;
  }
  Text qualifyPath(const Text& p) override { return p; }
};

TEST(Environment, RefusalsInTheirOrder) {
  struct Case {
    bool diskPart;
    const char* version;
    std::vector<DriveCapacity> drives;
    const char* refusal;
  } cases[] = {
      {false, "5.1", {}, "本系统不存在DiskPart组件,程序无法继续！"},
      {true, "5.1.2600", {}, "仅支持Win7-Win10系统,程序无法继续！"},
      {true, "", {{"C:", 50LL * 1048576}}, "仅支持Win7-Win10系统,程序无法继续！"},
      {true, "6.1.7601", {}, "未检测到磁盘分区,程序无法继续！"},
      {true, "6.1.7601", {{"X:", 50LL * 1048576}}, "未检测到空余的磁盘分区,程序无法继续！"},
      {true, "6.1.7601", {{"C:", 8LL * 1048576}}, "未检测到空余的磁盘分区,程序无法继续！"},
      {true, "10.0", {{"C:", 50LL * 1048576}, {"D:", 20LL * 1048576}}, ""},
  };
  for (const Case& c : cases) {
    JobState s;
    setToolPaths(s, "E:\\Windows\\system32");
    FakeProbe probe;
    probe.diskPart = c.diskPart;
    probe.version = c.version;
    probe.drives = c.drives;
    EXPECT_EQ(environmentRefusal(s, probe), c.refusal);
    EXPECT_EQ(s.vhdPath, *c.refusal ? "" : "D:\\VHD\\VIDIDERE.VHD");
  }
}

TEST(Environment, VersionIsReadFromTheSystemDrivesCmd) {
  // The Windows folder name is fixed, whatever the system directory says.
  JobState s;
  setToolPaths(s, "E:\\WINNT\\system32");
  FakeProbe probe;
  s.diskPartPath = "E:\\Windows\\system32\\DiskPart.exe";
  environmentRefusal(s, probe);
  EXPECT_EQ(probe.versionAskedFor, "E:\\Windows\\system32\\cmd.exe");
}

}  // namespace
}  // namespace job
