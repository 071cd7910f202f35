// libFuzzer target: the input is a hive file. It is opened, the key the job
// reads is looked up with every value it reads, and the whole tree is walked
// to a bounded depth (a key may list its own ancestor), every name and value
// read. The hive is an exact-size heap block, so a read past it is an
// AddressSanitizer report; the checks below abort on the rest.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/hive.h"

namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_hive: %s\n", what);
    std::abort();
  }
}

constexpr int WALK_DEPTH = 6;
constexpr int WALK_KEYS = 2000;

void walk(const hive::Hive& h, hive::Key key, int depth, int& keys) {
  if (depth > WALK_DEPTH || ++keys > WALK_KEYS) return;
  if (auto names = h.valueNames(key)) {
    for (const auto& name : *names) {
      auto v = h.value(key, name);
      if (v) require(v->data.size() <= hive::MAX_VALUE_BYTES, "value over the cap");
      auto s = h.stringValue(key, name);
      if (s) require(s->find('\0') == std::string::npos, "NUL inside a string");
    }
  }
  auto names = h.subkeyNames(key);
  if (!names) return;
  for (const auto& name : *names) {
    auto sub = h.subkey(key, name);
    // A listed name is found again unless an earlier sibling of the same
    // name (ignoring case) or a malformed sibling stands before it.
    if (sub) walk(h, *sub, depth + 1, keys);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto h = hive::Hive::open(std::string(reinterpret_cast<const char*>(data), size));
  if (!h) return 0;
  if (auto key = h->findKey("Microsoft\\Windows NT\\CurrentVersion")) {
    for (const char* name : {"ProductName", "EditionID", "CurrentBuildNumber", "CSDVersion"}) {
      h->stringValue(*key, name);
    }
    for (const char* name : {"CurrentMajorVersionNumber", "UBR"}) h->dwordValue(*key, name);
  }
  int keys = 0;
  walk(*h, h->root(), 0, keys);
  return 0;
}
