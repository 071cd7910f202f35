// The job's view of Windows: child processes, files, probes and the console
// session, over proc/ and util/.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>

#include "job/system.h"
#include "util/own_fs_win.h"

namespace app {

using text::Text;

struct WindowsSystemHooks {
  std::function<HWND()> sinkWindow;         // the progress window
  std::function<int()> sinkControl;         // the id of its collector 编辑框2
  std::function<text::Text()> ghoField;     // MainWindow 编辑框1
  std::function<text::Text()> outputField;  // MainWindow 编辑框2
};

// Volume facts by GetVolumeInformationW of a root ("J:\\"); the texts in the
// ANSI code page.
struct VolumeFacts {
  bool read = false;
  Text label;
  Text fileSystem;
};
VolumeFacts volumeFactsOf(const Text& root);
// FILE_ATTRIBUTE_COMPRESSED of what stands at path; nothing when nothing does.
std::optional<bool> compressedAt(const Text& path);

class WindowsSystem : public job::System {
 public:
  explicit WindowsSystem(WindowsSystemHooks hooks) : hooks_(std::move(hooks)) {}

  job::RunResult runCaptured(const Text& commandLine) override;
  job::RunResult runProgram(const Text& program, const Text& arguments) override;
  void cancelCapturedRuns() override;
  bool driveRootAnswers(const Text& letterColon) override;
  bool driveLetterTaken(const Text& letterColon) override;
  bool isFixedDrive(const Text& root) override;
  bool fileExists(const Text& path) override;
  Text fileVersion(const Text& path) override;
  Text fileHead(const Text& path, size_t count) override;
  std::vector<Text> createDirectoryChain(const Text& path) override;
  Text qualifyPath(const Text& path) override;
  void deleteFile(const Text& path) override;
  bool writeToolFile(const Text& path, const Text& bytes) override;
  bool writeListerPayload(const Text& path) override;
  void releaseToolFile(const Text& path) override;
  bool writeLog(const Text& path, const Text& bytes) override;
  int64_t fileSize(const Text& path) override;
  int64_t freeBytes(const Text& root) override;
  bool keepsAccessRights(const Text& root) override;
  std::optional<std::string> readVolumeFile(const Text& root, const Text& relative,
                                            size_t maxBytes) override;
  bool volumeFolderExists(const Text& root, const Text& relative) override;
  Text fileSystemName(const Text& root) override;
  std::optional<bool> isCompressed(const Text& path) override;
  std::optional<Text> volumeLabel(const Text& root) override;
  std::optional<uint32_t> volumeDiskNumber(const Text& root) override;
  std::optional<uint32_t> vhdDiskNumber(const Text& vhdPath) override;
  uint64_t uniqueNumber() override;
  Text systemDriveRoot() override;
  std::vector<Text> fixedDrives() override;
  fs::EntryState holdEntry(const Text& path) override;
  fs::EntryState createOwnFolder(const Text& path) override;
  bool removeEntry(const Text& path) override;
  void releaseEntry(const Text& path) override;
  std::vector<Text> recordedFolderIds() override;
  void recordFolderIds(const std::vector<Text>& ids) override;
  bool moveEntry(const Text& path, const Text& newPath, const Text& id) override;
  std::vector<job::MadeEntry> recordedMadeEntries() override;
  void recordMadeEntries(const std::vector<job::MadeEntry>& entries) override;
  std::optional<job::FileFacts> fileFacts(const Text& path) override;
  std::optional<job::FileFacts> holdUnshared(const Text& path) override;
  void releaseUnshared(const Text& path) override;
  bool createNewFile(const Text& path) override;
  bool copyFileData(const Text& from, const Text& to) override;
  std::optional<job::WimFacts> wimFacts(const Text& path) override;
  bool replaceFile(const Text& original, const Text& replacement) override;
  std::vector<uint32_t> capturedRunProcessIds() override;
  std::vector<job::WindowId> windowsOfProcess(uint32_t processId) override;
  Text windowClassName(job::WindowId window) override;
  Text windowText(job::WindowId window) override;
  void minimiseWindow(job::WindowId window) override;
  uint32_t startSession(const std::vector<job::SessionVariable>& variables) override;
  int32_t sendLine(const Text& line) override;
  bool startReader() override;
  bool stopSession() override;
  job::SessionToolState sessionTool(const Text& program) override;
  Text ghoFieldText() override;
  Text outputFieldText() override;

 private:
  WindowsSystemHooks hooks_;
  // By upper-case path: the tool files until their tool has run, the VHD's
  // folders until the VHD has gone.
  std::map<Text, win::AutoHandle> toolFiles_;
  std::map<Text, fs::HeldEntry> entries_;
  // By upper-case path: an original appended to, held from its copy to the
  // swap; a copy, from its creation until its data is in.
  std::map<Text, win::AutoHandle> unshared_;
  std::map<Text, win::AutoHandle> newFiles_;
};

}  // namespace app
