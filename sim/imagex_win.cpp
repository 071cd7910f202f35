// ImageX stand-in: "ImageX /capture <source> <image file> <name> [<description>]
// [/compress maximum|fast|none] [/check] [/verify]". Writes a real WIM (or, for
// an .esd file, a solid ESD) with wimlib's wimcapture, run as a Linux program
// through /bin/sh, and prints ImageX's progress lines:
//   "[  42% ] Capturing progress", ..., "[ 100% ] Capturing progress",
// then a success line. A failure prints error lines and never "100%".
//
// Under Wine a Linux child gets no standard handles and cannot be waited for,
// so the shell writes wimcapture's output to a log and its exit code to a file,
// and this program polls both. Paths, name and description reach the shell as
// files it reads, never as text spliced into the command.
#include <algorithm>
#include <cstdio>

#include "sim/sim_win.h"

namespace {

enum Exit { OK = 0, USAGE = 1, BAD_PATHS = 2, CAPTURE_FAILED = 3, NO_SHELL = 4 };

constexpr DWORD POLL_MS = 100;
// The least time a capture takes (G2W_SIM_IMAGEX_PACE_MS): a real capture runs
// for minutes, and the program looks for ImageX only every 500 ms.
constexpr uint64_t DEFAULT_PACE_MS = 1500;
constexpr ULONGLONG SHELL_START_TIMEOUT_MS = 20000;

struct Request {
  std::string source, output, name, description;
  std::string compression = "LZX";
  bool check = false;
};

// Any text that came from outside is shown with its '%' made full-width, so no
// message but the final progress line can contain "100%".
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

void progressLine(int percent) {
  char line[64];
  snprintf(line, sizeof line, "[ %3d%% ] Capturing progress", percent);
  sim::outLine(line);
}

bool parseRequest(const std::vector<std::string>& args, Request* r) {
  if (args.size() < 4 || !sim::equalsIgnoreCase(args[0], "/capture")) return false;
  r->source = args[1];
  r->output = args[2];
  r->name = args[3];
  size_t i = 4;
  if (i < args.size() && (args[i].empty() || args[i][0] != '/')) r->description = args[i++];
  for (; i < args.size(); ++i) {
    std::string a = sim::lower(args[i]);
    if (a == "/compress" && i + 1 < args.size()) {
      std::string level = sim::lower(args[++i]);
      if (level == "maximum") {
        r->compression = "LZX";
      } else if (level == "fast") {
        r->compression = "XPRESS";
      } else if (level == "none") {
        r->compression = "none";
      } else {
        return false;
      }
    } else if (a == "/check") {
      r->check = true;
    } else if (a != "/verify") {
      return false;
    }
  }
  return !r->source.empty() && !r->output.empty();
}

bool endsWithIgnoreCase(const std::string& t, const std::string& suffix) {
  return t.size() >= suffix.size() &&
         sim::equalsIgnoreCase(t.substr(t.size() - suffix.size()), suffix);
}

// Single quotes for sh: everything literal, a quote itself as '\''.
std::string shellQuoted(const std::string& t) {
  std::string r = "'";
  for (char c : t) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// The percentage of a wimcapture progress piece, or -1.
int archivingPercent(const std::string& piece) {
  const std::string head = "Archiving file data:", tail = "%) done";
  size_t h = piece.find(head);
  size_t t = piece.rfind(tail);
  if (h == std::string::npos || t == std::string::npos || t < h) return -1;
  size_t open = piece.rfind('(', t);
  uint64_t n = 0;
  if (open == std::string::npos || !sim::parseNumber(piece.substr(open + 1, t - open - 1), &n) ||
      n > 100) {
    return -1;
  }
  return static_cast<int>(n);
}

// New bytes of a growing file from offset on.
std::string readFrom(const std::string& path, uint64_t* offset) {
  sim::Handle f(CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

class JobDirectory {
 public:
  JobDirectory() {
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp) return;
    std::string base =
        sim::joinPath(std::string(temp, n), "g2w-imagex-" + std::to_string(GetCurrentProcessId()));
    for (int i = 0; i < 100 && path_.empty(); ++i) {
      std::string candidate = base + "-" + std::to_string(GetTickCount() + i);
      if (CreateDirectoryA(candidate.c_str(), nullptr)) path_ = candidate;
    }
  }
  ~JobDirectory() {
    if (path_.empty()) return;
    for (const char* f : FILES) DeleteFileA(file(f).c_str());
    RemoveDirectoryA(path_.c_str());
  }
  JobDirectory(const JobDirectory&) = delete;
  JobDirectory& operator=(const JobDirectory&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string file(const char* name) const { return sim::joinPath(path_, name); }
  const std::string& path() const { return path_; }

 private:
  static constexpr const char* FILES[] = {"src",     "out", "name", "desc",  "run.sh",
                                          "started", "log", "rc",   "rc.tmp"};
  std::string path_;
};

int failWith(int code, const std::vector<std::string>& lines) {
  sim::outLine("");
  for (const auto& l : lines) sim::outLine(l);
  return code;
}

int usage() {
  return failWith(USAGE, {"Usage: ImageX /capture <source> <image file> \"<name>\" "
                          "[\"<description>\"] [/compress maximum|fast|none] [/check] [/verify]"});
}

}  // namespace

int main() {
  sim::requireWine("ImageX");
  sim::outLine("");
  sim::outLine("ImageX stand-in (wimlib's wimcapture), command line of ImageX 10.0.16299.15");
  Request r;
  if (!parseRequest(sim::splitArguments(sim::argumentsText()), &r)) return usage();

  std::string source = sim::fullPathOf(r.source);
  std::string output = sim::fullPathOf(r.output);
  std::string failure = "Error imaging drive [" + shown(r.source) + "]";
  if (!sim::directoryExists(source)) {
    return failWith(BAD_PATHS, {failure, "The system cannot find the path specified."});
  }
  if (sim::fileExists(output) || sim::directoryExists(output)) {
    return failWith(BAD_PATHS,
                    {failure, "The image file already exists; /capture makes a new one."});
  }
  std::string unixSource = sim::unixPathOf(source);
  std::string unixOutput = sim::unixPathOf(output);
  if (unixSource.empty() || unixOutput.empty()) {
    return failWith(BAD_PATHS, {failure, "The system cannot find the path specified."});
  }
  // A trailing slash makes wimcapture follow a drive letter's link to its directory.
  if (unixSource.back() != '/') unixSource += '/';

  JobDirectory job;
  std::string unixJob = job.ok() ? sim::unixPathOf(job.path()) : std::string();
  std::string shell = sim::windowsPathOfUnix("/bin/sh");
  std::string options = "--compress=" + r.compression;
  // An ESD is a solid LZMS image.
  if (endsWithIgnoreCase(r.output, ".esd")) options = "--compress=LZMS --solid";
  if (r.check) options += " --check";
  std::string script = "cd " + shellQuoted(unixJob) + " || exit 1\n" +
                       ": > started\n"
                       "export PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8\n"
                       "wimcapture \"$(cat src)\" \"$(cat out)\" \"$(cat name)\" \"$(cat desc)\" " +
                       options + " > log 2>&1\n" + "echo $? > rc.tmp && mv rc.tmp rc\n";
  // The shell reads the script from the job directory; only that directory,
  // single-quoted, is part of the command line.
  std::string commandLine = "\"" + shell + "\" -c \". " + shellQuoted(unixJob + "/run.sh") + "\"";
  if (!job.ok() || unixJob.empty() || shell.empty() ||
      unixJob.find_first_of("\"\\") != std::string::npos ||
      !sim::writeWholeFile(job.file("src"), unixSource) ||
      !sim::writeWholeFile(job.file("out"), unixOutput) ||
      !sim::writeWholeFile(job.file("name"), sim::utf8FromAnsi(r.name)) ||
      !sim::writeWholeFile(job.file("desc"), sim::utf8FromAnsi(r.description)) ||
      !sim::writeWholeFile(job.file("run.sh"), script)) {
    return failWith(NO_SHELL, {failure, "Cannot prepare the capture."});
  }

  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string mutableLine = commandLine;  // CreateProcess may write into it
  if (!CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return failWith(NO_SHELL, {failure, "Cannot start /bin/sh."});
  }
  // Useless for a Linux child: it can be neither waited for nor asked its exit code.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  sim::outLine("");
  progressLine(0);
  // What wimcapture reported, shown no faster than the pace allows: a real
  // capture runs for minutes, and the program looks for ImageX every 500 ms.
  const uint64_t paceMs = sim::numberFromEnvironment("G2W_SIM_IMAGEX_PACE_MS", DEFAULT_PACE_MS);
  int archived = 0, shownPercent = 0;
  uint64_t logOffset = 0;
  std::string pending, log;
  ULONGLONG started = GetTickCount64();
  auto showUpTo = [&](int percent) {
    const uint64_t elapsed = GetTickCount64() - started;
    const int allowed =
        paceMs == 0 ? 99 : static_cast<int>(std::min<uint64_t>(99, elapsed * 100 / paceMs));
    // 100 only once wimcapture has succeeded: it may still fail writing the file.
    const int target = std::min({percent, allowed, 99});
    if (target > shownPercent) progressLine(shownPercent = target);
  };
  std::string rcText;
  for (;;) {
    bool finished = sim::readWholeFile(job.file("rc"), &rcText);
    std::string more = readFrom(job.file("log"), &logOffset);
    log += more;
    pending += more;
    // Progress updates end in CR, other lines in LF.
    size_t cut;
    while ((cut = pending.find_first_of("\r\n")) != std::string::npos) {
      archived = std::max(archived, archivingPercent(pending.substr(0, cut)));
      pending.erase(0, cut + 1);
    }
    showUpTo(archived);
    if (finished) break;
    if (!sim::fileExists(job.file("started")) &&
        GetTickCount64() - started > SHELL_START_TIMEOUT_MS) {
      return failWith(NO_SHELL, {failure, "/bin/sh did not start."});
    }
    Sleep(POLL_MS);
  }
  while (GetTickCount64() - started < paceMs) {
    Sleep(POLL_MS);
    showUpTo(99);
  }

  uint64_t rc = 1;
  while (!rcText.empty() && (rcText.back() == '\n' || rcText.back() == '\r')) rcText.pop_back();
  if (!sim::parseNumber(rcText, &rc) || rc != 0) {
    std::vector<std::string> lines = {failure};
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find_first_of("\r\n", pos);
      if (end == std::string::npos) end = log.size();
      std::string l = log.substr(pos, end - pos);
      if (l.find("ERROR") != std::string::npos) lines.push_back(shown(sim::ansiFromUtf8(l)));
      pos = end + 1;
    }
    lines.push_back("wimcapture ended with code " + shown(rcText) + ".");
    // What is left of the file is no image; it did not exist before.
    DeleteFileA(output.c_str());
    return failWith(CAPTURE_FAILED, lines);
  }
  // A test setting: fail after the data was archived, as a full disk would.
  if (sim::numberFromEnvironment("G2W_SIM_IMAGEX_FAIL", 0) != 0) {
    DeleteFileA(output.c_str());
    return failWith(CAPTURE_FAILED, {failure, "There is not enough space on the disk."});
  }
  progressLine(100);
  sim::outLine("");
  sim::outLine("Successfully imaged " + r.source);
  return OK;
}
