#include "app/startup_win.h"

#include <windows.h>

#include "job/job_state.h"
#include "payload/payload.h"
#include "util/fs.h"
#include "util/late_bound_win.h"
#include "util/system_library_win.h"

namespace app {
namespace {

class SystemEnvironment : public job::EnvironmentProbe {
 public:
  bool fileExists(const Text& path) override {
    // A file, not a directory of that name.
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }
  Text fileVersionText(const Text& path) override { return app::fileVersionText(path); }
  std::vector<Text> fixedDrives() override { return app::fixedDrives(); }
  int64_t driveFreeKiB(const Text& d) override { return app::driveFreeKiB(d); }
  Text qualifyPath(const Text& p) override { return fs::qualifyPath(p); }
};

}  // namespace

Text systemDirectoryReported() {
  char buf[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryA(buf, sizeof buf);
  return n > 0 && n < sizeof buf ? Text(buf, n) : Text();
}

Text systemDriveRoot() { return job::systemDriveRootOf(systemDirectoryReported()); }

std::vector<Text> fixedDrives() {
  std::vector<Text> drives;
  for (char c = 'A'; c <= 'Z'; ++c) {
    const Text d = Text(1, c) + ":";
    if (GetDriveTypeA(d.c_str()) == DRIVE_FIXED) drives.push_back(d);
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
  // program first.
  const win::SystemLibrary version("version.dll");
  const auto sizeOf =
      version.function<decltype(&GetFileVersionInfoSizeA)>("GetFileVersionInfoSizeA");
  const auto infoOf = version.function<decltype(&GetFileVersionInfoA)>("GetFileVersionInfoA");
  const auto query = version.function<decltype(&VerQueryValueA)>("VerQueryValueA");
  if (!sizeOf || !infoOf || !query) return "";
  DWORD ignored = 0;
  const DWORD size = sizeOf(path.c_str(), &ignored);
  if (size == 0) return "";
  std::string block(size, '\0');
  if (!infoOf(path.c_str(), 0, size, block.data())) return "";
  Text sub = "040904E4";
  struct Translation {
    WORD language;
    WORD codePage;
  }* translations = nullptr;
  UINT len = 0;
  if (query(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
            &len) &&
      len >= sizeof(Translation)) {
    char hex[16];
    wsprintfA(hex, "%04X%04X", translations[0].language, translations[0].codePage);
    sub = hex;
  }
  char* value = nullptr;
  const Text key = "\\StringFileInfo\\" + sub + "\\FileVersion";
  if (!query(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &len) ||
      value == nullptr || len == 0)
    return "";
  return text::fromBytes(value, len);
}

bool isSupportedSystem(const Text& root) {
  return job::isSupportedVersionText(fileVersionText(job::cmdPathOnRoot(root)));
}

Text vhdHostDrive() {
  std::vector<job::DriveSpace> drives;
  for (const Text& d : fixedDrives()) drives.push_back({d, driveFreeKiB(d)});
  return job::vhdHostDriveOf(drives);
}

Text prepareAndCheckEnvironment() {
  job::JobState& s = job::jobState();
  using Disable = BOOL(WINAPI*)(PVOID*);
  if (auto disable = win::kernel32Export<Disable>("Wow64DisableWow64FsRedirection"))
    disable(&s.wow64State);

  job::setToolPaths(s, systemDirectoryReported());
  Text dir = s.workDir;
  fs::createDirectoryChain(dir);
  SetFileAttributesA(s.workDir.c_str(), FILE_ATTRIBUTE_HIDDEN);
  // Written on every start, before any check, so they exist even when a check
  // refuses. A copy still running keeps its file: the write fails quietly.
  payload::writeProgramPayload(payload::GhostPayload(), s.ghostPath);
  payload::writeProgramPayload(payload::ImagexPayload(), s.imagexPath);

  SystemEnvironment probe;
  return job::environmentRefusal(s, probe);
}

void refuseToRun(const Text& message) {
  MessageBoxA(nullptr, message.c_str(), "提示", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  ExitProcess(0);
}

}  // namespace app
