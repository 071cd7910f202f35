// What a run makes outside its own protected folders (the tools' files beside
// the output, the output's folders): known by identity (volume serial and
// file index), recorded as soon as it exists, in a record only
// administrators can write, so that a failed, cancelled or killed run removes
// only what it made, never a file that merely has one of its names.
#pragma once

#include <vector>

#include "job/system.h"

namespace job {

// The record as it is kept: one "id|path" line per entry ('|' and control
// characters never stand in a Windows path).
Text madeEntriesRecordText(const std::vector<MadeEntry>& entries);
std::vector<MadeEntry> madeEntriesOfRecord(const Text& record);

class MadeEntries {
 public:
  explicit MadeEntries(System& system) : sys_(system) {}

  // A killed run's entries, from the record: each removed where its identity
  // still matches (a folder only when empty); those removed or no longer the
  // run's leave the record, one still there but busy stays for the next start.
  void removeLeftovers();
  // Takes path's identity now, when something stands there, and records it.
  // False when nothing (or nothing readable) stands at path.
  bool note(const Text& path);
  bool noted(const Text& path) const;
  // Renames a noted file to newPath, which must be free: never replaces.
  // The file stays noted under newPath.
  bool move(const Text& path, const Text& newPath);
  // Removes one noted entry if its identity still matches; false when it
  // stays (busy, or not noted).
  bool remove(const Text& path);
  // No longer the run's to remove (the finished output, the folders holding it).
  void forgetAll();
  // Removes every noted entry whose identity still matches, newest first,
  // folders only when empty; what could not be removed stays recorded.
  void removeAll();

 private:
  void saveRecord();
  System& sys_;
  std::vector<MadeEntry> mine_;
  std::vector<MadeEntry> leftovers_;  // an earlier run's, still recorded
};

}  // namespace job
