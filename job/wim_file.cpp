/*
 * Reads a WIM file's fixed header and its XML resource, and decides whether an image may be
 * appended and whether an append came out right. loadWimHeader checks the header bytes against the
 * file size and yields where the UTF-16LE XML lies. wimImagesOfXml turns those bytes into
 * characters and parses them with XmlReader into an XmlNode tree. It then reads each IMAGE element
 * through a converter to Text that the caller supplies. appendRefusal, appendRoomRefusal and
 * uniqueImageName judge format, space and name beforehand; appendResultFault compares headers and
 * image lists from before and after.
 */
#include "job/wim_file.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace job {

namespace {

// element fails above depth 32, so nesting is limited to 33 levels and recursion on deeply nested
// input stays shallow.
constexpr int MAX_XML_DEPTH = 32;

// A solid file is SolidLzms only with the LZMS bit, else Other. Otherwise exactly one kind bit
// must go with the compression flag: COMPRESSION|LZX gives Lzx, while COMPRESSION alone or
// LZX|LZMS gives Other.
WimCompression compressionOf(uint32_t version, uint32_t flags) {
  if (version == WIM_VERSION_SOLID) {
    return (flags & WIM_FLAG_LZMS) ? WimCompression::SolidLzms : WimCompression::Other;
  }
  if (!(flags & WIM_FLAG_COMPRESSION)) return WimCompression::None;
  const uint32_t kind = flags & (WIM_FLAG_XPRESS | WIM_FLAG_LZX | WIM_FLAG_LZMS);
  if (kind == WIM_FLAG_LZX) return WimCompression::Lzx;
  if (kind == WIM_FLAG_XPRESS) return WimCompression::Xpress;
  return WimCompression::Other;
}

// text is the element's own character data, gathered from the gaps between its children and
// decoded, so a container's text holds the whitespace between child tags. Attributes keep source
// order and duplicates.
struct XmlNode {
  std::u16string name;
  std::vector<std::pair<std::u16string, std::u16string>> attributes;
  std::u16string text;
  std::vector<XmlNode> children;
};

// A small reader for the XML WIM tools write: elements, attributes, text,
// comments and processing instructions; no DTD, no CDATA.
class XmlReader {
 public:
  // Only a reference is held: the string must outlive the reader.
  explicit XmlReader(const std::u16string& s) : s_(s) {}

  std::optional<XmlNode> document() {
    skipMisc();
    XmlNode root;
    if (!element(root, 0)) return std::nullopt;
    skipMisc();
    // Some writers end the resource with NULs.
    while (pos_ < s_.size() && s_[pos_] == 0) ++pos_;
    // Anything left after the root, other than spaces, comments, processing instructions and
    // trailing NULs, rejects the document.
    if (pos_ != s_.size()) return std::nullopt;
    return root;
  }

 private:
  bool at(const char* t) const {
    const size_t n = std::strlen(t);
    if (s_.size() - pos_ < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (s_[pos_ + i] != static_cast<char16_t>(t[i])) return false;
    }
    return true;
  }
  static bool space(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void skipSpaces() {
    while (pos_ < s_.size() && space(s_[pos_])) ++pos_;
  }
  // On no match pos_ stops at the end and false is returned, so an unterminated comment or
  // instruction is reported to the caller.
  bool skipPast(const char* end) {
    while (pos_ < s_.size() && !at(end)) ++pos_;
    if (pos_ >= s_.size()) return false;
    pos_ += std::strlen(end);
    return true;
  }
  // Spaces, comments and processing instructions outside the root.
  void skipMisc() {
    for (;;) {
      skipSpaces();
      if (at("<?")) {
        if (!skipPast("?>")) return;
      } else if (at("<!--")) {
        if (!skipPast("-->")) return;
      } else {
        return;
      }
    }
  }
  // May return empty, e.g. right before '>' or '='; each caller treats an empty name as a parse
  // failure.
  std::u16string name() {
    const size_t start = pos_;
    while (pos_ < s_.size() && !space(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/' &&
           s_[pos_] != '=' && s_[pos_] != '<') {
      ++pos_;
    }
    return s_.substr(start, pos_ - start);
  }
  // Only the five named entities are known; any other '&', numeric references included, fails
  // decoding and so the whole parse. Example: "a&amp;b" matches "amp;" at i=1, appends '&' and
  // moves i to 5, and the loop's increment lands on 'b'.
  static bool decode(const std::u16string& raw, std::u16string& out) {
    static const struct {
      const char* entity;
      char16_t c;
    } ENTITIES[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      bool known = false;
      for (const auto& e : ENTITIES) {
        const size_t n = std::strlen(e.entity);
        if (raw.size() - i - 1 < n) continue;
        bool same = true;
        for (size_t k = 0; k < n && same; ++k) {
          same = raw[i + 1 + k] == static_cast<char16_t>(e.entity[k]);
        }
        if (!same) continue;
        out += e.c;
        i += n;
        known = true;
        break;
      }
      if (!known) return false;
    }
    return true;
  }
  // After the name come attributes until "/>" (done, no text) or ">". Each attribute needs '=' and
  // a single- or double-quoted value ending at the next matching quote. Content then runs to the
  // closing tag, recursing into children and skipping comments and instructions; raw text is
  // decoded once at the end.
  bool element(XmlNode& node, int depth) {
    if (depth > MAX_XML_DEPTH || !at("<")) return false;
    ++pos_;
    node.name = name();
    if (node.name.empty()) return false;
    for (;;) {
      skipSpaces();
      if (pos_ >= s_.size()) return false;
      if (at("/>")) {
        pos_ += 2;
        return true;
      }
      if (at(">")) {
        ++pos_;
        break;
      }
      std::u16string key = name();
      skipSpaces();
      if (key.empty() || !at("=")) return false;
      ++pos_;
      skipSpaces();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return false;
      const char16_t quote = s_[pos_++];
      const size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] != quote) ++pos_;
      if (pos_ >= s_.size()) return false;
      std::u16string value;
      if (!decode(s_.substr(start, pos_ - start), value)) return false;
      ++pos_;
      node.attributes.emplace_back(std::move(key), std::move(value));
    }
    std::u16string raw;
    for (;;) {
      if (pos_ >= s_.size()) return false;
      if (at("</")) {
        pos_ += 2;
        // The closing name must match exactly, and spaces may precede its '>', so "</A >" closes A
        // while "</B>" inside A fails.
        if (name() != node.name) return false;
        skipSpaces();
        if (!at(">")) return false;
        ++pos_;
        return decode(raw, node.text);
      }
      if (at("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (at("<?")) {
        if (!skipPast("?>")) return false;
      } else if (at("<")) {
        node.children.emplace_back();
        if (!element(node.children.back(), depth + 1)) return false;
      } else {
        raw += s_[pos_++];
      }
    }
  }

  const std::u16string& s_;
  size_t pos_ = 0;
};

bool sameName(const std::u16string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != static_cast<char16_t>(b[i])) return false;
  }
  return true;
}

const XmlNode* childOf(const XmlNode& node, const char* name) {
  for (const XmlNode& c : node.children) {
    if (sameName(c.name, name)) return &c;
  }
  return nullptr;
}

std::u16string trimmed(const std::u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) {
    --e;
  }
  return s.substr(b, e - b);
}

// NAME keeps its blanks as written; counts are trimmed.
std::u16string fieldOf(const XmlNode& image, const char* name, bool trim) {
  const XmlNode* c = childOf(image, name);
  if (!c) return u"";
  return trim ? trimmed(c->text) : c->text;
}

std::u16string timeOf(const XmlNode& image, const char* name) {
  const XmlNode* t = childOf(image, name);
  if (!t) return u"";
  // The trimmed parts are joined with ':', e.g. HIGHPART "0x1" and LOWPART "0x2" give "0x1:0x2"; a
  // time element lacking both parts gives ":".
  return fieldOf(*t, "HIGHPART", true) + u":" + fieldOf(*t, "LOWPART", true);
}

// Reads the first INDEX attribute only. Trimmed, it must be 1 to 9 decimal digits, so the value is
// at most 999999999 and fits in uint32_t.
std::optional<uint32_t> indexOf(const XmlNode& image) {
  for (const auto& [key, value] : image.attributes) {
    if (!sameName(key, "INDEX")) continue;
    const std::u16string v = trimmed(value);
    if (v.empty() || v.size() > 9) return std::nullopt;
    uint32_t n = 0;
    for (char16_t c : v) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

Text lowerAscii(const Text& t) {
  Text l = t;
  // A GBK trail byte is never an ASCII letter's lead; case of ASCII only.
  for (size_t i = 0; i < l.size(); ++i) {
    // A byte of 0x80 or more is skipped together with the byte after it, so that second byte keeps
    // its case even in the letter range; "AB" becomes "ab".
    if (static_cast<unsigned char>(l[i]) >= 0x80) {
      ++i;
      continue;
    }
    if (l[i] >= 'A' && l[i] <= 'Z') l[i] = static_cast<char>(l[i] - 'A' + 'a');
  }
  return l;
}

}  // namespace

std::optional<WimHeader> loadWimHeader(const std::string& bytes, uint64_t fileSize) {
  if (bytes.size() < WIM_HEADER_BYTES || fileSize < WIM_HEADER_BYTES) return std::nullopt;
  WimHeaderLayout h;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (std::memcmp(h.magic, "MSWIM\0\0\0", 8) != 0) return std::nullopt;
  if (h.headerSize.value() != WIM_HEADER_BYTES) return std::nullopt;
  WimHeader r;
  r.version = static_cast<uint32_t>(h.version.value());
  r.flags = static_cast<uint32_t>(h.flags.value());
  r.imageCount = static_cast<uint32_t>(h.imageCount.value());
  if (r.version != WIM_VERSION_DEFAULT && r.version != WIM_VERSION_SOLID) return std::nullopt;
  // A split image, or one a tool was still writing (or was killed writing).
  if (h.partNumber.value() != 1 || h.totalParts.value() != 1) return std::nullopt;
  if (r.flags & (WIM_FLAG_SPANNED | WIM_FLAG_WRITE_IN_PROGRESS)) return std::nullopt;
  if (r.imageCount > MAX_WIM_IMAGES) return std::nullopt;
  r.xmlOffset = h.xmlData.offsetInWim.value();
  r.xmlSize = h.xmlData.sizeInWim.value();
  // The XML is read as stored, so it must be uncompressed, with its stored and uncompressed sizes
  // equal.
  if (h.xmlData.flags & WIM_RESOURCE_COMPRESSED) return std::nullopt;
  if (h.xmlData.uncompressedSize.value() != r.xmlSize) return std::nullopt;
  if (r.xmlSize == 0 || r.xmlSize > MAX_WIM_XML_BYTES || r.xmlSize % 2 != 0) return std::nullopt;
  // Each term below fileSize first: the sum cannot wrap.
  if (r.xmlOffset < WIM_HEADER_BYTES || r.xmlOffset > fileSize ||
      r.xmlSize > fileSize - r.xmlOffset) {
    // Example: fileSize 1000, xmlOffset 900, xmlSize 200: 200 exceeds the 100 bytes left, so the
    // resource would run past the end.
    return std::nullopt;
  }
  r.compression = compressionOf(r.version, r.flags);
  return r;
}

// Compares all nine fields. Counts and times are text, so the same number written differently
// counts as a difference.
bool WimImage::operator==(const WimImage& o) const {
  return index == o.index && name == o.name && description == o.description && flags == o.flags &&
         dirCount == o.dirCount && fileCount == o.fileCount && totalBytes == o.totalBytes &&
         creationTime == o.creationTime && modificationTime == o.modificationTime;
}

std::optional<std::vector<WimImage>> wimImagesOfXml(
    const std::string& xml, const std::function<Text(const std::u16string&)>& toText) {
  if (xml.size() % 2 != 0) return std::nullopt;
  std::u16string s;
  s.reserve(xml.size() / 2);
  // Bytes pair up little-endian (0x3C 0x00 gives u'<'). An odd byte count was rejected above, and
  // a leading 0xFEFF unit is dropped next.
  for (size_t i = 0; i < xml.size(); i += 2) {
    s += static_cast<char16_t>(static_cast<unsigned char>(xml[i]) |
                               static_cast<unsigned char>(xml[i + 1]) << 8);
  }
  if (!s.empty() && s[0] == 0xFEFF) s.erase(0, 1);
  const std::optional<XmlNode> root = XmlReader(s).document();
  if (!root || !sameName(root->name, "WIM")) return std::nullopt;
  std::vector<WimImage> images;
  for (const XmlNode& node : root->children) {
    if (!sameName(node.name, "IMAGE")) continue;
    WimImage image;
    const std::optional<uint32_t> index = indexOf(node);
    // IMAGE elements must carry INDEX 1, 2, 3… in document order; a gap, repeat or reordering
    // fails the whole list, while other children of WIM are skipped.
    if (!index || *index != images.size() + 1) return std::nullopt;
    if (images.size() >= MAX_WIM_IMAGES) return std::nullopt;
    image.index = *index;
    image.name = toText(fieldOf(node, "NAME", false));
    image.description = toText(fieldOf(node, "DESCRIPTION", false));
    image.flags = toText(fieldOf(node, "FLAGS", false));
    image.dirCount = toText(fieldOf(node, "DIRCOUNT", true));
    image.fileCount = toText(fieldOf(node, "FILECOUNT", true));
    image.totalBytes = toText(fieldOf(node, "TOTALBYTES", true));
    image.creationTime = toText(timeOf(node, "CREATIONTIME"));
    image.modificationTime = toText(timeOf(node, "LASTMODIFICATIONTIME"));
    images.push_back(std::move(image));
  }
  return images;
}

// Comparison ignores ASCII case only. Example: name "Win" with taken {"win", "Win (2)"} finds
// "Win" and then "Win (2)" taken, and returns "Win (3)".
Text uniqueImageName(const Text& name, const std::vector<Text>& taken) {
  const auto isTaken = [&taken](const Text& candidate) {
    const Text lower = lowerAscii(candidate);
    for (const Text& t : taken) {
      if (lowerAscii(t) == lower) return true;
    }
    return false;
  };
  if (!isTaken(name)) return name;
  // One more than the names there: some number up to that is free.
  for (size_t n = 2; n <= taken.size() + 1; ++n) {
    const Text candidate = name + " (" + std::to_string(n) + ")";
    if (!isTaken(candidate)) return candidate;
  }
  return name + " (" + std::to_string(taken.size() + 2) + ")";
}

// An empty result allows the append; any other result is the refusal message. An ESD target needs
// a SolidLzms file and solidExport. A WIM target accepts None, Xpress and Lzx, with separate
// messages for a solid file and for any other kind.
Text appendRefusal(const WimHeader& header, bool toEsd, bool solidExport) {
  if (toEsd) {
    if (header.compression != WimCompression::SolidLzms) {
      return "该.esd文件不是ESD格式(LZMS固实压缩),无法向其追加镜像！";
    }
    if (!solidExport) return "本系统的DISM低于6.3版(Windows 8.1),无法向ESD文件追加镜像！";
    return "";
  }
  switch (header.compression) {
    case WimCompression::None:
    case WimCompression::Xpress:
    case WimCompression::Lzx:
      return "";
    case WimCompression::SolidLzms:
      return "该文件是ESD格式(LZMS固实压缩),无法以WIM格式向其追加镜像,请将其命名为*.ESD！";
    case WimCompression::Other:
      break;
  }
  return "该WIM文件的压缩方式不受支持,无法向其追加镜像！";
}

Text appendRoomRefusal(const Text& root, int64_t freeBytes, int64_t originalBytes,
                       int64_t ghoBytes) {
  // Negative sizes count as 0, and a negative freeBytes skips the check. Example: free 5000,
  // original 3000, .gho 4000 gives needed 7000 and a refusal naming the first two characters of
  // root, such as "E:".
  const int64_t needed = std::max<int64_t>(originalBytes, 0) + std::max<int64_t>(ghoBytes, 0);
  if (freeBytes < 0 || freeBytes >= needed) return "";
  return "保存路径所在的分区" + text::left(root, 2) + "剩余空间不足,追加镜像至少需要" +
         std::to_string(needed) + "字节！";
}

// Returns the first fault's message, or empty when there is none. In order, it checks that the old
// list matched its header, that exactly one image was added, and that the new list matches its
// header. It then checks that compression and each old image are unchanged. The added image itself
// is not compared.
Text appendResultFault(const WimHeader& before, const std::vector<WimImage>& imagesBefore,
                       const WimHeader& after, const std::vector<WimImage>& imagesAfter) {
  if (imagesBefore.size() != before.imageCount) return "原文件的镜像数与其XML不符";
  if (after.imageCount != before.imageCount + 1) {
    return "镜像数为" + std::to_string(after.imageCount) + ",应为" +
           std::to_string(before.imageCount + 1);
  }
  if (imagesAfter.size() != after.imageCount) return "镜像数与其XML不符";
  if (after.compression != before.compression) return "压缩方式与原文件不同";
  // The earlier checks give imagesAfter imagesBefore.size() + 1 entries, so each index here
  // exists.
  for (size_t i = 0; i < imagesBefore.size(); ++i) {
    if (!(imagesAfter[i] == imagesBefore[i])) {
      return "第" + std::to_string(i + 1) + "个镜像与原文件中的不同";
    }
  }
  return "";
}

}  // namespace job
