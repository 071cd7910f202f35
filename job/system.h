// What the job's stages need of Windows: child processes, files, probes and
// the console session. The Win32 implementation lives at the edge (app/); the
// tests drive the stages through a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/wim_file.h"
#include "util/own_folder.h"
#include "util/text.h"

namespace job {

using text::Text;
using WindowId = uintptr_t;

// What a captured run printed and how it ended.
struct RunResult {
  Text output;
  bool started = false;   // false when the interpreter could not be started
  uint32_t exitCode = 0;  // the interpreter's, which cmd /c takes from its command
};

// Something a run made outside its protected folders, and its identity.
struct MadeEntry {
  Text path;
  Text id;  // volume serial and file index, as fs::EntryState has it
};

// What must not change of a file the run appends to while it works.
struct FileFacts {
  Text id;  // as fs::EntryState has it
  int64_t size = 0;
  uint64_t lastWrite = 0;  // FILETIME
  bool operator==(const FileFacts& o) const {
    return id == o.id && size == o.size && lastWrite == o.lastWrite;
  }
};

enum class SessionTool { NotStarted, Running, Ended };
// What became of the program the console session's interpreter started.
struct SessionToolState {
  SessionTool state = SessionTool::NotStarted;
  // Once ended while the interpreter still ran: its exit code, read from its
  // own process (the code cmd.exe's %ERRORLEVEL% takes).
  std::optional<uint32_t> exitCode = std::nullopt;
};

// A variable of the console session's interpreter, set in its environment
// when it starts.
struct SessionVariable {
  Text name;
  Text value;
  bool operator==(const SessionVariable& o) const { return name == o.name && value == o.value; }
};

class System {
 public:
  virtual ~System() = default;

  // Runs commandLine hidden through the system's cmd.exe (by its full path,
  // /d /c), dispatching window messages while
  // it waits, and returns all it printed to stdout and stderr and its exit code.
  virtual RunResult runCaptured(const Text& commandLine) = 0;
  // One program by its full path, captured the same way but started
  // directly, without cmd.exe. A stand-in system may take it as the line
  // "program arguments" through runCaptured.
  virtual RunResult runProgram(const Text& program, const Text& arguments) {
    return runCaptured(program + " " + arguments);
  }
  // Ends the captured runs in progress (the interpreter and all it started);
  // each then returns.
  virtual void cancelCapturedRuns() = 0;

  // Drive letters. A letter counts as in use when the root of its drive
  // answers (a volume is there to be read), or when the system knows a drive
  // of that letter at all. Asking changes nothing: the current folder stays.
  virtual bool driveRootAnswers(const Text& letterColon) = 0;
  virtual bool driveLetterTaken(const Text& letterColon) = 0;
  // A volume of this root ("J:\\") that the system counts as a fixed drive.
  virtual bool isFixedDrive(const Text& root) = 0;

  // Files.
  // The folders it made, shortest first (none when all stood already).
  virtual std::vector<Text> createDirectoryChain(const Text& path) = 0;
  virtual Text qualifyPath(const Text& path) = 0;
  virtual void deleteFile(const Text& path) = 0;
  // A file a tool runs or reads (DiskPart's script, the lister): made anew,
  // checked and held read-only until released, so that nobody changes it
  // before the tool has used it. False when it cannot be made so.
  virtual bool writeToolFile(const Text& path, const Text& bytes) = 0;
  virtual bool writeListerPayload(const Text& path) = 0;
  virtual void releaseToolFile(const Text& path) = 0;
  // A log written anew, never through a link in its place; false when it
  // could not be written.
  virtual bool writeLog(const Text& path, const Text& bytes) = 0;
  virtual int64_t fileSize(const Text& path) = 0;
  // Bytes free to this user on the volume of root ("D:\\"); -1 when unknown.
  virtual int64_t freeBytes(const Text& root) = 0;
  // A file of a restored volume (relative to its root "J:\\"), read whole: every
  // folder on the way is opened without following a link and held while the
  // file is read, and the file is no link either. nullopt when absent, a
  // link, unreadable or over maxBytes.
  virtual std::optional<std::string> readVolumeFile(const Text& root, const Text& relative,
                                                    size_t maxBytes) = 0;
  // A folder of a restored volume, reached the same way.
  virtual bool volumeFolderExists(const Text& root, const Text& relative) = 0;
  // The volume of root keeps access rights (NTFS, not FAT).
  virtual bool keepsAccessRights(const Text& root) = 0;
  // The file system's name of the volume of root ("NTFS", "FAT32"); empty
  // when it cannot be read.
  virtual Text fileSystemName(const Text& root) = 0;
  // Whether what stands at path (a folder, a drive's root) is compressed;
  // nothing when nothing stands there or it cannot be read.
  virtual std::optional<bool> isCompressed(const Text& path) = 0;
  // The label of the volume of root; nothing when it cannot be read.
  virtual std::optional<Text> volumeLabel(const Text& root) = 0;
  // The number of the disk (PhysicalDriveN) that holds the volume of root;
  // nothing where the system cannot tell (a volume of several disks, a
  // system without the query).
  virtual std::optional<uint32_t> volumeDiskNumber(const Text& root) = 0;
  // The number of the disk the attached VHD file is; nothing where the
  // system cannot tell (no virtual disk service: XP, Wine).
  virtual std::optional<uint32_t> vhdDiskNumber(const Text& vhdPath) = 0;
  // A number no other job on this system has had: the process and the time.
  virtual uint64_t uniqueNumber() = 0;
  virtual bool fileExists(const Text& path) = 0;
  // The FileVersion of a program's version resource; empty without one.
  virtual Text fileVersion(const Text& path) = 0;
  // Up to count bytes from the start of the file; empty when it cannot be read.
  virtual Text fileHead(const Text& path, size_t count) = 0;
  virtual Text systemDriveRoot() = 0;
  virtual std::vector<Text> fixedDrives() = 0;  // "C:", "D:"... in letter order

  // Folders for the VHD, by handles that do not follow links. What stands at
  // a path is opened and held (nobody renames or deletes it meanwhile) until
  // released or removed.
  virtual fs::EntryState holdEntry(const Text& path) = 0;
  // A new folder with the protected descriptor, held; its state, or Absent
  // when anything stands at path or it cannot be made.
  virtual fs::EntryState createOwnFolder(const Text& path) = 0;
  // Deletes a held entry, a folder only when it is empty; released either way.
  virtual bool removeEntry(const Text& path) = 0;
  virtual void releaseEntry(const Text& path) = 0;
  // The ids of VHD folders the program made that may still stand, kept where
  // only administrators can write: a killed run leaves them for the next.
  virtual std::vector<Text> recordedFolderIds() = 0;
  virtual void recordFolderIds(const std::vector<Text>& ids) = 0;
  // Renames the file at path, when its id is still id, to newPath, which
  // must be free (nothing there is ever replaced); never through a link.
  virtual bool moveEntry(const Text& path, const Text& newPath, const Text& id) = 0;
  // What the run made outside its protected folders, kept where only
  // administrators can write, until it is gone.
  virtual std::vector<MadeEntry> recordedMadeEntries() = 0;
  virtual void recordMadeEntries(const std::vector<MadeEntry>& entries) = 0;

  // Appending to an output that exists.
  // Its facts, read without following a link; nullopt when no file stands there.
  virtual std::optional<FileFacts> fileFacts(const Text& path) = 0;
  // Opens the file and holds it until released: others may read it, never
  // write, rename or delete it. Its facts, read through the held handle;
  // nullopt when it cannot be opened so.
  virtual std::optional<FileFacts> holdUnshared(const Text& path) = 0;
  virtual void releaseUnshared(const Text& path) = 0;
  // A new empty file (CREATE_NEW: nothing standing there, a link neither, is
  // ever opened).
  virtual bool createNewFile(const Text& path) = 0;
  // Copies the data of from into to, a file createNewFile made.
  virtual bool copyFileData(const Text& from, const Text& to) = 0;
  // The header and images of a WIM file; nullopt when it is none or unreadable.
  virtual std::optional<WimFacts> wimFacts(const Text& path) = 0;
  // Puts replacement in original's place (ReplaceFile): the file keeps
  // original's rights, attributes and streams; replacement's name is gone.
  virtual bool replaceFile(const Text& original, const Text& replacement) = 0;

  // Probes. Processes are this job's own, known by the handles it holds,
  // never found by their names: another program's Ghost or DISM changes
  // nothing.
  // Ids of the processes the captured runs in progress hold (the
  // interpreter, the program it runs and that program's children).
  virtual std::vector<uint32_t> capturedRunProcessIds() = 0;
  virtual std::vector<WindowId> windowsOfProcess(uint32_t processId) = 0;
  virtual Text windowClassName(WindowId window) = 0;
  virtual Text windowText(WindowId window) = 0;
  virtual void minimiseWindow(WindowId window) = 0;

  // The console session, its sink being the progress window's collector. A
  // session that starts gets the variables in its interpreter's environment
  // (one that runs already keeps its own).
  virtual uint32_t startSession(const std::vector<SessionVariable>& variables) = 0;
  virtual int32_t sendLine(const Text& line) = 0;
  virtual bool startReader() = 0;
  virtual bool stopSession() = 0;
  // What became of the program that the session's interpreter started from
  // program, the path a typed line begins with. Once the reader runs, the end
  // of a process of the session and output reaching the sink are news to the
  // progress window (JobStages::sessionNews), which need not wait for a tick.
  virtual SessionToolState sessionTool(const Text& program) = 0;

  // The two path fields of the main window (the report measures their files).
  virtual Text ghoFieldText() = 0;
  virtual Text outputFieldText() = 0;
};

}  // namespace job
