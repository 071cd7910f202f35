// The image's name, description and edition (the WIM's FLAGS), taken from the
// restored system's SOFTWARE hive. Everything read there is hostile: a value
// reaches a command line only through cleanImageText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/hive.h"
#include "util/text.h"

namespace job {

using text::Text;

// Caps on each cleaned value, in bytes.
constexpr size_t MAX_IMAGE_NAME = 96;
constexpr size_t MAX_IMAGE_DESCRIPTION = 192;
constexpr size_t MAX_IMAGE_FLAGS = 32;

// What the hive's Microsoft\Windows NT\CurrentVersion says, as stored.
struct WindowsFacts {
  Text productName;
  Text editionId;
  Text csdVersion;
  Text version;  // "10.0" from the major and minor numbers, else CurrentVersion
  Text build;    // CurrentBuildNumber, else CurrentBuild
  std::optional<uint32_t> ubr;
  bool x64 = false;
};

// nullopt when the hive has no such key or the key no ProductName.
// hasSysWow64: the restored system's Windows\SysWOW64 is a folder.
std::optional<WindowsFacts> windowsFactsOf(const hive::Hive& h, bool hasSysWow64);

// What ImageX gets, cleaned; an empty field means "not found": the fixed name,
// an empty description, no /flags.
struct ImageIdentity {
  Text name;
  Text description;
  Text flags;
};
ImageIdentity imageIdentityOf(const WindowsFacts& facts, const Text& ghoFileName);

// A value made safe for a quoted argument of cmd.exe and ImageX: kept are
// ASCII letters, digits, space and . , - _ + # : @ [ ], and whole GBK
// double-byte characters; everything else is dropped (quotes, %, ^, &, |,
// <, >, \, /, !, control characters, a lone byte). Runs of spaces become one,
// the ends are trimmed, and the result is cut to maxBytes on a character
// boundary.
Text cleanImageText(const Text& value, size_t maxBytes);
// An edition id: ASCII letters and digits only, cut to MAX_IMAGE_FLAGS.
Text cleanImageFlags(const Text& value);

// The line after the sizes report: "Windows 10 Pro, Professional, x64", or
// that no Windows was found.
Text editionReportText(const std::optional<WindowsFacts>& facts);

}  // namespace job
