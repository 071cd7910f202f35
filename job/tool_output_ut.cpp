#include <gtest/gtest.h>

#include <optional>

#include "job/tool_output.h"

namespace job {
namespace {

TEST(GhostPercent, ReadsTheWindowTitle) {
  struct Case {
    const char* title;
    const char* percent;
  } cases[] = {
      {"Symantec Ghost 11.5 - 42%", "42"},
      {"Ghost -  7% done", " 7"},  // spaces kept; the number reads through them
      {"Ghost - abc%", "abc"},
      {"Ghost - 42% - 43%", "42"},
      {"Ghost 42%", ""},
      {"Ghost - 42", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ghostPercentText(c.title), c.percent) << c.title;
}

TEST(ImagexPercent, ReadsBothForms) {
  struct Case {
    const char* captured;
    const char* percent;
  } cases[] = {
      {"x\r\n[  42% ] Capturing progress: 1 min\r\n", "42"},
      {"[ 100% ] capturing progress\r\n", "100"},  // any case
      // A partial line after the last CR LF is ignored.
      {"[  42% ] Capturing progress\r\n[  43% ] Cap", "42"},
      {"Archiving: 12 KiB of 99 MiB (57%) done", "57"},
      // wimlib ends each update with CR alone.
      {"Archiving file data: 2816 KiB of 2929 KiB (96%) done\r", "96"},
      {"Archiving: 9 KiB of 99 KiB (9%) done\rArchiving: 98 KiB of 99 KiB (99%) done", "99"},
      // Only the last bytes hold wimlib's form; then the last closed line counts.
      {"[  12% ] Capturing progress\r\nArchiving: 9 KiB of 99 KiB (9%) done and more", "12"},
      {"no line feed at all", ""},
      {"", ""},
      {"[ 100% ] Capturing progress\r\nError\r\n", ""},  // last closed line has no progress
  };
  for (const Case& c : cases) EXPECT_EQ(imagexPercentText(c.captured), c.percent) << c.captured;
}

TEST(DismPercent, ReadsTheLatestBar) {
  struct Case {
    const char* captured;
    const char* percent;
  } cases[] = {
      {"[=====                      10.0%                          ]\r", "10.0"},
      {"[==   5.0%  ]\r[=====  12.5%  ]", "12.5"},
      {"[==========================100.0%==========================]\r\n", "100.0"},
      {"Exporting image\r\n", ""},
      {"set x=50%", ""},  // not a bar
      {"%", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dismPercentText(c.captured), c.percent) << c.captured;
}

TEST(CaptureExitCode, ReadsOnlyACompleteMarkerLine) {
  struct Case {
    const char* captured;
    std::optional<int64_t> expected;
  } cases[] = {
      {"", std::nullopt},
      {"IMAGEX-EXIT-CODE=0\r\n", 0},
      {"x\r\nIMAGEX-EXIT-CODE=2\r\n\r\nC:\\Windows\\system32>", 2},
      // The echoed command, unexpanded, then the printed line.
      {"C:\\>echo IMAGEX-EXIT-CODE=%ERRORLEVEL%\r\nIMAGEX-EXIT-CODE=1\r\n", 1},
      {"C:\\>echo IMAGEX-EXIT-CODE=%ERRORLEVEL%\r\n", std::nullopt},
      {"IMAGEX-EXIT-CODE=-1073741819\r\n", -1073741819},
      {"IMAGEX-EXIT-CODE=10", std::nullopt},  // still arriving
      {"IMAGEX-EXIT-CODE=\r\n", std::nullopt},
      {"IMAGEX-EXIT-CODE=99999999999999\r\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(captureExitCode(c.captured), c.expected) << c.captured;
}

TEST(GhostTarget, FromListerOutput) {
  struct Case {
    const char* output;
    const char* root;
    const char* expected;
  } cases[] = {
      {"1:1\tC:\t50.00GB\t20.00GB\tPrimary\tNTFS\t\tMBR\t1\r\n"
       "2:1\tJ:\t10.00GB\t9.99GB\tPrimary\tNTFS\t\tMBR\t0\r\n",
       "J:\\", "2:1"},
      {"2 : 1\tJ:\tx\r\n", "J:\\", "2:1"},              // spaces inside the first field go
      {"2:1\tj:\tx\r\n", "J:\\", "2:1"},                // letter case is ignored
      {"2:1\tJ:\tx\r\n3:1\tJ:\ty\r\n", "J:\\", "2:1"},  // first line wins
      {"1:1\t  \t1.00GB\tunknown\r\n", "J:\\", ""},     // no letter, no match
      {"", "J:\\", ""},
      {"2:1\tJ:\tx\r\n", ":\\", ""},  // no cache letter at all
      // A label that reads like the letter on an earlier disk is not the volume.
      {"1:1\tC:\t50.00GB\t20.00GB\tPrimary\tNTFS\tJ:\tMBR\t1\r\n"
       "1:2\t  \t5.00GB\tunknown\tPrimary\tNTFS\tJ:data\tMBR\t0\r\n"
       "2:1\tJ:\t10.00GB\t9.99GB\tPrimary\tNTFS\t\tMBR\t0\r\n",
       "J:\\", "2:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ghostTargetFromListing(c.output, c.root), c.expected);
}

TEST(GhostTarget, TheLineCarriesItsLabel) {
  struct Case {
    const char* output;
    const char* root;
    std::optional<ListerLine> expected;
  } cases[] = {
      {"1:1\tC:\t50.00GB\t20.00GB\tPrimary\tNTFS\tSystem\tMBR\t1\r\n"
       "2:1\tJ:\t10.00GB\t9.99GB\tPrimary\tNTFS\tG2W0000000000000001\tMBR\t0\r\n",
       "J:\\", ListerLine{"2:1", "G2W0000000000000001"}},
      // No label: the field is empty.
      {"2:1\tJ:\t10.00GB\t9.99GB\tPrimary\tNTFS\t\tMBR\t0\r\n", "J:\\", ListerLine{"2:1", ""}},
      // A line cut short has none either.
      {"2:1\tJ:\t10.00GB\r\n", "J:\\", ListerLine{"2:1", ""}},
      // Spaces go, as in the designation.
      {"2:1\tJ:\t1GB\t1GB\tPrimary\tNTFS\tMy Data\tMBR\t0\r\n", "J:\\",
       ListerLine{"2:1", "MyData"}},
      {"2:1\tK:\t1GB\t1GB\tPrimary\tNTFS\tX\tMBR\t0\r\n", "J:\\", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ListerLine> line = listerLineOf(c.output, c.root);
    ASSERT_EQ(line.has_value(), c.expected.has_value()) << c.output;
    if (!line) continue;
    EXPECT_EQ(line->target, c.expected->target) << c.output;
    EXPECT_EQ(line->label, c.expected->label) << c.output;
  }
}

TEST(GhostTarget, DiskNumberOfADesignation) {
  struct Case {
    const char* target;
    uint32_t disk;
  } cases[] = {
      {"2:1", 2}, {"24:3", 24}, {"1:1", 1}, {"", 0}, {":1", 0}, {"2", 0}, {"x:1", 0}, {"123:1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(targetDiskNumber(c.target), c.disk) << c.target;
}

TEST(GhostTarget, DiskNumberOfAPhysicalDrivePath) {
  struct Case {
    const char* path;
    std::optional<uint32_t> disk;
  } cases[] = {
      {"\\\\.\\PhysicalDrive2", 2u},
      {"\\\\.\\PHYSICALDRIVE23", 23u},
      {"\\\\.\\PhysicalDrive0", 0u},
      {"\\\\.\\PhysicalDrive", std::nullopt},
      {"\\\\.\\PhysicalDrive1x", std::nullopt},
      {"\\\\.\\PhysicalDrive1234", std::nullopt},
      {"\\\\?\\PhysicalDrive2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(physicalDriveNumber(c.path), c.disk) << c.path;
}

}  // namespace
}  // namespace job
