// WOW64 file-system redirection turned off for the calling thread, for the
// owner's lifetime only.
//
// A 32-bit program on a 64-bit Windows sees System32 as SysWOW64 until it
// turns redirection off. Off, every file access of the thread goes to the
// 64-bit folder, DLL loads included: a 32-bit DLL loaded meanwhile (by a
// common dialog, a shell extension, a version query's helper) fails or the
// wrong one is read. So only the one call that must reach a 64-bit system
// file is made with an owner alive, and anything it needs loaded is loaded
// before. Where the functions are absent (XP 32-bit) or fail (a 32-bit
// Windows, a 32-bit Wine prefix) the owner does nothing.
#pragma once

#include <windows.h>

namespace win {

class RedirectionOff {
 public:
  using Disable = BOOL(WINAPI*)(PVOID*);
  using Revert = BOOL(WINAPI*)(PVOID);

  // With kernel32's functions, found at run time (both newer than XP 32-bit).
  RedirectionOff();
  // With the given functions (tests); either may be null.
  RedirectionOff(Disable disable, Revert revert);
  ~RedirectionOff();
  RedirectionOff(const RedirectionOff&) = delete;
  RedirectionOff& operator=(const RedirectionOff&) = delete;

  // Whether redirection was turned off and is turned back on at the end.
  bool off() const { return off_; }

 private:
  Revert revert_ = nullptr;
  PVOID old_ = nullptr;
  bool off_ = false;
};

}  // namespace win
