/*
 * Start-up decisions for a conversion job, covering four things. It derives the tool paths from
 * the system directory and checks the system's version. It picks the fixed drive that will hold
 * the VHD. It also supplies the space rules applied before confirmation. Most helpers are pure
 * functions over values, and environmentRefusal applies them to what an EnvironmentProbe reports.
 * environmentRefusal reads diskPartPath and workDir, so setToolPaths must run first, and it writes
 * vhdPath only when no check refuses.
 */
#include "job/environment.h"

#include "job/disk_names.h"

namespace job {

Text withTrailingBackslash(const Text& dir) {
  // Only the last character is looked at; an empty directory becomes a lone backslash.
  return text::right(dir, 1) == "\\" ? dir : dir + "\\";
}

// Assumes a drive-letter path: "E:\Windows\system32\" gives "E:\".
Text systemDriveRootOf(const Text& systemDirectory) { return text::left(systemDirectory, 3); }

// DiskPart and Dism come from the system directory itself, while the bundled tools live in
// WORK_DIR_NAME on that drive's root, e.g. E:\LnyZEB\.
void setToolPaths(JobState& s, const Text& systemDirectory) {
  const Text sys = withTrailingBackslash(systemDirectory);
  s.workDir = systemDriveRootOf(sys) + WORK_DIR_NAME + "\\";
  s.diskPartPath = sys + "DiskPart.exe";
  s.dismPath = sys + "Dism.exe";
  s.ghostPath = s.workDir + GHOST_FILE_NAME;
  s.listerPath = s.workDir + LISTER_FILE_NAME;
  s.imagexPath = s.workDir + IMAGEX_FILE_NAME;
}

Text cmdPathOnRoot(const Text& root) {
  // Only the drive letter of root is used and the Windows folder name is fixed, so a system
  // directory under E:\WINNT still asks for E:\Windows\system32\cmd.exe.
  return text::left(root, 1) + ":\\Windows\\system32\\cmd.exe";
}

bool isSupportedVersionText(const Text& v) {
  // Compares just the first two characters: "6.1.7601" and "10.0" pass, while "61.0", " 6.1" and
  // "6" fail.
  const Text head = text::left(v, 2);
  return head == "6." || head == "10";
}

bool dismExportsEsd(const Text& v) {
  const std::vector<Text> parts = text::split(v, ".");
  // Major and minor must both be non-empty and all digits before conversion, so "6.3a" and "x.y"
  // are refused rather than read loosely. Then "6.3.9600" passes on minor 3, and "10.0" passes on
  // major.
  if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) return false;
  for (const Text& part : {parts[0], parts[1]}) {
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
  }
  const int32_t major = text::integerFrom(parts[0]), minor = text::integerFrom(parts[1]);
  return major > 6 || (major == 6 && minor >= 3);
}

int64_t kiBOf(bool readable, uint64_t bytes) {
  // Integer division rounds down: 10 GiB plus 1023 bytes gives exactly 10 GiB in KiB.
  return readable ? static_cast<int64_t>(bytes / 1024) : -1;
}

Text vhdHostDriveOf(const std::vector<DriveSpace>& drives) {
  constexpr int64_t TEN_GIB_IN_KIB = 10LL * 1024 * 1024;
  Text host;
  // Starting at 10 GiB means a drive must strictly exceed it. Unreadable drives (-1) never win.
  // Once a host exists, an equal drive replaces it, so a tie goes to the later one. For example,
  // C: and D: both at 50 GiB end with D:.
  int64_t most = TEN_GIB_IN_KIB;
  for (const DriveSpace& d : drives) {
    if (text::upper(text::left(d.drive, 1)) == "X") continue;
    if (d.freeKiB > most || (d.freeKiB == most && !host.empty())) {
      host = d.drive;
      most = d.freeKiB;
    }
  }
  return host;
}

int64_t vhdMaximumMB(int64_t hostFreeBytes) {
  // A dynamic VHD's footer, header and allocation table take at most 4 MiB
  // more at 2040 GB; the rest is a margin for the file system's own needs.
  constexpr int64_t TABLES_MB = 64;
  // A negative (unknown) size becomes 0, which the floor then raises. Example: 300 GiB is 307200
  // MiB, less 64, giving 307136.
  const int64_t mb = hostFreeBytes < 0 ? 0 : hostFreeBytes / 1048576 - TABLES_MB;
  if (mb < VHD_LEAST_MB) return VHD_LEAST_MB;
  return mb > VHD_MOST_MB ? VHD_MOST_MB : mb;
}

bool hostTooSmallFor(int64_t hostFreeBytes, int64_t ghoBytes) {
  // An unknown free size (-1) is never judged too small.
  return hostFreeBytes >= 0 && hostFreeBytes < ghoBytes;
}

bool outputMayExceedFat32(const Text& fileSystemName, int64_t ghoBytes) {
  // 4294967295 is one byte under 4 GiB, so a Ghost file of exactly 4 GiB warns and one byte less
  // does not. The name is compared ignoring case.
  return text::equalsIgnoreCase(fileSystemName, "FAT32") && ghoBytes > 4294967295LL;
}

int64_t outputRoomShortBy(int64_t outputFreeBytes, int64_t ghoBytes, bool exportToEsd) {
  // Unknown free space or an empty Ghost file gives 0. Example: 6 GiB free and a 4 GiB file
  // exported to ESD needs 8 GiB, leaving it short by 2 GiB.
  if (outputFreeBytes < 0 || ghoBytes <= 0) return 0;
  const int64_t needed = exportToEsd ? 2 * ghoBytes : ghoBytes;
  return needed > outputFreeBytes ? needed - outputFreeBytes : 0;
}

Text vhdPathOn(const Text& hostDrive) {
  return withTrailingBackslash(hostDrive) + VHD_DIR_NAME + "\\" + VHD_FILE_NAME;
}

Text vhdHostFault(const Text& drive, const Text& fileSystemName, const CompressedAt& compressedAt) {
  // Only the letter and colon are kept. Anything other than NTFS or ReFS faults at once, with an
  // empty name given its own wording.
  const Text d = text::left(drive, 2);
  if (!text::equalsIgnoreCase(fileSystemName, "NTFS") &&
      !text::equalsIgnoreCase(fileSystemName, "ReFS")) {
    return d + (fileSystemName.empty() ? Text("的文件系统未知") : "为" + fileSystemName);
  }
  const Text top = d + "\\" + VHD_DIR_NAME;
  // The first folder the probe answers for decides: compressed names that folder as the fault, and
  // plain means no fault. If none answers, the root is reported unreadable.
  for (const Text& folder : {top + "\\" + OWN_VHD_DIR_NAME, top, d + "\\"}) {
    const std::optional<bool> compressed = compressedAt(folder);
    if (!compressed) continue;
    return *compressed ? folder + "已压缩" : Text();
  }
  return d + "\\无法读取";
}

Text noVhdHostText(const std::vector<Text>& faults) {
  if (faults.empty()) return "未检测到空余的磁盘分区,程序无法继续！";
  Text named;
  // Faults are joined with commas in the order given. An empty list gets the plain refusal, which
  // does not mention file systems or compression.
  for (const Text& f : faults) named += (named.empty() ? "" : ",") + f;
  return "未检测到可存放虚拟磁盘的分区(须为NTFS或ReFS,未压缩,剩余空间超过10GB),不可用的有:" +
         named + ",程序无法继续";
}

}  // namespace job

namespace job {

Text environmentRefusal(JobState& s, EnvironmentProbe& probe) {
  // The checks run in a fixed order: DiskPart exists, then cmd.exe's version, then any fixed
  // drive, then a host. The first failure returns its message.
  if (!probe.fileExists(s.diskPartPath)) return "本系统不存在DiskPart组件,程序无法继续！";
  if (!isSupportedVersionText(probe.fileVersionText(cmdPathOnRoot(s.workDir))))
    return "仅支持Win7-Win10系统,程序无法继续！";
  const std::vector<Text> fixed = probe.fixedDrives();
  if (fixed.empty()) return "未检测到磁盘分区,程序无法继续！";
  std::vector<DriveSpace> drives;
  std::vector<Text> faults;
  // The lambda holds probe by reference and is used only within this call.
  const CompressedAt compressedAt = [&probe](const Text& p) { return probe.isCompressed(p); };
  for (const Text& d : fixed) {
    const Text fault = vhdHostFault(d, probe.fileSystemName(d), compressedAt);
    // X: is never the host; its faults say nothing.
    if (!fault.empty() && text::upper(text::left(d, 1)) != "X") faults.push_back(fault);
    const bool sound = fault.empty() && probe.keepsAccessRights(d);
    drives.push_back({d, sound ? probe.driveFreeKiB(d) : -1});
  }
  const Text host = vhdHostDriveOf(drives);
  if (host.empty()) return noVhdHostText(faults);
  // vhdPath is written only here, after qualifyPath, so every refusal leaves it untouched.
  s.vhdPath = probe.qualifyPath(vhdPathOn(host));
  return "";
}

}  // namespace job
