// The command line's cases run ghost2wim.exe themselves (e2e/cases/cli.sh);
// the driver only holds the stand-ins' disk world for them.
#include "e2e/driver_win.h"

namespace e2e {

// Holds the stand-ins' disk world until the file `release` exists: a
// conversion started meanwhile waits at its first tool for as long as the
// case needs, instead of racing its pace. Prints HELD once it holds it.
int holdDiskWorldScenario(const Args& a) {
  const Text release = a.at("release");
  WorldHold world;
  if (!check(world.take(60000), "hold: the disk world is held")) return 1;
  say("HELD");
  check(waitUntil([&] { return exists(release); }, 240000, 50),
        "hold: told to let the disk world go");
  return 0;
}

}  // namespace e2e
