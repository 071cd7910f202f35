/*
 * Tests the tool texts by exact comparison: DiskPart scripts, the volume label at its extremes,
 * plain command lines whose paths hold spaces, & ^ ( ) and non-ASCII text, and session lines. Each
 * session line must be pure ASCII and carry the expected variables in order. Expanded by a small
 * local expander modelled on cmd.exe, it must equal the plain line. The exit-code test ties the
 * echo line to captureExitCode.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "job/tool_commands.h"
#include "job/tool_output.h"
#include "util/text_code.h"

namespace job {
namespace {

// Each case pairs a built script with its exact text, including the CRLF separators and the
// absence of a final CRLF.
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

// ~0ULL checks the top nibble, taken at shift 60, and 0 checks that leading zeros are kept rather
// than dropped.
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

// The .GHO path holds spaces, parentheses, & and ^, and non-ASCII text; plain lines carry no
// variables, so all of it must appear verbatim inside the quotes.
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
  // Once captureTarget is set, ImageX writes there and outputPath no longer appears in its line.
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
  // Without flags the line ends at the compression switch: the last 20 characters are two spaces,
  // "/compress Maximum" and one space.
  EXPECT_EQ(text::right(imagexCommandLine(s), 20), "  /compress Maximum ");
  // DISM reads the captured WIM and writes exportTarget; outputPath appears in neither line.
  EXPECT_EQ(dismCommandLine(s),
            "C:\\Windows\\system32\\Dism.exe /Export-Image "
            "/SourceImageFile:\"E:\\out dir\\sys.ESD.~1.wim\" /SourceIndex:1 "
            "/DestinationImageFile:\"E:\\out dir\\sys.ESD.~1.esd\" /Compress:recovery");
}

// The line as cmd.exe expands it: each %NAME% of a variable by its value,
// once, left to right.
Text expanded(const SessionLine& l) {
  // Scans typed left to right. At a '%' it looks for the next '%'. If the text between them names
  // a variable, it appends the value and resumes after the closing '%'; otherwise it copies one
  // character. The scan moves through typed only, so inserted values are never rescanned. Example:
  // for "\"%G2W_NAME%\"", i=1 finds end=10, the name is the 8 characters from index 2, and i
  // becomes 11.
  Text out;
  for (size_t i = 0; i < l.typed.size();) {
    const size_t end = l.typed[i] == '%' ? l.typed.find('%', i + 1) : Text::npos;
    const SessionVariable* v = nullptr;
    for (const SessionVariable& each : l.variables) {
      // No break: with a name listed twice, the last entry wins.
      if (end != Text::npos && each.name == l.typed.substr(i + 1, end - i - 1)) v = &each;
    }
    if (!v) {
      out += l.typed[i++];
      continue;
    }
    out += v->value;
    i = end + 1;
  }
  return out;
}

TEST(SessionLines, NonAsciiValuesTravelInVariablesAndTheLineStaysAscii) {
  // Same text as DEFAULT_IMAGE_NAME, which holds non-ASCII bytes, so an empty image name travels
  // in G2W_NAME even when every path is ASCII.
  const Text fixedName = " 蓝岳Ghost镜像一键转换WIM/ESD ";
  const Text sharpS = text::fourByteOf(0xDF);
  struct Case {
    const char* what;
    Text output, captureTarget, exportTarget, name, description, flags;
    bool dism;
    const char* typed;
    // Compared as a whole vector, so the order of the variables, which follows the order of the
    // quoted values in the line, is part of the expectation.
    std::vector<SessionVariable> variables;
  } cases[] = {
      {"ASCII paths, the fixed name",
       "E:\\out dir\\sys.WIM",
       "E:\\out dir\\sys.WIM.~1.wim",
       "",
       "",
       "",
       "",
       false,
       "C:\\LnyZEB\\WqImagex.EXE /capture J:\\ \"E:\\out dir\\sys.WIM.~1.wim\" \"%G2W_NAME%\"  "
       "\"\"  /compress Maximum ",
       {{"G2W_NAME", fixedName}}},
      {"all ASCII",
       "E:\\o\\s.WIM",
       "",
       "",
       "Windows 10 Pro",
       "d (x) & ^y",
       "Professional",
       false,
       "C:\\LnyZEB\\WqImagex.EXE /capture J:\\ \"E:\\o\\s.WIM\" \"Windows 10 Pro\"  "
       "\"d (x) & ^y\"  /compress Maximum /flags \"Professional\" ",
       {}},
      {"a folder with é and sharp s, a Chinese name",
       "C:\\café\\" + sharpS + "\\b.WIM",
       "C:\\café\\" + sharpS + "\\b.WIM.~1.wim",
       "",
       "系统 (64)",
       "描述 & é",
       "专业版",
       false,
       "C:\\LnyZEB\\WqImagex.EXE /capture J:\\ \"%G2W_TARGET%\" \"%G2W_NAME%\"  "
       "\"%G2W_DESCRIPTION%\"  /compress Maximum /flags \"%G2W_FLAGS%\" ",
       {{"G2W_TARGET", "C:\\café\\" + sharpS + "\\b.WIM.~1.wim"},
        {"G2W_NAME", "系统 (64)"},
        {"G2W_DESCRIPTION", "描述 & é"},
        {"G2W_FLAGS", "专业版"}}},
      {"DISM, ASCII",
       "E:\\o\\s.ESD",
       "E:\\o\\s.ESD.~1.wim",
       "E:\\o\\s.ESD.~1.esd",
       "",
       "",
       "",
       true,
       "C:\\Windows\\system32\\Dism.exe /Export-Image /SourceImageFile:\"E:\\o\\s.ESD.~1.wim\" "
       "/SourceIndex:1 /DestinationImageFile:\"E:\\o\\s.ESD.~1.esd\" /Compress:recovery",
       {}},
      {"DISM, both files in a folder with é",
       "C:\\café\\s.ESD",
       "C:\\café\\s.ESD.~1.wim",
       "C:\\café\\s.ESD.~1.esd",
       "",
       "",
       "",
       true,
       "C:\\Windows\\system32\\Dism.exe /Export-Image /SourceImageFile:\"%G2W_SOURCE%\" "
       "/SourceIndex:1 /DestinationImageFile:\"%G2W_TARGET%\" /Compress:recovery",
       {{"G2W_SOURCE", "C:\\café\\s.ESD.~1.wim"}, {"G2W_TARGET", "C:\\café\\s.ESD.~1.esd"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobState s;
    s.imagexPath = "C:\\LnyZEB\\WqImagex.EXE";
    s.dismPath = "C:\\Windows\\system32\\Dism.exe";
    s.cacheRoot = "J:\\";
    s.outputPath = c.output;
    s.captureTarget = c.captureTarget;
    s.exportTarget = c.exportTarget;
    s.imageName = c.name;
    s.imageDescription = c.description;
    s.imageFlags = c.flags;
    const SessionLine line = c.dism ? dismSessionLine(s) : imagexSessionLine(s);
    EXPECT_EQ(line.typed, c.typed);
    EXPECT_EQ(line.variables, c.variables);
    // ASSERT ends the whole test at the first non-ASCII byte, printing the line.
    for (const char ch : line.typed) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << line.typed;
    // What the tool gets is the line the job would type on code page 936.
    EXPECT_EQ(expanded(line), c.dism ? dismCommandLine(s) : imagexCommandLine(s));
  }
}

// The first capture holds only the echoed command, whose %ERRORLEVEL% is not digits, so no code is
// read. The second adds the printed line, built by dropping "echo " (5 characters) and putting 3
// in place of %ERRORLEVEL%.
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
