#include "app/system_win.h"

#include "app/startup_win.h"
#include "payload/payload.h"
#include "proc/captured_run.h"
#include "proc/console_session.h"
#include "proc/probes.h"
#include "util/fs.h"

namespace app {

Text WindowsSystem::runCaptured(const Text& commandLine) {
  return proc::runCaptured(commandLine, "");
}

bool WindowsSystem::enterDrive(const Text& letterColon) {
  // Changes the process's current directory when it succeeds; the last drive
  // entered stays current.
  return SetCurrentDirectoryA(letterColon.c_str()) != 0;
}

bool WindowsSystem::driveLetterTaken(const Text& letterColon) {
  // Not GetLogicalDrives: under Wine it keeps a detached letter for the rest
  // of the process. An unknown type (0) counts as taken.
  return GetDriveTypeA((letterColon + "\\").c_str()) != DRIVE_NO_ROOT_DIR;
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
