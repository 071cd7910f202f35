// Folders and files the program makes for itself, and entries it finds in
// their place, handled through handles opened without following a link
// (FILE_FLAG_OPEN_REPARSE_POINT): a junction or symbolic link planted at a
// name is read, moved and deleted as what it is, never as its target.
// Paths are full ANSI paths ("C:\\LnyZEB").
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "util/handle_win.h"
#include "util/own_folder.h"

namespace fs {

// A security descriptor built from SDDL, given back by LocalFree.
using SecurityDescriptor = win::AutoLocalMemory<void>;
SecurityDescriptor securityDescriptorOf(const Text& sddl);
// Owner and DACL of a descriptor as SDDL; empty when it cannot be written.
Text sddlOf(PSECURITY_DESCRIPTOR descriptor);

// What stands at a path, held open: while held, nobody else can rename or
// delete it (the handle does not share deleting). Empty for an absent or
// unreadable entry.
class HeldEntry {
 public:
  HeldEntry() = default;
  HeldEntry(win::AutoHandle handle, Text path, EntryState state, uint32_t links)
      : handle_(std::move(handle)),
        path_(std::move(path)),
        state_(std::move(state)),
        links_(links) {}
  const Text& path() const { return path_; }
  const EntryState& state() const { return state_; }
  // More than one name for the same file: a hard link.
  uint32_t links() const { return links_; }
  HANDLE handle() const { return handle_.get(); }
  bool held() const { return handle_.valid(); }
  void release() { handle_.reset(); }

 private:
  friend bool moveEntry(HeldEntry&, const Text&);
  friend bool pinEntry(HeldEntry&);
  friend bool removeEntry(HeldEntry&);
  win::AutoHandle handle_;
  Text path_;
  EntryState state_;
  uint32_t links_ = 0;
  bool pinned_ = false;  // held without the right to delete it
};

// Opens what stands at path without following a link and reads its kind,
// owner and DACL and id. Absent and Unreadable entries are not held.
HeldEntry openEntry(const Text& path);

// The volume of path keeps access rights (FILE_PERSISTENT_ACLS: NTFS, not
// FAT, where a descriptor given is silently dropped).
bool volumeKeepsAccessRights(const Text& path);

// A new folder with the protected descriptor given at its creation, and the
// attributes (FILE_ATTRIBUTE_HIDDEN...), held. Not held when anything stands
// at path already, or on a volume that keeps no access rights (FAT), where
// no folder can be anyone's own.
HeldEntry createProtectedFolder(const Text& path, uint32_t attributes = 0);

// Renames the held entry; it stays held under newPath, which must be free.
bool moveEntry(HeldEntry& entry, const Text& newPath);

// Held for long: opened again with the right to read it but not to delete
// it, checked to be the same entry, and kept so. A handle that may delete
// would stop anyone who opens the entry without sharing deletion (a program
// given it as its current folder); this one stops only renames, deletions
// and writers that share no reading. False, and released, when it is not the
// same entry any more.
bool pinEntry(HeldEntry& entry);

// Deletes the held entry through its handle (a pinned one is opened again,
// and checked to be the same): a link as a link, a file, a folder only when
// it is empty. Released either way.
bool removeEntry(HeldEntry& entry);

// A file the program runs or hands to a tool: an old one of that name goes
// first (a link as a link), then it is created (CREATE_NEW), written, closed,
// opened again read-only sharing only reading, and its bytes checked against
// data. The returned handle keeps it so until it is closed: nobody can write,
// delete or rename it, while a program still starts from it and a tool can
// read it. Empty when it cannot be made so.
win::AutoHandle writeCheckedFile(const Text& path, const void* data, size_t size);

// A log, written anew or appended to, never through a link: a junction,
// symbolic or hard link found at path is removed as a link and the log made
// anew. False when it could not be opened or any write failed.
bool writeLog(const Text& path, const Text& bytes, bool append);

}  // namespace fs
