#include "app/system_win.h"

#include <virtdisk.h>
#include <winioctl.h>

#include <algorithm>
#include <string>

#include "app/append_files_win.h"
#include "app/startup_win.h"
#include "job/disk_names.h"
#include "job/made_entries.h"
#include "job/tool_output.h"
#include "payload/payload.h"
#include "proc/captured_run.h"
#include "proc/console_session.h"
#include "proc/probes.h"
#include "util/fs.h"
#include "util/handle_win.h"
#include "util/system_library_win.h"
#include "util/text_code_win.h"

namespace app {

namespace {

std::wstring wideOf(const Text& t) {
  const int n = MultiByteToWideChar(CP_ACP, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, t.data(), static_cast<int>(t.size()), &w[0], n);
  return w;
}

Text ansiOf(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return Text();
  Text t(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, -1, &t[0], n, nullptr, nullptr);
  t.resize(static_cast<size_t>(n - 1));
  return t;
}

}  // namespace

VolumeFacts volumeFactsOf(const Text& root) {
  // MAX_PATH + 1 each, as the documentation asks; an NTFS label has at most 32.
  wchar_t label[MAX_PATH + 1] = {}, fileSystem[MAX_PATH + 1] = {};
  DWORD serial = 0, nameLength = 0, flags = 0;
  VolumeFacts facts;
  facts.read = GetVolumeInformationW(wideOf(root).c_str(), label, MAX_PATH + 1, &serial,
                                     &nameLength, &flags, fileSystem, MAX_PATH + 1) != 0;
  if (facts.read) {
    facts.label = ansiOf(label);
    facts.fileSystem = ansiOf(fileSystem);
  }
  return facts;
}

std::optional<bool> compressedAt(const Text& path) {
  const DWORD a = GetFileAttributesW(wideOf(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return (a & FILE_ATTRIBUTE_COMPRESSED) != 0;
}

job::RunResult WindowsSystem::runProgram(const Text& program, const Text& arguments) {
  const proc::CapturedRun run = proc::runProgramWithExitCode(program, arguments);
  job::RunResult r;
  r.output = run.output;
  r.started = run.started;
  r.exitCode = run.exitCode;
  return r;
}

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

Text WindowsSystem::fileSystemName(const Text& root) { return volumeFactsOf(root).fileSystem; }

std::optional<bool> WindowsSystem::isCompressed(const Text& path) { return compressedAt(path); }

std::optional<Text> WindowsSystem::volumeLabel(const Text& root) {
  const VolumeFacts facts = volumeFactsOf(root);
  if (!facts.read) return std::nullopt;
  return facts.label;
}

std::optional<uint32_t> WindowsSystem::volumeDiskNumber(const Text& root) {
  // Wine answers for a drive that is a Unix folder with device 0, whatever
  // the stand-in DiskPart attached: with the stand-ins the system cannot tell.
  if (payload::carriesStandIns()) return std::nullopt;
  // No access asked: the query needs none, and a volume Ghost is about to
  // write must not be held open for reading meanwhile.
  const std::wstring device = L"\\\\.\\" + wideOf(text::left(root, 2));
  win::AutoHandle volume(CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!volume) return std::nullopt;
  STORAGE_DEVICE_NUMBER number = {};
  DWORD returned = 0;
  // A volume of several disks fails here; so does Wine's volume of a folder.
  if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                       sizeof number, &returned, nullptr) ||
      returned < sizeof number || number.DeviceType != FILE_DEVICE_DISK) {
    return std::nullopt;
  }
  return number.DeviceNumber;
}

std::optional<uint32_t> WindowsSystem::vhdDiskNumber(const Text& vhdPath) {
  // virtdisk.dll from Windows 7 on; no KnownDLL, so by its full path.
  const win::SystemLibrary virtdisk("virtdisk.dll");
  const auto open = virtdisk.function<decltype(&OpenVirtualDisk)>("OpenVirtualDisk");
  const auto physicalPath =
      virtdisk.function<decltype(&GetVirtualDiskPhysicalPath)>("GetVirtualDiskPhysicalPath");
  if (!open || !physicalPath) return std::nullopt;
  // VIRTUAL_STORAGE_TYPE_VENDOR_MICROSOFT, which mingw's header lacks.
  VIRTUAL_STORAGE_TYPE type = {
      VIRTUAL_STORAGE_TYPE_DEVICE_VHD,
      {0xec984aec, 0xa0f9, 0x47e9, {0x90, 0x1f, 0x71, 0x41, 0x5a, 0x66, 0x34, 0x5b}}};
  HANDLE opened = nullptr;
  // GET_INFO only: the disk stays attached and in use by nobody else.
  if (open(&type, wideOf(vhdPath).c_str(), VIRTUAL_DISK_ACCESS_GET_INFO,
           OPEN_VIRTUAL_DISK_FLAG_NONE, nullptr, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const win::AutoHandle disk(opened);
  wchar_t path[MAX_PATH] = {};
  ULONG bytes = sizeof path;
  // Fails for a VHD that is not attached.
  if (physicalPath(disk.get(), &bytes, path) != ERROR_SUCCESS) return std::nullopt;
  return job::physicalDriveNumber(ansiOf(path));
}

uint64_t WindowsSystem::uniqueNumber() {
  // The process id, unique among running processes, and the time in ms:
  // two jobs of one process differ by it.
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (static_cast<uint64_t>(GetCurrentProcessId()) << 32) |
         static_cast<uint32_t>(ticks / 10000);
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

std::optional<job::FileFacts> WindowsSystem::fileFacts(const Text& path) {
  return fileFactsAt(path);
}

std::optional<job::FileFacts> WindowsSystem::holdUnshared(const Text& path) {
  win::AutoHandle held = openUnshared(path);
  const std::optional<job::FileFacts> facts = held ? factsOf(held.get()) : std::nullopt;
  if (!facts) return std::nullopt;
  unshared_[text::upper(path)] = std::move(held);
  return facts;
}

void WindowsSystem::releaseUnshared(const Text& path) { unshared_.erase(text::upper(path)); }

bool WindowsSystem::createNewFile(const Text& path) {
  win::AutoHandle made = createNew(path);
  if (!made) return false;
  newFiles_[text::upper(path)] = std::move(made);
  return true;
}

bool WindowsSystem::copyFileData(const Text& from, const Text& to) {
  auto made = newFiles_.find(text::upper(to));
  if (made == newFiles_.end()) return false;
  const bool copied = copyData(from, made->second.get());
  newFiles_.erase(made);  // ImageX or DISM opens it next
  return copied;
}

std::optional<job::WimFacts> WindowsSystem::wimFacts(const Text& path) { return wimFactsAt(path); }

bool WindowsSystem::replaceFile(const Text& original, const Text& replacement) {
  return replaceWith(original, replacement);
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
