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

}  // namespace
}  // namespace job
