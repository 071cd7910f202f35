// DISM stand-in, /Export-Image only:
//   Dism.exe /Export-Image /SourceImageFile:<wim> /SourceIndex:<n>
//            /DestinationImageFile:<esd> [/Compress:recovery|max|fast|none] [/CheckIntegrity]
// Switches in any case, values after ':' (double quotes anywhere in an
// argument are dropped, so "/X:"a b"" and "/X:a b" in quotes are the same).
// It runs wimlib's `wimexport <src> <n> <dst> --solid` (recovery: a solid LZMS
// ESD) as a Linux program through /bin/sh (sim::LinuxJob) and prints DISM's
// lines: a header, "Exporting image", a bar per update ended by CR, the 100 %
// bar ended by CR LF, "The operation completed successfully.", exit 0.
// Failures exit with the Win32 error code DISM shows ("Error: N") and end with
// the line naming its log file; they leave no destination file they made.
// A destination that exists takes the image as one more (wimexport appends
// to it); a failure then leaves it as the failure left it.
//
// The version it plays: <Windows directory>\g2w-sim\dism-version.txt holding
// "6.1" makes it Windows 7's DISM, to which /Export-Image is unknown (87);
// "10" makes it DISM 10; without the file its own FileVersion decides.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/sim_win.h"

namespace {

// DISM's exit code is the error it shows.
enum Exit {
  OK = 0,
  SETTING = 1,  // a misspelt test setting, before anything is made
  FILE_NOT_FOUND = 2,
  PATH_NOT_FOUND = 3,
  WRITE_FAULT = 29,
  FILE_EXISTS = 80,
  INVALID_PARAMETER = 87,
  DISK_FULL = 112,
  PROCESS_ABORTED = 1067,
  REQUEST_ABORTED = 1235,
  FILE_CORRUPT = 1392,
};

constexpr DWORD POLL_MS = 100;
// The least time an export takes (G2W_SIM_DISM_PACE_MS): the program looks at
// DISM's output every 500 ms.
constexpr uint64_t DEFAULT_PACE_MS = 1500;
constexpr const char* VERSION_61 = "6.1.7601.17514";
constexpr int BAR_WIDTH = 58;
// G2W_SIM_DISM_FAIL=1 fails once the bar has reached this (tenths of a percent).
constexpr int FAIL_AT = 500;

struct Request {
  std::string source, destination, index, options;
};

bool barOpen = false;  // a bar line waits for its CR LF

void printHeader(const std::string& version) {
  sim::outLine("");
  sim::outLine("Deployment Image Servicing and Management tool");
  sim::outLine("Version: " + version);
  sim::outLine("");
}

int failWith(int code, const std::vector<std::string>& lines) {
  if (barOpen) sim::outLine("");
  barOpen = false;
  sim::outLine("");
  sim::outLine("Error: " + std::to_string(code));
  sim::outLine("");
  for (const auto& l : lines) sim::outLine(l);
  sim::outLine("");
  sim::outLine("The DISM log file can be found at C:\\Windows\\Logs\\DISM\\dism.log");
  return code;
}

const std::vector<std::string>& commandsKnown(bool v61) {
  static const std::vector<std::string> v61Commands = {
      "/Apply-Unattend", "/Get-MountedWimInfo", "/Get-WimInfo", "/Commit-Wim",
      "/Unmount-Wim",    "/Mount-Wim",          "/Remount-Wim", "/Cleanup-Wim"};
  static const std::vector<std::string> v10Commands = {
      "/Split-Image",  "/Apply-Image",   "/Get-MountedImageInfo", "/Get-ImageInfo",
      "/Commit-Image", "/Unmount-Image", "/Mount-Image",          "/Capture-Image",
      "/Export-Image", "/Delete-Image",  "/Cleanup-Mountpoints"};
  return v61 ? v61Commands : v10Commands;
}

// "The export-image option is unknown." and the imaging commands this DISM knows.
int unknownOption(const std::string& arg, bool v61) {
  std::string name = arg.substr(arg[0] == '/' ? 1 : 0);
  name = sim::lower(name.substr(0, name.find(':')));
  for (const auto& c : commandsKnown(v61)) {
    if (sim::equalsIgnoreCase(c.substr(1), name)) {
      return failWith(INVALID_PARAMETER, {"This DISM stand-in carries out /Export-Image only."});
    }
  }
  std::vector<std::string> lines = {
      "The " + sim::shown(name) + " option is unknown.",
      "For more information, refer to the help by running DISM.exe /?.", "",
      v61 ? "WIM COMMANDS:" : "GENERIC IMAGING COMMANDS:"};
  for (const auto& c : commandsKnown(v61)) lines.push_back("  " + c);
  return failWith(INVALID_PARAMETER, lines);
}

// Tenths of a percent as DISM's bar: '=' up to the share done, the
// percentage right-aligned to end at the bar's 32nd character.
std::string bar(int tenths) {
  std::string b(BAR_WIDTH, ' ');
  std::fill_n(b.begin(), tenths * BAR_WIDTH / 1000, '=');
  char pct[16];
  snprintf(pct, sizeof pct, "%d.%d%%", tenths / 10, tenths % 10);
  b.replace(32 - strlen(pct), strlen(pct), pct);
  return "[" + b + "]";
}

// 0 parsed; otherwise the exit code of the failure already printed.
int parseRequest(const std::vector<std::string>& args, bool v61, Request* r) {
  bool exportImage = false, haveIndex = false;
  for (const auto& a : args) {
    if (a.empty() || a[0] != '/') return unknownOption(a.empty() ? "\"\"" : a, v61);
    size_t colon = a.find(':');
    std::string name = sim::lower(a.substr(0, colon));
    std::string value = colon == std::string::npos ? std::string() : a.substr(colon + 1);
    bool hasValue = colon != std::string::npos;
    if (name == "/export-image" && !v61 && !hasValue) {
      exportImage = true;
    } else if (name == "/sourceimagefile" && hasValue && !value.empty()) {
      r->source = value;
    } else if (name == "/destinationimagefile" && hasValue && !value.empty()) {
      r->destination = value;
    } else if (name == "/sourceindex" && hasValue) {
      uint64_t n = 0;
      if (!sim::parseNumber(value, &n) || n == 0 || n > 100000) {
        return failWith(INVALID_PARAMETER,
                        {"The value " + sim::shown(value) + " is not valid for /SourceIndex."});
      }
      r->index = std::to_string(n);
      haveIndex = true;
    } else if (name == "/compress" && hasValue) {
      std::string level = sim::lower(value);
      if (level == "recovery") {
        r->options += " --solid";
      } else if (level == "max") {
        r->options += " --compress=LZX";
      } else if (level == "fast") {
        r->options += " --compress=XPRESS";
      } else if (level == "none") {
        r->options += " --compress=none";
      } else {
        return failWith(INVALID_PARAMETER,
                        {"The value " + sim::shown(value) + " is not valid for /Compress.",
                         "Use recovery, max, fast or none."});
      }
    } else if (name == "/checkintegrity" && !hasValue) {
      r->options += " --check";
    } else {
      return unknownOption(a, v61);
    }
  }
  if (!exportImage) {
    return unknownOption(args.empty() ? "/?" : args[0], v61);
  }
  if (r->source.empty() || r->destination.empty() || !haveIndex) {
    return failWith(INVALID_PARAMETER, {"/Export-Image needs /SourceImageFile, /SourceIndex and "
                                        "/DestinationImageFile."});
  }
  return OK;
}

std::string ownFileVersion() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  DWORD ignored = 0, size = n ? GetFileVersionInfoSizeA(path, &ignored) : 0;
  if (size == 0) return {};
  std::string data(size, '\0');
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!GetFileVersionInfoA(path, 0, size, &data[0]) ||
      !VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&info), &len) || info == nullptr) {
    return {};
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

// The version to play; false for a setting file holding anything else.
bool playedVersion(std::string* version, bool* v61) {
  std::string own = ownFileVersion();
  if (own.empty()) own = "10.0.19041.1";
  std::string setting;
  if (sim::readSetting(sim::joinPath(sim::simArea(), "dism-version.txt"), &setting)) {
    if (setting != "6.1" && setting != "10") return false;
  } else {
    setting = own.compare(0, 4, "6.1.") == 0 ? "6.1" : "10";
  }
  *v61 = setting == "6.1";
  *version = *v61 ? (own.compare(0, 4, "6.1.") == 0 ? own : VERSION_61)
                  : (own.compare(0, 3, "10.") == 0 ? own : "10.0.19041.1");
  return true;
}

}  // namespace

int main() {
  sim::requireWine("Dism");
  std::string version;
  bool v61 = false;
  if (!playedVersion(&version, &v61)) {
    sim::outLine("Dism stand-in: " + sim::joinPath(sim::simArea(), "dism-version.txt") +
                 " must hold 6.1 or 10.");
    return SETTING;
  }
  char failSetting[8];
  DWORD n = GetEnvironmentVariableA("G2W_SIM_DISM_FAIL", failSetting, sizeof failSetting);
  std::string fail = n < sizeof failSetting ? std::string(failSetting, n) : "?";
  if (fail != "" && fail != "0" && fail != "1") {
    sim::outLine("G2W_SIM_DISM_FAIL must be 0 or 1.");
    return SETTING;
  }
  const bool testFailure = fail == "1";

  printHeader(version);
  std::vector<std::string> args = sim::splitArguments(sim::argumentsText());
  if (args.empty() || (args.size() == 1 && args[0] == "/?")) {
    sim::outLine(v61 ? "WIM COMMANDS:" : "GENERIC IMAGING COMMANDS:");
    for (const auto& c : commandsKnown(v61)) sim::outLine("  " + c);
    return OK;
  }
  Request r;
  if (int code = parseRequest(args, v61, &r)) return code;

  const std::string source = sim::fullPathOf(r.source);
  const std::string destination = sim::fullPathOf(r.destination);
  const std::string unixSource = sim::fileExists(source) ? sim::unixPathOf(source) : "";
  if (unixSource.empty()) {
    return failWith(FILE_NOT_FOUND, {"The system cannot find the file specified."});
  }
  if (sim::directoryExists(destination)) return failWith(FILE_EXISTS, {"The file exists."});
  // An existing destination takes the image as one more (wimexport appends;
  // its compression must be the file's: recovery into a solid one).
  const bool append = sim::fileExists(destination);

  sim::LinuxJob job("g2w-dism");
  // Fixed words of this program; the source and the index come from files.
  if (!job.put("src", unixSource) || !job.put("index", r.index) ||
      !job.prepare("wimexport \"$(cat \"$job/src\")\" \"$(cat \"$job/index\")\" \"$job/image\"" +
                   r.options)) {
    return failWith(PROCESS_ABORTED, {"The export could not be prepared."});
  }
  // The destination exists from the start and grows as the export goes.
  sim::GrowingImage image(destination, job.file("image"), job.heart());
  if (append && !image.openExisting()) {
    return failWith(WRITE_FAULT, {"The system cannot write to the specified device."});
  }
  if (!append && !image.create()) {
    return GetLastError() == ERROR_FILE_EXISTS
               ? failWith(FILE_EXISTS, {"The file exists."})
               : failWith(PATH_NOT_FOUND, {"The system cannot find the path specified."});
  }
  auto giveUp = [&](int code, const std::vector<std::string>& lines) {
    image.remove();
    return failWith(code, lines);
  };
  if (!job.start()) return giveUp(PROCESS_ABORTED, {"/bin/sh cannot be started."});

  sim::outLine("Exporting image");
  sim::out(bar(0) + "\r");
  barOpen = true;
  const uint64_t paceMs = sim::numberFromEnvironment("G2W_SIM_DISM_PACE_MS", DEFAULT_PACE_MS);
  const ULONGLONG started = GetTickCount64();
  int shownTenths = 0;
  // wimexport's percentage, no faster than the pace, 100 only once the
  // destination is written.
  auto showUpTo = [&](int tenths) {
    const uint64_t elapsed = GetTickCount64() - started;
    const int allowed =
        paceMs == 0 ? 999 : static_cast<int>(std::min<uint64_t>(999, elapsed * 1000 / paceMs));
    const int target = std::min({tenths, allowed, 999, testFailure ? FAIL_AT : 999});
    if (target > shownTenths) sim::out(bar(shownTenths = target) + "\r");
  };
  const std::vector<std::string> diskFull = {"There is not enough space on the disk."};
  for (;;) {
    sim::LinuxJob::State state = job.poll();
    image.follow();
    showUpTo(job.percent() * 10);
    if (testFailure && shownTenths >= FAIL_AT) return giveUp(DISK_FULL, diskFull);
    if (state == sim::LinuxJob::State::FINISHED) break;
    if (state == sim::LinuxJob::State::NO_SHELL) {
      return giveUp(PROCESS_ABORTED, {"/bin/sh did not start."});
    }
    // The shell removes the job directory once it has missed too many beats.
    if (state == sim::LinuxJob::State::STOPPED) {
      return giveUp(REQUEST_ABORTED, {"The request was aborted."});
    }
    Sleep(POLL_MS);
  }
  while (GetTickCount64() - started < paceMs) {
    job.heart()->beat();
    Sleep(POLL_MS);
    showUpTo(999);
    if (testFailure && shownTenths >= FAIL_AT) return giveUp(DISK_FULL, diskFull);
  }
  job.heart()->beat();
  if (testFailure) return giveUp(DISK_FULL, diskFull);

  uint64_t imageBytes = 0;
  if (job.exitCode() != 0 || !sim::fileSize(job.file("image"), &imageBytes) ||
      imageBytes <= sim::GrowingImage::HEADER_BYTES) {
    std::vector<std::string> lines = {"The file or directory is corrupted and unreadable."};
    for (const auto& l : job.errorLines()) lines.push_back(sim::shown(l));
    lines.push_back("wimexport ended with code " + std::to_string(job.exitCode()) + ".");
    return giveUp(FILE_CORRUPT, lines);
  }
  if (!image.finish(imageBytes)) {
    return giveUp(WRITE_FAULT, {"The system cannot write to the specified device."});
  }
  sim::out(bar(1000) + "\r\n");
  barOpen = false;
  sim::outLine("The operation completed successfully.");
  return OK;
}
