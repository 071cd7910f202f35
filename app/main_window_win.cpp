#include "app/main_window_win.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "app/image_button_win.h"
#include "app/start_checks_win.h"
#include "payload/payload.h"
#include "util/text_code_win.h"

namespace app {
namespace {

const char* const MAIN_CLASS = "G2W_MainWindow";
const char* const MAIN_CAPTION = "蓝岳Ghost镜像一键转换WIM/ESD";
const char* const VERSIONS_TEXT = "Imagex:10.16922.15\r\n Ghost:11.5.1";
const char* const STAND_IN_VERSIONS_TEXT = "模拟工具(测试用)\r\nImagex/Ghost 替身";
const char* const CREDITS_TEXT = "作者:蓝岳\r\n本软件永久免费,仅供学习交流";

constexpr DWORD DIALOG_OPTIONS =
    OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
// Posted when the format list opens, to give the opened list its height.
constexpr UINT WM_GROW_FORMAT_LIST = WM_APP + 2;
constexpr int FORMAT_LIST_HEIGHT = 160;

// Big enough for any path the shell hands out; a longer choice fails the
// dialog, which then counts as cancelled.
constexpr size_t PATH_BUFFER = 32768;

MainWindow* currentMain = nullptr;

// A long path shows its end, the file name and the extension just set.
void showPathEnd(HWND edit) {
  const WPARAM end = static_cast<WPARAM>(GetWindowTextLengthW(edit));
  SendMessageW(edit, EM_SETSEL, end, static_cast<LPARAM>(end));
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

Picture picture(payload::Image image) {
  const payload::Bytes b = payload::imageBytes(image);
  return decodePng(b.data, b.size, FrameBlue);
}

}  // namespace

MainWindow::MainWindow(job::System& system, std::function<void()> onCreated, const UiHooks& hooks,
                       job::JobState& state)
    : system_(system), onCreated_(std::move(onCreated)), hooks_(hooks), state_(state) {}

MainWindow::~MainWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
}

HWND MainWindow::create(HINSTANCE instance) {
  if (hwnd_) return hwnd_;
  registerWindowClass(MAIN_CLASS, ownedWindowProc<MainWindow>, true);
  const int width = scaled(WIDTH), height = scaled(HEIGHT);
  const POINT at = centredOnScreen(width, height);
  // No frame, caption, or minimise and maximise boxes; WS_SYSMENU gives the
  // taskbar button its close command.
  CreateWindowExW(WS_EX_APPWINDOW, text::wide(MAIN_CLASS).c_str(),
                  text::wide(markedCaption(MAIN_CAPTION)).c_str(),
                  WS_POPUP | WS_SYSMENU | WS_CLIPCHILDREN, at.x, at.y, width, height, nullptr,
                  nullptr, instance, this);
  return hwnd_;
}

void MainWindow::show() {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  // Without activation (another program in front) the focus is set all the
  // same, so keys reach the fields once the window is in front.
  restoreDialogFocus(hwnd_);
}

HWND MainWindow::control(MainControl c) const {
  auto it = controls_.find(c);
  return it == controls_.end() ? nullptr : it->second;
}

void MainWindow::attached(HWND hwnd) {
  hwnd_ = hwnd;
  currentMain = this;
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = hwnd_;
  LRESULT framed = 0;
  if (framelessWindowMessage(hwnd, msg, wp, lp, framed)) return framed;
  if (dialogFocusMessage(hwnd, msg, wp, lp, framed)) return framed;
  switch (msg) {
    case WM_CREATE:
      createLayout();
      setButtonImages();
      if (onCreated_) onCreated_();
      return 0;
    case WM_COMMAND:
      onCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_GROW_FORMAT_LIST: {
      COMBOBOXINFO info = {};
      info.cbSize = sizeof info;
      if (!GetComboBoxInfo(control(MainControl::组合框2), &info) ||
          !IsWindowVisible(info.hwndList)) {
        return 0;
      }
      // The list box may round its height down to whole items.
      const int step = static_cast<int>(SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0));
      const int listHeight = scaled(FORMAT_LIST_HEIGHT);
      int wanted = listHeight;
      for (int attempt = 0; attempt < 3; ++attempt) {
        RECT r;
        GetWindowRect(info.hwndList, &r);
        if (r.bottom - r.top >= listHeight) break;
        if (attempt > 0) wanted += step > 0 ? step : 1;
        SetWindowPos(info.hwndList, nullptr, 0, 0, r.right - r.left, wanted,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    case WM_CLOSE:
      // During a job the main window is hidden, and a close request (taskkill
      // without /F sends one) is a request to cancel the job, never a quit.
      if (progress_ && progress_->hwnd()) {
        progress_->closeRequested();
        return 0;
      }
      DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return progress_ && progress_->hwnd() ? progress_->sessionMayEnd() : TRUE;
    case WM_ENDSESSION:
      if (wp && progress_ && progress_->hwnd()) progress_->sessionEnding();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      hwnd_ = nullptr;
      controls_.clear();
      if (currentMain == this) currentMain = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void MainWindow::createLayout() {
  font12_ = createUiFont(12);
  HWND w = hwnd_;
  auto& c = controls_;
  auto id = [](MainControl mc) { return static_cast<int>(mc); };

  HWND back = c[MainControl::图片框1] =
      createPanel(w, id(MainControl::图片框1), 1, 1, 371, 248, White);

  TextStyle title;
  title.font = font12_.get();
  title.color = White;
  title.hasBackground = true;
  title.background = ThemeBlue;
  c[MainControl::标签1] = createText(w, id(MainControl::标签1), 1, 1, 341, 30,
                                     " " + markedCaption(MAIN_CAPTION), title);
  c[MainControl::图形按钮1] =
      createImageButton(back, id(MainControl::图形按钮1), 342, 1, 30, 30, "关闭");

  TextStyle caption;
  caption.font = font12_.get();
  caption.color = Black;
  c[MainControl::透明标签1] = createText(back, id(MainControl::透明标签1), 16, 40, 128, 16,
                                         "请选择Ghost镜像文件:", caption);
  c[MainControl::透明标签3] = createText(back, id(MainControl::透明标签3), 16, 99, 176, 16,
                                         "请选择转换后WIM/ESD保存路径:", caption);
  c[MainControl::透明标签4] =
      createText(back, id(MainControl::透明标签4), 16, 157, 95, 16, "请选择转换格式:", caption);

  for (auto [field, x, y] :
       {std::tuple{MainControl::编辑框1, 16, 64}, std::tuple{MainControl::编辑框2, 16, 123}}) {
    HWND edit = c[field] = createControl(back, id(field), "EDIT", ES_AUTOHSCROLL | WS_TABSTOP,
                                         WS_EX_CLIENTEDGE, x, y, 272, 24);
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
    SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);  // no limit of its own
  }
  for (auto [button, x, y] :
       {std::tuple{MainControl::按钮1, 297, 64}, std::tuple{MainControl::按钮4, 297, 123}}) {
    HWND b = c[button] = createImageButton(back, id(button), x, y, 59, 22, "浏览");
    ButtonImages images;
    images.normal = picture(payload::Image::BrowseImage);
    app::setButtonImages(b, std::move(images));
  }

  TextStyle wrapped = caption;
  wrapped.wrap = true;
  c[MainControl::透明标签5] =
      createText(back, id(MainControl::透明标签5), 200, 155, 152, 24,
                 payload::carriesStandIns() ? STAND_IN_VERSIONS_TEXT : VERSIONS_TEXT, wrapped);
  c[MainControl::透明标签2] =
      createText(back, id(MainControl::透明标签2), 8, 200, 168, 40, CREDITS_TEXT, wrapped);

  // A drop-down list's height includes the opened list: 20 for the field and
  // 160 for the list.
  HWND combo = c[MainControl::组合框2] =
      createControl(w, id(MainControl::组合框2), "COMBOBOX",
                    CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 112, 156, 72, 20 + 160);
  SendMessageW(combo, WM_SETFONT, reinterpret_cast<WPARAM>(font12_.get()), FALSE);
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"*.WIM"));
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"*.ESD"));
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  // Items one pixel taller than the font gives. Some list implementations
  // take the height only for owner-drawn lists; their list box takes it.
  const LRESULT itemHeight = SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0);
  if (itemHeight > 0) {
    SendMessageW(combo, CB_SETITEMHEIGHT, 0, itemHeight + 1);
    COMBOBOXINFO info = {};
    info.cbSize = sizeof info;
    if (SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0) != itemHeight + 1 &&
        GetComboBoxInfo(combo, &info)) {
      SendMessageW(info.hwndList, LB_SETITEMHEIGHT, 0, itemHeight + 1);
    }
  }
  // The closed field is 20 pixels high (at 96 DPI) whatever the font's own
  // height gives. What the field height means differs between
  // implementations, so correct by what is measured.
  const int wantedField = scaled(20);
  LRESULT fieldHeight = SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  for (int attempt = 0; attempt < 3 && fieldHeight > 0; ++attempt) {
    RECT r;
    GetWindowRect(combo, &r);
    if (r.bottom - r.top == wantedField) break;
    fieldHeight += wantedField - (r.bottom - r.top);
    SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), fieldHeight);
  }

  c[MainControl::按钮3] = createImageButton(w, id(MainControl::按钮3), 176, 194, 84, 28, "确定");
  c[MainControl::按钮2] = createImageButton(w, id(MainControl::按钮2), 276, 194, 84, 28, "退出");
  placeAtBottom(back);

  // Tab follows z-order: the window's own controls (list, 按钮3, 按钮2), then
  // the panel's, which lies at the bottom. In the panel the close button
  // comes first, then each field before its browse button; so the cycle from
  // 编辑框1 runs 按钮1, 编辑框2, 按钮4, 组合框2, 按钮3, 按钮2, 图形按钮1.
  HWND after = c[MainControl::图形按钮1];
  for (MainControl m :
       {MainControl::编辑框1, MainControl::按钮1, MainControl::编辑框2, MainControl::按钮4}) {
    SetWindowPos(c[m], after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = c[m];
  }
  useDialogKeys(w, c[MainControl::编辑框1]);
}

void MainWindow::setButtonImages() {
  using payload::Image;
  struct Assignment {
    MainControl button;
    Image normal, hover, pressed;
  } assignments[] = {
      {MainControl::图形按钮1, Image::CloseImage, Image::CloseHotImage, Image::CloseHotImage},
      {MainControl::按钮2, Image::ExitImage, Image::ExitHoverImage, Image::ExitPressedImage},
      {MainControl::按钮3, Image::ConfirmImage, Image::ConfirmHoverImage,
       Image::ConfirmPressedImage},
  };
  for (const Assignment& a : assignments) {
    ButtonImages images;
    images.normal = picture(a.normal);
    images.hover = picture(a.hover);
    images.pressed = picture(a.pressed);
    app::setButtonImages(control(a.button), std::move(images));
  }
}

void MainWindow::onCommand(int id, int code) {
  // The dialog keys: Enter outside a button starts, Esc exits.
  if (id == IDOK) return confirmAndStart();
  if (id == IDCANCEL) exitProgram();
  switch (static_cast<MainControl>(id)) {
    case MainControl::按钮1:
      if (code == BN_CLICKED) pickGhoFile();
      return;
    case MainControl::按钮4:
      if (code == BN_CLICKED) pickOutputPath();
      return;
    case MainControl::按钮3:
      if (code == BN_CLICKED) confirmAndStart();
      return;
    case MainControl::按钮2:
    case MainControl::图形按钮1:
      if (code == BN_CLICKED) exitProgram();
      return;
    case MainControl::组合框2:
      if (code == CBN_SELCHANGE) formatChanged();
      // The list shrinks itself to its two items once it has opened; grow it
      // back afterwards.
      if (code == CBN_DROPDOWN) PostMessageW(hwnd_, WM_GROW_FORMAT_LIST, 0, 0);
      return;
    default:
      return;
  }
}

Text MainWindow::ghoFieldText() const { return windowText(control(MainControl::编辑框1)); }
Text MainWindow::outputFieldText() const { return windowText(control(MainControl::编辑框2)); }

Text MainWindow::withFormatExtension(const Text& path) const {
  HWND combo = control(MainControl::组合框2);
  Text item;
  const LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (sel != CB_ERR) {
    const LRESULT n = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
    if (n > 0) {
      std::wstring w(static_cast<size_t>(n) + 1, L'\0');
      SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&w[0]));
      w.resize(static_cast<size_t>(n));
      item = text::narrow(w);
    }
  }
  return app::withFormatExtension(path, item);
}

bool MainWindow::askForPath(bool save, const char* title, const char* filter, Text& lastChoice,
                            Text& chosen) {
  // "Description|pattern" pairs become NUL-separated, ended by two NULs.
  const std::wstring filters =
      text::wide(text::replace(filter, "|", Text(1, '\0')) + Text(2, '\0'));
  const std::wstring last = text::wide(lastChoice);
  std::vector<wchar_t> file(PATH_BUFFER, L'\0');
  last.copy(file.data(), std::min(last.size(), file.size() - 1));
  const std::wstring wideTitle = text::wide(title);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = wideTitle.c_str();
  ofn.Flags = DIALOG_OPTIONS;
  // The dialog wants the extension without "*." (it would append "*.G").
  ofn.lpstrDefExt = L"GHO";
  const BOOL ok = save ? hooks_.saveFileName(&ofn) : hooks_.openFileName(&ofn);
  if (!ok) return false;
  chosen = text::narrow(file.data(), std::wstring(file.data()).size());
  lastChoice = chosen;
  return true;
}

void MainWindow::pickGhoFile() {
  Text chosen;
  if (!askForPath(false, "请选择Ghost镜像文件:", "Ghost镜像(*.GHO)|*.GHO", lastGhoChoice_,
                  chosen)) {
    return;
  }
  SetWindowTextW(control(MainControl::编辑框1), text::wide(chosen).c_str());
  showPathEnd(control(MainControl::编辑框1));
}

void MainWindow::pickOutputPath() {
  Text chosen;
  if (!askForPath(true, "请选择转换后WIM/ESD保存路径:", "镜像文件(*.WIM;*.ESD)|*.WIM;*.ESD",
                  lastOutputChoice_, chosen)) {
    return;
  }
  SetWindowTextW(control(MainControl::编辑框2), text::wide(withFormatExtension(chosen)).c_str());
  showPathEnd(control(MainControl::编辑框2));
}

void MainWindow::formatChanged() {
  const Text path = outputFieldText();
  if (path.empty()) return;
  SetWindowTextW(control(MainControl::编辑框2), text::wide(withFormatExtension(path)).c_str());
  showPathEnd(control(MainControl::编辑框2));
}

void MainWindow::warn(const Text& message) { showMessage(hooks_, message, MB_ICONWARNING); }

void MainWindow::confirmAndStart() {
  const Text gho = ghoFieldText();
  const Text ghoRefusal = ghoPathRefusal(gho);
  if (!ghoRefusal.empty()) return warn(ghoRefusal);
  Text output = outputFieldText();
  if (output.empty()) return warn("请选择转换后WIM/ESD保存路径！");
  // The extension follows the format list, also for a typed path.
  const Text withExtension = withFormatExtension(output);
  if (withExtension != output) {
    output = withExtension;
    SetWindowTextW(control(MainControl::编辑框2), text::wide(output).c_str());
  }
  OutputCheck check = checkOutput(system_, state_, gho, output);
  // Never overwritten: the image may go into it, when the user says so.
  if (check.outputExists) {
    if (showMessage(hooks_, APPEND_QUESTION, MB_YESNO | MB_ICONWARNING) != IDYES) {
      return warn(check.refusal);
    }
    check = checkOutput(system_, state_, gho, output, true);
  }
  if (!check.refusal.empty()) return warn(check.refusal);
  if (check.mayExceedFat32 && showMessage(hooks_, Text(FAT32_WARNING) + "是否仍要继续？",
                                          MB_YESNO | MB_ICONWARNING) != IDYES) {
    return;
  }
  if (!check.roomWarning.empty() && showMessage(hooks_, check.roomWarning + "\r\n是否仍要继续？",
                                                MB_YESNO | MB_ICONWARNING) != IDYES) {
    return;
  }
  if (showMessage(hooks_, confirmationQuestion(check), MB_YESNO | MB_ICONWARNING) != IDYES) return;

  prepareJob(state_, gho, output, check.exportToEsd, check.append);
  ShowWindow(hwnd_, SW_HIDE);
  {
    ProgressWindow progress(system_, hooks_, state_);
    progress_ = &progress;
    progress.runModal();
    progress_ = nullptr;
  }
  if (hwnd_) show();
}

void MainWindow::exitProgram() { ExitProcess(0); }

HWND createMainWindow(HINSTANCE instance, job::System& system, std::function<void()> onCreated,
                      const UiHooks& hooks) {
  // Lives as long as the process; nothing ever deletes it.
  auto* window = new MainWindow(system, std::move(onCreated), hooks);
  HWND h = window->create(instance);
  window->show();
  return h;
}

bool runningCopyIsCommandLine() { return FindWindowA(MAIN_CLASS, nullptr) == nullptr; }

HWND runningInstanceWindow() {
  if (HWND progress = findAnyProgressWindow()) return progress;
  return FindWindowA(MAIN_CLASS, nullptr);
}

Text mainGhoFieldText() { return currentMain ? currentMain->ghoFieldText() : Text(); }
Text mainOutputFieldText() { return currentMain ? currentMain->outputFieldText() : Text(); }

}  // namespace app
