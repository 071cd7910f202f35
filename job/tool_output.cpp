#include "job/tool_output.h"

#include <cstring>
#include <vector>

namespace job {

Text ghostPercentText(const Text& windowTitle) { return text::textBetween(windowTitle, "- ", "%"); }

Text imagexPercentText(const Text& captured) {
  // The last 15 bytes are cheap to look at; the last closed line next.
  const Text p = text::textBetween(text::right(captured, 15), "iB (", "%) done", 0, true);
  if (!p.empty()) return p;
  const Text line = text::lastClosedLine(captured);
  return text::replacePairs(text::textBetween(line, "[ ", "% ] Capturing", 0, true), {{" ", ""}});
}

Text dismPercentText(const Text& captured) {
  // Updates end with CR alone: the latest one is after the last '%'.
  const size_t percent = captured.rfind('%');
  if (percent == Text::npos) return Text();
  size_t start = percent;
  while (start > 0 && ((captured[start - 1] >= '0' && captured[start - 1] <= '9') ||
                       captured[start - 1] == '.')) {
    --start;
  }
  if (start == percent || start == 0) return Text();
  // Inside the bar only: "[==   10.0%   ]", the bracket on the same line.
  if (captured[start - 1] != ' ' && captured[start - 1] != '=' && captured[start - 1] != '[') {
    return Text();
  }
  const size_t lineStart = captured.find_last_of("\r\n", start - 1);
  const size_t bracket = captured.rfind('[', start - 1);
  if (bracket == Text::npos || (lineStart != Text::npos && bracket < lineStart)) return Text();
  return captured.substr(start, percent - start);
}

const char CAPTURE_EXIT_MARKER[] = "IMAGEX-EXIT-CODE=";

std::optional<int64_t> captureExitCode(const Text& captured) {
  const size_t markerLength = std::strlen(CAPTURE_EXIT_MARKER);
  // The echoed command may stand in the text too, unexpanded ("=%ERRORLEVEL%")
  // or expanded; only digits closed by a line end count, so a number still
  // arriving in pieces is not read early.
  size_t at = captured.rfind(CAPTURE_EXIT_MARKER);
  while (at != Text::npos) {
    size_t i = at + markerLength;
    const bool negative = i < captured.size() && captured[i] == '-';
    if (negative) ++i;
    const size_t digits = i;
    int64_t value = 0;
    while (i < captured.size() && captured[i] >= '0' && captured[i] <= '9' && i - digits < 11) {
      value = value * 10 + (captured[i] - '0');
      ++i;
    }
    if (i > digits && i < captured.size() && (captured[i] == '\r' || captured[i] == '\n')) {
      return negative ? -value : value;
    }
    if (at == 0) break;
    at = captured.rfind(CAPTURE_EXIT_MARKER, at - 1);
  }
  return std::nullopt;
}

std::optional<ListerLine> listerLineOf(const Text& listerOutput, const Text& root) {
  const Text flat = text::removeSpaces(text::replace(listerOutput, "\t", "|"));
  // The letter must stand in the letter field itself: a volume label reading
  // "J:" on another disk must not send Ghost to that disk.
  const Text letter = text::left(root, 1) + ":";
  for (const Text& line : text::split(flat, "\r\n")) {
    const std::vector<Text> fields = text::split(line, "|");
    if (fields.size() >= 2 && text::equalsIgnoreCase(fields[1], letter)) {
      return ListerLine{fields[0], fields.size() >= 7 ? fields[6] : Text()};
    }
  }
  return std::nullopt;
}

Text ghostTargetFromListing(const Text& listerOutput, const Text& root) {
  const std::optional<ListerLine> line = listerLineOf(listerOutput, root);
  return line ? line->target : Text();
}

uint32_t targetDiskNumber(const Text& target) {
  const size_t colon = target.find(':');
  if (colon == 0 || colon == Text::npos || colon > 2) return 0;
  uint32_t n = 0;
  for (size_t i = 0; i < colon; ++i) {
    if (target[i] < '0' || target[i] > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(target[i] - '0');
  }
  return n;
}

std::optional<uint32_t> physicalDriveNumber(const Text& path) {
  const Text head = "\\\\.\\PhysicalDrive";
  if (path.size() <= head.size() || path.size() > head.size() + 3 ||
      !text::equalsIgnoreCase(path.substr(0, head.size()), head)) {
    return std::nullopt;
  }
  uint32_t n = 0;
  for (size_t i = head.size(); i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(path[i] - '0');
  }
  return n;
}

}  // namespace job
