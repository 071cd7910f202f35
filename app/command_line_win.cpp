#include "app/command_line_win.h"

#include <windows.h>
// windows.h first: shellapi.h and commctrl.h need its types.
#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/one_instance_win.h"
#include "app/progress_window_win.h"
#include "app/start_checks_win.h"
#include "app/startup_win.h"
#include "app/system_win.h"
#include "job/disk_names.h"
#include "job/path_rules.h"
#include "proc/tool_job_win.h"
#include "util/handle_win.h"
#include "util/own_fs_win.h"
#include "util/text_code_win.h"

namespace app {
namespace {

std::atomic<HWND> runningProgress{nullptr};
std::atomic<bool> stopRequested{false};

// Ctrl+C, Ctrl+Break or the console closing: the job in progress is
// cancelled as a close of its window would, and no further image starts.
BOOL WINAPI consoleControl(DWORD event) {
  stopRequested = true;
  if (HWND w = runningProgress) PostMessageA(w, WM_CANCEL_JOB, 0, 0);
  // The console closing (or the session ending) ends the process once this
  // returns, whatever it returns: the cancel gets what time there is (the
  // system allows 5 s) to end the tools and release the volume.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    for (int i = 0; i < 45 && runningProgress; ++i) Sleep(100);
  }
  return TRUE;  // Ctrl+C and Ctrl+Break do not end the process: the job cleans up first
}

// Where the program's lines go: standard output when it leads somewhere (a
// file, a pipe, a console), else the console of the parent process.
class Console {
 public:
  Console() {
    const HANDLE inherited = GetStdHandle(STD_OUTPUT_HANDLE);
    if (inherited && inherited != INVALID_HANDLE_VALUE &&
        GetFileType(inherited) != FILE_TYPE_UNKNOWN)
      out_ = inherited;
    // A GUI program has no console of its own; the parent's gives Ctrl+C.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
      proc::ToolJob::giveChildrenTheirOwnConsole();
      SetConsoleCtrlHandler(consoleControl, TRUE);
      if (!out_) {
        conout_.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
        out_ = conout_.get();
      }
    }
    DWORD mode = 0;
    toConsole_ = out_ && GetConsoleMode(out_, &mode);
  }

  // A console shows a line rewritten in place; a file or a pipe keeps all.
  bool inPlace() const { return toConsole_; }

  void write(const text::Text& lines) {
    if (!out_ || lines.empty()) return;
    DWORD done = 0;
    const std::wstring wide = text::wide(lines);
    if (toConsole_) {
      WriteConsoleW(out_, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
      return;
    }
    // A file or a pipe is read by a person or a script on this system: its
    // ANSI code page, what Notepad and `type` of a file assume, not GBK (the
    // log file is the one kept in GBK). A character it lacks becomes '?'.
    const UINT codePage = GetACP();
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return;
    std::string bytes(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                        nullptr, nullptr);
    WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  }

 private:
  HANDLE out_ = nullptr;
  win::AutoHandle conout_;
  bool toConsole_ = false;
};

// Lines appended to the log, each with the time it was written. A log that
// cannot be written never stops a conversion; the summary says so.
class Log {
 public:
  explicit Log(text::Text path) : path_(std::move(path)) {}
  const text::Text& path() const { return path_; }
  bool failed() const { return failed_; }

  void write(const text::Text& lines) {
    if (lines.empty()) return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    // In the system drive's root, where anyone may have put a link first.
    if (!fs::writeLog(path_, stamp + lines, true)) failed_ = true;
  }

 private:
  text::Text path_;
  bool failed_ = false;
};

// A message for the person: the console and the log.
class Reporter : public job::Messages {
 public:
  Reporter(Console& console, Log& log) : console_(console), log_(log) {}
  void show(const text::Text& message, job::Icon) override { say(message); }
  Log& log() { return log_; }
  void say(const text::Text& message) {
    const text::Text lines = message + "\r\n";
    console_.write(lines);
    log_.write(lines);
  }

 private:
  Console& console_;
  Log& log_;
};

// A path as the user typed it, made whole against the folder the program
// was started in: once, before the first job, which moves the current folder.
text::Text fullPathOf(const text::Text& typed) {
  const text::Text path = withBackslashes(typed);
  // GetFullPathName drops a name's trailing dots and spaces: such a path
  // stays as typed, and the checks name the fault.
  if (!job::pathNameFault(path).empty()) return path;
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(text::wide(path).c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return path;  // the path checks name what is wrong
  text::Text whole = text::narrow(full, n);
  // GetFullPathName drops a trailing backslash of nothing; keep what was typed.
  if (endsWithBackslash(path) && !endsWithBackslash(whole)) whole += "\\";
  return whole;
}

// "09:41:07", the clock of the progress lines.
text::Text timeOfDay() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
  return clock;
}

// One image: the start button's checks, then the job in a progress window
// that never asks anything.
ExitCode convert(WindowsSystem& system, const CommandLine& args, const text::Text& image,
                 Reporter& reporter, Console& console) {
  job::JobState& s = job::jobState();
  const text::Text output = outputPathFor(args, image);
  reporter.say("Ghost镜像: " + image + "\r\n保存路径: " + output);
  // "C:\wim\" would become a file named ".WIM" in C:\wim.
  text::Text refusal = args.outputDir.empty() && endsWithBackslash(args.output)
                           ? "保存路径是一个文件夹,请给出文件名！"
                           : ghoPathRefusal(image);
  OutputCheck check;
  if (refusal.empty()) {
    check = checkOutput(system, s, image, output, args.append);
    refusal = check.refusal;
  }
  if (!refusal.empty()) {
    reporter.say(refusal);
    return ExitCode::Refused;
  }
  // What the windows would ask is said, and the job goes on as after a Yes.
  if (check.mayExceedFat32) reporter.say(FAT32_WARNING);
  if (!check.roomWarning.empty()) reporter.say(check.roomWarning);
  if (check.esd && !check.exportToEsd && !check.append) reporter.say(LZX_ESD_NOTE);
  if (check.append) reporter.say("保存路径已存在,镜像将追加到其中");

  prepareJob(s, image, output, check.exportToEsd, check.append);
  s.requestedName = args.imageName;
  s.requestedDescription = args.imageDescription;
  s.requestedFlags = args.imageFlags;
  ProgressLines lines(console.inPlace());
  ProgressLines logLines(false);
  Log& log = reporter.log();
  // A percentage written in place is ended before the job's messages.
  class JobMessages : public job::Messages {
   public:
    JobMessages(ProgressLines& lines, Console& console, Reporter& reporter)
        : lines_(lines), console_(console), reporter_(reporter) {}
    void show(const text::Text& message, job::Icon icon) override {
      console_.write(lines_.finish());
      reporter_.show(message, icon);
    }

   private:
    ProgressLines& lines_;
    Console& console_;
    Reporter& reporter_;
  } messages(lines, console, reporter);
  ProgressOptions options;
  options.visible = !args.quiet;
  options.activate = false;
  // A /quiet run has nobody to ask: a close request (taskkill without /f),
  // the log-off or the shutdown cancel it as a Yes would.
  options.askBeforeCancel = !args.quiet;
  options.sessionEnded = [&reporter] {
    reporter.say("系统正在注销或关机,本次转换已取消！");
    ExitProcess(static_cast<UINT>(ExitCode::Cancelled));
  };
  options.messages = &messages;
  options.statusShown = [&](const text::Text& status) {
    console.write(lines.status(status, timeOfDay()));
    log.write(logLines.status(status, ""));  // the log stamps its lines itself
  };
  {
    ProgressWindow progress(system, UiHooks(), s, options);
    if (progress.create()) {
      runningProgress = progress.hwnd();
      if (stopRequested) PostMessageA(progress.hwnd(), WM_CANCEL_JOB, 0, 0);
      progress.runModal();
      runningProgress = nullptr;
    }
  }
  // A cancel, from the console or the window, stops the images after it too.
  if (s.outcome == job::JobOutcome::Cancelled) stopRequested = true;
  return exitCodeOf(s.outcome, stopRequested);
}

}  // namespace

std::vector<text::Text> commandLineArguments() {
  std::vector<text::Text> args;
  int count = 0;
  const win::AutoLocalMemory<LPWSTR> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv) return args;
  LPWSTR* const wide = argv.get();
  for (int i = 1; i < count; ++i) args.push_back(text::narrow(std::wstring(wide[i])));
  return args;
}

int runCommandLine(const std::vector<text::Text>& argv) {
  Console console;
  const ParsedCommandLine parsed = parseCommandLine(argv);
  if (parsed.args.help) {
    console.write(usageText());
    return static_cast<int>(ExitCode::Converted);
  }
  // Nothing is written, not even the log.
  if (!parsed.error.empty()) {
    console.write("参数错误: " + parsed.error + "\r\n" + usageText());
    return static_cast<int>(ExitCode::BadArguments);
  }
  Log log(systemDriveRoot() + job::COMMAND_LINE_LOG_NAME);
  Reporter reporter(console, log);
  // Held until the conversions are done.
  const InstanceClaim instance = claimOneInstance();
  if (instance.holder == InstanceHolder::AnotherCopy) {
    reporter.say("蓝岳Ghost镜像一键转换已在运行,请等待它结束后再试！");
    return static_cast<int>(ExitCode::Refused);
  }
  if (instance.holder == InstanceHolder::Foreign) {
    reporter.say(foreignInstanceMessage(instance.ownerSid));
    return static_cast<int>(ExitCode::Refused);
  }
  log.write("命令行: " + text::narrow(std::wstring(GetCommandLineW())) + "\r\n");
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  const job::JobState& s = job::jobState();
  WindowsSystem system({
      [] { return GetParent(progressCollector()); },
      [] { return GetDlgCtrlID(progressCollector()); },
      [&s] { return s.ghoPath; },
      [&s] { return s.outputPath; },
  });
  const text::Text refusal = prepareAndCheckEnvironment();
  if (!refusal.empty()) {
    reporter.say(refusal);
    return static_cast<int>(ExitCode::Refused);
  }

  CommandLine args = parsed.args;
  for (text::Text& image : args.images) image = fullPathOf(image);
  if (!args.output.empty()) args.output = fullPathOf(args.output);
  if (!args.outputDir.empty()) args.outputDir = fullPathOf(args.outputDir);

  std::vector<ExitCode> codes;
  std::vector<text::Text> failed;
  const size_t n = args.images.size();
  for (size_t i = 0; i < n; ++i) {
    const text::Text& image = args.images[i];
    if (stopRequested) {
      reporter.say("已取消,未转换: " + image);
      codes.push_back(ExitCode::Cancelled);
      failed.push_back(image);
      continue;
    }
    if (n > 1) reporter.say("[" + std::to_string(i + 1) + "/" + std::to_string(n) + "]");
    const ExitCode code = convert(system, args, image, reporter, console);
    codes.push_back(code);
    if (code != ExitCode::Converted) failed.push_back(image);
  }
  const ExitCode result = combinedExitCode(codes);
  text::Text summary = "完成: " + std::to_string(n - failed.size()) + "/" + std::to_string(n) +
                       " 个镜像已转换,退出代码 " + std::to_string(static_cast<int>(result));
  for (const text::Text& f : failed) summary += "\r\n未转换: " + f;
  reporter.say(summary + "\r\n日志: " + log.path() + (log.failed() ? "(无法写入)" : ""));
  return static_cast<int>(result);
}

}  // namespace app
