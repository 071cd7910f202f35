#include "app/testing/window_test_win.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/main_window_win.h"
#include "app/progress_window_win.h"
#include "app/ui_win.h"
#include "job/tool_commands.h"
#include "job/tool_output.h"
#include "proc/console_session.h"
#include "util/text_code_win.h"

namespace app::testing {

void pump(int ms) {
  pumpUntil([] { return false; }, ms);
}

void showSampleProgress(ProgressWindow& w) {
  w.setCaption("正在一键转换Ghost镜像....");
  w.setText(job::Label::透明标签2, "正在转换GHO,已完成 42%");
  w.setText(job::Label::透明标签3, "文件位置:system.GHO");
  // Too long for the label: the file name stays in view.
  w.setText(job::Label::透明标签4,
            "保存路径:D:\\镜像\\备份\\二〇二六年十二月\\服务器系统分区\\system.WIM");
  w.setText(job::Label::透明标签1, "正在转换Ghost镜像,请稍候....");
  w.setProgressPercent(42);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    if (done()) return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= static_cast<DWORD>(timeoutMs)) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(timeoutMs) - elapsed,
                              QS_ALLINPUT);
  }
}

COLORREF Capture::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
  const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

Capture captureScreen(const RECT& area) {
  Capture c;
  c.width = area.right - area.left;
  c.height = area.bottom - area.top;
  if (c.width <= 0 || c.height <= 0) return c;
  const win::WindowDc screen;
  const win::MemoryDc mem(CreateCompatibleDC(screen.get()));
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = c.width;
  bi.bmiHeader.biHeight = -c.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const Bitmap bmp(CreateDIBSection(screen.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  const win::SelectedObject shot(mem.get(), bmp.get());
  BitBlt(mem.get(), 0, 0, c.width, c.height, screen.get(), area.left, area.top, SRCCOPY);
  GdiFlush();
  c.pixels.assign(static_cast<const uint32_t*>(bits),
                  static_cast<const uint32_t*>(bits) + static_cast<size_t>(c.width) * c.height);
  for (uint32_t& p : c.pixels) p &= 0xFFFFFF;
  return c;
}

Capture captureWindow(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return captureScreen(r);
}

std::string saveScreenshot(const Capture& c, const std::string& name) {
  const std::string dir = std::string("Z:") + G2W_SCREENSHOT_DIR;
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string path = dir + "/" + name;
  std::vector<uint8_t> rgb(static_cast<size_t>(c.width) * c.height * 3);
  for (size_t i = 0; i < c.pixels.size(); ++i) {
    rgb[i * 3] = (c.pixels[i] >> 16) & 0xFF;
    rgb[i * 3 + 1] = (c.pixels[i] >> 8) & 0xFF;
    rgb[i * 3 + 2] = c.pixels[i] & 0xFF;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(c.width);
  image.height = static_cast<png_uint_32>(c.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) return "";
  return path;
}

RECT rectInWindow(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  RECT top;
  GetWindowRect(GetAncestor(control, GA_ROOT), &top);
  OffsetRect(&r, -top.left, -top.top);
  return r;
}

std::vector<ShownMessage> shownMessages;
int messageAnswer = IDOK;
std::function<void(const ShownMessage&)> onMessage;

int WINAPI recordingMessageBox(HWND owner, LPCWSTR message, LPCWSTR title, UINT style) {
  shownMessages.push_back({owner, message ? text::narrow(std::wstring(message)) : std::string(),
                           title ? text::narrow(std::wstring(title)) : std::string(), style});
  if (onMessage) onMessage(shownMessages.back());
  return messageAnswer;
}

UiHooks recordingHooks() {
  UiHooks h;
  h.messageBox = recordingMessageBox;
  return h;
}

job::RunResult FakeSystem::runCaptured(const Text& commandLine) {
  log.push_back("run " + commandLine);
  if (onRun) onRun(commandLine);
  // Keep the window alive as a real run would while it waits.
  pump(50);
  job::RunResult r;
  r.started = true;
  if (commandLine.find("Zeb32.exe") != Text::npos) {
    r.output = ghostOutput;
    r.exitCode = ghostExitCode;
  } else if (commandLine.find("-varnel") != Text::npos) {
    r.output += "2:1\tJ:\t10.00GB\t9.99GB\tPrimary\tNTFS\t" +
                job::cacheVolumeLabel(uniqueNumber()) + "\tMBR\t0\r\n";
  }
  return r;
}

bool FakeSystem::fileExists(const Text& path) {
  // ImageX's file of the run exists once ImageX has been asked for it, and
  // under the output's name once moved there.
  const bool asked = std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("send ", 0) == 0 && l.find("/capture") != std::string::npos;
  });
  if (!outputWritten || !asked) return false;
  return movedTo.empty() ? path == job::jobState().captureTarget : path == movedTo;
}

fs::EntryState FakeSystem::holdEntry(const Text& path) {
  if (!fileExists(path)) return {};
  return {fs::EntryKind::File, "", "id of " + path};
}

bool FakeSystem::moveEntry(const Text& path, const Text& newPath, const Text& id) {
  if (!fileExists(path) || id != "id of " + path) return false;
  log.push_back("move " + path + " -> " + newPath);
  movedTo = newPath;
  return true;
}

job::SessionToolState FakeSystem::sessionTool(const Text&) {
  if (onToolProbe) onToolProbe();
  // ImageX runs once it has been typed, then it has ended; without an exit
  // code of its own cmd.exe is asked.
  const bool typed = std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("send ", 0) == 0 && l.find("/capture") != std::string::npos;
  });
  job::SessionToolState tool;
  if (!typed) return tool;
  tool.state = imagexTicks-- > 0 ? job::SessionTool::Running : job::SessionTool::Ended;
  if (tool.state == job::SessionTool::Ended && toolExitCodeKnown) tool.exitCode = imagexExitCode;
  return tool;
}

int32_t FakeSystem::sendLine(const Text& line) {
  log.push_back("send " + line);
  // A new capture writes a new file of its run's.
  if (line.find("/capture") != std::string::npos) movedTo.clear();
  if (onSend) onSend(line);
  HWND collector = progressCollector();
  if (!collector) return static_cast<int32_t>(line.size());
  if (line == job::exitCodeLine()) {
    const Text now = app::windowText(collector);
    SetWindowTextA(
        collector,
        (now + job::CAPTURE_EXIT_MARKER + std::to_string(imagexExitCode) + "\r\n").c_str());
    // As the session's relay tells of output that reached the collector.
    PostMessageA(GetParent(collector), proc::WM_SESSION_NEWS, 0, 0);
  } else {
    SetWindowTextA(collector, captureText.c_str());
  }
  return static_cast<int32_t>(line.size());
}

Text FakeSystem::ghoFieldText() { return mainGhoFieldText(); }
Text FakeSystem::outputFieldText() { return mainOutputFieldText(); }

}  // namespace app::testing
