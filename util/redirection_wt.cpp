#include <gtest/gtest.h>

#include <stdexcept>

#include "util/handle_win.h"
#include "util/late_bound_win.h"
#include "util/redirection_win.h"

namespace win {
namespace {

// A fake pair that records what the owner does.
struct FakeState {
  int disables = 0;
  int reverts = 0;
  bool disableSucceeds = true;
  PVOID revertedWith = nullptr;
};
FakeState fake;
int cookie;

BOOL WINAPI fakeDisable(PVOID* old) {
  ++fake.disables;
  *old = &cookie;
  return fake.disableSucceeds ? TRUE : FALSE;
}
BOOL WINAPI fakeRevert(PVOID old) {
  ++fake.reverts;
  fake.revertedWith = old;
  return TRUE;
}

TEST(RedirectionOff, TurnedBackOnWithTheStoredValueOnEveryWayOut) {
  struct Case {
    const char* name;
    bool disableSucceeds;
    bool leaveByThrow;
    int wantReverts;
  } cases[] = {
      {"normal end", true, false, 1},
      {"left by an exception", true, true, 1},
      {"disable failed", false, false, 0},
      {"disable failed, exception", false, true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake = FakeState();
    fake.disableSucceeds = k.disableSucceeds;
    try {
      RedirectionOff off(fakeDisable, fakeRevert);
      EXPECT_EQ(off.off(), k.disableSucceeds);
      EXPECT_EQ(fake.reverts, 0);  // not before the end
      if (k.leaveByThrow) throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(fake.disables, 1);
    EXPECT_EQ(fake.reverts, k.wantReverts);
    if (k.wantReverts) {
      EXPECT_EQ(fake.revertedWith, &cookie);
    }
  }
}

TEST(RedirectionOff, NeverTurnedOffWithoutAWayBack) {
  fake = FakeState();
  {
    RedirectionOff off(fakeDisable, nullptr);
    EXPECT_FALSE(off.off());
  }
  EXPECT_EQ(fake.disables, 0);
  {
    RedirectionOff off(nullptr, fakeRevert);
    EXPECT_FALSE(off.off());
  }
  EXPECT_EQ(fake.reverts, 0);
}

// The machine field of a PE file: 0x14C for 32-bit, 0x8664 for 64-bit; 0 if
// it cannot be read.
WORD machineOf(const wchar_t* path) {
  AutoHandle file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return 0;
  IMAGE_DOS_HEADER dos{};
  DWORD got = 0;
  if (!ReadFile(file.get(), &dos, sizeof dos, &got, nullptr) || got != sizeof dos) return 0;
  SetFilePointer(file.get(), dos.e_lfanew + 4, nullptr, FILE_BEGIN);
  WORD machine = 0;
  if (!ReadFile(file.get(), &machine, sizeof machine, &got, nullptr)) return 0;
  return machine;
}

// With the real calls, on a 64-bit system (the default Wine prefix): System32
// is the 64-bit folder only while an owner lives, and the thread sees
// SysWOW64 again at once after it.
TEST(RedirectionOff, RealCallsScopeTheSwitchToTheOwner) {
  BOOL wow64 = FALSE;
  const auto isWow64 = kernel32Export<decltype(&IsWow64Process)>("IsWow64Process");
  if (!isWow64 || !isWow64(GetCurrentProcess(), &wow64) || !wow64) {
    RedirectionOff off;
    EXPECT_FALSE(off.off());  // a 32-bit system has nothing to turn off
    return;
  }
  wchar_t dir[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(dir, MAX_PATH), 0u);
  const std::wstring kernel = std::wstring(dir) + L"\\kernel32.dll";
  EXPECT_EQ(machineOf(kernel.c_str()), IMAGE_FILE_MACHINE_I386);
  {
    RedirectionOff off;
    ASSERT_TRUE(off.off());
    EXPECT_EQ(machineOf(kernel.c_str()), IMAGE_FILE_MACHINE_AMD64);
  }
  EXPECT_EQ(machineOf(kernel.c_str()), IMAGE_FILE_MACHINE_I386);
  try {
    RedirectionOff off;
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(machineOf(kernel.c_str()), IMAGE_FILE_MACHINE_I386);
}

}  // namespace
}  // namespace win
