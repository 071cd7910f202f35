/*
 * Reads the Windows version facts from a SOFTWARE hive's CurrentVersion key and turns them into
 * the image name, description and flags passed to ImageX, plus a report line. windowsFactsOf
 * gathers the raw values; imageIdentityOf composes them and passes each through cleanImageText or
 * cleanImageFlags. editionReportText reuses the cleaned name and flags.
 */
#include "job/edition.h"

#include <string>

namespace job {
namespace {

constexpr const char* CURRENT_VERSION = "Microsoft\\Windows NT\\CurrentVersion";
// Windows 11 still calls itself Windows 10 in ProductName.
constexpr uint32_t FIRST_WINDOWS_11_BUILD = 22000;

bool keptAscii(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ':
    case '.':
    case ',':
    case '-':
    case '_':
    case '+':
    case '#':
    case ':':
    case '@':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

Text architectureOf(const WindowsFacts& f) { return f.x64 ? "x64" : "x86"; }

}  // namespace

std::optional<WindowsFacts> windowsFactsOf(const hive::Hive& h, bool hasSysWow64) {
  auto key = h.findKey(CURRENT_VERSION);
  if (!key) return std::nullopt;
  auto product = h.stringValue(*key, "ProductName");
  if (!product) return std::nullopt;
  WindowsFacts f;
  f.productName = *product;
  f.editionId = h.stringValue(*key, "EditionID").value_or("");
  f.csdVersion = h.stringValue(*key, "CSDVersion").value_or("");
  // The DWORD pair is preferred, and a missing minor counts as 0: major 10 with no minor gives
  // "10.0".
  if (auto major = h.dwordValue(*key, "CurrentMajorVersionNumber")) {
    f.version = std::to_string(*major) + "." +
                std::to_string(h.dwordValue(*key, "CurrentMinorVersionNumber").value_or(0));
  } else {
    f.version = h.stringValue(*key, "CurrentVersion").value_or("");
  }
  f.build = h.stringValue(*key, "CurrentBuildNumber").value_or("");
  if (f.build.empty()) f.build = h.stringValue(*key, "CurrentBuild").value_or("");
  f.ubr = h.dwordValue(*key, "UBR");
  f.x64 = hasSysWow64;
  return f;
}

Text cleanImageText(const Text& value, size_t maxBytes) {
  Text out;
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    // A lead byte 0x81–0xFE with a trail byte 0x40–0xFE other than 0x7F is kept as a whole pair. A
    // pair that no longer fits ends the output, so a character is never split. A lead byte without
    // a valid trail falls through and is dropped, and its next byte is then judged on its own.
    if (c >= 0x81 && c <= 0xFE && i + 1 < value.size()) {
      const auto trail = static_cast<unsigned char>(value[i + 1]);
      if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
        if (out.size() + 2 > maxBytes) break;
        out += value.substr(i, 2);
        ++i;
        continue;
      }
    }
    if (!keptAscii(c)) continue;
    // Drops a leading space and every space after another, so a run of spaces collapses to one.
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    if (out.size() + 1 > maxBytes) break;
    out += static_cast<char>(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Text cleanImageFlags(const Text& value) {
  Text out;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum && out.size() < MAX_IMAGE_FLAGS) out += ch;
  }
  return out;
}

ImageIdentity imageIdentityOf(const WindowsFacts& f, const Text& ghoFileName) {
  Text product = f.productName;
  const long build = text::integerFrom(f.build);
  // A build of 22000 or more relabels the product, e.g. "Windows 10 Pro" with build "22631"
  // becomes "Windows 11 Pro".
  if (build >= static_cast<long>(FIRST_WINDOWS_11_BUILD)) {
    product = text::replace(product, "Windows 10", "Windows 11", 1, 1);
  }
  if (!f.csdVersion.empty()) product += " " + f.csdVersion;
  ImageIdentity id;
  id.name = cleanImageText(product, MAX_IMAGE_NAME);
  // An empty cleaned name empties every field, so no description or flags are passed either.
  if (id.name.empty()) return ImageIdentity{};
  Text version = f.version;
  // For example, version "10.0", build "19045" and UBR 3803 give "10.0.19045.3803".
  if (!f.build.empty()) version += (version.empty() ? "" : ".") + f.build;
  if (f.ubr) version += "." + std::to_string(*f.ubr);
  Text description = product + " " + version + " " + architectureOf(f);
  if (!ghoFileName.empty()) description += " - " + ghoFileName;
  id.description = cleanImageText(description, MAX_IMAGE_DESCRIPTION);
  id.flags = cleanImageFlags(f.editionId);
  return id;
}

Text editionReportText(const std::optional<WindowsFacts>& f) {
  // The name is built with no GHO file name; the flags are cleaned again from editionId for this
  // line.
  const Text name = f ? imageIdentityOf(*f, "").name : Text();
  if (name.empty()) return "镜像版本:未找到Windows版本信息";
  Text line = "镜像版本:" + name;
  const Text flags = cleanImageFlags(f->editionId);
  if (!flags.empty()) line += ", " + flags;
  return line + ", " + architectureOf(*f);
}

}  // namespace job
