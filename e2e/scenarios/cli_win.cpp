// The command line's cases run ghost2wim.exe themselves (e2e/cases/cli.sh);
// the driver only holds the stand-ins' disk world for them.
#include "e2e/driver_win.h"

namespace e2e {

// Holds the disk world's mutex (the stand-ins' DiskPart, Ghost and lister
// take it before they act) until the file `release` exists: a conversion
// started meanwhile waits at its first tool for as long as the case needs,
// instead of racing its pace. Prints HELD once it holds it.
int holdDiskWorldScenario(const Args& a) {
  const Text release = a.at("release");
  win::AutoHandle mutex(CreateMutexA(nullptr, FALSE, "g2w-sim-disk-world"));
  if (!check(mutex.valid(), "hold: the disk world's mutex opens")) return 1;
  // An owner that was killed leaves it abandoned, and then it is ours.
  const DWORD got = WaitForSingleObject(mutex.get(), 60000);
  if (!check(got == WAIT_OBJECT_0 || got == WAIT_ABANDONED, "hold: the disk world is held")) {
    return 1;
  }
  say("HELD");
  check(waitUntil([&] { return exists(release); }, 240000, 50),
        "hold: told to let the disk world go");
  ReleaseMutex(mutex.get());
  return 0;
}

}  // namespace e2e
