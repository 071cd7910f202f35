// Folders of the program's own: the descriptor they are made with, and what
// an existing entry in their place is taken for. The program runs elevated;
// a folder that anyone else can change may hold, by the time a tool runs, a
// DLL the tool loads, a swapped tool or a swapped DiskPart script.
#pragma once

#include <vector>

#include "util/text.h"

namespace fs {

using text::Text;

// Made with it (SDDL): owner Administrators, full control for SYSTEM and
// Administrators passed on to every file and folder inside, nothing from the
// parent, nothing for anyone else. A folder an administrator makes in a
// drive's root otherwise inherits "Authenticated Users: Modify".
Text protectedFolderSddl();

// An access control entry as SDDL writes it: (type;flags;rights;;;trustee).
struct AccessEntry {
  Text type;                // "A" allow, "D" deny...
  std::vector<Text> flags;  // two letters each: OI, CI, IO, NP, ID...
  Text rights;              // "FA", "0x1f01ff"...
  Text trustee;             // "SY", "BA", "S-1-5-21-..."
};
struct Descriptor {
  bool valid = false;
  Text owner;
  bool hasDacl = false;        // "D:" present (a missing or null DACL lets everyone in)
  bool daclProtected = false;  // "P": nothing inherited from the parent
  std::vector<AccessEntry> entries;
};
// The owner and DACL parts of an SDDL text, well-known SIDs in their short
// form (S-1-5-18 is SY, S-1-5-32-544 is BA). Not valid when it cannot be read.
Descriptor descriptorOf(const Text& sddl);

// The descriptor protectedFolderSddl gives: owned by Administrators or SYSTEM,
// protected, full control for both, inherited by files and folders inside,
// and no entry for anyone else, none inherited.
bool isProtectedDescriptor(const Text& sddl);

// What stands at a path, read without following a link.
enum class EntryKind {
  Absent,
  Folder,
  File,
  Link,        // a reparse point: junction, symbolic link, mount point
  Unreadable,  // something is there, but it could not be opened
};
struct EntryState {
  EntryKind kind = EntryKind::Absent;
  Text descriptor;  // owner and DACL as SDDL; empty when they could not be read
  Text id;          // volume serial and file index, hex; empty when unknown
};

// The work folder, from what stands at its path.
enum class WorkFolderStep {
  Create,      // nothing there: made with the protected descriptor
  Trust,       // a real folder carrying the protected descriptor
  MoveAside,   // anyone else's folder or file: renamed, never emptied in place
  RemoveLink,  // a link goes as a link; its target is never touched
  Refuse,      // nothing can be done with it
};
WorkFolderStep workFolderStep(const EntryState& state);

// A folder made by the program for its VHD: a real folder that carries the
// protected descriptor, or whose id a run recorded when it made it (kept
// where only administrators can write). The id is what the program knows a
// folder by on a system that keeps no descriptors.
bool isOwnFolder(const EntryState& state, const std::vector<Text>& recordedIds);

// The name an entry is moved aside to: "C:\\LnyZEB" and 2 give
// "C:\\LnyZEB.old2".
Text asideNameOf(const Text& path, int number);

}  // namespace fs
