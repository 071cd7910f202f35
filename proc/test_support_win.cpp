#include "proc/test_support_win.h"

#include "util/handle_win.h"

namespace proctest {

std::string programDir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof(path));
  std::string dir(path);
  return dir.substr(0, dir.find_last_of('\\') + 1);
}

std::string childPath() { return programDir() + "testchild.exe"; }

std::string freshTempDir(const std::string& name) {
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof(temp), temp);
  const std::string dir =
      std::string(temp) + name + "-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

CurrentFolderWithPlantedCmd::CurrentFolderWithPlantedCmd()
    : folder_(freshTempDir("g2w_cmd_plant")) {
  copied_ = CopyFileA(childPath().c_str(), (folder_ + "cmd.exe").c_str(), FALSE) != 0;
  GetCurrentDirectoryA(MAX_PATH, before_);
  entered_ = SetCurrentDirectoryA(folder_.c_str()) != 0;
}

CurrentFolderWithPlantedCmd::~CurrentFolderWithPlantedCmd() {
  SetCurrentDirectoryA(before_);
  DeleteFileA((folder_ + "cmd.exe").c_str());
  RemoveDirectoryA(folder_.c_str());
}

DWORD exitCodeOfBareCmd() {
  std::string line = "cmd.exe /c echo x";  // CreateProcessA may write into it
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION raw{};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &raw)) {
    return ~0u;
  }
  const win::AutoHandle process(raw.hProcess), thread(raw.hThread);
  DWORD code = ~0u;
  if (WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.get(), &code);
  }
  return code;
}

TestWindow::TestWindow(const char* title) {
  static const char* const className = "ProcTestWindow";
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  if (!GetClassInfoA(instance, className, &windowClass)) {
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass);
  }
  window_ = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                            nullptr, instance, this);
}

TestWindow::~TestWindow() {
  if (window_) DestroyWindow(window_);
}

HWND TestWindow::addEdit(int id) {
  return CreateWindowExA(0, "EDIT", "", WS_CHILD | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0, 200, 100,
                         window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleA(nullptr), nullptr);
}

LRESULT CALLBACK TestWindow::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self && self->onMessage) self->onMessage(message, wParam, lParam);
  if (message == WM_NCDESTROY && self) {
    self->window_ = nullptr;
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  MSG msg;
  while (!done()) {
    if (GetTickCount() - start >= timeoutMs) return done();
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

}  // namespace proctest
