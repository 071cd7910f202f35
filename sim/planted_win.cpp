// A planted program: what someone who can write to a folder the converter
// looks at would leave there under a system program's name (cmd.exe beside
// ghost2wim.exe, say). Run, it appends its command line to "<its own
// path>.ran" and exits 0, so a test sees whether anything ran it.
#include <string>

#include "sim/sim_win.h"

int main() {
  sim::requireWine("Planted");
  char self[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  std::string seen;
  const std::string marker = std::string(self) + ".ran";
  sim::readWholeFile(marker, &seen);
  return sim::writeWholeFile(marker, seen + GetCommandLineA() + "\r\n") ? 0 : 1;
}
