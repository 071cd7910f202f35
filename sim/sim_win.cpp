#include "sim/sim_win.h"

#include <cstring>

namespace sim {

namespace {

template <typename F>
F wineExport(const char* module, const char* name) {
  HMODULE m = GetModuleHandleA(module);
  if (m == nullptr) return nullptr;
  // Through void*: a direct cast of FARPROC to another function type warns.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

void writeAll(HANDLE h, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::wstring lowerWide(const std::string& t) {
  std::wstring w = wideFromAnsi(t);
  if (!w.empty()) CharLowerBuffW(&w[0], static_cast<DWORD>(w.size()));
  return w;
}

bool clearTree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA(joinPath(dir, "*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  do {
    if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
    std::string child = joinPath(dir, fd.cFileName);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesA(child.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A link to a directory is removed as a link, never followed.
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ok = clearTree(child) && ok;
      ok = RemoveDirectoryA(child.c_str()) && ok;
    } else {
      ok = DeleteFileA(child.c_str()) && ok;
    }
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  return ok;
}

}  // namespace

void requireWine(const char* program) {
  if (wineExport<const char*(CDECL*)()>("ntdll.dll", "wine_get_version") != nullptr) return;
  writeAll(GetStdHandle(STD_ERROR_HANDLE),
           std::string(program) + ": a test stand-in that runs only under Wine.\r\n");
  ExitProcess(125);
}

void out(const std::string& bytes) { writeAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

void outLine(const std::string& line) { out(line + "\r\n"); }

std::string argumentsText() {
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && !isBlank(*p)) ++p;
  }
  while (isBlank(*p)) ++p;
  return p;
}

std::vector<std::string> splitArguments(const std::string& line) {
  // '"' and blanks are below 0x40, so they never occur as the trail byte of a
  // GBK character and a byte-wise scan is safe.
  std::vector<std::string> args;
  std::string cur;
  bool inQuotes = false, have = false;
  for (char c : line) {
    if (c == '"') {
      inQuotes = !inQuotes;
      have = true;
    } else if (isBlank(c) && !inQuotes) {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) args.push_back(cur);
  return args;
}

bool startsWithIgnoreCase(const std::string& t, const std::string& prefix) {
  return t.size() >= prefix.size() && equalsIgnoreCase(t.substr(0, prefix.size()), prefix);
}

bool parseNumber(const std::string& t, uint64_t* value) {
  if (t.empty() || t.size() > 18) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

std::wstring wideFromAnsi(const std::string& t) {
  if (t.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, t.data(), static_cast<int>(t.size()), &w[0], n);
  return w;
}

std::string ansiFromWide(const std::wstring& t) {
  if (t.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, t.data(), static_cast<int>(t.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string a(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, t.data(), static_cast<int>(t.size()), &a[0], n, nullptr, nullptr);
  return a;
}

std::string utf8FromAnsi(const std::string& t) {
  std::wstring w = wideFromAnsi(t);
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string u(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &u[0], n, nullptr, nullptr);
  return u;
}

std::string ansiFromUtf8(const std::string& t) {
  if (t.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), &w[0], n);
  return ansiFromWide(w);
}

std::string unixPathOf(const std::string& windowsPath) {
  auto toUnix = wineExport<char*(CDECL*)(const WCHAR*)>("kernel32.dll", "wine_get_unix_file_name");
  if (toUnix == nullptr || windowsPath.empty()) return {};
  char* u = toUnix(wideFromAnsi(windowsPath).c_str());
  if (u == nullptr) return {};
  std::string result = u;
  HeapFree(GetProcessHeap(), 0, u);
  return result;
}

std::string windowsPathOfUnix(const std::string& unixPath) {
  auto toDos = wineExport<WCHAR*(CDECL*)(const char*)>("kernel32.dll", "wine_get_dos_file_name");
  if (toDos == nullptr || unixPath.empty()) return {};
  WCHAR* w = toDos(unixPath.c_str());
  if (w == nullptr) return {};
  std::string result = ansiFromWide(w);
  HeapFree(GetProcessHeap(), 0, w);
  return result;
}

std::string fullPathOf(const std::string& path) {
  if (path.empty()) return {};
  char buf[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  if (n == 0 || n >= sizeof buf) return path;
  return std::string(buf, n);
}

bool fileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool directoryExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // A GBK character may end in 0x5C, so look at the last character, not byte.
  bool endsInSeparator = false;
  for (size_t i = 0; i < dir.size(); ++i) {
    unsigned char c = dir[i];
    endsInSeparator = (c == '\\' || c == '/');
    if (c >= 0x80) ++i;
  }
  size_t skip = 0;
  while (skip < name.size() && (name[skip] == '\\' || name[skip] == '/')) ++skip;
  return dir + (endsInSeparator ? "" : "\\") + name.substr(skip);
}

bool isInside(const std::string& path, const std::string& root) {
  std::wstring p = lowerWide(fullPathOf(path)), r = lowerWide(fullPathOf(root));
  while (!r.empty() && r.back() == L'\\') r.pop_back();
  return !r.empty() && p.size() > r.size() + 1 && p.compare(0, r.size(), r) == 0 &&
         p[r.size()] == L'\\';
}

bool readWholeFile(const std::string& path, std::string* bytes) {
  Handle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return false;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f.get(), &size) || size.QuadPart > (64 << 20)) return false;
  bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (size.QuadPart > 0 &&
      (!ReadFile(f.get(), &(*bytes)[0], static_cast<DWORD>(size.QuadPart), &got, nullptr) ||
       got != size.QuadPart)) {
    return false;
  }
  return true;
}

bool writeWholeFile(const std::string& path, const std::string& bytes) {
  Handle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return false;
  DWORD n = 0;
  return bytes.empty() ||
         (WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
          n == bytes.size());
}

bool clearDirectory(const std::string& dir) {
  if (!isInside(dir, simArea())) return false;
  return clearTree(dir);
}

bool removeDirectoryTree(const std::string& dir) {
  if (!isInside(dir, simArea())) return false;
  if (!directoryExists(dir)) return true;
  return clearTree(dir) && RemoveDirectoryA(dir.c_str());
}

uint64_t treeBytes(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA(joinPath(dir, "*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return 0;
  uint64_t total = 0;
  do {
    if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        total += treeBytes(joinPath(dir, fd.cFileName));
      }
    } else {
      uint64_t size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      total += (size + 4095) / 4096 * 4096;
    }
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  return total;
}

std::string simArea() {
  char buf[MAX_PATH];
  UINT n = GetWindowsDirectoryA(buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return "C:\\windows\\g2w-sim";
  return joinPath(std::string(buf, n), "g2w-sim");
}

uint64_t numberFromEnvironment(const char* name, uint64_t fallback) {
  char buf[64];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  uint64_t v = 0;
  if (n == 0 || n >= sizeof buf || !parseNumber(std::string(buf, n), &v)) return fallback;
  return v;
}

}  // namespace sim
