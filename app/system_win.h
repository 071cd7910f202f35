// The job's view of Windows: child processes, files, probes and the console
// session, over proc/ and util/.
#pragma once

#include <windows.h>

#include <functional>
#include <map>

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

class WindowsSystem : public job::System {
 public:
  explicit WindowsSystem(WindowsSystemHooks hooks) : hooks_(std::move(hooks)) {}

  job::RunResult runCaptured(const Text& commandLine) override;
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
};

}  // namespace app
