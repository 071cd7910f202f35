#include "app/start_checks_win.h"

#include <windows.h>

#include <string>

#include "job/environment.h"
#include "job/path_rules.h"
#include "job/report.h"
#include "util/fs.h"
#include "util/handle_win.h"
#include "util/text_code_win.h"

namespace app {
namespace {

// A directory search for the text as a pattern finds something: folders
// count and wildcards are honoured.
bool entryMatches(const Text& pattern) {
  WIN32_FIND_DATAW found;
  return win::AutoFindHandle(FindFirstFileW(text::wide(pattern).c_str(), &found)).valid();
}

// Before any lookup: a wildcard would make a pattern "exist". limit: the
// most bytes the path may have.
Text pathRefusal(const Text& path, const Text& field, size_t limit) {
  if (job::hasInvalidPathCharacter(path)) return field + "中不能包含?*<>|等字符！";
  const Text uncarried = job::uncarriedCharacter(path);
  if (!uncarried.empty()) return field + "中的字符" + uncarried + "无法传给工具！";
  if (path.size() > limit) {
    return field + "过长,不能超过" + std::to_string(limit) + "个字节！";
  }
  const Text fault = job::pathNameFault(path);
  if (!fault.empty()) return field + "中" + fault + "！";
  return Text();
}

// Its first bytes can be read now: an image another program holds without
// sharing, or one the user may not read, fails here rather than in Ghost
// after the cache volume was made.
bool readable(const Text& path) {
  win::AutoHandle file(CreateFileW(text::wide(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  char head[512];
  DWORD got = 0;
  return file && ReadFile(file.get(), head, sizeof head, &got, nullptr);
}

bool isFolder(const Text& path) {
  const DWORD attributes = GetFileAttributesW(text::wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Why the image cannot go into the output that exists; empty when it can.
Text appendRefusal(job::System& system, const Text& output, int64_t ghoBytes, bool esd,
                   bool solidExport) {
  const std::optional<job::WimFacts> wim = system.wimFacts(output);
  if (!wim) return "无法读取" + output + ",它不是有效的WIM/ESD文件,无法向其追加镜像！";
  const Text form = job::appendRefusal(wim->header, esd, solidExport);
  if (!form.empty()) return form;
  // The copy beside the original, and the image added to it.
  const Text root = text::fullPathRoot(output);
  return job::appendRoomRefusal(root, system.freeBytes(root), system.fileSize(output), ghoBytes);
}

}  // namespace

const char FAT32_WARNING[] =
    "保存路径所在分区为FAT32格式,不能保存4GB以上的文件,转换后的文件可能超出！";
const char APPEND_QUESTION[] =
    "保存路径中的文件已存在,是否将本镜像追加到该文件中(追加完成之前原文件不会被改动)？";
const char LZX_ESD_NOTE[] =
    "本系统的DISM低于6.3版(Windows 8.1),无法生成标准的ESD文件(LZMS固实压缩)！\r\n"
    "将以WIM格式(LZX压缩)保存为.esd文件,如需标准格式,请选择*.WIM！";

Text ghoPathRefusal(const Text& gho) {
  if (gho.empty()) return "请选择Ghost镜像文件！";
  const Text refusal = pathRefusal(gho, "Ghost镜像文件路径", job::ANSI_PATH_LIMIT);
  if (!refusal.empty()) return refusal;
  if (!entryMatches(gho)) return "Ghost镜像文件不存在！";
  if (isFolder(gho)) return "Ghost镜像文件路径是一个文件夹,请选择.GHO文件！";
  if (!readable(gho)) return "无法读取Ghost镜像文件" + gho + ",它可能正被其他程序独占！";
  return Text();
}

OutputCheck checkOutput(job::System& system, const job::JobState& state, const Text& gho,
                        const Text& output, bool mayAppend) {
  OutputCheck c;
  const auto refuse = [&c](const Text& why) {
    c.refusal = why;
    return c;
  };
  // The tools write beside the output under longer names of the run's,
  // which must fit as well: known now, not after the restore.
  const Text outputRefusal =
      pathRefusal(output, "保存路径", job::ANSI_PATH_LIMIT - job::RUN_FILE_SUFFIX_MAX);
  if (!outputRefusal.empty()) return refuse(outputRefusal);
  if (isFolder(output)) return refuse("保存路径是一个文件夹,请给出文件名！");
  c.outputExists = entryMatches(output);
  if (c.outputExists && !mayAppend) return refuse("文件已存在,无法覆盖！");
  c.append = c.outputExists;
  // Both paths end up inside double quotes on a cmd.exe line, where % and "
  // still act.
  if (!job::safeForCommandLine(gho) || !job::safeForCommandLine(output)) {
    return refuse("路径中不能包含%或\"字符！");
  }
  // A relative output would land wherever the job's drive probing and the
  // console session happen to stand; a drive letter free now could become the
  // cache volume's, and ImageX would write into the volume it captures.
  const Text root = text::fullPathRoot(output);
  if (root.empty()) return refuse("保存路径必须是完整路径！");
  if (!fs::rootExists(root)) return refuse("保存路径所在的分区" + text::left(root, 2) + "不存在！");
  if (!fs::canCreateFileIn(text::parentDirOf(output))) {
    return refuse("无法写入保存路径所在的文件夹" + text::parentDirOf(output) + ",请换一个文件夹！");
  }
  // Known now rather than after a long restore.
  const int64_t ghoBytes = system.fileSize(gho);
  const Text host = text::left(state.vhdPath, 3);
  if (job::hostTooSmallFor(system.freeBytes(host), ghoBytes)) {
    return refuse("存放缓存分区的" + text::left(host, 2) + "剩余空间不足,至少需要" +
                  job::megabytesText(ghoBytes) + "MB！");
  }
  c.mayExceedFat32 = job::outputMayExceedFat32(fs::fileSystemName(root), ghoBytes);
  // A real ESD (solid LZMS) comes from DISM's export, which Windows 7's DISM
  // lacks; ImageX alone writes LZX whatever the file's name.
  c.esd = text::equalsIgnoreCase(text::right(output, 4), ".esd");
  c.exportToEsd = c.esd && job::dismExportsEsd(system.fileVersion(state.dismPath));
  if (c.append) {
    // Its own room rule: the copy of the original and the new image.
    const Text refusal = appendRefusal(system, output, ghoBytes, c.esd, c.exportToEsd);
    if (!refusal.empty()) return refuse(refusal);
    return c;
  }
  // A guess, not a refusal: the image may compress better than Ghost's file.
  const int64_t outputFree = system.freeBytes(root);
  if (job::outputRoomShortBy(outputFree, ghoBytes, c.exportToEsd) > 0) {
    c.roomWarning = "保存路径所在分区" + text::left(root, 2) + "只剩" +
                    job::megabytesText(outputFree) + "MB,转换后的文件可能需要" +
                    job::megabytesText(c.exportToEsd ? 2 * ghoBytes : ghoBytes) +
                    "MB,空间可能不足！";
  }
  return c;
}

Text confirmationQuestion(const OutputCheck& check) {
  const Text question = "是否开始一键转换？";
  return check.esd && !check.exportToEsd ? Text(LZX_ESD_NOTE) + "\r\n" + question : question;
}

void prepareJob(job::JobState& state, const Text& gho, const Text& output, bool exportToEsd,
                bool append) {
  state.launchToken = job::LAUNCH_TOKEN;
  state.exportToEsd = exportToEsd;
  state.appendToOutput = append;
  state.appendCopy.clear();
  state.appendedIndex = 0;
  state.captureTarget.clear();
  state.exportTarget.clear();
  // Names the tools' files beside the output: never one of an earlier run's.
  state.runTag = job::runTagOf(GetCurrentProcessId(), GetTickCount());
  state.ghoPath = fs::fullPath(gho);
  state.outputPath = fs::fullPath(output);
}

}  // namespace app
