// DLLs from the system directory only: the owner that loads them by full
// path, and the cut-down search for names without one. The two ways of
// cutting it down last for the process, so ctest runs DllSearch and
// DllSearchFallback each in a process of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "util/system_library_win.h"
#include "util/text.h"

namespace {

using win::DllSearch;

// Built beside this test (util/planted_dll_win.cpp).
constexpr char PLANTED_DLL[] = "g2w_planted.dll";

std::string ownFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.rfind('\\'));
}

std::string moduleFile(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, n);
}

// A fresh folder under the temporary one holding a copy of the planted DLL
// as name; made the current folder for the test's lifetime.
class CurrentFolderWithPlantedDll {
 public:
  explicit CurrentFolderWithPlantedDll(const std::string& name) {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    folder_ = std::string(temp) + "g2w_plant_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
    file_ = folder_ + "\\" + name;
    copied_ = CopyFileA((ownFolder() + "\\" + PLANTED_DLL).c_str(), file_.c_str(), FALSE) != 0;
    GetCurrentDirectoryA(MAX_PATH, before_);
    entered_ = SetCurrentDirectoryA(folder_.c_str()) != 0;
  }
  ~CurrentFolderWithPlantedDll() {
    SetCurrentDirectoryA(before_);
    DeleteFileA(file_.c_str());
    RemoveDirectoryA(folder_.c_str());
  }
  bool ready() const { return copied_ && entered_; }

 private:
  std::string folder_, file_;
  char before_[MAX_PATH] = {};
  bool copied_ = false, entered_ = false;
};

bool underWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"); }

// Loads name by its bare name and frees it again; true when it was found.
bool loadsByBareName(const char* name) {
  const win::AutoModule module(LoadLibraryA(name));
  return module.valid();
}

TEST(SystemLibrary, LoadsTheSystemsDllByFullPathAndFreesIt) {
  // Nothing in this test imports version.dll: the owner's load is the only one.
  ASSERT_EQ(GetModuleHandleA("version.dll"), nullptr);
  {
    const win::SystemLibrary version("version.dll");
    ASSERT_TRUE(version.loaded());
    const std::string file = text::lower(moduleFile(version.module()));
    EXPECT_EQ(file, text::lower(win::systemLibraryDirectory() + "\\version.dll"));
    EXPECT_NE(version.function<decltype(&GetFileVersionInfoSizeA)>("GetFileVersionInfoSizeA"),
              nullptr);
    EXPECT_EQ(version.function<FARPROC>("NoSuchExport_4711"), nullptr);
    EXPECT_EQ(GetModuleHandleA("version.dll"), version.module());
  }
  EXPECT_EQ(GetModuleHandleA("version.dll"), nullptr);
}

TEST(SystemLibrary, NeverLooksOutsideTheSystemFolder) {
  // The planted DLL lies beside this program and in the current folder, but
  // not in the system's.
  const CurrentFolderWithPlantedDll plant(PLANTED_DLL);
  ASSERT_TRUE(plant.ready());
  const win::SystemLibrary planted(PLANTED_DLL);
  EXPECT_FALSE(planted.loaded());
  EXPECT_EQ(planted.function<FARPROC>("g2wPlanted"), nullptr);
}

TEST(SystemLibrary, FolderOfThe32BitDllsWhateverTheRedirection) {
  const std::string dir = win::systemLibraryDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '\\');
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  // Wine's default prefix is 64-bit: system32 holds the 64-bit DLLs there.
  if (wow64) {
    EXPECT_EQ(text::lower(text::fileNameOf(dir)), "syswow64") << dir;
  } else {
    EXPECT_EQ(text::lower(dir), text::lower(system));
  }
}

TEST(DllSearch, SystemOnlyLeavesOutTheProgramsAndTheCurrentFolder) {
  const CurrentFolderWithPlantedDll plant("g2w_planted_cwd.dll");
  ASSERT_TRUE(plant.ready());
  // Before: both plants load, so the checks after can fail.
  ASSERT_TRUE(loadsByBareName(PLANTED_DLL));
  ASSERT_TRUE(loadsByBareName("g2w_planted_cwd.dll"));

  ASSERT_EQ(win::restrictDllSearch(), DllSearch::SystemOnly);
  EXPECT_FALSE(loadsByBareName(PLANTED_DLL));
  EXPECT_FALSE(loadsByBareName("g2w_planted_cwd.dll"));
  // The system's own DLLs still load by name, and by full path.
  EXPECT_TRUE(loadsByBareName("version.dll"));
  EXPECT_TRUE(win::SystemLibrary("version.dll").loaded());
}

TEST(DllSearchFallback, LeavesOutTheCurrentFolder) {
  const CurrentFolderWithPlantedDll plant("g2w_planted_cwd.dll");
  ASSERT_TRUE(plant.ready());
  ASSERT_TRUE(loadsByBareName("g2w_planted_cwd.dll"));

  ASSERT_EQ(win::restrictDllSearchWithoutDefaultDirectories(), DllSearch::WithoutCurrentDir);
  // Wine takes an empty DLL directory for none and still looks in the current
  // folder after the system's; Windows leaves the current folder out.
  if (!underWine()) {
    EXPECT_FALSE(loadsByBareName("g2w_planted_cwd.dll"));
  }
  EXPECT_TRUE(loadsByBareName("version.dll"));
  EXPECT_TRUE(win::SystemLibrary("version.dll").loaded());
}

}  // namespace
