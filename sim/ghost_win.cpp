// Ghost32 stand-in: "Ghost32 -clone,mode=pload,src="<image>":1,dst=<disk>:<partition>
// -sure -fx -fro -BATCH". Restores an image of this project's own archive format
// (sim/README.md) into the volume the disk world holds for that disk and
// partition, showing a "GhostScreen" window whose title ends in "- N%".
// Prints nothing on success; one line and a non-zero exit code otherwise. With
// G2W_SIM_GHOST_STOP_EARLY=1 it stops half-way, silent, with exit code 10, as
// the real one does after an internal error.
#include <algorithm>
#include <cstring>

#include "sim/disk_world_win.h"
#include "sim/sim_win.h"
#include "util/gdi_win.h"

namespace {

constexpr char IMAGE_MAGIC[8] = {'G', '2', 'W', '-', 'G', 'H', 'O', '\x1a'};
// Version 2 adds the used bytes of the source partition after version 1's
// header; in version 1 they are the sum of the file sizes.
constexpr uint32_t IMAGE_VERSION_1 = 1, IMAGE_VERSION_2 = 2;
constexpr size_t IMAGE_HEADER_1_BYTES = 24, IMAGE_HEADER_2_BYTES = 32;
constexpr uint64_t MIB = 1ull << 20;
// The abort number of the stand-in's line for a destination smaller than the
// image's data, in the form of Ghost's "ABORT: <n>, <text>" lines.
constexpr int ABORT_DESTINATION_TOO_SMALL = 10028;
constexpr size_t ENTRY_HEADER_BYTES = 12;
constexpr uint8_t ENTRY_DIRECTORY = 1;
constexpr uint8_t ENTRY_FILE = 2;
constexpr size_t MAX_PATH_BYTES = 1000;
constexpr uint64_t DEFAULT_PACE_MS = 4000;
// Each entry counts as this many bytes of work, so directories and empty files
// move the percentage too.
constexpr uint64_t ENTRY_WORK = 512;

const char* const TITLE = "Symantec Ghost 11.5.1 (stand-in)";

enum Exit {
  OK = 0,
  BAD_COMMAND_LINE = 1,
  BAD_IMAGE = 2,
  BAD_TARGET = 3,
  WRITE_FAILED = 4,
  INTERNAL_ERROR = 10,  // Ghost's own code for an internal error
};

struct Request {
  std::string image;
  uint64_t imagePartition = 0;
  uint64_t disk = 0, partition = 0;
};

// Splits at blanks outside double quotes, keeping the quotes in the pieces.
std::vector<std::string> rawWords(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool inQuotes = false;
  for (char c : line) {
    if (c == '"') inQuotes = !inQuotes;
    if ((c == ' ' || c == '\t') && !inQuotes) {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

bool parseTarget(const std::string& t, uint64_t* disk, uint64_t* partition) {
  size_t colon = t.find(':');
  return colon != std::string::npos && sim::parseNumber(t.substr(0, colon), disk) &&
         sim::parseNumber(t.substr(colon + 1), partition) && *disk >= 1 && *partition >= 1;
}

// src="<path>":<n> or src=<path>:<n>.
bool parseSource(const std::string& v, Request* r) {
  std::string rest;
  if (!v.empty() && v[0] == '"') {
    size_t close = v.find('"', 1);
    if (close == std::string::npos) return false;
    r->image = v.substr(1, close - 1);
    rest = v.substr(close + 1);
  } else {
    size_t colon = v.rfind(':');
    if (colon == std::string::npos || colon < 2) return false;
    r->image = v.substr(0, colon);
    rest = v.substr(colon);
  }
  return !r->image.empty() && rest.size() >= 2 && rest[0] == ':' &&
         sim::parseNumber(rest.substr(1), &r->imagePartition) && r->imagePartition >= 1;
}

// The -clone switch's fields, separated by commas outside quotes.
bool parseClone(const std::string& switchText, Request* r) {
  std::vector<std::string> fields;
  std::string cur;
  bool inQuotes = false;
  for (char c : switchText) {
    if (c == '"') inQuotes = !inQuotes;
    if (c == ',' && !inQuotes) {
      fields.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (inQuotes) return false;
  fields.push_back(cur);
  bool mode = false, src = false, dst = false;
  for (const auto& f : fields) {
    size_t eq = f.find('=');
    if (eq == std::string::npos) return false;
    std::string key = sim::lower(f.substr(0, eq)), value = f.substr(eq + 1);
    if (key == "mode" && sim::equalsIgnoreCase(value, "pload") && !mode) {
      mode = true;
    } else if (key == "src" && !src) {
      src = parseSource(value, r);
      if (!src) return false;
    } else if (key == "dst" && !dst) {
      dst = parseTarget(value, &r->disk, &r->partition);
      if (!dst) return false;
    } else {
      return false;
    }
  }
  return mode && src && dst;
}

bool parseCommandLine(const std::string& line, Request* r) {
  bool clone = false;
  for (const auto& w : rawWords(line)) {
    std::string l = sim::lower(w);
    if (sim::startsWithIgnoreCase(w, "-clone,") && !clone) {
      clone = parseClone(w.substr(7), r);
      if (!clone) return false;
    } else if (l != "-sure" && l != "-fx" && l != "-fro" && l != "-batch") {
      return false;
    }
  }
  return clone;
}

struct Entry {
  uint8_t kind;
  std::string path;
  uint64_t offset;  // of the data in the image
  uint64_t size;
};

uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const unsigned char* p) {
  return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// A relative path of non-empty components without "." or "..", and no
// character a Windows file name cannot hold.
bool safeRelativePath(const std::string& p) {
  if (p.empty() || p.size() > MAX_PATH_BYTES) return false;
  std::string component;
  for (size_t i = 0; i <= p.size(); ++i) {
    unsigned char c = i < p.size() ? p[i] : '\\';
    if (c >= 0x80) {
      if (i + 1 >= p.size()) return false;
      component += p.substr(i, 2);
      ++i;
      continue;
    }
    if (c == '\\') {
      if (component.empty() || component == "." || component == "..") return false;
      component.clear();
      continue;
    }
    if (c < 0x20 || strchr("<>:\"/|?*", c) != nullptr) return false;
    component += static_cast<char>(c);
  }
  return true;
}

bool readAt(HANDLE f, uint64_t offset, void* buf, DWORD n) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD got = 0;
  return SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && ReadFile(f, buf, n, &got, nullptr) &&
         got == n;
}

struct Index {
  std::vector<Entry> entries;
  uint64_t fileBytes = 0;  // the sum of the file sizes
  uint64_t usedBytes = 0;  // data of the source partition, at least fileBytes
};

// Checks the whole image before anything is written.
std::string readIndex(HANDLE f, Index* index) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(f, &size)) return "cannot read the image file";
  uint64_t fileBytes = static_cast<uint64_t>(size.QuadPart);
  unsigned char h[IMAGE_HEADER_2_BYTES];
  if (fileBytes < IMAGE_HEADER_1_BYTES || !readAt(f, 0, h, IMAGE_HEADER_1_BYTES) ||
      memcmp(h, IMAGE_MAGIC, sizeof IMAGE_MAGIC) != 0) {
    return "the file is not an image of this Ghost stand-in";
  }
  const uint32_t version = le32(h + 8);
  if (version != IMAGE_VERSION_1 && version != IMAGE_VERSION_2) return "unsupported image version";
  uint32_t count = le32(h + 12);
  index->fileBytes = index->usedBytes = le64(h + 16);
  uint64_t pos = IMAGE_HEADER_1_BYTES, sum = 0;
  if (version == IMAGE_VERSION_2) {
    if (fileBytes < IMAGE_HEADER_2_BYTES ||
        !readAt(f, IMAGE_HEADER_1_BYTES, h + IMAGE_HEADER_1_BYTES,
                IMAGE_HEADER_2_BYTES - IMAGE_HEADER_1_BYTES)) {
      return "the image is truncated";
    }
    index->usedBytes = le64(h + IMAGE_HEADER_1_BYTES);
    if (index->usedBytes < index->fileBytes) return "the image is damaged";
    pos = IMAGE_HEADER_2_BYTES;
  }
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char e[ENTRY_HEADER_BYTES];
    if (pos + ENTRY_HEADER_BYTES > fileBytes || !readAt(f, pos, e, sizeof e)) {
      return "the image is truncated";
    }
    Entry entry;
    entry.kind = e[0];
    uint32_t pathBytes = e[2] | (e[3] << 8);
    entry.size = le64(e + 4);
    pos += ENTRY_HEADER_BYTES;
    if ((entry.kind != ENTRY_DIRECTORY && entry.kind != ENTRY_FILE) || e[1] != 0 ||
        (entry.kind == ENTRY_DIRECTORY && entry.size != 0) || pathBytes > MAX_PATH_BYTES) {
      return "the image is damaged";
    }
    if (pos + pathBytes > fileBytes) return "the image is truncated";
    entry.path.assign(pathBytes, '\0');
    if (pathBytes > 0 && !readAt(f, pos, &entry.path[0], pathBytes)) {
      return "the image is truncated";
    }
    if (!safeRelativePath(entry.path)) return "the image holds an unsafe path";
    pos += pathBytes;
    entry.offset = pos;
    if (entry.size > fileBytes - pos) return "the image is truncated";
    pos += entry.size;
    sum += entry.size;
    index->entries.push_back(entry);
  }
  if (pos != fileBytes || sum != index->fileBytes) return "the image is damaged";
  return {};
}

// The progress window and the pace of the restore.
class Screen {
 public:
  explicit Screen(uint64_t work) : work_(work ? work : 1) {
    paceMs_ = sim::numberFromEnvironment("G2W_SIM_PACE_MS", DEFAULT_PACE_MS);
    start_ = GetTickCount64();
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = "GhostScreen";
    RegisterClassA(&wc);
    // Without a display the restore still runs, only unseen.
    hwnd_ = CreateWindowExA(0, "GhostScreen", title(0).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, 520, 200, nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd_ != nullptr) {
      SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      ShowWindow(hwnd_, SW_SHOWDEFAULT);
      UpdateWindow(hwnd_);
    }
    pump(0);
  }
  ~Screen() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Records progress, then waits until the pace allows that much.
  void advance(uint64_t units) {
    done_ += units;
    if (done_ > work_) done_ = work_;
    int percent = static_cast<int>(done_ * 100 / work_);
    if (percent != percent_) {
      percent_ = percent;
      if (hwnd_ != nullptr) {
        SetWindowTextA(hwnd_, title(percent).c_str());
        InvalidateRect(hwnd_, nullptr, TRUE);
      }
    }
    pump(start_ + paceMs_ * done_ / work_);
  }

 private:
  static std::string title(int percent) {
    return std::string(TITLE) + " - " + std::to_string(percent) + "%";
  }

  // Dispatches messages until the tick count reaches the deadline.
  void pump(uint64_t deadline) {
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      uint64_t now = GetTickCount64();
      if (now >= deadline) return;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Screen*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (msg == WM_CLOSE) return 0;  // a restore cannot be cancelled halfway
    if (msg == WM_PAINT && self != nullptr) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      RECT bar = {20, 60, rc.right - 20, 84};
      FrameRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      RECT fill = bar;
      fill.right = bar.left + (bar.right - bar.left) * self->percent_ / 100;
      const win::GdiObject<HBRUSH> blue(CreateSolidBrush(RGB(20, 102, 211)));
      FillRect(dc, &fill, blue.get());
      std::string text = "Restoring partition image... " + std::to_string(self->percent_) + "%";
      SetBkMode(dc, TRANSPARENT);
      TextOutA(dc, 20, 30, text.c_str(), static_cast<int>(text.size()));
      EndPaint(hwnd, &ps);
      return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  }

  HWND hwnd_ = nullptr;
  uint64_t work_, done_ = 0, paceMs_ = 0, start_ = 0;
  int percent_ = 0;
};

// Creates every missing directory of the relative path below root.
bool createParents(const std::string& root, const std::string& relative) {
  for (size_t i = 0; i < relative.size(); ++i) {
    unsigned char c = relative[i];
    if (c >= 0x80) {
      ++i;
    } else if (c == '\\') {
      std::string dir = sim::joinPath(root, relative.substr(0, i));
      if (!sim::directoryExists(dir) && !CreateDirectoryW(sim::wideFromAnsi(dir).c_str(), nullptr))
        return false;
    }
  }
  return true;
}

// Where a restore told to stop early ends: half-way through its work, as the
// progress counts it. The file whose data crosses that point is cut there
// (keeping fewer bytes than it has), counted from 1 among all entries; with no
// such file the restore ends after the entry that reaches half-way.
struct EarlyEnd {
  size_t entry = 0;
  uint64_t keep = 0;  // bytes of the cut file written, when it is a file
};

EarlyEnd halfWay(const std::vector<Entry>& entries, uint64_t work) {
  const uint64_t half = work / 2;
  uint64_t done = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.kind == ENTRY_FILE && e.size > 0 && done + e.size >= half) {
      return {i + 1, std::min(e.size - 1, half > done ? half - done : 0)};
    }
    done += e.size + ENTRY_WORK;
    if (done >= half) return {i + 1, e.size};
  }
  return {entries.size(), 0};
}

// Writes the entries in order. With an early end it stops after that entry,
// of which it writes only `keep` bytes.
std::string restore(HANDLE image, const std::vector<Entry>& entries, const std::string& root,
                    Screen& screen, const EarlyEnd* early) {
  constexpr DWORD CHUNK = 16 << 10;
  std::string buf(CHUNK, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const bool last = early != nullptr && early->entry == i + 1;
    std::string target = sim::joinPath(root, e.path);
    if (!createParents(root, e.path)) return "cannot create a directory on the target partition";
    if (e.kind == ENTRY_DIRECTORY) {
      if (!sim::directoryExists(target) &&
          !CreateDirectoryW(sim::wideFromAnsi(target).c_str(), nullptr)) {
        return "cannot create a directory on the target partition";
      }
    } else {
      sim::Handle out(CreateFileW(sim::wideFromAnsi(target).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!out.valid()) return "cannot create a file on the target partition";
      uint64_t left = last ? std::min(early->keep, e.size) : e.size, at = e.offset;
      while (left > 0) {
        DWORD n = left < CHUNK ? static_cast<DWORD>(left) : CHUNK;
        DWORD written = 0;
        if (!readAt(image, at, &buf[0], n)) return "cannot read the image file";
        if (!WriteFile(out.get(), buf.data(), n, &written, nullptr) || written != n) {
          return "cannot write to the target partition";
        }
        left -= n;
        at += n;
        screen.advance(n);
      }
    }
    if (last) return {};
    screen.advance(ENTRY_WORK);
  }
  return {};
}

int fail(int code, const std::string& line) {
  sim::outLine("Ghost32 (stand-in): " + line);
  return code;
}

}  // namespace

int main() {
  sim::requireWine("Ghost32");
  Request r;
  if (!parseCommandLine(sim::argumentsText(), &r)) {
    return fail(BAD_COMMAND_LINE,
                "malformed command line; expected -clone,mode=pload,src=\"<image>\":<n>,"
                "dst=<disk>:<partition> -sure -fx -fro -batch");
  }
  sim::VirtualDisk target;
  {
    sim::WorldLock lock;
    sim::DiskWorld world;
    if (!sim::loadWorld(&world)) return fail(BAD_TARGET, "the disk state file is damaged");
    if (r.disk == 1) {
      return fail(BAD_TARGET,
                  "disk 1 is the system disk; only attached virtual disks are restored");
    }
    sim::VirtualDisk* d = world.byNumber(static_cast<int>(r.disk - 1));
    if (d == nullptr || r.partition != 1 || d->partition != 1 || !sim::directoryExists(d->volume)) {
      return fail(BAD_TARGET, "no partition " + std::to_string(r.disk) + ":" +
                                  std::to_string(r.partition) + " to restore into");
    }
    target = *d;
  }
  sim::Handle image(CreateFileW(sim::wideFromAnsi(r.image).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!image.valid()) return fail(BAD_IMAGE, "cannot open the image file " + r.image);
  Index index;
  std::string error = readIndex(image.get(), &index);
  if (!error.empty()) return fail(BAD_IMAGE, error);
  if (r.imagePartition != 1) return fail(BAD_IMAGE, "the image holds only partition 1");
  // Ghost refuses before it touches the destination; the image's used data
  // counts, not what this file happens to carry.
  if (index.usedBytes > target.partitionBytes) {
    return fail(BAD_TARGET,
                "ABORT: " + std::to_string(ABORT_DESTINATION_TOO_SMALL) +
                    ", Destination partition is too small (need " +
                    std::to_string(index.usedBytes / MIB + (index.usedBytes % MIB != 0)) +
                    " MB, have " + std::to_string(target.partitionBytes / MIB) + " MB)");
  }

  const std::vector<Entry>& entries = index.entries;
  // The progress counts what is written, not the used bytes.
  const uint64_t work = index.fileBytes + ENTRY_WORK * entries.size();
  Screen screen(work);
  // A partition load replaces everything that was on the partition.
  if (!sim::clearDirectory(target.volume)) {
    return fail(WRITE_FAILED, "cannot clear the target partition");
  }
  const bool stopEarly = sim::numberFromEnvironment("G2W_SIM_GHOST_STOP_EARLY", 0) != 0;
  const EarlyEnd early = halfWay(entries, work);
  error = restore(image.get(), entries, target.volume, screen, stopEarly ? &early : nullptr);
  if (!error.empty()) return fail(WRITE_FAILED, error);
  // The real Ghost in batch mode ends like this after an internal error: no
  // word on either output, half a partition written. An image too small to
  // stop in ends the same way.
  if (stopEarly) return INTERNAL_ERROR;
  return OK;
}
