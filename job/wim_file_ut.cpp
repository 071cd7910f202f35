#include <gtest/gtest.h>

#include <cstring>

#include "job/wim_file.h"
#include "util/text_code.h"

namespace job {
namespace {

// The program's code page is the edge's; here a character beyond ASCII is
// shown by its code, "<6837>".
Text codesOf(const std::u16string& s) {
  Text out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "<%04X>", static_cast<unsigned>(c));
      out += code;
    }
  }
  return out;
}

std::string le(uint64_t v, size_t n) {
  std::string b;
  for (size_t i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

std::string utf16le(const std::u16string& s) {
  std::string b;
  for (char16_t c : s) b += le(c, 2);
  return b;
}

struct HeaderFields {
  uint64_t magicOk = 1;
  uint32_t headerSize = 208;
  uint32_t version = WIM_VERSION_DEFAULT;
  uint32_t flags = WIM_FLAG_COMPRESSION | WIM_FLAG_LZX;
  uint16_t part = 1, parts = 1;
  uint32_t images = 1;
  uint64_t xmlSize = 100;
  uint8_t xmlFlags = 0;
  uint64_t xmlOffset = 1000;
  uint64_t xmlUncompressed = 100;
};

std::string headerBytes(const HeaderFields& f) {
  std::string h = f.magicOk ? std::string("MSWIM\0\0\0", 8) : std::string("MSWIN\0\0\0", 8);
  h += le(f.headerSize, 4) + le(f.version, 4) + le(f.flags, 4) + le(32768, 4);
  h += std::string(16, '\x11');
  h += le(f.part, 2) + le(f.parts, 2) + le(f.images, 4);
  h += std::string(24, '\0');  // blob table
  h += le(f.xmlSize, 7) + static_cast<char>(f.xmlFlags) + le(f.xmlOffset, 8) +
       le(f.xmlUncompressed, 8);
  h += std::string(24, '\0') + le(0, 4) + std::string(24, '\0') + std::string(60, '\0');
  return h;
}

TEST(WimHeader, FieldsAndCompressionOfAValidHeader) {
  struct Case {
    uint32_t version, flags;
    WimCompression compression;
  } cases[] = {
      {WIM_VERSION_DEFAULT, WIM_FLAG_COMPRESSION | WIM_FLAG_LZX, WimCompression::Lzx},
      {WIM_VERSION_DEFAULT, WIM_FLAG_COMPRESSION | WIM_FLAG_XPRESS, WimCompression::Xpress},
      {WIM_VERSION_DEFAULT, 0, WimCompression::None},
      {WIM_VERSION_SOLID, WIM_FLAG_COMPRESSION | WIM_FLAG_LZMS, WimCompression::SolidLzms},
      // Non-solid LZMS, or two kinds at once: nothing this program appends to.
      {WIM_VERSION_DEFAULT, WIM_FLAG_COMPRESSION | WIM_FLAG_LZMS, WimCompression::Other},
      {WIM_VERSION_DEFAULT, WIM_FLAG_COMPRESSION | WIM_FLAG_LZX | WIM_FLAG_XPRESS,
       WimCompression::Other},
      {WIM_VERSION_SOLID, WIM_FLAG_COMPRESSION | WIM_FLAG_LZX, WimCompression::Other},
  };
  for (const Case& c : cases) {
    HeaderFields f;
    f.version = c.version;
    f.flags = c.flags;
    f.images = 3;
    const auto h = loadWimHeader(headerBytes(f), 1100);
    ASSERT_TRUE(h) << std::hex << c.version << " " << c.flags;
    EXPECT_EQ(h->compression, c.compression) << std::hex << c.version << " " << c.flags;
    EXPECT_EQ(h->imageCount, 3u);
    EXPECT_EQ(h->xmlOffset, 1000u);
    EXPECT_EQ(h->xmlSize, 100u);
  }
}

TEST(WimHeader, RefusesWhatIsNoWholeWimOrPointsOutsideTheFile) {
  const HeaderFields good;
  ASSERT_TRUE(loadWimHeader(headerBytes(good), 1100));
  struct Case {
    const char* what;
    void (*change)(HeaderFields&);
    uint64_t fileSize;
  } cases[] = {
      {"magic", [](HeaderFields& f) { f.magicOk = 0; }, 1100},
      {"header size", [](HeaderFields& f) { f.headerSize = 200; }, 1100},
      {"version", [](HeaderFields& f) { f.version = 0x10C00; }, 1100},
      {"part 2 of 2", [](HeaderFields& f) { f.part = 2, f.parts = 2; }, 1100},
      {"spanned", [](HeaderFields& f) { f.flags |= WIM_FLAG_SPANNED; }, 1100},
      {"being written", [](HeaderFields& f) { f.flags |= WIM_FLAG_WRITE_IN_PROGRESS; }, 1100},
      {"too many images", [](HeaderFields& f) { f.images = MAX_WIM_IMAGES + 1; }, 1100},
      {"xml compressed", [](HeaderFields& f) { f.xmlFlags = WIM_RESOURCE_COMPRESSED; }, 1100},
      {"xml sizes differ", [](HeaderFields& f) { f.xmlUncompressed = 102; }, 1100},
      {"xml empty", [](HeaderFields& f) { f.xmlSize = f.xmlUncompressed = 0; }, 1100},
      {"xml odd", [](HeaderFields& f) { f.xmlSize = f.xmlUncompressed = 99; }, 1100},
      {"xml too large",
       [](HeaderFields& f) { f.xmlSize = f.xmlUncompressed = MAX_WIM_XML_BYTES + 2; },
       MAX_WIM_XML_BYTES * 4},
      {"xml past the end", [](HeaderFields&) {}, 1099},
      {"xml inside the header", [](HeaderFields& f) { f.xmlOffset = 100; }, 1100},
      {"offset wraps", [](HeaderFields& f) { f.xmlOffset = ~0ull - 50; }, 1100},
      {"file shorter than a header", [](HeaderFields& f) { f.xmlOffset = 100; }, 207},
  };
  for (const Case& c : cases) {
    HeaderFields f;
    c.change(f);
    EXPECT_FALSE(loadWimHeader(headerBytes(f), c.fileSize)) << c.what;
  }
  EXPECT_FALSE(loadWimHeader(headerBytes(good).substr(0, 207), 1100)) << "short read";
}

std::string xmlOf(const std::u16string& s, bool bom = true) {
  return utf16le((bom ? std::u16string(1, 0xFEFF) : u"") + s);
}

const std::u16string TWO_IMAGES =
    u"<WIM><TOTALBYTES>5000</TOTALBYTES>"
    u"<IMAGE INDEX=\"1\"><DIRCOUNT> 3 </DIRCOUNT><FILECOUNT>7</FILECOUNT>"
    u"<TOTALBYTES>900</TOTALBYTES>"
    u"<CREATIONTIME><HIGHPART>0x01D9</HIGHPART><LOWPART>0x1234</LOWPART></CREATIONTIME>"
    u"<LASTMODIFICATIONTIME><HIGHPART>0x01DA</HIGHPART><LOWPART>0x5</LOWPART>"
    u"</LASTMODIFICATIONTIME>"
    u"<WINDOWS><EDITIONID>Professional</EDITIONID><NAME>inner</NAME></WINDOWS>"
    u"<NAME> 样本 &amp; &lt;one&gt; </NAME><DESCRIPTION>d&quot;1&apos;</DESCRIPTION>"
    u"<FLAGS>Professional</FLAGS></IMAGE>\r\n"
    u"<!-- a comment --><IMAGE INDEX='2'><NAME>two</NAME></IMAGE></WIM>";

TEST(WimXml, ImagesWithTheirFields) {
  for (bool bom : {true, false}) {
    const auto images = wimImagesOfXml(xmlOf(TWO_IMAGES, bom) + std::string(2, '\0'), codesOf);
    ASSERT_TRUE(images) << bom;
    ASSERT_EQ(images->size(), 2u);
    const WimImage& a = (*images)[0];
    EXPECT_EQ(a.index, 1u);
    // The image's own NAME, not the one inside WINDOWS; its blanks kept.
    EXPECT_EQ(a.name, " <6837><672C> & <one> ");
    EXPECT_EQ(a.description, "d\"1'");
    EXPECT_EQ(a.flags, "Professional");
    EXPECT_EQ(a.dirCount, "3");
    EXPECT_EQ(a.fileCount, "7");
    EXPECT_EQ(a.totalBytes, "900");
    EXPECT_EQ(a.creationTime, "0x01D9:0x1234");
    EXPECT_EQ(a.modificationTime, "0x01DA:0x5");
    EXPECT_EQ((*images)[1].index, 2u);
    EXPECT_EQ((*images)[1].name, "two");
    EXPECT_EQ((*images)[1].description, "");
  }
  const auto none = wimImagesOfXml(xmlOf(u"<?xml version=\"1.0\"?><WIM/>"), codesOf);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(WimXml, RefusesMalformedOrMisnumberedXml) {
  const std::u16string deep = std::u16string(40, u'x');
  std::u16string nested = u"<WIM>";
  for (int i = 0; i < 40; ++i) nested += u"<A>";
  for (int i = 0; i < 40; ++i) nested += u"</A>";
  nested += u"</WIM>";
  const std::u16string cases[] = {
      u"<WIM><IMAGE INDEX=\"2\"><NAME>a</NAME></IMAGE></WIM>",
      u"<WIM><IMAGE><NAME>a</NAME></IMAGE></WIM>",
      u"<WIM><IMAGE INDEX=\"1x\"></IMAGE></WIM>",
      u"<WIM><IMAGE INDEX=\"1\"></IMAGE><IMAGE INDEX=\"1\"></IMAGE></WIM>",
      u"<WIM><IMAGE INDEX=\"1\"><NAME>a</NAME></WIM>",
      u"<WIM><IMAGE INDEX=\"1\"><NAME>a</NAMEX></IMAGE></WIM>",
      u"<WIM><IMAGE INDEX=\"1\"><NAME>a &nbsp; b</NAME></IMAGE></WIM>",
      u"<WIM><IMAGE INDEX=\"1\"><NAME>a",
      u"<IMAGES></IMAGES>",
      u"<WIM></WIM><WIM></WIM>",
      u"<WIM INDEX=\"1></WIM>",
      nested,
      u"",
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(wimImagesOfXml(xmlOf(c), codesOf)) << codesOf(c);
  }
  EXPECT_FALSE(wimImagesOfXml(xmlOf(u"<WIM/>") + "x", codesOf)) << "odd byte count";
}

TEST(UniqueImageName, TheNameOrTheFirstFreeNumberedOne) {
  struct Case {
    Text name;
    std::vector<Text> taken;
    Text expected;
  } cases[] = {
      {"Win10", {}, "Win10"},
      {"Win10", {"Win7"}, "Win10"},
      {"Win10", {"Win10"}, "Win10 (2)"},
      {"Win10", {"win10"}, "Win10 (2)"},
      {"Win10", {"Win10", "Win10 (2)"}, "Win10 (3)"},
      {"Win10", {"Win10 (2)", "Win10"}, "Win10 (3)"},
      {"Win10", {"Win10", "WIN10 (2)", "Win10 (3)"}, "Win10 (4)"},
      {"Win10", {"Win10 (2)"}, "Win10"},
      {"Win10", {"Win10", "Win10 (3)"}, "Win10 (2)"},
      {"样本", {"样本"}, "样本 (2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uniqueImageName(c.name, c.taken), c.expected) << c.name;
  }
}

TEST(AppendRefusal, EachFileOnlyInItsOwnForm) {
  struct Case {
    WimCompression compression;
    bool toEsd, solidExport, refused;
  } cases[] = {
      {WimCompression::Lzx, false, false, false},
      {WimCompression::Xpress, false, true, false},
      {WimCompression::None, false, true, false},
      {WimCompression::SolidLzms, false, true, true},
      {WimCompression::Other, false, true, true},
      {WimCompression::SolidLzms, true, true, false},
      {WimCompression::SolidLzms, true, false, true},
      {WimCompression::Lzx, true, true, true},
      {WimCompression::Other, true, true, true},
  };
  for (const Case& c : cases) {
    WimHeader h;
    h.compression = c.compression;
    EXPECT_EQ(!appendRefusal(h, c.toEsd, c.solidExport).empty(), c.refused)
        << static_cast<int>(c.compression) << c.toEsd << c.solidExport;
  }
}

TEST(AppendRoomRefusal, ACopyOfTheOriginalAndTheImageMustFit) {
  struct Case {
    int64_t free, original, gho;
    Text expected;
  } cases[] = {
      {3000, 1000, 2000, ""},
      {2999, 1000, 2000, "保存路径所在的分区E:剩余空间不足,追加镜像至少需要3000字节！"},
      {0, 5000000000LL, 1, "保存路径所在的分区E:剩余空间不足,追加镜像至少需要5000000001字节！"},
      // Unknown free space: the tools say it if it runs out.
      {-1, 1000, 2000, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appendRoomRefusal("E:\\", c.free, c.original, c.gho), c.expected) << c.free;
  }
}

TEST(AppendResultFault, OneImageMoreAndTheEarlierOnesAsTheyWere) {
  WimHeader before;
  before.imageCount = 1;
  before.compression = WimCompression::Lzx;
  WimImage first;
  first.index = 1;
  first.name = "a";
  first.fileCount = "7";
  first.creationTime = "1:2";
  WimImage second = first;
  second.index = 2;
  second.name = "a (2)";
  WimHeader after = before;
  after.imageCount = 2;
  EXPECT_EQ(appendResultFault(before, {first}, after, {first, second}), "");

  struct Case {
    const char* what;
    void (*change)(WimHeader&, std::vector<WimImage>&);
  } cases[] = {
      {"no image added",
       [](WimHeader& h, std::vector<WimImage>& i) { h.imageCount = 1, i.pop_back(); }},
      {"two added",
       [](WimHeader& h, std::vector<WimImage>& i) {
         h.imageCount = 3;
         i.push_back(i.back());
       }},
      {"count without XML", [](WimHeader&, std::vector<WimImage>& i) { i.pop_back(); }},
      {"compression",
       [](WimHeader& h, std::vector<WimImage>&) { h.compression = WimCompression::Xpress; }},
      {"first renamed", [](WimHeader&, std::vector<WimImage>& i) { i[0].name = "b"; }},
      {"first's files", [](WimHeader&, std::vector<WimImage>& i) { i[0].fileCount = "8"; }},
      {"first's time", [](WimHeader&, std::vector<WimImage>& i) { i[0].creationTime = "1:3"; }},
      {"first's flags", [](WimHeader&, std::vector<WimImage>& i) { i[0].flags = "Pro"; }},
  };
  for (const Case& c : cases) {
    WimHeader h = after;
    std::vector<WimImage> images = {first, second};
    c.change(h, images);
    EXPECT_NE(appendResultFault(before, {first}, h, images), "") << c.what;
  }
  // The record of the file before disagrees with itself.
  EXPECT_NE(appendResultFault(before, {}, after, {first, second}), "");
}

}  // namespace
}  // namespace job
