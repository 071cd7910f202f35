// Figures, no goals enforced, for scripts/test.d/bench-e2e.sh: the program's
// own time in a conversion against the helpers' run times, and its CPU share
// and memory over a long one.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <memory>

#include "e2e/driver_win.h"

namespace e2e {

namespace {

double seconds100ns(const FILETIME& t) {
  return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

double cpuSeconds(HANDLE process) {
  FILETIME c, e, k, u;
  if (!GetProcessTimes(process, &c, &e, &k, &u)) return -1;
  return seconds100ns(k) + seconds100ns(u);
}

}  // namespace

int benchScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text gho = a.at("gho"), out = a.at("out");
  const Text mode = a.count("mode") ? a.at("mode") : "overhead";
  fillRequest(main, gho, out, "WIM");
  clickButton(main, 按钮3, "按钮3");
  const Box b = waitBox(app, 15000);
  const bool overhead = mode == "overhead";
  std::unique_ptr<ToolWatch> watch;
  if (overhead) {
    // Every process that starts; the helpers are told apart by name below.
    watch = std::make_unique<ToolWatch>(std::vector<std::string>{}, 5);
  }
  const double cpu0 = cpuSeconds(app.process());
  const int64_t t0 = fileTimeNow();
  say("BEGIN");
  if (!answerBox(b, CONFIRM, IDYES, "bench: confirmation")) return 1;
  HWND box = nullptr;
  // A light watch: a look for the box four times a second, nothing else.
  waitUntil([&] { return (box = app.box()) != nullptr || !app.running(); }, 600000,
            overhead ? 5 : 250);
  const int64_t t1 = fileTimeNow();
  const double cpu1 = cpuSeconds(app.process());
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  const bool haveMemory = GetProcessMemoryInfo(app.process(), &memory, sizeof memory) != FALSE;
  say("END");
  const double wall = (t1 - t0) / 1e7;
  if (!check(box != nullptr, "bench: the job ends with a message box")) return 1;
  const Text text = messageTextOf(box);
  check(startsWith(text, DONE), "bench: the job succeeded: " + shown(text));
  result("mode", mode);
  result("wall_s", number(wall));
  if (overhead) {
    double tools = 0;
    std::string list;
    const std::vector<std::string> helpers = {"DiskPart.exe", "wqdir.exe", "Zeb32.exe",
                                              "WqImagex.EXE"};
    say("processes started during the conversion (seconds from the Yes click):");
    const std::vector<ToolRun> runs = watch->stop();
    // How long the program took to notice that ImageX had ended: from its
    // end to the next process the program started (the detach's cmd.exe).
    int64_t imagexEnd = 0, next = 0;
    for (const ToolRun& r : runs) {
      if (imagexEnd == 0 && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, r.name.c_str(), -1,
                                           "WqImagex.EXE", -1) == CSTR_EQUAL) {
        imagexEnd = r.endedAt;
      } else if (imagexEnd != 0 && next == 0 && r.startedAt >= imagexEnd) {
        next = r.startedAt;
      }
    }
    if (imagexEnd != 0 && next != 0) {
      result("imagex_end_noticed_after_s", number((next - imagexEnd) / 1e7));
    }
    for (const ToolRun& r : runs) {
      const double from = (r.startedAt - t0) / 1e7, to = r.endedAt ? (r.endedAt - t0) / 1e7 : -1;
      say("  %-14s %7.3f .. %7.3f  (%.3f s)", r.name.c_str(), from, to, r.seconds());
      if (std::none_of(helpers.begin(), helpers.end(), [&](const std::string& h) {
            return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, h.c_str(), -1, r.name.c_str(),
                                  -1) == CSTR_EQUAL;
          })) {
        continue;
      }
      tools += r.seconds();
      list += (list.empty() ? "" : " ") + r.name + "=" + number(r.seconds());
    }
    result("tools_s", number(tools));
    result("tools", list);
    result("overhead_s", number(wall - tools));
    say("conversion wall %.3f s, tools %.3f s (%s), overhead %.3f s", wall, tools, list.c_str(),
        wall - tools);
    if (imagexEnd != 0 && next != 0) {
      say("the next process after ImageX's end started %.3f s later", (next - imagexEnd) / 1e7);
    }
  } else {
    const double share = 100.0 * (cpu1 - cpu0) / wall;
    result("cpu_s", number(cpu1 - cpu0));
    result("cpu_share_pct", number(share, 2));
    say("conversion wall %.3f s, ghost2wim CPU %.3f s = %.2f%% of wall", wall, cpu1 - cpu0, share);
    if (haveMemory) {
      result("peak_working_set_kib", std::to_string(memory.PeakWorkingSetSize / 1024));
      say("ghost2wim peak working set %lu KiB",
          static_cast<unsigned long>(memory.PeakWorkingSetSize / 1024));
    }
  }
  pressBoxButton(box, IDOK);
  waitUntil([&] { return app.main() != nullptr; }, 60000);
  if (!main.locate(app.main())) return 1;
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

}  // namespace e2e
