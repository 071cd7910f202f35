// What every scenario of e2e_driver shares: the checks and their report, the
// program's windows, controls and texts, one job followed from the Yes to its
// message, and the helpers' processes. The scenarios themselves live in
// e2e/scenarios/, one file per family; driver_main_win.cpp picks one by name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/desktop_win.h"
#include "e2e/observe.h"
#include "e2e/tool_watch_win.h"
#include "util/handle_win.h"

namespace e2e {

// ---------------------------------------------------------------- reporting

// One line to the log (stdout), flushed.
void say(const char* format, ...);
// Prints "ok   what" or "FAIL what" and counts it; returns holds.
bool check(bool holds, const std::string& what);
bool checkEqual(const Text& actual, const Text& expected, const std::string& what);
int passCount();
int failureCount();

// key=value for the shell around the driver (the results file).
void result(const std::string& key, const std::string& value);
void writeResults(const Text& path);
std::string number(double v, int decimals = 3);

// key=value arguments of a scenario; Args::at throws std::out_of_range for a
// missing one, which main reports.
using Args = std::map<std::string, Text>;

// The row of a case table whose kind is given; nullptr, said, for none.
template <typename Case, size_t N>
const Case* caseOfKind(const Case (&cases)[N], const Text& kind, const char* table) {
  for (const Case& c : cases) {
    if (kind == c.kind) return &c;
  }
  say("unknown %s kind %s", table, kind.c_str());
  return nullptr;
}

// ------------------------------------------------------------------ layout

constexpr int MAIN_WIDTH = 373, MAIN_HEIGHT = 250;
constexpr int PROGRESS_WIDTH = 425, PROGRESS_HEIGHT = 185;
constexpr int TRACK_WIDTH = 425;

inline const Place 编辑框1{16, 64, 272, 24};
inline const Place 编辑框2{16, 123, 272, 24};
inline const Place 组合框2{112, 156, 72, 20};
inline const Place 按钮1{297, 64, 59, 22};
inline const Place 按钮4{297, 123, 59, 22};
inline const Place 按钮3{176, 194, 84, 28};
inline const Place 按钮2{276, 194, 84, 28};
inline const Place 图形按钮1{342, 1, 30, 30};

inline const Place 标签1{27, 40, 64, 96};  // spinner
inline const Place 透明标签1{6, 162, 360, 14};
inline const Place 透明标签2{98, 48, 296, 24};
inline const Place 透明标签3{98, 76, 304, 16};
inline const Place 透明标签4{98, 96, 304, 16};
inline const Place 透明标签7{98, 117, 214, 16};
inline const Place 图片框1{1, 154, TRACK_WIDTH, 30};  // progress track; the fill lies inside it

// Colours as the screen gives them, 0xRRGGBB.
constexpr uint32_t THEME_BLUE = 0x1466D3;      // RGB(20,102,211)
constexpr uint32_t FRAME_BLUE = 0x0088FF;      // RGB(0,136,255)
constexpr uint32_t PROGRESS_GREEN = 0x06B025;  // RGB(6,176,37)
constexpr uint32_t WHITE = 0xFFFFFF;

// ------------------------------------------------------------------ texts

inline const Text CONFIRM = "是否开始一键转换？";
inline const Text TITLE = "提示";
inline const Text RUNNING = "正在一键转换Ghost镜像....";
inline const Text CREATING = "正在创建缓存分区,请稍后...";
inline const Text RESTORING = "正在恢复Ghost镜像,请稍候....";
inline const Text RESTORE_PERCENT = "正在恢复镜像,已完成 ";
inline const Text RESTORED = "恢复镜像完成,正在转换...";
inline const Text RESTORE_FAILED = "恢复所选镜像失败";
inline const Text CAPTURING = "正在转换Ghost镜像,请稍候....";
inline const Text CAPTURE_PERCENT = "正在转换GHO,已完成 ";
inline const Text FINISHING = "转换GHO执行完成,正在处理...";
inline const Text UNLOADING = "正在卸载VHD虚拟磁盘,请稍后....";
inline const Text FAILED_STAGE = "操作执行错误！";
// The output's place taken by another program during the job.
inline const Text TAKEN_STAGE = "转换GHO执行完成,但保存路径已被占用";
inline const Text DONE = "转换GHO执行完成！";
inline const Text JOB_ERROR = "操作执行错误,请重试！";
inline const Text GHOST_ERROR_HEAD = "操作执行错误,请重试！\r\n错误信息:\r\n";
// Ghost ended with a non-zero code and printed nothing; the code follows.
inline const Text GHOST_EXIT_HEAD = GHOST_ERROR_HEAD + "Ghost异常退出,退出代码:";
// A capture that ended any other way than with its image names the log.
inline const Text ERROR_LOG_LINE = "\r\n错误日志:C:\\DuDeraZebError.log";
// A failed capture or export whose tool ended with code: the message names
// the tool, its exit code and the log.
inline Text captureFailed(const Text& tool, long code) {
  return JOB_ERROR + "\r\n" + tool + "退出代码:" + std::to_string(code) + ERROR_LOG_LINE;
}
// DiskPart's output follows.
inline const Text CACHE_FAILED_HEAD = "创建缓存分区失败！\r\n错误信息:\r\n";
// An ESD: DISM exports the captured WIM.
inline const Text EXPORT_STARTED = "转换完成,正在导出ESD...";
inline const Text EXPORT_PERCENT = "正在导出ESD,已完成 ";
inline const Text EXPORTING = "正在导出ESD镜像,请稍候....";
// The confirmation of an .esd where DISM cannot export one (before 6.3).
inline const Text OLD_DISM_CONFIRM =
    "本系统的DISM低于6.3版(Windows 8.1),无法生成标准的ESD文件(LZMS固实压缩)！\r\n"
    "将以WIM格式(LZX压缩)保存为.esd文件,如需标准格式,请选择*.WIM！\r\n" +
    CONFIRM;
// The start button's refusal of a path that cmd.exe would expand.
inline const Text PERCENT_REFUSAL = "路径中不能包含%或\"字符！";
// A close request during a job, and what follows Yes.
inline const Text CANCEL_QUESTION = "是否取消本次转换？";
inline const Text CANCELLING = "正在取消转换...";
inline const Text CANCELLED = "本次转换已取消！";
// The one that exists already (the start button's, and the second job's).
inline const Text OUTPUT_EXISTS = "文件已存在,无法覆盖！";
// Asked before that refusal; No keeps it.
inline const Text APPEND_QUESTION =
    "保存路径中的文件已存在,是否将本镜像追加到该文件中(追加完成之前原文件不会被改动)？";

// DISM's percentage in tenths ("正在导出ESD,已完成 42.5%" gives 425), or -1.
int exportTenths(const Text& t);

// dism=6.1: the prefix's DISM cannot export an ESD, so an .esd is asked for
// with the warning and written by ImageX alone.
void setOldDism(bool old);
bool exportsEsd(const Text& fmt);
const Text& confirmationFor(const Text& fmt);

// The code point of a spinner frame (one character in the ANSI code page).
int glyphCode(const Text& t);

// ---------------------------------------------------------------- the program

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Ends a program this driver started that still runs (a check failed
  // before it ended normally).
  ~App();

  bool start(const Text& exe);

  DWORD pid() const { return pid_; }
  HANDLE process() const { return process_.get(); }
  bool running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

  HWND main() const { return findVisibleBySize(pid_, MAIN_WIDTH, MAIN_HEIGHT); }
  HWND anyMain() const { return findAnyBySize(pid_, MAIN_WIDTH, MAIN_HEIGHT); }
  HWND progress() const { return findAnyBySize(pid_, PROGRESS_WIDTH, PROGRESS_HEIGHT); }
  HWND box() const { return findMessageBox(pid_); }

  // Ends with the exit code 0 within the time.
  bool endsWithZero(DWORD timeoutMs);

 private:
  win::AutoHandle process_;
  DWORD pid_ = 0;
};

bool centred(HWND w, int width, int height);

// The window's thread has taken a message sent now: whatever it was doing
// when the call was made (a click's handler, a box that just closed) has
// returned to its message loop.
bool threadTookMessage(HWND window);

struct MainView {
  HWND top = nullptr;
  HWND gho = nullptr, out = nullptr, combo = nullptr;

  bool locate(HWND window);
  int format() const;
  // A user's choice in the list: the selection moves and the window hears
  // CBN_SELCHANGE from the list.
  bool selectFormat(int index);
  bool click(const Place& button) const;
};

// Clicks a button of the main window with the mouse, as a hand would.
bool clickButton(const MainView& view, const Place& button, const char* name);
// Starts nothing: finds the started program's main window, checks its place
// and controls.
bool openMain(App& app, MainView& view);

struct Box {
  HWND hwnd = nullptr;
  Text text, title;
  bool ownerless = false;
  bool mainDisabled = false;  // the main window was disabled while the box showed
};

// The next message box of the program, once its text is in place.
Box waitBox(App& app, DWORD timeoutMs);
// Checks a box's text, title and ownership, and answers it.
bool answerBox(const Box& b, const Text& expected, int button, const std::string& what);
// One validation refusal: the start button shows the warning, the main
// window is disabled meanwhile (task-modal) and the fields stay as they were.
void expectRefusal(App& app, MainView& view, const Text& gho, const Text& out, const Text& message);

// ----------------------------------------------------------- the progress window

struct ProgressView {
  HWND top = nullptr;
  HWND spinner = nullptr, stage = nullptr, status = nullptr, file = nullptr, save = nullptr,
       clock = nullptr, track = nullptr, fill = nullptr;

  bool locate(HWND window);

  struct State {
    bool alive = false, visible = false;
    Text caption, spinner, stage, status, file, save, clock;
    int fillWidth = -1;
  };
  State read() const;
};

struct Shots {
  Text dir;  // empty: none taken
  bool restoreTaken = false, captureTaken = false, capturePercentTaken = false;

  // Takes a picture of the window; with frame set, also checks the drawn
  // frame and title bar colours, and, given the progress fill, the fill and
  // the track on the picture.
  void take(HWND window, const char* name, bool frame = false, HWND fill = nullptr);
};

// What the driver saw of one job, from the confirmation to the closed window.
struct JobSeen {
  ProgressView view;
  bool opened = false, centred = false, mainHiddenDuringJob = true;
  Sequence stages, statuses, clocks, captions;
  Text file, save;
  int firstSpinnerCode = -1;
  int spinnerFrames = 0;
  int lastRestorePercent = -1, lastCapturePercent = -1;
  int lastExportTenths = -1, exportPercents = 0;  // DISM's: the last, how many were seen
  double exportStartedAt = -1;  // seconds from the Yes to "转换完成,正在导出ESD..."
  double boxSeenAt = 0;         // seconds from the Yes to the message box
  bool percentsRise = true;
  int clockAtCapture = -1;  // the clock when the capture stage was first seen
  bool clockStillInCapture = true;
  Box box;
  ProgressView::State atBox;  // the hidden progress window while the box shows
  bool bothHiddenAtBox = false;
  double secondsToBox = 0;
  ProgressView::State afterBox;  // the last state before the window went
};

// Follows one job from the click on Yes until its message box shows.
// onRestoring runs once when the restore stage is first seen, onTick at each
// look at the window.
JobSeen followJob(App& app, Shots& shots, DWORD timeoutMs, DWORD pollMs,
                  const std::function<void()>& onRestoring = {},
                  const std::function<void(const ProgressView::State&)>& onTick = {});
// After the box is answered: the progress window goes and the main window
// comes back with its fields as they were.
void expectMainBack(App& app, MainView& main, const Text& gho, const Text& out, int format,
                    JobSeen& seen, const std::string& what);
// Checks that hold for every job that got past its restore.
void checkJobTexts(const JobSeen& seen, const Text& gho, const Text& out, const std::string& what);
// Fills the request; fmt "ESD" picks *.ESD after typing the path with .WIM,
// so the extension follows the choice.
bool fillRequest(MainView& main, const Text& gho, const Text& out, const Text& fmt);
// Clicks the start button and answers the confirmation Yes.
bool startAndConfirm(App& app, MainView& main, const std::string& what,
                     const Text& question = CONFIRM);
// The report of a job that succeeded; exported: DISM's export followed the
// capture (an ESD).
void checkSuccess(JobSeen& seen, const std::string& what, bool exported = false);
// One whole successful conversion in a running program whose main window is
// open. Returns what was seen.
JobSeen convertOnce(App& app, MainView& main, const Text& gho, const Text& out, const Text& fmt,
                    Shots& shots, const std::string& what, DWORD pollMs = 20,
                    const std::function<void(const ProgressView::State&)>& onTick = {});
// Clicks an exit button; the program ends with 0.
void exitWith(App& app, MainView& main, const Place& button, const char* name);

// ------------------------------------------------------------------ files

bool exists(const Text& path);
// A WIM of a run beside the output ("<output>.~TAG.wim"), the first one
// found; empty when there is none.
Text temporaryWimBeside(const Text& out);
// path is out + ".~" + eight hex digits of the run + extension.
bool isRunFileOf(const Text& path, const Text& out, const Text& extension);
// Makes (or empties) a file holding text; false when it cannot.
bool writeFile(const Text& path, const Text& text, bool mustBeNew = false);
Text readWhole(const Text& path);
// The stand-ins' disk world file (disks.ini), read under their lock: they
// replace it as they save it, and a replacement fails while it is open.
Text readWorld(const Text& world);
// The stand-ins' disk world holds an attached disk.
bool diskAttached(const Text& world);

// The stand-ins' disk world (sim/README.md): their DiskPart, Ghost and
// lister take its mutex before they act, so while the driver holds it a
// program's next such tool waits.
class WorldHold {
 public:
  WorldHold();
  ~WorldHold() { release(); }
  WorldHold(const WorldHold&) = delete;
  WorldHold& operator=(const WorldHold&) = delete;

  // True once held (an owner that was killed leaves it to the next).
  bool take(DWORD timeoutMs);
  void release();
  bool held() const { return held_; }

 private:
  win::AutoHandle mutex_;
  bool held_ = false;
};

// ---------------------------------------------------------------- processes

// The names the program gives its carried tools.
inline const char* const GHOST_EXE = "Zeb32.exe";
inline const char* const IMAGEX_EXE = "WqImagex.EXE";
// The system's, which the program runs for an ESD.
inline const char* const DISM_EXE = "Dism.exe";

bool ran(const std::vector<ToolRun>& runs, const char* name);
std::vector<DWORD> idsOf(const std::vector<LiveProcess>& processes);
std::string pidsOf(const std::vector<LiveProcess>& processes);
// The names of the runs the program itself started (its children).
std::string startedBy(const std::vector<ToolRun>& runs, DWORD parentId);
// Once a job is over nothing it started may still run: no child of the
// program (the console session's interpreter among them), and no helper
// whose parent has gone. Children from before the job (Wine's explorer.exe,
// started with the first window) are not the job's. True when none is left.
bool checkNothingLeft(const App& app, const std::vector<DWORD>& before, const std::string& what);
bool killProcess(const LiveProcess& p, UINT code);

// ---------------------------------------------------------------- scenarios

// scenarios/conversion_win.cpp
int convertScenario(const Args& a);
int twiceScenario(const Args& a);
int appendWindowScenario(const Args& a);
// scenarios/failure_win.cpp
int ghostFailScenario(const Args& a);
int imagexFailScenario(const Args& a);
int failureScenario(const Args& a);
// scenarios/refusal_win.cpp
int refusalsScenario(const Args& a);
int outputPathsScenario(const Args& a);
int startupRefusalScenario(const Args& a);
// scenarios/cancel_win.cpp
int cancelScenario(const Args& a);
int killedScenario(const Args& a);
int secondInstanceScenario(const Args& a);
int startDuringCommandLineScenario(const Args& a);
// scenarios/size_win.cpp
int bigImageScenario(const Args& a);
int hostFullScenario(const Args& a);
// scenarios/keyboard_win.cpp
int keyboardScenario(const Args& a);
// scenarios/cli_win.cpp
int holdDiskWorldScenario(const Args& a);
// scenarios/bench_win.cpp
int benchScenario(const Args& a);
// scenarios/codepage_win.cpp
int codePageScenario(const Args& a);

}  // namespace e2e
