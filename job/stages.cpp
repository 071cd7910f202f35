#include "job/stages.h"

#include <algorithm>
#include <optional>
#include <string>

#include "job/edition.h"
#include "job/environment.h"
#include "job/path_rules.h"
#include "job/report.h"
#include "job/tool_commands.h"
#include "job/tool_output.h"

namespace job {

namespace {
constexpr const char* SOFTWARE_HIVE = "Windows\\System32\\config\\SOFTWARE";
}  // namespace

bool startsWithWimMagic(const Text& head) {
  return head.compare(0, 8, Text("MSWIM\0\0\0", 8)) == 0;
}

CaptureOutcome judgeCapture(const CaptureFacts& f) {
  const std::optional<int64_t> exitCode = f.exitCode ? f.exitCode : captureExitCode(f.captured);
  // 9009: cmd.exe found no program to run.
  if (f.sessionFailed || f.captured.empty() ||
      (!f.imagexSeen && (!exitCode || *exitCode == 9009))) {
    return CaptureOutcome::NeverStarted;
  }
  const bool hundred = f.hundredSeen || text::find(f.captured, f.doneText, 1, true) != -1;
  // ImageX may print its 100% line and still fail while it writes its tables.
  if (hundred && exitCode == 0 && f.outputSize > 0 && startsWithWimMagic(f.outputHead)) {
    return CaptureOutcome::Succeeded;
  }
  return CaptureOutcome::Failed;
}

const char* const cacheLetterCandidates[17] = {"J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                               "S", "T", "U", "V", "W", "X", "Y", "Z"};

Text JobStages::firstFreeLetter() {
  for (const char* letter : cacheLetterCandidates) {
    if (sys_.driveRootAnswers(Text(letter) + ":")) continue;
    // A drive whose root does not answer (an optical drive without a disc)
    // is still taken; DiskPart would refuse to assign it.
    if (sys_.driveLetterTaken(Text(letter) + ":")) continue;
    return letter;
  }
  return "";
}

bool JobStages::runDiskPart(const Text& script, RunResult& result) {
  if (!sys_.writeToolFile(cacheScriptPath(), script)) return false;
  // Directly: a cmd.exe (and its console host) per run was most of the
  // job's own time.
  result = sys_.runProgram(s_.diskPartPath, "/S " + cacheScriptPath());
  sys_.releaseToolFile(cacheScriptPath());
  return true;
}

Text JobStages::removeLeftoverVolume() {
  made_.removeLeftovers();
  // Looked for on every fixed drive: the host moves with the free space, and
  // a run killed yesterday may have had another. Only in folders of the
  // program's own: a file of that name in anyone else's is not touched.
  const std::vector<Text> recorded = sys_.recordedFolderIds();
  std::vector<Text> standing;
  Text stays;
  for (const Text& drive : sys_.fixedDrives()) {
    const Text top = drive + "\\" + VHD_DIR_NAME;
    for (const Text& folder : {top + "\\" + OWN_VHD_DIR_NAME, top}) {
      const fs::EntryState found = sys_.holdEntry(folder);
      if (!fs::isOwnFolder(found, recorded)) {
        sys_.releaseEntry(folder);
        continue;
      }
      const Text vhd = folder + "\\" + VHD_FILE_NAME;
      if (sys_.fileExists(vhd)) {
        RunResult ignored;
        runDiskPart(leftoverDetachScript(vhd), ignored);
        sys_.deleteFile(vhd);
      }
      if (sys_.fileExists(vhd)) {
        if (stays.empty()) stays = vhd;
      } else if (sys_.removeEntry(folder)) {
        continue;  // empty, and gone
      }
      // Holds something else: it stays, and the program goes on knowing it.
      sys_.releaseEntry(folder);
      if (std::find(recorded.begin(), recorded.end(), found.id) != recorded.end()) {
        standing.push_back(found.id);
      }
    }
  }
  if (standing != recorded) sys_.recordFolderIds(standing);
  return stays;
}

Text JobStages::hostFault(const Text& drive) {
  const CompressedAt compressedAt = [this](const Text& p) { return sys_.isCompressed(p); };
  return vhdHostFault(drive, sys_.fileSystemName(text::left(drive, 2) + "\\"), compressedAt);
}

Text JobStages::makeVhdFolder() {
  // The host chosen at start-up may have been a killed run's cache volume
  // (the fixed drive with the most free space then), detached just now.
  if (!sys_.isFixedDrive(text::left(s_.vhdPath, 3))) {
    std::vector<DriveSpace> drives;
    for (const Text& d : sys_.fixedDrives()) {
      const Text root = d + "\\";
      const bool sound = hostFault(d).empty() && sys_.keepsAccessRights(root);
      const int64_t free = sound ? sys_.freeBytes(root) : -1;
      drives.push_back({d, kiBOf(free >= 0, static_cast<uint64_t>(free))});
    }
    const Text host = vhdHostDriveOf(drives);
    if (!host.empty()) s_.vhdPath = vhdPathOn(host);
  }
  // Chosen at start-up; since then the drive may have been formatted anew or
  // its folder compressed.
  const Text fault = hostFault(text::left(s_.vhdPath, 2));
  if (!fault.empty()) return "无法在此分区存放虚拟磁盘(须为NTFS或ReFS且未压缩):" + fault;
  const Text top = text::left(s_.vhdPath, 3) + VHD_DIR_NAME;
  const fs::EntryState found = sys_.holdEntry(top);
  heldFolders_.push_back(top);
  Text folder = top;
  if (found.kind == fs::EntryKind::Folder) {
    // Someone else's folder of that name, or one the program could not
    // remove: never changed; the VHD goes into a folder of the program's own
    // inside it, which nobody can swap while the outer one is held.
    folder = top + "\\" + OWN_VHD_DIR_NAME;
    const fs::EntryState inside = sys_.holdEntry(folder);
    heldFolders_.push_back(folder);
    if (fs::isOwnFolder(inside, sys_.recordedFolderIds())) {
      ownVhdFolder_ = folder;
      ownVhdId_ = inside.id;
    } else if (inside.kind != fs::EntryKind::Absent) {
      return folder + "不是本程序创建的文件夹,请将它移走后重试";
    }
  } else if (found.kind != fs::EntryKind::Absent) {
    return top + "不是文件夹,无法在其中创建缓存分区";
  }
  if (ownVhdFolder_.empty()) {
    const fs::EntryState made = sys_.createOwnFolder(folder);
    if (made.kind != fs::EntryKind::Folder) return "无法创建仅管理员可修改的文件夹" + folder;
    ownVhdFolder_ = folder;
    ownVhdId_ = made.id;
    // Before the VHD is in it: a run killed from here on leaves the id.
    std::vector<Text> ids = sys_.recordedFolderIds();
    ids.push_back(made.id);
    sys_.recordFolderIds(ids);
  }
  s_.vhdPath = folder + "\\" + VHD_FILE_NAME;
  return "";
}

void JobStages::releaseVhdFolders() {
  for (auto folder = heldFolders_.rbegin(); folder != heldFolders_.rend(); ++folder) {
    sys_.releaseEntry(*folder);
  }
  heldFolders_.clear();
  ownVhdFolder_.clear();
  ownVhdId_.clear();
}

Text JobStages::createCacheVolume() {
  releaseVhdFolders();
  s_.cacheLetter = firstFreeLetter();
  failure_ = makeVhdFolder();
  if (!failure_.empty()) {
    releaseVhdFolders();
    s_.cacheLetter.clear();
    return "";
  }
  const Text q = sys_.qualifyPath(s_.vhdPath);
  // As large as the host allows: the image's data must fit, whatever its size.
  const int64_t maximumMB = vhdMaximumMB(sys_.freeBytes(text::left(q, 3)));
  // This job's own: the volume Ghost is sent to must carry it.
  cacheLabel_ = cacheVolumeLabel(sys_.uniqueNumber());
  listing_.reset();
  if (!sys_.writeToolFile(cacheScriptPath(),
                          creationScript(q, s_.cacheLetter, maximumMB, cacheLabel_))) {
    failure_ = "无法写入DiskPart脚本" + cacheScriptPath();
    s_.cacheLetter.clear();
    return "";
  }
  // Both started directly, no cmd.exe between: the lister runs once
  // DiskPart has succeeded. Without the lister's file DiskPart runs alone,
  // and the lister later tells why it cannot run.
  const bool withLister = sys_.writeListerPayload(s_.listerPath);
  const RunResult run = sys_.runProgram(s_.diskPartPath, "/S " + cacheScriptPath());
  sys_.releaseToolFile(cacheScriptPath());
  if (!run.started) {
    failure_ = "DiskPart未能启动";
  } else if (run.exitCode != 0) {
    // A letter that answers afterwards may be anything but this job's volume.
    failure_ =
        "DiskPart未能创建缓存分区,退出代码:" + std::to_string(run.exitCode) + "\r\n" + run.output;
  } else if (withLister) {
    listing_ = sys_.runProgram(s_.listerPath, "-varnel").output;
  }
  if (withLister) sys_.releaseToolFile(s_.listerPath);
  return run.output;
}

bool JobStages::cacheVolumeReady() {
  return failure_.empty() && !s_.cacheLetter.empty() &&
         sys_.isFixedDrive(text::left(s_.cacheLetter, 1) + ":\\");
}

void JobStages::releaseCacheVolume(bool showStatus) {
  if (showStatus) view_.setText(Label::透明标签1, "正在卸载VHD虚拟磁盘,请稍后....");
  // No folder made for this job's VHD: no VHD of its own either, and a file
  // of that name elsewhere is someone else's.
  if (ownVhdFolder_.empty()) return;
  const Text q = sys_.qualifyPath(s_.vhdPath);
  // A volume whose tools have just been ended can still be held for a moment;
  // DiskPart then refuses to detach it and the disk would stay attached, its
  // letter taken, until the next job. DiskPart's own start-up is the pause
  // between the tries.
  for (int attempt = 0; attempt < DETACH_ATTEMPTS; ++attempt) {
    RunResult detach;
    if (!runDiskPart(detachScript(q), detach) || detach.exitCode == 0 || !sys_.fileExists(q)) {
      break;
    }
  }
  sys_.deleteFile(q);
  // The folder made for the VHD goes with it once empty; an outer VHD
  // folder of someone else's stays as it was.
  if (!ownVhdFolder_.empty() && !sys_.fileExists(q) && sys_.removeEntry(ownVhdFolder_)) {
    std::vector<Text> ids = sys_.recordedFolderIds();
    ids.erase(std::remove(ids.begin(), ids.end(), ownVhdId_), ids.end());
    sys_.recordFolderIds(ids);
  }
  releaseVhdFolders();
}

Text JobStages::ghostTargetOf(const Text& root) {
  // Taken with the volume's creation, once per job.
  std::optional<Text> listing;
  listing.swap(listing_);
  if (!listing) {
    if (!sys_.writeListerPayload(s_.listerPath)) {
      failure_ = "无法写入" + s_.listerPath;
      return "";
    }
    listing = sys_.runProgram(s_.listerPath, "-varnel").output;
    sys_.releaseToolFile(s_.listerPath);
  }
  const std::optional<ListerLine> line = listerLineOf(*listing, root);
  if (!line) return "";
  failure_ = cacheVolumeDoubt(*line, root);
  return failure_.empty() ? line->target : Text();
}

// Ghost runs with -sure and overwrites whatever its target names: the line
// must be this job's volume by its label, and the letter's volume too; where
// the system tells disks apart, the line's disk is the letter's and the VHD's.
Text JobStages::cacheVolumeDoubt(const ListerLine& line, const Text& root) {
  const Text letter = text::left(root, 1) + ":";
  const Text nothing = ",Ghost未运行,没有写入任何数据";
  const Text expected = "(应为" + cacheLabel_ + ")";
  if (line.label != cacheLabel_) {
    return "分区列表中" + letter + "(" + line.target + ")的卷标为\"" + line.label + "\"" +
           expected + ",不是本次创建的缓存分区" + nothing;
  }
  const std::optional<Text> label = sys_.volumeLabel(root);
  if (!label) return "无法读取" + letter + "的卷标" + nothing;
  if (*label != cacheLabel_) {
    return letter + "的卷标为\"" + *label + "\"" + expected + ",不是本次创建的缓存分区" + nothing;
  }
  // Where the system tells the volume's disk, the lister's must be that one
  // (Ghost counts disks from 1, the system from 0).
  const std::optional<uint32_t> disk = sys_.volumeDiskNumber(root);
  if (disk && *disk + 1 != targetDiskNumber(line.target)) {
    return letter + "位于磁盘" + std::to_string(*disk + 1) + ",分区列表却指向" + line.target +
           nothing;
  }
  // And the disk must be the VHD's, where the system tells which that is.
  const std::optional<uint32_t> vhd = sys_.vhdDiskNumber(sys_.qualifyPath(s_.vhdPath));
  if (vhd && *vhd + 1 != targetDiskNumber(line.target)) {
    return "虚拟磁盘是磁盘" + std::to_string(*vhd + 1) + ",分区列表中" + letter + "却指向" +
           line.target + nothing;
  }
  return "";
}

RunResult JobStages::runRestore() {
  view_.setTimer(Timer::时钟1, 500);
  view_.setText(Label::透明标签1, "正在恢复Ghost镜像,请稍候....");
  view_.setTimer(Timer::时钟2, 500);
  RunResult output = sys_.runProgram(s_.ghostPath, ghostArguments(s_));
  view_.setTimer(Timer::时钟3, 0);
  view_.setTimer(Timer::时钟2, 0);
  return output;
}

void JobStages::endRunningTool() { sys_.cancelCapturedRuns(); }

void JobStages::startCapture() {
  exporting_ = false;
  outputPlaced_ = false;
  const auto taken = [this](const Text& p) { return sys_.fileExists(p); };
  s_.captureTarget = runFilePath(s_.outputPath, s_.runTag, ".wim", taken);
  s_.exportTarget.clear();
  readImageIdentity();
  if (s_.appendToOutput) {
    // ImageX appends to the copy; for an ESD it captures as for a new one
    // and DISM exports into the copy.
    if (!append_.prepare())
      s_.captureTarget.clear();
    else if (!s_.exportToEsd)
      s_.captureTarget = s_.appendCopy;
  }
  startSessionTool(imagexSessionLine(s_), s_.imagexPath);
}

void JobStages::readImageIdentity() {
  // A hive that is absent, too large or malformed leaves the fixed name; the
  // conversion goes on either way.
  std::optional<WindowsFacts> facts;
  if (auto bytes = sys_.readVolumeFile(s_.cacheRoot, SOFTWARE_HIVE, hive::MAX_HIVE_BYTES)) {
    if (auto h = hive::Hive::open(std::move(*bytes))) {
      facts = windowsFactsOf(*h, sys_.volumeFolderExists(s_.cacheRoot, "Windows\\SysWOW64"));
    }
  }
  const ImageIdentity found =
      facts ? imageIdentityOf(*facts, text::fileNameOf(s_.ghoPath)) : ImageIdentity{};
  s_.imageName = s_.requestedName.empty() ? found.name : s_.requestedName;
  s_.imageDescription =
      s_.requestedDescription.empty() ? found.description : s_.requestedDescription;
  s_.imageFlags = s_.requestedFlags.empty() ? found.flags : s_.requestedFlags;
  s_.editionReport = editionReportText(facts);
}

void JobStages::startExport() {
  exporting_ = true;
  s_.exportTarget = s_.appendToOutput
                        ? s_.appendCopy
                        : runFilePath(s_.outputPath, s_.runTag, ".esd",
                                      [this](const Text& p) { return sys_.fileExists(p); });
  view_.setText(Label::透明标签2, "转换完成,正在导出ESD...");
  startSessionTool(dismSessionLine(s_), s_.dismPath);
}

void JobStages::startSessionTool(const SessionLine& line, const Text& program) {
  toolProgram_ = program;
  toolExitCode_.reset();
  imagexSeen_ = false;
  exitCodeAsked_ = false;
  hundredSeen_ = false;
  ticksWithoutImagex_ = 0;
  ticksAfterImagex_ = 0;
  sessionFailed_ = sys_.startSession(line.variables) == 0;
  for (const Text& folder : sys_.createDirectoryChain(text::parentDirOf(s_.outputPath))) {
    made_.note(folder);
  }
  // No free name of the run's beside the output: the tool is not started.
  if (toolFile().empty()) sessionFailed_ = true;
  view_.setText(Label::透明标签1,
                exporting_ ? "正在导出ESD镜像,请稍候...." : "正在转换Ghost镜像,请稍候....");
  // Without its file (none free, an append not prepared) the line would
  // name the output itself.
  if (toolFile().empty() || sys_.sendLine(line.typed) <= 0) sessionFailed_ = true;
  if (!sys_.startReader()) sessionFailed_ = true;
  view_.setTimer(Timer::时钟4, 500);
  view_.setTimer(Timer::时钟14, 500);
}

const Text& JobStages::toolFile() const { return exporting_ ? s_.exportTarget : s_.captureTarget; }

void JobStages::noteToolFile() {
  if (outputPlaced_) return;
  if (!toolFile().empty() && !made_.noted(toolFile())) made_.note(toolFile());
}

bool JobStages::completeAppend() {
  if (!s_.appendToOutput) return true;
  noteToolFile();
  // The WIM DISM exported from goes first: a file of the run's beside the
  // output, whatever becomes of the swap.
  if (exporting_ && made_.note(s_.captureTarget)) made_.remove(s_.captureTarget);
  if (!append_.complete()) return false;
  made_.forgetAll();
  outputPlaced_ = true;
  return true;
}

Text JobStages::placeOutput() {
  // Swapped in already, in the original's place.
  if (s_.appendToOutput) return Text();
  const Text finished = toolFile();
  noteToolFile();
  // The WIM DISM exported from goes first: the output alone is left.
  if (exporting_ && made_.note(s_.captureTarget)) made_.remove(s_.captureTarget);
  const bool placed = made_.move(finished, s_.outputPath);
  // Either way the file is the user's now, wherever it stands.
  made_.forgetAll();
  outputPlaced_ = true;
  return placed ? Text() : finished;
}

void JobStages::removeMadeEntries() {
  append_.release();
  // A tool stopped before a tick saw its file still made it.
  noteToolFile();
  made_.removeAll();
}

void JobStages::stopSession() { sys_.stopSession(); }

CaptureOutcome JobStages::captureOutcome(const Text& captured) {
  CaptureFacts facts;
  facts.captured = captured;
  facts.hundredSeen = hundredSeen_;
  facts.imagexSeen = imagexSeen_;
  facts.sessionFailed = sessionFailed_;
  facts.exitCode = toolExitCode_;
  if (exporting_) facts.doneText = "100.0%";
  // ImageX's file, or DISM's.
  noteToolFile();
  const Text& written = toolFile();
  if (!written.empty() && sys_.fileExists(written)) {
    facts.outputSize = sys_.fileSize(written);
    facts.outputHead = sys_.fileHead(written, 8);
  }
  judgedExitCode_ = facts.exitCode ? facts.exitCode : captureExitCode(captured);
  return judgeCapture(facts);
}

Text JobStages::toolExitText() {
  if (!judgedExitCode_) return Text();
  return Text(exporting_ ? "DISM" : "ImageX") + "退出代码:" + std::to_string(*judgedExitCode_);
}

Text JobStages::writeCaptureErrorLog(const Text& captured) {
  const Text path = sys_.systemDriveRoot() + CAPTURE_ERROR_LOG_NAME;
  const bool written =
      sys_.writeLog(path, captured.empty() ? Text("ImageX未能启动,没有任何输出\r\n") : captured);
  return written ? path : path + "(无法写入)";
}

Text JobStages::sizesReport() {
  const int64_t before = sys_.fileSize(sys_.ghoFieldText());
  Text report = sizesReportText(before, sys_.fileSize(sys_.outputFieldText()));
  if (!s_.editionReport.empty()) report += "\r\n" + s_.editionReport;
  return report + appendReportLine(s_.appendToOutput ? s_.appendedIndex : 0);
}

void JobStages::ghostWindowTick() {
  s_.ghostWindow = 0;
  // Among the restore's own processes only: another program's Ghost, even
  // one of this name, keeps its window and its title.
  for (uint32_t pid : sys_.capturedRunProcessIds()) {
    for (WindowId w : sys_.windowsOfProcess(pid)) {
      if (text::upper(sys_.windowClassName(w)) != "GHOSTSCREEN") continue;
      s_.ghostWindow = w;
      view_.setTimer(Timer::时钟1, 0);
      view_.setTimer(Timer::时钟2, 500);
      sys_.minimiseWindow(w);
      return;
    }
  }
}

void JobStages::ghostProgressTick() {
  if (s_.ghostWindow == 0) return;
  const Text p = ghostPercentText(sys_.windowText(s_.ghostWindow));
  if (p.empty()) return;
  view_.setText(Label::透明标签2, "正在恢复镜像,已完成 " + p + "%");
  view_.setProgressPercent(text::integerFrom(p));
}

void JobStages::captureProgressTick() {
  noteToolFile();
  const Text t = view_.capturedText();
  if (exporting_) {
    const Text p = dismPercentText(text::right(t, 200));
    if (p.empty()) return;
    view_.setText(Label::透明标签2, "正在导出ESD,已完成 " + p + "%");
    const int32_t percent = text::integerFrom(p);
    if (percent >= 100) hundredSeen_ = true;
    view_.setProgressPercent(percent);
    return;
  }
  const Text p = imagexPercentText(t);
  if (p.empty()) return;
  view_.setText(Label::透明标签2, "正在转换GHO,已完成 " + text::replacePairs(p, {{" ", ""}}) + "%");
  const int32_t percent = text::integerFrom(p);
  if (percent == 100) hundredSeen_ = true;
  view_.setProgressPercent(percent);
}

void JobStages::captureCompletionTick(Job& job) { checkCaptureEnd(job, true); }

void JobStages::sessionNews(Job& job) { checkCaptureEnd(job, false); }

// The end is seen by the job's own processes: the tool the session's
// interpreter started, never a process found by its name.
void JobStages::checkCaptureEnd(Job& job, bool tick) {
  if (sessionFailed_) return finishJob(job);
  if (!exitCodeAsked_) {
    const SessionToolState tool = sys_.sessionTool(toolProgram_);
    if (tool.state != SessionTool::NotStarted) imagexSeen_ = true;
    if (tool.state == SessionTool::Running) return;
    // Its own exit code ends the wait at once. cmd.exe is asked only where
    // none could be read: the tool never seen, or the interpreter gone.
    if (tool.state == SessionTool::Ended && tool.exitCode) {
      toolExitCode_ = *tool.exitCode;
      return finishJob(job);
    }
    // Until ImageX has been seen, cmd.exe may simply not have started it yet.
    if (!imagexSeen_ && (!tick || ++ticksWithoutImagex_ < IMAGEX_START_GRACE_TICKS)) return;
    // Typed only now, with the interpreter back at its prompt: some
    // interpreters drop what a read from the pipe brought beyond the line
    // they run, so a line typed ahead could be lost.
    exitCodeAsked_ = true;
    sys_.sendLine(exitCodeLine());
    return;
  }
  if (!captureExitCode(view_.capturedText()) &&
      (!tick || ++ticksAfterImagex_ < EXIT_CODE_GRACE_TICKS)) {
    return;
  }
  finishJob(job);
}

}  // namespace job
