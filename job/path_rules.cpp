#include "job/path_rules.h"

#include <string>

namespace job {

bool safeForCommandLine(const Text& path) {
  // Inside double quotes cmd.exe takes & ^ ( ) and spaces literally, but it
  // still expands %NAME%, and a quote would end the argument.
  return text::find(path, "%") == -1 && text::find(path, "\"") == -1;
}

bool hasInvalidPathCharacter(const Text& path) {
  // Character-wise: a GBK trail byte may be 0x7C, '|'.
  for (const char* c : {"?", "*", "<", ">", "|"}) {
    if (text::find(path, c) != -1) return true;
  }
  return false;
}

Text temporaryWimPath(const Text& outputPath, const std::function<bool(const Text&)>& taken) {
  for (int n = 1;; ++n) {
    const Text candidate = outputPath + ".~" + std::to_string(n) + ".wim";
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace job
