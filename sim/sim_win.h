// Shared pieces of the stand-in programs (DiskPart, Ghost32, ImageX, the
// lister): they exist only to let the converter run under Wine, so each of them
// refuses to run anywhere else.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/handle_win.h"
#include "util/text.h"

namespace sim {

using Handle = win::AutoHandle;

// Ends the process with a one-line reason (exit code 125) unless ntdll
// exports wine_get_version.
void requireWine(const char* program);

// Bytes to standard output as they are, unbuffered (callers write "\r\n").
void out(const std::string& bytes);
void outLine(const std::string& line);

// The command line after the program's own name (GetCommandLineW) as the
// stand-ins' text, leading blanks removed.
std::string argumentsText();
// Splits at blanks outside double quotes and drops the quotes; a quoted empty
// pair is an empty argument. Backslashes are plain characters.
std::vector<std::string> splitArguments(const std::string& line);

using text::equalsIgnoreCase;
using text::lower;
bool startsWithIgnoreCase(const std::string& t, const std::string& prefix);
// Reads a whole decimal number (digits only); false for anything else.
bool parseNumber(const std::string& t, uint64_t* value);

// Conversions. The stand-ins' texts ("ANSI" below) are the program's own text
// code (util/text_code.h: GBK plus a four-byte form), whatever the system's
// code page, so that a path with "é" or "ß" and the Chinese image name come
// through under 1252 too; every file call takes them wide.
std::wstring wideFromAnsi(const std::string& t);
std::string ansiFromWide(const std::wstring& t);
std::string utf8FromAnsi(const std::string& t);
std::string ansiFromUtf8(const std::string& t);

// Wine's kernel32 exports: Windows path -> Unix path (empty when it cannot be
// converted, e.g. a missing parent directory) and back.
std::string unixPathOf(const std::string& windowsPath);
std::string windowsPathOfUnix(const std::string& unixPath);

std::string fullPathOf(const std::string& path);
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// Joins with exactly one backslash.
std::string joinPath(const std::string& dir, const std::string& name);
// True when path lies strictly inside root (both full paths, case ignored).
bool isInside(const std::string& path, const std::string& root);
bool readWholeFile(const std::string& path, std::string* bytes);
bool writeWholeFile(const std::string& path, const std::string& bytes);
// A small settings file's text without blanks and line ends around it.
bool readSetting(const std::string& path, std::string* value);
// Deletes everything below dir, keeping dir itself. Refuses (false) unless dir
// lies inside the stand-ins' own area, so a wrong record never wipes more.
bool clearDirectory(const std::string& dir);
// clearDirectory, then the directory itself.
bool removeDirectoryTree(const std::string& dir);
// Bytes of all files below dir, each rounded up to 4 KiB clusters.
uint64_t treeBytes(const std::string& dir);

// <windows directory>\g2w-sim: the disk world and the volumes' backing
// directories live here.
std::string simArea();

// The environment variable as a non-negative number, or fallback.
uint64_t numberFromEnvironment(const char* name, uint64_t fallback);

// Text from outside with every '%' made full-width, so that no message of a
// stand-in but its own final progress line can show a completion such as "100%".
std::string shown(const std::string& t);

// ---- Linux programs run for a stand-in (wimcapture for ImageX, wimexport for DISM)
//
// Under Wine a Linux child gets no standard handles, cannot be waited for and
// does not die with its Windows parent. So it runs under /bin/sh in a job
// directory: its inputs are files there that the shell reads (no text from
// outside is spliced into a shell line), its log and exit code are files the
// stand-in polls, and it writes its result into the directory, never to the
// place the user named. The stand-in rewrites a heartbeat file while it lives;
// when that stops for 3 s (the stand-in was killed), the shell kills the
// program (SIGKILL), removes the job directory and ends. Removing the
// directory (LinuxJob's destructor) ends the shell and the program within
// 0.2 s.

bool fileSize(const std::string& path, uint64_t* size);
// New bytes of a growing file from *offset on; *offset moves past them.
std::string readFrom(const std::string& path, uint64_t* offset);
// Single quotes for sh: everything literal, a quote itself as '\''.
std::string shellQuoted(const std::string& t);
// The percentage of one of wimlib's progress pieces ("Archiving file data:
// 2816 KiB of 2929 KiB (96%) done"), or -1.
int archivingPercent(const std::string& piece);

// A counter in a file, rewritten at most every 250 ms.
class Heartbeat {
 public:
  explicit Heartbeat(std::string path) : path_(std::move(path)) {}
  bool beat();

 private:
  std::string path_;
  ULONGLONG last_ = 0;
  uint64_t count_ = 0;
};

class LinuxJob {
 public:
  // The job directory <temp>\<prefix>-<pid>-<n>, e.g. prefix "g2w-imagex".
  explicit LinuxJob(const std::string& prefix);
  ~LinuxJob();
  LinuxJob(const LinuxJob&) = delete;
  LinuxJob& operator=(const LinuxJob&) = delete;

  bool ok() const { return !path_.empty() && !unix_.empty(); }
  std::string file(const char* name) const { return joinPath(path_, name); }
  const std::string& path() const { return path_; }
  Heartbeat* heart() { return &heart_; }

  // An input file; the command reads it as "$(cat "$job/<name>")".
  bool put(const char* name, const std::string& bytes);
  // Writes the shell script. `command` is fixed text of the stand-in, never
  // text from outside; "$job" in it is the job directory's Unix path. Its
  // output goes to the log.
  bool prepare(const std::string& command);
  // Starts /bin/sh on the script.
  bool start();

  enum class State {
    RUNNING,
    FINISHED,  // exitCode() is the program's
    NO_SHELL,  // the shell did not start within 20 s
    STOPPED,   // the shell gave up on the stand-in and removed the directory
  };
  // Beats, reads the exit code and the log's new part.
  State poll();
  // -1 when the exit code file holds no number.
  int exitCode() const { return exitCode_; }
  const std::string& log() const { return log_; }
  // The highest percentage of the progress pieces in the log so far.
  int percent() const { return percent_; }
  // The log's lines holding "ERROR", in the ANSI code page.
  std::vector<std::string> errorLines() const;

 private:
  std::string path_, unix_;
  Heartbeat heart_;
  ULONGLONG started_ = 0;
  uint64_t logOffset_ = 0;
  std::string log_, pending_;
  int percent_ = 0, exitCode_ = -1;
};

// The image file as ImageX and DISM keep it while they work: a zeroed 208-byte
// WIM header (written last), then the data the Linux program has put into its
// file so far. Only the stand-in writes it.
class GrowingImage {
 public:
  GrowingImage(std::string path, std::string source, Heartbeat* heart)
      : path_(std::move(path)), source_(std::move(source)), heart_(heart) {}
  static constexpr size_t HEADER_BYTES = 208;
  // Creates the file; false when it exists (GetLastError() ERROR_FILE_EXISTS)
  // or cannot be made.
  bool create();
  // The file exists already and takes an image (ImageX /append, DISM's
  // export into an existing file): the program works on a copy of it
  // (source, copied here), followed from its old end. False when the file
  // cannot be opened for writing or copied.
  bool openExisting();
  // Takes over what the program added to its file since the last call.
  void follow();
  // The first `bytes` of the finished source and nothing after them, the
  // header last: killed before, the file is still no complete image.
  bool finish(uint64_t bytes);
  // A failed run leaves no file when it did not exist before; an existing
  // one is left as the failure left it.
  void remove();

 private:
  bool copy(uint64_t from, uint64_t to);

  std::string path_, source_;
  Heartbeat* heart_;
  Handle file_;
  uint64_t mirrored_ = HEADER_BYTES;
  bool ok_ = true;
  bool existed_ = false;
};

}  // namespace sim
