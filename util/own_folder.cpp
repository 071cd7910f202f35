#include "util/own_folder.h"

#include <algorithm>
#include <string>

namespace fs {

Text protectedFolderSddl() { return "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"; }

namespace {

Text shortSid(const Text& sid) {
  if (sid == "S-1-5-18") return "SY";
  if (sid == "S-1-5-32-544") return "BA";
  return sid;
}

// FILE_ALL_ACCESS, as some systems print it.
Text shortRights(const Text& rights) {
  return text::equalsIgnoreCase(rights, "0x1f01ff") ? Text("FA") : rights;
}

bool isPartStart(const Text& t, size_t i) {
  return i + 1 < t.size() && t[i + 1] == ':' &&
         (t[i] == 'O' || t[i] == 'G' || t[i] == 'D' || t[i] == 'S');
}

bool readEntry(const Text& inside, AccessEntry& e) {
  const std::vector<Text> fields = text::split(inside, ";");
  if (fields.size() != 6 || fields[0].empty() || fields[5].empty()) return false;
  if (fields[1].size() % 2 != 0) return false;
  e.type = fields[0];
  for (size_t i = 0; i < fields[1].size(); i += 2) e.flags.push_back(fields[1].substr(i, 2));
  e.rights = shortRights(fields[2]);
  e.trustee = shortSid(fields[5]);
  return true;
}

bool readDacl(const Text& value, Descriptor& d) {
  size_t i = 0;
  while (i < value.size() && value[i] != '(') {
    if (value.compare(i, 17, "NO_ACCESS_CONTROL") == 0) {
      i += 17;
      d.hasDacl = false;
      return i == value.size();
    }
    if (value[i] == 'P') {
      d.daclProtected = true;
      i += 1;
    } else if (value.compare(i, 2, "AI") == 0 || value.compare(i, 2, "AR") == 0) {
      i += 2;
    } else {
      return false;
    }
  }
  d.hasDacl = true;
  while (i < value.size()) {
    if (value[i] != '(') return false;
    const size_t close = value.find(')', i);
    if (close == Text::npos) return false;
    AccessEntry e;
    if (!readEntry(value.substr(i + 1, close - i - 1), e)) return false;
    d.entries.push_back(e);
    i = close + 1;
  }
  return true;
}

}  // namespace

Descriptor descriptorOf(const Text& sddl) {
  Descriptor d;
  size_t i = 0;
  while (i < sddl.size()) {
    if (!isPartStart(sddl, i)) return Descriptor();
    const char part = sddl[i];
    size_t end = i + 2;
    int depth = 0;
    while (end < sddl.size() && (depth > 0 || !isPartStart(sddl, end))) {
      if (sddl[end] == '(') ++depth;
      if (sddl[end] == ')') --depth;
      ++end;
    }
    const Text value = sddl.substr(i + 2, end - i - 2);
    if (part == 'O') {
      if (value.empty()) return Descriptor();
      d.owner = shortSid(value);
    } else if (part == 'D') {
      if (!readDacl(value, d)) return Descriptor();
    }
    i = end;
  }
  d.valid = !sddl.empty();
  return d;
}

bool isProtectedDescriptor(const Text& sddl) {
  const Descriptor d = descriptorOf(sddl);
  if (!d.valid || (d.owner != "SY" && d.owner != "BA") || !d.hasDacl || !d.daclProtected) {
    return false;
  }
  bool system = false, administrators = false;
  for (const AccessEntry& e : d.entries) {
    std::vector<Text> flags = e.flags;
    std::sort(flags.begin(), flags.end());
    if (e.type != "A" || flags != std::vector<Text>{"CI", "OI"} || e.rights != "FA") return false;
    if (e.trustee == "SY") {
      system = true;
    } else if (e.trustee == "BA") {
      administrators = true;
    } else {
      return false;
    }
  }
  return system && administrators;
}

WorkFolderStep workFolderStep(const EntryState& state) {
  switch (state.kind) {
    case EntryKind::Absent:
      return WorkFolderStep::Create;
    case EntryKind::Folder:
      return isProtectedDescriptor(state.descriptor) ? WorkFolderStep::Trust
                                                     : WorkFolderStep::MoveAside;
    case EntryKind::File:
      return WorkFolderStep::MoveAside;
    case EntryKind::Link:
      return WorkFolderStep::RemoveLink;
    case EntryKind::Unreadable:
      return WorkFolderStep::Refuse;
  }
  return WorkFolderStep::Refuse;
}

bool isOwnFolder(const EntryState& state, const std::vector<Text>& recordedIds) {
  if (state.kind != EntryKind::Folder) return false;
  if (isProtectedDescriptor(state.descriptor)) return true;
  return !state.id.empty() &&
         std::find(recordedIds.begin(), recordedIds.end(), state.id) != recordedIds.end();
}

Text asideNameOf(const Text& path, int number) {
  Text bare = path;
  while (bare.size() > 3 && bare.back() == '\\') bare.pop_back();
  return bare + ".old" + std::to_string(number);
}

}  // namespace fs
