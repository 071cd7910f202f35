#include <gtest/gtest.h>

#include <optional>

#include "job/tool_commands.h"
#include "job/tool_output.h"

namespace job {
namespace {

TEST(DiskPartScripts, CreateAndDetach) {
  struct Case {
    Text script;
    const char* expected;
  } cases[] = {
      {creationScript("D:\\VHD\\VIDIDERE.VHD", "L", 20416, "G2W0123456789ABCDEF"),
       "Create vdisk file=D:\\VHD\\VIDIDERE.VHD maximum=20416 type=expandable\r\n"
       "select vdisk file=D:\\VHD\\VIDIDERE.VHD\r\n"
       "attach vdisk noerr\r\n"
       "clean\r\n"
       "create partition primary \r\n"
       "format quick fs=ntfs label=\"G2W0123456789ABCDEF\"\r\n"
       "select partition 1\r\n"
       "assign letter=L"},
      // No free letter: the assignment is left empty and DiskPart refuses it.
      {creationScript("D:\\VHD\\VIDIDERE.VHD", "", 2088960, "G2W0000000000000001"),
       "Create vdisk file=D:\\VHD\\VIDIDERE.VHD maximum=2088960 type=expandable\r\n"
       "select vdisk file=D:\\VHD\\VIDIDERE.VHD\r\n"
       "attach vdisk noerr\r\n"
       "clean\r\n"
       "create partition primary \r\n"
       "format quick fs=ntfs label=\"G2W0000000000000001\"\r\n"
       "select partition 1\r\n"
       "assign letter="},
      {detachScript("D:\\VHD\\VIDIDERE.VHD"),
       "select vdisk file=D:\\VHD\\VIDIDERE.VHD\r\ndetach vdisk"},
      {leftoverDetachScript("D:\\VHD\\VIDIDERE.VHD"),
       "select vdisk file=D:\\VHD\\VIDIDERE.VHD\r\ndetach vdisk noerr"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.script, c.expected);
}

TEST(DiskPartScripts, TheVolumeLabelIsTheJobsNumber) {
  struct Case {
    uint64_t number;
    const char* label;
  } cases[] = {
      {0, "G2W0000000000000000"},
      {1, "G2W0000000000000001"},
      {0x0123456789ABCDEFULL, "G2W0123456789ABCDEF"},
      {~0ULL, "G2WFFFFFFFFFFFFFFFF"},
  };
  for (const Case& c : cases) {
    const Text label = cacheVolumeLabel(c.number);
    EXPECT_EQ(label, c.label);
    // NTFS keeps 32 characters, the lister prints 25.
    EXPECT_LE(label.size(), 25u);
  }
}

TEST(DiskPartScripts, TheListerFollowsASuccessfulCreation) {
  EXPECT_EQ(creationAndListingLine("C:\\Windows\\system32\\DiskPart.exe", "C:\\LnyZEB\\VHD.txt",
                                   "C:\\LnyZEB\\wqdir.exe"),
            "C:\\Windows\\system32\\DiskPart.exe /S C:\\LnyZEB\\VHD.txt && echo "
            "G2W-LISTING-FOLLOWS && C:\\LnyZEB\\wqdir.exe -varnel");
}

TEST(ToolCommandLines, QuoteTheUsersPaths) {
  JobState s;
  s.ghostPath = "C:\\LnyZEB\\Zeb32.exe";
  s.imagexPath = "C:\\LnyZEB\\WqImagex.EXE";
  s.dismPath = "C:\\Windows\\system32\\Dism.exe";
  s.ghoPath = "D:\\img (1)\\a&b^c 系统.GHO";
  s.ghostTarget = "2:1";
  s.cacheRoot = "J:\\";
  s.outputPath = "E:\\out dir\\sys.WIM";
  EXPECT_EQ(ghostCommandLine(s),
            "C:\\LnyZEB\\Zeb32.exe -clone,mode=pload,src=\"D:\\img (1)\\a&b^c 系统.GHO\":1,"
            "dst=2:1 -sure -fx -fro -BATCH ");
  // A WIM: ImageX writes the output itself.
  EXPECT_EQ(imagexCommandLine(s),
            "C:\\LnyZEB\\WqImagex.EXE /capture J:\\ \"E:\\out dir\\sys.WIM\" \" "
            "蓝岳Ghost镜像一键转换WIM/ESD \"  \"\"  /compress Maximum ");
  // An ESD: ImageX writes the WIM beside it, DISM exports that into a file
  // of the run's, which then takes the output's name.
  s.outputPath = "E:\\out dir\\sys.ESD";
  s.captureTarget = "E:\\out dir\\sys.ESD.~1.wim";
  s.exportTarget = "E:\\out dir\\sys.ESD.~1.esd";
  EXPECT_EQ(imagexCommandLine(s),
            "C:\\LnyZEB\\WqImagex.EXE /capture J:\\ \"E:\\out dir\\sys.ESD.~1.wim\" \" "
            "蓝岳Ghost镜像一键转换WIM/ESD \"  \"\"  /compress Maximum ");
  // What was read from the restored system, and the edition as /flags.
  s.imageName = "Windows 10 Pro";
  s.imageDescription = "Windows 10 Pro 10.0.19045 x64 - sys.GHO";
  s.imageFlags = "Professional";
  EXPECT_EQ(imagexCommandLine(s),
            "C:\\LnyZEB\\WqImagex.EXE /capture J:\\ \"E:\\out dir\\sys.ESD.~1.wim\" "
            "\"Windows 10 Pro\"  \"Windows 10 Pro 10.0.19045 x64 - sys.GHO\"  /compress Maximum "
            "/flags \"Professional\" ");
  s.imageFlags.clear();
  EXPECT_EQ(text::right(imagexCommandLine(s), 20), "  /compress Maximum ");
  EXPECT_EQ(dismCommandLine(s),
            "C:\\Windows\\system32\\Dism.exe /Export-Image "
            "/SourceImageFile:\"E:\\out dir\\sys.ESD.~1.wim\" /SourceIndex:1 "
            "/DestinationImageFile:\"E:\\out dir\\sys.ESD.~1.esd\" /Compress:recovery");
}

TEST(ExitCodeLine, ItsEchoIsNoCodeAndItsAnswerIs) {
  EXPECT_EQ(exitCodeLine(), "echo IMAGEX-EXIT-CODE=%ERRORLEVEL%");
  struct Case {
    Text captured;
    std::optional<int64_t> code;
  } cases[] = {
      {"C:\\Windows\\system32>" + exitCodeLine() + "\r\n", std::nullopt},
      {"C:\\Windows\\system32>" + exitCodeLine() + "\r\n" +
           text::replace(exitCodeLine().substr(5), "%ERRORLEVEL%", "3") + "\r\n",
       3},
  };
  for (const Case& c : cases) EXPECT_EQ(captureExitCode(c.captured), c.code) << c.captured;
}

}  // namespace
}  // namespace job
