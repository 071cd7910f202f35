#include "sim/sim_win.h"

#include <algorithm>
#include <cstring>

#include "util/text_code_win.h"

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

bool isDots(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

bool clearTree(const std::string& dir) {
  WIN32_FIND_DATAW fd;
  const win::AutoFindHandle find(FindFirstFileW(wideFromAnsi(joinPath(dir, "*")).c_str(), &fd));
  if (!find) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  do {
    if (isDots(fd.cFileName)) continue;
    const std::wstring child = wideFromAnsi(joinPath(dir, ansiFromWide(fd.cFileName)));
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(child.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A link to a directory is removed as a link, never followed.
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ok = clearTree(ansiFromWide(child)) && ok;
      }
      ok = RemoveDirectoryW(child.c_str()) && ok;
    } else {
      ok = DeleteFileW(child.c_str()) && ok;
    }
  } while (FindNextFileW(find.get(), &fd));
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
  // Wide: the ANSI command line of a code page without Chinese has lost the
  // image name already.
  const std::string line = ansiFromWide(GetCommandLineW());
  const char* p = line.c_str();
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

std::wstring wideFromAnsi(const std::string& t) { return text::wide(t); }

std::string ansiFromWide(const std::wstring& t) { return text::narrow(t); }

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
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetFullPathNameW(wideFromAnsi(path).c_str(), MAX_PATH * 2, buf, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return path;
  return ansiFromWide(std::wstring(buf, n));
}

bool fileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(wideFromAnsi(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool directoryExists(const std::string& path) {
  DWORD a = GetFileAttributesW(wideFromAnsi(path).c_str());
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
  Handle f(CreateFileW(wideFromAnsi(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
  Handle f(CreateFileW(wideFromAnsi(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return false;
  DWORD n = 0;
  return bytes.empty() ||
         (WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
          n == bytes.size());
}

bool readSetting(const std::string& path, std::string* value) {
  std::string bytes;
  if (!readWholeFile(path, &bytes)) return false;
  const char* const blanks = " \t\r\n";
  size_t begin = bytes.find_first_not_of(blanks), end = bytes.find_last_not_of(blanks);
  *value = begin == std::string::npos ? std::string() : bytes.substr(begin, end - begin + 1);
  return true;
}

bool clearDirectory(const std::string& dir) {
  if (!isInside(dir, simArea())) return false;
  return clearTree(dir);
}

bool removeDirectoryTree(const std::string& dir) {
  if (!isInside(dir, simArea())) return false;
  if (!directoryExists(dir)) return true;
  return clearTree(dir) && RemoveDirectoryW(wideFromAnsi(dir).c_str());
}

uint64_t treeBytes(const std::string& dir) {
  WIN32_FIND_DATAW fd;
  const win::AutoFindHandle find(FindFirstFileW(wideFromAnsi(joinPath(dir, "*")).c_str(), &fd));
  if (!find) return 0;
  uint64_t total = 0;
  do {
    if (isDots(fd.cFileName)) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        total += treeBytes(joinPath(dir, ansiFromWide(fd.cFileName)));
      }
    } else {
      uint64_t size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
      total += (size + 4095) / 4096 * 4096;
    }
  } while (FindNextFileW(find.get(), &fd));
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

std::string shown(const std::string& t) {
  std::string r;
  for (size_t i = 0; i < t.size(); ++i) {
    unsigned char c = t[i];
    if (c >= 0x80 && i + 1 < t.size()) {
      r += t.substr(i++, 2);
    } else if (c == '%') {
      r += "％";
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

namespace {

constexpr ULONGLONG HEARTBEAT_MS = 250;
constexpr ULONGLONG SHELL_START_TIMEOUT_MS = 20000;
constexpr DWORD COPY_CHUNK = 1 << 20;

// dash reaps the finished program while it runs `sleep`, after which kill -0
// fails, so a number that may have been reused is never signalled. A
// heartbeat unchanged for 15 rounds (3 s) means the stand-in is gone.
const char* const WATCH = R"sh(
last=; same=0; rc=
while [ -d "$job" ]; do
  if [ -z "$rc" ] && ! kill -0 "$child" 2>/dev/null; then
    wait "$child"; rc=$?
    echo "$rc" > "$job/rc.tmp" && mv "$job/rc.tmp" "$job/rc"
  fi
  now=$(cat "$job/heartbeat" 2>/dev/null)
  if [ -n "$now" ] && [ "$now" != "$last" ]; then last=$now; same=0; else same=$((same + 1)); fi
  if [ "$same" -ge 15 ]; then
    if [ -z "$rc" ]; then kill -9 "$child"; wait "$child"; rc=killed; fi
    rm -rf "$job"
    break
  fi
  sleep 0.2
done
if [ -z "$rc" ] && kill -0 "$child" 2>/dev/null; then kill -9 "$child"; wait "$child"; fi
)sh";

Handle openShared(const std::string& path) {
  return Handle(CreateFileW(wideFromAnsi(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool writeAt(HANDLE f, uint64_t offset, const char* data, DWORD n) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD written = 0;
  return SetFilePointerEx(f, at, nullptr, FILE_BEGIN) &&
         (n == 0 || (WriteFile(f, data, n, &written, nullptr) && written == n));
}

}  // namespace

bool fileSize(const std::string& path, uint64_t* size) {
  Handle f = openShared(path);
  LARGE_INTEGER s;
  if (!f.valid() || !GetFileSizeEx(f.get(), &s)) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

std::string readFrom(const std::string& path, uint64_t* offset) {
  Handle f = openShared(path);
  if (!f.valid()) return {};
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(*offset);
  if (!SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN)) return {};
  std::string data;
  char buf[8192];
  DWORD got = 0;
  while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
  *offset += data.size();
  return data;
}

std::string shellQuoted(const std::string& t) {
  std::string r = "'";
  for (char c : t) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

int archivingPercent(const std::string& piece) {
  const std::string head = "Archiving file data:", tail = "%) done";
  size_t h = piece.find(head);
  size_t t = piece.rfind(tail);
  if (h == std::string::npos || t == std::string::npos || t < h) return -1;
  size_t open = piece.rfind('(', t);
  uint64_t n = 0;
  if (open == std::string::npos || !parseNumber(piece.substr(open + 1, t - open - 1), &n) ||
      n > 100) {
    return -1;
  }
  return static_cast<int>(n);
}

bool Heartbeat::beat() {
  ULONGLONG now = GetTickCount64();
  if (count_ > 0 && now - last_ < HEARTBEAT_MS) return true;
  last_ = now;
  return writeWholeFile(path_, std::to_string(++count_) + "\n");
}

LinuxJob::LinuxJob(const std::string& prefix) : heart_("") {
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return;
  std::string base =
      joinPath(std::string(temp, n), prefix + "-" + std::to_string(GetCurrentProcessId()));
  for (int i = 0; i < 100 && path_.empty(); ++i) {
    std::string candidate = base + "-" + std::to_string(GetTickCount() + i);
    if (CreateDirectoryA(candidate.c_str(), nullptr)) path_ = candidate;
  }
  if (path_.empty()) return;
  heart_ = Heartbeat(file("heartbeat"));
  unix_ = unixPathOf(path_);
  // The path is single-quoted in the shell's command line.
  if (unix_.find_first_of("\"\\'") != std::string::npos) unix_.clear();
}

LinuxJob::~LinuxJob() {
  if (path_.empty()) return;
  WIN32_FIND_DATAA fd;
  const win::AutoFindHandle find(FindFirstFileA(file("*").c_str(), &fd));
  if (find) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileA(file(fd.cFileName).c_str());
    } while (FindNextFileA(find.get(), &fd));
  }
  RemoveDirectoryA(path_.c_str());
}

bool LinuxJob::put(const char* name, const std::string& bytes) {
  return ok() && writeWholeFile(file(name), bytes);
}

bool LinuxJob::prepare(const std::string& command) {
  std::string script = "job=" + shellQuoted(unix_) +
                       "\ncd / && [ -d \"$job\" ] || exit 1\n"
                       ": > \"$job/started\"\n"
                       "export PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8\n" +
                       command + " > \"$job/log\" 2>&1 &\nchild=$!\n" + WATCH;
  return ok() && writeWholeFile(file("run.sh"), script) && heart_.beat();
}

bool LinuxJob::start() {
  std::string shell = windowsPathOfUnix("/bin/sh");
  if (!ok() || shell.empty()) return false;
  // Only the job directory, single-quoted, is part of the command line.
  std::string line = "\"" + shell + "\" -c \". " + shellQuoted(unix_ + "/run.sh") + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  // Useless for a Linux child: it can be neither waited for nor asked its exit code.
  const Handle thread(pi.hThread), process(pi.hProcess);
  started_ = GetTickCount64();
  return true;
}

LinuxJob::State LinuxJob::poll() {
  heart_.beat();
  // The exit code first: once it is there, the log is complete.
  std::string rc;
  bool finished = readWholeFile(file("rc"), &rc);
  std::string more = readFrom(file("log"), &logOffset_);
  log_ += more;
  pending_ += more;
  // Progress updates end in CR, other lines in LF.
  size_t cut;
  while ((cut = pending_.find_first_of("\r\n")) != std::string::npos) {
    percent_ = std::max(percent_, archivingPercent(pending_.substr(0, cut)));
    pending_.erase(0, cut + 1);
  }
  if (finished) {
    while (!rc.empty() && (rc.back() == '\n' || rc.back() == '\r')) rc.pop_back();
    uint64_t n = 0;
    exitCode_ = parseNumber(rc, &n) && n < 256 ? static_cast<int>(n) : -1;
    return State::FINISHED;
  }
  if (!fileExists(file("started")) && GetTickCount64() - started_ > SHELL_START_TIMEOUT_MS) {
    return State::NO_SHELL;
  }
  if (!directoryExists(path_)) return State::STOPPED;
  return State::RUNNING;
}

std::vector<std::string> LinuxJob::errorLines() const {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < log_.size()) {
    size_t end = log_.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = log_.size();
    std::string l = log_.substr(pos, end - pos);
    if (l.find("ERROR") != std::string::npos) lines.push_back(ansiFromUtf8(l));
    pos = end + 1;
  }
  return lines;
}

bool GrowingImage::create() {
  file_.reset(CreateFileW(wideFromAnsi(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_.valid()) return false;
  const std::string header(HEADER_BYTES, '\0');
  if (!writeAt(file_.get(), 0, header.data(), HEADER_BYTES)) ok_ = false;
  return true;
}

bool GrowingImage::openExisting() {
  // Copied before it is opened: the copy's reader shares no writing.
  if (!CopyFileA(path_.c_str(), source_.c_str(), FALSE)) return false;
  file_.reset(CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_.valid()) return false;
  existed_ = true;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file_.get(), &size)) {
    file_.reset();
    return false;
  }
  mirrored_ = std::max<uint64_t>(HEADER_BYTES, static_cast<uint64_t>(size.QuadPart));
  return true;
}

void GrowingImage::follow() {
  uint64_t size = 0;
  if (!ok_ || !fileSize(source_, &size) || size <= mirrored_) return;
  ok_ = copy(mirrored_, size);
  mirrored_ = size;
}

bool GrowingImage::finish(uint64_t bytes) {
  const uint64_t header = std::min<uint64_t>(bytes, HEADER_BYTES);
  return ok_ && copy(header, bytes) && writeAt(file_.get(), bytes, nullptr, 0) &&
         SetEndOfFile(file_.get()) && copy(0, header);
}

void GrowingImage::remove() {
  file_.reset();
  if (!existed_) DeleteFileW(wideFromAnsi(path_).c_str());
}

bool GrowingImage::copy(uint64_t from, uint64_t to) {
  Handle in = openShared(source_);
  if (!in.valid()) return false;
  std::string buf(COPY_CHUNK, '\0');
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(from);
  if (!SetFilePointerEx(in.get(), at, nullptr, FILE_BEGIN)) return false;
  while (from < to) {
    DWORD want = static_cast<DWORD>(std::min<uint64_t>(COPY_CHUNK, to - from)), got = 0;
    if (!ReadFile(in.get(), &buf[0], want, &got, nullptr) || got == 0) return false;
    if (!writeAt(file_.get(), from, buf.data(), got)) return false;
    from += got;
    heart_->beat();
  }
  return true;
}

}  // namespace sim
