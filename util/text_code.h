// The program's text code: GBK bytes for every character that code page 936
// maps, and a four-byte form for any other Unicode character.
//
// Four-byte form: lead, digit, lead, digit (0x81..0xFE, 0x30..0x39, 0x81..0xFE,
// 0x30..0x39), GB18030's four-byte shape, holding the code point linearly. It
// is never a GBK pair (a GBK trail byte is never a digit), and the double-byte
// rule of text.h reads it as two pairs, so no search or split ever cuts it or
// finds a '\\' inside it. U+20AC is written this way too: 936 gives it the
// single byte 0x80, which the double-byte rule would read as a lead byte.
//
// Wine 8 has no code page 54936, so the four-byte form is coded here and the
// GBK part is left to code page 936 (text_code_win).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

using Text = std::string;

constexpr size_t FOUR_BYTE_SIZE = 4;
constexpr char32_t LAST_CODE_POINT = 0x10FFFF;

// Whether c can be written in the four-byte form: any Unicode scalar value
// (surrogates are not characters).
bool isScalarValue(char32_t c);
// The four bytes for c; empty when c is no scalar value.
Text fourByteOf(char32_t c);
// Whether t holds a four-byte form at index i whose value is a scalar value.
bool isFourByteAt(const Text& t, size_t i);
// The code point of the four-byte form at index i (isFourByteAt must hold).
char32_t fourByteValueAt(const Text& t, size_t i);

// One piece of a text: an ASCII byte, a GBK pair (or a lone or malformed
// byte, left to code page 936 to judge) or a four-byte form.
struct TextPiece {
  size_t size;         // bytes: 1, 2 or 4
  bool fourByte;       // a four-byte form, value in codePoint
  char32_t codePoint;  // for a four-byte form only
};
// The piece that starts at index i (< t.size()).
TextPiece pieceAt(const Text& t, size_t i);

// UTF-16 of one scalar value: one or two units appended to out.
void appendUtf16(std::u16string& out, char32_t c);
// The scalar value of the UTF-16 at index i and its length in units (1 or 2);
// a lone surrogate gives length 1 and value 0xFFFFFFFF.
constexpr char32_t NO_CHARACTER = 0xFFFFFFFF;
char32_t utf16At(const char16_t* s, size_t n, size_t i, size_t& units);

// UTF-8 decoding of bytes (a tool's output read through code page 65001):
// returns false on malformed or overlong input, a surrogate or a value beyond
// U+10FFFF; an incomplete sequence at the end is left in `rest`.
bool utf8Decode(const std::string& bytes, std::u32string& out, std::string& rest);
// UTF-8 of scalar values; false if one is no scalar value.
bool utf8Encode(const std::u32string& chars, std::string& out);

}  // namespace text
