#include "app/system_win.h"

#include "app/startup_win.h"
#include "payload/payload.h"
#include "proc/captured_run.h"
#include "proc/console_session.h"
#include "proc/probes.h"
#include "util/fs.h"
#include "util/handle_win.h"

namespace app {

job::RunResult WindowsSystem::runCaptured(const Text& commandLine) {
  const proc::CapturedRun run = proc::runCapturedWithExitCode(commandLine, "");
  job::RunResult r;
  r.output = run.output;
  r.started = run.started;
  r.exitCode = run.exitCode;
  return r;
}

void WindowsSystem::cancelCapturedRuns() { proc::cancelCapturedRun(); }

bool WindowsSystem::driveRootAnswers(const Text& letterColon) {
  // What SetCurrentDirectoryA("J:") would find out, without moving there: a
  // current folder on the drive made a cmd.exe there the one a bare name
  // ran, and kept a cache volume from going away at its detach.
  const DWORD attributes = GetFileAttributesA((letterColon + "\\").c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WindowsSystem::driveLetterTaken(const Text& letterColon) {
  // Not GetLogicalDrives: under Wine it keeps a detached letter for the rest
  // of the process. An unknown type (0) counts as taken.
  return GetDriveTypeA((letterColon + "\\").c_str()) != DRIVE_NO_ROOT_DIR;
}

bool WindowsSystem::isFixedDrive(const Text& root) {
  return GetDriveTypeA(root.c_str()) == DRIVE_FIXED;
}

bool WindowsSystem::fileExists(const Text& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Text WindowsSystem::fileVersion(const Text& path) { return app::fileVersionText(path); }

Text WindowsSystem::fileHead(const Text& path, size_t count) {
  // ImageX may still hold the file; share everything.
  win::AutoHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Text();
  Text head(count, '\0');
  DWORD got = 0;
  if (!ReadFile(file.get(), &head[0], static_cast<DWORD>(count), &got, nullptr)) return Text();
  head.resize(got);
  return head;
}

void WindowsSystem::createDirectoryChain(const Text& path) {
  Text p = path;
  fs::createDirectoryChain(p);
}

Text WindowsSystem::qualifyPath(const Text& path) { return fs::qualifyPath(path); }

void WindowsSystem::writeWholeFile(const Text& path, const Text& bytes) {
  fs::writeWholeFile(path, bytes);
}

void WindowsSystem::deleteFile(const Text& path) { fs::deleteFile(path); }

void WindowsSystem::writeListerPayload(const Text& path) {
  payload::writeProgramPayload(payload::ListerPayload(), path);
}

int64_t WindowsSystem::fileSize(const Text& path) { return proc::fileSize(path); }

int64_t WindowsSystem::freeBytes(const Text& root) { return fs::freeBytes(root); }

Text WindowsSystem::systemDriveRoot() { return app::systemDriveRoot(); }

uint32_t WindowsSystem::findProcessId(const Text& imageName) {
  return proc::findProcessId(imageName);
}

bool WindowsSystem::isProcessRunning(const Text& imageName, bool caseSensitive) {
  return proc::isProcessRunning(imageName, caseSensitive);
}

std::vector<job::WindowId> WindowsSystem::windowsOfProcess(uint32_t processId) {
  std::vector<job::WindowId> ids;
  for (HWND w : proc::windowsOfProcess(processId))
    ids.push_back(reinterpret_cast<job::WindowId>(w));
  return ids;
}

Text WindowsSystem::windowClassName(job::WindowId window) {
  return proc::windowClassName(reinterpret_cast<HWND>(window));
}

Text WindowsSystem::windowText(job::WindowId window) {
  return proc::windowText(reinterpret_cast<HWND>(window));
}

void WindowsSystem::minimiseWindow(job::WindowId window) {
  CloseWindow(reinterpret_cast<HWND>(window));  // CloseWindow minimises; it closes nothing
}

uint32_t WindowsSystem::startSession() { return proc::startSession(); }

int32_t WindowsSystem::sendLine(const Text& line) { return proc::sendLine(line); }

bool WindowsSystem::startReader() {
  return proc::startReader(hooks_.sinkWindow(), hooks_.sinkControl());
}

bool WindowsSystem::stopSession() { return proc::stopSession(); }

Text WindowsSystem::ghoFieldText() { return hooks_.ghoField(); }

Text WindowsSystem::outputFieldText() { return hooks_.outputField(); }

}  // namespace app
