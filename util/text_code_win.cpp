#include "util/text_code_win.h"

#include <windows.h>

namespace text {
namespace {

constexpr UINT GBK = 936;

void appendGbk(std::wstring& out, const char* bytes, size_t n) {
  if (n == 0) return;
  const int count = MultiByteToWideChar(GBK, 0, bytes, static_cast<int>(n), nullptr, 0);
  if (count <= 0) return;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(count));
  MultiByteToWideChar(GBK, 0, bytes, static_cast<int>(n), &out[at], count);
}

// The GBK bytes of s, or false when 936 has no exact character for one of
// them. WC_NO_BEST_FIT_CHARS: without it "é" would come back as "e".
bool gbkOf(const wchar_t* s, int n, Text& out) {
  BOOL usedDefault = FALSE;
  const int count =
      WideCharToMultiByte(GBK, WC_NO_BEST_FIT_CHARS, s, n, nullptr, 0, nullptr, &usedDefault);
  if (count <= 0 || usedDefault) return false;
  out.resize(static_cast<size_t>(count));
  WideCharToMultiByte(GBK, WC_NO_BEST_FIT_CHARS, s, n, out.data(), count, nullptr, &usedDefault);
  return !usedDefault;
}

}  // namespace

std::wstring wide(const Text& t) {
  std::wstring out;
  size_t run = 0;  // start of the bytes left to code page 936
  size_t i = 0;
  while (i < t.size()) {
    const TextPiece p = pieceAt(t, i);
    if (p.fourByte) {
      appendGbk(out, t.data() + run, i - run);
      std::u16string units;
      appendUtf16(units, p.codePoint);
      out.append(units.begin(), units.end());
      run = i + p.size;
    }
    i += p.size;
  }
  appendGbk(out, t.data() + run, t.size() - run);
  return out;
}

Text narrow(const wchar_t* s, size_t n) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");
  const auto* u = reinterpret_cast<const char16_t*>(s);
  bool plain = true;  // nothing that must take the four-byte form for sure
  for (size_t i = 0; i < n && plain; ++i) {
    plain = u[i] != 0x20AC && (u[i] < 0xD800 || u[i] > 0xDFFF);
  }
  Text out;
  if (n == 0) return out;
  if (plain && gbkOf(s, static_cast<int>(n), out)) return out;
  out.clear();
  for (size_t i = 0; i < n;) {
    size_t units = 1;
    const char32_t c = utf16At(u, n, i, units);
    Text one;
    if (c == NO_CHARACTER) {
      out += fourByteOf(0xFFFD);  // a lone surrogate is no character
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c != 0x20AC && gbkOf(s + i, static_cast<int>(units), one) && one.size() == 2) {
      out += one;
    } else {
      out += fourByteOf(c);
    }
    i += units;
  }
  return out;
}

Text narrow(const std::wstring& s) { return narrow(s.data(), s.size()); }

}  // namespace text
