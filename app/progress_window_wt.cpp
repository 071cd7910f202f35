// The progress window on a real display: layout, colours, the progress fill,
// timers, clock, spinner and close requests. launchToken is not 13, so its
// activation starts no job.
#include <gtest/gtest.h>

#include <memory>

#include "app/progress_window_win.h"
#include "app/testing/fake_payload.h"
#include "app/testing/window_test_win.h"

namespace app {
namespace {

using namespace app::testing;
using PC = ProgressControl;
using PT = ProgressTimer;

class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shownMessages.clear();
    job::jobState().launchToken = 0;
    payload::testing::standIns = false;
  }
  void TearDown() override { payload::testing::standIns = false; }

  // Creates and shows the window, and lets it settle.
  ProgressWindow& open() {
    window = std::make_unique<ProgressWindow>(system, recordingHooks());
    EXPECT_NE(window->create(), nullptr);
    pump(150);
    return *window;
  }
  HWND c(PC control) const { return window->control(control); }

  FakeSystem system;
  std::unique_ptr<ProgressWindow> window;
};

TEST_F(ProgressWindowTest, FramelessCentredWindowWithTaskbarButton) {
  ProgressWindow& w = open();
  RECT r;
  GetWindowRect(w.hwnd(), &r);
  EXPECT_EQ(r.right - r.left, 425);
  EXPECT_EQ(r.bottom - r.top, 185);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 425) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 185) / 2);
  RECT client;
  GetClientRect(w.hwnd(), &client);
  EXPECT_EQ(client.right, 425);
  EXPECT_EQ(client.bottom, 185);
  const LONG style = GetWindowLongA(w.hwnd(), GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX));
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(GetWindowLongA(w.hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(GetWindow(w.hwnd(), GW_OWNER), nullptr);
  EXPECT_TRUE(IsWindowVisible(w.hwnd()));
}

TEST_F(ProgressWindowTest, ControlsWhereTheLayoutPutsThem) {
  open();
  struct Case {
    PC control;
    int x, y, width, height;
  } cases[] = {
      {PC::图片框3, 1, 1, 423, 183},     {PC::标签2, 1, 1, 423, 30},
      {PC::标签1, 27, 40, 64, 96},       {PC::透明标签2, 98, 48, 296, 24},
      {PC::透明标签3, 98, 76, 304, 16},  {PC::透明标签4, 98, 96, 304, 16},
      {PC::透明标签7, 98, 117, 214, 16}, {PC::图片框1, 1, 154, 425, 30},
      {PC::图片框2, 1, 154, 0, 30},      {PC::透明标签1, 6, 162, 360, 14},
      {PC::编辑框2, 16, 376, 456, 272},
  };
  for (const Case& k : cases) {
    const RECT r = rectInWindow(c(k.control));
    EXPECT_EQ(r.left, k.x) << static_cast<int>(k.control);
    EXPECT_EQ(r.top, k.y) << static_cast<int>(k.control);
    EXPECT_EQ(r.right - r.left, k.width) << static_cast<int>(k.control);
    EXPECT_EQ(r.bottom - r.top, k.height) << static_cast<int>(k.control);
  }
  // Nesting: the fill and the stage text sit in the track, which sits in the
  // background panel; the collector is the window's own child.
  EXPECT_EQ(GetParent(c(PC::图片框2)), c(PC::图片框1));
  EXPECT_EQ(GetParent(c(PC::透明标签1)), c(PC::图片框1));
  EXPECT_EQ(GetParent(c(PC::图片框1)), c(PC::图片框3));
  EXPECT_EQ(GetParent(c(PC::编辑框2)), window->hwnd());
}

TEST_F(ProgressWindowTest, LayoutTexts) {
  ProgressWindow& w = open();
  EXPECT_EQ(windowText(w.hwnd()), " 蓝岳Ghost镜像一键转换WIM/ESD");
  EXPECT_EQ(windowText(c(PC::标签2)), " 蓝岳Ghost镜像一键转换WIM/ESD");
  EXPECT_EQ(w.text(job::Label::透明标签2), "透明标签");
  EXPECT_EQ(w.text(job::Label::透明标签3), "目标分区:");
  EXPECT_EQ(w.text(job::Label::透明标签4), "恢复镜像:");
  EXPECT_EQ(w.text(job::Label::透明标签1), "正在初始化....");
  EXPECT_EQ(windowText(c(PC::透明标签7)), "已用时间:00:00:00");
  EXPECT_EQ(w.capturedText(), "");
  // No job was started: the fake saw nothing.
  EXPECT_TRUE(system.log.empty());
  EXPECT_TRUE(shownMessages.empty());
}

TEST_F(ProgressWindowTest, StandInBuildSaysSoInCaptionAndTitle) {
  payload::testing::standIns = true;
  ProgressWindow& w = open();
  EXPECT_EQ(windowText(w.hwnd()), " 蓝岳Ghost镜像一键转换WIM/ESD [模拟]");
  EXPECT_EQ(windowText(c(PC::标签2)), " 蓝岳Ghost镜像一键转换WIM/ESD [模拟]");
  w.setCaption("正在一键转换Ghost镜像....");
  EXPECT_EQ(windowText(w.hwnd()), "正在一键转换Ghost镜像.... [模拟]");
}

TEST_F(ProgressWindowTest, ColoursOfFrameTitlePanelAndTrack) {
  ProgressWindow& w = open();
  Capture shot = captureWindow(w.hwnd());
  ASSERT_EQ(shot.width, 425);
  EXPECT_EQ(shot.at(0, 0), FrameBlue);
  EXPECT_EQ(shot.at(0, 100), FrameBlue);
  EXPECT_EQ(shot.at(424, 100), FrameBlue);
  EXPECT_EQ(shot.at(200, 184), FrameBlue);
  EXPECT_EQ(shot.at(420, 5), ThemeBlue);    // title bar, past its text
  EXPECT_EQ(shot.at(415, 140), White);      // background panel
  EXPECT_EQ(shot.at(415, 170), ThemeBlue);  // track, right of the stage text
  EXPECT_EQ(shot.at(424, 170), FrameBlue);  // the track's last 2 pixels are clipped
  w.setProgressPercent(100);
  pump(100);
  shot = captureWindow(w.hwnd());
  EXPECT_EQ(shot.at(415, 170), ProgressGreen);
  EXPECT_EQ(shot.at(1, 160), ProgressGreen);
  EXPECT_EQ(shot.at(424, 170), FrameBlue);
}

TEST_F(ProgressWindowTest, FillWidthFollowsThePercentage) {
  ProgressWindow& w = open();
  struct Case {
    int32_t percent;
    int width;
  } cases[] = {{50, 212}, {0, 0}, {100, 425}, {-5, 0}, {1, 4}, {120, 510}, {99999, 32627}};
  for (const Case& k : cases) {
    w.setProgressPercent(k.percent);
    const RECT r = rectInWindow(c(PC::图片框2));
    EXPECT_EQ(r.right - r.left, k.width) << k.percent;
    EXPECT_EQ(r.left, 1) << k.percent;
    EXPECT_EQ(r.top, 154) << k.percent;
    EXPECT_EQ(r.bottom - r.top, 30) << k.percent;
  }
}

TEST_F(ProgressWindowTest, StageTextStaysReadableAboveTheFill) {
  ProgressWindow& w = open();
  w.setProgressPercent(50);  // 212 pixels: under the start of the stage text
  pump(100);
  const Capture shot = captureWindow(w.hwnd());
  // Around the text the backdrop shows green left of 1+212 and blue right of it.
  EXPECT_EQ(shot.at(7, 175), ProgressGreen);
  EXPECT_EQ(shot.at(300, 175), ThemeBlue);
  // The text's strokes show over the green part, in light pixels.
  int light = 0;
  for (int y = 162; y < 176; ++y) {
    for (int x = 6; x < 120; ++x) {
      const COLORREF p = shot.at(x, y);
      light += GetRValue(p) > 160 && GetGValue(p) > 160 && GetBValue(p) > 160;
    }
  }
  EXPECT_GT(light, 30);
}

TEST_F(ProgressWindowTest, ChangedTextLeavesNoTraceOfTheOldOne) {
  ProgressWindow& w = open();
  w.setText(job::Label::透明标签2, "正在一键转换Ghost镜像....");
  pump(100);
  Capture shot = captureWindow(w.hwnd());
  int inked = 0;
  for (int y = 48; y < 72; ++y) {
    for (int x = 200; x < 300; ++x) inked += shot.at(x, y) != White;
  }
  ASSERT_GT(inked, 30) << "the long text reaches past x=200";
  w.setText(job::Label::透明标签2, "短");
  pump(100);
  shot = captureWindow(w.hwnd());
  for (int y = 48; y < 72; ++y) {
    for (int x = 140; x < 394; ++x) ASSERT_EQ(shot.at(x, y), White) << x << "," << y;
  }
  EXPECT_EQ(w.text(job::Label::透明标签2), "短");
}

TEST_F(ProgressWindowTest, TimersOfTheLayoutAndOfCreation) {
  ProgressWindow& w = open();
  EXPECT_EQ(w.timerPeriod(PT::时钟3), 1000);
  EXPECT_EQ(w.timerPeriod(PT::时钟7), 30);
  for (PT t : {PT::时钟1, PT::时钟2, PT::时钟4, PT::时钟14}) EXPECT_EQ(w.timerPeriod(t), 0);
  w.setTimer(job::Timer::时钟1, 500);
  EXPECT_EQ(w.timerPeriod(PT::时钟1), 500);
  w.setTimer(job::Timer::时钟1, -7);
  EXPECT_EQ(w.timerPeriod(PT::时钟1), 0);
}

TEST_F(ProgressWindowTest, SamePeriodAgainDoesNotRestartTheCountdown) {
  job::jobState().elapsedSeconds = 0;
  ProgressWindow& w = open();
  // Writing 1000 every 300 ms: a restart each time would never let it tick.
  for (int i = 0; i < 8; ++i) {
    w.setTimer(job::Timer::时钟3, 1000);
    pump(300);
  }
  EXPECT_GE(job::jobState().elapsedSeconds, 2);
  EXPECT_EQ(windowText(c(PC::透明标签7)),
            "已用时间:" + formatElapsed(job::jobState().elapsedSeconds * 1000.0));
  // Stopped, it stays.
  w.setTimer(job::Timer::时钟3, 0);
  const int32_t stopped = job::jobState().elapsedSeconds;
  pump(1300);
  EXPECT_EQ(job::jobState().elapsedSeconds, stopped);
}

TEST_F(ProgressWindowTest, ClockLabelAfterTicks) {
  ProgressWindow& w = open();
  w.setTimer(job::Timer::时钟3, 0);
  job::jobState().elapsedSeconds = 0;
  w.elapsedClockTick();
  EXPECT_EQ(windowText(c(PC::透明标签7)), "已用时间:00:00:01");
  for (int i = 1; i < 60; ++i) w.elapsedClockTick();
  EXPECT_EQ(windowText(c(PC::透明标签7)), "已用时间:00:01:00");
  job::jobState().elapsedSeconds = 35999;
  w.elapsedClockTick();
  EXPECT_EQ(windowText(c(PC::透明标签7)), "已用时间:10:00:00");
  job::jobState().elapsedSeconds = 0;
}

TEST_F(ProgressWindowTest, GlyphTextOfThePrivateUseCodes) {
  EXPECT_EQ(glyphText(0xE052), "\xAA\xF3");
  EXPECT_EQ(glyphText(0xE0CB), "\xAC\xB0");
  EXPECT_EQ(glyphText('A'), "A");
  EXPECT_EQ(glyphText(0x84DD), "蓝");
  EXPECT_EQ(glyphText(0), "");
}

TEST_F(ProgressWindowTest, SpinnerRunsThroughTheGlyphs) {
  open();
  const int32_t before = job::jobState().spinnerCode;
  pump(400);
  const int32_t after = job::jobState().spinnerCode;
  // About 13 frames in 400 ms; Wine's timers are coarse, so ask for a few.
  EXPECT_GE(after - before, 4);
  EXPECT_LE(after, SPINNER_LAST_CODE);
  EXPECT_EQ(windowText(c(PC::标签1)), glyphText(after - 1));
  EXPECT_EQ(GetWindowTextLengthA(c(PC::标签1)), 2);
  // The label draws with the icon font's face.
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(c(PC::标签1), WM_GETFONT, 0, 0));
  LOGFONTA lf;
  ASSERT_TRUE(GetObjectA(font, sizeof lf, &lf));
  EXPECT_STREQ(lf.lfFaceName, "Setup");
  EXPECT_EQ(lf.lfHeight, -35);
  EXPECT_EQ(lf.lfWeight, FW_NORMAL);
}

// The label's own drawing, as WM_PRINTCLIENT gives it: how many pixels are
// not the white background.
int inkedPixels(HWND label) {
  RECT rc;
  GetClientRect(label, &rc);
  const win::WindowDc screen;
  const win::MemoryDc dc(CreateCompatibleDC(screen.get()));
  const Bitmap bmp(CreateCompatibleBitmap(screen.get(), rc.right, rc.bottom));
  const win::SelectedObject drawn(dc.get(), bmp.get());
  SendMessageA(label, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.get()), PRF_CLIENT);
  int inked = 0;
  for (int y = 0; y < rc.bottom; ++y) {
    for (int x = 0; x < rc.right; ++x) inked += GetPixel(dc.get(), x, y) != White;
  }
  return inked;
}

TEST_F(ProgressWindowTest, SpinnerDrawsTheIconFontsFrames) {
  open();
  HWND label = c(PC::标签1);
  // The first frame is a dot; the last is empty in the icon font (a face
  // substituted for it would draw a box or a character there).
  SetWindowTextA(label, glyphText(SPINNER_FIRST_CODE).c_str());
  EXPECT_GT(inkedPixels(label), 10);
  SetWindowTextA(label, glyphText(SPINNER_LAST_CODE).c_str());
  EXPECT_EQ(inkedPixels(label), 0);
  SetWindowTextA(label, " ");
  EXPECT_EQ(inkedPixels(label), 0);
}

TEST_F(ProgressWindowTest, SpinnerPausesAfterTheLastGlyph) {
  ProgressWindow& w = open();
  job::jobState().spinnerCode = SPINNER_LAST_CODE;
  w.spinnerTick();
  EXPECT_EQ(windowText(c(PC::标签1)), " ");
  EXPECT_EQ(job::jobState().spinnerCode, SPINNER_FIRST_CODE);
  EXPECT_EQ(w.timerPeriod(PT::时钟7), 0);
  EXPECT_EQ(w.timerPeriod(PT::时钟8), 250);
  pump(120);
  EXPECT_EQ(windowText(c(PC::标签1)), " ");  // still blank within the pause
  EXPECT_TRUE(pumpUntil([&] { return w.timerPeriod(PT::时钟7) == 30; }, 1000));
  EXPECT_EQ(w.timerPeriod(PT::时钟8), 0);
  EXPECT_TRUE(pumpUntil(
      [&] {
        return windowText(c(PC::标签1)) == glyphText(SPINNER_FIRST_CODE) ||
               job::jobState().spinnerCode > SPINNER_FIRST_CODE;
      },
      1000));
}

TEST_F(ProgressWindowTest, NewWindowStartsTheSpinnerAndTheClockOver) {
  job::jobState().elapsedSeconds = 77;
  job::jobState().spinnerCode = 57500;
  open();
  EXPECT_LT(job::jobState().spinnerCode, 57500);
  EXPECT_LT(job::jobState().elapsedSeconds, 77);
}

TEST_F(ProgressWindowTest, CollectorIsAReadOnlyGreenOnBlackEditBelowTheWindow) {
  ProgressWindow& w = open();
  HWND e = c(PC::编辑框2);
  EXPECT_EQ(progressCollector(), e);
  const LONG style = GetWindowLongA(e, GWL_STYLE);
  EXPECT_TRUE(style & ES_MULTILINE);
  EXPECT_TRUE(style & ES_READONLY);
  EXPECT_TRUE(style & WS_VSCROLL);
  EXPECT_TRUE(IsWindowEnabled(e));
  EXPECT_TRUE(GetWindowLongA(e, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  SetWindowTextA(e, "Archiving file data: 10 MiB of 20 MiB (50%) done\r\n");
  EXPECT_EQ(w.capturedText(), "Archiving file data: 10 MiB of 20 MiB (50%) done\r\n");

  const win::MemoryDc dc(CreateCompatibleDC(nullptr));
  const LRESULT brush = SendMessageA(
      w.hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()), reinterpret_cast<LPARAM>(e));
  EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(GetTextColor(dc.get()), RGB(0, 255, 0));
  EXPECT_EQ(GetBkColor(dc.get()), RGB(0, 0, 0));
}

TEST_F(ProgressWindowTest, CloseIsRefusedWhileTheCaptureTimersRun) {
  ProgressWindow& w = open();
  w.setTimer(job::Timer::时钟14, 500);
  system.imagexTicks = 1000;  // ImageX keeps running
  SendMessageA(w.hwnd(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(w.hwnd()));
  EXPECT_TRUE(w.jobRunning());
  w.setTimer(job::Timer::时钟14, 0);
  w.setTimer(job::Timer::时钟4, 500);
  SendMessageA(w.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(IsWindow(w.hwnd()));
  w.setTimer(job::Timer::时钟4, 0);
  EXPECT_FALSE(w.jobRunning());
  HWND h = w.hwnd();
  SendMessageA(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(w.hwnd(), nullptr);
  EXPECT_EQ(progressCollector(), nullptr);
}

TEST_F(ProgressWindowTest, DestroyStopsEveryTimer) {
  ProgressWindow& w = open();
  w.setTimer(job::Timer::时钟1, 500);
  w.destroy();
  EXPECT_EQ(w.hwnd(), nullptr);
  for (PT t : {PT::时钟1, PT::时钟3, PT::时钟7}) EXPECT_EQ(w.timerPeriod(t), 0);
  // The job may still talk to a destroyed window; nothing happens.
  w.setText(job::Label::透明标签1, "x");
  w.setProgressPercent(10);
  EXPECT_EQ(w.capturedText(), "");
}

TEST_F(ProgressWindowTest, PanelsAndLabelsDragTheWindowTextsDoNot) {
  ProgressWindow& w = open();
  RECT r;
  GetWindowRect(w.hwnd(), &r);
  auto hit = [&](HWND target, int x, int y) {
    return SendMessageA(target, WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y));
  };
  EXPECT_EQ(hit(w.hwnd(), 0, 0), HTCAPTION);  // the frame
  EXPECT_EQ(hit(c(PC::图片框3), 300, 140), HTTRANSPARENT);
  EXPECT_EQ(hit(c(PC::图片框1), 400, 170), HTTRANSPARENT);
  EXPECT_EQ(hit(c(PC::标签2), 100, 10), HTTRANSPARENT);
  EXPECT_EQ(hit(c(PC::标签1), 40, 60), HTTRANSPARENT);
  EXPECT_EQ(hit(c(PC::透明标签3), 100, 80), HTCLIENT);
}

TEST_F(ProgressWindowTest, DraggingThePanelMovesTheWindow) {
  ProgressWindow& w = open();
  RECT before;
  GetWindowRect(w.hwnd(), &before);
  const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  auto input = [&](int x, int y, DWORD flags) {
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = (x * 65536 + sx - 1) / sx;
    in.mi.dy = (y * 65536 + sy - 1) / sy;
    in.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
    return in;
  };
  const int x = before.left + 300, y = before.top + 140;  // on the white panel
  INPUT seq[] = {input(x, y, 0), input(x, y, MOUSEEVENTF_LEFTDOWN), input(x + 15, y + 10, 0),
                 input(x + 40, y + 25, 0), input(x + 40, y + 25, MOUSEEVENTF_LEFTUP)};
  SendInput(sizeof seq / sizeof seq[0], seq, sizeof seq[0]);
  pump(500);
  RECT after;
  GetWindowRect(w.hwnd(), &after);
  EXPECT_EQ(after.left - before.left, 40);
  EXPECT_EQ(after.top - before.top, 25);
}

TEST_F(ProgressWindowTest, Screenshot) {
  ProgressWindow& w = open();
  showSampleProgress(w);
  pump(1200);
  const std::string path = saveScreenshot(captureWindow(w.hwnd()), "progress_window.png");
  EXPECT_FALSE(path.empty());
}

}  // namespace
}  // namespace app
