// Sizes: an image of 30 GiB used data (the VHD's maximum follows the host's
// free space), and an image larger than the host's free space.
#include <algorithm>

#include "e2e/driver_win.h"

namespace e2e {

namespace {

// The largest `maximum` (bytes) of the disks in the stand-ins' disk world.
int64_t largestMaximum(const Text& world) {
  const Text data = readWorld(world);
  int64_t largest = 0;
  for (size_t at = data.find("maximum="); at != Text::npos; at = data.find("maximum=", at + 1)) {
    if (at != 0 && data[at - 1] != '\n') continue;
    largest = std::max<int64_t>(largest, _strtoi64(data.c_str() + at + 8, nullptr, 10));
  }
  return largest;
}

}  // namespace

// An image that declares 30 GiB of used data: the VHD's maximum follows the
// host's free space, so Ghost finds a partition large enough.
int bigImageScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text world = a.at("world");
  const int64_t need = _strtoi64(a.at("need_bytes").c_str(), nullptr, 10);
  int64_t maximum = 0;
  bool probed = false;
  const auto onTick = [&](const ProgressView::State& s) {
    maximum = std::max(maximum, largestMaximum(world));
    if (!probed && s.stage == CAPTURING) {
      probed = true;
      // The shell reads the VHD file's size from Linux at this line.
      say("PROBE-VHD");
    }
  };
  Shots none;
  convertOnce(app, main, a.at("gho"), a.at("out"), "WIM", none, "big image", 20, onTick);
  check(maximum > need, "big image: the VHD's maximum during the job (" + std::to_string(maximum) +
                            " bytes) exceeds the image's used data (" + std::to_string(need) +
                            " bytes)");
  result("vhd_maximum_bytes", std::to_string(maximum));
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

// An image larger than the VHD host's free space is refused before the
// confirmation; nothing starts. Then a conversion that fits.
int hostFullScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text out = a.at("out");
  ToolWatch watch({}, 10);
  expectRefusal(app, main, a.at("big"), out,
                "存放缓存分区的Y:剩余空间不足,至少需要" + a.at("need_mb") + "MB！");
  const std::string started = startedBy(watch.stop(), app.pid());
  check(started.empty(), "host full: the program started no process:" + started);
  check(!exists(a.at("vhd")) && !diskAttached(a.at("world")), "host full: no VHD was made");
  check(!exists(out), "host full: no output");
  Shots none;
  convertOnce(app, main, a.at("gho"), out, "WIM", none, "host full, then a conversion that fits");
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

}  // namespace e2e
