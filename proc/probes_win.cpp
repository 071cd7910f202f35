#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "proc/probes.h"
#include "util/handle_win.h"
#include "util/text_code_win.h"

namespace proc {

namespace {

// Calls visit with each process entry's image name and id until it returns
// true; returns the id it stopped at, 0 when none.
template <typename Visit>
uint32_t findProcess(Visit visit) {
  // Process entries are all these probes read; heaps and modules would make
  // the snapshot slow.
  win::AutoHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot.get(), &entry); more;
       more = Process32Next(snapshot.get(), &entry)) {
    const Text name = text::fromBytes(entry.szExeFile, sizeof(entry.szExeFile));
    if (visit(name, entry.th32ProcessID)) return entry.th32ProcessID;
  }
  return 0;
}

}  // namespace

uint32_t findProcessId(const Text& imageName) {
  const Text wanted = text::trim(text::lower(imageName));
  if (wanted.empty()) return 0;
  return findProcess([&](const Text& name, uint32_t) { return text::lower(name) == wanted; });
}

std::vector<uint32_t> processIdsOf(const Text& imageName) {
  std::vector<uint32_t> ids;
  const Text wanted = text::trim(text::lower(imageName));
  if (wanted.empty()) return ids;
  findProcess([&](const Text& name, uint32_t id) {
    if (text::lower(name) == wanted) ids.push_back(id);
    return false;
  });
  return ids;
}

bool isProcessRunning(const Text& imageName, bool caseSensitive) {
  bool found = false;
  findProcess([&](const Text& name, uint32_t) {
    found = caseSensitive ? name == imageName : text::equalsIgnoreCase(name, imageName);
    return found;
  });
  return found;
}

std::vector<HWND> windowsOfProcess(uint32_t processId) {
  std::vector<HWND> windows;
  HWND window = nullptr;
  while ((window = FindWindowExA(nullptr, window, nullptr, nullptr)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == processId) windows.push_back(window);
  }
  return windows;
}

Text windowClassName(HWND window) {
  char buffer[255] = {};
  GetClassNameA(window, buffer, sizeof(buffer));
  return text::fromBytes(buffer, sizeof(buffer));
}

Text windowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return Text();
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, buffer.data(), length + 1);
  return text::narrow(buffer.data(), got > 0 ? static_cast<size_t>(got) : 0);
}

int64_t fileSize(const Text& path) {
  // The access and sharing of _lopen(path, OF_READ), with a real HANDLE.
  win::AutoHandle file(CreateFileW(text::wide(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) return 0;
  return size.QuadPart;
}

}  // namespace proc
