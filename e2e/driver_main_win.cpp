// e2e_driver SCENARIO key=value...: starts ghost2wim.exe and uses it as a
// person would, through its windows only: it types the paths, picks the
// format, clicks the image buttons with real mouse input, answers the message
// boxes and reads every text the program shows. Each check prints a line
// ("ok ..." or "FAIL ..."); the exit code is the number of failed checks
// (capped at 100), 0 when all held.
//
// Scenarios (keys in brackets are optional), by the file under e2e/scenarios/
// that holds them:
// conversion_win.cpp
//   convert      app gho out fmt=WIM|ESD [shots] [results]   one conversion
//   twice        app gho out out2 [results]                   two jobs in one run
// append_win.cpp
//   append-window app gho out [results]                     an output that exists: the
//                                                             question, No, then Yes appends
// failure_win.cpp
//   ghost-fail   app gho out                                  Ghost refuses the image
//   imagex-fail  app gho out [block=1]                        ImageX fails
//   failure      app gho out kind [log] [clear] [leftover]   a job fails (kinds in
//                                                             FAILURE_CASES), then one works
// refusal_win.cpp
//   refusals     app gho dir                                  the start button's refusals
//   output-paths app gho dir out                              output paths refused, then a job
//   startup-refusal app                                       no DiskPart: no start
// cancel_win.cpp
//   cancel       app gho out kind vhd world                   a close request mid-job
//                (kinds in CANCEL_CASES): Yes, then a job; or No
//   killed       app gho out out2 kind vhd world              the program killed mid-job
//                (killed-restore, killed-capture), started again, a job
//   second-instance app gho out workdir                       a second start mid-job
//   start-during-cli app                                      a windowed start while the
//                                                             command line converts
// size_win.cpp
//   big-image    app gho out world need_bytes                 an image of 30 GiB used data
//   host-full    app big need_mb gho out vhd world            an image larger than Y:'s space
// keyboard_win.cpp
//   keyboard     app gho out                                  a conversion with keys only
// cli_win.cpp
//   hold-disk-world release                                   holds the stand-ins' disk world
//                                                             until the file release exists
// bench_win.cpp
//   bench        app gho out [mode] [results]                 timing and CPU figures
// codepage_win.cpp
//   code-page    app [window=1] [shots] [results]             the code pages; the main
//                                                             window's picture and texts
// Any scenario takes dism=6.1: the prefix's DISM is Windows 7's, so an .esd
// is asked for with the warning and written by ImageX alone (LZX); otherwise
// an .esd is captured into a temporary WIM and exported by DISM.
// Paths are Windows paths in the ANSI code page. results names a file that
// gets key=value lines (UTF-8) for the shell around the driver.
#include <map>
#include <stdexcept>
#include <string>

#include "e2e/driver_win.h"

int main(int argc, char** argv) {
  using namespace e2e;
  if (argc < 2) {
    say("usage: e2e_driver SCENARIO key=value...");
    return 2;
  }
  const std::string scenario = argv[1];
  Args args;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      say("bad argument: %s", arg.c_str());
      return 2;
    }
    args[arg.substr(0, eq)] = arg.substr(eq + 1);
  }
  // Which DISM the prefix has; every scenario's .esd follows it.
  if (args.count("dism")) {
    if (args.at("dism") != "6.1" && args.at("dism") != "10") {
      say("dism must be 6.1 or 10");
      return 2;
    }
    setOldDism(args.at("dism") == "6.1");
  }
  const std::map<std::string, int (*)(const Args&)> scenarios = {
      {"convert", convertScenario},
      {"keyboard", keyboardScenario},
      {"ghost-fail", ghostFailScenario},
      {"imagex-fail", imagexFailScenario},
      {"failure", failureScenario},
      {"output-paths", outputPathsScenario},
      {"refusals", refusalsScenario},
      {"startup-refusal", startupRefusalScenario},
      {"twice", twiceScenario},
      {"append-window", appendWindowScenario},
      {"bench", benchScenario},
      {"cancel", cancelScenario},
      {"killed", killedScenario},
      {"second-instance", secondInstanceScenario},
      {"start-during-cli", startDuringCommandLineScenario},
      {"big-image", bigImageScenario},
      {"host-full", hostFullScenario},
      {"hold-disk-world", holdDiskWorldScenario},
      {"code-page", codePageScenario},
  };
  auto it = scenarios.find(scenario);
  if (it == scenarios.end()) {
    say("unknown scenario %s", scenario.c_str());
    return 2;
  }
  try {
    it->second(args);
  } catch (const std::out_of_range&) {
    say("a required argument is missing");
    return 2;
  }
  writeResults(args.count("results") ? args.at("results") : Text());
  say("checks: %d ok, %d failed", passCount(), failureCount());
  return failureCount() > 100 ? 100 : failureCount();
}
