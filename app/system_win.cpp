#include "app/system_win.h"

#include <algorithm>
#include <string>

#include "app/startup_win.h"
#include "job/disk_names.h"
#include "job/made_entries.h"
#include "payload/payload.h"
#include "proc/captured_run.h"
#include "proc/console_session.h"
#include "proc/probes.h"
#include "util/fs.h"
#include "util/handle_win.h"
#include "util/text_code_win.h"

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
  const DWORD attributes = GetFileAttributesW(text::wide((letterColon + "\\")).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WindowsSystem::driveLetterTaken(const Text& letterColon) {
  // Not GetLogicalDrives: under Wine it keeps a detached letter for the rest
  // of the process. An unknown type (0) counts as taken.
  return GetDriveTypeW(text::wide((letterColon + "\\")).c_str()) != DRIVE_NO_ROOT_DIR;
}

bool WindowsSystem::isFixedDrive(const Text& root) {
  return GetDriveTypeW(text::wide(root).c_str()) == DRIVE_FIXED;
}

bool WindowsSystem::fileExists(const Text& path) {
  const DWORD attributes = GetFileAttributesW(text::wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The folders of root + parts, each opened without following a link and held
// (nobody renames or swaps them meanwhile) in held; false at a link, a file or
// anything unreadable on the way. root ends in a backslash.
bool holdFolders(const Text& root, const std::vector<Text>& parts, size_t count,
                 std::vector<fs::HeldEntry>& held) {
  Text path = root;
  for (size_t i = 0; i < count; ++i) {
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return false;
    path += parts[i];
    held.push_back(fs::openEntry(path));
    if (!held.back().held() || held.back().state().kind != fs::EntryKind::Folder) return false;
    path += "\\";
  }
  return true;
}

}  // namespace

std::optional<std::string> WindowsSystem::readVolumeFile(const Text& root, const Text& relative,
                                                         size_t maxBytes) {
  const std::vector<Text> parts = text::split(relative, "\\");
  std::vector<fs::HeldEntry> held;
  if (parts.empty() || !holdFolders(root, parts, parts.size() - 1, held)) return std::nullopt;
  const Text path = root + relative;
  win::AutoHandle file(CreateFileW(text::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return std::nullopt;
  }
  const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > maxBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD got = 0;
    if (!ReadFile(file.get(), &bytes[done], chunk, &got, nullptr) || got == 0) return std::nullopt;
    done += got;
  }
  return bytes;
}

bool WindowsSystem::volumeFolderExists(const Text& root, const Text& relative) {
  const std::vector<Text> parts = text::split(relative, "\\");
  std::vector<fs::HeldEntry> held;
  return !parts.empty() && holdFolders(root, parts, parts.size(), held);
}

Text WindowsSystem::fileVersion(const Text& path) { return app::fileVersionText(path); }

Text WindowsSystem::fileHead(const Text& path, size_t count) {
  // ImageX may still hold the file; share everything.
  win::AutoHandle file(CreateFileW(text::wide(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Text();
  Text head(count, '\0');
  DWORD got = 0;
  if (!ReadFile(file.get(), &head[0], static_cast<DWORD>(count), &got, nullptr)) return Text();
  head.resize(got);
  return head;
}

std::vector<Text> WindowsSystem::createDirectoryChain(const Text& path) {
  Text p = path;
  std::vector<Text> made;
  fs::createDirectoryChain(p, std::nullopt, &made);
  return made;
}

Text WindowsSystem::qualifyPath(const Text& path) { return fs::qualifyPath(path); }

void WindowsSystem::deleteFile(const Text& path) { fs::deleteFile(path); }

bool WindowsSystem::writeToolFile(const Text& path, const Text& bytes) {
  win::AutoHandle& held = toolFiles_[text::upper(path)];
  held.reset();  // an earlier one of that name can go now
  held = fs::writeCheckedFile(path, bytes.data(), bytes.size());
  return held.valid();
}

bool WindowsSystem::writeListerPayload(const Text& path) {
  win::AutoHandle& held = toolFiles_[text::upper(path)];
  held.reset();
  held = payload::writeProgramPayload(payload::ListerPayload(), path);
  return held.valid();
}

void WindowsSystem::releaseToolFile(const Text& path) { toolFiles_.erase(text::upper(path)); }

bool WindowsSystem::writeLog(const Text& path, const Text& bytes) {
  return fs::writeLog(path, bytes, false);
}

int64_t WindowsSystem::fileSize(const Text& path) { return proc::fileSize(path); }

int64_t WindowsSystem::freeBytes(const Text& root) { return fs::freeBytes(root); }

bool WindowsSystem::keepsAccessRights(const Text& root) {
  return fs::volumeKeepsAccessRights(root);
}

Text WindowsSystem::systemDriveRoot() { return app::systemDriveRoot(); }

std::vector<Text> WindowsSystem::fixedDrives() { return app::fixedDrives(); }

fs::EntryState WindowsSystem::holdEntry(const Text& path) {
  entries_.erase(text::upper(path));  // held already: it would refuse to open again
  fs::HeldEntry entry = fs::openEntry(path);
  const fs::EntryState state = entry.state();
  // Pinned: DiskPart and the system may open the folder without sharing
  // deletion while the VHD is made in it.
  if (fs::pinEntry(entry)) entries_[text::upper(path)] = std::move(entry);
  return state;
}

fs::EntryState WindowsSystem::createOwnFolder(const Text& path) {
  fs::HeldEntry made = fs::createProtectedFolder(path);
  const fs::EntryState state = made.state();
  if (!fs::pinEntry(made)) return fs::EntryState();
  entries_[text::upper(path)] = std::move(made);
  return state;
}

bool WindowsSystem::removeEntry(const Text& path) {
  auto held = entries_.find(text::upper(path));
  if (held == entries_.end()) return false;
  const bool removed = fs::removeEntry(held->second);
  entries_.erase(held);
  return removed;
}

void WindowsSystem::releaseEntry(const Text& path) { entries_.erase(text::upper(path)); }

namespace {

// The record key's values are REG_SZ, written and read wide: a path there
// survives any code page, and a version that reads them through the A calls
// under 936 gets the same bytes.
std::wstring recordKeyName() { return text::wide(job::VHD_FOLDER_RECORD_KEY); }

// A value of the program's record key; empty when absent or unreadable.
Text recordValue(const char* name) {
  win::AutoRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, recordKeyName().c_str(), 0, KEY_QUERY_VALUE,
                    key.receive()) != ERROR_SUCCESS) {
    return Text();
  }
  const std::wstring valueName = text::wide(name);
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ || size > (1u << 20)) {
    return Text();
  }
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(&buffer[0]), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return Text();
  }
  // Not always NUL-ended: up to the first NUL or the size read.
  buffer.resize(std::min<size_t>(size / sizeof(wchar_t), buffer.size()));
  const size_t end = buffer.find(L'\0');
  if (end != std::wstring::npos) buffer.resize(end);
  return text::narrow(buffer);
}

// An empty value is deleted.
void setRecordValue(const char* name, const Text& value) {
  win::AutoRegistryKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, recordKeyName().c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, key.receive(), nullptr) != ERROR_SUCCESS) {
    return;
  }
  const std::wstring valueName = text::wide(name);
  if (value.empty()) {
    RegDeleteValueW(key.get(), valueName.c_str());
    return;
  }
  const std::wstring w = text::wide(value);
  RegSetValueExW(key.get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                 static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::vector<Text> WindowsSystem::recordedFolderIds() {
  std::vector<Text> ids;
  for (const Text& id : text::split(recordValue(job::VHD_FOLDER_RECORD_VALUE), ";")) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

void WindowsSystem::recordFolderIds(const std::vector<Text>& ids) {
  Text joined;
  for (const Text& id : ids) joined += (joined.empty() ? "" : ";") + id;
  setRecordValue(job::VHD_FOLDER_RECORD_VALUE, joined);
}

bool WindowsSystem::moveEntry(const Text& path, const Text& newPath, const Text& id) {
  fs::HeldEntry entry = fs::openEntry(path);
  if (entry.state().kind != fs::EntryKind::File || entry.state().id != id) return false;
  return fs::moveEntry(entry, newPath);
}

std::vector<job::MadeEntry> WindowsSystem::recordedMadeEntries() {
  return job::madeEntriesOfRecord(recordValue(job::MADE_ENTRIES_RECORD_VALUE));
}

void WindowsSystem::recordMadeEntries(const std::vector<job::MadeEntry>& entries) {
  setRecordValue(job::MADE_ENTRIES_RECORD_VALUE, job::madeEntriesRecordText(entries));
}

std::vector<uint32_t> WindowsSystem::capturedRunProcessIds() {
  return proc::capturedRunProcessIds();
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

uint32_t WindowsSystem::startSession(const std::vector<job::SessionVariable>& variables) {
  proc::SessionVariables carried;
  for (const job::SessionVariable& v : variables) carried.emplace_back(v.name, v.value);
  return proc::startSession(carried);
}

int32_t WindowsSystem::sendLine(const Text& line) { return proc::sendLine(line); }

bool WindowsSystem::startReader() {
  return proc::startReader(hooks_.sinkWindow(), hooks_.sinkControl());
}

bool WindowsSystem::stopSession() { return proc::stopSession(); }

job::SessionToolState WindowsSystem::sessionTool(const Text& program) {
  const proc::ToolStatus status = proc::sessionTool(program);
  job::SessionToolState tool;
  if (status.state == proc::ToolState::Running) tool.state = job::SessionTool::Running;
  if (status.state == proc::ToolState::Ended) tool.state = job::SessionTool::Ended;
  if (status.exitCodeKnown) tool.exitCode = status.exitCode;
  return tool;
}

Text WindowsSystem::ghoFieldText() { return hooks_.ghoField(); }

Text WindowsSystem::outputFieldText() { return hooks_.outputField(); }

}  // namespace app
