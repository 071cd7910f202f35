#include "job/environment.h"

namespace job {

Text withTrailingBackslash(const Text& dir) {
  return text::right(dir, 1) == "\\" ? dir : dir + "\\";
}

Text systemDriveRootOf(const Text& systemDirectory) { return text::left(systemDirectory, 3); }

void setToolPaths(JobState& s, const Text& systemDirectory) {
  const Text sys = withTrailingBackslash(systemDirectory);
  s.workDir = systemDriveRootOf(sys) + "LnyZEB\\";
  s.diskPartPath = sys + "DiskPart.exe";
  s.ghostPath = s.workDir + "Zeb32.exe";
  s.listerPath = s.workDir + "wqdir.exe";
  s.imagexPath = s.workDir + "WqImagex.EXE";
}

Text cmdPathOnRoot(const Text& root) {
  return text::left(root, 1) + ":\\Windows\\system32\\cmd.exe";
}

bool isSupportedVersionText(const Text& v) {
  const Text head = text::left(v, 2);
  return head == "6." || head == "10";
}

int64_t capacityKiBOf(bool readable, uint64_t totalBytes) {
  return readable ? static_cast<int64_t>(totalBytes / 1024) : -1;
}

Text vhdHostDriveOf(const std::vector<DriveCapacity>& drives) {
  Text host;
  for (const DriveCapacity& d : drives) {
    const bool large = static_cast<double>(d.capacityKiB) / 1048576.0 - 10.0 > 0.0000001;
    if (large && text::upper(text::left(d.drive, 1)) != "X") host = d.drive;
  }
  return host;
}

Text vhdPathOn(const Text& hostDrive) {
  return withTrailingBackslash(hostDrive) + "VHD\\VIDIDERE.VHD";
}

}  // namespace job

namespace job {

Text environmentRefusal(JobState& s, EnvironmentProbe& probe) {
  if (!probe.fileExists(s.diskPartPath)) return "本系统不存在DiskPart组件,程序无法继续！";
  if (!isSupportedVersionText(probe.fileVersionText(cmdPathOnRoot(s.workDir))))
    return "仅支持Win7-Win10系统,程序无法继续！";
  const std::vector<Text> fixed = probe.fixedDrives();
  if (fixed.empty()) return "未检测到磁盘分区,程序无法继续！";
  std::vector<DriveCapacity> drives;
  for (const Text& d : fixed) drives.push_back({d, probe.driveCapacityKiB(d)});
  const Text host = vhdHostDriveOf(drives);
  if (host.empty()) return "未检测到空余的磁盘分区,程序无法继续！";
  s.vhdPath = probe.qualifyPath(vhdPathOn(host));
  return "";
}

}  // namespace job
