#include <gtest/gtest.h>

#include <set>
#include <string>

#include "job/path_rules.h"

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

TEST(TemporaryWimPath, TheFirstFreeNameBesideTheOutput) {
  struct Case {
    std::set<std::string> taken;
    const char* path;
  } cases[] = {
      {{}, "E:\\out dir\\sys.ESD.~1.wim"},
      {{"E:\\out dir\\sys.ESD.~1.wim"}, "E:\\out dir\\sys.ESD.~2.wim"},
      {{"E:\\out dir\\sys.ESD.~1.wim", "E:\\out dir\\sys.ESD.~2.wim"},
       "E:\\out dir\\sys.ESD.~3.wim"},
      {{"E:\\out dir\\sys.ESD.~2.wim", "E:\\out dir\\sys.ESD"}, "E:\\out dir\\sys.ESD.~1.wim"},
  };
  for (const Case& c : cases) {
    const Text path = temporaryWimPath("E:\\out dir\\sys.ESD",
                                       [&c](const Text& p) { return c.taken.count(p) > 0; });
    EXPECT_EQ(path, c.path) << c.taken.size();
  }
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
