// What waiting for a child costs: a child runs 10 s printing a line each
// second while a window's 100 ms timer runs. Prints the waiting program's CPU
// time as a share of the wall time and the timer ticks seen meanwhile.
//   proc_bench           runCaptured
//   proc_bench --spin    a wait that polls the pipe without ever sleeping
// "BEGIN" and "END" lines mark the measured span for outside observers.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "proc/captured_run.h"
#include "proc/message_pump_win.h"
#include "util/handle_win.h"

namespace {

int ticks = 0;

LRESULT CALLBACK countTicks(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) ++ticks;
  return DefWindowProcA(window, message, wParam, lParam);
}

// The polling wait for comparison: pipe, exit code and message queue in turn,
// with no pause between passes.
std::string runSpinning(const std::string& commandLine) {
  SECURITY_ATTRIBUTES security{sizeof(security), nullptr, TRUE};
  win::AutoHandle readEnd, writeEnd;
  CreatePipe(readEnd.receive(), writeEnd.receive(), &security, 0);
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = writeEnd.get();
  std::string line = "cmd.exe /c " + commandLine;
  PROCESS_INFORMATION created{};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &created)) {
    return "";
  }
  win::AutoHandle process(created.hProcess), thread(created.hThread);
  writeEnd.reset();
  std::string result;
  for (;;) {
    DWORD waiting = 0;
    PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &waiting, nullptr);
    if (waiting > 0) {
      std::vector<char> buffer(waiting, '\0');
      DWORD got = 0;
      ReadFile(readEnd.get(), buffer.data(), waiting, &got, nullptr);
      result += text::fromBytes(buffer.data(), got);
    } else {
      DWORD code = 0;
      if (!GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) break;
    }
    proc::dispatchPendingMessages();
  }
  return result;
}

double seconds(const FILETIME& t) {
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
}

double cpuSeconds() {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  return seconds(kernel) + seconds(user);
}

}  // namespace

int main(int argc, char** argv) {
  const bool spin = argc > 1 && std::string(argv[1]) == "--spin";
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof(self));
  std::string dir(self);
  dir.resize(dir.find_last_of('\\') + 1);
  const std::string child = dir + "testchild.exe lines 10 1000";

  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = countTicks;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "ProcBenchWindow";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) {
    std::printf("no window\n");
    return 1;
  }

  std::printf("BEGIN\n");
  std::fflush(stdout);
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  const double cpuBefore = cpuSeconds();
  QueryPerformanceCounter(&start);
  SetTimer(window, 1, 100, nullptr);
  const std::string out = spin ? runSpinning(child) : proc::runCaptured(child);
  KillTimer(window, 1);
  QueryPerformanceCounter(&stop);
  const double cpu = cpuSeconds() - cpuBefore;
  std::printf("END\n");
  std::fflush(stdout);

  const double wall = static_cast<double>(stop.QuadPart - start.QuadPart) / frequency.QuadPart;
  int lines = 0;
  for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 2)) {
    ++lines;
  }
  std::printf("wait=%s wall=%.2fs cpu=%.3fs cpu_share=%.2f%% timer_ticks=%d lines=%d\n",
              spin ? "polling" : "runCaptured", wall, cpu, 100.0 * cpu / wall, ticks, lines);
  DestroyWindow(window);
  return lines == 10 ? 0 : 1;
}
