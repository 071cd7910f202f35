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
