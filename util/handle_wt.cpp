// The owners of handles and GDI objects: what each gives back, and in which
// order a drawing's owners undo it.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <string>
#include <utility>

#include "util/gdi_win.h"
#include "util/handle_win.h"

namespace {

std::string tempFile(const char* name) {
  char dir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + name + "-" + std::to_string(GetCurrentProcessId());
}

TEST(UniqueHandle, CloseReportsTheCallsOwnAnswer) {
  // Each close call answers success its own way: CloseHandle and FindClose a
  // BOOL, RegCloseKey ERROR_SUCCESS (0), LocalFree NULL.
  const std::string path = tempFile("g2w_owner");
  win::AutoHandle file(
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file);
  EXPECT_FALSE(file.close());  // nothing held

  WIN32_FIND_DATAA found;
  win::AutoFindHandle search(FindFirstFileA(path.c_str(), &found));
  ASSERT_TRUE(search);
  EXPECT_TRUE(search.close());
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  // No match: INVALID_HANDLE_VALUE, which is empty.
  search.reset(FindFirstFileA(path.c_str(), &found));
  EXPECT_FALSE(search);

  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &raw), ERROR_SUCCESS);
  win::AutoRegistryKey key(raw);
  EXPECT_TRUE(key.close());

  int count = 0;
  win::AutoLocalMemory<LPWSTR> argv(CommandLineToArgvW(L"a b", &count));
  ASSERT_TRUE(argv);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(argv.close());
}

TEST(UniqueHandle, MovesOwnershipAndClosesWhatItIsGivenInstead) {
  win::AutoHandle first(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(first);
  const HANDLE event = first.get();
  win::AutoHandle second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), event);
  // Closed by the reset: a wait on it fails.
  second.reset(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
}

TEST(GdiOwners, ADrawingIsUndoneInReverseAndEverythingMadeIsDeleted) {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HFONT font = nullptr;
  HGDIOBJ firstBitmap = nullptr, firstFont = nullptr;
  {
    const win::WindowDc screen;
    ASSERT_TRUE(screen);
    EXPECT_EQ(GetObjectType(screen.get()), static_cast<DWORD>(OBJ_DC));
    const win::MemoryDc memory(CreateCompatibleDC(screen.get()));
    ASSERT_TRUE(memory);
    dc = memory.get();
    EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
    firstBitmap = GetCurrentObject(dc, OBJ_BITMAP);
    firstFont = GetCurrentObject(dc, OBJ_FONT);
    const win::GdiObject<HBITMAP> canvas(CreateCompatibleBitmap(screen.get(), 4, 4));
    const win::GdiObject<HFONT> face(
        CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, ""));
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(face);
    bitmap = canvas.get();
    font = face.get();
    {
      const win::SelectedObject onCanvas(dc, bitmap);
      {
        const win::SelectedObject inFace(dc, font);
        EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), bitmap);
        EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font);
      }
      EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), firstFont);
      EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), bitmap);
    }
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), firstBitmap);
    // A selection that fails changes nothing and has nothing to undo.
    { const win::SelectedObject nothing(dc, nullptr); }
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), firstBitmap);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), firstFont);
  }
  EXPECT_EQ(GetObjectType(bitmap), 0u);
  EXPECT_EQ(GetObjectType(font), 0u);
  EXPECT_EQ(GetObjectType(dc), 0u);
}

}  // namespace
