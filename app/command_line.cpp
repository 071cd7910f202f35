/*
 * Turns the unattended mode's arguments into a CommandLine or an error text, and derives from the
 * parsed result each image's output path and format, the process exit code and the console
 * progress output. parseCommandLine walks argv once, taking the following word as the value of
 * each option that needs one, then checks the combination of options; outputPathFor and formatOf
 * work only on what it produced. ProgressLines filters a stream of status texts into console text:
 * non-percent lines are printed as they come, and percent lines either rewrite one line in place
 * or print once per new tenth.
 */
#include "app/command_line.h"

#include <algorithm>

#include "app/ui_logic.h"
#include "job/edition.h"

namespace app {
namespace {

const char* formatItem(OutputFormat f) { return f == OutputFormat::Esd ? "*.ESD" : "*.WIM"; }

std::optional<OutputFormat> formatOfExtension(const Text& path) {
  // The comparison ignores case, so "x.Wim" counts as Wim; any other tail gives nullopt.
  const Text tail = text::right(path, 4);
  if (text::equalsIgnoreCase(tail, ".esd")) return OutputFormat::Esd;
  if (text::equalsIgnoreCase(tail, ".wim")) return OutputFormat::Wim;
  return std::nullopt;
}

}  // namespace

// Option names are compared lower-cased, so "/GHO" works; values are kept exactly as typed.
ParsedCommandLine parseCommandLine(const std::vector<Text>& argv) {
  ParsedCommandLine r;
  CommandLine& a = r.args;
  // Stores the error and returns a copy of r, so parsing stops at the first error it meets.
  const auto fail = [&r](const Text& error) {
    r.error = error;
    return r;
  };
  bool outGiven = false, outDirGiven = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const Text& arg = argv[i];
    const Text name = text::lower(arg);
    if (name == "/?" || name == "-?" || name == "/help") {
      a.help = true;
      // Help returns at once with no error; later arguments and the final checks are skipped.
      return r;
    }
    if (name == "/quiet") {
      a.quiet = true;
      continue;
    }
    if (name == "/append") {
      a.append = true;
      continue;
    }
    const bool takesValue = name == "/gho" || name == "/out" || name == "/outdir" ||
                            name == "/format" || name == "/name" || name == "/description" ||
                            name == "/flags";
    // Any other word, a bare path included, is an unknown argument.
    if (!takesValue) return fail("未知的参数: " + arg);
    // A value never starts with '/': "/gho /out x" lacks the image.
    if (i + 1 >= argv.size() || argv[i + 1].empty() || argv[i + 1][0] == '/') {
      return fail(arg + " 缺少值");
    }
    // The ++i consumes the value, so the loop resumes at the word after it.
    const Text& value = argv[++i];
    if (name == "/name" || name == "/description" || name == "/flags") {
      Text& field = name == "/name"          ? a.imageName
                    : name == "/description" ? a.imageDescription
                                             : a.imageFlags;
      // A cleaned value that came out empty has already failed, so a non-empty field here means
      // the option was given before.
      if (!field.empty()) return fail(arg + " 只能给出一次");
      field = name == "/name"          ? job::cleanImageText(value, job::MAX_IMAGE_NAME)
              : name == "/description" ? job::cleanImageText(value, job::MAX_IMAGE_DESCRIPTION)
                                       : job::cleanImageFlags(value);
      // Nothing usable left: the value was all signs a command line reads.
      if (field.empty()) return fail(arg + " 的值无效: " + value);
    } else if (name == "/gho") {
      // /gho may repeat; the images are kept in the order given.
      a.images.push_back(value);
    } else if (name == "/out") {
      if (outGiven) return fail("/out 只能给出一次");
      outGiven = true;
      a.output = value;
    } else if (name == "/outdir") {
      if (outDirGiven) return fail("/outdir 只能给出一次");
      outDirGiven = true;
      a.outputDir = value;
    } else {
      if (a.format) return fail("/format 只能给出一次");
      const Text f = text::lower(value);
      if (f == "wim") {
        a.format = OutputFormat::Wim;
      } else if (f == "esd") {
        a.format = OutputFormat::Esd;
      } else {
        return fail("/format 只能是 wim 或 esd: " + value);
      }
    }
  }
  // Only the first failing check is reported. For example, "/gho a /gho b /out x" fails unless
  // /append is given, in which case both images go in turn into one file.
  if (a.images.empty()) {
    r.error = "缺少 /gho";
  } else if (outGiven && outDirGiven) {
    r.error = "/out 与 /outdir 不能同时使用";
  } else if (!outGiven && !outDirGiven) {
    r.error = "缺少 /out 或 /outdir";
  } else if (outGiven && a.images.size() > 1 && !a.append) {
    r.error = "多个镜像时请用 /outdir 而不是 /out";
  }
  return r;
}

Text usageText() {
  return "用法:\r\n"
         "  ghost2wim.exe /gho <镜像.GHO> /out <文件> [/format wim|esd] [/quiet]\r\n"
         "  ghost2wim.exe /gho <镜像.GHO> [/gho <镜像.GHO> ...] /outdir <文件夹>"
         " [/format wim|esd] [/quiet]\r\n"
         "  /format 省略时按 /out 的扩展名,否则为 wim;/quiet 不显示进度窗口\r\n"
         "  /append: 保存路径已存在时将镜像追加到其中(否则拒绝);可用多个 /gho\r\n"
         "  与一个 /out 依次追加,原文件在新文件完整之前不会被改动\r\n"
         "  [/name <名称>] [/description <描述>] [/flags <版本>]: 映像的名称、描述和\r\n"
         "  版本标志(FLAGS,如 Professional),省略时从镜像中的 Windows 读取;\r\n"
         "  引号、%、^、&、|、<、>、\\ 等字符会被去掉\r\n"
         "退出代码: 0 全部转换完成, 1 参数错误, 2 检查未通过, 3 恢复镜像失败,\r\n"
         "  4 转换或导出失败, 5 已取消; 多个镜像时取其中最大者\r\n";
}

Text withBackslashes(const Text& path) {
  Text t = path;
  std::replace(t.begin(), t.end(), '/', '\\');
  return t;
}

// A GBK trail byte can be 0x5C, so the bytes are walked by characters.
bool endsWithBackslash(const Text& path) {
  // A byte of 0x80 or above opens a two-byte character, so i steps by 2 and last marks where the
  // final character starts. i == size rejects a final lead byte with no trail byte. Only a final
  // one-byte character can be the backslash, so a lead byte followed by 0x5C does not count. An
  // empty path gives false.
  size_t i = 0, last = 0;
  while (i < path.size()) {
    last = i;
    i += static_cast<unsigned char>(path[i]) >= 0x80 ? 2 : 1;
  }
  return !path.empty() && i == path.size() && path[last] == '\\' && last == path.size() - 1;
}

OutputFormat formatOf(const CommandLine& args, const Text& output) {
  // An explicit /format wins over the extension, and Wim is used when neither is given.
  if (args.format) return *args.format;
  return formatOfExtension(output).value_or(OutputFormat::Wim);
}

Text outputPathFor(const CommandLine& args, const Text& image) {
  if (args.outputDir.empty()) {
    // With /out: "a.esd" and no /format stays "a.esd"; "a.esd /format wim" and a bare "a" both go
    // through withFormatExtension with the WIM pattern.
    const std::optional<OutputFormat> own = formatOfExtension(args.output);
    // An extension that already matches stays as typed.
    if (own && (!args.format || *args.format == *own)) return args.output;
    return withFormatExtension(args.output, formatItem(formatOf(args, args.output)));
  }
  // With /outdir, the name is the image's file name without its last extension. dot > 0 keeps a
  // name such as ".gho" whole. For example, "D:\imgs\sys.gho" with the folder "E:\out" gives
  // "E:\out\sys.WIM". Here only /format decides the format.
  Text name = text::fileNameOf(image);
  // '.' (0x2E) is never a GBK trail byte.
  const size_t dot = name.rfind('.');
  if (dot != Text::npos && dot > 0) name.resize(dot);
  const Text dir = endsWithBackslash(args.outputDir) ? args.outputDir : args.outputDir + "\\";
  const OutputFormat f = args.format.value_or(OutputFormat::Wim);
  return dir + name + (f == OutputFormat::Esd ? ".ESD" : ".WIM");
}

ExitCode combinedExitCode(const std::vector<ExitCode>& codes) {
  // This relies on ExitCode values being ordered by severity; an empty list gives Converted.
  ExitCode worst = ExitCode::Converted;
  for (ExitCode c : codes) worst = std::max(worst, c);
  return worst;
}

ExitCode exitCodeOf(job::JobOutcome outcome, bool stopRequested) {
  switch (outcome) {
    case job::JobOutcome::Converted:
      return ExitCode::Converted;
    case job::JobOutcome::RestoreFailed:
      return ExitCode::RestoreFailed;
    case job::JobOutcome::CaptureFailed:
      return ExitCode::CaptureFailed;
    case job::JobOutcome::Cancelled:
      return ExitCode::Cancelled;
    case job::JobOutcome::None:
      break;
  }
  // A job with no outcome counts as cancelled when a stop was asked for, and as a failed restore
  // otherwise.
  return stopRequested ? ExitCode::Cancelled : ExitCode::RestoreFailed;
}

std::optional<double> progressPercent(const Text& status) {
  static const Text DONE = "已完成 ";
  // Only the text after the last "已完成 " is read; the size check requires at least one character
  // before the final '%'.
  const size_t at = status.rfind(DONE);
  if (at == Text::npos || status.size() < at + DONE.size() + 2 || status.back() != '%')
    return std::nullopt;
  const Text number = status.substr(at + DONE.size(), status.size() - at - DONE.size() - 1);
  double value = 0;
  bool digits = false;
  // scale is the place value of the next fraction digit. For example, "42.5" builds 42, then adds
  // 5 × 0.1 to give 42.5. A second '.' or any other sign rejects the whole number.
  double scale = 0;  // 0 before the point
  for (char c : number) {
    if (c >= '0' && c <= '9') {
      digits = true;
      if (scale == 0) {
        value = value * 10 + (c - '0');
      } else {
        value += (c - '0') * scale;
        scale /= 10;
      }
    } else if (c == '.' && scale == 0) {
      scale = 0.1;
    } else {
      return std::nullopt;
    }
  }
  // A text with no digits, such as ".%", and any value above 100 are refused.
  if (!digits || value > 100) return std::nullopt;
  return value;
}

Text ProgressLines::status(const Text& status, const Text& clock) {
  // A status identical to the previous one prints nothing.
  if (status == last_) return "";
  last_ = status;
  const Text line = (clock.empty() ? Text() : "[" + clock + "] ") + status;
  const std::optional<double> percent = progressPercent(status);
  // A non-percent line first closes any open in-place line and resets the tracking of percent
  // stages.
  if (!percent) {
    percentStage_.clear();
    lastTenth_ = -1;
    return finish() + line + "\r\n";
  }
  // The stage is the text before the percent; a new stage resets lastTenth_ so that its first
  // percent prints.
  const Text stage = status.substr(0, status.rfind("已完成 "));
  if (stage != percentStage_) {
    percentStage_ = stage;
    lastTenth_ = -1;
  }
  if (inPlace_) {
    // Blanks wipe what a longer line before left on the console.
    const size_t wipe = openLength_ > line.size() ? openLength_ - line.size() : 0;
    openLength_ = line.size();
    return "\r" + line + Text(wipe, ' ');
  }
  // One line is printed per new tenth: 5% then 8% prints only once (tenth 0), 12% prints again,
  // and 100% reaches tenth 10.
  const int tenth = static_cast<int>(*percent / 10);
  if (tenth <= lastTenth_) return "";
  lastTenth_ = tenth;
  return line + "\r\n";
}

Text ProgressLines::finish() {
  // Nothing is printed when no in-place line is open.
  if (openLength_ == 0) return "";
  openLength_ = 0;
  return "\r\n";
}

}  // namespace app
