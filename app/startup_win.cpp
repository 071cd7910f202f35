#include "app/startup_win.h"

#include <windows.h>

#include "app/system_win.h"
#include "job/disk_names.h"
#include "job/job_state.h"
#include "payload/payload.h"
#include "util/fs.h"
#include "util/handle_win.h"
#include "util/late_bound_win.h"
#include "util/own_fs_win.h"
#include "util/redirection_win.h"
#include "util/system_library_win.h"
#include "util/text_code_win.h"

namespace app {
namespace {

class SystemEnvironment : public job::EnvironmentProbe {
 public:
  bool fileExists(const Text& path) override {
    // A file, not a directory of that name. The tools are looked for in the
    // 64-bit System32, where the 64-bit cmd.exe finds them.
    const std::wstring wide = text::wide(path);
    const win::RedirectionOff off;
    const DWORD a = GetFileAttributesW(wide.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }
  Text fileVersionText(const Text& path) override { return app::fileVersionText(path); }
  std::vector<Text> fixedDrives() override { return app::fixedDrives(); }
  int64_t driveFreeKiB(const Text& d) override { return app::driveFreeKiB(d); }
  bool keepsAccessRights(const Text& d) override { return fs::volumeKeepsAccessRights(d + "\\"); }
  Text fileSystemName(const Text& d) override { return volumeFactsOf(d + "\\").fileSystem; }
  std::optional<bool> isCompressed(const Text& p) override { return compressedAt(p); }
  Text qualifyPath(const Text& p) override { return fs::qualifyPath(p); }
};

}  // namespace

Text systemDirectoryReported() {
  wchar_t buf[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
  return n > 0 && n < MAX_PATH + 1 ? text::narrow(buf, n) : Text();
}

Text systemDriveRoot() { return job::systemDriveRootOf(systemDirectoryReported()); }

std::vector<Text> fixedDrives() {
  std::vector<Text> drives;
  for (char c = 'A'; c <= 'Z'; ++c) {
    const Text d = Text(1, c) + ":";
    if (GetDriveTypeW(text::wide(d).c_str()) == DRIVE_FIXED) drives.push_back(d);
  }
  return drives;
}

int64_t driveFreeKiB(const Text& drive) {
  if (drive.empty()) return -1;
  char c = drive[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const int64_t free = fs::freeBytes(Text(1, c) + ":\\");
  return job::kiBOf(free >= 0, static_cast<uint64_t>(free));
}

Text fileVersionText(const Text& path) {
  // version.dll is no KnownDLL: imported, it would be looked for beside the
  // program first. Loaded before redirection goes off: off, the 64-bit one
  // would be found.
  const win::SystemLibrary version("version.dll");
  const auto sizeOf =
      version.function<decltype(&GetFileVersionInfoSizeW)>("GetFileVersionInfoSizeW");
  const auto infoOf = version.function<decltype(&GetFileVersionInfoW)>("GetFileVersionInfoW");
  const auto query = version.function<decltype(&VerQueryValueW)>("VerQueryValueW");
  if (!sizeOf || !infoOf || !query) return "";
  const std::wstring file = text::wide(path);
  std::string block;
  {
    // A system tool's own file, the 64-bit one on a 64-bit Windows. Only the
    // two reads run with redirection off: they map the file as data.
    const win::RedirectionOff off;
    DWORD ignored = 0;
    const DWORD size = sizeOf(file.c_str(), &ignored);
    if (size == 0) return "";
    block.assign(size, '\0');
    if (!infoOf(file.c_str(), 0, size, block.data())) return "";
  }
  std::wstring sub = L"040904E4";
  struct Translation {
    WORD language;
    WORD codePage;
  }* translations = nullptr;
  UINT len = 0;
  if (query(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
            &len) &&
      len >= sizeof(Translation)) {
    wchar_t hex[16];
    wsprintfW(hex, L"%04X%04X", translations[0].language, translations[0].codePage);
    sub = hex;
  }
  wchar_t* value = nullptr;
  const std::wstring key = L"\\StringFileInfo\\" + sub + L"\\FileVersion";
  if (!query(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) ||
      value == nullptr || len == 0)
    return "";
  // len counts characters, the closing NUL too.
  size_t n = 0;
  while (n < len && value[n] != L'\0') ++n;
  return text::narrow(value, n);
}

bool isSupportedSystem(const Text& root) {
  return job::isSupportedVersionText(fileVersionText(job::cmdPathOnRoot(root)));
}

Text vhdHostDrive() {
  std::vector<job::DriveSpace> drives;
  for (const Text& d : fixedDrives()) {
    drives.push_back({d, fs::volumeKeepsAccessRights(d + "\\") ? driveFreeKiB(d) : -1});
  }
  return job::vhdHostDriveOf(drives);
}

namespace {

// The work folder and the carried tools, held from the start to the end of
// the process: nobody renames the folder or changes a tool meanwhile.
struct WorkFolder {
  fs::HeldEntry folder;
  win::AutoHandle ghost;
  win::AutoHandle imagex;
};

WorkFolder& workFolder() {
  static WorkFolder held;
  return held;
}

// A folder moved aside goes when it held nothing but the program's own
// files, each deleted by name through its own handle; nothing inside is
// listed or descended into (anyone may have changed it). Anything else keeps
// it, as it was found, under its aside name. Under Wine, which keeps no
// descriptors, every start moves the last one's folder aside: this keeps
// them from piling up.
void clearAside(fs::HeldEntry& aside, const Text& asidePath) {
  for (const char* own : {job::GHOST_FILE_NAME, job::IMAGEX_FILE_NAME, job::LISTER_FILE_NAME,
                          job::DISKPART_SCRIPT_NAME}) {
    fs::HeldEntry file = fs::openEntry(asidePath + "\\" + own);
    if (file.state().kind == fs::EntryKind::File || file.state().kind == fs::EntryKind::Link) {
      fs::removeEntry(file);
    }
  }
  fs::removeEntry(aside);
}

bool moveAside(fs::HeldEntry& entry, const Text& path) {
  for (int number = 1; number < 100; ++number) {
    const Text aside = fs::asideNameOf(path, number);
    if (fs::exists(aside)) continue;
    if (!fs::moveEntry(entry, aside)) return false;
    if (entry.state().kind == fs::EntryKind::Folder) clearAside(entry, aside);
    entry.release();
    return true;
  }
  return false;
}

// The work folder, the program's own: trusted as it is only when it carries
// the protected descriptor; anything else in its place is moved aside (a link
// removed as a link) and a new folder made with that descriptor.
bool makeWorkFolder(const Text& path, fs::HeldEntry& held) {
  // A few rounds: something may take the name between two steps.
  for (int round = 0; round < 4; ++round) {
    fs::HeldEntry found = fs::openEntry(path);
    switch (fs::workFolderStep(found.state())) {
      case fs::WorkFolderStep::Trust:
        held = std::move(found);
        return true;
      case fs::WorkFolderStep::Create:
        held = fs::createProtectedFolder(path, FILE_ATTRIBUTE_HIDDEN);
        if (held.held()) return true;
        break;
      case fs::WorkFolderStep::RemoveLink:
        if (!fs::removeEntry(found)) return false;
        break;
      case fs::WorkFolderStep::MoveAside:
        if (!moveAside(found, path)) return false;
        break;
      case fs::WorkFolderStep::Refuse:
        return false;
    }
  }
  return false;
}

Text cannotContinue(const Text& what) { return what + ",程序无法继续！"; }

}  // namespace

Text prepareWorkFolder(job::JobState& s) {
  WorkFolder& held = workFolder();
  held = WorkFolder();  // called again, it starts over
  Text folder = s.workDir;
  while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
  if (!makeWorkFolder(folder, held.folder) || !fs::pinEntry(held.folder)) {
    return cannotContinue("无法创建仅管理员可修改的工作文件夹" + folder);
  }
  SetFileAttributesW(text::wide(folder).c_str(), FILE_ATTRIBUTE_HIDDEN);
  // Written on every start, before any check, so they exist even when a
  // check refuses; held until the process ends, as each job runs them.
  held.ghost = payload::writeProgramPayload(payload::GhostPayload(), s.ghostPath);
  if (!held.ghost) return cannotContinue("无法写入" + s.ghostPath);
  held.imagex = payload::writeProgramPayload(payload::ImagexPayload(), s.imagexPath);
  if (!held.imagex) return cannotContinue("无法写入" + s.imagexPath);
  return "";
}

Text prepareAndCheckEnvironment() {
  job::JobState& s = job::jobState();
  job::setToolPaths(s, systemDirectoryReported());
  const Text refusal = prepareWorkFolder(s);
  if (!refusal.empty()) return refusal;

  SystemEnvironment probe;
  return job::environmentRefusal(s, probe);
}

void refuseToRun(const Text& message) {
  MessageBoxW(nullptr, text::wide(message).c_str(), text::wide("提示").c_str(),
              MB_OK | MB_ICONERROR | MB_TASKMODAL);
  ExitProcess(0);
}

}  // namespace app
