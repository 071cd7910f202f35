// ImageX stand-in: "ImageX /capture <source> <image file> <name> [<description>]
// [/compress maximum|fast|none] [/flags <edition>] [/check] [/verify]", and
// /append with the same arguments less /compress (the image takes the file's
// own compression). Writes a real WIM with wimlib's wimcapture (wimappend,
// which refuses a name already in the file as ImageX does), run as a Linux
// program through /bin/sh (sim::LinuxJob),
// and prints ImageX's progress lines:
//   "[  42% ] Capturing progress", ..., "[ 100% ] Capturing progress",
// then a success line. A failure prints error lines and never "100%", except
// the test failure G2W_SIM_IMAGEX_FAIL=after100, which fails after that line.
//
// Like the real ImageX, /compress maximum is LZX whatever the image file is
// called: an .esd name does not make a solid LZMS image (DISM's export does).
// Only this program writes the image file: while wimcapture runs it holds the
// data written so far behind a zeroed header, and the finished image replaces
// it at the end. Killed, it leaves that partial file, and the shell ends
// wimcapture (see sim_win.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/sim_win.h"

namespace {

enum Exit { OK = 0, USAGE = 1, BAD_PATHS = 2, CAPTURE_FAILED = 3, NO_SHELL = 4 };

constexpr DWORD POLL_MS = 100;
// The least time a capture takes (G2W_SIM_IMAGEX_PACE_MS): a real capture runs
// for minutes, and the program looks for ImageX only every 500 ms.
constexpr uint64_t DEFAULT_PACE_MS = 1500;
// The test setting G2W_SIM_IMAGEX_FAIL: unset, empty or 0 none; 1 fails before
// the 100% line; after100 prints it, then fails.
enum class TestFailure { NONE, BEFORE_100, AFTER_100 };

struct Request {
  std::string source, output, name, description;
  std::string flags;  // /flags: the image's FLAGS element, none without it
  std::string compression = "LZX";
  bool check = false;
  bool append = false;  // /append: into an image file that exists
};

void progressLine(int percent) {
  char line[64];
  snprintf(line, sizeof line, "[ %3d%% ] Capturing progress", percent);
  sim::outLine(line);
}

bool parseRequest(const std::vector<std::string>& args, Request* r) {
  if (args.size() < 4) return false;
  r->append = sim::equalsIgnoreCase(args[0], "/append");
  if (!r->append && !sim::equalsIgnoreCase(args[0], "/capture")) return false;
  r->source = args[1];
  r->output = args[2];
  r->name = args[3];
  size_t i = 4;
  if (i < args.size() && (args[i].empty() || args[i][0] != '/')) r->description = args[i++];
  for (; i < args.size(); ++i) {
    std::string a = sim::lower(args[i]);
    // /append keeps the file's own compression and takes no /compress.
    if (a == "/compress" && i + 1 < args.size() && !r->append) {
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
    } else if (a == "/flags" && i + 1 < args.size()) {
      r->flags = args[++i];
    } else if (a == "/check") {
      r->check = true;
    } else if (a != "/verify") {
      return false;
    }
  }
  return !r->source.empty() && !r->output.empty();
}

// Anything else is refused, so a misspelt setting never passes for a success.
bool testFailureSetting(TestFailure* f) {
  char buf[32];
  DWORD n = GetEnvironmentVariableA("G2W_SIM_IMAGEX_FAIL", buf, sizeof buf);
  if (n >= sizeof buf) return false;
  std::string v(buf, n);
  if (v.empty() || v == "0") {
    *f = TestFailure::NONE;
  } else if (v == "1") {
    *f = TestFailure::BEFORE_100;
  } else if (sim::equalsIgnoreCase(v, "after100")) {
    *f = TestFailure::AFTER_100;
  } else {
    return false;
  }
  return true;
}

int failWith(int code, const std::vector<std::string>& lines) {
  sim::outLine("");
  for (const auto& l : lines) sim::outLine(l);
  return code;
}

int usage() {
  return failWith(
      USAGE, {"Usage: ImageX /capture <source> <image file> \"<name>\" "
              "[\"<description>\"] [/compress maximum|fast|none] [/flags \"<edition>\"] [/check] "
              "[/verify]",
              "       ImageX /append <source> <image file> \"<name>\" [\"<description>\"] "
              "[/flags \"<edition>\"] [/check] [/verify]"});
}

}  // namespace

int main() {
  sim::requireWine("ImageX");
  sim::outLine("");
  sim::outLine("ImageX stand-in (wimlib's wimcapture), command line of ImageX 10.0.16299.15");
  Request r;
  if (!parseRequest(sim::splitArguments(sim::argumentsText()), &r)) return usage();
  TestFailure testFailure = TestFailure::NONE;
  if (!testFailureSetting(&testFailure)) {
    return failWith(USAGE, {"G2W_SIM_IMAGEX_FAIL must be 0, 1 or after100."});
  }

  std::string source = sim::fullPathOf(r.source);
  std::string output = sim::fullPathOf(r.output);
  std::string failure = "Error imaging drive [" + sim::shown(r.source) + "]";
  if (!sim::directoryExists(source)) {
    return failWith(BAD_PATHS, {failure, "The system cannot find the path specified."});
  }
  if (r.append ? !sim::fileExists(output)
               : (sim::fileExists(output) || sim::directoryExists(output))) {
    return failWith(BAD_PATHS,
                    {failure, r.append ? "The image file does not exist; /append adds to one."
                                       : "The image file already exists; /capture makes "
                                         "a new one."});
  }
  std::string unixSource = sim::unixPathOf(source);
  if (unixSource.empty()) {
    return failWith(BAD_PATHS, {failure, "The system cannot find the path specified."});
  }
  // A trailing slash makes wimcapture follow a drive letter's link to its directory.
  if (unixSource.back() != '/') unixSource += '/';

  sim::LinuxJob job("g2w-imagex");
  // Fixed words of this program; name, description, flags and source come
  // from files. wimcapture fills FLAGS, DISPLAYNAME and DISPLAYDESCRIPTION
  // from a captured Windows' SOFTWARE hive by itself; ImageX writes FLAGS
  // only as /flags gives it and the display pair never, so wiminfo sets them
  // so (an empty property is removed).
  // wimappend refuses a name the file holds already, as ImageX does; the new
  // image is then found by its name.
  std::string command =
      std::string(r.append ? "{ wimappend" : "{ wimcapture") +
      " \"$(cat \"$job/src\")\" \"$job/image\" \"$(cat \"$job/name\")\" "
      "\"$(cat \"$job/desc\")\"" +
      (r.append ? std::string() : " --compress=" + r.compression) + (r.check ? " --check" : "") +
      " && wiminfo \"$job/image\" " + (r.append ? "\"$(cat \"$job/name\")\"" : "1") +
      " --image-property FLAGS=\"$(cat \"$job/flags\")\" "
      "--image-property DISPLAYNAME= --image-property DISPLAYDESCRIPTION= > /dev/null; }";
  if (!job.put("src", unixSource) || !job.put("name", sim::utf8FromAnsi(r.name)) ||
      !job.put("desc", sim::utf8FromAnsi(r.description)) ||
      !job.put("flags", sim::utf8FromAnsi(r.flags)) || !job.prepare(command)) {
    return failWith(NO_SHELL, {failure, "Cannot prepare the capture."});
  }

  // The image file exists from the start, as ImageX's does.
  sim::GrowingImage image(output, job.file("image"), job.heart());
  if (r.append && !image.openExisting()) {
    return failWith(BAD_PATHS, {failure, "The image file cannot be opened for writing."});
  }
  if (!r.append && !image.create()) {
    return failWith(BAD_PATHS, {failure, GetLastError() == ERROR_FILE_EXISTS
                                             ? "The image file already exists; /capture makes "
                                               "a new one."
                                             : "The system cannot find the path specified."});
  }
  auto giveUp = [&](int code, const std::vector<std::string>& lines) {
    image.remove();
    return failWith(code, lines);
  };
  if (!job.start()) return giveUp(NO_SHELL, {failure, "Cannot start /bin/sh."});

  sim::outLine("");
  progressLine(0);
  // What wimcapture reported, shown no faster than the pace allows: a real
  // capture runs for minutes, and the program looks for ImageX every 500 ms.
  const uint64_t paceMs = sim::numberFromEnvironment("G2W_SIM_IMAGEX_PACE_MS", DEFAULT_PACE_MS);
  int shownPercent = 0;
  ULONGLONG started = GetTickCount64();
  auto showUpTo = [&](int percent) {
    const uint64_t elapsed = GetTickCount64() - started;
    const int allowed =
        paceMs == 0 ? 99 : static_cast<int>(std::min<uint64_t>(99, elapsed * 100 / paceMs));
    // 100 only once the image is written: writing it may still fail.
    const int target = std::min({percent, allowed, 99});
    if (target > shownPercent) progressLine(shownPercent = target);
  };
  for (;;) {
    sim::LinuxJob::State state = job.poll();
    image.follow();
    showUpTo(job.percent());
    if (state == sim::LinuxJob::State::FINISHED) break;
    if (state == sim::LinuxJob::State::NO_SHELL) {
      return giveUp(NO_SHELL, {failure, "/bin/sh did not start."});
    }
    // The shell removes the job directory once it has missed too many beats.
    if (state == sim::LinuxJob::State::STOPPED) {
      return giveUp(CAPTURE_FAILED, {failure, "The capture was stopped."});
    }
    Sleep(POLL_MS);
  }
  while (GetTickCount64() - started < paceMs) {
    job.heart()->beat();
    Sleep(POLL_MS);
    showUpTo(99);
  }
  job.heart()->beat();

  if (job.exitCode() != 0) {
    std::vector<std::string> lines = {failure};
    for (const auto& l : job.errorLines()) lines.push_back(sim::shown(l));
    lines.push_back("wimcapture ended with code " + std::to_string(job.exitCode()) + ".");
    return giveUp(CAPTURE_FAILED, lines);
  }
  const char* const diskFull = "There is not enough space on the disk.";
  // A test setting: fail after the data was archived, as a full disk would.
  if (testFailure == TestFailure::BEFORE_100) return giveUp(CAPTURE_FAILED, {failure, diskFull});
  uint64_t imageBytes = 0;
  if (!sim::fileSize(job.file("image"), &imageBytes) ||
      imageBytes <= sim::GrowingImage::HEADER_BYTES) {
    return giveUp(CAPTURE_FAILED, {failure, "wimcapture left no image."});
  }
  if (testFailure == TestFailure::AFTER_100) {
    // The disk fills while ImageX writes its tables, after the last progress
    // line. What is left is the first half of the image, header included, its
    // tables lying past the cut.
    progressLine(100);
    image.finish(imageBytes / 2);
    return failWith(CAPTURE_FAILED, {failure, diskFull});
  }
  if (!image.finish(imageBytes)) {
    return giveUp(CAPTURE_FAILED, {failure, "The image file cannot be written."});
  }
  progressLine(100);
  sim::outLine("");
  sim::outLine("Successfully imaged " + r.source);
  return OK;
}
