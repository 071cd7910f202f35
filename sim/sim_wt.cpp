// The stand-ins under Wine, run as the converter runs them: DiskPart with a
// script file, Ghost32 with its partition-load line, ImageX with the capture
// line, the lister with -varnel. The programs are found beside this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <tuple>

#include "sim/disk_world_win.h"
#include "sim/sim_win.h"

namespace {

std::string exeDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return text::parentDirOf(std::string(path, n));
}

std::string tool(const char* name) { return sim::joinPath(exeDir(), name); }

struct Result {
  DWORD code = 0xFFFFFFFF;
  std::string out;  // standard output and error together
};

// A child with its output on one pipe.
class Child {
 public:
  explicit Child(const std::string& commandLine) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return;
    read_.reset(r);
    sim::Handle write(w);
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = w;
    PROCESS_INFORMATION pi{};
    std::string line = commandLine;  // CreateProcess may write into it
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
      return;
    sim::Handle thread(pi.hThread);
    process_.reset(pi.hProcess);
    pid_ = pi.dwProcessId;
  }
  bool started() const { return process_.valid(); }
  DWORD pid() const { return pid_; }
  bool running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  // As a task manager or the converter's clean-up ends it: by its handle, at once.
  bool kill(UINT code) {
    return TerminateProcess(process_.get(), code) &&
           WaitForSingleObject(process_.get(), 10000) == WAIT_OBJECT_0;
  }

  Result wait() {
    Result r;
    char buf[4096];
    DWORD got = 0;
    // The pipe breaks once the child (and anything it started) has gone.
    while (ReadFile(read_.get(), buf, sizeof buf, &got, nullptr) && got > 0) r.out.append(buf, got);
    WaitForSingleObject(process_.get(), 60000);
    GetExitCodeProcess(process_.get(), &r.code);
    return r;
  }

 private:
  sim::Handle read_, process_;
  DWORD pid_ = 0;
};

Result run(const std::string& commandLine) {
  Child c(commandLine);
  EXPECT_TRUE(c.started()) << commandLine;
  if (!c.started()) return {};
  return c.wait();
}

std::string readFile(const std::string& path) {
  std::string bytes;
  sim::readWholeFile(path, &bytes);
  return bytes;
}

std::string worldText() { return readFile(sim::worldPath()); }

bool driveUsable(char letter) {
  char root[4] = {letter, ':', '\\', '\0'};
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  bool entered = SetCurrentDirectoryA(root) != 0;
  SetCurrentDirectoryA(cwd);
  return GetDriveTypeA(root) == DRIVE_FIXED && entered;
}

bool driveGone(char letter) {
  char root[4] = {letter, ':', '\\', '\0'};
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  bool entered = SetCurrentDirectoryA(root) != 0;
  SetCurrentDirectoryA(cwd);
  return GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR && !entered;
}

char freeLetter() {
  for (char c = 'W'; c >= 'P'; --c) {
    char root[4] = {c, ':', '\\', '\0'};
    if (GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) return c;
  }
  return 0;
}

// A scratch directory of this test run, removed afterwards.
class Scratch {
 public:
  Scratch() {
    dir_ = "C:\\g2w-sim-test-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
  }
  ~Scratch() { removeTree(dir_); }
  std::string path(const std::string& name) const { return sim::joinPath(dir_, name); }
  const std::string& dir() const { return dir_; }

  static void removeTree(const std::string& dir) {
    emptyDirectory(dir);
    RemoveDirectoryA(dir.c_str());
  }
  // Under Wine this is the way to empty a drive's root: removing the root
  // itself would remove the directory the letter maps to.
  static void emptyDirectory(const std::string& dir) {
    WIN32_FIND_DATAA fd;
    const win::AutoFindHandle find(FindFirstFileA(sim::joinPath(dir, "*").c_str(), &fd));
    if (find) {
      do {
        if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
        std::string child = sim::joinPath(dir, fd.cFileName);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          removeTree(child);
        } else {
          DeleteFileA(child.c_str());
        }
      } while (FindNextFileA(find.get(), &fd));
    }
  }

 private:
  std::string dir_;
};

// The scripts as the converter writes them: CR LF between lines, none at the end.
std::string creationScript(const std::string& vhd, const std::string& letter,
                           const std::string& maximumMb = "10240", const std::string& label = "") {
  return "Create vdisk file=" + vhd + " maximum=" + maximumMb + " type=expandable\r\n" +
         "select vdisk file=" + vhd + "\r\nattach vdisk noerr\r\nclean\r\n" +
         "create partition primary \r\nformat quick fs=ntfs" +
         (label.empty() ? "" : " label=\"" + label + "\"") + "\r\nselect partition 1\r\n" +
         "assign letter=" + letter;
}

std::string detachScript(const std::string& vhd) {
  return "select vdisk file=" + vhd + "\r\ndetach vdisk";
}

Result diskPart(const Scratch& s, const std::string& script) {
  std::string file = s.path("VHD.txt");
  EXPECT_TRUE(sim::writeWholeFile(file, script));
  return run(tool("DiskPart.exe") + " /S " + file);
}

// A cache volume made and released through the DiskPart stand-in.
class Volume {
 public:
  explicit Volume(const Scratch& s, const std::string& maximumMb = "10240",
                  const std::string& name = "VIDIDERE.VHD", const std::string& label = "")
      : scratch_(s) {
    letter_ = freeLetter();
    vhd_ = s.path(name);
    sim::DiskWorld before;
    sim::loadWorld(&before);
    first_ = before.disks.empty();
    Result r = diskPart(s, creationScript(vhd_, std::string(1, letter_), maximumMb, label));
    ok_ = letter_ != 0 && r.code == 0;
    EXPECT_EQ(r.code, 0u) << r.out;
    sim::DiskWorld w;
    sim::loadWorld(&w);
    if (sim::VirtualDisk* d = w.byVhd(vhd_)) disk_ = *d;
  }
  ~Volume() {
    if (!ok_) return;
    Result r = diskPart(scratch_, detachScript(vhd_));
    EXPECT_EQ(r.code, 0u) << r.out;
    DeleteFileA(vhd_.c_str());
  }
  bool ok() const { return ok_; }
  char letter() const { return letter_; }
  std::string root() const { return std::string(1, letter_) + ":\\"; }
  const std::string& vhd() const { return vhd_; }
  // Ghost's name for the partition, e.g. 2:1.
  std::string target() const { return std::to_string(disk_.number + 1) + ":1"; }
  // Whether no other virtual disk was attached when this one was made.
  bool first() const { return first_; }

 private:
  const Scratch& scratch_;
  char letter_ = 0;
  std::string vhd_;
  bool ok_ = false, first_ = false;
  sim::VirtualDisk disk_;
};

// ---------------------------------------------------------------- DiskPart

TEST(DiskPart, CreatesAndReleasesTheCacheVolume) {
  Scratch s;
  char letter = freeLetter();
  ASSERT_NE(letter, 0);
  std::string vhd = s.path("VIDIDERE.VHD");
  Result r = diskPart(s, creationScript(vhd, std::string(1, letter)));
  ASSERT_EQ(r.code, 0u) << r.out;
  EXPECT_NE(r.out.find("DiskPart 已成功创建虚拟磁盘文件。\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DiskPart 成功地分配了驱动器号或装载点。\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(driveUsable(letter));
  // An empty expandable VHD: footer at both ends, small.
  std::string bytes = readFile(vhd);
  ASSERT_GE(bytes.size(), 1536u);
  EXPECT_LT(bytes.size(), 64u << 10);
  EXPECT_EQ(bytes.substr(0, 8), "conectix");
  EXPECT_EQ(bytes.substr(bytes.size() - 512, 8), "conectix");

  // The volume is the letter's: a file written through it is in the record's directory.
  sim::DiskWorld w;
  ASSERT_TRUE(sim::loadWorld(&w));
  sim::VirtualDisk* d = w.byVhd(vhd);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->letter, letter);
  EXPECT_EQ(d->partition, 1);
  std::string root = std::string(1, letter) + ":\\";
  ASSERT_TRUE(sim::writeWholeFile(root + "probe.txt", "through the letter"));
  EXPECT_EQ(readFile(sim::joinPath(d->volume, "probe.txt")), "through the letter");
  std::string volume = d->volume;

  r = diskPart(s, detachScript(vhd));
  ASSERT_EQ(r.code, 0u) << r.out;
  EXPECT_NE(r.out.find("DiskPart 已成功分离虚拟磁盘文件。\r\n"), std::string::npos) << r.out;
  EXPECT_TRUE(driveGone(letter));
  EXPECT_TRUE(sim::fileExists(vhd)) << "the caller deletes the VHD";
  ASSERT_TRUE(sim::loadWorld(&w));
  EXPECT_EQ(w.byVhd(vhd), nullptr);
  EXPECT_FALSE(sim::directoryExists(volume));

  // The same file can be made again once the caller has deleted it.
  ASSERT_TRUE(DeleteFileA(vhd.c_str()));
  r = diskPart(s, creationScript(vhd, std::string(1, letter)));
  ASSERT_EQ(r.code, 0u) << r.out;
  EXPECT_TRUE(driveUsable(letter));
  EXPECT_FALSE(sim::fileExists(root + "probe.txt")) << "a new volume starts empty";
  r = diskPart(s, detachScript(vhd));
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_TRUE(driveGone(letter));
}

TEST(DiskPart, AScriptItCannotCarryOutChangesNothing) {
  Scratch s;
  Volume held(s);  // an attached disk whose letter is taken
  ASSERT_TRUE(held.ok());
  char letter = freeLetter();
  ASSERT_NE(letter, 0);
  std::string L(1, letter), vhd = s.path("NEW.VHD");
  std::string stray = s.path("STRAY.VHD");  // a VHD that exists but is not attached
  ASSERT_TRUE(sim::writeWholeFile(stray, readFile(held.vhd())));
  struct Case {
    const char* what;
    std::string script;
    const char* reason = nullptr;  // a line the output must hold, when given
  } cases[] = {
      {"unknown line", creationScript(vhd, L) + "\r\nfrobnicate the disk"},
      {"letter taken by a drive", creationScript(vhd, "C")},
      {"letter taken by another volume", creationScript(vhd, std::string(1, held.letter()))},
      {"empty letter", creationScript(vhd, "")},
      {"two letters", creationScript(vhd, L + L)},
      {"directory missing", creationScript(s.path("missing\\X.VHD"), L)},
      {"file exists", creationScript(held.vhd(), L)},
      {"unquoted path with a space", creationScript(s.path("with space.VHD"), L)},
      {"no such vdisk", detachScript(s.path("NONE.VHD"))},
      {"vdisk not attached", detachScript(stray)},
      {"no vdisk selected", "attach vdisk"},
      {"no partition selected", "select vdisk file=" + held.vhd() + "\r\nassign letter=" + L},
      {"second partition", "select vdisk file=" + held.vhd() + "\r\ncreate partition primary"},
      {"fixed type", "create vdisk file=" + vhd + " maximum=10240 type=fixed"},
      {"maximum beyond the VHD format's 2040 GB", creationScript(vhd, L, "2088961"),
       "DiskPart 遇到错误: 虚拟磁盘的大小无效。VHD 格式的虚拟磁盘最大为 2040 GB。\r\n"},
      {"maximum far beyond", creationScript(vhd, L, "999999999999999999")},
      {"maximum 0", creationScript(vhd, L, "0")},
      {"maximum not a number", creationScript(vhd, L, "10G")},
      {"maximum negative", creationScript(vhd, L, "-10240")},
      {"other file system",
       "select vdisk file=" + held.vhd() + "\r\nselect partition 1\r\nformat quick fs=fat32"},
  };
  for (const auto& c : cases) {
    std::string before = worldText();
    Result r = diskPart(s, c.script);
    EXPECT_EQ(r.code, 1u) << c.what;
    EXPECT_NE(r.out.find("DiskPart 遇到错误: "), std::string::npos) << c.what << "\n" << r.out;
    if (c.reason != nullptr) {
      EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.what << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("DiskPart 没有做任何更改。"), std::string::npos) << c.what;
    EXPECT_EQ(worldText(), before) << c.what;
    EXPECT_FALSE(sim::fileExists(vhd)) << c.what;
    EXPECT_TRUE(driveGone(letter)) << c.what;
    EXPECT_TRUE(driveUsable(held.letter())) << c.what;
  }
}

uint64_t bigEndian(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The converter sizes the cache VHD from the host's free space, up to the VHD
// format's limit: the disk, its partition (1 MiB less), the empty dynamic VHD
// file and the lister's size column all follow the maximum.
TEST(DiskPart, TheMaximumSizesDiskPartitionAndFile) {
  constexpr uint64_t MIB = 1ull << 20;
  struct Case {
    const char* maximum;
    uint64_t mb;
    const char* listed;  // the lister's size and free space columns
  } cases[] = {{"30720", 30720, "30.00GB\t29.99GB"}, {"2088960", 2088960, "2040.00GB\t2039.99GB"}};
  Scratch s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maximum);
    char letter = freeLetter();
    ASSERT_NE(letter, 0);
    std::string vhd = s.path(std::string("MAX") + c.maximum + ".VHD");
    Result r = diskPart(s, creationScript(vhd, std::string(1, letter), c.maximum));
    ASSERT_EQ(r.code, 0u) << r.out;
    sim::DiskWorld w;
    ASSERT_TRUE(sim::loadWorld(&w));
    ASSERT_NE(w.byVhd(vhd), nullptr);
    const sim::VirtualDisk d = *w.byVhd(vhd);
    Result listed = run(tool("SimLister.exe") + " -varnel");
    std::string bytes = readFile(vhd);
    EXPECT_EQ(diskPart(s, detachScript(vhd)).code, 0u);
    EXPECT_TRUE(DeleteFileA(vhd.c_str()));

    EXPECT_EQ(d.maximumBytes, c.mb * MIB);
    EXPECT_EQ(d.partitionBytes, (c.mb - 1) * MIB);
    // Footer copy, dynamic header, one 0xFF entry per 2 MiB block rounded up to
    // sectors (4 MiB for 2040 GB), footer.
    const uint64_t blocks = c.mb / 2, table = (blocks * 4 + 511) / 512 * 512;
    ASSERT_EQ(bytes.size(), 512 + 1024 + table + 512);
    const std::string footer = bytes.substr(bytes.size() - 512);
    EXPECT_EQ(footer.substr(0, 8), "conectix");
    EXPECT_EQ(bytes.substr(0, 512), footer);
    EXPECT_EQ(bigEndian(footer, 40, 8), c.mb * MIB) << "original size";
    EXPECT_EQ(bigEndian(footer, 48, 8), c.mb * MIB) << "current size";
    EXPECT_EQ(bigEndian(footer, 60, 4), 3u) << "dynamic";
    EXPECT_EQ(bytes.substr(512, 8), "cxsparse");
    EXPECT_EQ(bigEndian(bytes, 512 + 28, 4), blocks) << "table entries";
    EXPECT_EQ(bytes.find_first_not_of('\xff', 1536), 1536 + table);
    EXPECT_NE(listed.out.find(std::to_string(d.number + 1) + ":1\t" + letter + ":\t" + c.listed +
                              "\tPrimary\tNTFS\t\tMBR\t0\r\n"),
              std::string::npos)
        << listed.out;
  }
}

TEST(DiskPart, NoerrLetsTheScriptGoOn) {
  Scratch s;
  Volume v(s);
  ASSERT_TRUE(v.ok());
  // Attaching an attached disk fails, but noerr carries on to the next line.
  std::string before = worldText();
  Result r = diskPart(
      s, "select vdisk file=" + v.vhd() + "\r\nattach vdisk noerr\r\n" + "select partition 1");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_NE(r.out.find("虚拟磁盘已连接。"), std::string::npos) << r.out;
  EXPECT_EQ(worldText(), before);
}

TEST(DiskPart, WithoutAScriptItShowsItsUsage) {
  Result r = run(tool("DiskPart.exe"));
  EXPECT_NE(r.code, 0u);
  EXPECT_NE(r.out.find("DiskPart /S"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- Lister

TEST(Lister, PrintsTheCacheVolumeLikeTheRealLister) {
  Scratch s;
  Volume v(s);
  ASSERT_TRUE(v.ok());
  Result r = run(tool("SimLister.exe") + " -varnel");
  ASSERT_EQ(r.code, 0u);
  std::string expected =
      v.target() + "\t" + v.letter() + ":\t10.00GB\t9.99GB\tPrimary\tNTFS\t\tMBR\t0\r\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  // The system disk comes first, as disk 1.
  EXPECT_EQ(r.out.compare(0, 7, "1:1\tC:\t"), 0) << r.out;
  // The first attached VHD is PhysicalDrive1; a disk left over by an earlier run
  // would push it to the next number.
  if (v.first()) {
    EXPECT_EQ(v.target(), "2:1");
  }
}

std::string volumeLabelOf(const std::string& root) {
  char label[MAX_PATH] = "";
  if (!GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, nullptr,
                             0)) {
    return "(unreadable)";
  }
  return label;
}

// The label format gave is the volume's, as GetVolumeInformation reads it
// for the letter, and the lister prints it in its label column;
// G2W_SIM_LISTER_LABEL=wrong prints another volume's there.
TEST(Lister, PrintsTheLabelDiskPartGave) {
  Scratch s;
  Volume v(s, "10240", "VIDIDERE.VHD", "G2W00000ABC00001234");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(volumeLabelOf(v.root()), "G2W00000ABC00001234");
  const std::string head = v.target() + "\t" + v.letter() + ":\t10.00GB\t";
  struct Case {
    const char* setting;  // nullptr: not set
    DWORD code;
    const char* label;  // nullptr: no line at all
  } cases[] = {
      {nullptr, 0, "G2W00000ABC00001234"},
      {"0", 0, "G2W00000ABC00001234"},
      {"wrong", 0, "Data"},
      {"Wrong", 1, nullptr},
      {"1", 1, nullptr},
  };
  for (const Case& c : cases) {
    SetEnvironmentVariableA("G2W_SIM_LISTER_LABEL", c.setting);
    Result r = run(tool("SimLister.exe") + " -varnel");
    SetEnvironmentVariableA("G2W_SIM_LISTER_LABEL", nullptr);
    const std::string what = c.setting ? c.setting : "(unset)";
    EXPECT_EQ(r.code, c.code) << what;
    const size_t at = r.out.find(head);
    if (c.label == nullptr) {
      EXPECT_EQ(at, std::string::npos) << what << ": " << r.out;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << what << ": " << r.out;
    const std::string line = r.out.substr(at, r.out.find("\r\n", at) - at);
    EXPECT_NE(line.find(std::string("\tNTFS\t") + c.label + "\tMBR\t0"), std::string::npos)
        << what << ": " << line;
  }
}

// NTFS keeps at most 32 characters; DiskPart refuses more before it acts.
TEST(DiskPart, ALabelOfMoreThan32CharactersIsRefused) {
  Scratch s;
  const std::string vhd = s.path("LONGLABEL.VHD");
  const std::string letter(1, freeLetter());
  Result r = diskPart(s, creationScript(vhd, letter, "10240", std::string(33, 'L')));
  EXPECT_EQ(r.code, 1u) << r.out;
  EXPECT_NE(r.out.find("指定的卷标无效。"), std::string::npos) << r.out;
  EXPECT_EQ(GetFileAttributesA(vhd.c_str()), INVALID_FILE_ATTRIBUTES);
  Volume v(s, "10240", "LABEL32.VHD", std::string(32, 'L'));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(volumeLabelOf(v.root()), std::string(32, 'L'));
}

TEST(Lister, APartitionWithoutALetterHasNoFreeSpace) {
  Scratch s;
  std::string vhd = s.path("NOLETTER.VHD");
  std::string script = creationScript(vhd, "");
  script.resize(script.rfind("\r\n"));  // everything but the assign line
  Result r = diskPart(s, script);
  ASSERT_EQ(r.code, 0u) << r.out;
  sim::DiskWorld w;
  ASSERT_TRUE(sim::loadWorld(&w));
  ASSERT_NE(w.byVhd(vhd), nullptr);
  std::string target = std::to_string(w.byVhd(vhd)->number + 1) + ":1";
  Result listed = run(tool("SimLister.exe") + " -varnel");
  diskPart(s, detachScript(vhd));
  EXPECT_NE(listed.out.find(target + "\t  \t10.00GB\tunknown\tPrimary\tNTFS\t\tMBR\t0\r\n"),
            std::string::npos)
      << listed.out;
}

TEST(Lister, NeedsItsSwitch) {
  for (const char* args : {"", " -VARNEL", " varnel", " -varnel2"}) {
    Result r = run(tool("SimLister.exe") + args);
    EXPECT_EQ(r.code, 1u) << args;
    EXPECT_EQ(r.out, "") << args;
  }
}

// ---------------------------------------------------------------- Ghost32

using Tree = std::map<std::string, std::string>;  // relative path -> bytes, "<dir>"

void collect(const std::string& root, const std::string& rel, Tree* t) {
  WIN32_FIND_DATAA fd;
  std::string dir = rel.empty() ? root : sim::joinPath(root, rel);
  const win::AutoFindHandle find(FindFirstFileA(sim::joinPath(dir, "*").c_str(), &fd));
  if (!find) return;
  do {
    if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0) continue;
    std::string r = rel.empty() ? fd.cFileName : sim::joinPath(rel, fd.cFileName);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      (*t)[r] = "<dir>";
      collect(root, r, t);
    } else {
      (*t)[r] = readFile(sim::joinPath(root, r));
    }
  } while (FindNextFileA(find.get(), &fd));
}

Tree treeOf(const std::string& root) {
  Tree t;
  collect(root, "", &t);
  return t;
}

std::string ghostLine(const std::string& image, const std::string& target) {
  return tool("Ghost32.exe") + " -clone,mode=pload,src=\"" + image + "\":1,dst=" + target +
         " -sure -fx -fro -BATCH ";
}

// An environment variable of this process, and so of the stand-ins it starts,
// for the lifetime of the object.
class Setting {
 public:
  Setting(const char* name, const char* value) : name_(name) {
    SetEnvironmentVariableA(name, value);
  }
  ~Setting() { SetEnvironmentVariableA(name_, nullptr); }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;

 private:
  const char* name_;
};

class Pace : public Setting {
 public:
  explicit Pace(const char* ms) : Setting("G2W_SIM_PACE_MS", ms) {}
};

// An image of the stand-in's format, built here so that damaged ones can be too.
struct ImageEntry {
  uint8_t kind;  // 1 directory, 2 file
  std::string path, data;
};

std::string le(uint64_t v, int bytes) {
  std::string r;
  for (int i = 0; i < bytes; ++i) r += static_cast<char>(v >> (8 * i));
  return r;
}

// Version 1, or version 2 declaring `used` bytes of data.
std::string imageOf(const std::vector<ImageEntry>& entries, int version = 1, uint64_t used = 0) {
  uint64_t total = 0;
  for (const auto& e : entries) total += e.data.size();
  std::string img = std::string("G2W-GHO\x1a", 8) + le(version, 4) + le(entries.size(), 4) +
                    le(total, 8) + (version == 2 ? le(used, 8) : std::string());
  for (const auto& e : entries) {
    img += le(e.kind, 1) + le(0, 1) + le(e.path.size(), 2) + le(e.data.size(), 8) + e.path + e.data;
  }
  return img;
}

TEST(Ghost, RestoresTheImageSilently) {
  Scratch s;
  Volume v(s);
  ASSERT_TRUE(v.ok());
  // Whatever was on the partition goes: a partition load replaces it.
  ASSERT_TRUE(sim::writeWholeFile(v.root() + "old.txt", "old"));
  // The converter quotes only the image path; it may hold spaces and GBK.
  std::string dir = s.path("镜像 目录");
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  std::string image = sim::joinPath(dir, "样本 image.GHO");
  ASSERT_TRUE(CopyFileA(tool("sample.gho").c_str(), image.c_str(), FALSE));
  EXPECT_EQ(readFile(image).substr(8, 4), le(1, 4)) << "the sample is a version 1 image";
  Pace pace("0");
  Result r = run(ghostLine(image, v.target()));
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.out, "");
  Tree sample = treeOf(tool("sample"));
  ASSERT_GE(sample.size(), 10u);
  EXPECT_EQ(sample.count("文档\\说明.txt"), 1u);
  EXPECT_GE(sample["大文件\\blob.bin"].size(), 200u << 10);
  EXPECT_EQ(treeOf(v.root()), sample);
}

struct GhostTitles {
  DWORD pid;
  std::vector<std::string> titles;
};

BOOL CALLBACK collectGhostTitle(HWND hwnd, LPARAM p) {
  auto* seen = reinterpret_cast<GhostTitles*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char cls[64] = "", title[256] = "";
  GetClassNameA(hwnd, cls, sizeof cls);
  if (pid != seen->pid || strcmp(cls, "GhostScreen") != 0) return TRUE;
  // The window exists a moment before its first title is set.
  if (GetWindowTextA(hwnd, title, sizeof title) == 0) return TRUE;
  if (seen->titles.empty() || seen->titles.back() != title) seen->titles.push_back(title);
  return TRUE;
}

// Also for an image that declares far more data than it carries: the
// percentage counts what is written.
TEST(Ghost, ShowsItsProgressInTheWindowTitle) {
  Scratch s;
  Volume v(s, "40960");
  ASSERT_TRUE(v.ok());
  Pace pace("2500");
  for (const char* image : {"sample.gho", "sample30g.gho"}) {
    SCOPED_TRACE(image);
    Child ghost(ghostLine(tool(image), v.target()));
    ASSERT_TRUE(ghost.started());
    GhostTitles seen{ghost.pid(), {}};
    while (ghost.running()) {
      EnumWindows(collectGhostTitle, reinterpret_cast<LPARAM>(&seen));
      Sleep(20);
    }
    Result r = ghost.wait();
    EXPECT_EQ(r.code, 0u) << r.out;
    ASSERT_FALSE(seen.titles.empty()) << "no GhostScreen window (is there a display?)";
    int last = -1, between = 0;
    for (const auto& t : seen.titles) {
      std::string p = text::textBetween(t, "- ", "%");
      ASSERT_FALSE(p.empty()) << t;
      uint64_t n = 0;
      ASSERT_TRUE(sim::parseNumber(p, &n)) << t;
      EXPECT_GE(static_cast<int>(n), last) << t;
      last = static_cast<int>(n);
      between += n > 0 && n < 100;
    }
    EXPECT_GE(between, 3) << "titles seen: " << seen.titles.size();
  }
}

// Another program's process under a tool's name: it ends when its time is
// up, and with --window shows a GhostScreen of its own until it is killed.
TEST(Idle, RunsItsTimeOrShowsAGhostScreenUntilKilled) {
  const Result timed = run(tool("Idle.exe") + " 100");
  EXPECT_EQ(timed.code, 0u);
  EXPECT_EQ(timed.out.rfind("pid=", 0), 0u) << timed.out;

  Child idle(tool("Idle.exe") + " --window \"Symantec Ghost 11.5.1 - 99%\"");
  ASSERT_TRUE(idle.started());
  GhostTitles seen{idle.pid(), {}};
  const DWORD start = GetTickCount();
  while (seen.titles.empty() && GetTickCount() - start < 10000) {
    EnumWindows(collectGhostTitle, reinterpret_cast<LPARAM>(&seen));
    Sleep(20);
  }
  EXPECT_EQ(seen.titles, std::vector<std::string>{"Symantec Ghost 11.5.1 - 99%"})
      << "no GhostScreen window (is there a display?)";
  EXPECT_TRUE(idle.running());
  EXPECT_TRUE(idle.kill(1));
}

TEST(Ghost, FailsWithOneLine) {
  Scratch s;
  Volume v(s);
  ASSERT_TRUE(v.ok());
  std::string good = tool("sample.gho");
  std::string bad = s.path("bad.gho"), outside = s.path("outside.gho");
  std::string img = imageOf({{2, "a.txt", "aaaa"}, {1, "d", ""}, {2, "d\\b.txt", "bb"}});
  std::string G = tool("Ghost32.exe");
  std::string T = v.target();
  struct Case {
    const char* what;
    std::string line;
    std::string image;  // written to bad.gho first when not empty
  } cases[] = {
      {"missing image", ghostLine(s.path("none.gho"), T), ""},
      {"no clone switch", G + " -sure -fx -fro -BATCH", ""},
      {"other mode", G + " -clone,mode=prestore,src=\"" + good + "\":1,dst=" + T + " -sure", ""},
      {"empty target", ghostLine(good, ""), ""},
      {"no image partition", G + " -clone,mode=pload,src=\"" + good + "\",dst=" + T, ""},
      {"open quote", G + " -clone,mode=pload,src=\"" + good + ":1,dst=" + T, ""},
      {"unknown switch", ghostLine(good, T) + "-format", ""},
      {"unknown disk", ghostLine(good, "9:1"), ""},
      {"unknown partition", ghostLine(good, T.substr(0, T.size() - 1) + "2"), ""},
      {"system disk", ghostLine(good, "1:1"), ""},
      {"image partition 2", G + " -clone,mode=pload,src=\"" + good + "\":2,dst=" + T, ""},
      {"not an image", ghostLine(bad, T), "MZ this is no image at all, just some bytes"},
      {"truncated image", ghostLine(bad, T), img.substr(0, img.size() - 1)},
      {"trailing bytes", ghostLine(bad, T), img + "x"},
      {"path leaving the partition", ghostLine(bad, T), imageOf({{2, "..\\escape.txt", "x"}})},
      {"absolute path", ghostLine(bad, T), imageOf({{2, "C:\\escape.txt", "x"}})},
      {"empty component", ghostLine(bad, T), imageOf({{2, "a\\\\b.txt", "x"}})},
      {"unknown version", ghostLine(bad, T), imageOf({{2, "a.txt", "x"}}, 3)},
      {"used bytes below the files'", ghostLine(bad, T), imageOf({{2, "a.txt", "xy"}}, 2, 1)},
      {"version 2 header cut", ghostLine(bad, T), imageOf({}, 2, 0).substr(0, 28)},
  };
  ASSERT_TRUE(sim::writeWholeFile(v.root() + "keep.txt", "kept"));
  Pace pace("0");
  for (const auto& c : cases) {
    if (!c.image.empty()) {
      ASSERT_TRUE(sim::writeWholeFile(bad, c.image));
    }
    Result r = run(c.line);
    EXPECT_NE(r.code, 0u) << c.what;
    ASSERT_GE(r.out.size(), 2u) << c.what;
    EXPECT_EQ(r.out.find("\r\n"), r.out.size() - 2) << c.what << ": " << r.out;
    EXPECT_EQ(treeOf(v.root()), (Tree{{"keep.txt", "kept"}})) << c.what;
  }
  EXPECT_FALSE(sim::fileExists(sim::joinPath(sim::simArea(), "escape.txt")));
  EXPECT_FALSE(sim::fileExists("C:\\escape.txt"));

  // The same small image, undamaged, restores.
  ASSERT_TRUE(sim::writeWholeFile(bad, img));
  Result r = run(ghostLine(bad, T));
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(treeOf(v.root()), (Tree{{"a.txt", "aaaa"}, {"d", "<dir>"}, {"d\\b.txt", "bb"}}));
}

// Ghost refuses a partition smaller than the image's used data before it
// touches the partition; the image file's own size does not count.
// sample30g.gho is the sample tree declaring 30 GiB.
TEST(Ghost, NeedsAPartitionAsLargeAsTheImagesData) {
  constexpr uint64_t MIB = 1ull << 20;
  const std::string big = readFile(tool("sample30g.gho"));
  // A few MB of files standing for 30 GiB.
  ASSERT_LT(big.size(), 16u << 20);
  EXPECT_EQ(big.substr(8, 4), le(2, 4));
  EXPECT_EQ(big.substr(24, 8), le(30ull << 30, 8));
  Scratch s;
  Volume large(s, "40960", "LARGE.VHD"), small(s, "10240", "SMALL.VHD");
  ASSERT_TRUE(large.ok() && small.ok());
  // The partition of a 10240 MB VHD holds 10239 MiB.
  const std::string exact = s.path("exact.gho"), over = s.path("over.gho");
  const std::vector<ImageEntry> tiny = {{1, "d", ""}, {2, "d\\f.txt", "ff"}};
  ASSERT_TRUE(sim::writeWholeFile(exact, imageOf(tiny, 2, 10239 * MIB)));
  ASSERT_TRUE(sim::writeWholeFile(over, imageOf(tiny, 2, 10239 * MIB + 1)));
  const Tree sample = treeOf(tool("sample")), tinyTree = {{"d", "<dir>"}, {"d\\f.txt", "ff"}};
  const std::string abort = "Ghost32 (stand-in): ABORT: 10028, Destination partition is too small ";
  struct Case {
    const char* what;
    std::string image;
    const Volume& volume;
    DWORD code;
    std::string out;
    const Tree* restored;  // null: the partition keeps what it had
  } cases[] = {
      {"30 GiB into 40960 MB", tool("sample30g.gho"), large, 0, "", &sample},
      {"30 GiB into 10240 MB", tool("sample30g.gho"), small, 3,
       abort + "(need 30720 MB, have 10239 MB)\r\n", nullptr},
      {"exactly the partition", exact, small, 0, "", &tinyTree},
      {"one byte more", over, small, 3, abort + "(need 10240 MB, have 10239 MB)\r\n", nullptr},
  };
  Pace pace("0");
  for (const auto& c : cases) {
    Scratch::emptyDirectory(c.volume.root());
    ASSERT_TRUE(sim::writeWholeFile(c.volume.root() + "keep.txt", "kept")) << c.what;
    Result r = run(ghostLine(c.image, c.volume.target()));
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(treeOf(c.volume.root()), (c.restored ? *c.restored : Tree{{"keep.txt", "kept"}}))
        << c.what;
  }
}

// With G2W_SIM_GHOST_STOP_EARLY=1 Ghost ends half-way as after an internal
// error: silent, exit code 10, the files before the cut whole, the cut one
// short, the rest missing, and its window as usual until then.
TEST(Ghost, StopsEarlySilentlyWithAnInternalError) {
  Scratch s;
  Volume v(s);
  ASSERT_TRUE(v.ok());
  Setting early("G2W_SIM_GHOST_STOP_EARLY", "1");
  Pace pace("1500");
  Child ghost(ghostLine(tool("sample.gho"), v.target()));
  ASSERT_TRUE(ghost.started());
  GhostTitles seen{ghost.pid(), {}};
  while (ghost.running()) {
    EnumWindows(collectGhostTitle, reinterpret_cast<LPARAM>(&seen));
    Sleep(20);
  }
  Result r = ghost.wait();
  EXPECT_EQ(r.code, 10u);
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(seen.titles.empty()) << "no GhostScreen window (is there a display?)";
  uint64_t lastPercent = 0;
  EXPECT_TRUE(sim::parseNumber(text::textBetween(seen.titles.back(), "- ", "%"), &lastPercent))
      << seen.titles.back();
  EXPECT_GT(lastPercent, 0u);
  EXPECT_LT(lastPercent, 100u);

  Tree sample = treeOf(tool("sample")), restored = treeOf(v.root());
  size_t sampleFiles = 0, restoredFiles = 0, cut = 0;
  for (const auto& [path, bytes] : sample) sampleFiles += bytes != "<dir>";
  for (const auto& [path, bytes] : restored) {
    ASSERT_EQ(sample.count(path), 1u) << path;
    if (bytes == "<dir>") continue;
    ++restoredFiles;
    const std::string& whole = sample[path];
    EXPECT_EQ(whole.compare(0, bytes.size(), bytes), 0)
        << path << " is not a prefix of the original";
    cut += bytes.size() < whole.size();
  }
  EXPECT_GT(restoredFiles, 0u);
  EXPECT_LT(restoredFiles, sampleFiles);
  EXPECT_EQ(cut, 1u) << "the last file written is cut short";
}

// ---------------------------------------------------------------- ImageX

const char* const IMAGE_NAME = " 蓝岳Ghost镜像一键转换WIM/ESD ";

// The converter's capture line: path, /capture, root, output, name, empty description.
std::string captureLine(const std::string& root, const std::string& output) {
  return tool("ImageX.exe") + " /capture " + root + " \"" + output + "\" \"" + IMAGE_NAME +
         "\"  \"\"  /compress Maximum ";
}

uint64_t field(const std::string& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// A finished WIM: its magic and header size, no write in progress (wimlib's
// flag 0x40), and a lookup table and XML data that lie inside the file.
bool wimComplete(const std::string& path) {
  sim::Handle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  std::string h(208, '\0');
  DWORD got = 0;
  if (!f.valid() || !GetFileSizeEx(f.get(), &size) ||
      !ReadFile(f.get(), &h[0], 208, &got, nullptr) || got != 208) {
    return false;
  }
  auto inside = [&](size_t reshdr) {
    uint64_t bytes = field(h, reshdr, 7), offset = field(h, reshdr + 8, 8);
    return bytes > 0 && offset >= 208 && offset + bytes <= static_cast<uint64_t>(size.QuadPart);
  };
  return h.compare(0, 8, std::string("MSWIM\0\0\0", 8)) == 0 && field(h, 8, 4) == 208 &&
         (field(h, 16, 4) & 0x40) == 0 && inside(48) && inside(72);
}

// The WIM header's version (offset 12) and flags (16). Compression flags:
// 0x2 compressed, then one of XPRESS 0x20000, LZX 0x40000, LZMS 0x80000.
// wimlib writes version 0x10D00, or 0xE00 for an image with solid resources.
struct WimHeader {
  uint64_t version = 0, flags = 0;
};
constexpr uint64_t COMPRESSION_FLAGS = 0x2 | 0x20000 | 0x40000 | 0x80000;
constexpr uint64_t XPRESS = 0x20002, LZX = 0x40002, LZMS = 0x80002;
constexpr uint64_t PLAIN_VERSION = 0x10D00, SOLID_VERSION = 0xE00;

WimHeader wimHeaderOf(const std::string& path) {
  std::string h = readFile(path);
  if (h.size() < 208) return {};
  return {field(h, 12, 4), field(h, 16, 4)};
}

uint64_t sizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return 0;
  return (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// The stand-in's lines, each of which must end in CR LF.
std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < out.size();) {
    size_t end = out.find("\r\n", pos);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF:\n" << out;
    if (end == std::string::npos) break;
    lines.push_back(out.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Whether a stand-in of that process id left a job directory (<prefix>-<pid>-*)
// in the temporary directory.
bool jobDirectoryLeft(DWORD pid, const char* prefix = "g2w-imagex") {
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof temp, temp);
  const std::string pattern =
      sim::joinPath(std::string(temp, n), prefix + ("-" + std::to_string(pid)) + "-*");
  WIN32_FIND_DATAA fd;
  return win::AutoFindHandle(FindFirstFileA(pattern.c_str(), &fd)).valid();
}

// Command lines (NUL separators as blanks) of the Linux processes whose command
// line holds `needle`, read from /proc: Wine's process list does not show them.
std::vector<std::string> linuxProcesses(const std::string& needle) {
  std::vector<std::string> found;
  std::string proc = sim::windowsPathOfUnix("/proc");
  WIN32_FIND_DATAA fd;
  const win::AutoFindHandle find(FindFirstFileA(sim::joinPath(proc, "*").c_str(), &fd));
  EXPECT_TRUE(find) << proc;
  if (!find) return found;
  do {
    uint64_t pid = 0;
    if (!sim::parseNumber(fd.cFileName, &pid)) continue;
    sim::Handle f(CreateFileA(sim::joinPath(proc, std::string(fd.cFileName) + "\\cmdline").c_str(),
                              GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) continue;  // it ended meanwhile
    std::string cmd;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) cmd.append(buf, got);
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find(needle) != std::string::npos) found.push_back(cmd);
  } while (FindNextFileA(find.get(), &fd));
  return found;
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& head) {
  for (const auto& l : lines) {
    if (l.compare(0, head.size(), head) == 0) return true;
  }
  return false;
}

// Bytes that do not compress, `mib` MiB of them.
bool writeNoise(const std::string& path, int mib) {
  sim::Handle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return false;
  uint64_t x = 88172645463325252ull;
  std::vector<uint64_t> chunk(1 << 17);
  for (int i = 0; i < mib; ++i) {
    for (auto& w : chunk) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    DWORD n = 0;
    if (!WriteFile(f.get(), chunk.data(), 1 << 20, &n, nullptr) || n != 1u << 20) return false;
  }
  return true;
}

TEST(ImageX, FailsWithoutClaimingCompletion) {
  Scratch s;
  Volume v(s);
  ASSERT_TRUE(v.ok());
  std::string exists = s.path("exists.wim");
  ASSERT_TRUE(sim::writeWholeFile(exists, "not to be replaced"));
  char gone = freeLetter();
  ASSERT_NE(gone, 0);
  struct Case {
    const char* what;
    std::string line;
  } cases[] = {
      {"output exists", captureLine(v.root(), exists)},
      {"source missing", captureLine(std::string(1, gone) + ":\\", s.path("new.wim"))},
      {"output directory missing", captureLine(v.root(), s.path("none\\new.wim"))},
      {"output path with 100%", captureLine(std::string(1, gone) + ":\\", s.path("100%.wim"))},
      {"no arguments", tool("ImageX.exe")},
      {"unknown switch", captureLine(v.root(), s.path("new.wim")) + "/boot"},
  };
  for (const auto& c : cases) {
    Result r = run(c.line);
    EXPECT_NE(r.code, 0u) << c.what;
    EXPECT_EQ(r.out.find("100%"), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_GE(r.out.size(), 2u) << c.what;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n") << c.what;
  }
  EXPECT_EQ(readFile(exists), "not to be replaced");
  EXPECT_FALSE(sim::fileExists(s.path("new.wim")));
}

// The test setting G2W_SIM_IMAGEX_FAIL: 1 fails before the 100% line and leaves
// no file; after100 prints it, then fails as a disk that fills while the
// tables are written, leaving the first half of the image; anything else is
// refused before the capture starts.
TEST(ImageX, FailsWhenTheDiskFills) {
  Scratch s;
  Volume v(s);
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(sim::writeWholeFile(v.root() + "a.txt", std::string(100000, 'a')));
  Setting pace("G2W_SIM_IMAGEX_PACE_MS", "0");
  const std::string failure = "Error imaging drive [" + v.root() + "]";
  const std::string diskFull = "There is not enough space on the disk.";
  struct Case {
    const char* setting;
    bool after100;  // otherwise no 100% line and no file
  } cases[] = {{"1", false}, {"after100", true}, {"after99", false}};
  for (const auto& c : cases) {
    Setting fail("G2W_SIM_IMAGEX_FAIL", c.setting);
    std::string output = s.path(std::string("fail-") + c.setting + ".wim");
    Child imagex(captureLine(v.root(), output));
    ASSERT_TRUE(imagex.started());
    Result r = imagex.wait();
    EXPECT_NE(r.code, 0u) << c.setting;
    std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_FALSE(jobDirectoryLeft(imagex.pid())) << c.setting;
    if (!c.after100) {
      EXPECT_EQ(r.out.find("100%"), std::string::npos) << c.setting << "\n" << r.out;
      EXPECT_FALSE(sim::fileExists(output)) << c.setting;
      continue;
    }
    // ..., the 100% line, an empty line, the two error lines, nothing after.
    ASSERT_GE(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[lines.size() - 4], "[ 100% ] Capturing progress") << r.out;
    EXPECT_EQ(lines[lines.size() - 2], failure) << r.out;
    EXPECT_EQ(lines.back(), diskFull) << r.out;
    // Cut: it starts as a WIM, but its tables lie past its end.
    std::string head = readFile(output).substr(0, 8);
    EXPECT_EQ(head, std::string("MSWIM\0\0\0", 8));
    EXPECT_GT(sizeOf(output), 208u);
    EXPECT_FALSE(wimComplete(output));
  }
}

// Killed mid-capture, as the converter's clean-up or a task manager does it:
// the image file stays as ImageX left it, never completed later, and the
// Linux wimcapture and its shell end within seconds. Once while wimcapture
// runs, once after it finished while the stand-in still paces its progress.
TEST(ImageX, KilledMidCaptureLeavesOnlyAPartialFile) {
  Scratch s;
  Volume v(s);
  ASSERT_TRUE(v.ok());
  // 48 MiB that do not compress keep wimcapture busy for a second or two.
  ASSERT_TRUE(writeNoise(v.root() + "noise.bin", 48));
  Setting pace("G2W_SIM_IMAGEX_PACE_MS", "120000");
  for (bool afterCapture : {false, true}) {
    SCOPED_TRACE(afterCapture ? "after wimcapture ended" : "while wimcapture runs");
    std::string output = s.path(afterCapture ? "late.wim" : "early.wim");
    Child imagex(captureLine(v.root(), output));
    ASSERT_TRUE(imagex.started());
    const std::string job = "g2w-imagex-" + std::to_string(imagex.pid()) + "-";
    bool capturing = false;
    for (int i = 0; i < 600 && !capturing && imagex.running(); ++i) {
      capturing = anyStartsWith(linuxProcesses(job), "wimcapture ");
      if (!capturing) Sleep(50);
    }
    ASSERT_TRUE(capturing) << "wimcapture of " << job << " never seen";
    for (int i = 0; afterCapture && i < 600 && capturing; ++i) {
      Sleep(50);
      capturing = anyStartsWith(linuxProcesses(job), "wimcapture ");
    }
    ASSERT_TRUE(imagex.running());
    ASSERT_TRUE(imagex.kill(1));
    const ULONGLONG killed = GetTickCount64();
    const uint64_t leftBytes = sizeOf(output);
    EXPECT_TRUE(sim::fileExists(output)) << "ImageX leaves what it had written";
    EXPECT_GE(leftBytes, 208u);

    std::vector<std::string> left = linuxProcesses(job);
    while (!left.empty() && GetTickCount64() - killed < 15000) {
      Sleep(200);
      left = linuxProcesses(job);
    }
    EXPECT_TRUE(left.empty()) << left.front();
    std::cout << "[          ] Linux processes ended " << GetTickCount64() - killed
              << " ms after the kill\n";
    Sleep(1000);
    EXPECT_EQ(sizeOf(output), leftBytes) << "nothing writes the image file after the kill";
    EXPECT_FALSE(wimComplete(output));
    EXPECT_FALSE(jobDirectoryLeft(imagex.pid()));
  }
}

// ImageX's /compress: the switch alone decides, the image file's name not.
TEST(ImageX, CompressionFollowsTheSwitchNotTheName) {
  Scratch s;
  const std::string source = s.path("src");
  ASSERT_TRUE(CreateDirectoryA(source.c_str(), nullptr));
  ASSERT_TRUE(sim::writeWholeFile(sim::joinPath(source, "a.txt"), std::string(100000, 'a')));
  Setting pace("G2W_SIM_IMAGEX_PACE_MS", "0");
  struct Case {
    const char* level;
    const char* name;
    uint64_t compression;
  } cases[] = {{"Maximum", "max.esd", LZX},  {"maximum", "max.WIM", LZX},
               {"fast", "fast.esd", XPRESS}, {"FAST", "fast.wim", XPRESS},
               {"none", "none.ESD", 0},      {"none", "none.wim", 0}};
  for (const auto& c : cases) {
    const std::string output = s.path(c.name);
    Result r = run(tool("ImageX.exe") + " /capture " + source + " \"" + output +
                   "\" \"n\" /compress " + c.level);
    EXPECT_EQ(r.code, 0u) << c.name << "\n" << r.out;
    EXPECT_TRUE(wimComplete(output)) << c.name;
    EXPECT_EQ(wimHeaderOf(output).flags & COMPRESSION_FLAGS, c.compression) << c.name;
    EXPECT_EQ(wimHeaderOf(output).version, PLAIN_VERSION) << c.name;
  }
}

// ---------------------------------------------------------------- DISM

const char* const DISM_LOG_LINE =
    "The DISM log file can be found at C:\\Windows\\Logs\\DISM\\dism.log\r\n";
const char* const DISM_DONE = "The operation completed successfully.";
const char* const DISM_100 = "[==========================100.0%==========================]";

// The converter's export line: both paths in double quotes.
std::string exportLine(const std::string& wim, const std::string& esd,
                       const std::string& dism = tool("Dism.exe")) {
  return dism + " /Export-Image /SourceImageFile:\"" + wim +
         "\" /SourceIndex:1 /DestinationImageFile:\"" + esd + "\" /Compress:recovery";
}

// A small WIM of a few files, made by the ImageX stand-in.
std::string smallWim(const Scratch& s) {
  const std::string source = s.path("小 src"), wim = s.path("源 source.wim");
  CreateDirectoryA(source.c_str(), nullptr);
  EXPECT_TRUE(sim::writeWholeFile(sim::joinPath(source, "a.txt"), std::string(300000, 'a')));
  EXPECT_TRUE(sim::writeWholeFile(sim::joinPath(source, "说明.txt"), "b"));
  Setting pace("G2W_SIM_IMAGEX_PACE_MS", "0");
  Result r = run(tool("ImageX.exe") + " /capture \"" + source + "\" \"" + wim +
                 "\" \"small\" /compress maximum");
  EXPECT_EQ(r.code, 0u) << r.out;
  return wim;
}

// <Windows directory>\g2w-sim\dism-version.txt for the lifetime of the object,
// what was there before put back afterwards.
class DismVersionSetting {
 public:
  explicit DismVersionSetting(const char* version) {
    had_ = sim::readWholeFile(path(), &before_);
    EXPECT_TRUE(sim::writeWholeFile(path(), std::string(version) + "\r\n"));
  }
  ~DismVersionSetting() {
    if (had_) {
      sim::writeWholeFile(path(), before_);
    } else {
      DeleteFileA(path().c_str());
    }
  }
  static std::string path() { return sim::joinPath(sim::simArea(), "dism-version.txt"); }

 private:
  bool had_ = false;
  std::string before_;
};

// The bar's inside: '=' for each 58th done, the percentage with one decimal
// right-aligned to end at the 32nd character, over the bar.
bool isDismBar(const std::string& b, int* tenths) {
  if (b.size() != 60 || b.front() != '[' || b.back() != ']') return false;
  const std::string in = b.substr(1, 58);
  const size_t start = in.find_first_of("0123456789");
  if (start == std::string::npos || start < 26) return false;
  const std::string pct = in.substr(start, 32 - start);
  const size_t dot = pct.find('.');
  uint64_t whole = 0, tenth = 0;
  if (pct.back() != '%' || dot == std::string::npos || dot + 3 != pct.size() ||
      !sim::parseNumber(pct.substr(0, dot), &whole) ||
      !sim::parseNumber(pct.substr(dot + 1, 1), &tenth) || whole * 10 + tenth > 1000) {
    return false;
  }
  *tenths = static_cast<int>(whole * 10 + tenth);
  const size_t filled = static_cast<size_t>(*tenths) * 58 / 1000;
  for (size_t i = 0; i < 58; ++i) {
    if (i >= start && i < 32) continue;
    if (in[i] != (i < filled ? '=' : ' ')) return false;
  }
  return true;
}

// The export as the converter runs it: DISM's header, the bars (each ended by
// CR, the 100% one by CR LF, percentages rising, several between 0 and 100 at
// the default pace), the success line, and a solid LZMS ESD.
TEST(Dism, ExportsASolidLzmsEsd) {
  Scratch s;
  const std::string wim = smallWim(s), esd = s.path("目标 dest.esd");
  Child dism(exportLine(wim, esd));
  ASSERT_TRUE(dism.started());
  Result r = dism.wait();
  ASSERT_EQ(r.code, 0u) << r.out;
  const std::string head =
      "\r\nDeployment Image Servicing and Management tool\r\nVersion: 10.0.19041.1\r\n\r\n"
      "Exporting image\r\n";
  const std::string tail = std::string(DISM_100) + "\r\n" + DISM_DONE + "\r\n";
  ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
  ASSERT_GT(r.out.size(), head.size() + tail.size()) << r.out;
  ASSERT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  const std::string bars = r.out.substr(head.size(), r.out.size() - head.size() - tail.size() + 60);
  int last = -1, between = 0;
  for (size_t pos = 0; pos < bars.size();) {
    size_t end = std::min(bars.find('\r', pos), bars.size());
    int tenths = -1;
    EXPECT_TRUE(isDismBar(bars.substr(pos, end - pos), &tenths)) << bars.substr(pos, end - pos);
    EXPECT_GT(tenths, last) << bars.substr(pos, end - pos);
    last = tenths;
    between += tenths > 0 && tenths < 1000;
    pos = end + 1;
  }
  EXPECT_EQ(last, 1000);
  EXPECT_GE(between, 3) << "bars between 0 and 100% at the default pace";
  EXPECT_TRUE(wimComplete(esd));
  EXPECT_EQ(wimHeaderOf(esd).flags & COMPRESSION_FLAGS, LZMS);
  EXPECT_EQ(wimHeaderOf(esd).version, SOLID_VERSION);
  EXPECT_FALSE(jobDirectoryLeft(dism.pid(), "g2w-dism"));
}

// Each failure: DISM's "Error: N" and reason, the log line last, its exit
// code, never the success line or 100%, and no destination file.
TEST(Dism, FailsLikeDismWithoutADestination) {
  Scratch s;
  const std::string wim = smallWim(s), exists = s.path("exists.esd");
  const std::string notWim = s.path("not a wim.wim");
  ASSERT_TRUE(sim::writeWholeFile(exists, "not to be replaced"));
  ASSERT_TRUE(CreateDirectoryA(s.path("a folder").c_str(), nullptr));
  ASSERT_TRUE(sim::writeWholeFile(notWim, std::string(4096, 'x')));
  const std::string D = tool("Dism.exe");
  Setting pace("G2W_SIM_DISM_PACE_MS", "0");
  struct Case {
    const char* what;
    std::string line;  // with OUT for the destination
    DWORD code;
    std::string reason;             // a line of the output
    const char* fail = nullptr;     // G2W_SIM_DISM_FAIL
    const char* version = nullptr;  // dism-version.txt
  } cases[] = {
      {"missing source", exportLine(s.path("none.wim"), "OUT"), 2,
       "Error: 2\r\n\r\nThe system cannot find the file specified.\r\n"},
      // An existing destination takes the image as one more: only a WIM can.
      {"destination exists, no WIM", exportLine(wim, exists), 1392,
       "Error: 1392\r\n\r\nThe file or directory is corrupted and unreadable.\r\n"},
      {"a folder at the destination", exportLine(wim, s.path("a folder")), 80,
       "Error: 80\r\n\r\nThe file exists.\r\n"},
      {"destination's directory missing", exportLine(wim, s.path("none\\x.esd")), 3,
       "Error: 3\r\n"},
      {"unknown option", exportLine(wim, "OUT") + " /Frobnicate", 87,
       "The frobnicate option is unknown.\r\n"},
      {"other compression",
       D + " /export-image /sourceimagefile:\"" + wim +
           "\" /sourceindex:1 /destinationimagefile:OUT /compress:maximum",
       87, "Error: 87\r\n\r\nThe value maximum is not valid for /Compress.\r\n"},
      {"no source index",
       D + " /Export-Image /SourceImageFile:\"" + wim + "\" /DestinationImageFile:OUT", 87,
       "Error: 87\r\n"},
      {"Windows 7's DISM", exportLine(wim, "OUT"), 87,
       "Error: 87\r\n\r\nThe export-image option is unknown.\r\n", nullptr, "6.1"},
      {"not a WIM", exportLine(notWim, "OUT"), 1392,
       "Error: 1392\r\n\r\nThe file or directory is corrupted and unreadable.\r\n"},
      {"G2W_SIM_DISM_FAIL=1", exportLine(wim, "OUT"), 112,
       "[" + std::string(27, '=') + "50.0%" + std::string(26, ' ') +
           "]\r\r\n\r\nError: 112\r\n\r\nThere is not enough space on the disk.\r\n",
       "1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = s.path("out-" + std::to_string(++n) + ".esd");
    std::string line = c.line;
    const size_t at = line.find("OUT");
    if (at != std::string::npos) line.replace(at, 3, out);
    Setting fail("G2W_SIM_DISM_FAIL", c.fail ? c.fail : "");
    std::unique_ptr<DismVersionSetting> version;
    if (c.version) version.reset(new DismVersionSetting(c.version));
    Child dism(line);
    ASSERT_TRUE(dism.started());
    Result r = dism.wait();
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.what << "\n" << r.out;
    const std::string logLine = DISM_LOG_LINE;
    EXPECT_TRUE(r.out.size() > logLine.size() &&
                r.out.compare(r.out.size() - logLine.size(), logLine.size(), logLine) == 0)
        << c.what << "\n"
        << r.out;
    EXPECT_EQ(r.out.find(DISM_DONE), std::string::npos) << c.what;
    EXPECT_EQ(r.out.find("100.0%"), std::string::npos) << c.what;
    if (c.version) {
      EXPECT_NE(r.out.find("\r\nVersion: 6.1.7601.17514\r\n"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(sim::fileExists(out)) << c.what;
    EXPECT_FALSE(jobDirectoryLeft(dism.pid(), "g2w-dism")) << c.what;
  }
  EXPECT_EQ(readFile(exists), "not to be replaced");
  EXPECT_FALSE(sim::directoryExists(s.path("none")));

  // Misspelt settings are refused before anything is made.
  for (int i = 0; i < 2; ++i) {
    Setting fail("G2W_SIM_DISM_FAIL", i == 0 ? "yes" : "");
    DismVersionSetting version(i == 0 ? "10" : "7");
    Result r = run(exportLine(wim, s.path("misspelt.esd")));
    EXPECT_EQ(r.code, 1u) << r.out;
    EXPECT_FALSE(sim::fileExists(s.path("misspelt.esd")));
  }
}

// Killed while wimexport runs: the destination stays as DISM left it, is not
// written afterwards, and no Linux process of the export is left.
// An image added to a file that exists: ImageX /append keeps the WIM's
// compression and refuses a name already in it (the file then as it was);
// DISM's export into an existing ESD adds a solid image.
TEST(Append, ImagexAndDismAddAnImageToAnExistingFile) {
  Scratch s;
  const std::string wim = smallWim(s);
  const std::string source = s.path("小 src"), esd = s.path("appended.esd");
  const auto imageCount = [](const std::string& path) { return field(readFile(path), 44, 4); };
  Setting imagexPace("G2W_SIM_IMAGEX_PACE_MS", "0");
  Setting dismPace("G2W_SIM_DISM_PACE_MS", "0");
  const auto append = [&](const std::string& file, const std::string& name) {
    return run(tool("ImageX.exe") + " /append \"" + source + "\" \"" + file + "\" \"" + name +
               "\"  \"\" ");
  };

  Result r = append(wim, "second");
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_NE(r.out.find("[ 100% ] Capturing progress"), std::string::npos) << r.out;
  EXPECT_TRUE(wimComplete(wim));
  EXPECT_EQ(imageCount(wim), 2u);
  EXPECT_EQ(wimHeaderOf(wim).flags & COMPRESSION_FLAGS, LZX);

  const std::string before = readFile(wim);
  r = append(wim, "small");
  EXPECT_EQ(r.code, 3u) << r.out;
  EXPECT_EQ(r.out.find("100%"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(wim), before) << "a refused name leaves the file as it was";

  r = append(s.path("none.wim"), "x");
  EXPECT_EQ(r.code, 2u) << r.out;
  EXPECT_FALSE(sim::fileExists(s.path("none.wim")));
  r = run(tool("ImageX.exe") + " /append \"" + source + "\" \"" + wim +
          "\" \"x\" /compress maximum");
  EXPECT_EQ(r.code, 1u) << "/append takes no /compress\n" << r.out;

  // Each image once: like DISM, wimexport refuses a name the file holds.
  for (int n = 1; n <= 2; ++n) {
    std::string line = exportLine(wim, esd);
    line.replace(line.find("/SourceIndex:1"), 14, "/SourceIndex:" + std::to_string(n));
    r = run(line);
    EXPECT_EQ(r.code, 0u) << n << "\n" << r.out;
    EXPECT_NE(r.out.find(DISM_DONE), std::string::npos) << r.out;
    EXPECT_TRUE(wimComplete(esd)) << n;
    EXPECT_EQ(imageCount(esd), static_cast<uint64_t>(n));
    EXPECT_EQ(wimHeaderOf(esd).version, SOLID_VERSION) << n;
    EXPECT_EQ(wimHeaderOf(esd).flags & COMPRESSION_FLAGS, LZMS) << n;
  }
  const std::string whole = readFile(esd);
  r = run(exportLine(wim, esd));
  EXPECT_EQ(r.code, 1392u) << r.out;
  EXPECT_EQ(readFile(esd), whole);
}

TEST(Dism, KilledMidExportLeavesNothingRunning) {
  Scratch s;
  const std::string noise = s.path("noise"), wim = s.path("noise.wim"), esd = s.path("noise.esd");
  ASSERT_TRUE(CreateDirectoryA(noise.c_str(), nullptr));
  // LZMS takes several seconds for 16 MiB that do not compress.
  ASSERT_TRUE(writeNoise(sim::joinPath(noise, "noise.bin"), 16));
  {
    Setting pace("G2W_SIM_IMAGEX_PACE_MS", "0");
    Result r =
        run(tool("ImageX.exe") + " /capture " + noise + " \"" + wim + "\" \"n\" /compress none");
    ASSERT_EQ(r.code, 0u) << r.out;
  }
  Child dism(exportLine(wim, esd));
  ASSERT_TRUE(dism.started());
  const std::string job = "g2w-dism-" + std::to_string(dism.pid()) + "-";
  bool exporting = false;
  for (int i = 0; i < 600 && !exporting && dism.running(); ++i) {
    exporting = anyStartsWith(linuxProcesses(job), "wimexport ");
    if (!exporting) Sleep(50);
  }
  ASSERT_TRUE(exporting) << "wimexport of " << job << " never seen";
  ASSERT_TRUE(dism.kill(1));
  const ULONGLONG killed = GetTickCount64();
  const uint64_t leftBytes = sizeOf(esd);
  EXPECT_GE(leftBytes, 208u) << "DISM leaves what it had written";
  std::vector<std::string> left = linuxProcesses(job);
  while (!left.empty() && GetTickCount64() - killed < 15000) {
    Sleep(200);
    left = linuxProcesses(job);
  }
  EXPECT_TRUE(left.empty()) << left.front();
  std::cout << "[          ] Linux processes ended " << GetTickCount64() - killed
            << " ms after the kill\n";
  Sleep(1000);
  EXPECT_EQ(sizeOf(esd), leftBytes) << "nothing writes the destination after the kill";
  EXPECT_FALSE(wimComplete(esd));
  EXPECT_FALSE(jobDirectoryLeft(dism.pid(), "g2w-dism"));
}

// Restores the sample and captures it as WIM and ESD into <test dir>\capture;
// the ctest step sim_capture_check then checks the files with wimlib's tools.
TEST(Capture, SampleVolumeToWimAndEsd) {
  std::string outDir = tool("capture");
  Scratch::removeTree(outDir);
  ASSERT_TRUE(CreateDirectoryA(outDir.c_str(), nullptr));
  Scratch s;
  Volume v(s);
  ASSERT_TRUE(v.ok());
  Pace pace("0");
  Result r = run(ghostLine(tool("sample.gho"), v.target()));
  ASSERT_EQ(r.code, 0u) << r.out;

  for (const char* name : {"样本 sample.wim", "样本 sample.ESD"}) {
    std::string output = sim::joinPath(outDir, name);
    r = run(captureLine(v.root(), output));
    EXPECT_EQ(r.code, 0u) << name << "\n" << r.out;
    EXPECT_TRUE(wimComplete(output)) << name;
    // /compress Maximum is LZX whatever the name, as with the real ImageX.
    EXPECT_EQ(wimHeaderOf(output).flags & COMPRESSION_FLAGS, LZX) << name;
    EXPECT_EQ(wimHeaderOf(output).version, PLAIN_VERSION) << name;
    // Progress lines as ImageX prints them, rising, the last at 100%, then success.
    std::vector<std::string> progress;
    std::string line;
    for (size_t pos = 0; pos < r.out.size();) {
      size_t end = r.out.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos) << "every line ends in CR LF:\n" << r.out;
      line = r.out.substr(pos, end - pos);
      pos = end + 2;
      if (line.find("Capturing") != std::string::npos) progress.push_back(line);
    }
    ASSERT_GE(progress.size(), 2u) << r.out;
    int last = -1;
    for (const auto& p : progress) {
      ASSERT_EQ(p.size(), 27u) << p;
      ASSERT_EQ(p.substr(0, 2), "[ ") << p;
      ASSERT_EQ(p.substr(5), "% ] Capturing progress") << p;
      uint64_t n = 0;
      ASSERT_TRUE(sim::parseNumber(text::trim(p.substr(2, 3)), &n)) << p;
      EXPECT_GT(static_cast<int>(n), last) << p;
      last = static_cast<int>(n);
    }
    EXPECT_EQ(progress.back(), "[ 100% ] Capturing progress");
    EXPECT_EQ(line, "Successfully imaged " + v.root());
  }
  // The ESD as Windows makes it: DISM's export of the WIM.
  const std::string esd = sim::joinPath(outDir, "样本 sample dism.esd");
  r = run(exportLine(sim::joinPath(outDir, "样本 sample.wim"), esd));
  EXPECT_EQ(r.code, 0u) << r.out;
  EXPECT_TRUE(wimComplete(esd));
  EXPECT_EQ(wimHeaderOf(esd).flags & COMPRESSION_FLAGS, LZMS);
  EXPECT_EQ(wimHeaderOf(esd).version, SOLID_VERSION);
}

// ---------------------------------------------------------------- Prefix

std::string fileVersionText(const std::string& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return {};
  std::string data(size, '\0');
  if (!GetFileVersionInfoA(path.c_str(), 0, size, &data[0])) return {};
  WORD* tr = nullptr;
  UINT len = 0;
  char key[64] = "\\StringFileInfo\\040904E4\\FileVersion";
  if (VerQueryValueA(&data[0], "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr), &len) &&
      len >= 4) {
    snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", tr[0], tr[1]);
  }
  char* value = nullptr;
  if (!VerQueryValueA(&data[0], key, reinterpret_cast<void**>(&value), &len) || len == 0) return {};
  return value;
}

class NoRedirection {
 public:
  NoRedirection() {
    HMODULE k = GetModuleHandleA("kernel32.dll");
    disable_ = reinterpret_cast<BOOL(WINAPI*)(PVOID*)>(
        reinterpret_cast<void*>(GetProcAddress(k, "Wow64DisableWow64FsRedirection")));
    revert_ = reinterpret_cast<BOOL(WINAPI*)(PVOID)>(
        reinterpret_cast<void*>(GetProcAddress(k, "Wow64RevertWow64FsRedirection")));
    off_ = disable_ != nullptr && disable_(&state_);
  }
  ~NoRedirection() {
    if (off_) revert_(state_);
  }

 private:
  BOOL(WINAPI* disable_)(PVOID*) = nullptr;
  BOOL(WINAPI* revert_)(PVOID) = nullptr;
  PVOID state_ = nullptr;
  bool off_ = false;
};

std::string systemDirectory() {
  char buf[MAX_PATH];
  UINT n = GetSystemDirectoryA(buf, sizeof buf);
  return std::string(buf, n);
}

TEST(Prefix, NativeCmdHasAWindows10Version) {
  NoRedirection off;
  std::string v = fileVersionText(sim::joinPath(systemDirectory(), "cmd.exe"));
  EXPECT_EQ(v.substr(0, 3), "10.") << v;
}

TEST(Prefix, DiskPartIsInTheSystemDirectoryEitherWay) {
  EXPECT_TRUE(sim::fileExists(sim::joinPath(systemDirectory(), "DiskPart.exe")));
  NoRedirection off;
  EXPECT_TRUE(sim::fileExists(sim::joinPath(systemDirectory(), "DiskPart.exe")));
}

// prefix_prep --dism-version 6.1 installs the Windows 7 DISM, whose file
// version the converter reads and which does not know /Export-Image;
// --dism-version 10 brings back DISM 10. Whatever was chosen before is put
// back at the end.
TEST(Prefix, DismSwitchesBetweenWindows7And10) {
  std::string before;
  const bool was61 = sim::readSetting(DismVersionSetting::path(), &before) && before == "6.1";
  struct Restore {
    bool was61;
    ~Restore() {
      run(tool("prefix_prep.exe") + (was61 ? " --dism-version 6.1" : " --dism-version 10"));
    }
  } restore{was61};
  Scratch s;
  const std::string wim = smallWim(s);
  Setting pace("G2W_SIM_DISM_PACE_MS", "0");
  struct Case {
    const char* version;
    const char* fileVersion;  // system32\Dism.exe's FileVersion string
    DWORD exportCode;
  } cases[] = {{"6.1", "6.1.7601.17514 ", 87}, {"10", "10.0.19041.1 ", 0}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Result r = run(tool("prefix_prep.exe") + " --dism-version " + c.version);
    ASSERT_EQ(r.code, 0u) << r.out;
    EXPECT_EQ(sim::fileExists(DismVersionSetting::path()), std::string(c.version) == "6.1");
    // Read and run as the converter does, from the system directory, with
    // file-system redirection on and off.
    for (bool redirected : {true, false}) {
      std::unique_ptr<NoRedirection> off(redirected ? nullptr : new NoRedirection);
      const std::string version = fileVersionText(sim::joinPath(systemDirectory(), "Dism.exe"));
      EXPECT_EQ(version.compare(0, strlen(c.fileVersion), c.fileVersion), 0) << version;
      const std::string esd = s.path("p" + std::to_string(++n) + ".esd");
      r = run(exportLine(wim, esd, sim::joinPath(systemDirectory(), "Dism.exe")));
      EXPECT_EQ(r.code, c.exportCode) << r.out;
      EXPECT_EQ(sim::fileExists(esd), c.exportCode == 0);
    }
  }
  Result r = run(tool("prefix_prep.exe") + " --dism-version 7");
  EXPECT_EQ(r.code, 2u) << r.out;
}

}  // namespace
