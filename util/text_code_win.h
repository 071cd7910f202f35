// The program's texts (GBK bytes plus the four-byte form of text_code.h) to
// and from UTF-16 at every Win32 call: W functions only, so a path or a text
// is carried whatever the system's ANSI code page is.
//
// Code page 936 is named explicitly, never CP_ACP: under an English system's
// 1252 an A call cannot carry a Chinese text, and a path with "é" is turned
// into GBK-looking bytes.
#pragma once

#include <string>

#include "util/text_code.h"

namespace text {

std::wstring wide(const Text& t);
Text narrow(const wchar_t* s, size_t n);
Text narrow(const std::wstring& s);

}  // namespace text
