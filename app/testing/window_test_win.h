// Helpers for the window tests: message pumping, screen captures, PNG files,
// a recording message box and a fake of what the job needs of Windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/ui_win.h"
#include "job/system.h"
#include "job/tool_commands.h"

namespace app {
class ProgressWindow;
}

namespace app::testing {

// The texts and fill of a capture at 42 % with a long output path, as the
// screenshots show them.
void showSampleProgress(ProgressWindow& window);

// Dispatches messages for about ms milliseconds. A quit request is dropped.
void pump(int ms);
// Dispatches messages until done() holds or timeoutMs passes; done()'s result.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

// Pixels of a screen area, top-down, 0x00RRGGBB.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  COLORREF at(int x, int y) const;
};
Capture captureScreen(const RECT& area);
Capture captureWindow(HWND hwnd);  // the window's area as it stands on the screen
// Writes the capture as a PNG file name into the screenshot directory; the path.
std::string saveScreenshot(const Capture& c, const std::string& name);

// Window rectangle relative to the top-level window's top-left corner.
RECT rectInWindow(HWND control);

// Message boxes the windows showed, and what the fake answers.
struct ShownMessage {
  HWND owner;
  std::string text;
  std::string title;
  UINT style;
};
extern std::vector<ShownMessage> shownMessages;
extern int messageAnswer;  // IDOK, IDYES, IDNO...
// Called while a box would be shown (for example to look at the windows).
extern std::function<void(const ShownMessage&)> onMessage;
int WINAPI recordingMessageBox(HWND owner, LPCWSTR message, LPCWSTR title, UINT style);
UiHooks recordingHooks();

// What the job needs of Windows, faked: every call is logged; the Ghost run
// answers ghostOutput and ghostExitCode, the lister names the cache volume;
// the capture's line writes captureText into the open progress window's
// collector, the exit-code line appends imagexExitCode as cmd.exe would; ImageX
// runs for imagexTicks probes and leaves a WIM of 3 MB.
struct FakeSystem : job::System {
  std::vector<std::string> log;
  std::string ghostOutput;
  uint32_t ghostExitCode = 0;
  std::string captureText;
  int imagexExitCode = 0;
  int imagexTicks = 1;
  // ImageX's own exit code is read at its end; else cmd.exe is asked.
  bool toolExitCodeKnown = false;
  bool outputWritten = true;
  bool sessionStarts = true;
  std::vector<job::SessionVariable> sessionVariables;  // the last start's
  std::function<void(const std::string& commandLine)> onRun;
  std::function<void(const std::string& line)> onSend;
  std::function<void()> onToolProbe;  // each look at the session's tool

  job::RunResult runCaptured(const Text& commandLine) override;
  void cancelCapturedRuns() override { log.push_back("cancel runs"); }
  bool driveRootAnswers(const Text&) override { return false; }
  bool driveLetterTaken(const Text&) override { return false; }
  bool isFixedDrive(const Text&) override { return true; }
  bool fileExists(const Text&) override;
  std::string dismVersion = "10.0.19041.1";
  Text fileVersion(const Text&) override { return dismVersion; }
  Text fileHead(const Text&, size_t) override { return Text("MSWIM\0\0\0", 8); }
  std::vector<Text> createDirectoryChain(const Text& p) override {
    log.push_back("mkdir " + p);
    return {};
  }
  Text qualifyPath(const Text& p) override { return p; }
  void deleteFile(const Text& p) override { log.push_back("delete " + p); }
  bool writeToolFile(const Text& p, const Text&) override {
    log.push_back("write " + p);
    return true;
  }
  bool writeListerPayload(const Text&) override { return true; }
  void releaseToolFile(const Text&) override {}
  bool writeLog(const Text& p, const Text&) override {
    log.push_back("write " + p);
    return true;
  }
  int64_t fileSize(const Text&) override { return 3 * 1048576; }
  int64_t hostFree = 20LL << 30;
  int64_t freeBytes(const Text&) override { return hostFree; }
  bool keepsAccessRights(const Text&) override { return true; }
  std::optional<std::string> readVolumeFile(const Text&, const Text&, size_t) override {
    return std::nullopt;
  }
  bool volumeFolderExists(const Text&, const Text&) override { return false; }
  Text fileSystemName(const Text&) override { return "NTFS"; }
  std::optional<bool> isCompressed(const Text&) override { return false; }
  // The label the creation script gives, as the volume and the lister have it.
  std::optional<Text> volumeLabel(const Text&) override {
    return job::cacheVolumeLabel(uniqueNumber());
  }
  std::optional<uint32_t> volumeDiskNumber(const Text&) override { return 1u; }
  std::optional<uint32_t> vhdDiskNumber(const Text&) override { return 1u; }
  uint64_t uniqueNumber() override { return 0x1234; }
  Text systemDriveRoot() override { return "C:\\"; }
  // No VHD folder stands anywhere; the job's own is made.
  std::vector<Text> fixedDrives() override { return {"C:", "D:"}; }
  // The only file it knows is ImageX's.
  fs::EntryState holdEntry(const Text& path) override;
  fs::EntryState createOwnFolder(const Text&) override {
    return {fs::EntryKind::Folder, fs::protectedFolderSddl(), "1-1"};
  }
  bool removeEntry(const Text& path) override {
    if (fileExists(path)) log.push_back("remove " + path);
    return true;
  }
  void releaseEntry(const Text&) override {}
  std::vector<Text> recordedFolderIds() override { return {}; }
  void recordFolderIds(const std::vector<Text>&) override {}
  Text movedTo;
  bool moveEntry(const Text& path, const Text& newPath, const Text& id) override;
  std::vector<job::MadeEntry> recordedMadeEntries() override { return {}; }
  void recordMadeEntries(const std::vector<job::MadeEntry>&) override {}
  // The window tests append to nothing.
  std::optional<job::FileFacts> fileFacts(const Text&) override { return std::nullopt; }
  std::optional<job::FileFacts> holdUnshared(const Text&) override { return std::nullopt; }
  void releaseUnshared(const Text&) override {}
  bool createNewFile(const Text&) override { return false; }
  bool copyFileData(const Text&, const Text&) override { return false; }
  std::optional<job::WimFacts> wimFacts(const Text&) override { return std::nullopt; }
  bool replaceFile(const Text&, const Text&) override { return false; }
  std::vector<uint32_t> capturedRunProcessIds() override { return {}; }
  std::vector<job::WindowId> windowsOfProcess(uint32_t) override { return {}; }
  Text windowClassName(job::WindowId) override { return ""; }
  Text windowText(job::WindowId) override { return ""; }
  void minimiseWindow(job::WindowId) override {}
  uint32_t startSession(const std::vector<job::SessionVariable>& variables) override {
    sessionVariables = variables;
    return sessionStarts ? 1 : 0;
  }
  int32_t sendLine(const Text& line) override;
  bool startReader() override { return true; }
  bool stopSession() override { return true; }
  job::SessionToolState sessionTool(const Text& program) override;
  Text ghoFieldText() override;
  Text outputFieldText() override;
};

}  // namespace app::testing
