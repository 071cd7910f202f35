// A program that holds one tool the way the converter does and then waits to
// be killed: toolholder CHILD_COMMAND_LINE starts the line in a ToolJob with
// its own standard handles, prints "pid=N" (the tool's id) or "failed", and
// sleeps.
#include <windows.h>

#include <string>

#include "proc/tool_job_win.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  proc::ProcessInfo created;
  proc::ToolJob tools;
  const bool started = tools.start("", argv[1], true, 0, nullptr, &startup, &created);
  const std::string said =
      started ? "pid=" + std::to_string(created.processId) + "\r\n" : std::string("failed\r\n");
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), said.data(), static_cast<DWORD>(said.size()), &written,
            nullptr);
  if (!started) return 1;
  Sleep(INFINITE);
  return 0;
}
