// The program's one-instance object, its pure parts: the descriptor it is
// made with, who holds it as its creation found it, and what a foreign
// holder is told. No Win32 here (one_instance_win.cpp makes the object), so
// they are tested natively.
//
// One copy per machine: a second one would write over the carried tools the
// first may be running, and its DiskPart would work on the first one's disk.
// A name any user may create first (the Global named mutex with the default
// descriptor) let a standard user keep the program from starting at all,
// and it then left without a word.
#pragma once

#include "util/text.h"

namespace app {

using text::Text;

// The descriptor of the one-instance mutex and of the private namespace it
// lives in: owned by the Administrators, full control for SYSTEM and the
// Administrators, nothing for anyone else. A standard user can neither open
// the object nor make one with this owner.
constexpr char INSTANCE_OBJECT_SDDL[] = "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";

constexpr char ADMINISTRATORS_SID[] = "S-1-5-32-544";
constexpr char LOCAL_SYSTEM_SID[] = "S-1-5-18";

// What creating the mutex under its name found.
enum class InstanceNameFound {
  Created,   // the name was free: this process holds the object now
  Existing,  // an object of that name existed and was opened
  Refused,   // one exists that cannot be opened: no access, or no mutex
  Failed,    // no object, for another reason
};

enum class InstanceHolder {
  Nobody,       // this process holds it now, or nothing could be made at all
  AnotherCopy,  // a copy of this program: owned by the Administrators or SYSTEM
  Foreign,      // someone else took the name first
};

// ownerSid: the existing object's owner as a SID string ("S-1-5-32-544"),
// empty when it could not be read.
InstanceHolder instanceHolder(InstanceNameFound found, const Text& ownerSid);

// What a windowed start is told while a copy converts from the command line.
constexpr char COMMAND_LINE_RUN_MESSAGE[] =
    "命令行转换正在进行,请等待它结束后再打开本程序！\r\n"
    "(关闭此提示不会影响正在进行的转换)";

// The refusal when the holder is foreign, naming its owner when known.
Text foreignInstanceMessage(const Text& ownerSid);

}  // namespace app
