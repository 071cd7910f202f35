// What the tests of the real WindowsSystem share: one with no windows to
// report to, and files written whole for it to find.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/system_win.h"
#include "util/handle_win.h"

namespace app {

inline WindowsSystem quietSystem() {
  return WindowsSystem({[] { return HWND(nullptr); }, [] { return 0; }, [] { return Text(); },
                        [] { return Text(); }});
}

// Made anew or emptied, then the bytes; fails the test where it cannot.
inline void writeFile(const Text& path, const std::string& bytes) {
  win::AutoHandle h(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(h) << path;
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(written, bytes.size());
}

}  // namespace app
