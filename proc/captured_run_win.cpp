#include <windows.h>

#include <algorithm>
#include <vector>

#include "proc/captured_run.h"
#include "proc/console_session.h"
#include "proc/message_pump_win.h"
#include "proc/tool_job_win.h"
#include "util/handle_win.h"

namespace proc {

namespace {

// How long one wait lasts when neither the child nor a message wakes it: the
// pipe cannot be waited on, so this bounds how late waiting output is read.
constexpr DWORD PIPE_LOOK_MS = 50;

// How often a run whose children no job holds looks for their descendants.
constexpr DWORD TRACK_MS = 250;

// A run in progress; the innermost last. Nested runs live on the stack of
// handlers called inside an outer run's wait, so they end before it.
struct ActiveRun {
  ToolJob* tools;
  bool cancelled;
};
std::vector<ActiveRun*> activeRuns;

class ActiveRunEntry {
 public:
  explicit ActiveRunEntry(ToolJob& tools) : run_{&tools, false} { activeRuns.push_back(&run_); }
  ~ActiveRunEntry() { activeRuns.erase(std::find(activeRuns.begin(), activeRuns.end(), &run_)); }
  ActiveRunEntry(const ActiveRunEntry&) = delete;
  ActiveRunEntry& operator=(const ActiveRunEntry&) = delete;
  bool cancelled() const { return run_.cancelled; }

 private:
  ActiveRun run_;
};

// Reads exactly what waits in the pipe, so the read never blocks. False when
// nothing waited.
bool readWaiting(HANDLE pipe, Text& result) {
  DWORD waiting = 0;
  if (!pipe || !PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) {
    return false;
  }
  std::vector<char> buffer(waiting, '\0');
  DWORD got = 0;
  if (!ReadFile(pipe, buffer.data(), waiting, &got, nullptr) || got == 0) return false;
  result += text::fromBytes(buffer.data(), got);
  return true;
}

// Takes all that waits in the pipe now, without waiting for more: programs
// left running may hold the pipe open.
void drainPipe(HANDLE pipe, Text& result) {
  while (readWaiting(pipe, result)) {
  }
}

}  // namespace

Text interpreterPath(const Text& systemDir) { return systemDir + "\\cmd.exe"; }

Text interpreterCommandLine(const Text& systemDir) {
  return "\"" + interpreterPath(systemDir) + "\" /d";
}

Text capturedCommandLine(const Text& commandLine, const Text& prefix, const Text& systemDir) {
  if (!prefix.empty()) return prefix + " " + commandLine;
  return interpreterCommandLine(systemDir) + " /c " + commandLine;
}

bool isNtFamily() { return (GetVersion() & 0x80000000u) == 0; }

bool cancelCapturedRun() {
  // Each run waits for its own processes' end once the handler has returned.
  for (ActiveRun* run : activeRuns) {
    run->cancelled = true;
    run->tools->endAll(CANCELLED_EXIT_CODE);
  }
  return !activeRuns.empty();
}

std::vector<uint32_t> capturedRunProcessIds() {
  std::vector<uint32_t> ids;
  for (ActiveRun* run : activeRuns) {
    const std::vector<uint32_t> more = run->tools->processIds();
    ids.insert(ids.end(), more.begin(), more.end());
  }
  return ids;
}

namespace {

// program: the application name CreateProcess gets (empty: the line names it).
CapturedRun runLine(const Text& program, const Text& line) {
  const Text systemDir = systemDirectory();
  // Not this process's current folder: a probe or a file dialog may have
  // left it anywhere, on a removable drive or a cache volume to be detached.
  const Text workingDirectory = systemDir + "\\";

  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof(security);
  security.bInheritHandle = TRUE;
  win::AutoHandle readEnd, writeEnd;
  if (CreatePipe(readEnd.receive(), writeEnd.receive(), &security, 0)) {
    // Only the write end goes to the child; an inherited copy of the read end
    // would live on in every later child of this process.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdOutput = writeEnd.get();
  startup.hStdError = writeEnd.get();

  ProcessInfo child;
  ToolJob tools;
  tools.start(program, line, true, 0, workingDirectory.c_str(), &startup, &child);
  const win::AutoHandle& process = child.process;
  // Our copy of the write end would keep the pipe open after the child ends.
  writeEnd.reset();

  CapturedRun run;
  run.started = static_cast<bool>(process);
  Text& result = run.output;
  ActiveRunEntry active(tools);
  DWORD lastTrack = GetTickCount();
  for (;;) {
    if (active.cancelled()) {
      tools.terminate(CANCELLED_EXIT_CODE);
      drainPipe(readEnd.get(), result);
      DWORD code = 0;
      if (process && GetExitCodeProcess(process.get(), &code)) run.exitCode = code;
      run.cancelled = true;
      break;
    }
    if (!tools.contained() && GetTickCount() - lastTrack >= TRACK_MS) {
      tools.track();
      lastTrack = GetTickCount();
    }
    const bool gotOutput = readWaiting(readEnd.get(), result);
    // The process handle, not its exit code: a child may end with code 259,
    // which reads as "still active".
    if (!gotOutput && (!process || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT)) {
      // All the child wrote before it ended is in the pipe by now.
      drainPipe(readEnd.get(), result);
      // Programs left running end with the run; what they wrote last counts.
      if (process) {
        tools.terminate(1);
        drainPipe(readEnd.get(), result);
      }
      DWORD code = 0;
      if (process && GetExitCodeProcess(process.get(), &code)) run.exitCode = code;
      break;
    }
    dispatchPendingMessages();
    if (!gotOutput) {
      HANDLE waitOn = process.get();
      MsgWaitForMultipleObjects(1, &waitOn, FALSE, PIPE_LOOK_MS, QS_ALLINPUT);
    }
  }
  return run;
}

}  // namespace

CapturedRun runCapturedWithExitCode(const Text& commandLine, const Text& prefix) {
  const Text systemDir = systemDirectory();
  return runLine(prefix.empty() ? interpreterPath(systemDir) : Text(),
                 capturedCommandLine(commandLine, prefix, systemDir));
}

CapturedRun runProgramWithExitCode(const Text& program, const Text& arguments) {
  return runLine(program, "\"" + program + "\" " + arguments);
}

}  // namespace proc
