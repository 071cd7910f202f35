#include "util/redirection_win.h"

#include "util/late_bound_win.h"

namespace win {

RedirectionOff::RedirectionOff()
    : RedirectionOff(kernel32Export<Disable>("Wow64DisableWow64FsRedirection"),
                     kernel32Export<Revert>("Wow64RevertWow64FsRedirection")) {}

RedirectionOff::RedirectionOff(Disable disable, Revert revert) : revert_(revert) {
  // Without a way back it is never turned off.
  if (disable && revert) off_ = disable(&old_) != FALSE;
}

RedirectionOff::~RedirectionOff() {
  if (off_) revert_(old_);
}

}  // namespace win
