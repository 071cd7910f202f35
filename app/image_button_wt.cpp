// Picture buttons with the real pointer: hover, pressed, click on release
// inside; with the keyboard: focus cue, Space and Enter; and PNG decoding
// composed over the frame colour.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "app/image_button_win.h"
#include "app/testing/window_test_win.h"

namespace app {
namespace {

using namespace app::testing;

std::vector<uint8_t> pngOf(int w, int h, uint32_t rgba) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = rgba >> 24;
    px[i + 1] = (rgba >> 16) & 0xFF;
    px[i + 2] = (rgba >> 8) & 0xFF;
    px[i + 3] = rgba & 0xFF;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

Picture solid(int w, int h, COLORREF c) {
  const std::vector<uint8_t> png =
      pngOf(w, h, (GetRValue(c) << 24) | (GetGValue(c) << 16) | (GetBValue(c) << 8) | 0xFF);
  return decodePng(png.data(), png.size(), FrameBlue);
}

COLORREF pixelOf(const Picture& p, int x, int y) {
  const win::MemoryDc dc(CreateCompatibleDC(nullptr));
  const win::SelectedObject picture(dc.get(), p.bitmap.get());
  return GetPixel(dc.get(), x, y);
}

TEST(DecodePng, ComposesSemiTransparentPixelsOverTheMatte) {
  struct Case {
    uint32_t rgba;
    COLORREF expected;
  } cases[] = {
      {0x112233FF, RGB(0x11, 0x22, 0x33)},  // opaque stays
      {0xFFFFFF00, FrameBlue},              // transparent shows the matte
      {0xFFFFFF80, RGB(128, 196, 255)},     // half white over (0,136,255)
      {0xAC2A02CC, RGB(138, 61, 53)},       // the close button's hover fill
  };
  for (const Case& k : cases) {
    const std::vector<uint8_t> png = pngOf(3, 2, k.rgba);
    const Picture p = decodePng(png.data(), png.size(), FrameBlue);
    ASSERT_TRUE(p.bitmap);
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.height, 2);
    EXPECT_EQ(pixelOf(p, 2, 1), k.expected) << std::hex << k.rgba;
  }
}

TEST(DecodePng, RejectsWhatIsNoPng) {
  const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decodePng(junk, sizeof junk, FrameBlue).bitmap);
  EXPECT_FALSE(decodePng(nullptr, 0, FrameBlue).bitmap);
  std::vector<uint8_t> cut = pngOf(4, 4, 0x102030FF);
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(decodePng(cut.data(), cut.size(), FrameBlue).bitmap);
}

// A plain window holding one picture button; counts the clicks it reports.
class ImageButtonTest : public ::testing::Test {
 protected:
  static LRESULT CALLBACK hostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND && LOWORD(wp) == 42 && HIWORD(wp) == BN_CLICKED) ++clicks;
    if (msg == WM_COMMAND && LOWORD(wp) == IDOK) ++defaultActions;
    return DefWindowProcA(h, msg, wp, lp);
  }
  void SetUp() override {
    clicks = 0;
    defaultActions = 0;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = hostProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "G2W_ButtonHost";
    RegisterClassA(&wc);
    host = CreateWindowExA(0, "G2W_ButtonHost", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100,
                           nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    button = createImageButton(host, 42, 20, 20, 84, 28, "确定");
    ButtonImages images;
    images.normal = solid(84, 28, RGB(255, 0, 0));
    images.hover = solid(84, 28, RGB(0, 255, 0));
    images.pressed = solid(84, 28, RGB(0, 0, 255));
    setButtonImages(button, std::move(images));
    SetForegroundWindow(host);
    moveTo(10, 80);  // away from the button
    pump(100);
  }
  void TearDown() override { DestroyWindow(host); }

  static void send(int x, int y, DWORD flags) {
    const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = ((100 + x) * 65536 + sx - 1) / sx;
    in.mi.dy = ((100 + y) * 65536 + sy - 1) / sy;
    in.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
    SendInput(1, &in, sizeof in);
    pump(80);
  }
  static void moveTo(int x, int y) { send(x, y, 0); }
  COLORREF shown() { return captureWindow(button).at(40, 14); }

  // A key as the keyboard delivers it to the focused window, through the
  // program's message loop.
  static void key(UINT msg, WPARAM vk) {
    PostMessageA(GetFocus(), msg, vk, msg == WM_KEYUP ? 0xC0000001 : 1);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message != WM_QUIT) dispatchUiMessage(m);
    }
  }

  static int clicks;
  static int defaultActions;  // IDOK to the host: Enter that the button let through
  HWND host = nullptr;
  HWND button = nullptr;
};
int ImageButtonTest::clicks = 0;
int ImageButtonTest::defaultActions = 0;

TEST_F(ImageButtonTest, HoverPressAndClickOnReleaseInside) {
  EXPECT_EQ(buttonLook(button), ButtonLook::Normal);
  EXPECT_EQ(shown(), RGB(255, 0, 0));
  moveTo(50, 30);
  EXPECT_EQ(buttonLook(button), ButtonLook::Hover);
  EXPECT_EQ(shown(), RGB(0, 255, 0));
  send(50, 30, MOUSEEVENTF_LEFTDOWN);
  EXPECT_EQ(buttonLook(button), ButtonLook::Pressed);
  EXPECT_EQ(shown(), RGB(0, 0, 255));
  EXPECT_EQ(clicks, 0);  // not on the press
  send(50, 30, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(buttonLook(button), ButtonLook::Hover);
  moveTo(10, 80);
  // Leaving is noticed by a polling timer (about 400 ms under Wine).
  EXPECT_TRUE(pumpUntil([&] { return buttonLook(button) == ButtonLook::Normal; }, 2000));
  EXPECT_EQ(shown(), RGB(255, 0, 0));
}

TEST_F(ImageButtonTest, ReleaseOutsideIsNoClick) {
  moveTo(50, 30);
  send(50, 30, MOUSEEVENTF_LEFTDOWN);
  moveTo(150, 80);  // left the button with the button held
  EXPECT_EQ(buttonLook(button), ButtonLook::Normal);
  send(150, 80, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(clicks, 0);
  // Pressing again and coming back before the release clicks.
  moveTo(50, 30);
  send(50, 30, MOUSEEVENTF_LEFTDOWN);
  moveTo(150, 80);
  moveTo(60, 35);
  EXPECT_EQ(buttonLook(button), ButtonLook::Pressed);
  send(60, 35, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ImageButtonTest, StateWithoutPictureShowsTheNormalOne) {
  ButtonImages images;
  images.normal = solid(84, 28, RGB(255, 0, 0));
  setButtonImages(button, std::move(images));
  moveTo(50, 30);
  EXPECT_EQ(buttonLook(button), ButtonLook::Hover);
  EXPECT_EQ(shown(), RGB(255, 0, 0));
  send(50, 30, MOUSEEVENTF_LEFTDOWN);
  EXPECT_EQ(shown(), RGB(255, 0, 0));
  send(50, 30, MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ImageButtonTest, SpaceAndEnterClickTheFocusedButton) {
  // The host navigates like a dialog box: Enter elsewhere is its default action.
  useDialogKeys(host, nullptr);
  SetFocus(button);
  ASSERT_EQ(GetFocus(), button);
  key(WM_KEYDOWN, VK_SPACE);
  EXPECT_EQ(buttonLook(button), ButtonLook::Pressed);
  EXPECT_EQ(clicks, 0);  // Space clicks on its release
  key(WM_KEYUP, VK_SPACE);
  EXPECT_EQ(buttonLook(button), ButtonLook::Normal);
  EXPECT_EQ(clicks, 1);
  key(WM_KEYDOWN, VK_RETURN);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(defaultActions, 0);
  // Space held while the focus goes elsewhere is no click.
  key(WM_KEYDOWN, VK_SPACE);
  SetFocus(host);
  SetFocus(button);
  key(WM_KEYUP, VK_SPACE);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(buttonLook(button), ButtonLook::Normal);
}

TEST_F(ImageButtonTest, CaptionForScreenReadersIsNotDrawn) {
  EXPECT_EQ(windowText(button), "确定");
  EXPECT_TRUE(GetWindowLongA(button, GWL_STYLE) & WS_TABSTOP);
  SetFocus(host);
  pump(50);
  const Capture c = captureWindow(button);
  int other = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) other += c.at(x, y) != RGB(255, 0, 0);
  }
  EXPECT_EQ(other, 0) << "pixels other than the picture's";
}

TEST_F(ImageButtonTest, FocusedButtonShowsADottedRectangleInside) {
  SetFocus(host);
  pump(50);
  const Capture before = captureWindow(button);
  SetFocus(button);
  pump(50);
  const Capture focused = captureWindow(button);
  saveScreenshot(focused, "image-button-focused.png");
  // The rectangle's top edge lies 2 pixels inside; its dots alternate.
  int changedOnEdge = 0, changedInside = 0;
  for (int x = 2; x < 82; ++x) changedOnEdge += focused.at(x, 2) != before.at(x, 2);
  for (int x = 4; x < 80; ++x) changedInside += focused.at(x, 14) != before.at(x, 14);
  EXPECT_GE(changedOnEdge, 20);
  EXPECT_EQ(changedInside, 0);
  // Hidden keyboard cues hide it; the cue comes back with them.
  SendMessageA(button, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
  pump(50);
  EXPECT_EQ(captureWindow(button).pixels, before.pixels);
  SendMessageA(button, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  pump(50);
  EXPECT_EQ(captureWindow(button).pixels, focused.pixels);
  SetFocus(host);
  pump(50);
  EXPECT_EQ(captureWindow(button).pixels, before.pixels);
}

}  // namespace
}  // namespace app
