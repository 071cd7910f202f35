/*
 * Tests the edition helpers in three groups: text cleaning, identity building and reading facts
 * from hives. The cleaning tests check that text read from an image loses every character that
 * could alter a command line. The identity tests turn WindowsFacts into the ImageIdentity and the
 * report line. The hive tests read WindowsFacts from registry hive fixtures. Table-driven tests
 * wrap each case in SCOPED_TRACE so a failure names its input.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "job/edition.h"

namespace job {
namespace {

// Reads the whole fixture file under HIVE_FIXTURES into a string through rdbuf and hands it to
// Hive::open; callers ASSERT_TRUE the optional before dereferencing it.
std::optional<hive::Hive> fixtureHive(const std::string& name) {
  std::ifstream in(std::string(HIVE_FIXTURES) + "/" + name + ".hive", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return hive::Hive::open(s.str());
}

// Quotes, percent, caret, ampersand, pipe, angle brackets, backslashes and control bytes are
// dropped, and runs of spaces collapse with the ends trimmed. The cap cuts by bytes: "abcdefgh"
// with cap 3 gives "abc". A double-byte character is kept whole or dropped, never halved.
TEST(ImageTextCleaning, HostileValuesCannotReachTheCommandLine) {
  struct Case {
    const char* value;
    size_t cap;
    const char* cleaned;
  };
  // The split literal "a\x81\x7F" "b" is needed because a hex escape would otherwise swallow the
  // following b. Letters, digits, space and . - _ + # : @ [ ] , survive, while backticks, !, $,
  // parentheses, slashes, ; and = go.
  const Case cases[] = {
      {"Windows 10 Pro", 96, "Windows 10 Pro"},
      {"\" & echo x > C:\\pwned.txt & \"", 96, "echo x C:pwned.txt"},
      {"a%PATH%b", 96, "aPATHb"},
      {"x^&y|z<w>v", 96, "xyzwv"},
      {"C:\\dir\\\"", 96, "C:dir"},
      {"tab\there\r\nnew\x01line\x7F", 96, "tabherenewline"},
      {"'single' `back` !bang! $dollar (paren) /slash; eq=", 96,
       "single back bang dollar paren slash eq"},
      {"  spaces   inside  ", 96, "spaces inside"},
      {"Windows 7 Professional Service Pack 1", 9, "Windows 7"},
      {"abcdefgh", 3, "abc"},
      {"映像 v1.0-beta_2 +#:@[x],", 96, "映像 v1.0-beta_2 +#:@[x],"},
      {"表格", 3, "表"},   // a double-byte character is not cut in half
      {"昞\"", 96, "昞"},  // 95 5C: the trail byte is no backslash
      {"a\x81", 96, "a"},  // a lone lead byte at the end
      {"a\x81\x7F"
       "b",
       96, "ab"},  // 7F is no GBK trail byte
      {"\"%^&|<>\\", 96, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The second check holds the cap for every case, including those where nothing had to be cut.
    const Text out = cleanImageText(c.value, c.cap);
    EXPECT_EQ(out, c.cleaned);
    EXPECT_LE(out.size(), c.cap);
  }
}

// Flags keep only ASCII letters and digits, so spaces and hyphens go as well, and non-ASCII
// letters leave nothing; 50 letters come back cut to MAX_IMAGE_FLAGS.
TEST(ImageTextCleaning, FlagsAreLettersAndDigits) {
  EXPECT_EQ(cleanImageFlags("Professional"), "Professional");
  EXPECT_EQ(cleanImageFlags("Pro%PATH%\"fessional"), "ProPATHfessional");
  EXPECT_EQ(cleanImageFlags("Server Standard-2"), "ServerStandard2");
  EXPECT_EQ(cleanImageFlags(Text(50, 'A')), Text(MAX_IMAGE_FLAGS, 'A'));
  EXPECT_EQ(cleanImageFlags("专业版"), "");
}

// The name is the cleaned product name plus any service pack. The description is name,
// version.build[.UBR], x86 or x64, " - " and the cleaned file name. Build 22621 turns "Windows 10"
// into "Windows 11", while 21999 keeps it. A name that cleans to nothing empties all three fields.
TEST(ImageIdentity, FromTheFacts) {
  struct Case {
    const char* what;
    WindowsFacts facts;
    const char* name;
    const char* description;
    const char* flags;
    const char* report;
  };
  // Facts are given in the order product name, edition id, service pack, version, build, UBR, x64,
  // matching the fields checked in the hive test below.
  const Case cases[] = {
      {"Windows 10 x64",
       {"Windows 10 Pro", "Professional", "", "10.0", "19045", 3693, true},
       "Windows 10 Pro",
       "Windows 10 Pro 10.0.19045.3693 x64 - sample.GHO",
       "Professional",
       "镜像版本:Windows 10 Pro, Professional, x64"},
      {"Windows 11 says Windows 10",
       {"Windows 10 Pro", "Professional", "", "10.0", "22621", 2635, true},
       "Windows 11 Pro",
       "Windows 11 Pro 10.0.22621.2635 x64 - sample.GHO",
       "Professional",
       "镜像版本:Windows 11 Pro, Professional, x64"},
      {"the last build of Windows 10",
       {"Windows 10 Home", "Core", "", "10.0", "21999", std::nullopt, false},
       "Windows 10 Home",
       "Windows 10 Home 10.0.21999 x86 - sample.GHO",
       "Core",
       "镜像版本:Windows 10 Home, Core, x86"},
      {"Windows 7 with a service pack",
       {"Windows 7 Professional", "Professional", "Service Pack 1", "6.1", "7601", std::nullopt,
        false},
       "Windows 7 Professional Service Pack 1",
       "Windows 7 Professional Service Pack 1 6.1.7601 x86 - sample.GHO",
       "Professional",
       "镜像版本:Windows 7 Professional Service Pack 1, Professional, x86"},
      {"no edition id (XP)",
       {"Microsoft Windows XP", "", "Service Pack 3", "5.1", "2600", std::nullopt, false},
       "Microsoft Windows XP Service Pack 3",
       "Microsoft Windows XP Service Pack 3 5.1.2600 x86 - sample.GHO",
       "",
       "镜像版本:Microsoft Windows XP Service Pack 3, x86"},
      {"a hostile product name",
       {"\" & echo x > C:\\pwned.txt & \"", "Pro\"fessional", "", "", "19045", std::nullopt, true},
       "echo x C:pwned.txt",
       "echo x C:pwned.txt 19045 x64 - sample.GHO",
       "Professional",
       "镜像版本:echo x C:pwned.txt, Professional, x64"},
      {"a name that cleans to nothing",
       {"\"%%\"", "Professional", "", "10.0", "19045", std::nullopt, true},
       "",
       "",
       "",
       "镜像版本:未找到Windows版本信息"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file name goes into every description; its case is kept as given.
    const ImageIdentity id = imageIdentityOf(c.facts, "sample.GHO");
    EXPECT_EQ(id.name, c.name);
    EXPECT_EQ(id.description, c.description);
    EXPECT_EQ(id.flags, c.flags);
    EXPECT_EQ(editionReportText(c.facts), c.report);
  }
  // Absent facts give the same report line as a name that cleans to nothing.
  EXPECT_EQ(editionReportText(std::nullopt), "镜像版本:未找到Windows版本信息");
  // The file name is cleaned like the rest.
  EXPECT_EQ(imageIdentityOf(cases[0].facts, "a&b\"c%d.gho").description,
            "Windows 10 Pro 10.0.19045.3693 x64 - abcd.gho");
}

TEST(WindowsFacts, ReadFromHivesThatHivexshWrote) {
  auto h = fixtureHive("software");
  ASSERT_TRUE(h);
  // The second argument sets x64: the Windows 10 hive is read with true and the Windows 7 one with
  // false.
  auto f = windowsFactsOf(*h, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->productName, "Windows 10 Pro");
  EXPECT_EQ(f->editionId, "Professional");
  EXPECT_EQ(f->version, "10.0");  // the numbers, not CurrentVersion's "6.3"
  EXPECT_EQ(f->build, "19045");
  EXPECT_EQ(f->ubr, 3693u);
  EXPECT_EQ(f->csdVersion, "");
  EXPECT_TRUE(f->x64);

  h = fixtureHive("windows7");
  ASSERT_TRUE(h);
  f = windowsFactsOf(*h, false);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->version, "6.1");  // no major number: CurrentVersion
  EXPECT_EQ(f->build, "7601");   // no CurrentBuildNumber: CurrentBuild
  EXPECT_EQ(f->csdVersion, "Service Pack 1");
  EXPECT_EQ(f->ubr, std::nullopt);
  EXPECT_FALSE(f->x64);
  EXPECT_EQ(imageIdentityOf(*f, "w7.gho").name, "Windows 7 Professional Service Pack 1");

  h = fixtureHive("windows11");
  ASSERT_TRUE(h);
  f = windowsFactsOf(*h, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(imageIdentityOf(*f, "w11.gho").name, "Windows 11 Pro");

  // windowsFactsOf keeps the product name raw; cleaning happens only in imageIdentityOf, so every
  // field it returns is searched for the dangerous characters.
  h = fixtureHive("hostile");
  ASSERT_TRUE(h);
  f = windowsFactsOf(*h, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->productName, "\" & echo x > C:\\pwned.txt & \"");
  const ImageIdentity id = imageIdentityOf(*f, "evil.gho");
  for (const Text& t : {id.name, id.description, id.flags}) {
    EXPECT_EQ(t.find_first_of("\"%&<>|^\\"), Text::npos) << t;
  }

  // A hive that opens but holds no Windows version data yields no facts.
  h = fixtureHive("nowindows");
  ASSERT_TRUE(h);
  EXPECT_FALSE(windowsFactsOf(*h, true));
}

}  // namespace
}  // namespace job
