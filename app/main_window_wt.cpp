// The main window on a real display: layout, texts, the format list, the file
// dialogs (faked), the checks before a job and whole jobs through a fake
// system, each ending with the main window shown again.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include "app/image_button_win.h"
#include "app/main_window_win.h"
#include "app/start_checks_win.h"
#include "app/testing/fake_payload.h"
#include "app/testing/window_test_win.h"
#include "proc/console_session.h"
#include "util/handle_win.h"
#include "util/text_code_win.h"

namespace app {
namespace {

using namespace app::testing;
using MC = MainControl;

// A scratch directory with one Ghost image, one existing output and two
// folders.
class Scratch {
 public:
  // Builds the scratch tree in the constructor so that every test starts with the same files on
  // disk; the paths of the file checks point into it.
  Scratch() {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    // Puts the process id in the name so that copies of the suite run at the same time, such as
    // the child processes of the death tests, do not share or delete one another's tree.
    dir = std::string(tmp) + "g2w_main_wt_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA((dir + "\\folder").c_str(), nullptr);
    // A folder whose name ends in the output extension, so that the checks meet a directory where
    // they expect an output file.
    CreateDirectoryA((dir + "\\folder.WIM").c_str(), nullptr);
    touch(dir + "\\system.GHO");
    // exists.WIM holds only the five bytes written by touch, so it is an existing output but not a
    // readable image; the append test relies on that.
    touch(dir + "\\exists.WIM");
  }
  // Deletes the files before the folders because RemoveDirectoryA fails on a folder that is not
  // empty. Anything a test leaves behind keeps the tree in place.
  ~Scratch() {
    DeleteFileA((dir + "\\system.GHO").c_str());
    DeleteFileA((dir + "\\exists.WIM").c_str());
    RemoveDirectoryA((dir + "\\folder").c_str());
    RemoveDirectoryA((dir + "\\folder.WIM").c_str());
    RemoveDirectoryA(dir.c_str());
  }
  static void touch(const std::string& path) {
    // CREATE_ALWAYS empties any file left from an earlier run, so each file ends up with exactly
    // the five bytes below.
    const win::AutoHandle h(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n;
    WriteFile(h.get(), "GHOST", 5, &n, nullptr);
  }
  std::string dir;
};

// What the fake file dialogs saw and answer.
struct DialogCall {
  bool save;
  // Holds the whole filter with its embedded NULs and both closing NULs, so a test can compare it
  // byte for byte with a string literal of the same form.
  std::string filter;  // with its NULs
  std::string title;
  std::string initialFile;
  // Only the pointer is kept, and it is valid only while the dialog runs; the tests only compare
  // it with nullptr.
  const wchar_t* initialDir;
  DWORD flags;
  std::string defExt;
  DWORD filterIndex;
  HWND owner;
};
// Shared by the dialog hooks and the tests. SetUp clears both so that counts and answers never
// carry over from one test to the next.
std::vector<DialogCall> dialogCalls;
std::string dialogAnswer;  // empty: cancelled

// The program's text of a wide string; empty for none.
std::string narrowed(const wchar_t* w) { return w ? text::narrow(std::wstring(w)) : std::string(); }

// Records what the window put in the OPENFILENAMEW structure, then answers as the real dialog
// would: FALSE means cancelled, and TRUE comes with the chosen path written into lpstrFile.
BOOL fakeDialog(LPOPENFILENAMEW ofn, bool save) {
  DialogCall call;
  call.save = save;
  const wchar_t* f = ofn->lpstrFilter;
  size_t n = 0;
  while (f[n] || f[n + 1]) ++n;
  call.filter = text::narrow(f, n + 2);
  call.title = narrowed(ofn->lpstrTitle);
  // Read before the answer overwrites lpstrFile, so this is the name the window offered, for
  // example its last choice.
  call.initialFile = narrowed(ofn->lpstrFile);
  call.initialDir = ofn->lpstrInitialDir;
  call.flags = ofn->Flags;
  call.defExt = narrowed(ofn->lpstrDefExt);
  call.filterIndex = ofn->nFilterIndex;
  call.owner = ofn->hwndOwner;
  dialogCalls.push_back(call);
  // An empty answer stands for Cancel, and the buffer is left as it was.
  if (dialogAnswer.empty()) return FALSE;
  // lstrcpynW truncates to nMaxFile characters including the terminator, so an answer longer than
  // the window's buffer is cut rather than overrunning it.
  lstrcpynW(ofn->lpstrFile, text::wide(dialogAnswer).c_str(), static_cast<int>(ofn->nMaxFile));
  return TRUE;
}
BOOL WINAPI fakeOpen(LPOPENFILENAMEW ofn) { return fakeDialog(ofn, false); }
BOOL WINAPI fakeSave(LPOPENFILENAMEW ofn) { return fakeDialog(ofn, true); }

class MainWindowTest : public ::testing::Test {
 protected:
  // Resets every piece of process-wide state the tests read: the recorded message boxes and their
  // answer, the dialog log, and the shared job state that each job changes.
  void SetUp() override {
    shownMessages.clear();
    messageAnswer = IDOK;
    onMessage = nullptr;
    dialogCalls.clear();
    dialogAnswer.clear();
    payload::testing::standIns = false;
    job::JobState& s = job::jobState();
    // A launchToken of 0 means that no job has started; the refusal tests check that it stays 0,
    // and the job tests check that it becomes job::LAUNCH_TOKEN.
    s.launchToken = 0;
    // Preset paths that a refused or declined start must leave untouched;
    // AnsweringNoChangesNothing checks them.
    s.ghoPath = "before.gho";
    s.outputPath = "before.wim";
    s.ghostPath = "C:\\LnyZEB\\Zeb32.exe";
    s.listerPath = "C:\\LnyZEB\\wqdir.exe";
    s.imagexPath = "C:\\LnyZEB\\WqImagex.EXE";
    s.diskPartPath = "C:\\windows\\system32\\DiskPart.exe";
    s.workDir = "C:\\LnyZEB\\";
    // The job tests expect the release of the cache volume under this path as a log entry, such as
    // "delete D:\VHD\VIDIDERE.VHD".
    s.vhdPath = "D:\\VHD\\VIDIDERE.VHD";
  }
  void TearDown() override {
    // Destroys the window before pumping, so that messages queued for it or for its timers are
    // handled now and not in the next test.
    window.reset();
    onMessage = nullptr;
    payload::testing::standIns = false;
    pump(50);
  }

  // Creates the window with recording message boxes and the two dialog hooks, shows it, and pumps
  // so that layout and painting are done before the test looks. onCreated runs inside create(),
  // after window already holds the object.
  MainWindow& open(std::function<void()> onCreated = {}) {
    UiHooks hooks = recordingHooks();
    hooks.openFileName = fakeOpen;
    hooks.saveFileName = fakeSave;
    // No state argument is passed, so the window works on job::jobState(), the same object SetUp
    // reset and the tests inspect.
    window = std::make_unique<MainWindow>(system, std::move(onCreated), hooks);
    EXPECT_NE(window->create(), nullptr);
    window->show();
    pump(150);
    return *window;
  }
  HWND c(MC control) const { return window->control(control); }
  void setField(MC field, const std::string& t) { SetWindowTextA(c(field), t.c_str()); }
  // CB_SETCURSEL sends no CBN_SELCHANGE, so after this the tests either send the notification
  // themselves or call formatChanged().
  void selectFormat(int index) { SendMessageA(c(MC::组合框2), CB_SETCURSEL, index, 0); }

  FakeSystem system;
  Scratch scratch;
  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, FramelessCentredWindowWithTaskbarButton) {
  MainWindow& w = open();
  RECT r;
  GetWindowRect(w.hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 373);
  EXPECT_EQ(r.bottom - r.top, 250);
  // The expected left edge is the integer half of the spare screen width; for a 1920-pixel screen
  // that is (1920 - 373) / 2 = 773.
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 373) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 250) / 2);
  const LONG style = GetWindowLongA(w.hwnd(), GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  // No caption, sizing frame or min/max boxes: the window draws its own title bar and close
  // button.
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX));
  // A popup normally gets no taskbar button; WS_EX_APPWINDOW is what gives it one.
  EXPECT_TRUE(GetWindowLongA(w.hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(windowText(w.hwnd()), "蓝岳Ghost镜像一键转换WIM/ESD");
}

TEST_F(MainWindowTest, ControlsWhereTheLayoutPutsThem) {
  MainWindow& w = open();
  struct Case {
    MC control;
    int x, y, width, height;
    bool inPanel;
  } cases[] = {
      {MC::图片框1, 1, 1, 371, 248, false},   {MC::标签1, 1, 1, 341, 30, false},
      {MC::图形按钮1, 342, 1, 30, 30, true},  {MC::透明标签1, 16, 40, 128, 16, true},
      {MC::编辑框1, 16, 64, 272, 24, true},   {MC::按钮1, 297, 64, 59, 22, true},
      {MC::透明标签3, 16, 99, 176, 16, true}, {MC::编辑框2, 16, 123, 272, 24, true},
      {MC::按钮4, 297, 123, 59, 22, true},    {MC::透明标签4, 16, 157, 95, 16, true},
      {MC::组合框2, 112, 156, 72, 20, false}, {MC::透明标签5, 200, 155, 152, 24, true},
      {MC::透明标签2, 8, 200, 168, 40, true}, {MC::按钮3, 176, 194, 84, 28, false},
      {MC::按钮2, 276, 194, 84, 28, false},
  };
  // Each control is measured in window coordinates, and the case also checks its parent: true
  // means the control is a child of the white panel 图片框1 rather than of the window.
  for (const Case& k : cases) {
    const RECT r = rectInWindow(c(k.control));
    EXPECT_EQ(r.left, k.x) << static_cast<int>(k.control);
    EXPECT_EQ(r.top, k.y) << static_cast<int>(k.control);
    EXPECT_EQ(r.right - r.left, k.width) << static_cast<int>(k.control);
    EXPECT_EQ(r.bottom - r.top, k.height) << static_cast<int>(k.control);
    EXPECT_EQ(GetParent(c(k.control)), k.inPanel ? c(MC::图片框1) : w.hwnd())
        << static_cast<int>(k.control);
  }
  // The panel lies below every other child of the window.
  EXPECT_EQ(GetWindow(c(MC::图片框1), GW_HWNDNEXT), nullptr);
}

TEST_F(MainWindowTest, LayoutTexts) {
  open();
  EXPECT_EQ(windowText(c(MC::标签1)), " 蓝岳Ghost镜像一键转换WIM/ESD");
  EXPECT_EQ(windowText(c(MC::透明标签1)), "请选择Ghost镜像文件:");
  EXPECT_EQ(windowText(c(MC::透明标签3)), "请选择转换后WIM/ESD保存路径:");
  EXPECT_EQ(windowText(c(MC::透明标签4)), "请选择转换格式:");
  // The two lines of the version label are joined by CR LF, and the second line starts with a
  // space.
  EXPECT_EQ(windowText(c(MC::透明标签5)), "Imagex:10.16922.15\r\n Ghost:11.5.1");
  EXPECT_FALSE(windowText(c(MC::透明标签2)).empty());
  EXPECT_EQ(windowText(c(MC::编辑框1)), "");
  EXPECT_EQ(windowText(c(MC::编辑框2)), "");
}

TEST_F(MainWindowTest, StandInBuildSaysSo) {
  // Must be set before open(), because the texts that change with it are written while the window
  // is being created.
  payload::testing::standIns = true;
  MainWindow& w = open();
  EXPECT_EQ(windowText(w.hwnd()), "蓝岳Ghost镜像一键转换WIM/ESD [模拟]");
  EXPECT_EQ(windowText(c(MC::标签1)), " 蓝岳Ghost镜像一键转换WIM/ESD [模拟]");
  EXPECT_EQ(windowText(c(MC::透明标签5)), "模拟工具(测试用)\r\nImagex/Ghost 替身");
}

TEST_F(MainWindowTest, FormatListHoldsWimThenEsd) {
  open();
  HWND combo = c(MC::组合框2);
  // A drop-down list allows choices only from the list, and with no CBS_SORT the items stay in the
  // order they were added, WIM first.
  EXPECT_TRUE(GetWindowLongA(combo, GWL_STYLE) & CBS_DROPDOWNLIST);
  EXPECT_FALSE(GetWindowLongA(combo, GWL_STYLE) & CBS_SORT);
  ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 2);
  char item[16];
  SendMessageA(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, "*.WIM");
  SendMessageA(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
  EXPECT_STREQ(item, "*.ESD");
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
  // Opened, the list is at least 160 pixels high.
  SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
  // Lets the drop-down open and paint before its height is measured.
  pump(100);
  COMBOBOXINFO info = {};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  RECT list;
  GetWindowRect(info.hwndList, &list);
  EXPECT_TRUE(IsWindowVisible(info.hwndList));
  EXPECT_GE(list.bottom - list.top, 160);
  SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);

  // Items are one pixel taller than those of a list with the same font.
  HWND plain = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 72, 180,
                               window->hwnd(), nullptr, GetModuleHandleA(nullptr), nullptr);
  // Gives the reference combo box the same font, so the single pixel of difference can come only
  // from the item height the window sets.
  SendMessageA(plain, WM_SETFONT, SendMessageA(combo, WM_GETFONT, 0, 0), FALSE);
  SendMessageA(plain, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("*.WIM"));
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0),
            SendMessageA(plain, CB_GETITEMHEIGHT, 0, 0) + 1);
  DestroyWindow(plain);
}

TEST_F(MainWindowTest, CreationHookRunsBeforeTheWindowShows) {
  bool ran = false;
  MainWindow* seen = nullptr;
  HWND confirm = nullptr;
  // Starts as true so that the check below proves the hook really saw a hidden window, not just an
  // unset flag.
  bool visible = true;
  open([&] {
    ran = true;
    seen = window.get();
    confirm = seen->control(MC::按钮3);
    // Read inside the hook; the window is not shown until create() returns and open() calls
    // show().
    visible = IsWindowVisible(seen->hwnd());
  });
  EXPECT_TRUE(ran);
  EXPECT_NE(confirm, nullptr);
  EXPECT_FALSE(visible);
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
}

TEST_F(MainWindowTest, ColoursOfFrameTitleAndPanel) {
  MainWindow& w = open();
  const Capture shot = captureWindow(w.hwnd());
  ASSERT_EQ(shot.width, 373);
  // The panel begins at (1,1) and is 371 by 248, which leaves a one-pixel frame of the window's
  // own colour on every side; the corners and the left edge are sampled there.
  EXPECT_EQ(shot.at(0, 0), FrameBlue);
  EXPECT_EQ(shot.at(372, 249), FrameBlue);
  EXPECT_EQ(shot.at(0, 120), FrameBlue);
  EXPECT_EQ(shot.at(330, 5), ThemeBlue);  // title bar past its text
  EXPECT_EQ(shot.at(343, 2), ThemeBlue);  // close button's fill
  EXPECT_EQ(shot.at(360, 100), White);    // background panel
  EXPECT_EQ(shot.at(5, 245), White);
  // The picture buttons show their pictures: a ThemeBlue border on white.
  for (int x : {176, 276, 297}) {
    // 297 is the x of the browse button 按钮1, which sits at y 64; the other two x values are the
    // start and exit buttons at y 194.
    const int y = x == 297 ? 64 : 194;
    EXPECT_EQ(shot.at(x, y + 5), ThemeBlue) << x;
    EXPECT_EQ(shot.at(x + 4, y + 3), White) << x;
  }
}

TEST_F(MainWindowTest, PanelTitleAndFrameDragTheWindowTheRestDoesNot) {
  MainWindow& w = open();
  RECT r;
  GetWindowRect(w.hwnd(), &r);
  // WM_NCHITTEST takes screen coordinates, so each point is given as an offset from the window's
  // top-left corner in screen space.
  auto hit = [&](HWND target, int x, int y) {
    return SendMessageA(target, WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y));
  };
  // HTCAPTION over the frame is what lets a drag there move the frameless window.
  EXPECT_EQ(hit(w.hwnd(), 0, 100), HTCAPTION);  // the frame
  // HTTRANSPARENT sends the hit test on to the window below, that is, the parent, which then
  // answers with HTCAPTION, so a drag on the panel or the title label moves the window too.
  EXPECT_EQ(hit(c(MC::图片框1), 360, 100), HTTRANSPARENT);
  EXPECT_EQ(hit(c(MC::标签1), 100, 10), HTTRANSPARENT);
  // Labels and inputs answer HTCLIENT, so clicks on them reach the control and do not start a
  // drag.
  EXPECT_EQ(hit(c(MC::透明标签1), 20, 45), HTCLIENT);
  EXPECT_EQ(hit(c(MC::编辑框1), 50, 70), HTCLIENT);
  EXPECT_EQ(hit(c(MC::按钮3), 200, 200), HTCLIENT);
}

TEST_F(MainWindowTest, FormatChangeRewritesTheExtension) {
  MainWindow& w = open();
  setField(MC::编辑框2, "D:\\img\\a.WIM");
  selectFormat(1);
  // The list reports the user's choice to the window.
  SendMessageA(w.hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<int>(MC::组合框2), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(c(MC::组合框2)));
  // The WIM extension is replaced, not added to: "a.WIM" becomes "a.ESD".
  EXPECT_EQ(windowText(c(MC::编辑框2)), "D:\\img\\a.ESD");
  selectFormat(0);
  w.formatChanged();
  EXPECT_EQ(windowText(c(MC::编辑框2)), "D:\\img\\a.WIM");
  // A path without an extension gets the selected one appended.
  EXPECT_EQ(w.withFormatExtension("abc"), "abc.WIM");

  setField(MC::编辑框2, "");
  selectFormat(1);
  w.formatChanged();
  // An empty output field stays empty instead of becoming a bare extension.
  EXPECT_EQ(windowText(c(MC::编辑框2)), "");
}

TEST_F(MainWindowTest, OpenDialogForTheGhostImage) {
  MainWindow& w = open();
  dialogAnswer = "D:\\镜像\\系统.GHO";
  w.pickGhoFile();
  ASSERT_EQ(dialogCalls.size(), 1u);
  const DialogCall& d = dialogCalls[0];
  EXPECT_FALSE(d.save);
  EXPECT_EQ(d.title, "请选择Ghost镜像文件:");
  const char ghoFilter[] = "Ghost镜像(*.GHO)\0*.GHO\0";
  // sizeof includes the literal's hidden terminator, so the expected string ends in two NULs, just
  // as the hook captures it.
  EXPECT_EQ(d.filter, std::string(ghoFilter, sizeof ghoFilter));
  EXPECT_EQ(d.filterIndex, 1u);
  EXPECT_EQ(d.flags, static_cast<DWORD>(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST |
                                        OFN_NOCHANGEDIR));
  EXPECT_EQ(d.defExt, "GHO");
  // On the first call there is no earlier choice, so the dialog opens with an empty name and no
  // initial folder.
  EXPECT_EQ(d.initialFile, "");
  EXPECT_EQ(d.initialDir, nullptr);
  EXPECT_EQ(windowText(c(MC::编辑框1)), "D:\\镜像\\系统.GHO");

  // Next time the last choice is offered; cancelling changes nothing.
  dialogAnswer.clear();
  w.pickGhoFile();
  ASSERT_EQ(dialogCalls.size(), 2u);
  // The last choice is offered even though the dialog was cancelled this time, and the cancelled
  // call leaves the field as it was.
  EXPECT_EQ(dialogCalls[1].initialFile, "D:\\镜像\\系统.GHO");
  EXPECT_EQ(windowText(c(MC::编辑框1)), "D:\\镜像\\系统.GHO");
}

TEST_F(MainWindowTest, SaveDialogForTheOutputTakesTheSelectedFormat) {
  MainWindow& w = open();
  // Set before the dialog opens, so the chosen path gets the ESD extension when it is written into
  // the field.
  selectFormat(1);
  dialogAnswer = "D:\\img\\system.wim";
  w.pickOutputPath();
  ASSERT_EQ(dialogCalls.size(), 1u);
  const DialogCall& d = dialogCalls[0];
  EXPECT_TRUE(d.save);
  EXPECT_EQ(d.title, "请选择转换后WIM/ESD保存路径:");
  const char imageFilter[] = "镜像文件(*.WIM;*.ESD)\0*.WIM;*.ESD\0";
  EXPECT_EQ(d.filter, std::string(imageFilter, sizeof imageFilter));
  EXPECT_EQ(d.flags, static_cast<DWORD>(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST |
                                        OFN_NOCHANGEDIR));
  // The dialog answered "system.wim", but the field shows the extension of the selected format.
  EXPECT_EQ(windowText(c(MC::编辑框2)), "D:\\img\\system.ESD");
  dialogAnswer.clear();
  w.pickOutputPath();
  // The remembered choice is the dialog's raw answer, not the path after its extension was
  // rewritten.
  EXPECT_EQ(dialogCalls[1].initialFile, "D:\\img\\system.wim");
  EXPECT_EQ(windowText(c(MC::编辑框2)), "D:\\img\\system.ESD");

  // A long choice shows its end: the file name and the extension just set.
  dialogAnswer = "D:\\" + std::string(120, 'd') + "\\system.wim";
  // The answer is 134 characters long, much wider than the field, so the field has to scroll to
  // show the end.
  w.pickOutputPath();
  // For a single-line edit control EM_GETFIRSTVISIBLELINE returns the index of the first visible
  // character, so a value over 60 shows that the field scrolled towards its end.
  EXPECT_GT(SendMessageA(c(MC::编辑框2), EM_GETFIRSTVISIBLELINE, 0, 0), 60);
}

TEST_F(MainWindowTest, ChecksBeforeAJobInOrder) {
  MainWindow& w = open();
  const std::string& dir = scratch.dir;
  struct Case {
    std::string gho, output, message;
  } cases[] = {
      {"", "", "请选择Ghost镜像文件！"},
      {"", dir + "\\new.WIM", "请选择Ghost镜像文件！"},
      {dir + "\\missing.GHO", "", "Ghost镜像文件不存在！"},
      {dir + "\\system.GHO", "", "请选择转换后WIM/ESD保存路径！"},
      {dir + "\\system.GHO", dir + "\\exists.WIM", "文件已存在,无法覆盖！"},
      // a folder is no image and no output
      {dir + "\\folder", dir + "\\exists.WIM", "Ghost镜像文件路径是一个文件夹,请选择.GHO文件！"},
      {dir + "\\system.GHO", dir + "\\folder.WIM", "保存路径是一个文件夹,请给出文件名！"},
      // names Windows would not make as typed
      {dir + "\\system.GHO", dir + "\\nul.WIM", "保存路径中的名称\"nul.WIM\"是设备名,不能使用！"},
      {dir + "\\system.GHO", dir + "\\a \\b.WIM", "保存路径中的名称\"a \"不能以空格或点结尾！"},
      // wildcards (and the file dialog's '?' for a character the code page
      // lacks) never reach a lookup, on either side
      {dir + "\\*.GHO", dir + "\\ex*.WIM", "Ghost镜像文件路径中不能包含?*<>|等字符！"},
      {dir + "\\system.GHO", dir + "\\ex?sts.WIM", "保存路径中不能包含?*<>|等字符！"},
      {dir + "\\system.GHO", dir + "\\a|b.WIM", "保存路径中不能包含?*<>|等字符！"},
      {dir + "\\" + std::string(260, 'g') + ".GHO", "",
       "Ghost镜像文件路径过长,不能超过259个字节！"},
      // the run's own names beside the output must fit too
      {dir + "\\system.GHO", "C:\\" + std::string(253, 'o') + ".WIM",
       "保存路径过长,不能超过243个字节！"},
      {dir + "\\system.GHO", "C:\\" + std::string(248, 'o') + ".WIM",
       "保存路径过长,不能超过243个字节！"},
      // cmd.exe would expand % inside the quotes the tools get
      {dir + "\\system.GHO", dir + "\\50%.WIM", "路径中不能包含%或\"字符！"},
      {dir + "\\system.GHO", dir + "\\a\"b.WIM", "路径中不能包含%或\"字符！"},
  };
  // Every case has to be refused with exactly its message, in the order the checks run; the first
  // case that fails shows that one check ran before another.
  for (const Case& k : cases) {
    shownMessages.clear();
    setField(MC::编辑框1, k.gho);
    setField(MC::编辑框2, k.output);
    w.confirmAndStart();
    // An output that exists is offered to be appended to first; not a Yes.
    const bool asked = k.message == "文件已存在,无法覆盖！";
    ASSERT_EQ(shownMessages.size(), asked ? 2u : 1u) << k.gho << " | " << k.output;
    if (asked) {
      EXPECT_EQ(shownMessages[0].text, APPEND_QUESTION);
      EXPECT_EQ(shownMessages[0].style,
                static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_TASKMODAL));
    }
    const ShownMessage& m = shownMessages.back();
    EXPECT_EQ(m.text, k.message) << k.gho << " | " << k.output;
    EXPECT_EQ(m.title, "提示");
    // The owner is null and the box is MB_TASKMODAL, so the box blocks every window of the thread
    // instead of only one owner.
    EXPECT_EQ(m.owner, nullptr);
    EXPECT_EQ(m.style, static_cast<UINT>(MB_OK | MB_ICONWARNING | MB_TASKMODAL));
    // Refused: fields, state and visibility unchanged.
    EXPECT_EQ(windowText(c(MC::编辑框1)), k.gho);
    EXPECT_EQ(windowText(c(MC::编辑框2)), k.output);
    // A refusal must not start a job: the token stays at the 0 that SetUp wrote.
    EXPECT_EQ(job::jobState().launchToken, 0);
    EXPECT_TRUE(IsWindowVisible(w.hwnd()));
  }
}

// Held without sharing by another program: known before any tool runs,
// not when Ghost fails to open it after the cache volume was made.
TEST_F(MainWindowTest, AnImageThatCannotBeReadIsRefusedBeforeAnythingRuns) {
  MainWindow& w = open();
  const std::string gho = scratch.dir + "\\system.GHO";
  // Share mode 0 opens the image exclusively, so the window's own attempt to read it fails while
  // held is alive.
  win::AutoHandle held(
      CreateFileA(gho.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  setField(MC::编辑框1, gho);
  setField(MC::编辑框2, scratch.dir + "\\new.WIM");
  w.confirmAndStart();
  ASSERT_EQ(shownMessages.size(), 1u);
  EXPECT_EQ(shownMessages[0].text, "无法读取Ghost镜像文件" + gho + ",它可能正被其他程序独占！");
  EXPECT_EQ(job::jobState().launchToken, 0);
  // An empty system log shows that the refusal came before any tool ran or any volume was made.
  EXPECT_TRUE(system.log.empty());
}

// Yes to appending: the file must be a WIM to take the image; exists.WIM
// is not one, and stays as it was.
TEST_F(MainWindowTest, AnOutputThatExistsIsAppendedToOnlyAfterAYes) {
  MainWindow& w = open();
  setField(MC::编辑框1, scratch.dir + "\\system.GHO");
  setField(MC::编辑框2, scratch.dir + "\\exists.WIM");
  // Tries No first and then Yes on the same existing output; only Yes gets as far as reading the
  // file, which then fails because exists.WIM holds only five bytes.
  for (int answer : {IDNO, IDYES}) {
    shownMessages.clear();
    messageAnswer = answer;
    w.confirmAndStart();
    ASSERT_EQ(shownMessages.size(), 2u) << answer;
    EXPECT_EQ(shownMessages[0].text, APPEND_QUESTION);
    EXPECT_EQ(shownMessages[1].text,
              answer == IDNO ? "文件已存在,无法覆盖！"
                             : "无法读取" + scratch.dir +
                                   "\\exists.WIM,它不是有效的WIM/ESD文件,无法向其追加镜像！")
        << answer;
    EXPECT_EQ(job::jobState().launchToken, 0);
  }
}

TEST_F(MainWindowTest, TheOutputsExtensionFollowsTheFormatAtStart) {
  MainWindow& w = open();
  // Every start stops at its question, so the loop only watches the output field being rewritten.
  messageAnswer = IDNO;
  setField(MC::编辑框1, scratch.dir + "\\system.GHO");
  // With WIM selected, a missing extension is added and ".esd" is replaced; "exists" becomes
  // exists.WIM, the file that is on disk.
  for (auto [typed, shown] : {std::pair<std::string, std::string>{"\\new", "\\new.WIM"},
                              {"\\new.esd", "\\new.WIM"},
                              {"\\exists", "\\exists.WIM"}}) {
    setField(MC::编辑框2, scratch.dir + typed);
    w.confirmAndStart();
    EXPECT_EQ(windowText(c(MC::编辑框2)), scratch.dir + shown) << typed;
  }
  // The corrected path is the one checked: exists.WIM is there.
  EXPECT_EQ(shownMessages.back().text, "文件已存在,无法覆盖！");
}

TEST_F(MainWindowTest, AnsweringNoChangesNothing) {
  MainWindow& w = open();
  messageAnswer = IDNO;
  setField(MC::编辑框1, scratch.dir + "\\system.GHO");
  setField(MC::编辑框2, scratch.dir + "\\new.WIM");
  w.confirmAndStart();
  ASSERT_EQ(shownMessages.size(), 1u);
  EXPECT_EQ(shownMessages[0].text, "是否开始一键转换？");
  EXPECT_EQ(shownMessages[0].style, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_TASKMODAL));
  // MB_YESNO is 4 and MB_ICONWARNING is 0x30, that is 48, so the question's style without the
  // task-modal flag is 52.
  EXPECT_EQ(shownMessages[0].style & ~MB_TASKMODAL, 52u);
  EXPECT_EQ(job::jobState().launchToken, 0);
  EXPECT_EQ(job::jobState().ghoPath, "before.gho");
  EXPECT_EQ(job::jobState().outputPath, "before.wim");
  // Answering No must leave the shared paths, the token and the system log exactly as SetUp left
  // them.
  EXPECT_TRUE(system.log.empty());
  EXPECT_TRUE(IsWindowVisible(w.hwnd()));
}

// Runs a whole job from the start button, with every box answered Yes; the
// log notes which windows were visible while each box was up.
class JobFromMainWindow : public MainWindowTest {
 protected:
  // Fills both fields with paths that pass every check, answers every box Yes, and records which
  // windows were visible each time a box was shown.
  void start() {
    MainWindow& w = open();
    setField(MC::编辑框1, scratch.dir + "\\system.GHO");
    setField(MC::编辑框2, scratch.dir + "\\new.WIM");
    messageAnswer = IDYES;
    // Keeps any hook a subclass set before start(), so that its answers still apply after the
    // recording hook is put in front.
    const auto answering = onMessage;
    onMessage = [this, answering](const ShownMessage& m) {
      HWND progress = window->progressWindow() ? window->progressWindow()->hwnd() : nullptr;
      // Bit 1 means the main window is visible and bit 2 the progress window. {1, 0} means the
      // question was asked over the main window and the result came with neither window visible.
      visibleDuringBox.push_back((IsWindowVisible(window->hwnd()) ? 1 : 0) +
                                 (progress && IsWindowVisible(progress) ? 2 : 0));
      if (answering) answering(m);
    };
    w.confirmAndStart();
  }
  std::vector<int> visibleDuringBox;
};

TEST_F(JobFromMainWindow, GhostFailureReportsAndBringsTheMainWindowBack) {
  system.ghostOutput = "Abort: 10030 bad image\r\n";
  start();
  ASSERT_EQ(shownMessages.size(), 2u);
  EXPECT_EQ(shownMessages[1].text,
            "操作执行错误,请重试！\r\n错误信息:\r\nAbort: 10030 bad image\r\n");
  EXPECT_EQ(shownMessages[1].style,
            static_cast<UINT>(MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL));
  EXPECT_EQ(shownMessages[1].owner, nullptr);
  EXPECT_EQ(visibleDuringBox, (std::vector<int>{1, 0}));
  // The token shows that the job did start, even though it then failed.
  EXPECT_EQ(job::jobState().launchToken, job::LAUNCH_TOKEN);
  EXPECT_EQ(job::jobState().ghoPath, scratch.dir + "\\system.GHO");
  EXPECT_EQ(job::jobState().outputPath, scratch.dir + "\\new.WIM");
  // The progress window is gone once the job is over, and progressWindow() is null again.
  EXPECT_EQ(window->progressWindow(), nullptr);
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
  EXPECT_EQ(windowText(c(MC::编辑框1)), scratch.dir + "\\system.GHO");
  EXPECT_EQ(windowText(c(MC::编辑框2)), scratch.dir + "\\new.WIM");
  // The VHD was released before the window went.
  EXPECT_EQ(system.log.back(), "delete D:\\VHD\\VIDIDERE.VHD");
}

TEST_F(JobFromMainWindow, SuccessfulCaptureReportsTheSizes) {
  system.captureText = "[ 100% ] Capturing progress\r\nSuccessfully imaged C:\\\r\n";
  // imagexTicks is set to 1 so that the capture ends after its first step.
  system.imagexTicks = 1;
  start();
  ASSERT_EQ(shownMessages.size(), 2u);
  EXPECT_EQ(shownMessages[1].text,
            "转换GHO执行完成！\r\n转换前大小:3.00MB\r\n转换后大小:3.00MB\r\n"
            "镜像版本:未找到Windows版本信息");
  EXPECT_EQ(shownMessages[1].style,
            static_cast<UINT>(MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TASKMODAL));
  EXPECT_EQ(visibleDuringBox, (std::vector<int>{1, 0}));
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
}

// The capture's end is the session's news, acted on at once: 时钟14 never
// ticks here unless the news went unheard (then it is set again, so that the
// job ends, and the test fails).
HWND progressOfTheJob = nullptr;
// The id of the backup timer, killed after the job so that it cannot fire in a later test.
UINT_PTR rescue = 0;
bool tickNeeded = false;
// Fires only if the session news about the capture's end was not handled. It notes that, then
// restarts 时钟14 on the progress window so that the job can still finish and the test ends with a
// failure instead of hanging.
void CALLBACK letTheTimerEndIt(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  tickNeeded = true;
  SetTimer(progressOfTheJob, static_cast<UINT_PTR>(ProgressTimer::时钟14), 500, nullptr);
}

TEST_F(JobFromMainWindow, TheCapturesEndIsHeardWithoutATick) {
  system.captureText = "[ 100% ] Capturing progress\r\n";
  system.imagexTicks = 1;
  // With the tool's exit code known, the job never has to ask the command interpreter for it; the
  // loop after start() checks that.
  system.toolExitCodeKnown = true;
  progressOfTheJob = nullptr;
  tickNeeded = false;
  // When the capture command is sent, posts two pieces of session news, one for the tool starting
  // and one for its end, and arms a ten-second backup timer.
  system.onSend = [&](const std::string& line) {
    if (line.find("/capture") == std::string::npos) return;
    progressOfTheJob = window->progressWindow()->hwnd();
    PostMessageA(progressOfTheJob, proc::WM_SESSION_NEWS, 0, 0);  // ImageX runs
    PostMessageA(progressOfTheJob, proc::WM_SESSION_NEWS, 0, 0);  // it has ended
    rescue = SetTimer(nullptr, 0, 10000, letTheTimerEndIt);
  };
  // Set by now, as the capture started: stopped before it can tick.
  system.onToolProbe = [&] {
    // Kills 时钟14 before it can tick, so the job can end only through the news posted above.
    KillTimer(progressOfTheJob, static_cast<UINT_PTR>(ProgressTimer::时钟14));
  };
  start();
  // Stops the backup timer once the job has ended, whatever the result.
  KillTimer(nullptr, rescue);
  EXPECT_FALSE(tickNeeded);
  ASSERT_EQ(shownMessages.size(), 2u);
  EXPECT_EQ(shownMessages[1].text,
            "转换GHO执行完成！\r\n转换前大小:3.00MB\r\n转换后大小:3.00MB\r\n"
            "镜像版本:未找到Windows版本信息");
  // Its own exit code: cmd.exe was never asked.
  for (const std::string& l : system.log) EXPECT_EQ(l.find("IMAGEX-EXIT-CODE"), std::string::npos);
}

TEST_F(JobFromMainWindow, ACaptureThatNeverStartsIsReported) {
  // No interpreter for ImageX: the job ends with its own message, never a
  // silent stall.
  system.sessionStarts = false;
  // The fake command session never starts, so the capture tool never runs; the job has to end on
  // its own with the report below.
  start();
  ASSERT_EQ(shownMessages.size(), 2u);
  EXPECT_EQ(shownMessages[1].text,
            "ImageX未能启动,请查看错误日志！\r\n错误日志:C:\\DuDeraZebError.log");
  EXPECT_EQ(shownMessages[1].style,
            static_cast<UINT>(MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL));
  EXPECT_EQ(window->progressWindow(), nullptr);
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
}

// A close request at a chosen moment of the job, answered as given.
// The session's end as Windows brings it, from a timer (it fires inside the
// job's own waits): asked is asked whether the session may end and told that
// it ends; then closed gets the close that stands in for the process going.
struct SessionEnd {
  // The window that receives WM_QUERYENDSESSION and WM_ENDSESSION.
  HWND asked = nullptr;
  HWND closed = nullptr;
  // -1 means the question was never asked; otherwise it holds the answer to WM_QUERYENDSESSION.
  LRESULT mayEnd = -1;
  // Arms a 50 ms thread timer. It fires inside the job's own message waits, which is when a real
  // end of session would arrive.
  void comeSoon(HWND askedWindow, HWND closedWindow) {
    asked = askedWindow;
    closed = closedWindow;
    current = this;
    SetTimer(nullptr, 0, 50, tick);
  }
  // A thread timer's callback gets no user data, so the pending SessionEnd is reached through this
  // pointer; only one can be pending at a time.
  static inline SessionEnd* current = nullptr;
  static void CALLBACK tick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    SessionEnd& e = *current;
    // SendMessageA is used so the answer comes back synchronously. WM_ENDSESSION follows with TRUE
    // whatever the answer was, and the posted close arrives last.
    e.mayEnd = SendMessageA(e.asked, WM_QUERYENDSESSION, 0, 0);
    SendMessageA(e.asked, WM_ENDSESSION, TRUE, 0);
    PostMessageA(e.closed, WM_CLOSE, 0, 0);
  }
};

class CancelFromWindows : public JobFromMainWindow {
 protected:
  // Gives cancelAnswer to the cancel question and IDYES to every other box, so the job runs on
  // unless the cancel is accepted.
  void answerCancelWith(int answer) {
    cancelAnswer = answer;
    onMessage = [this](const ShownMessage& m) {
      messageAnswer = m.text == "是否取消本次转换？" ? cancelAnswer : IDYES;
    };
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (const ShownMessage& m : shownMessages) t.push_back(m.text);
    return t;
  }
  int cancelAnswer = IDNO;
};

TEST_F(CancelFromWindows, NoLetsTheJobGoOn) {
  // Asked during every captured run (DiskPart with the lister, Ghost, the release).
  system.onRun = [&](const std::string&) {
    // Asks for a cancel during every captured run while a progress window exists; the answer is No
    // each time.
    if (ProgressWindow* p = window->progressWindow()) SendMessageA(p->hwnd(), WM_CLOSE, 0, 0);
  };
  system.captureText = "[ 100% ] Capturing progress\r\n";
  answerCancelWith(IDNO);
  start();
  const std::vector<std::string> t = texts();
  ASSERT_GE(t.size(), 3u);
  // Asked during DiskPart's, the lister's and Ghost's runs; the release is
  // too late to cancel.
  EXPECT_EQ(std::count(t.begin(), t.end(), "是否取消本次转换？"), 3);
  EXPECT_EQ(t.back(),
            "转换GHO执行完成！\r\n转换前大小:3.00MB\r\n转换后大小:3.00MB\r\n"
            "镜像版本:未找到Windows版本信息");
  // The "cancel runs" entry would mean that the tools were ended; No must never get that far.
  EXPECT_EQ(std::count(system.log.begin(), system.log.end(), "cancel runs"), 0);
}

TEST_F(CancelFromWindows, YesDuringTheRestoreEndsGhostAndBringsTheMainWindowBack) {
  system.onRun = [&](const std::string& line) {
    // Only the restore run, recognised by its tool in the command line, is interrupted.
    if (line.find("Zeb32.exe") == std::string::npos) return;
    SendMessageA(window->progressWindow()->hwnd(), WM_CLOSE, 0, 0);
    // Makes the restore return the exit code the interrupted tool would leave.
    system.ghostExitCode = 1;  // what the ended Ghost leaves
  };
  answerCancelWith(IDYES);
  start();
  EXPECT_EQ(texts(), (std::vector<std::string>{"是否开始一键转换？", "是否取消本次转换？",
                                               "本次转换已取消！"}));
  EXPECT_EQ(shownMessages[2].style,
            static_cast<UINT>(MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TASKMODAL));
  // The tools are ended exactly once, and the volume is released after that, as the last log
  // entry.
  EXPECT_EQ(std::count(system.log.begin(), system.log.end(), "cancel runs"), 1);
  EXPECT_EQ(system.log.back(), "delete D:\\VHD\\VIDIDERE.VHD");  // released last
  EXPECT_EQ(window->progressWindow(), nullptr);
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
  EXPECT_EQ(windowText(c(MC::编辑框1)), scratch.dir + "\\system.GHO");
  EXPECT_EQ(windowText(c(MC::编辑框2)), scratch.dir + "\\new.WIM");
}

TEST_F(CancelFromWindows, CloseToTheHiddenMainWindowDuringTheCaptureCancelsIt) {
  // What taskkill without /F sends: a cancel request, never a silent quit.
  system.imagexTicks = 1000000;  // ImageX would run on
  system.onSend = [&](const std::string& line) {
    // The main window is hidden during the job, yet a close sent to it still leads to the cancel
    // question and not to the program quitting.
    if (line.find("/capture") != std::string::npos) PostMessageA(window->hwnd(), WM_CLOSE, 0, 0);
  };
  answerCancelWith(IDYES);
  start();
  EXPECT_EQ(texts(), (std::vector<std::string>{"是否开始一键转换？", "是否取消本次转换？",
                                               "本次转换已取消！"}));
  // The run's partial WIM goes with the volume.
  EXPECT_NE(
      std::find(system.log.begin(), system.log.end(), "remove " + job::jobState().captureTarget),
      system.log.end());
  // The main window survives the close request: it is still a window and is visible again.
  EXPECT_TRUE(IsWindow(window->hwnd()));
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
}

TEST_F(CancelFromWindows, EscInTheProgressWindowAsksToCancel) {
  system.imagexTicks = 1000000;  // ImageX would run on
  system.onSend = [&](const std::string& line) {
    if (line.find("/capture") == std::string::npos) return;
    HWND progress = window->progressWindow()->hwnd();
    // The Esc key press is posted to the progress window while the capture runs; it goes through
    // the same question as a close.
    PostMessageA(progress, WM_KEYDOWN, VK_ESCAPE, 1);
  };
  answerCancelWith(IDYES);
  start();
  EXPECT_EQ(texts(), (std::vector<std::string>{"是否开始一键转换？", "是否取消本次转换？",
                                               "本次转换已取消！"}));
  EXPECT_TRUE(IsWindowVisible(window->hwnd()));
}

TEST_F(CancelFromWindows, TheSessionsEndIsBlockedDuringAJobAndCleansUpIfItComes) {
  SessionEnd ending;
  system.imagexTicks = 1000000;  // ImageX would run on
  system.onSend = [&](const std::string& line) {
    if (line.find("/capture") == std::string::npos) return;
    // The question goes to the main window and the final close goes to the progress window, as
    // they would when the session ends during a capture.
    ending.comeSoon(window->hwnd(), window->progressWindow()->hwnd());
  };
  start();
  // FALSE means the session end was refused while the job ran.
  EXPECT_EQ(ending.mayEnd, FALSE);
  // After WM_ENDSESSION no box is shown: only the start question appears, because nobody is there
  // to answer.
  EXPECT_EQ(texts(), (std::vector<std::string>{"是否开始一键转换？"}));  // nobody to answer
  // Tools ended, the volume released, the run's partial WIM gone.
  const auto logged = [&](const std::string& line) {
    return std::find(system.log.begin(), system.log.end(), line) != system.log.end();
  };
  EXPECT_TRUE(logged("cancel runs"));
  EXPECT_TRUE(logged("delete D:\\VHD\\VIDIDERE.VHD"));
  EXPECT_TRUE(logged("remove " + job::jobState().captureTarget));
  // Even without a box, the cleanup runs to the end and puts the job back in the Idle phase.
  EXPECT_EQ(job::jobState().phase, job::JobPhase::Idle);
}

TEST_F(JobFromMainWindow, AnEsdIsExportedByDismFrom63OnAndTheUserIsToldOtherwise) {
  MainWindow& w = open();
  selectFormat(1);
  setField(MC::编辑框1, scratch.dir + "\\system.GHO");
  setField(MC::编辑框2, scratch.dir + "\\new.esd");
  // Answering No stops every start at the confirmation, so the cases only show whether the note
  // about the export tool comes before the question.
  messageAnswer = IDNO;
  struct Case {
    std::string version;
    bool exported;
    bool told;
  } cases[] = {{"10.0.19041.1", true, false},
               {"6.3.9600", true, false},
               {"6.1.7601.17514", false, true},
               {"", false, true}};
  for (const Case& k : cases) {
    shownMessages.clear();
    system.dismVersion = k.version;
    w.confirmAndStart();
    ASSERT_EQ(shownMessages.size(), 1u) << k.version;
    EXPECT_EQ(shownMessages[0].text.find("DISM") != std::string::npos, k.told) << k.version;
    // The note, when there is one, comes before the question, and the box always ends with the
    // confirmation question.
    EXPECT_EQ(text::right(shownMessages[0].text, 18), "是否开始一键转换？");
  }
  // Yes under 6.1: ImageX writes the .esd itself.
  messageAnswer = IDYES;
  system.dismVersion = "6.1.7601.17514";
  w.confirmAndStart();
  // Confirmed on 6.1, the job does not set exportToEsd, so the capture itself writes the .esd.
  EXPECT_FALSE(job::jobState().exportToEsd);
}

TEST_F(JobFromMainWindow, OutputPathsAreCheckedBeforeTheConfirmation) {
  MainWindow& w = open();
  setField(MC::编辑框1, scratch.dir + "\\system.GHO");
  struct Case {
    std::string output, message;
  } cases[] = {
      {"new.WIM", "保存路径必须是完整路径！"},
      {"\\new.WIM", "保存路径必须是完整路径！"},
      {"C:new.WIM", "保存路径必须是完整路径！"},
      {"Q:\\new.WIM", "保存路径所在的分区Q:不存在！"},
      {scratch.dir + "\\system.GHO\\new.WIM",
       "无法写入保存路径所在的文件夹" + scratch.dir + "\\system.GHO\\,请换一个文件夹！"},
  };
  for (const Case& k : cases) {
    shownMessages.clear();
    setField(MC::编辑框2, k.output);
    w.confirmAndStart();
    ASSERT_EQ(shownMessages.size(), 1u) << k.output;
    EXPECT_EQ(shownMessages[0].text, k.message) << k.output;
    EXPECT_EQ(shownMessages[0].style, static_cast<UINT>(MB_OK | MB_ICONWARNING | MB_TASKMODAL));
  }
  // The image (3 MB) is larger than what the VHD's host has free.
  shownMessages.clear();
  // 2 MiB free is less than the 3.00MB the image needs; 899 then gives back 20 GiB so that the
  // later start passes this check.
  system.hostFree = 2 * 1048576;
  setField(MC::编辑框2, scratch.dir + "\\new.WIM");
  w.confirmAndStart();
  ASSERT_EQ(shownMessages.size(), 1u);
  EXPECT_EQ(shownMessages[0].text, "存放缓存分区的" + text::left(job::jobState().vhdPath, 2) +
                                       "剩余空间不足,至少需要3.00MB！");
  system.hostFree = 20LL << 30;
  // Checks that nothing ran and nothing was created: all of these refusals came before any tool.
  EXPECT_TRUE(system.log.empty());  // nothing ran, nothing was created

  // Confirmed: the job gets absolute paths, "." and ".." resolved.
  shownMessages.clear();
  messageAnswer = IDYES;
  setField(MC::编辑框2, scratch.dir + "\\sub\\..\\new.WIM");
  w.confirmAndStart();
  // The ".." step is folded away, so the job gets the plain absolute path and not the text as
  // typed.
  EXPECT_EQ(job::jobState().outputPath, scratch.dir + "\\new.WIM");
}

TEST_F(MainWindowTest, CloseRequestEndsTheMessageLoop) {
  MainWindow& w = open();
  MSG m;
  // Drains any WM_QUIT already in the queue, so that the one found after the close must come from
  // this close.
  while (PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  HWND h = w.hwnd();
  SendMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  // The close posts WM_QUIT with exit code 0.
  EXPECT_EQ(m.wParam, 0u);
}

TEST_F(MainWindowTest, FieldsAreReadableForTheJob) {
  open();
  setField(MC::编辑框1, "D:\\a.GHO");
  setField(MC::编辑框2, "D:\\b.WIM");
  EXPECT_EQ(mainGhoFieldText(), "D:\\a.GHO");
  EXPECT_EQ(mainOutputFieldText(), "D:\\b.WIM");
  // The fake system reads the same field the window shows.
  EXPECT_EQ(system.ghoFieldText(), "D:\\a.GHO");
}

// Keys as the keyboard delivers them to the focused control, through the
// program's message loop; Shift held by the thread's key state.
void pressKey(WPARAM vk, bool shift = false) {
  // Writes only the Shift entry of the thread's key state, so the Tab handling sees Shift as held
  // (0x80 is the down bit); it is cleared again after the keys.
  BYTE state[256];
  GetKeyboardState(state);
  state[VK_SHIFT] = shift ? 0x80 : 0;
  SetKeyboardState(state);
  PostMessageA(GetFocus(), WM_KEYDOWN, vk, 1);
  // 0xC0000001 is a repeat count of 1 with bits 30 and 31 set, the previous-state and transition
  // bits of a key release.
  PostMessageA(GetFocus(), WM_KEYUP, vk, 0xC0000001);
  MSG m;
  // Drains the queue through the program's own dispatch, so Tab, Enter and Esc are handled as in
  // the real loop. WM_QUIT is skipped so that it ends nothing here.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message != WM_QUIT) dispatchUiMessage(m);
  }
  state[VK_SHIFT] = 0;
  SetKeyboardState(state);
}

TEST_F(MainWindowTest, KeyboardFocusStartsInTheGhostFieldAndTabsInOrder) {
  open();
  EXPECT_EQ(GetFocus(), c(MC::编辑框1));
  // The list ends where it started, so the last Tab checks that the focus wraps from the close
  // button back to the first field.
  const MC order[] = {MC::编辑框1, MC::按钮1, MC::编辑框2,   MC::按钮4,  MC::组合框2,
                      MC::按钮3,   MC::按钮2, MC::图形按钮1, MC::编辑框1};
  const char* names[] = {"编辑框1", "按钮1", "编辑框2",   "按钮4",  "组合框2",
                         "按钮3",   "按钮2", "图形按钮1", "编辑框1"};
  for (size_t i = 1; i < std::size(order); ++i) {
    pressKey(VK_TAB);
    EXPECT_EQ(GetFocus(), c(order[i])) << "Tab from " << names[i - 1];
  }
  // Walks the same order backwards with Shift held, each step from order[i] back to order[i - 1].
  for (size_t i = std::size(order) - 1; i > 0; --i) {
    pressKey(VK_TAB, true);
    EXPECT_EQ(GetFocus(), c(order[i - 1])) << "Shift+Tab from " << names[i];
  }
  // The focus comes back where it was after the window was hidden.
  SetFocus(c(MC::编辑框2));
  // Hiding the window and showing it again must bring the focus back to the control that had it,
  // not to the first field.
  ShowWindow(window->hwnd(), SW_HIDE);
  pump(50);
  window->show();
  pump(50);
  EXPECT_EQ(GetFocus(), c(MC::编辑框2));
}

TEST_F(MainWindowTest, PictureButtonsAreNamedByTheirCaptions) {
  open();
  const struct {
    MC button;
    const char* caption;
  } buttons[] = {{MC::按钮3, "确定"},
                 {MC::按钮2, "退出"},
                 {MC::按钮1, "浏览"},
                 {MC::按钮4, "浏览"},
                 {MC::图形按钮1, "关闭"}};
  for (const auto& b : buttons) {
    EXPECT_EQ(windowText(c(b.button)), b.caption);
    // Each picture button must be a tab stop, or the Tab order above would skip it.
    EXPECT_TRUE(GetWindowLongA(c(b.button), GWL_STYLE) & WS_TABSTOP) << b.caption;
  }
}

TEST_F(MainWindowTest, EnterAndSpaceClickAFocusedPictureButtonEnterElsewhereStarts) {
  open();
  SetFocus(c(MC::按钮1));
  // Enter on the focused browse button opens the image dialog; Space on the output browse button
  // opens the save dialog.
  pressKey(VK_RETURN);
  ASSERT_EQ(dialogCalls.size(), 1u);
  EXPECT_FALSE(dialogCalls[0].save);
  SetFocus(c(MC::按钮4));
  pressKey(VK_SPACE);
  ASSERT_EQ(dialogCalls.size(), 2u);
  EXPECT_TRUE(dialogCalls[1].save);
  EXPECT_TRUE(shownMessages.empty());
  // Enter in a field or on the format list is the start button: its first
  // check refuses the empty field.
  for (MC focused : {MC::编辑框1, MC::编辑框2, MC::组合框2}) {
    shownMessages.clear();
    SetFocus(c(focused));
    pressKey(VK_RETURN);
    // Enter in a field or on the list acts as the start button, so its first check refuses the
    // empty image field; no dialog opens.
    ASSERT_EQ(shownMessages.size(), 1u);
    EXPECT_EQ(shownMessages[0].text, "请选择Ghost镜像文件！");
  }
  EXPECT_EQ(dialogCalls.size(), 2u);
}

using MainWindowDeathTest = MainWindowTest;

TEST_F(MainWindowDeathTest, EscEndsTheProgramAtOnce) {
  for (MC focused : {MC::编辑框1, MC::按钮3}) {
    // Each iteration runs in a child process. Exit code 0 proves that Esc ended the program;
    // reaching std::abort would give a different result.
    EXPECT_EXIT(
        {
          open();
          SetFocus(c(focused));
          pressKey(VK_ESCAPE);
          std::abort();  // not reached when Esc ended the program
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(MainWindowDeathTest, CloseAndExitButtonsEndTheProgramAtOnce) {
  for (MC button : {MC::图形按钮1, MC::按钮2}) {
    // A BN_CLICKED from either button must end the process at once with code 0.
    EXPECT_EXIT(
        {
          open();
          SendMessageA(window->hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<int>(button), BN_CLICKED),
                       reinterpret_cast<LPARAM>(c(button)));
          std::abort();  // not reached when the button ended the program
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(MainWindowTest, Screenshot) {
  MainWindow& w = open();
  setField(MC::编辑框1, "D:\\镜像\\system.GHO");
  setField(MC::编辑框2, "D:\\镜像\\system.WIM");
  pump(300);
  // Saves the capture as a PNG after 300 ms of pumping, so that the fields are painted; an empty
  // path means the file was not written.
  const std::string path = saveScreenshot(captureWindow(w.hwnd()), "main_window.png");
  EXPECT_FALSE(path.empty());
}

// The command line's way: no main window, the progress window shown without
// activation or hidden, the job's messages handed over instead of boxes.
class UnattendedJob : public MainWindowTest {
 protected:
  struct Recorded : job::Messages {
    // Collects the job's messages in place of boxes, so that a test can check texts that no box
    // showed.
    void show(const Text& message, job::Icon) override { texts.push_back(message); }
    std::vector<std::string> texts;
  };
  // Prepares the job state directly and runs a progress window with no main window.
  // askBeforeCancel decides whether a close or cancel request asks the user first.
  void run(bool visible, bool askBeforeCancel = true) {
    prepareJob(job::jobState(), scratch.dir + "\\system.GHO", scratch.dir + "\\new.WIM", false);
    ProgressOptions options;
    options.visible = visible;
    // activate is false, and the foreground window is compared before and after create(), to prove
    // the window did not take the focus.
    options.activate = false;
    options.askBeforeCancel = askBeforeCancel;
    options.sessionEnded = [this] { ++sessionEndedCalls; };
    options.messages = &messages;
    options.statusShown = [this](const Text& t) { statuses.push_back(t); };
    progress = std::make_unique<ProgressWindow>(system, recordingHooks(), job::jobState(), options);
    const HWND before = GetForegroundWindow();
    ASSERT_NE(progress->create(), nullptr);
    visibleAtStart = IsWindowVisible(progress->hwnd()) != 0;
    tookFocus = GetForegroundWindow() != before;
    // Blocks until the job ends; the onSend and onMessage hooks act from inside this modal loop.
    progress->runModal();
  }
  Recorded messages;
  std::vector<std::string> statuses;
  std::unique_ptr<ProgressWindow> progress;
  bool visibleAtStart = false;
  bool tookFocus = false;
  int sessionEndedCalls = 0;
};

TEST_F(UnattendedJob, RunsWithoutActivationAndHandsOverItsMessages) {
  system.captureText = "[ 100% ] Capturing progress\r\nSuccessfully imaged C:\\\r\n";
  for (bool visible : {true, false}) {
    messages.texts.clear();
    statuses.clear();
    shownMessages.clear();
    // Runs the same job visible and hidden; in both cases no box appears and the result text
    // arrives through messages instead.
    run(visible);
    EXPECT_EQ(visibleAtStart, visible);
    EXPECT_FALSE(tookFocus) << visible;
    EXPECT_TRUE(shownMessages.empty()) << visible;  // no box
    EXPECT_EQ(messages.texts, std::vector<std::string>{
                                  "转换GHO执行完成！\r\n转换前大小:3.00MB\r\n转换后大小:3.00MB\r\n"
                                  "镜像版本:未找到Windows版本信息"});
    EXPECT_EQ(job::jobState().outcome, job::JobOutcome::Converted);
    ASSERT_FALSE(statuses.empty());
    // The first status shown is the start text, and the status after the restore must appear
    // somewhere in the list.
    EXPECT_EQ(statuses.front(), "正在一键转换Ghost镜像....");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "恢复镜像完成,正在转换..."),
              statuses.end());
  }
}

TEST_F(UnattendedJob, ACancelPostedFromAnotherThreadCancelsWithoutAsking) {
  system.imagexTicks = 1000000;  // ImageX would run on
  system.onSend = [&](const std::string& line) {
    if (line.find("/capture") != std::string::npos)
      PostMessageA(progress->hwnd(), WM_CANCEL_JOB, 0, 0);
  };
  run(false);
  EXPECT_TRUE(shownMessages.empty());
  EXPECT_EQ(messages.texts, std::vector<std::string>{"本次转换已取消！"});
  EXPECT_EQ(job::jobState().outcome, job::JobOutcome::Cancelled);
}

// A /quiet run: nobody can answer, so nothing may wait for an answer.
TEST_F(UnattendedJob, ACloseRequestWithNobodyToAskCancelsAsAYesWould) {
  system.imagexTicks = 1000000;  // ImageX would run on
  system.onSend = [&](const std::string& line) {
    if (line.find("/capture") != std::string::npos) PostMessageA(progress->hwnd(), WM_CLOSE, 0, 0);
  };
  // With askBeforeCancel off, the close is taken as a Yes: cleanup runs, the volume is released
  // and the partial capture is removed.
  run(false, false);
  EXPECT_TRUE(shownMessages.empty());  // no question
  EXPECT_EQ(messages.texts, std::vector<std::string>{"本次转换已取消！"});
  EXPECT_EQ(job::jobState().outcome, job::JobOutcome::Cancelled);
  EXPECT_NE(std::find(system.log.begin(), system.log.end(), "delete D:\\VHD\\VIDIDERE.VHD"),
            system.log.end());
  EXPECT_NE(
      std::find(system.log.begin(), system.log.end(), "remove " + job::jobState().captureTarget),
      system.log.end());
}

TEST_F(UnattendedJob, TheSessionsEndIsNotHeldWithNobodyToAskAndCleansUp) {
  SessionEnd ending;
  system.imagexTicks = 1000000;  // ImageX would run on
  system.onSend = [&](const std::string& line) {
    if (line.find("/capture") == std::string::npos) return;
    // Both messages go to the progress window because no main window exists on this path.
    ending.comeSoon(progress->hwnd(), progress->hwnd());
  };
  run(false, false);
  // With nobody to ask, the session end is allowed (TRUE) instead of held, and sessionEnded is
  // called exactly once.
  EXPECT_EQ(ending.mayEnd, TRUE);
  EXPECT_EQ(sessionEndedCalls, 1);
  EXPECT_TRUE(shownMessages.empty());
  EXPECT_EQ(job::jobState().outcome, job::JobOutcome::Cancelled);
  EXPECT_NE(std::find(system.log.begin(), system.log.end(), "delete D:\\VHD\\VIDIDERE.VHD"),
            system.log.end());
}

TEST_F(UnattendedJob, ACancelThatComesWhileTheUserIsAskedWinsOverNo) {
  system.imagexTicks = 1000000;
  system.onSend = [&](const std::string& line) {
    if (line.find("/capture") != std::string::npos) PostMessageA(progress->hwnd(), WM_CLOSE, 0, 0);
  };
  // Ctrl+C while the question is up; the box's own loop delivers it.
  onMessage = [&](const ShownMessage& m) {
    if (m.text != "是否取消本次转换？") return;
    // The cancel is posted while the question is up, and the box's own loop, run here by pump,
    // delivers it before the No is given.
    PostMessageA(progress->hwnd(), WM_CANCEL_JOB, 0, 0);
    pump(50);
    messageAnswer = IDNO;
  };
  run(true);
  ASSERT_EQ(shownMessages.size(), 1u);
  EXPECT_EQ(shownMessages[0].text, "是否取消本次转换？");
  // The cancel that came in while the question was open wins: the job ends cancelled even though
  // the answer was No.
  EXPECT_EQ(messages.texts, std::vector<std::string>{"本次转换已取消！"});
  EXPECT_EQ(job::jobState().outcome, job::JobOutcome::Cancelled);
}

}  // namespace
}  // namespace app
