#include <gtest/gtest.h>

#include <set>
#include <string>

#include "job/path_rules.h"
#include "util/text_code.h"

namespace job {
namespace {

TEST(PathCharacters, WildcardsAndInvalidOnesAreFound) {
  struct Case {
    const char* path;
    bool invalid;
  } cases[] = {
      {"D:\\img\\a.GHO", false}, {"D:\\img\\*.GHO", true}, {"D:\\a?.GHO", true},
      {"D:\\a<b>.GHO", true},    {"D:\\a|b.GHO", true},    {"D:\\\x95\x7c.GHO", false},
      {"D:\\a:b", false},  // the drive's colon is no concern here
  };
  for (const Case& c : cases) EXPECT_EQ(hasInvalidPathCharacter(c.path), c.invalid) << c.path;
}

TEST(CommandLineSafety, PercentAndQuoteAreRefused) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"D:\\a b\\(x)&y^z.GHO", true}, {"D:\\\x95\x5c\\a.GHO", true},  // trail byte 0x5C
      {"D:\\100%\\a.GHO", false},     {"D:\\%PATH%.GHO", false},     {"D:\\a\"b.GHO", false},
  };
  for (const Case& c : cases) EXPECT_EQ(safeForCommandLine(c.path), c.safe) << c.path;
}

TEST(UncarriedCharacter, OnlyWhatALoneSurrogateBecomes) {
  const Text replacement = text::fourByteOf(0xFFFD);
  struct Case {
    Text path;
    Text found;
  } cases[] = {
      {"D:\\a b\\(x)&y^z.GHO", ""},
      {"C:\\café\\蓝岳\\a.WIM", ""},
      {"C:\\Stra" + text::fourByteOf(0xDF) + "e\\" + text::fourByteOf(0x1F600) + ".WIM", ""},
      // Its digits are no '\\' or '%': found as a whole, after a GBK pair.
      {"C:\\蓝" + replacement + "\\a.WIM", replacement},
      {replacement, replacement},
  };
  for (const Case& c : cases) EXPECT_EQ(uncarriedCharacter(c.path), c.found) << c.path;
}

TEST(RunFilePath, TheFirstFreeNameOfTheRunBesideTheOutput) {
  const std::string out = "E:\\out dir\\sys.ESD";
  const std::string first = out + ".~0a1b2c3d.wim";
  std::set<std::string> all;
  for (int n = 2; n <= RUN_FILE_TRIES; ++n)
    all.insert(out + ".~0a1b2c3d-" + std::to_string(n) + ".wim");
  struct Case {
    std::set<std::string> taken;
    std::string path;
  } cases[] = {
      {{}, first},
      {{first}, out + ".~0a1b2c3d-2.wim"},
      {{first, out + ".~0a1b2c3d-2.wim"}, out + ".~0a1b2c3d-3.wim"},
      {{out + ".~0a1b2c3d-2.wim", out}, first},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        runFilePath(out, "0a1b2c3d", ".wim", [&c](const Text& p) { return c.taken.count(p) > 0; }),
        c.path);
  }
  // Every name taken: none, rather than one of someone else's.
  all.insert(first);
  EXPECT_EQ(
      runFilePath(out, "0a1b2c3d", ".wim", [&all](const Text& p) { return all.count(p) > 0; }), "");
  // The longest name stays within what the checks before the restore allow for.
  const Text longest = out + ".~0a1b2c3d-" + std::to_string(RUN_FILE_TRIES) + ".esd";
  EXPECT_EQ(longest.size() - out.size(), RUN_FILE_SUFFIX_MAX);
}

TEST(RunTagOf, EightHexDigitsThatDifferBetweenRuns) {
  const Text a = runTagOf(1234, 5000);
  EXPECT_EQ(a.size(), RUN_TAG_LENGTH);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), Text::npos);
  EXPECT_NE(a, runTagOf(1234, 5001));
  EXPECT_NE(a, runTagOf(1235, 5000));
}

TEST(PathNameFault, NamesWindowsWouldNotMakeAsTyped) {
  struct Case {
    const char* path;
    const char* fault;
  } cases[] = {
      {"C:\\wim\\sys.WIM", ""},
      {"\\\\server\\share\\a.WIM", ""},
      {"C:\\a.b\\.hidden\\x.WIM", ""},
      {"C:\\wim\\con.txt\\x.WIM", "的名称\"con.txt\"是设备名,不能使用"},
      {"C:\\wim\\NUL.WIM", "的名称\"NUL.WIM\"是设备名,不能使用"},
      {"C:\\wim\\com1.WIM", "的名称\"com1.WIM\"是设备名,不能使用"},
      {"C:\\wim\\Lpt9", "的名称\"Lpt9\"是设备名,不能使用"},
      {"C:\\wim\\COM10.WIM", ""},
      {"C:\\wim\\console.WIM", ""},
      {"C:\\wim \\a.WIM", "的名称\"wim \"不能以空格或点结尾"},
      {"C:\\wim\\a.WIM.", "的名称\"a.WIM.\"不能以空格或点结尾"},
      {"C:\\wim\\..\\.\\a.WIM", ""},
      {"C:\\wim\\...\\a.WIM", "的名称\"...\"不能以空格或点结尾"},
      {"C:\\wim\\\\a.WIM", "有空的名称"},
      {"sub.\\a.WIM", "的名称\"sub.\"不能以空格或点结尾"},
      {"..\\a.WIM", ""},
      {"\\wim\\a.WIM", ""},
      {"C:\\wim\\", "有空的名称"},
      // 0x5C as a GBK trail byte ends no name.
      {"C:\\\x95\x5c\\a.WIM", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pathNameFault(c.path), c.fault) << c.path;
}

}  // namespace
}  // namespace job
