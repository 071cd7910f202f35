#include "util/fs.h"

// windows.h first: shlwapi.h needs its types.
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/handle_win.h"
#include "util/text_code_win.h"

namespace fs {

bool exists(const Text& path) {
  return !path.empty() && GetFileAttributesW(text::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool createDirectoryChain(Text& path, std::optional<uint32_t> attributes, std::vector<Text>* made) {
  text::DirectoryChain chain = text::directoryChainOf(path);
  path = chain.path;
  for (const Text& dir : chain.levels) {
    if (exists(dir)) continue;
    if (!CreateDirectoryW(text::wide(dir).c_str(), nullptr)) return false;
    if (made) made->push_back(dir);
    if (attributes) {
      constexpr uint32_t KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
      SetFileAttributesW(text::wide(dir).c_str(), *attributes & KEPT_ATTRIBUTES);
    }
  }
  return true;
}

Text qualifyPath(const Text& path) {
  if (path.empty()) return Text();
  wchar_t buffer[MAX_PATH] = {};
  if (!PathSearchAndQualifyW(text::wide(path).c_str(), buffer, MAX_PATH)) return Text();
  return text::narrow(std::wstring(buffer));
}

bool writeWholeFile(const Text& path, const void* data, size_t size) {
  if (path.empty()) return false;
  win::AutoHandle file(CreateFileW(text::wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD count and may write less than asked.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return file.close();
}

bool deleteFile(const Text& path) {
  return !path.empty() && DeleteFileW(text::wide(path).c_str()) != 0;
}

Text fullPath(const Text& path) {
  if (path.empty()) return Text();
  const std::wstring wide = text::wide(path);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return Text();
  std::vector<wchar_t> buffer(needed + 1, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), needed + 1, buffer.data(), nullptr);
  if (got == 0 || got > needed) return Text();
  return text::narrow(buffer.data(), got);
}

bool rootExists(const Text& root) {
  const UINT type = GetDriveTypeW(text::wide(root).c_str());
  return type != DRIVE_NO_ROOT_DIR && type != DRIVE_UNKNOWN;
}

int64_t freeBytes(const Text& root) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(text::wide(root).c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

Text fileSystemName(const Text& root) {
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(text::wide(root).c_str(), nullptr, 0, nullptr, nullptr, nullptr, name,
                             MAX_PATH + 1)) {
    return Text();
  }
  return text::narrow(std::wstring(name));
}

bool canCreateFileIn(const Text& dir) {
  // Without the trailing backslash: "file\\" is simply absent, which would
  // hide a file standing where a folder must be made.
  const auto bare = [](Text p) {
    if (p.size() > 3 && p.back() == '\\') p.pop_back();
    return p;
  };
  Text level = bare(dir);
  while (!level.empty() && !exists(level)) {
    const Text parent = bare(text::parentDirOf(level));
    if (parent.empty() || parent == level) return false;
    level = parent;
  }
  const DWORD attributes = GetFileAttributesW(text::wide(level).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;  // a file stands where a folder would have to be
  }
  if (level.back() != '\\') level += '\\';
  const Text probe = level + "~g2w" + std::to_string(GetCurrentProcessId()) + ".tmp";
  win::AutoHandle file(CreateFileW(
      text::wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return static_cast<bool>(file);
}

}  // namespace fs
