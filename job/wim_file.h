// A WIM (or ESD) file's header and its XML, read as untrusted bytes: the
// file to be appended to is the user's. Fixed-width little-endian fields,
// byte offsets in the comments; copy them out of a buffer with loadWimHeader,
// never by casting a pointer. Also the decisions of an append: the new
// image's unique name, whether it fits the file, whether the result is the
// file with one image more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/text.h"

namespace job {

using text::Text;

template <size_t N>
struct WimLe {
  uint8_t bytes[N];
  uint64_t value() const {
    uint64_t v = 0;
    for (size_t i = N; i-- > 0;) v = (v << 8) | bytes[i];
    return v;
  }
};

// Where a resource lies in the file.
struct WimResourceHeader {
  WimLe<7> sizeInWim;         // 0: stored bytes
  uint8_t flags;              // 7: WIM_RESOURCE_*
  WimLe<8> offsetInWim;       // 8
  WimLe<8> uncompressedSize;  // 16
};
static_assert(sizeof(WimResourceHeader) == 24);

struct WimHeaderLayout {
  uint8_t magic[8];                  // 0: "MSWIM\0\0\0"
  WimLe<4> headerSize;               // 8: 208
  WimLe<4> version;                  // 12: WIM_VERSION_*
  WimLe<4> flags;                    // 16: WIM_FLAG_*
  WimLe<4> chunkSize;                // 20
  uint8_t guid[16];                  // 24
  WimLe<2> partNumber;               // 40
  WimLe<2> totalParts;               // 42
  WimLe<4> imageCount;               // 44
  WimResourceHeader blobTable;       // 48
  WimResourceHeader xmlData;         // 72
  WimResourceHeader bootMetadata;    // 96
  WimLe<4> bootIndex;                // 120
  WimResourceHeader integrityTable;  // 124
  uint8_t unused[60];                // 148
};
static_assert(sizeof(WimHeaderLayout) == 208);
constexpr size_t WIM_HEADER_BYTES = sizeof(WimHeaderLayout);

constexpr uint32_t WIM_VERSION_DEFAULT = 0x10D00;  // LZX, XPRESS or none
constexpr uint32_t WIM_VERSION_SOLID = 0xE00;      // solid LZMS (ESD)
constexpr uint32_t WIM_FLAG_COMPRESSION = 0x2;
constexpr uint32_t WIM_FLAG_SPANNED = 0x8;
constexpr uint32_t WIM_FLAG_WRITE_IN_PROGRESS = 0x40;
constexpr uint32_t WIM_FLAG_XPRESS = 0x20000;
constexpr uint32_t WIM_FLAG_LZX = 0x40000;
constexpr uint32_t WIM_FLAG_LZMS = 0x80000;
constexpr uint8_t WIM_RESOURCE_COMPRESSED = 0x4;

// The most the XML may hold: a few KiB per image, and a WIM holds at most a
// few hundred images; anything larger is not a file this program wrote.
constexpr uint64_t MAX_WIM_XML_BYTES = 16u << 20;
constexpr uint32_t MAX_WIM_IMAGES = 1000;

enum class WimCompression { None, Xpress, Lzx, SolidLzms, Other };

struct WimHeader {
  uint32_t version = 0;
  uint32_t flags = 0;
  uint32_t imageCount = 0;
  uint64_t xmlOffset = 0;
  uint64_t xmlSize = 0;
  WimCompression compression = WimCompression::Other;
};

// The header of a whole, single-part file of fileSize bytes whose XML lies
// inside it, uncompressed and at most MAX_WIM_XML_BYTES; nullopt otherwise.
std::optional<WimHeader> loadWimHeader(const std::string& bytes, uint64_t fileSize);

// One IMAGE element: the fields an append must leave as they were.
struct WimImage {
  uint32_t index = 0;
  Text name;
  Text description;
  Text flags;
  Text dirCount;
  Text fileCount;
  Text totalBytes;
  Text creationTime;      // HIGHPART:LOWPART
  Text modificationTime;  // HIGHPART:LOWPART
  bool operator==(const WimImage& o) const;
};

// The XML resource (UTF-16LE, its byte order mark optional) to its images,
// each field's text converted by toText. nullopt when it is no WIM element,
// an element is not closed, an INDEX is missing, out of order or not
// 1, 2, 3...; entities &lt; &gt; &amp; &quot; &apos; are decoded.
std::optional<std::vector<WimImage>> wimImagesOfXml(
    const std::string& xml, const std::function<Text(const std::u16string&)>& toText);

// What an append needs of a WIM file.
struct WimFacts {
  WimHeader header;
  std::vector<WimImage> images;
};

// A name not yet taken (compared ignoring ASCII case): name itself, else
// "name (2)", "name (3)"...
Text uniqueImageName(const Text& name, const std::vector<Text>& taken);

// Why an image of this run cannot go into the file; empty when it can.
// toEsd: the output is named .esd; solidExport: this system's DISM exports
// solid LZMS.
Text appendRefusal(const WimHeader& header, bool toEsd, bool solidExport);

// Why the output's drive (root "E:\\", freeBytes free, -1 unknown) has no
// room for the append: a copy of the original and the new image, at most the
// image file's size. Empty when it has, or when the free space is unknown.
Text appendRoomRefusal(const Text& root, int64_t freeBytes, int64_t originalBytes,
                       int64_t ghoBytes);

// The file after the append against the one before: a valid header, one
// image more, the earlier images as they were. Empty when it holds, else why not.
Text appendResultFault(const WimHeader& before, const std::vector<WimImage>& imagesBefore,
                       const WimHeader& after, const std::vector<WimImage>& imagesAfter);

}  // namespace job
