#include <gtest/gtest.h>

#include "util/text.h"
#include "util/text_code.h"

namespace text {
namespace {

// Expected bytes worked out by hand from the linear layout.
struct FourByteCase {
  const char* name;
  char32_t c;
  const char* bytes;
};
const FourByteCase FOUR_BYTE_CASES[] = {
    {"e acute", 0xE9, "\x81\x30\x98\x33"}, {"sharp s", 0xDF, "\x81\x30\x97\x33"},
    {"euro", 0x20AC, "\x81\x36\xD1\x34"},  {"astral", 0x1F600, "\x8B\x31\xFE\x32"},
    {"nul", 0x0, "\x81\x30\x81\x30"},      {"last", 0x10FFFF, "\xD9\x34\x9C\x31"},
};

TEST(TextCode, FourByteFormsOfCharacters) {
  for (const auto& k : FOUR_BYTE_CASES) {
    SCOPED_TRACE(k.name);
    const Text want(k.bytes, 4);
    EXPECT_EQ(fourByteOf(k.c), want);
    ASSERT_TRUE(isFourByteAt(want, 0));
    EXPECT_EQ(fourByteValueAt(want, 0), k.c);
    const TextPiece p = pieceAt("a" + want + "b", 1);
    EXPECT_TRUE(p.fourByte);
    EXPECT_EQ(p.size, 4u);
    EXPECT_EQ(p.codePoint, k.c);
  }
}

TEST(TextCode, EveryScalarValueRoundTripsAndNoSurrogateIsWritten) {
  for (char32_t c = 0; c <= LAST_CODE_POINT + 1; ++c) {
    const Text t = fourByteOf(c);
    if (!isScalarValue(c)) {
      ASSERT_EQ(t, "") << std::hex << c;
      continue;
    }
    ASSERT_EQ(t.size(), 4u) << std::hex << c;
    ASSERT_TRUE(isFourByteAt(t, 0)) << std::hex << c;
    ASSERT_EQ(fourByteValueAt(t, 0), c) << std::hex << c;
  }
  EXPECT_FALSE(isScalarValue(0xD800));
  EXPECT_FALSE(isScalarValue(0xDFFF));
  EXPECT_TRUE(isScalarValue(0xD7FF));
  EXPECT_TRUE(isScalarValue(0xE000));
}

TEST(TextCode, PiecesOfAsciiGbkAndMalformedBytes) {
  struct Case {
    const char* name;
    Text t;
    size_t at;
    size_t size;
    bool fourByte;
  } cases[] = {
      {"ascii", "abc", 1, 1, false},
      {"gbk pair", "中文", 0, 2, false},
      {"gbk trail looks like a backslash", "\x95\x5C", 0, 2, false},
      {"lone lead at the end", "a\x81", 1, 1, false},
      {"cut four-byte form", Text("\x81\x30\x98", 3), 0, 2, false},
      {"digit missing", Text("\x81\x30\x98\x41", 4), 0, 2, false},
      {"value beyond U+10FFFF", Text("\xFE\x39\xFE\x39", 4), 0, 2, false},
      {"four-byte form", Text("x\x81\x30\x98\x33", 5), 1, 4, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const TextPiece p = pieceAt(k.t, k.at);
    EXPECT_EQ(p.size, k.size);
    EXPECT_EQ(p.fourByte, k.fourByte);
  }
}

TEST(TextCode, SurrogateRangeIsNotReadAsFourByteForm) {
  // The four-byte slot of U+D800 is refused, even though its bytes have the shape.
  uint32_t v = 0xD800;
  char b[4];
  b[3] = static_cast<char>('0' + v % 10);
  v /= 10;
  b[2] = static_cast<char>(0x81 + v % 126);
  v /= 126;
  b[1] = static_cast<char>('0' + v % 10);
  v /= 10;
  b[0] = static_cast<char>(0x81 + v);
  EXPECT_FALSE(isFourByteAt(Text(b, 4), 0));
}

TEST(TextCode, PathWithFourByteFormsSplitsOnlyAtItsBackslashes) {
  const Text e = fourByteOf(0xE9);
  const Text path = "Y:\\caf" + e + "\\sub" + fourByteOf(0x20AC) + "\\b.WIM";
  const auto parts = split(path, "\\");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], "caf" + e);
  EXPECT_EQ(fileNameOf(path), "b.WIM");
  EXPECT_EQ(find(path, "0"), -1);  // the digits inside the forms are no characters
}

TEST(TextCode, Utf16OfScalarValuesAndLoneSurrogates) {
  std::u16string s;
  appendUtf16(s, 0xE9);
  appendUtf16(s, 0x1F600);
  ASSERT_EQ(s, (std::u16string{0xE9, 0xD83D, 0xDE00}));
  size_t units = 0;
  EXPECT_EQ(utf16At(s.data(), s.size(), 0, units), 0xE9u);
  EXPECT_EQ(units, 1u);
  EXPECT_EQ(utf16At(s.data(), s.size(), 1, units), 0x1F600u);
  EXPECT_EQ(units, 2u);
  EXPECT_EQ(utf16At(s.data(), s.size(), 2, units), NO_CHARACTER);  // lone low half
  EXPECT_EQ(units, 1u);
  EXPECT_EQ(utf16At(s.data(), 2, 1, units), NO_CHARACTER);  // high half at the end
  const char16_t highThenA[] = {0xD83D, u'a'};
  EXPECT_EQ(utf16At(highThenA, 2, 0, units), NO_CHARACTER);
  EXPECT_EQ(units, 1u);
}

TEST(TextCode, Utf8DecodeAndEncode) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::u32string chars;
    std::string rest;
  } cases[] = {
      {"ascii", "ab", true, U"ab", ""},
      {"two three four", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, U"\u00E9\u4E2D\U0001F600",
       ""},
      {"cut at the end", "a\xE4\xB8", true, U"a", "\xE4\xB8"},
      {"overlong", "\xE0\x80\xAF", false, U"", ""},
      {"surrogate", "\xED\xA0\x80", false, U"", ""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, U"", ""},
      {"stray continuation", "\x80", false, U"", ""},
      {"missing continuation", "\xC3(", false, U"", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::u32string out;
    std::string rest;
    ASSERT_EQ(utf8Decode(k.bytes, out, rest), k.ok);
    if (!k.ok) continue;
    EXPECT_EQ(out, k.chars);
    EXPECT_EQ(rest, k.rest);
    std::string back;
    ASSERT_TRUE(utf8Encode(out, back));
    EXPECT_EQ(back + rest, k.bytes);
  }
  std::string ignored;
  EXPECT_FALSE(utf8Encode(std::u32string(1, 0xDC00), ignored));
}

}  // namespace
}  // namespace text
