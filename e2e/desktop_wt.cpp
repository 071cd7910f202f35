// The driver's helpers against windows of this test's own making: finding
// controls by their places, texts across threads, real mouse clicks, message
// boxes, screen pictures and process lifetimes. Runs under Wine with a display.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "e2e/desktop_win.h"
#include "e2e/observe.h"
#include "e2e/tool_watch_win.h"

namespace e2e {
namespace {

// ------------------------------------------------------------ texts

TEST(Observe, PercentAfter) {
  const Text prefix = "正在恢复镜像,已完成 ";
  const struct {
    Text text;
    int percent;
  } cases[] = {
      {prefix + "42%", 42}, {prefix + "0%", 0},     {prefix + "100%", 100},
      {prefix + "%", -1},   {prefix + "4 2%", -1},  {prefix + "42", -1},
      {"42%", -1},          {prefix + "1000%", -1}, {"正在转换GHO,已完成 42%", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(percentAfter(c.text, prefix), c.percent) << c.text;
}

TEST(Observe, ClockSeconds) {
  const struct {
    Text text;
    int seconds;
  } cases[] = {
      {"已用时间:00:00:00", 0},
      {"已用时间:00:00:01", 1},
      {"已用时间:01:02:05", 3725},
      {"已用时间:100:00:00", 360000},
      {"已用时间:00:0:01", -1},
      {"已用时间:00:00", -1},
      {"00:00:01", -1},
      {"已用时间:aa:00:01", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(clockSeconds(c.text), c.seconds) << c.text;
}

TEST(Observe, SizesReport) {
  SizesReport r = parseSizesReport(
      "转换GHO执行完成！\r\n转换前大小:3072.00MB\r\n转换后大小:0.39MB\r\n镜像版本:"
      "Windows 10 Pro, Professional, x64");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.before, "3072.00");
  EXPECT_EQ(r.after, "0.39");
  EXPECT_EQ(r.edition, "Windows 10 Pro, Professional, x64");
  EXPECT_EQ(r.appended, 0);
  // An append's line after the edition's.
  r = parseSizesReport(
      "转换GHO执行完成！\r\n转换前大小:3.00MB\r\n转换后大小:8.39MB\r\n镜像版本:x\r\n"
      "已追加为第12个镜像");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.edition, "x");
  EXPECT_EQ(r.appended, 12);
  const Text bad[] = {
      "转换GHO执行完成！\r\n转换前大小:3.00MB\r\n转换后大小:8.39MB\r\n镜像版本:x\r\n"
      "已追加为第个镜像",
      "转换GHO执行完成！\r\n转换前大小:3.00MB\r\n转换后大小:8.39MB\r\n已追加为第2个镜像",
      // The sizes alone: the edition's line is missing.
      "转换GHO执行完成！\r\n转换前大小:3072.00MB\r\n转换后大小:0.39MB",
      "转换GHO执行完成！\r\n转换前大小:3072.00MB\r\n转换后大小:0.39MB\r\n镜像版本:",
      "转换GHO执行完成！\r\n转换前大小:3072.00MB\r\n转换后大小:0.39MB\r\n镜像版本:x\r\ny",
      "转换GHO执行完成！\r\n转换前大小:3072.0MB\r\n转换后大小:0.39MB",
      "转换GHO执行完成！\r\n转换前大小:3072.00MB\r\n转换后大小:0.39",
      "转换GHO执行完成！\n转换前大小:1.00MB\n转换后大小:0.39MB",
      "转换GHO执行完成！\r\n转换前大小:1e3MB\r\n转换后大小:0.39MB",
      "操作执行错误,请重试！",
      "",
  };
  for (const Text& t : bad) EXPECT_FALSE(parseSizesReport(t).ok) << shown(t);
}

TEST(Observe, PathsAndSequences) {
  EXPECT_EQ(fileNameOf("Z:\\a b\\样本.GHO"), "样本.GHO");
  EXPECT_EQ(fileNameOf("name.gho"), "name.gho");
  EXPECT_EQ(withExtension("D:\\img\\system.WIM", ".ESD"), "D:\\img\\system.ESD");
  EXPECT_EQ(withExtension("abc", ".ESD"), ".ESD");
  EXPECT_EQ(shown("a\r\nb"), "\"a\\r\\nb\"");

  Sequence s;
  for (const char* v : {"a", "a", "b", "x", "c", "c"}) s.add(v);
  EXPECT_EQ(s.values().size(), 4u);
  EXPECT_TRUE(s.inOrder({"a", "b", "c"}));
  EXPECT_TRUE(s.inOrder({"x"}));
  EXPECT_FALSE(s.inOrder({"b", "a"}));
  EXPECT_FALSE(s.inOrder({"a", "y"}));
  EXPECT_TRUE(s.contains("x"));
  EXPECT_FALSE(s.contains("y"));
}

// ------------------------------------------------------------ windows

constexpr COLORREF BACKGROUND = RGB(0, 136, 255);

// A frameless window on its own thread: a panel holding an edit box, and a
// button straight on the window, all at fixed places.
class TestWindow {
 public:
  static constexpr int WIDTH = 300, HEIGHT = 200;
  static constexpr int BUTTON_ID = 7;

  TestWindow() {
    thread_ = std::thread([this] { run(); });
    waitUntil([this] { return ready_.load(); }, 10000, 10);
  }
  ~TestWindow() {
    if (hwnd_) PostMessageA(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  HWND hwnd() const { return hwnd_; }
  HWND edit() const { return edit_; }
  int clicks() const { return clicks_; }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    switch (msg) {
      case WM_COMMAND:
        if (self && LOWORD(wp) == BUTTON_ID && HIWORD(wp) == BN_CLICKED) ++self->clicks_;
        return 0;
      case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(h, &r);
        HBRUSH brush = CreateSolidBrush(BACKGROUND);
        FillRect(reinterpret_cast<HDC>(wp), &r, brush);
        DeleteObject(brush);
        return 1;
      }
      case WM_CLOSE:
        DestroyWindow(h);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
  }

  void run() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = "E2E_TestWindow";
    RegisterClassA(&wc);
    hwnd_ = CreateWindowExA(0, wc.lpszClassName, "测试窗口", WS_POPUP | WS_CLIPCHILDREN, 100, 100,
                            WIDTH, HEIGHT, nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Panel at (10,10); the edit box inside it at (20,40) of the window.
    HWND panel = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 150, hwnd_,
                                 nullptr, wc.hInstance, nullptr);
    edit_ = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                            10, 30, 150, 24, panel, nullptr, wc.hInstance, nullptr);
    CreateWindowExA(0, "BUTTON", "OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 220, 20, 60, 30,
                    hwnd_, reinterpret_cast<HMENU>(BUTTON_ID), wc.hInstance, nullptr);
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    ready_ = true;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    hwnd_ = nullptr;
  }

  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<HWND> hwnd_{nullptr};
  HWND edit_ = nullptr;
  std::atomic<int> clicks_{0};
};

// One window for all the tests: closing a window's thread costs Wine about 2 s.
class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window = new TestWindow; }
  static void TearDownTestSuite() {
    delete window;
    window = nullptr;
  }
  static TestWindow* window;
};
TestWindow* Desktop::window = nullptr;

TEST_F(Desktop, FindsWindowsAndControlsByPlace) {
  TestWindow& w = *window;
  const DWORD pid = GetCurrentProcessId();
  EXPECT_EQ(findVisibleBySize(pid, TestWindow::WIDTH, TestWindow::HEIGHT), w.hwnd());
  EXPECT_EQ(findVisibleBySize(pid, TestWindow::WIDTH + 1, TestWindow::HEIGHT), nullptr);
  EXPECT_EQ(findMessageBox(pid), nullptr);
  // Nested in the panel, found by its place relative to the window.
  EXPECT_EQ(controlAt(w.hwnd(), Place{20, 40, 150, 24}), w.edit());
  EXPECT_EQ(controlAt(w.hwnd(), Place{20, 40, 0, 0}), w.edit());
  EXPECT_EQ(controlAt(w.hwnd(), Place{20, 40, 151, 24}), nullptr);
  EXPECT_EQ(className(controlAt(w.hwnd(), Place{220, 20, 60, 30})), "Button");
  EXPECT_EQ(controlsOf(w.hwnd()).size(), 3u);
}

TEST_F(Desktop, TextsTravelAcrossThreads) {
  TestWindow& w = *window;
  const Text path = "Z:\\输出 目录\\a&b (c) ^d.WIM";
  ASSERT_TRUE(setTextOf(w.edit(), path));
  EXPECT_EQ(textOf(w.edit()), path);
  EXPECT_EQ(textOf(w.hwnd()), "测试窗口");
  EXPECT_EQ(storedTextOf(w.hwnd()), "测试窗口");
  EXPECT_EQ(utf8Of("测试"), "\xE6\xB5\x8B\xE8\xAF\x95");
}

TEST_F(Desktop, ClicksAreRealMouseInput) {
  TestWindow& w = *window;
  const int before = w.clicks();
  ASSERT_TRUE(clickAt(w.hwnd(), 250, 35));
  EXPECT_TRUE(waitUntil([&] { return w.clicks() == before + 1; }, 5000));
  // A click beside the button is no click of it. Input comes in order: once
  // the next click on the button has counted, the one beside it has been
  // handled too.
  ASSERT_TRUE(clickAt(w.hwnd(), 250, 100));
  ASSERT_TRUE(clickAt(w.hwnd(), 250, 35));
  EXPECT_TRUE(waitUntil([&] { return w.clicks() >= before + 2; }, 5000));
  EXPECT_EQ(w.clicks(), before + 2);
}

TEST_F(Desktop, PicturesOfTheScreen) {
  TestWindow& w = *window;
  // The background is painted some time after the window shows.
  Picture p;
  waitUntil(
      [&] {
        p = grabWindow(w.hwnd());
        return p.width == TestWindow::WIDTH && p.height == TestWindow::HEIGHT &&
               p.at(5, 5) == 0x0088FFu && p.at(295, 195) == 0x0088FFu;
      },
      5000);
  ASSERT_EQ(p.width, TestWindow::WIDTH);
  ASSERT_EQ(p.height, TestWindow::HEIGHT);
  EXPECT_EQ(p.at(5, 5), 0x0088FFu);
  EXPECT_EQ(p.at(295, 195), 0x0088FFu);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const Text file = Text(temp) + "e2e_desktop_wt.png";
  ASSERT_TRUE(writePng(p, file));
  FILE* f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char head[8] = {};
  EXPECT_EQ(std::fread(head, 1, 8, f), 8u);
  std::fclose(f);
  DeleteFileA(file.c_str());
  EXPECT_EQ(0, memcmp(head, "\x89PNG\r\n\x1a\n", 8));
  EXPECT_FALSE(writePng(Picture(), file));
}

TEST_F(Desktop, MessageBoxesAreReadAndAnswered) {
  const Text text = "第一行\r\n第二行 100%";
  std::atomic<int> answer{0};
  std::thread shower([&] {
    answer = MessageBoxA(nullptr, text.c_str(), "提示", MB_YESNO | MB_ICONWARNING | MB_TASKMODAL);
  });
  HWND box = nullptr;
  const bool found =
      waitUntil([&] { return (box = findMessageBox(GetCurrentProcessId())) != nullptr; }, 10000);
  if (found) {
    EXPECT_TRUE(waitUntil([&] { return !messageTextOf(box).empty(); }, 5000));
    EXPECT_EQ(messageTextOf(box), text);
    EXPECT_EQ(textOf(box), "提示");
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_FALSE(pressBoxButton(box, IDCANCEL));  // a Yes/No box has no Cancel
    EXPECT_TRUE(pressBoxButton(box, IDNO));
  }
  shower.join();
  ASSERT_TRUE(found);
  EXPECT_EQ(answer, IDNO);
}

// ------------------------------------------------------------ processes

Text selfPath() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  return self;
}

// This executable again, with the environment the caller has set.
PROCESS_INFORMATION startSelf() {
  const Text self = selfPath();
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Text line = "\"" + self + "\"";
  if (!CreateProcessA(self.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return PROCESS_INFORMATION{};
  }
  CloseHandle(pi.hThread);
  return pi;
}

// Started with E2E_SLEEPER_MS set, this executable is the watched child of
// the tests below: it sleeps that long and ends before any test runs. With
// E2E_SLEEPER_NEST=1 it first starts one more of itself, its own child.
const bool sleeperChild = [] {
  const char* ms = std::getenv("E2E_SLEEPER_MS");
  if (ms) {
    const char* nest = std::getenv("E2E_SLEEPER_NEST");
    if (nest && std::atoi(nest) == 1) {
      SetEnvironmentVariableA("E2E_SLEEPER_NEST", nullptr);
      const PROCESS_INFORMATION pi = startSelf();
      if (pi.hProcess) CloseHandle(pi.hProcess);
    }
    Sleep(static_cast<DWORD>(std::atoi(ms)));
    ExitProcess(0);
  }
  return false;
}();

TEST(ToolWatch, SeesAChildsWholeLife) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const Text exeName = fileNameOf(self);
  ToolWatch watch({exeName}, 5);
  SetEnvironmentVariableA("E2E_SLEEPER_MS", "600");
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Text line = "\"" + Text(self) + "\"";
  const int64_t before = fileTimeNow();
  ASSERT_TRUE(
      CreateProcessA(self, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableA("E2E_SLEEPER_MS", nullptr);
  WaitForSingleObject(pi.hProcess, 30000);
  const int64_t after = fileTimeNow();
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // stop() looks once more, so the end is seen.
  bool seen = false;
  for (const ToolRun& r : watch.stop()) {
    if (r.processId != pi.dwProcessId) continue;  // this test itself has the name too
    seen = true;
    EXPECT_GE(r.seconds(), 0.6);
    EXPECT_GE(r.startedAt, before - 10000000);
    EXPECT_LE(r.endedAt, after + 10000000);
  }
  EXPECT_TRUE(seen);
}

// A child and its own child: found by name under their parent, and both as
// descendants of the test; the watch records the parent.
TEST(ToolWatch, FindsChildrenAndTheirChildren) {
  const Text exeName = fileNameOf(selfPath());
  const DWORD self = GetCurrentProcessId();
  ToolWatch watch({exeName}, 5);
  SetEnvironmentVariableA("E2E_SLEEPER_MS", "5000");
  SetEnvironmentVariableA("E2E_SLEEPER_NEST", "1");
  const PROCESS_INFORMATION child = startSelf();
  SetEnvironmentVariableA("E2E_SLEEPER_MS", nullptr);
  SetEnvironmentVariableA("E2E_SLEEPER_NEST", nullptr);
  ASSERT_NE(child.hProcess, nullptr);
  win::AutoHandle childHandle(child.hProcess);
  DWORD grandchild = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::vector<LiveProcess> under = processesNamed(exeName, child.dwProcessId);
        grandchild = under.empty() ? 0 : under.front().processId;
        return grandchild != 0;
      },
      10000));
  const std::vector<LiveProcess> children = processesNamed(exeName, self);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children.front().processId, child.dwProcessId);
  std::vector<DWORD> below;
  for (const LiveProcess& p : descendantsOf(self)) below.push_back(p.processId);
  EXPECT_NE(std::find(below.begin(), below.end(), child.dwProcessId), below.end());
  EXPECT_NE(std::find(below.begin(), below.end(), grandchild), below.end());
  EXPECT_EQ(std::find(below.begin(), below.end(), self), below.end());
  // Both end by their ids; the grandchild is then no descendant any more.
  win::AutoHandle g(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, grandchild));
  ASSERT_TRUE(g);
  TerminateProcess(childHandle.get(), 1);
  TerminateProcess(g.get(), 1);
  WaitForSingleObject(childHandle.get(), 10000);
  WaitForSingleObject(g.get(), 10000);
  bool parentSeen = false;
  for (const ToolRun& r : watch.stop()) {
    if (r.processId == child.dwProcessId) parentSeen = r.parentId == self;
  }
  EXPECT_TRUE(parentSeen);
  EXPECT_TRUE(processesNamed(exeName, self).empty());
}

}  // namespace
}  // namespace e2e
