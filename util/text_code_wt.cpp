#include <gtest/gtest.h>

#include "util/text_code_win.h"

namespace text {
namespace {

struct Case {
  const char* name;
  const wchar_t* utf16;
  Text bytes;
};

// GBK bytes where 936 carries the character, the four-byte form elsewhere.
const Case CASES[] = {
    {"ascii", L"C:\\dir\\a.wim", "C:\\dir\\a.wim"},
    {"gbk chinese", L"\u7cfb\u7edf\u5907\u4efd", "系统备份"},
    {"trail byte like a backslash", L"\u661e", "\x95\x5C"},
    {"e acute, a pinyin letter of GBK", L"Y:\\caf\u00e9\\sub", "Y:\\caf\xA8\xA6\\sub"},
    {"n tilde", L"Y:\\a\u00f1o", "Y:\\a" + fourByteOf(0xF1) + "o"},
    {"sharp s", L"Stra\u00dfe", "Stra" + fourByteOf(0xDF) + "e"},
    {"euro", L"\u20ac5", fourByteOf(0x20AC) + "5"},
    {"astral", L"a\U0001F600b", "a" + fourByteOf(0x1F600) + "b"},
    {"private use to the user-defined area", L"\ue052", "\xAA\xF3"},
    {"mixed", L"\u4e2d\u00df\u6587", "中" + fourByteOf(0xDF) + "文"},
    {"empty", L"", ""},
};

TEST(TextCodeWin, NarrowAndWideOfEveryKind) {
  for (const auto& k : CASES) {
    SCOPED_TRACE(k.name);
    const std::wstring w = k.utf16;
    EXPECT_EQ(narrow(w), k.bytes);
    EXPECT_EQ(wide(k.bytes) == w, true);
  }
}

TEST(TextCodeWin, LoneSurrogateBecomesReplacementCharacter) {
  const wchar_t s[] = {L'a', 0xD800, L'b', 0xDC00};
  const Text replacement = fourByteOf(0xFFFD);
  EXPECT_EQ(narrow(s, 4), "a" + replacement + "b" + replacement);
  EXPECT_EQ(wide(narrow(s, 4)), std::wstring(L"a\ufffdb\ufffd"));
}

TEST(TextCodeWin, MalformedBytesStillGiveAString) {
  // A lone lead byte at the end and a cut four-byte form are left to 936,
  // which gives some character for them; nothing is lost before them.
  const std::wstring a = wide("ab\x81");
  ASSERT_GE(a.size(), 3u);
  EXPECT_EQ(a.substr(0, 2), L"ab");
  const std::wstring b = wide(Text("x\x81\x30\x98", 4));
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[0], L'x');
}

TEST(TextCodeWin, NarrowStopsAtTheCountNotAtNul) { EXPECT_EQ(narrow(L"ab\u4e2dcd", 3), "ab中"); }

}  // namespace
}  // namespace text
