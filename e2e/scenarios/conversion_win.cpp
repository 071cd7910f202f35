// Conversions through the windows: one job (WIM; ESD exported by DISM, or
// written by ImageX alone under Windows 7's DISM; paths with cmd.exe's own
// characters; screenshots), and two jobs in one run.
#include <cstdio>
#include <cstdlib>

#include "e2e/driver_win.h"

namespace e2e {

int convertScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  Shots shots;
  if (a.count("shots")) shots.dir = a.at("shots");
  const Text fmt = a.count("fmt") ? a.at("fmt") : "WIM";
  const JobSeen seen = convertOnce(app, main, a.at("gho"), a.at("out"), fmt, shots, fmt);
  // With a restore of some seconds the percentage must have shown.
  const char* pace = std::getenv("G2W_SIM_PACE_MS");
  if (pace && std::atoi(pace) >= 2000) {
    check(seen.lastRestorePercent > 0, "the restore's percentage was shown (last " +
                                           std::to_string(seen.lastRestorePercent) + "%)");
  }
  const char* dismPace = std::getenv("G2W_SIM_DISM_PACE_MS");
  if (exportsEsd(fmt) && dismPace && std::atoi(dismPace) >= 2000) {
    check(seen.exportPercents > 0, "the export's percentage was shown (" +
                                       std::to_string(seen.exportPercents) + " seen, last " +
                                       number(seen.lastExportTenths / 10.0, 1) + "%)");
  }
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

namespace {

std::string codePoint(int code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(code));
  return buffer;
}

}  // namespace

int twiceScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text gho = a.at("gho"), out = a.at("out"), out2 = a.at("out2");
  Shots none;
  const JobSeen first = convertOnce(app, main, gho, out, "WIM", none, "first job");
  // The same output again: it exists now.
  expectRefusal(app, main, gho, out, OUTPUT_EXISTS);
  const JobSeen second = convertOnce(app, main, gho, out2, "ESD", none, "second job", 5);
  const int end1 = clockSeconds(first.atBox.clock);
  // Each job's clock starts over: the second window's first tick shows 1 s.
  int firstTick = -1;
  for (const Text& c : second.clocks.values()) {
    const int v = clockSeconds(c);
    if (v > 0) {
      firstTick = v;
      break;
    }
  }
  check(end1 > 0 && firstTick == 1, "the second job's clock starts over (first job " +
                                        std::to_string(end1) + " s, then " +
                                        std::to_string(firstTick) + " s)");
  // The spinner starts again at its first frame (allowing a few frames
  // between the window's appearance and the first look).
  check(second.firstSpinnerCode >= 0xE052 && second.firstSpinnerCode <= 0xE052 + 20,
        "the second spinner starts at its first frames (first seen " +
            codePoint(second.firstSpinnerCode) + ")");
  result("first_clock_end", std::to_string(end1));
  result("second_clock_first", std::to_string(firstTick));
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

}  // namespace e2e
