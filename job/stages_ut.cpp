#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "job/stages.h"
#include "job/tool_commands.h"

namespace job {
namespace {

using Log = std::vector<std::string>;

// The program the console session's interpreter started, as the system sees it.
const SessionToolState NOT_STARTED{};
const SessionToolState RUNNING{SessionTool::Running, std::nullopt};
// Ended while the interpreter ran: its exit code read from its process.
const SessionToolState ENDED_0{SessionTool::Ended, 0u};
// Ended, no code read (the interpreter had gone): cmd.exe is asked.
const SessionToolState ENDED_UNREAD{SessionTool::Ended, std::nullopt};

struct RecordingView : ProgressView {
  Log& log;
  Text captured;
  std::map<Label, Text> labels;
  explicit RecordingView(Log& l) : log(l) {}
  void setText(Label l, const Text& t) override {
    labels[l] = t;
    log.push_back("L" + std::to_string(static_cast<int>(l) + 1) + "=" + t);
  }
  Text text(Label l) override { return labels[l]; }
  void setCaption(const Text&) override {}
  void hide() override { log.push_back("hide"); }
  void destroy() override { log.push_back("destroy"); }
  void setTimer(Timer t, int32_t ms) override {
    log.push_back("timer" + std::to_string(static_cast<int>(t)) + "=" + std::to_string(ms));
  }
  void setProgressPercent(int32_t p) override { log.push_back("percent=" + std::to_string(p)); }
  Text capturedText() override { return captured; }
};

struct FakeSystem : System {
  Log& log;
  std::set<char> answering;
  std::set<char> present;
  std::map<std::string, Text> outputs;  // command line -> what it prints
  std::map<std::string, Text> files;
  std::map<std::string, int64_t> sizes;
  // The processes the captured runs in progress hold, and every process's
  // top-level windows (others' processes too: they must stay untouched).
  std::vector<uint32_t> runPids;
  std::map<uint32_t, std::vector<WindowId>> windows;
  std::map<WindowId, Text> classes, titles;
  std::map<std::string, uint32_t> exitCodes;  // command line -> its exit code
  // command line -> the exit codes of its next runs, before exitCodes
  std::map<std::string, std::vector<uint32_t>> nextExitCodes;
  std::set<char> fixed = {'C', 'D'};
  std::set<char> fat;                 // fixed drives that keep no access rights
  std::map<std::string, Text> heads;  // file -> its first bytes
  // The program the session's interpreter started, by its path: one answer
  // per probe, then the last again (NotStarted when none). Other programs'
  // processes of the same names (othersRunning) are not the session's.
  std::map<std::string, std::vector<SessionToolState>> sessionTools;
  std::set<std::string> othersRunning;
  bool sessionStarts = true;
  int64_t free = 20LL << 30;
  explicit FakeSystem(Log& l) : log(l) {}

  RunResult runCaptured(const Text& c) override {
    log.push_back("run " + c);
    return commandResult(c);
  }
  RunResult commandResult(const Text& c) {
    std::vector<uint32_t>& next = nextExitCodes[c];
    uint32_t code = exitCodes[c];
    if (!next.empty()) {
      code = next.front();
      next.erase(next.begin());
    }
    return {outputs[c], true, code};
  }
  void cancelCapturedRuns() override { log.push_back("cancel runs"); }
  bool driveRootAnswers(const Text& d) override { return answering.count(d[0]) > 0; }
  bool driveLetterTaken(const Text& d) override { return present.count(d[0]) > 0; }
  bool isFixedDrive(const Text& root) override { return fixed.count(root[0]) > 0; }
  bool fileExists(const Text& p) override { return sizes.count(p) > 0; }
  Text fileVersion(const Text&) override { return ""; }
  Text fileHead(const Text& p, size_t n) override { return heads[p].substr(0, n); }
  // The folders a createDirectoryChain makes (they then stand, empty).
  std::vector<Text> foldersToMake;
  std::vector<Text> createDirectoryChain(const Text& p) override {
    log.push_back("mkdirs " + p);
    for (const Text& f : foldersToMake) entries[f] = {fs::EntryKind::Folder, "", "dir:" + f};
    std::vector<Text> made;
    made.swap(foldersToMake);
    return made;
  }
  Text qualifyPath(const Text& p) override { return p; }
  void deleteFile(const Text& p) override {
    log.push_back("delete " + p);
    sizes.erase(p);
  }
  std::set<std::string> unwritable;  // files that cannot be made
  bool writeToolFile(const Text& p, const Text& b) override {
    if (unwritable.count(p)) {
      log.push_back("cannot write " + p);
      return false;
    }
    files[p] = b;
    log.push_back("write " + p);
    return true;
  }
  bool writeListerPayload(const Text& p) override {
    log.push_back("lister " + p);
    return unwritable.count(p) == 0;
  }
  void releaseToolFile(const Text& p) override { log.push_back("release " + p); }
  bool writeLog(const Text& p, const Text& b) override {
    if (unwritable.count(p)) return false;
    files[p] = b;
    return true;
  }
  int64_t fileSize(const Text& p) override { return sizes.count(p) ? sizes[p] : 0; }
  bool keepsAccessRights(const Text& root) override { return fat.count(root[0]) == 0; }
  // Files and folders of restored volumes, by full path.
  std::map<std::string, std::string> volumeFiles;
  std::set<std::string> volumeFolders;
  std::optional<std::string> readVolumeFile(const Text& root, const Text& relative,
                                            size_t maxBytes) override {
    log.push_back("read " + root + relative);
    auto it = volumeFiles.find(root + relative);
    if (it == volumeFiles.end() || it->second.size() > maxBytes) return std::nullopt;
    return it->second;
  }
  bool volumeFolderExists(const Text& root, const Text& relative) override {
    return volumeFolders.count(root + relative) > 0;
  }
  // File systems by drive letter (NTFS when not named), compression by path
  // (what is not named does not stand).
  std::map<char, Text> fileSystems;
  std::map<std::string, bool> compressed;
  Text fileSystemName(const Text& root) override {
    return fileSystems.count(root[0]) ? fileSystems[root[0]] : Text("NTFS");
  }
  std::optional<bool> isCompressed(const Text& p) override {
    if (compressed.count(p)) return compressed[p];
    // A fixed drive's root stands, plain unless named.
    if (p.size() == 3 && p.substr(1) == ":\\" && fixed.count(p[0])) return false;
    return std::nullopt;
  }
  // The volume's label: what the creation script gave it, unless named here.
  std::map<char, std::optional<Text>> labels;
  std::optional<Text> volumeLabel(const Text& root) override {
    log.push_back("label? " + root);
    if (labels.count(root[0])) return labels[root[0]];
    return text::textBetween(files["C:\\LnyZEB\\VHD.txt"], "label=\"", "\"");
  }
  std::map<char, uint32_t> diskNumbers;  // the system cannot tell the others
  std::optional<uint32_t> volumeDiskNumber(const Text& root) override {
    if (!diskNumbers.count(root[0])) return std::nullopt;
    return diskNumbers[root[0]];
  }
  std::optional<uint32_t> vhdDisk;  // the VHD's disk, where the system tells it
  std::optional<uint32_t> vhdDiskNumber(const Text& vhd) override {
    log.push_back("vhd disk? " + vhd);
    return vhdDisk;
  }
  uint64_t unique = 0xABC00001234ULL;
  uint64_t uniqueNumber() override { return unique; }
  std::map<char, int64_t> freeBySystem;  // by drive letter, else free
  int64_t freeBytes(const Text& root) override {
    log.push_back("free " + root);
    return freeBySystem.count(root[0]) ? freeBySystem[root[0]] : free;
  }
  Text systemDriveRoot() override { return "C:\\"; }
  std::vector<Text> drives = {"C:", "D:"};
  std::vector<Text> fixedDrives() override { return drives; }
  // Folders by path; a folder holds whatever file or folder path starts
  // with its own and a backslash.
  std::map<std::string, fs::EntryState> entries;
  std::vector<Text> recorded;
  bool foldersCanBeMade = true;
  int madeFolders = 0;
  // Files' ids: given when first asked for; another program's file put at
  // a name gets another.
  std::map<std::string, Text> fileIds;
  int givenIds = 0;
  Text idOf(const Text& p) {
    if (!fileIds.count(p)) fileIds[p] = "file" + std::to_string(++givenIds);
    return fileIds[p];
  }
  fs::EntryState holdEntry(const Text& p) override {
    if (sizes.count(p)) return {fs::EntryKind::File, "", idOf(p)};
    if (!entries.count(p)) return {};
    log.push_back("hold " + p);
    return entries[p];
  }
  fs::EntryState createOwnFolder(const Text& p) override {
    if (entries.count(p) || !foldersCanBeMade) {
      log.push_back("cannot make " + p);
      return {};
    }
    log.push_back("make " + p);
    entries[p] = {fs::EntryKind::Folder, fs::protectedFolderSddl(),
                  "made" + std::to_string(++madeFolders)};
    return entries[p];
  }
  bool holdsAnything(const Text& folder) const {
    const std::string inside = folder + "\\";
    for (const auto& f : sizes) {
      if (f.first.rfind(inside, 0) == 0) return true;
    }
    for (const auto& e : entries) {
      if (e.first.rfind(inside, 0) == 0) return true;
    }
    return false;
  }
  std::set<std::string> busy;  // files that refuse deletion
  bool removeEntry(const Text& p) override {
    if (sizes.count(p)) {
      if (busy.count(p)) return false;
      log.push_back("remove " + p);
      sizes.erase(p);
      fileIds.erase(p);
      return true;
    }
    if (!entries.count(p) || holdsAnything(p)) return false;
    log.push_back("remove " + p);
    entries.erase(p);
    return true;
  }
  void releaseEntry(const Text&) override {}
  std::vector<Text> recordedFolderIds() override { return recorded; }
  void recordFolderIds(const std::vector<Text>& ids) override {
    std::string all;
    for (const Text& id : ids) all += " " + id;
    log.push_back("record" + all);
    recorded = ids;
  }
  bool moveEntry(const Text& p, const Text& n, const Text& id) override {
    if (!sizes.count(p) || idOf(p) != id || sizes.count(n) || entries.count(n)) {
      log.push_back("cannot move " + p);
      return false;
    }
    log.push_back("move " + p + " -> " + n);
    sizes[n] = sizes[p];
    heads[n] = heads[p];
    fileIds[n] = fileIds[p];
    sizes.erase(p);
    heads.erase(p);
    fileIds.erase(p);
    return true;
  }
  std::vector<MadeEntry> made;
  std::vector<MadeEntry> recordedMadeEntries() override { return made; }
  void recordMadeEntries(const std::vector<MadeEntry>& m) override {
    std::string all;
    for (const MadeEntry& e : m) all += " " + e.path;
    log.push_back("made" + all);
    made = m;
  }
  // Appending: WIM files by path, their last writes, files that cannot be held.
  std::map<std::string, WimFacts> wims;
  std::map<std::string, uint64_t> lastWrites;
  std::set<std::string> unholdable;
  bool copies = true;
  bool replaces = true;
  std::optional<FileFacts> fileFacts(const Text& p) override {
    if (!sizes.count(p)) return std::nullopt;
    return FileFacts{idOf(p), sizes[p], lastWrites[p]};
  }
  std::optional<FileFacts> holdUnshared(const Text& p) override {
    log.push_back("hold unshared " + p);
    if (unholdable.count(p)) return std::nullopt;
    return fileFacts(p);
  }
  void releaseUnshared(const Text& p) override { log.push_back("release unshared " + p); }
  bool createNewFile(const Text& p) override {
    if (sizes.count(p) || entries.count(p)) return false;
    log.push_back("create " + p);
    sizes[p] = 0;
    return true;
  }
  bool copyFileData(const Text& from, const Text& to) override {
    if (!copies || !sizes.count(from) || !sizes.count(to)) return false;
    log.push_back("copy " + from + " -> " + to);
    sizes[to] = sizes[from];
    heads[to] = heads[from];
    if (wims.count(from)) wims[to] = wims[from];
    return true;
  }
  std::optional<WimFacts> wimFacts(const Text& p) override {
    if (!sizes.count(p) || !wims.count(p)) return std::nullopt;
    return wims[p];
  }
  bool replaceFile(const Text& o, const Text& r) override {
    if (!replaces || !sizes.count(o) || !sizes.count(r)) return false;
    log.push_back("replace " + o + " with " + r);
    sizes[o] = sizes[r];
    heads[o] = heads[r];
    wims[o] = wims[r];
    fileIds[o] = idOf(r);
    ++lastWrites[o];
    sizes.erase(r);
    heads.erase(r);
    wims.erase(r);
    fileIds.erase(r);
    return true;
  }
  std::vector<uint32_t> capturedRunProcessIds() override {
    log.push_back("run pids");
    return runPids;
  }
  std::vector<WindowId> windowsOfProcess(uint32_t pid) override { return windows[pid]; }
  Text windowClassName(WindowId w) override { return classes[w]; }
  Text windowText(WindowId w) override { return titles[w]; }
  void minimiseWindow(WindowId w) override { log.push_back("minimise " + std::to_string(w)); }
  uint32_t startSession(const std::vector<SessionVariable>& variables) override {
    log.push_back("startSession");
    for (const SessionVariable& v : variables) log.push_back("set " + v.name + "=" + v.value);
    return sessionStarts ? 42 : 0;
  }
  int32_t sendLine(const Text& l) override {
    log.push_back("send " + l);
    return static_cast<int32_t>(l.size());
  }
  bool startReader() override {
    log.push_back("startReader");
    return true;
  }
  bool stopSession() override {
    log.push_back("stopSession");
    return true;
  }
  SessionToolState sessionTool(const Text& program) override {
    log.push_back("tool? " + program);
    std::vector<SessionToolState>& states = sessionTools[program];
    if (states.empty()) return NOT_STARTED;
    const SessionToolState state = states.front();
    if (states.size() > 1) states.erase(states.begin());
    return state;
  }
  Text ghoFieldText() override { return "D:\\a.GHO"; }
  Text outputFieldText() override { return "E:\\a.WIM"; }
};

struct Rig {
  Log log;
  JobState s;
  RecordingView view{log};
  FakeSystem sys{log};
  JobStages stages{s, view, sys};
  Rig() {
    s.workDir = "C:\\LnyZEB\\";
    s.diskPartPath = "C:\\Windows\\system32\\DiskPart.exe";
    s.ghostPath = "C:\\LnyZEB\\Zeb32.exe";
    s.listerPath = "C:\\LnyZEB\\wqdir.exe";
    s.imagexPath = "C:\\LnyZEB\\WqImagex.EXE";
    s.vhdPath = "D:\\VHD\\VIDIDERE.VHD";
    s.ghoPath = "D:\\img (1)\\a&b^c 系统.GHO";
    s.outputPath = "E:\\out dir\\sys.WIM";
    s.runTag = "5eed5eed";
  }
};

struct Fixture : ::testing::Test, Rig {};

bool isAscii(const Text& t) {
  return std::all_of(t.begin(), t.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A sent line as the interpreter expands it: each %NAME% by the value the
// last session start before it set (cmd.exe expands once, left to right).
Text expandedSend(const Log& log, const Text& sent) {
  std::map<Text, Text> values;
  for (const std::string& l : log) {
    if (l == sent) break;
    if (l == "startSession") values.clear();
    if (l.rfind("set ", 0) == 0) {
      const size_t eq = l.find('=');
      values[l.substr(4, eq - 4)] = l.substr(eq + 1);
    }
  }
  Text out;
  const Text line = sent.substr(5);
  for (size_t i = 0; i < line.size();) {
    const size_t end = line[i] == '%' ? line.find('%', i + 1) : Text::npos;
    const auto v = end == Text::npos ? values.end() : values.find(line.substr(i + 1, end - i - 1));
    if (v == values.end()) {
      out += line[i++];
      continue;
    }
    out += v->second;
    i = end + 1;
  }
  return "send " + out;
}

using CacheVolume = Fixture;

TEST_F(CacheVolume, FirstFreeLetterSkipsAnsweringAndPresentDrives) {
  struct Case {
    std::set<char> answering;
    std::set<char> present;
    const char* expected;
  } cases[] = {
      {{}, {}, "J"},
      {{'J', 'K'}, {'J', 'K'}, "L"},
      // L is known but its root does not answer (no disc): still taken.
      {{'J', 'K'}, {'J', 'K', 'L'}, "M"},
      {{'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y'}, {}, "Z"},
      {{'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'},
       {},
       ""},
      // C: and D: do not matter: candidates start at J.
      {{'C', 'D'}, {'C', 'D'}, "J"},
  };
  for (const Case& c : cases) {
    sys.answering = c.answering;
    sys.present = c.present;
    EXPECT_EQ(stages.firstFreeLetter(), c.expected);
  }
}

const std::string DISKPART = "run C:\\Windows\\system32\\DiskPart.exe /S C:\\LnyZEB\\VHD.txt";
// The creation's run of DiskPart; the lister follows once it has succeeded.
const std::string CREATE = DISKPART;
const std::string LISTER = "run C:\\LnyZEB\\wqdir.exe -varnel";

TEST_F(CacheVolume, CreationWritesTheEightLineScriptAndRunsDiskPart) {
  sys.answering = {'J', 'K'};
  stages.createCacheVolume();
  EXPECT_EQ(s.cacheLetter, "L");
  const Text script = sys.files["C:\\LnyZEB\\VHD.txt"];
  EXPECT_EQ(script,
            "Create vdisk file=D:\\VHD\\VIDIDERE.VHD maximum=20416 type=expandable\r\n"
            "select vdisk file=D:\\VHD\\VIDIDERE.VHD\r\n"
            "attach vdisk noerr\r\n"
            "clean\r\n"
            "create partition primary \r\n"
            "format quick fs=ntfs label=\"G2W00000ABC00001234\"\r\n"
            "select partition 1\r\n"
            "assign letter=L");
  EXPECT_EQ(text::split(script, "\r\n").size(), 8u);
  // The folder is the program's own before the VHD is in it, and its id is
  // kept before DiskPart runs; the script is held while DiskPart reads it.
  EXPECT_EQ(log, (Log{"make D:\\VHD", "record made1", "free D:\\", "write C:\\LnyZEB\\VHD.txt",
                      "lister C:\\LnyZEB\\wqdir.exe", CREATE, "release C:\\LnyZEB\\VHD.txt", LISTER,
                      "release C:\\LnyZEB\\wqdir.exe"}));
  EXPECT_TRUE(stages.preparationFailure().empty());
}

// DiskPart's exit code for the creation script decides: a letter that
// answers after a failed script may be anything but this job's volume.
TEST_F(CacheVolume, AFailedCreationScriptStopsBeforeTheLister) {
  sys.fixed.insert('J');
  sys.exitCodes[DISKPART.substr(4)] = 1;
  sys.outputs[DISKPART.substr(4)] = "DiskPart 遇到错误: 磁盘空间不足。\r\n";
  EXPECT_EQ(stages.createCacheVolume(), "DiskPart 遇到错误: 磁盘空间不足。\r\n");
  EXPECT_EQ(stages.preparationFailure(),
            "DiskPart未能创建缓存分区,退出代码:1\r\nDiskPart 遇到错误: 磁盘空间不足。\r\n");
  EXPECT_FALSE(stages.cacheVolumeReady());
  // The same job with DiskPart's success goes on.
  Rig ok;
  ok.sys.fixed.insert('J');
  ok.stages.createCacheVolume();
  EXPECT_EQ(ok.stages.preparationFailure(), "");
  EXPECT_TRUE(ok.stages.cacheVolumeReady());
}

// The lister runs in the creation's run, only after DiskPart succeeded, and
// its listing serves the job's one lookup.
TEST_F(CacheVolume, TheListingComesWithTheCreation) {
  sys.fixed.insert('J');
  sys.outputs[DISKPART.substr(4)] = "DiskPart 成功地分配了驱动器号或装载点。\r\n";
  sys.outputs["C:\\LnyZEB\\wqdir.exe -varnel"] =
      "2:1\tJ:\t10.00GB\t9.99GB\tPrimary\tNTFS\tG2W00000ABC00001234\tMBR\t0\r\n";
  // DiskPart's output alone is the creation's.
  EXPECT_EQ(stages.createCacheVolume(), "DiskPart 成功地分配了驱动器号或装载点。\r\n");
  EXPECT_EQ(stages.preparationFailure(), "");
  EXPECT_EQ(stages.ghostTargetOf("J:\\"), "2:1");
  // Listed right after DiskPart's success, once; the lookup does not list again.
  EXPECT_EQ(std::count(log.begin(), log.end(), CREATE), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), LISTER), 1);
  // Used once: a second lookup lists anew.
  EXPECT_EQ(stages.ghostTargetOf("J:\\"), "2:1");
  EXPECT_EQ(std::count(log.begin(), log.end(), LISTER), 2);

  // A failed DiskPart: the lister never runs, DiskPart's code and text tell.
  Rig failed;
  failed.sys.exitCodes[DISKPART.substr(4)] = 2;
  failed.sys.outputs[DISKPART.substr(4)] = "DiskPart 遇到错误: 系统找不到指定的路径。\r\n";
  failed.sys.outputs["C:\\LnyZEB\\wqdir.exe -varnel"] = "2:1\tJ:\tx\r\n";
  failed.stages.createCacheVolume();
  EXPECT_EQ(std::count(failed.log.begin(), failed.log.end(), LISTER), 0);
  EXPECT_EQ(failed.stages.preparationFailure(),
            "DiskPart未能创建缓存分区,退出代码:2\r\nDiskPart 遇到错误: 系统找不到指定的路径。\r\n");
  EXPECT_FALSE(failed.stages.cacheVolumeReady());
}

// Each job's volume has a label of its own, given in the creation script.
TEST_F(CacheVolume, EachJobLabelsItsVolumeAnew) {
  sys.unique = 1;
  stages.createCacheVolume();
  const Text first = text::textBetween(sys.files["C:\\LnyZEB\\VHD.txt"], "label=\"", "\"");
  stages.releaseCacheVolume(false);
  sys.unique = 2;
  stages.createCacheVolume();
  const Text second = text::textBetween(sys.files["C:\\LnyZEB\\VHD.txt"], "label=\"", "\"");
  EXPECT_EQ(first, "G2W0000000000000001");
  EXPECT_EQ(second, "G2W0000000000000002");
}

// Ghost is sent to the lister's line only when that line and the letter's
// volume carry this job's label, and the letter's disk (where the system
// tells it) is the line's.
TEST_F(CacheVolume, TheTargetMustBeThisJobsVolume) {
  const Text mine = "G2W00000ABC00001234";
  const Text nothing = ",Ghost未运行,没有写入任何数据";
  struct Case {
    const char* what;
    Text listerLabel;
    std::optional<Text> volumeLabel;
    std::optional<uint32_t> diskNumber;
    const char* target;
    Text failure;
    std::optional<uint32_t> vhdDisk = 1u;
  } cases[] = {
      {"all agree", mine, mine, 1u, "2:1", ""},
      {"the system cannot tell the disk", mine, mine, std::nullopt, "2:1", ""},
      {"nor the VHD's", mine, mine, std::nullopt, "2:1", "", std::nullopt},
      {"the VHD is another disk", mine, mine, 1u, "",
       "虚拟磁盘是磁盘3,分区列表中J:却指向2:1" + nothing, 2u},
      {"the VHD is another disk, the letter's unknown", mine, mine, std::nullopt, "",
       "虚拟磁盘是磁盘1,分区列表中J:却指向2:1" + nothing, 0u},
      {"the line carries another label", "Data", mine, 1u, "",
       "分区列表中J:(2:1)的卷标为\"Data\"(应为" + mine + "),不是本次创建的缓存分区" + nothing},
      {"the line carries no label", "", mine, 1u, "",
       "分区列表中J:(2:1)的卷标为\"\"(应为" + mine + "),不是本次创建的缓存分区" + nothing},
      {"another job's label", "G2W00000ABC00001233", mine, 1u, "",
       "分区列表中J:(2:1)的卷标为\"G2W00000ABC00001233\"(应为" + mine + "),不是本次创建的缓存分区" +
           nothing},
      {"the letter's volume has another label", mine, Text("Data"), 1u, "",
       "J:的卷标为\"Data\"(应为" + mine + "),不是本次创建的缓存分区" + nothing},
      {"the letter's label cannot be read", mine, std::nullopt, 1u, "",
       "无法读取J:的卷标" + nothing},
      {"the letter's volume lies on another disk", mine, mine, 0u, "",
       "J:位于磁盘1,分区列表却指向2:1" + nothing},
  };
  for (const Case& c : cases) {
    Rig r;
    r.sys.fixed.insert('J');
    r.sys.outputs["C:\\LnyZEB\\wqdir.exe -varnel"] =
        "1:1\tC:\t50.00GB\t20.00GB\tPrimary\tNTFS\t\tMBR\t1\r\n"
        "2:1\tJ:\t10.00GB\t9.99GB\tPrimary\tNTFS\t" +
        c.listerLabel + "\tMBR\t0\r\n";
    r.sys.labels['J'] = c.volumeLabel;
    if (c.diskNumber) r.sys.diskNumbers['J'] = *c.diskNumber;
    r.sys.vhdDisk = c.vhdDisk;
    r.stages.createCacheVolume();
    EXPECT_EQ(r.stages.ghostTargetOf("J:\\"), c.target) << c.what;
    EXPECT_EQ(r.stages.preparationFailure(), c.failure) << c.what;
  }
}

// The VHD's host must be NTFS or ReFS, and the folder the VHD goes into not
// compressed: a new folder takes its parent's compression.
TEST_F(CacheVolume, OnlyASoundHostTakesTheVhd) {
  struct Case {
    const char* what;
    Text fileSystem;
    std::map<std::string, bool> compressed;
    const char* failure;
  } cases[] = {
      {"NTFS, nothing compressed", "NTFS", {{"D:\\", false}}, ""},
      {"ReFS", "ReFS", {{"D:\\", false}}, ""},
      {"FAT32", "FAT32", {{"D:\\", false}}, "D:为FAT32"},
      {"exFAT", "exFAT", {{"D:\\", false}}, "D:为exFAT"},
      {"unknown file system", "", {{"D:\\", false}}, "D:的文件系统未知"},
      {"a compressed root, no VHD folder yet", "NTFS", {{"D:\\", true}}, "D:\\已压缩"},
      {"a compressed VHD folder on a plain root",
       "NTFS",
       {{"D:\\", false}, {"D:\\VHD", true}},
       "D:\\VHD已压缩"},
      {"a plain VHD folder on a compressed root", "NTFS", {{"D:\\", true}, {"D:\\VHD", false}}, ""},
      {"a compressed folder of the program's own inside",
       "NTFS",
       {{"D:\\", false}, {"D:\\VHD", false}, {"D:\\VHD\\LnyZEB", true}},
       "D:\\VHD\\LnyZEB已压缩"},
  };
  for (const Case& c : cases) {
    Rig r;
    r.sys.fileSystems['D'] = c.fileSystem;
    r.sys.compressed = c.compressed;
    r.stages.createCacheVolume();
    const bool ran = std::count(r.log.begin(), r.log.end(), CREATE) == 1;
    const Text failure = r.stages.preparationFailure();
    if (*c.failure) {
      EXPECT_EQ(failure, Text("无法在此分区存放虚拟磁盘(须为NTFS或ReFS且未压缩):") + c.failure)
          << c.what;
      EXPECT_FALSE(ran) << c.what;
    } else {
      EXPECT_EQ(failure, "") << c.what;
      EXPECT_TRUE(ran) << c.what;
    }
  }
}

// A host chosen anew (the start-up one has gone) skips unsound drives.
TEST_F(CacheVolume, TheHostChosenAnewSkipsUnsoundDrives) {
  struct Case {
    std::map<char, Text> fileSystems;
    std::map<std::string, bool> compressed;
    const char* vhd;
  } cases[] = {
      {{}, {{"C:\\", false}, {"E:\\", false}}, "E:\\VHD\\VIDIDERE.VHD"},
      {{{'E', "FAT32"}}, {{"C:\\", false}, {"E:\\", false}}, "C:\\VHD\\VIDIDERE.VHD"},
      {{}, {{"C:\\", false}, {"E:\\", true}}, "C:\\VHD\\VIDIDERE.VHD"},
  };
  for (const Case& c : cases) {
    Rig r;
    r.sys.fixed = {'C', 'E'};
    r.sys.drives = {"C:", "E:"};
    r.sys.fileSystems = c.fileSystems;
    r.sys.compressed = c.compressed;
    // E: has more free space than C:.
    r.sys.freeBySystem = {{'C', 15LL << 30}, {'E', 30LL << 30}};
    r.stages.createCacheVolume();
    EXPECT_EQ(r.s.vhdPath, c.vhd);
  }
}

// What stands at <host>:\VHD decides where the VHD goes; a folder of anyone
// else's is never changed, and nothing runs where no folder of the
// program's own can hold the VHD.
TEST_F(CacheVolume, TheVhdGoesIntoAFolderOfTheProgramsOwn) {
  const fs::EntryState someones = {
      fs::EntryKind::Folder, "O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;S-1-5-21-1-2-3-1001)", "u1"};
  const fs::EntryState ours = {fs::EntryKind::Folder, fs::protectedFolderSddl(), "o1"};
  struct Case {
    const char* what;
    std::map<std::string, fs::EntryState> before;
    std::vector<Text> recorded;
    const char* vhd;      // nullptr: refused, nothing run
    const char* failure;  // why, when refused
    Log folders;          // what the job did with folders
  } cases[] = {
      {"no VHD folder: made, the VHD in it",
       {},
       {},
       "D:\\VHD\\VIDIDERE.VHD",
       "",
       {"make D:\\VHD", "record made1"}},
      {"someone's VHD folder: one of the program's own inside",
       {{"D:\\VHD", someones}},
       {},
       "D:\\VHD\\LnyZEB\\VIDIDERE.VHD",
       "",
       {"hold D:\\VHD", "make D:\\VHD\\LnyZEB", "record made1"}},
      {"the program's own inside it already (protected)",
       {{"D:\\VHD", someones}, {"D:\\VHD\\LnyZEB", ours}},
       {},
       "D:\\VHD\\LnyZEB\\VIDIDERE.VHD",
       "",
       {"hold D:\\VHD", "hold D:\\VHD\\LnyZEB"}},
      {"the program's own inside it already (recorded)",
       {{"D:\\VHD", someones}, {"D:\\VHD\\LnyZEB", {fs::EntryKind::Folder, "", "r7"}}},
       {"r7"},
       "D:\\VHD\\LnyZEB\\VIDIDERE.VHD",
       "",
       {"hold D:\\VHD", "hold D:\\VHD\\LnyZEB"}},
      {"someone's folder of the program's name inside it",
       {{"D:\\VHD", someones}, {"D:\\VHD\\LnyZEB", someones}},
       {},
       nullptr,
       "D:\\VHD\\LnyZEB不是本程序创建的文件夹,请将它移走后重试",
       {"hold D:\\VHD", "hold D:\\VHD\\LnyZEB"}},
      {"a link inside it",
       {{"D:\\VHD", someones}, {"D:\\VHD\\LnyZEB", {fs::EntryKind::Link, "", "l1"}}},
       {"l1"},
       nullptr,
       "D:\\VHD\\LnyZEB不是本程序创建的文件夹,请将它移走后重试",
       {"hold D:\\VHD", "hold D:\\VHD\\LnyZEB"}},
      {"a link in the VHD folder's place",
       {{"D:\\VHD", {fs::EntryKind::Link, "", "l1"}}},
       {},
       nullptr,
       "D:\\VHD不是文件夹,无法在其中创建缓存分区",
       {"hold D:\\VHD"}},
      {"a file in the VHD folder's place",
       {{"D:\\VHD", {fs::EntryKind::File, "", "f1"}}},
       {},
       nullptr,
       "D:\\VHD不是文件夹,无法在其中创建缓存分区",
       {"hold D:\\VHD"}},
      {"unreadable",
       {{"D:\\VHD", {fs::EntryKind::Unreadable, "", ""}}},
       {},
       nullptr,
       "D:\\VHD不是文件夹,无法在其中创建缓存分区",
       {"hold D:\\VHD"}},
  };
  for (const Case& c : cases) {
    Rig r;
    r.sys.entries = c.before;
    r.sys.recorded = c.recorded;
    const Text output = r.stages.createCacheVolume();
    Log folders;
    for (const std::string& line : r.log) {
      if (line.rfind("hold ", 0) == 0 || line.rfind("make ", 0) == 0 ||
          line.rfind("record", 0) == 0) {
        folders.push_back(line);
      }
    }
    EXPECT_EQ(folders, c.folders) << c.what;
    EXPECT_EQ(r.stages.preparationFailure(), c.failure) << c.what;
    const bool ran = std::count(r.log.begin(), r.log.end(), CREATE) == 1;
    if (c.vhd) {
      EXPECT_TRUE(ran) << c.what;
      EXPECT_EQ(r.s.vhdPath, c.vhd) << c.what;
      EXPECT_EQ(text::textBetween(r.sys.files["C:\\LnyZEB\\VHD.txt"], "select vdisk file=", "\r\n"),
                c.vhd)
          << c.what;
      EXPECT_EQ(r.s.cacheLetter, "J") << c.what;
    } else {
      EXPECT_FALSE(ran) << c.what;
      EXPECT_EQ(output, "") << c.what;
      EXPECT_EQ(r.s.cacheLetter, "") << c.what;  // the job stops before the lister
      EXPECT_EQ(r.s.vhdPath, "D:\\VHD\\VIDIDERE.VHD") << c.what;
    }
    // Whatever stood there stands as it was.
    for (const auto& e : c.before) {
      EXPECT_EQ(r.sys.entries.count(e.first), 1u) << c.what << ": " << e.first;
    }
  }
}

// A killed run's volume may have been the fixed drive with the most free
// space at start-up; once the job has detached it, the host is chosen again.
TEST_F(CacheVolume, AHostThatIsGoneIsChosenAgain) {
  s.vhdPath = "J:\\VHD\\VIDIDERE.VHD";
  sys.drives = {"C:", "E:", "F:"};
  sys.fixed = {'C', 'E', 'F'};
  sys.fat = {'F'};  // no folder there can be the program's own
  stages.createCacheVolume();
  EXPECT_EQ(s.vhdPath, "E:\\VHD\\VIDIDERE.VHD");  // the later one on a tie
  EXPECT_EQ(log.front(), "free C:\\");
  EXPECT_NE(std::find(log.begin(), log.end(), "make E:\\VHD"), log.end());

  // Still there: kept, whatever the free space says now.
  log.clear();
  s.vhdPath = "C:\\VHD\\VIDIDERE.VHD";
  stages.releaseCacheVolume(false);
  stages.createCacheVolume();
  EXPECT_EQ(s.vhdPath, "C:\\VHD\\VIDIDERE.VHD");
}

TEST_F(CacheVolume, NothingRunsWhereItsFilesCannotBeMade) {
  sys.foldersCanBeMade = false;
  EXPECT_EQ(stages.createCacheVolume(), "");
  EXPECT_EQ(stages.preparationFailure(), "无法创建仅管理员可修改的文件夹D:\\VHD");
  EXPECT_EQ(std::count(log.begin(), log.end(), CREATE), 0);
  EXPECT_EQ(s.cacheLetter, "");

  sys.foldersCanBeMade = true;
  sys.unwritable = {"C:\\LnyZEB\\VHD.txt"};
  log.clear();
  EXPECT_EQ(stages.createCacheVolume(), "");
  EXPECT_EQ(stages.preparationFailure(), "无法写入DiskPart脚本C:\\LnyZEB\\VHD.txt");
  EXPECT_EQ(std::count(log.begin(), log.end(), CREATE), 0);
  EXPECT_EQ(s.cacheLetter, "");
  // The folder made for it goes again at the release.
  stages.releaseCacheVolume(false);
  EXPECT_EQ(sys.entries.count("D:\\VHD"), 0u);
  EXPECT_TRUE(sys.recorded.empty());

  sys.unwritable = {"C:\\LnyZEB\\wqdir.exe"};
  log.clear();
  stages.createCacheVolume();
  EXPECT_TRUE(stages.preparationFailure().empty());
  // DiskPart alone then: the lister's run says why it cannot be.
  EXPECT_EQ(std::count(log.begin(), log.end(), DISKPART), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), LISTER), 0);
  EXPECT_EQ(stages.ghostTargetOf("J:\\"), "");
  EXPECT_EQ(stages.preparationFailure(), "无法写入C:\\LnyZEB\\wqdir.exe");
  EXPECT_EQ(std::count(log.begin(), log.end(), "run C:\\LnyZEB\\wqdir.exe -varnel"), 0);
}

// A killed run's VHD, in a folder of the program's own on any fixed drive
// (the host follows the free space), is detached and deleted, and the folder
// goes; in anyone else's folder nothing is touched.
TEST_F(CacheVolume, ALeftoverDiskIsDetachedAndDeleted) {
  EXPECT_EQ(stages.removeLeftoverVolume(), "");
  EXPECT_TRUE(log.empty());  // nothing there, nothing run

  const fs::EntryState ours = {fs::EntryKind::Folder, fs::protectedFolderSddl(), "o1"};
  const fs::EntryState someones = {fs::EntryKind::Folder, "O:S-1-5-21-1-2-3-1001D:", "u1"};
  const fs::EntryState wine = {
      fs::EntryKind::Folder,
      "O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)", "w1"};
  struct Case {
    const char* what;
    std::map<std::string, fs::EntryState> before;
    std::vector<Text> recorded;
    const char* vhd;
    bool removed;
    Log record;  // what is kept of the record
  } cases[] = {
      {"the program's VHD folder on another drive than today's host",
       {{"C:\\VHD", ours}},
       {},
       "C:\\VHD\\VIDIDERE.VHD",
       true,
       {}},
      {"the program's folder inside someone's",
       {{"D:\\VHD", someones}, {"D:\\VHD\\LnyZEB", ours}},
       {},
       "D:\\VHD\\LnyZEB\\VIDIDERE.VHD",
       true,
       {}},
      {"known by the id a run recorded (no descriptors kept)",
       {{"D:\\VHD", wine}},
       {"w1", "gone"},
       "D:\\VHD\\VIDIDERE.VHD",
       true,
       {"record"}},
      {"someone's folder", {{"D:\\VHD", someones}}, {}, "D:\\VHD\\VIDIDERE.VHD", false, {}},
      {"an unrecorded folder that reads as Wine's",
       {{"D:\\VHD", wine}},
       {"w2"},
       "D:\\VHD\\VIDIDERE.VHD",
       false,
       {"record"}},
  };
  for (const Case& c : cases) {
    Rig r;
    r.sys.entries = c.before;
    r.sys.recorded = c.recorded;
    r.sys.sizes[c.vhd] = 22528;
    EXPECT_EQ(r.stages.removeLeftoverVolume(), "") << c.what;
    const Text folder = text::left(c.vhd, static_cast<long>(Text(c.vhd).size()) - 13);
    if (c.removed) {
      EXPECT_EQ(r.sys.files["C:\\LnyZEB\\VHD.txt"],
                "select vdisk file=" + Text(c.vhd) + "\r\ndetach vdisk noerr")
          << c.what;
      const Log expected = {"write C:\\LnyZEB\\VHD.txt", DISKPART, "release C:\\LnyZEB\\VHD.txt",
                            "delete " + Text(c.vhd), "remove " + folder};
      Log acted;
      for (const std::string& line : r.log) {
        if (line.rfind("hold ", 0) != 0 && line.rfind("record", 0) != 0) acted.push_back(line);
      }
      EXPECT_EQ(acted, expected) << c.what;
      EXPECT_FALSE(r.sys.fileExists(c.vhd)) << c.what;
      EXPECT_EQ(r.sys.entries.count(folder), 0u) << c.what;
    } else {
      EXPECT_EQ(std::count(r.log.begin(), r.log.end(), DISKPART), 0) << c.what;
      EXPECT_TRUE(r.sys.fileExists(c.vhd)) << c.what;
      EXPECT_EQ(r.sys.entries.count(folder), 1u) << c.what;
    }
    // Ids of folders that no longer stand are forgotten.
    Log record;
    for (const std::string& line : r.log) {
      if (line.rfind("record", 0) == 0) record.push_back(line);
    }
    EXPECT_EQ(record, c.record) << c.what;
  }

  // Another program holds the file: it stays, and the job says which.
  struct Held : FakeSystem {
    using FakeSystem::FakeSystem;
    void deleteFile(const Text& p) override { log.push_back("delete refused " + p); }
  } held(log);
  held.entries = {{"C:\\VHD", ours}};
  held.sizes["C:\\VHD\\VIDIDERE.VHD"] = 22528;
  JobStages heldStages{s, view, held};
  EXPECT_EQ(heldStages.removeLeftoverVolume(), "C:\\VHD\\VIDIDERE.VHD");
  EXPECT_EQ(held.entries.count("C:\\VHD"), 1u);
}

TEST_F(CacheVolume, NoFreeLetterEndsTheScriptInAnEmptyAssignment) {
  sys.answering = {'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R',
                   'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'};
  stages.createCacheVolume();
  EXPECT_EQ(s.cacheLetter, "");
  EXPECT_EQ(text::right(sys.files["C:\\LnyZEB\\VHD.txt"], 16), "\r\nassign letter=");
}

TEST_F(CacheVolume, ReleaseDetachesThenDeletesTheVhdAndItsFolder) {
  stages.createCacheVolume();
  sys.sizes["D:\\VHD\\VIDIDERE.VHD"] = 65536;
  log.clear();
  stages.releaseCacheVolume(true);
  EXPECT_EQ(sys.files["C:\\LnyZEB\\VHD.txt"],
            "select vdisk file=D:\\VHD\\VIDIDERE.VHD\r\ndetach vdisk");
  EXPECT_EQ(log, (Log{"L1=正在卸载VHD虚拟磁盘,请稍后....", "write C:\\LnyZEB\\VHD.txt", DISKPART,
                      "release C:\\LnyZEB\\VHD.txt", "delete D:\\VHD\\VIDIDERE.VHD",
                      "remove D:\\VHD", "record"}));
  // Once released, nothing of the job's is left to release.
  log.clear();
  stages.releaseCacheVolume(true);
  EXPECT_EQ(log, (Log{"L1=正在卸载VHD虚拟磁盘,请稍后...."}));

  // In someone's VHD folder: the program's folder inside it goes, theirs
  // stays. Without the status text when asked.
  sys.entries["D:\\VHD"] = {fs::EntryKind::Folder, "O:S-1-5-21-1-2-3-1001D:", "u1"};
  stages.createCacheVolume();
  log.clear();
  stages.releaseCacheVolume(false);
  EXPECT_EQ(log.front(), "write C:\\LnyZEB\\VHD.txt");
  EXPECT_EQ(sys.entries.count("D:\\VHD\\LnyZEB"), 0u);
  EXPECT_EQ(sys.entries.count("D:\\VHD"), 1u);
  EXPECT_TRUE(sys.recorded.empty());

  // A VHD that could not be deleted keeps its folder, and its id.
  struct Held : FakeSystem {
    using FakeSystem::FakeSystem;
    void deleteFile(const Text& p) override { log.push_back("delete refused " + p); }
  } held(log);
  JobStages heldStages{s, view, held};
  heldStages.createCacheVolume();
  held.sizes[s.vhdPath] = 65536;
  heldStages.releaseCacheVolume(false);
  EXPECT_EQ(held.entries.count("D:\\VHD"), 1u);
  EXPECT_EQ(held.recorded, (std::vector<Text>{"made1"}));
}

TEST_F(CacheVolume, AFailedDetachIsTriedAgainWhileTheVhdIsThere) {
  struct Case {
    std::vector<uint32_t> codes;
    bool vhdThere;
    long runs;
  } cases[] = {
      {{1}, true, 2},        // held for a moment: the second try detaches
      {{1, 1, 1}, true, 3},  // three tries, then the job goes on
      {{1}, false, 1},       // no VHD was made: nothing to detach
  };
  for (const Case& c : cases) {
    stages.createCacheVolume();
    log.clear();
    sys.sizes.clear();
    if (c.vhdThere) sys.sizes["D:\\VHD\\VIDIDERE.VHD"] = 65536;
    sys.nextExitCodes[DISKPART.substr(4)] = c.codes;
    stages.releaseCacheVolume(false);
    EXPECT_EQ(std::count(log.begin(), log.end(), DISKPART), c.runs) << c.codes.size();
    EXPECT_EQ(std::count(log.begin(), log.end(), "delete D:\\VHD\\VIDIDERE.VHD"), 1)
        << c.codes.size();
  }
}

using Restore = Fixture;

TEST_F(Restore, LookupWritesTheListerAndRunsIt) {
  sys.outputs["C:\\LnyZEB\\wqdir.exe -varnel"] = "2:1\tK:\t10.00GB\r\n";
  EXPECT_EQ(stages.ghostTargetOf("K:\\"), "2:1");
  // Held until it has run; the volume's own label is read after the listing.
  EXPECT_EQ(log, (Log{"lister C:\\LnyZEB\\wqdir.exe", "run C:\\LnyZEB\\wqdir.exe -varnel",
                      "release C:\\LnyZEB\\wqdir.exe", "label? K:\\",
                      "vhd disk? D:\\VHD\\VIDIDERE.VHD"}));
}

TEST_F(Restore, RunsGhostBetweenTheWatchTimers) {
  s.ghostTarget = "2:1";
  const Text line =
      "C:\\LnyZEB\\Zeb32.exe -clone,mode=pload,src=\"D:\\img (1)\\a&b^c 系统.GHO\":1,dst=2:1 "
      "-sure -fx -fro -BATCH ";
  sys.outputs[line] = "";
  sys.exitCodes[line] = 10;
  const RunResult r = stages.runRestore();
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.exitCode, 10u);
  EXPECT_EQ(log, (Log{"timer1=500", "L1=正在恢复Ghost镜像,请稍候....", "timer2=500", "run " + line,
                      "timer3=0", "timer2=0"}));
}

TEST_F(Restore, WindowTickFindsTheRunsGhostScreenOnly) {
  // The run holds cmd.exe (5) and Ghost (7); another program's Zeb32.exe (9)
  // shows a GhostScreen of its own throughout.
  sys.windows = {{5, {10}}, {7, {11, 12, 13}}, {9, {90}}};
  sys.classes = {{10, "ConsoleWindowClass"},
                 {11, "ConsoleWindowClass"},
                 {12, "GhostScreen"},
                 {13, "GhostScreen"},
                 {90, "GhostScreen"}};
  struct Case {
    const char* what;
    std::vector<uint32_t> runPids;
    WindowId found;
    Log expected;
  } cases[] = {
      {"Ghost's window, the first of its class",
       {5, 7},
       12,
       {"run pids", "timer1=0", "timer2=500", "minimise 12"}},
      // 时钟1 keeps running.
      {"no run: the other program's window stays", {}, 0, {"run pids"}},
      {"Ghost not yet started", {5}, 0, {"run pids"}},
  };
  for (const Case& c : cases) {
    log.clear();
    sys.runPids = c.runPids;
    s.ghostWindow = 99;
    stages.ghostWindowTick();
    EXPECT_EQ(s.ghostWindow, c.found) << c.what;
    EXPECT_EQ(log, c.expected) << c.what;
  }
}

TEST_F(Restore, WindowTickWithoutGhostScreen) {
  sys.runPids = {7};
  sys.windows = {{7, {11}}};
  sys.classes = {{11, "GhostScreenX"}};
  s.ghostWindow = 99;
  stages.ghostWindowTick();
  EXPECT_EQ(s.ghostWindow, 0u);
  EXPECT_EQ(log, (Log{"run pids"}));  // 时钟1 keeps running
}

TEST_F(Restore, ProgressTickReadsTheTitle) {
  struct Case {
    const char* title;
    Log expected;
  } cases[] = {
      {"Symantec Ghost 11.5 - 42%", {"L2=正在恢复镜像,已完成 42%", "percent=42"}},
      {"Ghost -  7% done", {"L2=正在恢复镜像,已完成  7%", "percent=7"}},
      {"Ghost - abc%", {"L2=正在恢复镜像,已完成 abc%", "percent=0"}},
      {"Ghost 42%", {}},
      {"Ghost - 42", {}},
      {"", {}},
  };
  s.ghostWindow = 5;
  for (const Case& c : cases) {
    log.clear();
    sys.titles[5] = c.title;
    stages.ghostProgressTick();
    EXPECT_EQ(log, c.expected) << c.title;
  }
  log.clear();
  s.ghostWindow = 0;
  stages.ghostProgressTick();
  EXPECT_TRUE(log.empty());
}

using Capture = Fixture;

TEST_F(Capture, StartTypesTheImagexLineAndStartsBothTimers) {
  s.cacheRoot = "J:\\";
  stages.startCapture();
  EXPECT_EQ(
      log,
      (Log{"read J:\\Windows\\System32\\config\\SOFTWARE", "startSession",
           "set G2W_NAME= 蓝岳Ghost镜像一键转换WIM/ESD ", "mkdirs E:\\out dir\\",
           "L1=正在转换Ghost镜像,请稍候....",
           "send C:\\LnyZEB\\WqImagex.EXE /capture J:\\ \"E:\\out dir\\sys.WIM.~5eed5eed.wim\" "
           "\"%G2W_NAME%\"  \"\"  /compress Maximum ",
           "startReader", "timer4=500", "timer14=500"}));
}

#ifdef HIVE_FIXTURES
// Hives that hivexsh wrote at build time: the host tree only.
std::string fixtureHive(const std::string& name) {
  std::ifstream in(std::string(HIVE_FIXTURES) + "/" + name + ".hive", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Capture, NamesTheImageFromTheRestoredSystem) {
  const Text hivePath = "J:\\Windows\\System32\\config\\SOFTWARE";
  const Text fixedName = "\" 蓝岳Ghost镜像一键转换WIM/ESD \"  \"\"  /compress Maximum ";
  struct Case {
    const char* what;
    std::string hive;
    bool sysWow64;
    Text requestedName, requestedFlags;
    Text lineEnd;  // what the ImageX line ends with, after the target
    Text report;   // the sizes report's added line
  };
  std::string cut = fixtureHive("software");
  cut.resize(cut.size() / 2);
  const Case cases[] = {
      {"Windows 10 x64", fixtureHive("software"), true, "", "",
       "\"Windows 10 Pro\"  \"Windows 10 Pro 10.0.19045.3693 x64 - a.GHO\"  /compress Maximum "
       "/flags \"Professional\" ",
       "镜像版本:Windows 10 Pro, Professional, x64"},
      {"Windows 11 x86", fixtureHive("windows11"), false, "", "",
       "\"Windows 11 Pro\"  \"Windows 11 Pro 10.0.22621.2635 x86 - a.GHO\"  /compress Maximum "
       "/flags \"Professional\" ",
       "镜像版本:Windows 11 Pro, Professional, x86"},
      {"hostile", fixtureHive("hostile"), true, "", "",
       "\"echo x C:pwned.txt\"  \"echo x C:pwned.txt 19045 x64 - a.GHO\"  /compress Maximum "
       "/flags \"ProPATHfessional\" ",
       "镜像版本:echo x C:pwned.txt, ProPATHfessional, x64"},
      {"the command line's own", fixtureHive("software"), true, "Mine", "Core",
       "\"Mine\"  \"Windows 10 Pro 10.0.19045.3693 x64 - a.GHO\"  /compress Maximum "
       "/flags \"Core\" ",
       "镜像版本:Windows 10 Pro, Professional, x64"},
      {"no Windows", fixtureHive("nowindows"), true, "", "", fixedName,
       "镜像版本:未找到Windows版本信息"},
      {"no hive", "", true, "", "", fixedName, "镜像版本:未找到Windows版本信息"},
      {"a cut hive", cut, true, "", "", fixedName, "镜像版本:未找到Windows版本信息"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sys.volumeFiles.clear();
    if (!c.hive.empty()) sys.volumeFiles[hivePath] = c.hive;
    sys.volumeFolders.clear();
    if (c.sysWow64) sys.volumeFolders.insert("J:\\Windows\\SysWOW64");
    s.cacheRoot = "J:\\";
    s.ghoPath = "D:\\imgs\\a.GHO";
    s.requestedName = c.requestedName;
    s.requestedFlags = c.requestedFlags;
    log.clear();
    stages.startCapture();
    const auto sent = std::find_if(log.begin(), log.end(),
                                   [](const std::string& l) { return l.rfind("send ", 0) == 0; });
    ASSERT_NE(sent, log.end());
    EXPECT_TRUE(isAscii(*sent)) << *sent;
    const Text start =
        "send C:\\LnyZEB\\WqImagex.EXE /capture J:\\ \"E:\\out dir\\sys.WIM.~5eed5eed.wim\" ";
    EXPECT_EQ(expandedSend(log, *sent), start + c.lineEnd);
    sys.sizes = {{"D:\\a.GHO", 1048576}, {"E:\\a.WIM", 524288}};
    EXPECT_EQ(stages.sizesReport(),
              "转换GHO执行完成！\r\n转换前大小:1.00MB\r\n转换后大小:0.50MB\r\n" + c.report);
  }
}
#endif

TEST_F(Capture, ProgressTickReadsBothForms) {
  struct Case {
    const char* captured;
    Log expected;
  } cases[] = {
      {"x\r\n[  42% ] Capturing progress: 1 min\r\n", {"L2=正在转换GHO,已完成 42%", "percent=42"}},
      // A partial line after the last CR LF is ignored.
      {"[  42% ] Capturing progress\r\n[  43% ] Cap", {"L2=正在转换GHO,已完成 42%", "percent=42"}},
      {"Archiving: 12 KiB of 99 MiB (57%) done", {"L2=正在转换GHO,已完成 57%", "percent=57"}},
      {"no line feed at all", {}},
      {"", {}},
      {"[ 100% ] Capturing progress\r\nError\r\n", {}},  // last closed line has no progress
  };
  for (const Case& c : cases) {
    log.clear();
    view.captured = c.captured;
    stages.captureProgressTick();
    EXPECT_EQ(log, c.expected) << c.captured;
  }
}

TEST_F(Capture, CompletionAsksForTheExitCodeOnceImagexHasGone) {
  struct Stub : Messages {
    void show(const Text&, Icon) override {}
  } messages;
  Job job{s, view, messages, stages};
  const Text asked = "send echo IMAGEX-EXIT-CODE=%ERRORLEVEL%";
  auto ticks = [&](int n) {
    log.clear();
    for (int i = 0; i < n; ++i) stages.captureCompletionTick(job);
  };
  auto finished = [&] { return std::count(log.begin(), log.end(), "timer14=0") == 1; };
  auto askedNow = [&] { return std::count(log.begin(), log.end(), asked) == 1; };

  // Never seen: asked only after the start grace, then a few ticks to answer.
  stages.startCapture();
  ticks(IMAGEX_START_GRACE_TICKS - 1);
  EXPECT_FALSE(askedNow());
  ticks(1);
  EXPECT_TRUE(askedNow());
  EXPECT_FALSE(finished());
  ticks(EXIT_CODE_GRACE_TICKS - 1);
  EXPECT_FALSE(finished());
  ticks(1);
  EXPECT_TRUE(finished());

  // Seen while running, ended without an exit code read (the interpreter
  // gone): asked on the first tick without it, never before; the answer ends
  // the capture at once.
  stages.startCapture();
  sys.sessionTools[s.imagexPath] = {RUNNING, RUNNING, ENDED_UNREAD};
  ticks(2);
  EXPECT_FALSE(askedNow());
  ticks(1);
  EXPECT_TRUE(askedNow());
  view.captured = "[ 100% ] Capturing progress\r\nIMAGEX-EXIT-CODE=0\r\n";
  ticks(1);
  EXPECT_TRUE(finished());
  EXPECT_FALSE(askedNow());  // once

  // Its own exit code read at its end: nothing is asked.
  stages.startCapture();
  sys.sessionTools[s.imagexPath] = {RUNNING, ENDED_0};
  ticks(1);
  EXPECT_FALSE(finished());
  ticks(1);
  EXPECT_TRUE(finished());
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("send ", 0) == 0; }),
            0);

  // No interpreter: nothing will ever come.
  view.captured.clear();
  sys.sessionStarts = false;
  stages.startCapture();
  ticks(1);
  EXPECT_TRUE(finished());
}

// The session's news (a process of it ended, output came) runs the step of
// the completion tick at once; only ticks count towards the graces. Other
// programs' processes of the tools' names run throughout and hold nothing.
TEST_F(Capture, TheToolsEndIsHeardAtOnceWhateverElseRuns) {
  struct Stub : Messages {
    void show(const Text&, Icon) override {}
  } messages;
  Job job{s, view, messages, stages};
  const std::string dism = "C:\\Windows\\system32\\Dism.exe";
  s.dismPath = dism;
  const std::string many = std::string(IMAGEX_START_GRACE_TICKS + 5, 'n');
  const int manyCount = static_cast<int>(many.size());
  struct Case {
    const char* what;
    bool exporting;
    bool othersRunning;  // another program's ImageX and DISM, all along
    std::vector<SessionToolState> tool;
    // n: news, t: a tick of 时钟14, a: cmd.exe's answer reaches the sink.
    std::string events;
    int askedAfter;     // the event after which the exit code is asked, -1 never
    int finishedAfter;  // the event after which finishJob ran, -1 never
  } cases[] = {
      {"ImageX's end by news", false, false, {RUNNING, ENDED_0}, "nn", -1, 1},
      {"ImageX's end by ticks", false, false, {RUNNING, RUNNING, ENDED_0}, "ttt", -1, 2},
      {"DISM's end by news", true, false, {RUNNING, ENDED_0}, "nn", -1, 1},
      {"another ImageX runs throughout", false, true, {RUNNING, ENDED_0}, "nn", -1, 1},
      {"another DISM runs throughout", true, true, {RUNNING, ENDED_0}, "nn", -1, 1},
      {"no code read: cmd.exe's answer by news",
       false,
       false,
       {RUNNING, ENDED_UNREAD},
       "nnan",
       1,
       3},
      {"news is no tick: the start grace",
       false,
       false,
       {NOT_STARTED},
       many + std::string(IMAGEX_START_GRACE_TICKS, 't'),
       manyCount + IMAGEX_START_GRACE_TICKS - 1,
       -1},
      {"news is no tick: the answer's grace",
       false,
       false,
       {RUNNING, ENDED_UNREAD},
       "nn" + many + std::string(EXIT_CODE_GRACE_TICKS, 't'),
       1,
       manyCount + 1 + EXIT_CODE_GRACE_TICKS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sys.othersRunning.clear();
    if (c.othersRunning) sys.othersRunning = {s.imagexPath, dism};
    view.captured.clear();
    sys.sessionTools.clear();
    c.exporting ? stages.startExport() : stages.startCapture();
    sys.sessionTools[c.exporting ? dism : s.imagexPath] = c.tool;
    int asked = -1, finished = -1;
    for (size_t i = 0; i < c.events.size(); ++i) {
      log.clear();
      switch (c.events[i]) {
        case 'n':
          stages.sessionNews(job);
          break;
        case 't':
          stages.captureCompletionTick(job);
          break;
        case 'a':
          view.captured += "IMAGEX-EXIT-CODE=0\r\n";
          break;
      }
      const int at = static_cast<int>(i);
      if (std::count(log.begin(), log.end(), "send echo IMAGEX-EXIT-CODE=%ERRORLEVEL%")) {
        EXPECT_EQ(asked, -1) << "asked twice, at " << at;
        asked = at;
      }
      if (std::count(log.begin(), log.end(), "timer14=0")) {
        EXPECT_EQ(finished, -1) << "finished twice, at " << at;
        finished = at;
        break;
      }
    }
    EXPECT_EQ(asked, c.askedAfter);
    EXPECT_EQ(finished, c.finishedAfter);
  }
}

TEST_F(Capture, AnEsdIsCapturedBesideTheOutputThenExportedByDism) {
  s.cacheRoot = "J:\\";
  s.exportToEsd = true;
  s.outputPath = "E:\\out dir\\sys.ESD";
  s.dismPath = "C:\\Windows\\system32\\Dism.exe";
  sys.sizes["E:\\out dir\\sys.ESD.~5eed5eed.wim"] = 5;  // taken: the next name is used
  stages.startCapture();
  EXPECT_EQ(s.captureTarget, "E:\\out dir\\sys.ESD.~5eed5eed-2.wim");
  EXPECT_NE(
      std::find(
          log.begin(), log.end(),
          "send C:\\LnyZEB\\WqImagex.EXE /capture J:\\ "
          "\"E:\\out dir\\sys.ESD.~5eed5eed-2.wim\" \"%G2W_NAME%\"  \"\"  /compress Maximum "),
      log.end());

  log.clear();
  stages.startExport();
  EXPECT_EQ(log, (Log{"L2=转换完成,正在导出ESD...", "startSession", "mkdirs E:\\out dir\\",
                      "L1=正在导出ESD镜像,请稍候....",
                      "send C:\\Windows\\system32\\Dism.exe /Export-Image "
                      "/SourceImageFile:\"E:\\out dir\\sys.ESD.~5eed5eed-2.wim\" /SourceIndex:1 "
                      "/DestinationImageFile:\"E:\\out dir\\sys.ESD.~5eed5eed.esd\" "
                      "/Compress:recovery",
                      "startReader", "timer4=500", "timer14=500"}));
  // DISM's progress and its end; the completion timer looks for Dism.exe.
  log.clear();
  view.captured = "Exporting image\r\n[=====      10.0%      ]\r[==========  20.0%     ]\r";
  stages.captureProgressTick();
  EXPECT_EQ(log, (Log{"L2=正在导出ESD,已完成 20.0%", "percent=20"}));
  struct Stub : Messages {
    void show(const Text&, Icon) override {}
  } messages;
  Job job{s, view, messages, stages};
  log.clear();
  stages.captureCompletionTick(job);
  EXPECT_EQ(log.front(), "tool? C:\\Windows\\system32\\Dism.exe");

  // Judged on the ESD: "100.0%", exit code 0 and a WIM header.
  view.captured =
      "[=====100.0%=====]\r\nThe operation completed successfully.\r\n"
      "IMAGEX-EXIT-CODE=0\r\n";
  sys.sizes[s.exportTarget] = 100;
  sys.heads[s.exportTarget] = Text("MSWIM\0\0\0", 8);
  EXPECT_EQ(stages.captureOutcome(view.captured), CaptureOutcome::Succeeded);
  view.captured = "[=====  99.0%  ]\r\nIMAGEX-EXIT-CODE=0\r\n";
  EXPECT_EQ(stages.captureOutcome(view.captured), CaptureOutcome::Failed);

  // DISM's ESD takes the output's name; ImageX's WIM goes.
  sys.sizes[s.captureTarget] = 90;
  EXPECT_EQ(stages.placeOutput(), "");
  EXPECT_EQ(sys.sizes[s.outputPath], 100);
  EXPECT_FALSE(sys.fileExists(s.captureTarget));
  EXPECT_FALSE(sys.fileExists(s.exportTarget));
  EXPECT_TRUE(sys.made.empty());
}

TEST(JudgeCapture, OnlyAWholeWimAfter100AndExitCode0Succeeds) {
  const Text wim = Text("MSWIM\0\0\0", 8) + "rest";
  const Text done = "[ 100% ] Capturing progress\r\nIMAGEX-EXIT-CODE=0\r\n";
  struct Case {
    const char* what;
    CaptureFacts facts;
    CaptureOutcome expected;
  } cases[] = {
      {"whole", {done, false, true, false, 900, wim}, CaptureOutcome::Succeeded},
      {"too fast to be seen", {done, false, false, false, 900, wim}, CaptureOutcome::Succeeded},
      {"100% read by a tick, text emptied since",
       {"IMAGEX-EXIT-CODE=0\r\n", true, true, false, 900, wim},
       CaptureOutcome::Succeeded},
      {"100% then a failure",
       {"[ 100% ] Capturing progress\r\nError imaging drive\r\nIMAGEX-EXIT-CODE=112\r\n", false,
        true, false, 900, wim},
       CaptureOutcome::Failed},
      {"no exit code (session died)",
       {"[ 100% ] Capturing progress\r\n", false, true, false, 900, wim},
       CaptureOutcome::Failed},
      {"no output file", {done, false, true, false, -1, ""}, CaptureOutcome::Failed},
      {"empty output file", {done, false, true, false, 0, ""}, CaptureOutcome::Failed},
      {"not a WIM", {done, false, true, false, 900, "MSWIN\0\0\0"}, CaptureOutcome::Failed},
      {"99%",
       {"[  99% ] Capturing\r\nIMAGEX-EXIT-CODE=0\r\n", false, true, false, 900, wim},
       CaptureOutcome::Failed},
      {"nothing printed", {"", false, false, false, -1, ""}, CaptureOutcome::NeverStarted},
      {"no interpreter", {done, false, true, true, 900, wim}, CaptureOutcome::NeverStarted},
      {"not found by cmd.exe",
       {"'x' is not recognized\r\nIMAGEX-EXIT-CODE=9009\r\n", false, false, false, -1, ""},
       CaptureOutcome::NeverStarted},
      {"quick refusal",
       {"Error: file exists\r\nIMAGEX-EXIT-CODE=1\r\n", false, false, false, 900, wim},
       CaptureOutcome::Failed},
  };
  for (const Case& c : cases) EXPECT_EQ(judgeCapture(c.facts), c.expected) << c.what;

  // The exit code read from the tool's own process stands where cmd.exe was
  // never asked.
  struct Read {
    const char* what;
    const char* captured;
    int64_t exitCode;
    CaptureOutcome expected;
  } read[] = {
      {"0, whole", "[ 100% ] Capturing progress\r\n", 0, CaptureOutcome::Succeeded},
      {"112 after 100%", "[ 100% ] Capturing progress\r\nError imaging drive\r\n", 112,
       CaptureOutcome::Failed},
      {"0 before 100%", "[  99% ] Capturing progress\r\n", 0, CaptureOutcome::Failed},
  };
  for (const Read& r : read) {
    CaptureFacts facts;
    facts.captured = r.captured;
    facts.imagexSeen = true;
    facts.outputSize = 900;
    facts.outputHead = wim;
    facts.exitCode = r.exitCode;
    EXPECT_EQ(judgeCapture(facts), r.expected) << r.what;
  }
}

TEST_F(Capture, OutcomeReadsTheOutputFile) {
  view.captured = "[ 100% ] Capturing progress\r\nIMAGEX-EXIT-CODE=0\r\n";
  stages.startCapture();
  EXPECT_EQ(stages.captureOutcome(view.captured), CaptureOutcome::Failed);  // no file
  sys.sizes[s.captureTarget] = 1000;
  sys.heads[s.captureTarget] = Text("MSWIM\0\0\0", 8) + "x";
  EXPECT_EQ(stages.captureOutcome(view.captured), CaptureOutcome::Succeeded);
  sys.heads[s.captureTarget] = "MSWIM";  // cut inside the magic
  EXPECT_EQ(stages.captureOutcome(view.captured), CaptureOutcome::Failed);
}

// The collector may have dropped the tool's last percentage by the time the
// job is judged: what a tick read then counts.
TEST_F(Capture, AHundredReadByATickCountsOnceTheTextIsGone) {
  struct Case {
    const char* what;
    const char* imagex;  // what a progress tick of the capture read
    const char* dism;    // of the export, for an ESD; nullptr for a WIM
    CaptureOutcome expected;
  } cases[] = {
      {"ImageX's bar", "[ 100% ] Capturing progress\r\n", nullptr, CaptureOutcome::Succeeded},
      {"wimlib's form", "Archiving: 99 MiB of 99 MiB (100%) done", nullptr,
       CaptureOutcome::Succeeded},
      {"ImageX at 99", "[  99% ] Capturing progress\r\n", nullptr, CaptureOutcome::Failed},
      {"DISM's bar", "[ 100% ] Capturing progress\r\n", "[=====100.0%=====]\r",
       CaptureOutcome::Succeeded},
      {"DISM at 99.9", "[ 100% ] Capturing progress\r\n", "[===== 99.9% =====]\r",
       CaptureOutcome::Failed},
      // The capture's 100 says nothing about the export.
      {"DISM read nothing", "[ 100% ] Capturing progress\r\n", "", CaptureOutcome::Failed},
  };
  s.dismPath = "C:\\Windows\\system32\\Dism.exe";
  for (const Case& c : cases) {
    s.exportToEsd = c.dism != nullptr;
    s.outputPath = c.dism ? "E:\\out dir\\sys.ESD" : "E:\\out dir\\sys.WIM";
    sys.sizes.clear();
    stages.startCapture();
    view.captured = c.imagex;
    stages.captureProgressTick();
    if (c.dism) {
      stages.startExport();
      view.captured = c.dism;
      stages.captureProgressTick();
    }
    view.captured = "IMAGEX-EXIT-CODE=0\r\n";
    const Text& written = c.dism ? s.exportTarget : s.captureTarget;
    sys.sizes[written] = 900;
    sys.heads[written] = Text("MSWIM\0\0\0", 8);
    EXPECT_EQ(stages.captureOutcome(view.captured), c.expected) << c.what;
  }
}

// The run deletes what it made, known by identity: a file of another
// program at one of the run's names, or at the output's place, stays.
TEST_F(Capture, OnlyWhatTheRunMadeIsRemoved) {
  struct Case {
    const char* what;
    bool replacedByAnother;  // another program put its own file at the run's name
    bool folderHoldsAnother;
  } cases[] = {
      {"the run's own", false, false},
      {"its file swapped by another program", true, false},
      {"its folder holding another program's file", false, true},
  };
  for (const Case& c : cases) {
    Rig r;
    r.sys.foldersToMake = {"E:\\out dir", "E:\\out dir\\new"};
    r.s.outputPath = "E:\\out dir\\new\\sys.WIM";
    r.stages.startCapture();
    const Text wim = r.s.captureTarget;
    r.sys.sizes[wim] = 10;  // ImageX's partial WIM
    r.stages.captureProgressTick();
    if (c.replacedByAnother) r.sys.fileIds[wim] = "theirs";
    if (c.folderHoldsAnother) r.sys.sizes["E:\\out dir\\new\\other.txt"] = 1;
    r.stages.removeMadeEntries();
    EXPECT_EQ(r.sys.fileExists(wim), c.replacedByAnother) << c.what;
    // Folders go only when empty: whatever is left in them keeps them.
    const size_t kept = c.replacedByAnother || c.folderHoldsAnother ? 1u : 0u;
    EXPECT_EQ(r.sys.entries.count("E:\\out dir\\new"), kept) << c.what;
    EXPECT_EQ(r.sys.entries.count("E:\\out dir"), kept) << c.what;
    EXPECT_TRUE(r.sys.made.empty()) << c.what;
  }
}

TEST_F(Capture, AFileAtTheOutputsPlaceIsNeverReplaced) {
  for (bool esd : {false, true}) {
    Rig r;
    r.s.exportToEsd = esd;
    r.stages.startCapture();
    if (esd) {
      r.sys.sizes[r.s.captureTarget] = 90;
      r.stages.startExport();
    }
    const Text finished = esd ? r.s.exportTarget : r.s.captureTarget;
    r.sys.sizes[finished] = 100;
    r.sys.sizes[r.s.outputPath] = 7;  // written by another program meanwhile
    EXPECT_EQ(r.stages.placeOutput(), finished) << esd;
    EXPECT_EQ(r.sys.sizes[r.s.outputPath], 7) << esd;
    EXPECT_EQ(r.sys.sizes[finished], 100) << esd;
    EXPECT_EQ(r.sys.fileExists(r.s.captureTarget), !esd) << esd;
    // The result is the user's now: nothing removes it later.
    r.stages.removeMadeEntries();
    EXPECT_TRUE(r.sys.fileExists(finished)) << esd;
    EXPECT_TRUE(r.sys.made.empty()) << esd;
  }
}

TEST_F(Capture, AKilledRunsFilesGoAtTheNextStartWhereTheyAreStillItsOwn) {
  sys.sizes["E:\\a.WIM.~1.wim"] = 5;
  sys.fileIds["E:\\a.WIM.~1.wim"] = "killed1";
  sys.sizes["E:\\b.WIM.~2.wim"] = 5;
  sys.fileIds["E:\\b.WIM.~2.wim"] = "someone else's now";
  sys.sizes["E:\\c.WIM.~3.wim"] = 5;
  sys.fileIds["E:\\c.WIM.~3.wim"] = "killed3";
  sys.busy = {"E:\\c.WIM.~3.wim"};
  sys.made = {{"E:\\a.WIM.~1.wim", "killed1"},
              {"E:\\b.WIM.~2.wim", "killed2"},
              {"E:\\c.WIM.~3.wim", "killed3"},
              {"E:\\gone.WIM.~4.wim", "killed4"}};
  stages.removeLeftoverVolume();
  EXPECT_FALSE(sys.fileExists("E:\\a.WIM.~1.wim"));
  EXPECT_TRUE(sys.fileExists("E:\\b.WIM.~2.wim"));
  EXPECT_TRUE(sys.fileExists("E:\\c.WIM.~3.wim"));
  // Busy, still its own: tried again at the next start.
  ASSERT_EQ(sys.made.size(), 1u);
  EXPECT_EQ(sys.made[0].path, "E:\\c.WIM.~3.wim");
}

TEST(MadeEntriesRecord, ReadsBackWhatItWrote) {
  const std::vector<MadeEntry> entries = {{"C:\\a b\\x.wim", "0a1b"}, {"D:\\系统|?\\y", "ff"}};
  const std::vector<MadeEntry> back = madeEntriesOfRecord(madeEntriesRecordText(entries));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].path, entries[0].path);
  EXPECT_EQ(back[1].path, entries[1].path);
  EXPECT_EQ(back[1].id, "ff");
  // Damaged lines are skipped, never read as a path to delete.
  EXPECT_TRUE(madeEntriesOfRecord("no bar\n|no id\nid only|\n").empty());
}

TEST_F(Capture, ErrorLogAndReport) {
  EXPECT_EQ(stages.writeCaptureErrorLog("boom\r\n"), "C:\\DuDeraZebError.log");
  EXPECT_EQ(sys.files["C:\\DuDeraZebError.log"], "boom\r\n");
  stages.writeCaptureErrorLog("");  // never an empty log
  EXPECT_NE(sys.files["C:\\DuDeraZebError.log"], "");
  // A log that cannot be written is said so, and the job still ends.
  sys.unwritable = {"C:\\DuDeraZebError.log"};
  EXPECT_EQ(stages.writeCaptureErrorLog("boom\r\n"), "C:\\DuDeraZebError.log(无法写入)");
  sys.sizes = {{"D:\\a.GHO", 1048576}, {"E:\\a.WIM", 524288}};
  EXPECT_EQ(stages.sizesReport(), "转换GHO执行完成！\r\n转换前大小:1.00MB\r\n转换后大小:0.50MB");
}

// Whole jobs through the driver and the real stages over the fake system:
// which files are left at the end is what the user finds.
struct LoggedMessages : Messages {
  Log& log;
  explicit LoggedMessages(Log& l) : log(l) {}
  void show(const Text& m, Icon icon) override {
    log.push_back("box" + std::to_string(static_cast<uint32_t>(icon)) + ":" + m);
  }
};

struct Conversion : Rig {
  LoggedMessages messages{log};
  Job job{s, view, messages, stages};
  explicit Conversion(bool esd) {
    s.launchToken = LAUNCH_TOKEN;
    s.dismPath = "C:\\Windows\\system32\\Dism.exe";
    s.exportToEsd = esd;
    if (esd) s.outputPath = "E:\\out dir\\sys.ESD";
    sys.fixed.insert('J');
    sys.outputs["C:\\LnyZEB\\wqdir.exe -varnel"] =
        "2:1\tJ:\t10.00GB\t9.99GB\tPrimary\tNTFS\tG2W00000ABC00001234\tMBR\t0\r\n";
  }
  // The tool in the session prints `printed`, leaves a WIM-headed file (when
  // `file` is given) and ends with exitCode; the completion timer sees it
  // running, then ended with that code. 9009: cmd.exe found no program, so
  // none is ever seen; after the start grace cmd.exe is asked and answers.
  void toolEnds(const Text& file, const Text& printed, uint32_t exitCode) {
    if (!file.empty()) {
      sys.sizes[file] = 4096;
      sys.heads[file] = Text("MSWIM\0\0\0", 8);
    }
    view.captured = printed;
    stages.captureProgressTick();
    std::vector<SessionToolState>& tool =
        sys.sessionTools[s.phase == JobPhase::Exporting ? s.dismPath : s.imagexPath];
    if (exitCode != 9009) {
      tool = {RUNNING, {SessionTool::Ended, exitCode}};
      stages.captureCompletionTick(job);
      stages.captureCompletionTick(job);
      return;
    }
    tool = {NOT_STARTED};
    for (int i = 0; i < IMAGEX_START_GRACE_TICKS; ++i) stages.captureCompletionTick(job);
    view.captured += "IMAGEX-EXIT-CODE=9009\r\n";
    stages.captureCompletionTick(job);
  }
  long linesStartingWith(const std::string& prefix) const {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
};

TEST(WholeJob, AConvertedImageKeepsItsOutput) {
  for (bool esd : {false, true}) {
    Conversion c(esd);
    startJob(c.job);
    ASSERT_EQ(c.s.phase, JobPhase::Capturing) << esd;
    const Text captured = c.s.captureTarget;
    c.toolEnds(captured, "[ 100% ] Capturing progress\r\n", 0);
    if (esd) {
      ASSERT_EQ(c.s.phase, JobPhase::Exporting);
      c.toolEnds(c.s.exportTarget, "[==========100.0%==========]\r\n", 0);
    }
    EXPECT_EQ(c.s.outcome, JobOutcome::Converted) << esd;
    EXPECT_TRUE(c.sys.fileExists(c.s.outputPath)) << esd;
    if (esd) {
      EXPECT_FALSE(c.sys.fileExists(captured));
    }
    EXPECT_EQ(c.linesStartingWith("box64:转换GHO执行完成！"), 1) << esd;
  }
}

// No tick at all: each tool's end and cmd.exe's answer arrive as news, and
// the next stage starts at once, while another program's ImageX and DISM run
// throughout.
TEST(WholeJob, AnEsdGoesFromStageToStageOnTheSessionsNews) {
  Conversion c(true);
  c.sys.othersRunning = {c.s.imagexPath, c.s.dismPath};
  startJob(c.job);
  ASSERT_EQ(c.s.phase, JobPhase::Capturing);
  const Text captured = c.s.captureTarget;
  for (int stage = 0; stage < 2; ++stage) {
    const bool exporting = c.s.phase == JobPhase::Exporting;
    const Text written = exporting ? c.s.exportTarget : captured;
    c.sys.sessionTools[exporting ? c.s.dismPath : c.s.imagexPath] = {RUNNING, ENDED_0};
    c.sys.sizes[written] = 4096;
    c.sys.heads[written] = Text("MSWIM\0\0\0", 8);
    c.view.captured = exporting ? "[==========100.0%==========]\r\n" : "[ 100% ] Capturing\r\n";
    c.stages.sessionNews(c.job);  // running
    c.stages.sessionNews(c.job);  // ended, with its exit code
  }
  EXPECT_EQ(c.linesStartingWith("send echo"), 0);  // cmd.exe was never asked
  EXPECT_EQ(c.s.outcome, JobOutcome::Converted);
  EXPECT_EQ(c.linesStartingWith("send C:\\Windows\\system32\\Dism.exe"), 1);
  EXPECT_FALSE(c.sys.fileExists(captured));
  EXPECT_EQ(c.linesStartingWith("box64:转换GHO执行完成！"), 1);
}

TEST(WholeJob, AFailedCaptureOfAnEsdIsNeverExported) {
  struct Case {
    const char* what;
    const char* printed;
    uint32_t exitCode;
    bool wimWritten;
  } cases[] = {
      {"ImageX failed after 100%", "[ 100% ] Capturing progress\r\nError imaging drive\r\n", 112,
       true},
      {"no WIM", "[ 100% ] Capturing progress\r\n", 0, false},
      {"ImageX not found", "'x' is not recognized\r\n", 9009, false},
  };
  for (const Case& c : cases) {
    Conversion run(true);
    startJob(run.job);
    const Text captured = run.s.captureTarget;
    run.toolEnds(c.wimWritten ? captured : "", c.printed, c.exitCode);
    EXPECT_EQ(run.linesStartingWith("send C:\\Windows\\system32\\Dism.exe"), 0) << c.what;
    EXPECT_EQ(run.s.outcome, JobOutcome::CaptureFailed) << c.what;
    EXPECT_EQ(run.s.phase, JobPhase::Idle) << c.what;
    EXPECT_FALSE(run.sys.fileExists(captured)) << c.what;
    EXPECT_FALSE(run.sys.fileExists(run.s.outputPath)) << c.what;
    EXPECT_EQ(run.linesStartingWith("box16:"), 1) << c.what;
    // The message names the tool and its code where one was read.
    const bool named = std::any_of(run.log.begin(), run.log.end(), [&](const std::string& l) {
      return l.rfind("box16:", 0) == 0 &&
             l.find("\r\nImageX退出代码:" + std::to_string(c.exitCode) + "\r\n") !=
                 std::string::npos;
    });
    EXPECT_EQ(named, c.exitCode != 9009) << c.what;
  }
}

TEST(WholeJob, AnAbandonedJobLeavesNoFileOfItsOwn) {
  struct Case {
    const char* what;
    bool esd;
    bool exporting;
    void (*end)(Job&);
  } cases[] = {
      // A close request answered Yes cancels as the cancel does.
      {"cancel during the export", true, true, cancelJob},
      {"log-off during the export", true, true, abandonJob},
      {"cancel during an ESD's capture", true, false, cancelJob},
      {"log-off during an ESD's capture", true, false, abandonJob},
      {"cancel during a WIM's capture", false, false, cancelJob},
      {"log-off during a WIM's capture", false, false, abandonJob},
  };
  for (const Case& c : cases) {
    Conversion run(c.esd);
    startJob(run.job);
    const Text captured = run.s.captureTarget;
    if (c.exporting) {
      run.toolEnds(captured, "[ 100% ] Capturing progress\r\n", 0);
      ASSERT_EQ(run.s.phase, JobPhase::Exporting) << c.what;
      run.sys.sizes[run.s.exportTarget] = 1024;  // DISM's partial ESD
      run.view.captured = "[=====   42.0%   ]\r";
    } else {
      run.sys.sizes[captured] = 1024;  // ImageX's partial WIM
      run.view.captured = "[  42% ] Capturing progress\r\n";
    }
    run.stages.captureProgressTick();
    // Another program's file at the output's place is not the run's.
    run.sys.sizes[run.s.outputPath] = 7;
    c.end(run.job);
    EXPECT_EQ(run.s.outcome, JobOutcome::Cancelled) << c.what;
    EXPECT_FALSE(run.sys.fileExists(captured)) << c.what;
    EXPECT_FALSE(run.sys.fileExists(run.s.exportTarget)) << c.what;
    EXPECT_EQ(run.sys.sizes[run.s.outputPath], 7) << c.what;
    EXPECT_TRUE(run.sys.made.empty()) << c.what;
  }
}

}  // namespace
}  // namespace job

namespace job {
namespace {

// An output that exists with one image of the fixed name, and the tool's
// append that gives it a second.
struct Append : Conversion {
  Text original;
  WimFacts oneImage;
  explicit Append(bool esd) : Conversion(esd) {
    s.appendToOutput = true;
    original = s.outputPath;
    oneImage.header.version = esd ? WIM_VERSION_SOLID : WIM_VERSION_DEFAULT;
    oneImage.header.compression = esd ? WimCompression::SolidLzms : WimCompression::Lzx;
    oneImage.header.imageCount = 1;
    WimImage first;
    first.index = 1;
    first.name = DEFAULT_IMAGE_NAME;
    first.fileCount = "12";
    oneImage.images = {first};
    sys.sizes[original] = 5000;
    sys.heads[original] = Text("MSWIM\0\0\0", 8);
    sys.lastWrites[original] = 77;
    sys.wims[original] = oneImage;
  }
  // What the tool leaves in the copy: the earlier image and a new one.
  void toolAppends() {
    WimFacts two = oneImage;
    two.header.imageCount = 2;
    WimImage second;
    second.index = 2;
    second.name = s.imageName;
    two.images.push_back(second);
    sys.wims[s.appendCopy] = two;
  }
  void runTools(uint32_t imagexCode) {
    if (!s.exportToEsd) toolAppends();
    toolEnds(s.captureTarget, "[ 100% ] Capturing progress\r\n", imagexCode);
    if (s.phase == JobPhase::Exporting) {
      toolAppends();
      toolEnds(s.exportTarget, "[==========100.0%==========]\r\n", 0);
    }
  }
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  size_t at(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) - log.begin();
  }
};

TEST(WholeJob, AnAppendedImageReplacesTheOriginalOnceJudgedWhole) {
  for (bool esd : {false, true}) {
    Append c(esd);
    startJob(c.job);
    ASSERT_EQ(c.s.phase, JobPhase::Capturing) << esd;
    const Text copy = c.original + ".~5eed5eed" + (esd ? ".esd" : ".wim");
    EXPECT_EQ(c.s.appendCopy, copy);
    // Held before the copy is made, the copy noted at once.
    EXPECT_LT(c.at("hold unshared " + c.original), c.at("create " + copy)) << esd;
    EXPECT_LT(c.at("create " + copy), c.at("copy " + c.original + " -> " + copy)) << esd;
    ASSERT_FALSE(c.sys.made.empty());
    EXPECT_EQ(c.sys.made.front().path, copy);
    // The name in the file already gets a number.
    EXPECT_EQ(c.s.imageName, Text(DEFAULT_IMAGE_NAME) + " (2)");
    // The name (not ASCII) reaches ImageX through the session's environment.
    const Text imagexLine =
        esd ? "send C:\\LnyZEB\\WqImagex.EXE /capture J:\\ \"" + c.original +
                  ".~5eed5eed.wim\" \"%G2W_NAME%\"  \"\"  /compress Maximum "
            : "send C:\\LnyZEB\\WqImagex.EXE /append J:\\ \"" + copy + "\" \"%G2W_NAME%\"  \"\" ";
    EXPECT_TRUE(c.logged(imagexLine)) << esd;
    EXPECT_TRUE(c.logged("set G2W_NAME=" + c.s.imageName)) << esd;
    const Text exported = c.s.captureTarget;
    c.runTools(0);
    if (esd) {
      EXPECT_EQ(c.s.exportTarget, copy);
    }
    EXPECT_EQ(c.s.outcome, JobOutcome::Converted) << esd;
    EXPECT_EQ(c.s.appendedIndex, 2u);
    EXPECT_EQ(c.sys.wims[c.original].header.imageCount, 2u) << esd;
    EXPECT_FALSE(c.sys.fileExists(copy));
    EXPECT_FALSE(c.sys.fileExists(exported));
    EXPECT_TRUE(c.sys.made.empty());
    // Released just before the swap.
    EXPECT_EQ(c.at("release unshared " + c.original) + 1,
              c.at("replace " + c.original + " with " + copy))
        << esd;
    EXPECT_EQ(c.linesStartingWith("box64:转换GHO执行完成！"), 1) << esd;
    const Text report = c.log[c.log.size() - 2];
    const Text line = "\r\n已追加为第2个镜像";
    EXPECT_EQ(report.substr(report.size() - line.size()), line) << report;
  }
}

TEST(WholeJob, AFailedAppendLeavesTheOriginalAsItWasAndNoCopy) {
  struct Case {
    const char* what;
    void (*before)(Append&);  // before the job
    void (*during)(Append&);  // once the capture runs
    uint32_t imagexCode;
    bool cancel;
    const char* message;  // the box's text starts so
    bool held = true;
  } cases[] = {
      {"ImageX fails after 100%", nullptr, nullptr, 3, false, "box16:操作执行错误,请重试！"},
      {"cancelled during the capture", nullptr, nullptr, 0, true, "box64:本次转换已取消！"},
      {"written meanwhile", nullptr, [](Append& c) { ++c.sys.lastWrites[c.original]; }, 0, false,
       "box16:追加镜像失败,原文件未被改动！\r\nE:\\out dir\\sys.WIM在转换期间被改动"},
      {"no image added", nullptr,
       [](Append& c) {
         c.sys.wims[c.s.appendCopy] = c.oneImage;
         c.sys.copies = true;
       },
       0, false, "box16:追加镜像失败,原文件未被改动！\r\n追加后的文件有误:镜像数为1"},
      {"cannot be held", [](Append& c) { c.sys.unholdable.insert(c.original); }, nullptr, 0, false,
       "box16:追加镜像失败,原文件未被改动！\r\n无法打开E:\\out dir\\sys.WIM", false},
      {"no WIM", [](Append& c) { c.sys.wims.clear(); }, nullptr, 0, false,
       "box16:追加镜像失败,原文件未被改动！\r\nE:\\out dir\\sys.WIM不是有效的WIM/ESD文件"},
      {"a solid file named .wim",
       [](Append& c) {
         c.sys.wims[c.original].header.compression = WimCompression::SolidLzms;
         c.oneImage = c.sys.wims[c.original];
       },
       nullptr, 0, false, "box16:追加镜像失败,原文件未被改动！\r\n该文件是ESD格式"},
      {"the copy fails", [](Append& c) { c.sys.copies = false; }, nullptr, 0, false,
       "box16:追加镜像失败,原文件未被改动！\r\n无法将"},
      {"the swap fails", [](Append& c) { c.sys.replaces = false; }, nullptr, 0, false,
       "box16:追加镜像失败,原文件未被改动！\r\n无法用追加后的文件替换"},
  };
  for (const Case& k : cases) {
    Append c(false);
    if (k.before) k.before(c);
    const WimFacts before = c.sys.wims.count(c.original) ? c.sys.wims[c.original] : WimFacts{};
    startJob(c.job);
    const bool prepared = c.s.appendCopy.size() > 0 && c.sys.fileExists(c.s.appendCopy) &&
                          c.s.captureTarget == c.s.appendCopy;
    if (k.cancel) {
      cancelJob(c.job);
    } else if (prepared) {
      c.toolAppends();
      if (k.during) k.during(c);
      c.toolEnds(c.s.captureTarget, "[ 100% ] Capturing progress\r\n", k.imagexCode);
    } else {
      // Nothing typed: the line would have named the original.
      EXPECT_EQ(c.linesStartingWith("send C:\\LnyZEB\\WqImagex.EXE"), 0) << k.what;
      c.stages.captureCompletionTick(c.job);
    }
    EXPECT_NE(c.s.outcome, JobOutcome::Converted) << k.what;
    EXPECT_EQ(c.linesStartingWith(k.message), 1) << k.what << "\n" << c.log.back();
    EXPECT_EQ(c.linesStartingWith("replace "), 0) << k.what;
    EXPECT_EQ(c.sys.sizes[c.original], 5000) << k.what;
    if (c.sys.wims.count(c.original)) {
      EXPECT_EQ(c.sys.wims[c.original].images, before.images) << k.what;
    }
    EXPECT_FALSE(!c.s.appendCopy.empty() && c.sys.fileExists(c.s.appendCopy)) << k.what;
    EXPECT_TRUE(c.sys.made.empty()) << k.what;
    // Let go whenever it was held.
    EXPECT_EQ(c.linesStartingWith("release unshared "), k.held ? 1 : 0) << k.what;
  }
}

}  // namespace
}  // namespace job
