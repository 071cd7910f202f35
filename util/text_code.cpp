#include "util/text_code.h"

namespace text {
namespace {

constexpr unsigned char LEAD_FIRST = 0x81;
constexpr unsigned char LEAD_LAST = 0xFE;
constexpr unsigned LEADS = LEAD_LAST - LEAD_FIRST + 1;  // 126
constexpr unsigned DIGITS = 10;

bool isLeadByte(unsigned char b) { return b >= LEAD_FIRST && b <= LEAD_LAST; }
bool isDigitByte(unsigned char b) { return b >= '0' && b <= '9'; }

}  // namespace

bool isScalarValue(char32_t c) { return c <= LAST_CODE_POINT && !(c >= 0xD800 && c <= 0xDFFF); }

Text fourByteOf(char32_t c) {
  if (!isScalarValue(c)) return "";
  uint32_t v = c;
  char b[4];
  b[3] = static_cast<char>('0' + v % DIGITS);
  v /= DIGITS;
  b[2] = static_cast<char>(LEAD_FIRST + v % LEADS);
  v /= LEADS;
  b[1] = static_cast<char>('0' + v % DIGITS);
  v /= DIGITS;
  b[0] = static_cast<char>(LEAD_FIRST + v);  // at most 0xD9 for U+10FFFF
  return Text(b, 4);
}

char32_t fourByteValueAt(const Text& t, size_t i) {
  const auto u = [&](size_t k) { return static_cast<unsigned char>(t[i + k]); };
  uint32_t v = u(0) - LEAD_FIRST;
  v = v * DIGITS + (u(1) - '0');
  v = v * LEADS + (u(2) - LEAD_FIRST);
  v = v * DIGITS + (u(3) - '0');
  return v;
}

bool isFourByteAt(const Text& t, size_t i) {
  if (i + FOUR_BYTE_SIZE > t.size()) return false;
  const auto u = [&](size_t k) { return static_cast<unsigned char>(t[i + k]); };
  if (!isLeadByte(u(0)) || !isDigitByte(u(1)) || !isLeadByte(u(2)) || !isDigitByte(u(3)))
    return false;
  return isScalarValue(fourByteValueAt(t, i));
}

TextPiece pieceAt(const Text& t, size_t i) {
  if (isFourByteAt(t, i)) return {FOUR_BYTE_SIZE, true, fourByteValueAt(t, i)};
  const bool lead = static_cast<unsigned char>(t[i]) >= 0x80;
  return {lead && i + 1 < t.size() ? size_t{2} : size_t{1}, false, 0};
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

char32_t utf16At(const char16_t* s, size_t n, size_t i, size_t& units) {
  units = 1;
  const char16_t a = s[i];
  if (a < 0xD800 || a > 0xDFFF) return a;
  if (a >= 0xDC00 || i + 1 >= n) return NO_CHARACTER;
  const char16_t b = s[i + 1];
  if (b < 0xDC00 || b > 0xDFFF) return NO_CHARACTER;
  units = 2;
  return 0x10000 + ((static_cast<char32_t>(a) - 0xD800) << 10) + (b - 0xDC00);
}

bool utf8Decode(const std::string& bytes, std::u32string& out, std::string& rest) {
  rest.clear();
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    size_t len = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      c = b0 & 0x07;
    } else {
      return false;
    }
    size_t k = 1;
    for (; k < len && i + k < bytes.size(); ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    if (k < len) {  // cut by the end of the read
      rest = bytes.substr(i);
      return true;
    }
    const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (c < least || !isScalarValue(c)) return false;
    out.push_back(c);
    i += len;
  }
  return true;
}

bool utf8Encode(const std::u32string& chars, std::string& out) {
  for (const char32_t c : chars) {
    if (!isScalarValue(c)) return false;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace text
