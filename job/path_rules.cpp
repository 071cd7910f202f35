#include "job/path_rules.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "util/text_code.h"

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

Text uncarriedCharacter(const Text& path) {
  for (size_t i = 0; i < path.size();) {
    const text::TextPiece p = text::pieceAt(path, i);
    if (p.fourByte && p.codePoint == 0xFFFD) return path.substr(i, p.size);
    i += p.size;
  }
  return Text();
}

Text runFilePath(const Text& outputPath, const Text& runTag, const Text& extension,
                 const std::function<bool(const Text&)>& taken) {
  for (int n = 1; n <= RUN_FILE_TRIES; ++n) {
    const Text candidate =
        outputPath + ".~" + runTag + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
    if (!taken(candidate)) return candidate;
  }
  return Text();
}

Text runTagOf(uint32_t a, uint32_t b) {
  // Mixed so that neither number alone shows through.
  uint32_t x = a * 2654435761u ^ b;
  x ^= x >> 16;
  static const char HEX[] = "0123456789abcdef";
  Text tag(RUN_TAG_LENGTH, '0');
  for (size_t i = RUN_TAG_LENGTH; i-- > 0; x >>= 4) tag[i] = HEX[x & 15];
  return tag;
}

Text pathNameFault(const Text& path) {
  // Names by characters: a GBK trail byte can be 0x5C.
  std::vector<Text> names(1);
  for (size_t i = 0; i < path.size();) {
    const size_t n = static_cast<unsigned char>(path[i]) >= 0x80 ? 2 : 1;
    if (n == 1 && path[i] == '\\') {
      names.emplace_back();
    } else {
      names.back() += path.substr(i, n);
    }
    i += n;
  }
  // "C:\a", "\\server\share\a", "\a": the drive, the share or the root
  // leads; a relative path starts with a name.
  size_t first = 0;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    first = 4;
  } else if (!path.empty() && path[0] == '\\') {
    first = 1;
  } else if (path.size() >= 2 && path[1] == ':') {
    first = 1;
  }
  for (size_t k = first; k < names.size(); ++k) {
    const Text& name = names[k];
    if (name.empty()) return "有空的名称";
    if (name == "." || name == "..") continue;  // resolved with the full path
    const char last = name.back();
    if (last == ' ' || last == '.') return "的名称\"" + name + "\"不能以空格或点结尾";
    const Text base = text::upper(name.substr(0, name.find('.')));
    static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    bool device = std::find(std::begin(DEVICES), std::end(DEVICES), base) != std::end(DEVICES);
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        base[3] >= '1' && base[3] <= '9')
      device = true;
    if (device) return "的名称\"" + name + "\"是设备名,不能使用";
  }
  return Text();
}

}  // namespace job
