// The main window's creation step: redirection off, the work directory and tool
// paths, the carried tools written out, and the environment checks.
#pragma once

#include <vector>

#include "job/environment.h"

namespace app {

using text::Text;

// GetSystemDirectoryA as reported (no trailing backslash added).
Text systemDirectoryReported();
Text systemDriveRoot();
std::vector<Text> fixedDrives();
// Free to this user, in KiB; -1 when it cannot be read.
int64_t driveFreeKiB(const Text& drive);
Text fileVersionText(const Text& path);
bool isSupportedSystem(const Text& root);
Text vhdHostDrive();

// The work folder made the program's own (trusted only with the protected
// descriptor; anything else in its place moved aside, a link removed as a
// link) and the carried Ghost and ImageX written into it, checked and held
// read-only until the process ends. Called again, it starts over. Returns
// the refusal message, or the empty text.
Text prepareWorkFolder(job::JobState& s);

// Steps 1 and 3 to 7 of the creation step (the button images are the main
// window's own). Returns the refusal message, or the empty text when the
// program may go on.
Text prepareAndCheckEnvironment();

// The fatal path: the message (title "提示", error icon, task-modal, no owner),
// then the end of the process with exit code 0.
[[noreturn]] void refuseToRun(const Text& message);

}  // namespace app
