#include "job/made_entries.h"

#include <algorithm>

namespace job {

Text madeEntriesRecordText(const std::vector<MadeEntry>& entries) {
  Text record;
  for (const MadeEntry& e : entries) record += e.id + "|" + e.path + "\n";
  return record;
}

std::vector<MadeEntry> madeEntriesOfRecord(const Text& record) {
  std::vector<MadeEntry> entries;
  size_t start = 0;
  while (start < record.size()) {
    size_t end = record.find('\n', start);
    if (end == Text::npos) end = record.size();
    const Text line = record.substr(start, end - start);
    start = end + 1;
    // The id is hex and comes first, so the first '|' ends it whatever bytes
    // the path holds.
    const size_t bar = line.find('|');
    if (bar == Text::npos || bar == 0 || bar + 1 == line.size()) continue;
    entries.push_back({line.substr(bar + 1), line.substr(0, bar)});
  }
  return entries;
}

namespace {

// Removes path when what stands there is still the entry of that id.
enum class Removal { Gone, NotOurs, Stays };
Removal removeIfSame(System& sys, const MadeEntry& e, fs::EntryKind& kind) {
  const fs::EntryState found = sys.holdEntry(e.path);
  kind = found.kind;
  if (found.kind == fs::EntryKind::Absent) return Removal::Gone;
  if (found.id.empty() || found.id != e.id) {
    sys.releaseEntry(e.path);
    return Removal::NotOurs;
  }
  if (sys.removeEntry(e.path)) return Removal::Gone;
  return Removal::Stays;
}

}  // namespace

void MadeEntries::removeLeftovers() {
  std::vector<MadeEntry> recorded = sys_.recordedMadeEntries();
  std::vector<MadeEntry> stays;
  // Newest first: files before the folders made to hold them.
  for (auto e = recorded.rbegin(); e != recorded.rend(); ++e) {
    fs::EntryKind kind = fs::EntryKind::Absent;
    // A folder that holds something now holds someone's files: it is theirs.
    if (removeIfSame(sys_, *e, kind) == Removal::Stays && kind != fs::EntryKind::Folder) {
      stays.insert(stays.begin(), *e);
    }
  }
  leftovers_ = stays;
  if (stays.size() != recorded.size()) saveRecord();
}

bool MadeEntries::note(const Text& path) {
  if (noted(path)) return true;
  const fs::EntryState found = sys_.holdEntry(path);
  sys_.releaseEntry(path);
  if (found.kind == fs::EntryKind::Absent || found.id.empty()) return false;
  mine_.push_back({path, found.id});
  saveRecord();
  return true;
}

bool MadeEntries::noted(const Text& path) const {
  return std::any_of(mine_.begin(), mine_.end(),
                     [&path](const MadeEntry& e) { return text::equalsIgnoreCase(e.path, path); });
}

bool MadeEntries::move(const Text& path, const Text& newPath) {
  for (MadeEntry& e : mine_) {
    if (!text::equalsIgnoreCase(e.path, path)) continue;
    if (!sys_.moveEntry(e.path, newPath, e.id)) return false;
    e.path = newPath;
    saveRecord();
    return true;
  }
  return false;
}

void MadeEntries::forgetAll() {
  if (mine_.empty()) return;
  mine_.clear();
  saveRecord();
}

bool MadeEntries::remove(const Text& path) {
  for (auto e = mine_.begin(); e != mine_.end(); ++e) {
    if (!text::equalsIgnoreCase(e->path, path)) continue;
    fs::EntryKind kind = fs::EntryKind::Absent;
    if (removeIfSame(sys_, *e, kind) == Removal::Stays) return false;
    mine_.erase(e);
    saveRecord();
    return true;
  }
  return false;
}

void MadeEntries::removeAll() {
  if (mine_.empty()) return;
  // A folder that could not go holds something else now: not the run's to
  // remove later either; a busy file of its own stays for the next start.
  std::vector<MadeEntry> stays;
  for (auto e = mine_.rbegin(); e != mine_.rend(); ++e) {
    fs::EntryKind kind = fs::EntryKind::Absent;
    if (removeIfSame(sys_, *e, kind) == Removal::Stays && kind != fs::EntryKind::Folder) {
      stays.insert(stays.begin(), *e);
    }
  }
  mine_ = stays;
  saveRecord();
}

void MadeEntries::saveRecord() {
  std::vector<MadeEntry> all = leftovers_;
  all.insert(all.end(), mine_.begin(), mine_.end());
  sys_.recordMadeEntries(all);
}

}  // namespace job
