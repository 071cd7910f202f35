#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/start_checks_win.h"
#include "util/handle_win.h"
#include "util/text_code.h"
#include "util/text_code_win.h"

namespace {

// A fresh folder under the temporary one, with a trailing backslash.
std::wstring freshFolder() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring dir =
      std::wstring(temp) + L"start_checks_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

// An image whose name holds any Unicode character is taken as it is; one
// whose name holds a lone surrogate (Windows allows it, the program's text
// cannot hold it) is refused before the job, naming the character, and
// before any lookup: Wine cannot even make such a file, while an image that
// is not there would be refused as missing.
TEST(StartChecks, AnImageNameTheToolsCannotGetIsRefusedByItsCharacter) {
  const std::wstring dir = freshFolder();
  struct Case {
    std::wstring name;
    bool made;
    std::string refusal;
  } cases[] = {
      {L"caf\xE9 Stra\xDF"
       L"e \x84DD\x5CB3.GHO",
       true, ""},
      {L"a\xD800.GHO", false,
       "Ghost镜像文件路径中的字符" + text::fourByteOf(0xFFFD) + "无法传给工具！"},
  };
  for (const Case& c : cases) {
    const std::wstring path = dir + c.name;
    if (c.made) {
      win::AutoHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(f);
      DWORD n = 0;
      WriteFile(f.get(), "GHOST", 5, &n, nullptr);
    }
    EXPECT_EQ(app::ghoPathRefusal(text::narrow(path)), c.refusal);
    if (c.made) DeleteFileW(path.c_str());
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace
