// DiskPart stand-in: "DiskPart.exe /S script". Carries out the virtual-disk
// commands the converter writes (create/select/attach/detach vdisk, clean,
// create partition primary, format, select partition, assign letter) against
// the disk world. The whole script is checked first and then applied, so a
// script with a line it cannot carry out changes nothing.
#include <set>

#include "sim/disk_world_win.h"
#include "sim/sim_win.h"
#include "sim/vhd_win.h"

namespace {

using sim::VirtualDisk;

constexpr uint64_t MIB = 1ull << 20;
// What DiskPart leaves before the first partition.
constexpr uint64_t PARTITION_OFFSET = 1 * MIB;
// The VHD format's limit: 2040 GB, 2088960 MB.
constexpr uint64_t MAX_VHD_BYTES = 2040ull << 30;

struct NewVhd {
  std::string path;
  uint64_t bytes;
};

// The world as the script will leave it, plus what must be done to get there.
struct Plan {
  sim::DiskWorld before;
  sim::DiskWorld world;
  std::vector<NewVhd> newVhds;
  std::set<int> freshVolumes;  // disks whose volume starts empty
  std::string selectedVhd;     // full path, empty when none
  bool partitionSelected = false;
  std::vector<std::string> messages;
};

struct Parameters {
  std::vector<std::string> flags;                           // lower case
  std::vector<std::pair<std::string, std::string>> values;  // key lower case

  bool has(const std::string& flag) const {
    for (const auto& f : flags) {
      if (f == flag) return true;
    }
    return false;
  }
  const std::string* value(const std::string& key) const {
    for (const auto& kv : values) {
      if (kv.first == key) return &kv.second;
    }
    return nullptr;
  }
};

Parameters parametersOf(const std::vector<std::string>& words, size_t from) {
  Parameters p;
  for (size_t i = from; i < words.size(); ++i) {
    size_t eq = words[i].find('=');
    if (eq == std::string::npos) {
      p.flags.push_back(sim::lower(words[i]));
    } else {
      p.values.emplace_back(sim::lower(words[i].substr(0, eq)), words[i].substr(eq + 1));
    }
  }
  return p;
}

// Only the listed keys and flags may appear.
bool onlyKnown(const Parameters& p, const std::set<std::string>& keys,
               const std::set<std::string>& flags) {
  for (const auto& kv : p.values) {
    if (!keys.count(kv.first)) return false;
  }
  for (const auto& f : p.flags) {
    if (!flags.count(f) && f != "noerr") return false;
  }
  return true;
}

const char* const BAD_PARAMETERS = "参数无效，或命令的语法不正确。";

// One command; returns the error text, empty on success.
std::string plan(Plan& pl, const std::vector<std::string>& words) {
  auto word = [&](size_t i) { return i < words.size() ? sim::lower(words[i]) : std::string(); };
  const std::string verb = word(0);

  if (verb == "create" && word(1) == "vdisk") {
    // The failure setting: the host is full, as DiskPart says it.
    char failSetting[4] = "";
    if (GetEnvironmentVariableA("G2W_SIM_DISKPART_FAIL", failSetting, sizeof failSetting) == 1 &&
        failSetting[0] == '1')
      return "磁盘空间不足。";
    Parameters p = parametersOf(words, 2);
    if (!onlyKnown(p, {"file", "maximum", "type"}, {})) return BAD_PARAMETERS;
    const std::string* file = p.value("file");
    const std::string* maximum = p.value("maximum");
    const std::string* type = p.value("type");
    uint64_t mb = 0;
    if (file == nullptr || file->empty() || maximum == nullptr ||
        !sim::parseNumber(*maximum, &mb) || mb == 0) {
      return BAD_PARAMETERS;
    }
    // Compared in MB: 18 digits of MB times 2^20 would wrap.
    if (mb > MAX_VHD_BYTES / MIB) return "虚拟磁盘的大小无效。VHD 格式的虚拟磁盘最大为 2040 GB。";
    if (type == nullptr || !sim::equalsIgnoreCase(*type, "expandable")) {
      return "此测试替身只能创建 type=expandable 的虚拟磁盘。";
    }
    std::string path = sim::fullPathOf(*file);
    if (sim::fileExists(path) || sim::directoryExists(path)) return "文件已存在。";
    for (const auto& v : pl.newVhds) {
      if (sim::equalsIgnoreCase(v.path, path)) return "文件已存在。";
    }
    if (!sim::directoryExists(text::parentDirOf(path))) return "系统找不到指定的路径。";
    pl.newVhds.push_back({path, mb * MIB});
    pl.selectedVhd = path;
    pl.partitionSelected = false;
    pl.messages.push_back("  100 百分比已完成");
    pl.messages.push_back("");
    pl.messages.push_back("DiskPart 已成功创建虚拟磁盘文件。");
    return {};
  }

  if (verb == "select" && word(1) == "vdisk") {
    Parameters p = parametersOf(words, 2);
    const std::string* file = p.value("file");
    if (!onlyKnown(p, {"file"}, {}) || file == nullptr || file->empty()) return BAD_PARAMETERS;
    std::string path = sim::fullPathOf(*file);
    bool known = sim::fileExists(path) || pl.world.byVhd(path) != nullptr;
    for (const auto& v : pl.newVhds) known = known || sim::equalsIgnoreCase(v.path, path);
    if (!known) return "系统找不到指定的文件。";
    pl.selectedVhd = path;
    pl.partitionSelected = false;
    pl.messages.push_back("DiskPart 已成功选择虚拟磁盘文件。");
    return {};
  }

  if (verb == "attach" && word(1) == "vdisk") {
    Parameters p = parametersOf(words, 2);
    if (!onlyKnown(p, {}, {"readonly"})) return BAD_PARAMETERS;
    if (pl.selectedVhd.empty()) return "没有选择虚拟磁盘。请选择一个虚拟磁盘，然后重试。";
    if (pl.world.byVhd(pl.selectedVhd) != nullptr) return "虚拟磁盘已连接。";
    uint64_t bytes = 0;
    bool isNew = false;
    for (const auto& v : pl.newVhds) {
      if (sim::equalsIgnoreCase(v.path, pl.selectedVhd)) {
        bytes = v.bytes;
        isNew = true;
      }
    }
    if (!isNew && !sim::vhdVirtualSize(pl.selectedVhd, &bytes)) return "文件不是有效的虚拟磁盘。";
    int number = pl.world.freeNumber();
    if (number == 0) return "无法连接更多的虚拟磁盘。";
    VirtualDisk d;
    d.number = number;
    d.vhd = pl.selectedVhd;
    d.maximumBytes = bytes;
    d.volume = sim::volumeDirectoryOf(number);
    pl.world.add(d);
    pl.messages.push_back("  100 百分比已完成");
    pl.messages.push_back("");
    pl.messages.push_back("DiskPart 已成功连接虚拟磁盘文件。");
    return {};
  }

  if (verb == "detach" && word(1) == "vdisk") {
    Parameters p = parametersOf(words, 2);
    if (!onlyKnown(p, {}, {})) return BAD_PARAMETERS;
    if (pl.selectedVhd.empty()) return "没有选择虚拟磁盘。请选择一个虚拟磁盘，然后重试。";
    VirtualDisk* d = pl.world.byVhd(pl.selectedVhd);
    if (d == nullptr) return "虚拟磁盘未连接。";
    pl.world.remove(d->number);
    pl.partitionSelected = false;
    pl.messages.push_back("DiskPart 已成功分离虚拟磁盘文件。");
    return {};
  }

  VirtualDisk* disk = pl.selectedVhd.empty() ? nullptr : pl.world.byVhd(pl.selectedVhd);
  const char* const NO_DISK = "没有选择磁盘。请选择一个磁盘，然后重试。";

  if (verb == "clean" && words.size() == 1) {
    if (disk == nullptr) return NO_DISK;
    disk->partition = 0;
    disk->partitionBytes = 0;
    disk->formatted = false;
    disk->label.clear();
    disk->letter = 0;
    pl.freshVolumes.insert(disk->number);
    pl.partitionSelected = false;
    pl.messages.push_back("DiskPart 成功地清除了磁盘。");
    return {};
  }

  if (verb == "create" && word(1) == "partition" && word(2) == "primary") {
    Parameters p = parametersOf(words, 3);
    if (!onlyKnown(p, {"size"}, {})) return BAD_PARAMETERS;
    if (disk == nullptr) return NO_DISK;
    uint64_t available = disk->maximumBytes > PARTITION_OFFSET
                             ? (disk->maximumBytes - PARTITION_OFFSET) / MIB * MIB
                             : 0;
    uint64_t bytes = available;
    if (const std::string* size = p.value("size")) {
      uint64_t mb = 0;
      if (!sim::parseNumber(*size, &mb) || mb == 0) return BAD_PARAMETERS;
      bytes = mb * MIB;
    }
    if (disk->partition != 0 || bytes == 0 || bytes > available) {
      return "磁盘上没有足够的可用空间来完成此操作。";
    }
    disk->partition = 1;
    disk->partitionBytes = bytes;
    disk->formatted = false;
    disk->label.clear();
    pl.freshVolumes.insert(disk->number);
    pl.partitionSelected = true;
    pl.messages.push_back("DiskPart 成功地创建了指定分区。");
    return {};
  }

  if (verb == "select" && word(1) == "partition") {
    uint64_t n = 0;
    if (words.size() != 3 || !sim::parseNumber(words[2], &n)) return BAD_PARAMETERS;
    if (disk == nullptr) return NO_DISK;
    if (n != 1 || disk->partition != 1) return "指定的分区无效。";
    pl.partitionSelected = true;
    pl.messages.push_back("分区 1 现在是所选分区。");
    return {};
  }

  const char* const NO_PARTITION = "没有选择卷。请选择一个卷，然后重试。";

  if (verb == "format") {
    Parameters p = parametersOf(words, 1);
    if (!onlyKnown(p, {"fs", "label"}, {"quick"})) return BAD_PARAMETERS;
    if (disk == nullptr || !pl.partitionSelected) return NO_PARTITION;
    const std::string* fs = p.value("fs");
    if (fs != nullptr && !sim::equalsIgnoreCase(*fs, "ntfs")) {
      return "此测试替身只能格式化为 NTFS 文件系统。";
    }
    const std::string* label = p.value("label");
    // NTFS's limit; DiskPart refuses a longer label before it formats.
    if (label != nullptr && label->size() > 32) return "指定的卷标无效。";
    disk->formatted = true;
    disk->label = label != nullptr ? *label : std::string();
    pl.freshVolumes.insert(disk->number);
    pl.messages.push_back("  100 百分比已完成");
    pl.messages.push_back("");
    pl.messages.push_back("DiskPart 成功格式化该卷。");
    return {};
  }

  if (verb == "assign") {
    Parameters p = parametersOf(words, 1);
    const std::string* letter = p.value("letter");
    if (!onlyKnown(p, {"letter"}, {})) return BAD_PARAMETERS;
    if (disk == nullptr || !pl.partitionSelected) return NO_PARTITION;
    std::string l = letter ? *letter : std::string();
    if (l.size() == 2 && l[1] == ':') l.pop_back();
    char c = l.size() == 1 ? static_cast<char>(l[0] & ~0x20) : 0;
    if (c < 'A' || c > 'Z') return "指定的驱动器号无效。";
    if (disk->letter != 0) return "该卷已有驱动器号。";
    // A letter that this script takes away from an attached disk is free.
    bool takenOutside = sim::letterInUse(c, pl.before) && pl.before.byLetter(c) == nullptr;
    if (takenOutside || pl.world.byLetter(c) != nullptr) return "指定的驱动器号已被使用。";
    disk->letter = c;
    pl.messages.push_back("DiskPart 成功地分配了驱动器号或装载点。");
    return {};
  }

  return "命令无法识别。";
}

uint32_t vhdTimestamp() {
  // Seconds since 2000-01-01 UTC, from the FILETIME count of 100 ns since 1601.
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<uint32_t>(t / 10000000ull - 12591158400ull);
}

bool createVhdFile(const NewVhd& v) {
  LARGE_INTEGER pc;
  QueryPerformanceCounter(&pc);
  uint8_t id[16];
  uint64_t state =
      static_cast<uint64_t>(pc.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
  for (auto& b : id) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>(state >> 56);
  }
  return sim::writeWholeFile(v.path, sim::emptyDynamicVhd(v.bytes, vhdTimestamp(), id));
}

// Applies the plan; on failure undoes what it can and returns the reason.
std::string apply(Plan& pl) {
  std::vector<std::string> createdFiles;
  std::vector<char> mounted;
  std::vector<std::pair<char, std::string>> unmounted;  // letter, old Unix dir
  auto undo = [&]() {
    for (char c : mounted) sim::unmountLetter(c);
    for (const auto& u : unmounted) sim::mountLetter(u.first, u.second);
    for (const auto& f : createdFiles) DeleteFileA(f.c_str());
  };

  // Letters that go away or move.
  for (const auto& old : pl.before.disks) {
    VirtualDisk* now = pl.world.byNumber(old.number);
    if (old.letter != 0 && (now == nullptr || now->letter != old.letter)) {
      sim::unmountLetter(old.letter);
      unmounted.emplace_back(old.letter, old.unixVolume);
    }
  }
  for (const auto& v : pl.newVhds) {
    if (!createVhdFile(v)) {
      undo();
      return "无法创建虚拟磁盘文件。";
    }
    createdFiles.push_back(v.path);
  }
  CreateDirectoryA(sim::simArea().c_str(), nullptr);
  for (auto& d : pl.world.disks) {
    const VirtualDisk* old = pl.before.byNumber(d.number);
    bool fresh = old == nullptr || !sim::equalsIgnoreCase(old->vhd, d.vhd) ||
                 pl.freshVolumes.count(d.number) != 0;
    if (fresh || d.partition == 0) sim::removeDirectoryTree(d.volume);
    if (d.partition != 0) {
      CreateDirectoryA(d.volume.c_str(), nullptr);
      d.unixVolume = sim::unixPathOf(d.volume);
      if (!sim::directoryExists(d.volume) || d.unixVolume.empty()) {
        undo();
        return "无法创建卷。";
      }
      // A fresh volume's label, where Wine reads it for the letter. Only a
      // fresh one: a restore replaces the label with the image's.
      const std::string labelFile = sim::joinPath(d.volume, sim::WINE_LABEL_FILE);
      if (fresh && d.formatted && !d.label.empty() && !sim::writeWholeFile(labelFile, d.label)) {
        undo();
        return "无法设置卷标。";
      }
    } else {
      d.unixVolume.clear();
    }
    if (d.letter != 0 && (old == nullptr || old->letter != d.letter)) {
      if (!sim::mountLetter(d.letter, d.unixVolume)) {
        undo();
        return "虚拟磁盘服务无法分配驱动器号。";
      }
      mounted.push_back(d.letter);
    }
  }
  // Volumes of detached disks go with them: the VHD holds no data of its own.
  for (const auto& old : pl.before.disks) {
    if (pl.world.byNumber(old.number) == nullptr) sim::removeDirectoryTree(old.volume);
  }
  if (!sim::saveWorld(pl.world)) {
    undo();
    return "无法保存磁盘状态。";
  }
  return {};
}

std::vector<std::string> scriptLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

int failWith(const std::string& reason, int lineNumber, const std::string& line) {
  sim::outLine("");
  sim::outLine("DiskPart 遇到错误: " + reason);
  if (lineNumber > 0) sim::outLine("脚本第 " + std::to_string(lineNumber) + " 行: " + line);
  sim::outLine("DiskPart 没有做任何更改。");
  return 1;
}

}  // namespace

int main() {
  sim::requireWine("DiskPart");
  std::vector<std::string> args = sim::splitArguments(sim::argumentsText());
  sim::outLine("");
  sim::outLine("Microsoft DiskPart 版本 10.0 (g2w 测试替身)");
  sim::outLine("");
  if (args.size() != 2 || !sim::equalsIgnoreCase(args[0], "/s")) {
    sim::outLine("用法: DiskPart /S <脚本文件>");
    return 2;
  }
  std::string text;
  if (!sim::readWholeFile(args[1], &text)) {
    sim::outLine("DiskPart 无法打开脚本文件。");
    return 2;
  }

  sim::WorldLock lock;
  Plan pl;
  if (!sim::loadWorld(&pl.before))
    return failWith("磁盘状态文件已损坏: " + sim::worldPath(), 0, "");
  pl.world = pl.before;

  std::vector<std::string> lines = scriptLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> words = sim::splitArguments(lines[i]);
    if (words.empty() || sim::equalsIgnoreCase(words[0], "rem")) continue;
    if (sim::equalsIgnoreCase(words[0], "exit") && words.size() == 1) break;
    bool noerr = false;
    for (const auto& w : words) noerr = noerr || sim::equalsIgnoreCase(w, "noerr");
    std::vector<std::string> command;
    for (const auto& w : words) {
      if (!sim::equalsIgnoreCase(w, "noerr")) command.push_back(w);
    }
    std::string error = plan(pl, command);
    if (!error.empty()) {
      if (!noerr) return failWith(error, static_cast<int>(i + 1), lines[i]);
      pl.messages.push_back("DiskPart 遇到错误: " + error);
    }
    pl.messages.push_back("");
  }
  std::string error = apply(pl);
  if (!error.empty()) return failWith(error, 0, "");
  for (const auto& m : pl.messages) sim::outLine(m);
  return 0;
}
