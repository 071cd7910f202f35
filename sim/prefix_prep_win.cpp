// Prepares a Wine prefix for the converter's start-up checks:
//  - Wine's cmd.exe has no version resource, so it gets kernel32.dll's
//    (FileVersion 10.0...) copied in;
//  - Wine has neither DiskPart.exe nor Dism.exe, so the stand-ins beside this
//    program are installed.
// The stand-ins go into the native system directory (system32, with
// file-system redirection off) and, in a 64-bit prefix, into syswow64, what a
// 32-bit program sees with redirection on. cmd.exe's version is given in
// system32 only: the converter reads it with redirection off, and a 32-bit
// reader of syswow64's cmd.exe gets Wine's builtin copy, not the file, so a
// version written there never shows. Running the tool again changes nothing.
//
// DISM: "prefix_prep --dism-version 6.1" installs the Windows 7 build
// (dism61\Dism.exe, FileVersion 6.1.7601.17514) and writes
// <Windows directory>\g2w-sim\dism-version.txt ("6.1"), which makes any DISM
// stand-in behave as Windows 7's; "--dism-version 10" installs the Windows 10
// build (Dism.exe, 10.0.19041.1) and removes the file. Without the switch the
// file decides, so a rebuild keeps the choice. Wine's own builtin dism.exe
// would stand in the way (it runs, and reports its version, instead of the
// file), so the prefix's DllOverrides get dism.exe=native.
#include <string>

#include "sim/sim_win.h"

namespace {

// The first language of a module's version resource, 0 when there is none.
BOOL CALLBACK firstLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found) {
  *reinterpret_cast<WORD*>(found) = language;
  return FALSE;
}

std::string fileVersion(const std::string& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return {};
  std::string data(size, '\0');
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  if (!GetFileVersionInfoA(path.c_str(), 0, size, &data[0]) ||
      !VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&info), &len) || info == nullptr) {
    return "?";
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

bool giveCmdAVersion(const std::string& dir) {
  std::string cmd = sim::joinPath(dir, "cmd.exe");
  std::string donor = sim::joinPath(dir, "kernel32.dll");
  if (!sim::fileExists(cmd)) {
    sim::outLine("prefix_prep: no " + cmd);
    return false;
  }
  if (fileVersion(cmd).empty()) {
    HMODULE m = LoadLibraryExA(donor.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (m == nullptr) {
      sim::outLine("prefix_prep: cannot load " + donor);
      return false;
    }
    WORD language = 0;
    EnumResourceLanguagesA(m, reinterpret_cast<LPCSTR>(RT_VERSION), MAKEINTRESOURCEA(1),
                           firstLanguage, reinterpret_cast<LONG_PTR>(&language));
    HRSRC res =
        FindResourceExA(m, reinterpret_cast<LPCSTR>(RT_VERSION), MAKEINTRESOURCEA(1), language);
    HGLOBAL loaded = res ? LoadResource(m, res) : nullptr;
    DWORD size = res ? SizeofResource(m, res) : 0;
    std::string block;
    if (loaded != nullptr && size > 0)
      block.assign(static_cast<const char*>(LockResource(loaded)), size);
    FreeLibrary(m);
    if (block.empty()) {
      sim::outLine("prefix_prep: " + donor + " has no version resource");
      return false;
    }
    HANDLE update = BeginUpdateResourceA(cmd.c_str(), FALSE);
    bool ok = update != nullptr &&
              UpdateResourceA(update, reinterpret_cast<LPCSTR>(RT_VERSION), MAKEINTRESOURCEA(1),
                              language, &block[0], static_cast<DWORD>(block.size()));
    if (update != nullptr) ok = EndUpdateResourceA(update, !ok) && ok;
    if (!ok) {
      sim::outLine("prefix_prep: cannot write the version resource into " + cmd);
      return false;
    }
  }
  std::string version = fileVersion(cmd);
  sim::outLine("prefix_prep: " + cmd + " FileVersion " + version);
  return !version.empty();
}

bool install(const std::string& source, const std::string& dir, const char* name) {
  std::string target = sim::joinPath(dir, name);
  std::string have, want;
  if (!sim::readWholeFile(source, &want)) {
    sim::outLine("prefix_prep: cannot read " + source);
    return false;
  }
  if (sim::readWholeFile(target, &have) && have == want) return true;
  if (!CopyFileA(source.c_str(), target.c_str(), FALSE)) {
    sim::outLine("prefix_prep: cannot install " + target);
    return false;
  }
  sim::outLine("prefix_prep: installed " + target);
  return true;
}

std::string moduleDirectory() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return text::parentDirOf(std::string(path, n));
}

std::string dismSetting() { return sim::joinPath(sim::simArea(), "dism-version.txt"); }

// The DISM version asked for on the command line, else the one the setting
// file holds; empty for a bad command line.
std::string dismVersion(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "--dism-version" && (args[1] == "6.1" || args[1] == "10")) {
    return args[1];
  }
  if (!args.empty()) return {};
  std::string held;
  return sim::readSetting(dismSetting(), &held) && held == "6.1" ? "6.1" : "10";
}

bool recordDismVersion(const std::string& version) {
  if (version == "10") return DeleteFileA(dismSetting().c_str()) || !sim::fileExists(dismSetting());
  CreateDirectoryA(sim::simArea().c_str(), nullptr);
  return sim::writeWholeFile(dismSetting(), version + "\r\n");
}

// Wine has a builtin dism.exe, which it runs and whose version it reports in
// place of a Dism.exe in the system directory unless told to prefer the file.
bool preferInstalledDism() {
  HKEY raw = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &raw, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const win::AutoRegistryKey key(raw);
  static const char value[] = "native";
  return RegSetValueExA(key.get(), "dism.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                        sizeof value) == ERROR_SUCCESS;
}

}  // namespace

int main() {
  sim::requireWine("prefix_prep");
  const std::string dism = dismVersion(sim::splitArguments(sim::argumentsText()));
  if (dism.empty()) {
    sim::outLine("Usage: prefix_prep [--dism-version 6.1|10]");
    return 2;
  }
  const std::string here = moduleDirectory();
  const std::string diskPart = sim::joinPath(here, "DiskPart.exe");
  const std::string dismExe = sim::joinPath(here, dism == "6.1" ? "dism61\\Dism.exe" : "Dism.exe");

  typedef BOOL(WINAPI * Disable)(PVOID*);
  typedef BOOL(WINAPI * Revert)(PVOID);
  HMODULE k32 = GetModuleHandleA("kernel32.dll");
  auto disable = reinterpret_cast<Disable>(
      reinterpret_cast<void*>(GetProcAddress(k32, "Wow64DisableWow64FsRedirection")));
  auto revert = reinterpret_cast<Revert>(
      reinterpret_cast<void*>(GetProcAddress(k32, "Wow64RevertWow64FsRedirection")));
  PVOID state = nullptr;
  bool redirectionOff = disable != nullptr && disable(&state);

  std::vector<std::string> dirs;
  char buf[MAX_PATH];
  UINT n = GetSystemDirectoryA(buf, sizeof buf);
  if (n > 0 && n < sizeof buf) dirs.emplace_back(buf, n);
  n = GetSystemWow64DirectoryA(buf, sizeof buf);
  if (redirectionOff && n > 0 && n < sizeof buf) dirs.emplace_back(buf, n);

  bool ok = !dirs.empty() && giveCmdAVersion(dirs[0]);
  for (const auto& dir : dirs) {
    ok = install(diskPart, dir, "DiskPart.exe") && ok;
    ok = install(dismExe, dir, "Dism.exe") && ok;
  }
  if (redirectionOff && revert != nullptr) revert(state);
  if (!preferInstalledDism()) {
    sim::outLine("prefix_prep: cannot make Wine prefer the installed Dism.exe");
    ok = false;
  }
  if (!recordDismVersion(dism)) {
    sim::outLine("prefix_prep: cannot record the DISM version in " + dismSetting());
    ok = false;
  }
  sim::outLine("prefix_prep: DISM " + dism);
  return ok ? 0 : 1;
}
