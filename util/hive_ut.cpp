#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "util/hive.h"

namespace hive {
namespace {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const std::string& name) {
  return fileBytes(std::string(HIVE_FIXTURES) + "/" + name);
}

constexpr const char* CURRENT_VERSION = "Microsoft\\Windows NT\\CurrentVersion";

// What hivexget printed for the key, as our reader should give it: strings
// with every non-ASCII character as '?', dwords as numbers.
struct OracleValue {
  std::string name;
  bool isDword = false;
  std::string text;
  uint32_t dword = 0;
};

std::string quoted(const std::string& s, size_t& at) {
  std::string out;
  for (++at; at < s.size() && s[at] != '"'; ++at) {
    if (s[at] == '\\') ++at;
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) {
      out += s[at];
    } else if (c >= 0xC0) {
      out += '?';  // a UTF-8 lead byte: one character
    }
  }
  ++at;
  return out;
}

std::vector<OracleValue> oracle(const std::string& regFile) {
  std::vector<OracleValue> values;
  std::istringstream in(fileBytes(std::string(HIVE_FIXTURES) + "/" + regFile));
  std::string line;
  while (std::getline(in, line)) {
    size_t at = 0;
    OracleValue v;
    v.name = quoted(line, at);
    const std::string rest = line.substr(at + 1);
    if (rest.rfind("dword:", 0) == 0) {
      v.isDword = true;
      v.dword = static_cast<uint32_t>(std::stoul(rest.substr(6), nullptr, 16));
    } else if (rest.rfind("\"", 0) == 0 || rest.rfind("str(2):\"", 0) == 0) {
      size_t q = rest.find('"');
      v.text = quoted(rest, q);
    } else {
      continue;
    }
    values.push_back(v);
  }
  return values;
}

TEST(HiveFixture, ReadsWhatHivexgetReads) {
  auto h = Hive::open(fixture("software.hive"));
  ASSERT_TRUE(h);
  auto key = h->findKey(CURRENT_VERSION);
  ASSERT_TRUE(key);
  const auto values = oracle("software.reg");
  ASSERT_GE(values.size(), 10u);
  for (const auto& v : values) {
    SCOPED_TRACE(v.name);
    if (v.isDword) {
      EXPECT_EQ(h->dwordValue(*key, v.name), v.dword);
      EXPECT_FALSE(h->stringValue(*key, v.name));
    } else {
      EXPECT_EQ(h->stringValue(*key, v.name), v.text);
      EXPECT_FALSE(h->dwordValue(*key, v.name));
    }
  }
  // The names in the order hivexget lists them, which is the stored order.
  auto names = h->valueNames(*key);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), values.size() + 1);  // NotAString is binary
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ((*names)[i], values[i].name);
}

TEST(HiveFixture, KnownValuesPathsAndCase) {
  auto h = Hive::open(fixture("software.hive"));
  ASSERT_TRUE(h);
  auto key = h->findKey("microsoft\\WINDOWS NT\\currentVERSION\\");
  ASSERT_TRUE(key);
  EXPECT_EQ(h->stringValue(*key, "productname"), "Windows 10 Pro");
  EXPECT_EQ(h->dwordValue(*key, "UBR"), 3693u);
  EXPECT_EQ(h->stringValue(*key, "SystemRoot"), "%SystemDrive%\\Windows");
  EXPECT_EQ(h->stringValue(*key, "RegisteredOwner"), "W?n?!");
  auto binary = h->value(*key, "NotAString");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->type, 3u);
  EXPECT_EQ(binary->data, std::string("\x01\x02\x03"));
  EXPECT_FALSE(h->stringValue(*key, "ProductNam"));
  EXPECT_FALSE(h->stringValue(*key, "NotAString"));
  EXPECT_FALSE(h->findKey("Microsoft\\Windows NT\\CurrentVersio"));
  EXPECT_FALSE(h->findKey("Microsoft\\Vendor41"));
  EXPECT_EQ(h->findKey("")->cell, h->root().cell);

  auto vendors = h->subkeyNames(*h->findKey("Microsoft"));
  ASSERT_TRUE(vendors);
  EXPECT_EQ(vendors->size(), 41u);
  for (const char* name : {"Vendor1", "Vendor40", "Windows NT"}) {
    EXPECT_NE(std::find(vendors->begin(), vendors->end(), name), vendors->end()) << name;
    EXPECT_TRUE(h->findKey(std::string("Microsoft\\") + name)) << name;
  }
}

// A hive made cell by cell, for what hivexsh does not write (ri and li lists,
// big data, UTF-16 names) and for malformed hives.
class Builder {
 public:
  explicit Builder(uint32_t binSize = 8192) : bin_(binSize, '\0') {
    bin_.replace(0, 4, "hbin");
    put32(bin_, 8, binSize);
  }
  // A cell holding payload; its offset relative to the first bin.
  uint32_t cell(const std::string& payload) {
    const uint32_t size = (4 + payload.size() + 7) & ~7u;
    const uint32_t at = next_;
    put32(bin_, at, static_cast<uint32_t>(-static_cast<int32_t>(size)));
    bin_.replace(at + 4, payload.size(), payload);
    next_ += size;
    return at;
  }
  static std::string le16(uint32_t v) { return std::string{char(v), char(v >> 8)}; }
  static std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }
  static void put32(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, le32(v)); }

  static std::string nk(const std::string& name, uint32_t subkeys, uint32_t subkeyList,
                        uint32_t values, uint32_t valueList, bool latin1 = true) {
    std::string s = "nk" + le16(latin1 ? 0x20 : 0) + std::string(8, '\0') + le32(0) + le32(0);
    s += le32(subkeys) + le32(0) + le32(subkeyList) + le32(0xFFFFFFFF);
    s += le32(values) + le32(valueList) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF);
    s += std::string(20, '\0') + le16(name.size()) + le16(0) + name;
    return s;
  }
  static std::string vk(const std::string& name, uint32_t type, uint32_t size, uint32_t offset) {
    return "vk" + le16(name.size()) + le32(size) + le32(offset) + le32(type) + le16(1) + le16(0) +
           name;
  }
  static std::string list(const std::string& sig, const std::vector<uint32_t>& entries) {
    std::string s = sig + le16(entries.size());
    for (uint32_t e : entries) s += le32(e) + (sig == "lf" || sig == "lh" ? le32(0) : "");
    return s;
  }
  static std::string utf16(const std::string& ascii) {
    std::string s;
    for (char c : ascii) s += std::string{c, '\0'};
    return s;
  }

  uint32_t nextCell() const { return next_; }

  std::string bytes(uint32_t root) const {
    std::string base(4096, '\0');
    base.replace(0, 4, "regf");
    put32(base, 20, 1);
    put32(base, 24, 5);
    put32(base, 32, 1);
    put32(base, 36, root);
    put32(base, 40, bin_.size());
    std::string bin = bin_;
    // The rest of the bin is one free cell.
    put32(bin, next_, bin_.size() - next_);
    return base + bin;
  }

 private:
  std::string bin_;
  uint32_t next_ = 32;
};

TEST(HiveBuilt, ListsNamesAndData) {
  Builder b(65536);
  const uint32_t inlineValue = b.cell(Builder::vk("Inline", 4, 0x80000004, 0x01020304));
  std::string big;
  for (int i = 0; i < 40000; ++i) big += static_cast<char>('a' + i % 26);
  const uint32_t seg1 = b.cell(big.substr(0, 16344) + "PAD");
  const uint32_t seg2 = b.cell(big.substr(16344, 16344));
  const uint32_t seg3 = b.cell(big.substr(2 * 16344));
  const uint32_t segments = b.cell(Builder::le32(seg1) + Builder::le32(seg2) + Builder::le32(seg3));
  const uint32_t db = b.cell("db" + Builder::le16(3) + Builder::le32(segments));
  const uint32_t bigValue = b.cell(Builder::vk("Big", 3, big.size(), db));
  const uint32_t values = b.cell(Builder::le32(inlineValue) + Builder::le32(bigValue));
  const uint32_t a = b.cell(Builder::nk("Alpha", 0, 0xFFFFFFFF, 2, values));
  const uint32_t wide =
      b.cell(Builder::nk(Builder::utf16("Wide") + "\x2E\x95", 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, false));
  const uint32_t w =
      b.cell(Builder::nk(Builder::utf16("Wide"), 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, false));
  const uint32_t li = b.cell(Builder::list("li", {a}));
  const uint32_t lf = b.cell(Builder::list("lf", {wide, w}));
  const uint32_t ri = b.cell(Builder::list("ri", {li, lf}));
  const uint32_t root = b.cell(Builder::nk("ROOT", 3, ri, 0, 0xFFFFFFFF));

  auto h = Hive::open(b.bytes(root));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->subkeyNames(h->root()), (std::vector<Text>{"Alpha", "Wide?", "Wide"}));
  auto alpha = h->findKey("ALPHA");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(h->dwordValue(*alpha, "inline"), 0x01020304u);
  auto v = h->value(*alpha, "Big");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->data, big);
  EXPECT_TRUE(h->findKey("wide"));
  EXPECT_EQ(h->findKey("wide")->cell, w);
}

// A root with one value and one subkey; each case breaks one thing.
struct Malformed {
  const char* what;
  std::function<std::string()> make;
  bool opens;  // the hive opens, but reading the broken part fails
};

std::string brokenHive(
    const std::function<void(Builder&, uint32_t& subkeys, uint32_t& list, uint32_t& valueSize,
                             uint32_t& valueOffset)>& change,
    int cut = 0, std::function<void(std::string&)> patch = nullptr) {
  Builder b;
  uint32_t subkeys = 1, valueSize = 8;
  uint32_t data = b.cell("12345678");
  uint32_t valueOffset = data;
  const uint32_t child = b.cell(Builder::nk("Child", 0, 0xFFFFFFFF, 0, 0xFFFFFFFF));
  uint32_t list = b.cell(Builder::list("lh", {child}));
  change(b, subkeys, list, valueSize, valueOffset);
  const uint32_t vk = b.cell(Builder::vk("V", 3, valueSize, valueOffset));
  const uint32_t values = b.cell(Builder::le32(vk));
  const uint32_t root = b.cell(Builder::nk("ROOT", subkeys, list, 1, values));
  std::string bytes = b.bytes(root);
  if (patch) patch(bytes);
  bytes.resize(bytes.size() - cut);
  return bytes;
}

auto nothing = [](Builder&, uint32_t&, uint32_t&, uint32_t&, uint32_t&) {};

TEST(HiveMalformed, RefusedWithoutACrash) {
  const std::vector<Malformed> cases = {
      {"truncated bins", [] { return brokenHive(nothing, 100); }, false},
      {"base block only", [] { return brokenHive(nothing).substr(0, 4096); }, false},
      {"empty", [] { return std::string(); }, false},
      {"not regf", [] { return brokenHive(nothing, 0, [](std::string& s) { s[0] = 'x'; }); },
       false},
      {"bin size not a multiple of 4096",
       [] {
         return brokenHive(nothing, 0, [](std::string& s) { Builder::put32(s, 4096 + 8, 5000); });
       },
       false},
      {"root outside the bins",
       [] { return brokenHive(nothing, 0, [](std::string& s) { Builder::put32(s, 36, 9000); }); },
       false},
      {"root inside the bin header",
       [] { return brokenHive(nothing, 0, [](std::string& s) { Builder::put32(s, 36, 4); }); },
       false},
      {"subkey list outside the bins",
       [] {
         return brokenHive(
             [](Builder&, uint32_t&, uint32_t& list, uint32_t&, uint32_t&) { list = 0x7FFFFFF0; });
       },
       true},
      {"subkey entry outside the bins",
       [] {
         return brokenHive([](Builder& b, uint32_t&, uint32_t& list, uint32_t&, uint32_t&) {
           list = b.cell(Builder::list("lf", {8190}));
         });
       },
       true},
      {"subkey count beyond its cell",
       [] {
         return brokenHive([](Builder& b, uint32_t&, uint32_t& list, uint32_t&, uint32_t&) {
           list = b.cell("lh" + Builder::le16(60000));
         });
       },
       true},
      {"ri that lists itself",
       [] {
         return brokenHive([](Builder& b, uint32_t&, uint32_t& list, uint32_t&, uint32_t&) {
           list = b.cell(Builder::list("ri", {b.nextCell()}));
         });
       },
       true},
      {"ri that lists one leaf twice",
       [] {
         return brokenHive([](Builder& b, uint32_t&, uint32_t& list, uint32_t&, uint32_t&) {
           list = b.cell(Builder::list("ri", {list, list}));
         });
       },
       true},
      {"unknown list signature",
       [] {
         return brokenHive([](Builder& b, uint32_t&, uint32_t& list, uint32_t&, uint32_t&) {
           list = b.cell(Builder::list("zz", {list}));
         });
       },
       true},
      {"huge value length",
       [] {
         return brokenHive(
             [](Builder&, uint32_t&, uint32_t&, uint32_t& size, uint32_t&) { size = 0x7FFFFFFF; });
       },
       true},
      {"value longer than its cell",
       [] {
         return brokenHive(
             [](Builder&, uint32_t&, uint32_t&, uint32_t& size, uint32_t&) { size = 13; });
       },
       true},
      {"inline value over 4 bytes",
       [] {
         return brokenHive(
             [](Builder&, uint32_t&, uint32_t&, uint32_t& size, uint32_t&) { size = 0x80000005; });
       },
       true},
      {"big data with a segment outside",
       [] {
         return brokenHive([](Builder& b, uint32_t&, uint32_t&, uint32_t& size, uint32_t& offset) {
           const uint32_t segments = b.cell(Builder::le32(0x10000000) + Builder::le32(32));
           offset = b.cell("db" + Builder::le16(2) + Builder::le32(segments));
           size = 20000;
         });
       },
       true},
      {"zero cell size",
       [] {
         return brokenHive(nothing, 0, [](std::string& s) {
           Builder::put32(s, 4096 + 32, 0);  // the value's data cell
         });
       },
       true},
      {"free cell referenced",
       [] {
         return brokenHive(nothing, 0, [](std::string& s) { Builder::put32(s, 4096 + 32, 16); });
       },
       true},
      {"most negative cell size",
       [] {
         return brokenHive(nothing, 0,
                           [](std::string& s) { Builder::put32(s, 4096 + 32, 0x80000000u); });
       },
       true},
      {"cell size past the bin's end",
       [] {
         return brokenHive(nothing, 0, [](std::string& s) {
           Builder::put32(s, 4096 + 32, static_cast<uint32_t>(-8192));
         });
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = Hive::open(c.make());
    ASSERT_EQ(h.has_value(), c.opens);
    if (!h) continue;
    // One of the two reads is broken; it fails and the other still works or
    // fails, without a crash.
    const bool childFound = h->findKey("Child").has_value();
    const bool valueRead = h->value(h->root(), "V").has_value();
    EXPECT_FALSE(childFound && valueRead);
    h->subkeyNames(h->root());
    h->valueNames(h->root());
  }
  // The intact hive reads both, so each case above fails for its own fault.
  auto intact = Hive::open(brokenHive(nothing));
  ASSERT_TRUE(intact);
  EXPECT_TRUE(intact->findKey("Child"));
  EXPECT_EQ(intact->value(intact->root(), "V")->data, "12345678");
}

TEST(HiveMalformed, OverTheCapRefused) {
  std::string bytes = Builder().bytes(32);
  bytes.resize(MAX_HIVE_BYTES + 1);
  EXPECT_FALSE(Hive::open(std::move(bytes)));
}

TEST(HiveText, Utf16ToText) {
  const std::string s(
      "A\0\xE9\0\x3D\xD8\x00\xDE"
      "b\0\0\0c\0",
      14);
  EXPECT_EQ(textFromUtf16(reinterpret_cast<const uint8_t*>(s.data()), s.size()), "A??b");
  EXPECT_EQ(textFromUtf16(reinterpret_cast<const uint8_t*>(s.data()), 3), "A");
}

}  // namespace
}  // namespace hive
