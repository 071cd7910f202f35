#include "util/system_library_win.h"

#include "util/late_bound_win.h"
#include "util/text_code_win.h"

namespace win {

namespace {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

SetDefaultDllDirectoriesFn setDefaultDllDirectories() {
  return kernel32Export<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories");
}

}  // namespace

DllSearch restrictDllSearch() {
  if (const SetDefaultDllDirectoriesFn set = setDefaultDllDirectories()) {
    if (set(LOAD_LIBRARY_SEARCH_SYSTEM32)) return DllSearch::SystemOnly;
  }
  return restrictDllSearchWithoutDefaultDirectories();
}

DllSearch restrictDllSearchWithoutDefaultDirectories() {
  return SetDllDirectoryA("") ? DllSearch::WithoutCurrentDir : DllSearch::Unchanged;
}

std::string systemLibraryDirectory() {
  wchar_t buffer[MAX_PATH + 1] = {};
  constexpr UINT SIZE = MAX_PATH + 1;
  // Fails on 32-bit Windows (ERROR_CALL_NOT_IMPLEMENTED): there system32
  // holds the 32-bit DLLs.
  UINT n = GetSystemWow64DirectoryW(buffer, SIZE);
  if (n == 0 || n >= SIZE) n = GetSystemDirectoryW(buffer, SIZE);
  if (n == 0 || n >= SIZE) return std::string();
  std::string dir = text::narrow(buffer, n);
  if (!dir.empty() && dir.back() == '\\') dir.pop_back();
  return dir;
}

SystemLibrary::SystemLibrary(const char* fileName) {
  const std::string dir = systemLibraryDirectory();
  if (dir.empty()) return;
  const std::string path = dir + "\\" + fileName;
  // The DLL's own imports are looked for too: in the system directory where
  // the LOAD_LIBRARY_SEARCH_* flags exist (they came with
  // SetDefaultDllDirectories, and an older loader refuses them), else in the
  // DLL's folder first (the altered order), which is the system directory.
  const DWORD flags =
      setDefaultDllDirectories() ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH;
  module_.reset(LoadLibraryExW(text::wide(path).c_str(), nullptr, flags));
}

}  // namespace win
