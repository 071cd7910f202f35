#include "job/stages.h"

#include <cmath>
#include <cstdio>

namespace job {

const char* const cacheLetterCandidates[17] = {"J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                               "S", "T", "U", "V", "W", "X", "Y", "Z"};

Text creationScript(const Text& q, const Text& letter) {
  return "Create vdisk file=" + q + " maximum=10240 type=expandable\r\n" +
         "select vdisk file=" + q + "\r\n" +
         "attach vdisk noerr\r\n"
         "clean\r\n"
         "create partition primary \r\n"
         "format quick fs=ntfs\r\n"
         "select partition 1\r\n"
         "assign letter=" +
         letter;
}

Text detachScript(const Text& q) { return "select vdisk file=" + q + "\r\ndetach vdisk"; }

Text ghostCommandLine(const JobState& s) {
  return s.ghostPath + " -clone,mode=pload,src=\"" + s.ghoPath + "\":1,dst=" + s.ghostTarget +
         " -sure -fx -fro -BATCH ";
}

Text imagexCommandLine(const JobState& s) {
  return s.imagexPath + " /capture " + s.cacheRoot + " \"" + s.outputPath +
         "\" \" 蓝岳Ghost镜像一键转换WIM/ESD \"  \"" + s.imageDescription +
         "\"  /compress Maximum ";
}

Text ghostTargetFromListing(const Text& listerOutput, const Text& root) {
  const Text flat = text::removeSpaces(text::replace(listerOutput, "\t", "|"));
  // The letter must stand in the letter field itself: a volume label reading
  // "J:" on another disk must not send Ghost to that disk.
  const Text letter = text::left(root, 1) + ":";
  for (const Text& line : text::split(flat, "\r\n")) {
    const std::vector<Text> fields = text::split(line, "|");
    if (fields.size() >= 2 && text::equalsIgnoreCase(fields[1], letter)) return fields[0];
  }
  return "";
}

Text megabytesText(int64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1048576.0;
  const double hundredths = std::floor(std::fabs(mb) * 100.0 + 1e-12 + 0.5);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::copysign(hundredths / 100.0, mb));
  return buf;
}

Text sizesReportText(int64_t ghoBytes, int64_t outputBytes) {
  return "转换GHO执行完成！\r\n转换前大小:" + megabytesText(ghoBytes) +
         "MB\r\n转换后大小:" + megabytesText(outputBytes) + "MB";
}

bool safeForCommandLine(const Text& path) {
  // Inside double quotes cmd.exe takes & ^ ( ) and spaces literally, but it
  // still expands %NAME%, and a quote would end the argument.
  return text::find(path, "%") == -1 && text::find(path, "\"") == -1;
}

Text JobStages::firstFreeLetter() {
  for (const char* letter : cacheLetterCandidates) {
    if (sys_.enterDrive(Text(letter) + ":")) continue;
    // A drive that cannot be entered (an optical drive without a disc) is
    // still taken; DiskPart would refuse to assign it.
    if (sys_.driveLetterTaken(Text(letter) + ":")) continue;
    return letter;
  }
  return "";
}

void JobStages::createCacheVolume() {
  s_.cacheLetter = firstFreeLetter();
  sys_.createDirectoryChain(text::parentDirOf(s_.vhdPath));
  sys_.writeWholeFile(cacheScriptPath(),
                      creationScript(sys_.qualifyPath(s_.vhdPath), s_.cacheLetter));
  sys_.runCaptured(s_.diskPartPath + " /S " + cacheScriptPath());
}

void JobStages::releaseCacheVolume(bool showStatus) {
  if (showStatus) view_.setText(Label::透明标签1, "正在卸载VHD虚拟磁盘,请稍后....");
  const Text q = sys_.qualifyPath(s_.vhdPath);
  sys_.writeWholeFile(cacheScriptPath(), detachScript(q));
  sys_.runCaptured(s_.diskPartPath + " /S " + cacheScriptPath());
  sys_.deleteFile(q);
}

Text JobStages::ghostTargetOf(const Text& root) {
  sys_.writeListerPayload(s_.listerPath);
  return ghostTargetFromListing(sys_.runCaptured(s_.listerPath + " -varnel"), root);
}

Text JobStages::runRestore() {
  view_.setTimer(Timer::时钟1, 500);
  view_.setText(Label::透明标签1, "正在恢复Ghost镜像,请稍候....");
  view_.setTimer(Timer::时钟2, 500);
  const Text output = sys_.runCaptured(ghostCommandLine(s_));
  view_.setTimer(Timer::时钟3, 0);
  view_.setTimer(Timer::时钟2, 0);
  return output;
}

void JobStages::startCapture() {
  imagexSeen_ = false;
  ticksWithoutImagex_ = 0;
  sys_.startSession();
  sys_.createDirectoryChain(text::parentDirOf(s_.outputPath));
  view_.setText(Label::透明标签1, "正在转换Ghost镜像,请稍候....");
  sys_.sendLine(imagexCommandLine(s_));
  sys_.startReader();
  view_.setTimer(Timer::时钟4, 500);
  view_.setTimer(Timer::时钟14, 500);
}

void JobStages::stopSession() { sys_.stopSession(); }

void JobStages::writeCaptureErrorLog(const Text& captured) {
  sys_.writeWholeFile(sys_.systemDriveRoot() + "DuDeraZebError.log", captured);
}

Text JobStages::sizesReport() {
  const int64_t before = sys_.fileSize(sys_.ghoFieldText());
  return sizesReportText(before, sys_.fileSize(sys_.outputFieldText()));
}

void JobStages::ghostWindowTick() {
  const uint32_t pid = sys_.findProcessId(text::fileNameOf(s_.ghostPath));
  if (pid == 0) {
    s_.ghostWindow = 0;
    return;
  }
  for (WindowId w : sys_.windowsOfProcess(pid)) {
    if (text::upper(sys_.windowClassName(w)) == "GHOSTSCREEN") {
      s_.ghostWindow = w;
      view_.setTimer(Timer::时钟1, 0);
      view_.setTimer(Timer::时钟2, 500);
      sys_.minimiseWindow(w);
      return;
    }
    s_.ghostWindow = 0;
  }
}

void JobStages::ghostProgressTick() {
  if (s_.ghostWindow == 0) return;
  const Text p = text::textBetween(sys_.windowText(s_.ghostWindow), "- ", "%");
  if (p.empty()) return;
  view_.setText(Label::透明标签2, "正在恢复镜像,已完成 " + p + "%");
  view_.setProgressPercent(text::integerFrom(p));
}

void JobStages::captureProgressTick() {
  const Text t = view_.capturedText();
  // The last 15 bytes are cheap to look at; split the text only if they miss.
  Text p = text::textBetween(text::right(t, 15), "iB (", "%) done", 0, true);
  if (p.empty()) {
    const Text line = text::lineOf(t, text::lineCount(t) - 1);
    p = text::replacePairs(text::textBetween(line, "[ ", "% ] Capturing", 0, true), {{" ", ""}});
    if (p.empty()) return;
  }
  view_.setText(Label::透明标签2, "正在转换GHO,已完成 " + text::replacePairs(p, {{" ", ""}}) + "%");
  view_.setProgressPercent(text::integerFrom(p));
}

void JobStages::captureCompletionTick(Job& job) {
  if (sys_.isProcessRunning(text::fileNameOf(s_.imagexPath), false)) {
    imagexSeen_ = true;
    return;
  }
  // Until ImageX has been seen, cmd.exe may simply not have started it yet.
  if (!imagexSeen_ && ++ticksWithoutImagex_ < IMAGEX_START_GRACE_TICKS) return;
  finishJob(job);
}

}  // namespace job
