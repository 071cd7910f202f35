#include "util/hive.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace hive {
namespace {

template <size_t N>
struct LittleEndian {
  uint8_t bytes[N];
  uint32_t value() const {
    uint32_t v = 0;
    for (size_t i = N; i-- > 0;) v = (v << 8) | bytes[i];
    return v;
  }
};
using Le16 = LittleEndian<2>;
using Le32 = LittleEndian<4>;
static_assert(sizeof(Le32) == 4 && alignof(Le32) == 1);

// The file's first 4096 bytes.
struct BaseBlock {
  uint8_t signature[4];    // 0: "regf"
  Le32 primarySequence;    // 4
  Le32 secondarySequence;  // 8
  uint8_t lastWritten[8];  // 12
  Le32 majorVersion;       // 20: 1
  Le32 minorVersion;       // 24: 3 to 6
  Le32 fileType;           // 28: 0 for a primary file
  Le32 fileFormat;         // 32: 1
  Le32 rootCell;           // 36: relative to the first hive bin
  Le32 hiveBinsSize;       // 40: bytes of all hive bins
  Le32 clustering;         // 44
  uint8_t fileName[64];    // 48
  uint8_t reserved[396];   // 112
  Le32 checksum;           // 508: not examined
};
static_assert(sizeof(BaseBlock) == 512);
constexpr uint32_t BASE_BLOCK_BYTES = 4096;

// At the start of each hive bin; cells follow it up to the bin's end.
struct BinHeader {
  uint8_t signature[4];  // 0: "hbin"
  Le32 offset;           // 4: of this bin, relative to the first
  Le32 size;             // 8: a multiple of 4096
  uint8_t reserved[8];   // 12
  uint8_t timestamp[8];  // 20
  Le32 spare;            // 28
};
static_assert(sizeof(BinHeader) == 32);
constexpr uint32_t BIN_ALIGNMENT = 4096;

// Cells start with a 32-bit size, negative while allocated; the structures
// below are what follows the size.
struct KeyNode {
  uint8_t signature[2];      // 0: "nk"
  Le16 flags;                // 2: KEY_COMPRESSED_NAME: Latin-1 name
  uint8_t lastWritten[8];    // 4
  Le32 accessBits;           // 12
  Le32 parent;               // 16
  Le32 subkeyCount;          // 20
  Le32 volatileSubkeyCount;  // 24
  Le32 subkeyList;           // 28
  Le32 volatileSubkeyList;   // 32: meaningless on disk
  Le32 valueCount;           // 36
  Le32 valueList;            // 40
  Le32 security;             // 44
  Le32 className;            // 48
  Le32 largestSubkeyName;    // 52
  Le32 largestSubkeyClass;   // 56
  Le32 largestValueName;     // 60
  Le32 largestValueData;     // 64
  Le32 workVar;              // 68
  Le16 nameLength;           // 72: bytes
  Le16 classNameLength;      // 74
  // 76: the name
};
static_assert(sizeof(KeyNode) == 76);
constexpr uint32_t KEY_COMPRESSED_NAME = 0x0020;

struct ValueKey {
  uint8_t signature[2];  // 0: "vk"
  Le16 nameLength;       // 2: bytes; 0 for the default value
  Le32 dataSize;         // 4: DATA_INLINE set: up to 4 bytes in dataOffset itself
  Le32 dataOffset;       // 8
  Le32 dataType;         // 12
  Le16 flags;            // 16: VALUE_COMPRESSED_NAME: Latin-1 name
  Le16 spare;            // 18
  // 20: the name
};
static_assert(sizeof(ValueKey) == 20);
constexpr uint32_t DATA_INLINE = 0x80000000u;
constexpr uint32_t VALUE_COMPRESSED_NAME = 0x0001;

// lf, lh (entries of offset and hash), li and ri (offsets only; an ri lists
// lf/lh/li cells, never another ri).
struct ListHeader {
  uint8_t signature[2];  // 0
  Le16 count;            // 2
  // 4: the entries
};
static_assert(sizeof(ListHeader) == 4);

// Data over BIG_DATA_SEGMENT bytes (hive format 1.4 on) lie in segments.
struct BigData {
  uint8_t signature[2];  // 0: "db"
  Le16 segmentCount;     // 2
  Le32 segmentList;      // 4: a cell of segment cell offsets
};
static_assert(sizeof(BigData) == 8);
constexpr uint32_t BIG_DATA_SEGMENT = 16344;

constexpr uint32_t NO_CELL = 0xFFFFFFFFu;

template <typename T>
T loadAt(const uint8_t* p) {
  T t;
  std::memcpy(&t, p, sizeof t);
  return t;
}

bool signed2(const uint8_t* p, const char* s) { return p[0] == s[0] && p[1] == s[1]; }

uint32_t le32(const uint8_t* p) { return loadAt<Le32>(p).value(); }

char asciiFolded(uint32_t unit) {
  return static_cast<char>(unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit);
}

// A stored name against an ASCII name, ignoring the case of A-Z only.
bool nameMatches(const uint8_t* raw, size_t bytes, bool latin1, const Text& want) {
  const size_t units = latin1 ? bytes : bytes / 2;
  if (units != want.size()) return false;
  for (size_t i = 0; i < units; ++i) {
    const uint32_t unit = latin1 ? raw[i] : raw[2 * i] | raw[2 * i + 1] << 8;
    const auto w = static_cast<unsigned char>(want[i]);
    if (unit >= 0x80 || w >= 0x80) return false;
    if (asciiFolded(unit) != asciiFolded(w)) return false;
  }
  return true;
}

Text nameText(const uint8_t* raw, size_t bytes, bool latin1) {
  if (!latin1) return textFromUtf16(raw, bytes & ~size_t{1});
  Text t;
  for (size_t i = 0; i < bytes; ++i) t += raw[i] < 0x80 ? static_cast<char>(raw[i]) : '?';
  return t;
}

}  // namespace

Text textFromUtf16(const uint8_t* data, size_t bytes) {
  Text t;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint32_t unit = data[i] | data[i + 1] << 8;
    if (unit == 0) break;
    if (unit < 0x80) {
      t += static_cast<char>(unit);
    } else {
      t += '?';
      // A surrogate pair is one character.
      const bool high = unit >= 0xD800 && unit < 0xDC00;
      if (high && i + 3 < bytes) {
        const uint32_t next = data[i + 2] | data[i + 3] << 8;
        if (next >= 0xDC00 && next < 0xE000) i += 2;
      }
    }
  }
  return t;
}

std::optional<Hive> Hive::open(std::string bytes) {
  if (bytes.size() > MAX_HIVE_BYTES || bytes.size() < BASE_BLOCK_BYTES + sizeof(BinHeader)) {
    return std::nullopt;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto base = loadAt<BaseBlock>(p);
  if (std::memcmp(base.signature, "regf", 4) != 0 || base.majorVersion.value() != 1) {
    return std::nullopt;
  }
  // The bins the base block counts must all be there: a cut file is refused.
  const uint64_t binsSize = base.hiveBinsSize.value();
  if (binsSize < BIN_ALIGNMENT || binsSize > bytes.size() - BASE_BLOCK_BYTES) return std::nullopt;

  Hive h;
  for (uint64_t at = 0; at < binsSize;) {
    if (binsSize - at < sizeof(BinHeader)) return std::nullopt;
    const auto bin = loadAt<BinHeader>(p + BASE_BLOCK_BYTES + at);
    const uint64_t size = bin.size.value();
    if (std::memcmp(bin.signature, "hbin", 4) != 0 || bin.offset.value() != at ||
        size < BIN_ALIGNMENT || size % BIN_ALIGNMENT != 0 || size > binsSize - at) {
      return std::nullopt;
    }
    h.bins_.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(at + size)});
    at += size;
  }
  h.root_ = base.rootCell.value();
  h.bytes_ = std::move(bytes);
  if (!h.keyCell(h.root())) return std::nullopt;
  return h;
}

std::optional<Hive::Cell> Hive::cell(uint32_t offset) const {
  // The bin holding offset: the last that starts at or before it.
  auto it = std::upper_bound(bins_.begin(), bins_.end(), offset,
                             [](uint32_t o, const Bin& b) { return o < b.start; });
  if (it == bins_.begin()) return std::nullopt;
  const Bin& bin = *--it;
  if (offset < bin.start + sizeof(BinHeader) || offset >= bin.end || bin.end - offset < 4) {
    return std::nullopt;
  }
  const auto* at = reinterpret_cast<const uint8_t*>(bytes_.data()) + BASE_BLOCK_BYTES + offset;
  const auto raw = static_cast<int32_t>(le32(at));
  // Only allocated cells are referenced; a free (positive) or empty one is not
  // a cell to read. The size is widened before negation (INT32_MIN).
  if (raw >= 0) return std::nullopt;
  const int64_t size = -static_cast<int64_t>(raw);
  if (size < 8 || size > bin.end - offset) return std::nullopt;
  return Cell{at + 4, static_cast<uint32_t>(size - 4)};
}

std::optional<Hive::Cell> Hive::keyCell(Key key) const {
  auto c = cell(key.cell);
  if (!c || c->size < sizeof(KeyNode) || !signed2(c->data, "nk")) return std::nullopt;
  const auto nk = loadAt<KeyNode>(c->data);
  if (nk.nameLength.value() > c->size - sizeof(KeyNode)) return std::nullopt;
  return c;
}

std::optional<Text> Hive::keyName(uint32_t nkCell) const {
  auto c = keyCell(Key{nkCell});
  if (!c) return std::nullopt;
  const auto nk = loadAt<KeyNode>(c->data);
  return nameText(c->data + sizeof(KeyNode), nk.nameLength.value(),
                  nk.flags.value() & KEY_COMPRESSED_NAME);
}

std::optional<std::vector<uint32_t>> Hive::subkeyCells(Key key) const {
  auto c = keyCell(key);
  if (!c) return std::nullopt;
  const auto nk = loadAt<KeyNode>(c->data);
  std::vector<uint32_t> out;
  if (nk.subkeyCount.value() == 0) return out;

  std::set<uint32_t> seen;
  // One list: a leaf (lf, lh, li) or, at the top only, an ri of leaves.
  auto readList = [&](uint32_t offset, bool top, auto& self) -> bool {
    if (!seen.insert(offset).second) return false;  // a list met twice: a loop
    auto list = cell(offset);
    if (!list || list->size < sizeof(ListHeader)) return false;
    const auto header = loadAt<ListHeader>(list->data);
    const bool hashed = signed2(list->data, "lf") || signed2(list->data, "lh");
    const bool index = signed2(list->data, "ri");
    if (!hashed && !index && !signed2(list->data, "li")) return false;
    if (index && !top) return false;
    const uint32_t step = hashed ? 8 : 4;
    const uint32_t count = header.count.value();
    if (count > (list->size - sizeof(ListHeader)) / step) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t entry = le32(list->data + sizeof(ListHeader) + i * step);
      if (index) {
        if (!self(entry, false, self)) return false;
      } else {
        if (out.size() >= MAX_LIST_ENTRIES) return false;
        out.push_back(entry);
      }
    }
    return true;
  };
  if (!readList(nk.subkeyList.value(), true, readList)) return std::nullopt;
  return out;
}

std::optional<std::vector<uint32_t>> Hive::valueCells(Key key) const {
  auto c = keyCell(key);
  if (!c) return std::nullopt;
  const auto nk = loadAt<KeyNode>(c->data);
  std::vector<uint32_t> out;
  const uint32_t count = nk.valueCount.value();
  if (count == 0) return out;
  auto list = cell(nk.valueList.value());
  if (!list || count > list->size / 4 || count > MAX_LIST_ENTRIES) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) out.push_back(le32(list->data + 4 * i));
  return out;
}

std::optional<Key> Hive::subkey(Key parent, const Text& name) const {
  auto cells = subkeyCells(parent);
  if (!cells) return std::nullopt;
  for (uint32_t offset : *cells) {
    auto c = keyCell(Key{offset});
    if (!c) return std::nullopt;
    const auto nk = loadAt<KeyNode>(c->data);
    if (nameMatches(c->data + sizeof(KeyNode), nk.nameLength.value(),
                    nk.flags.value() & KEY_COMPRESSED_NAME, name)) {
      return Key{offset};
    }
  }
  return std::nullopt;
}

std::optional<Key> Hive::findKey(const Text& path) const {
  Key key = root();
  int depth = 0;
  for (const Text& part : text::split(path, "\\")) {
    if (part.empty()) continue;
    if (++depth > MAX_DEPTH) return std::nullopt;
    auto next = subkey(key, part);
    if (!next) return std::nullopt;
    key = *next;
  }
  return key;
}

std::optional<std::vector<Text>> Hive::subkeyNames(Key key) const {
  auto cells = subkeyCells(key);
  if (!cells) return std::nullopt;
  std::vector<Text> names;
  for (uint32_t offset : *cells) {
    auto name = keyName(offset);
    if (!name) return std::nullopt;
    names.push_back(*name);
  }
  return names;
}

std::optional<Text> Hive::valueName(uint32_t vkCell) const {
  auto c = cell(vkCell);
  if (!c || c->size < sizeof(ValueKey) || !signed2(c->data, "vk")) return std::nullopt;
  const auto vk = loadAt<ValueKey>(c->data);
  if (vk.nameLength.value() > c->size - sizeof(ValueKey)) return std::nullopt;
  return nameText(c->data + sizeof(ValueKey), vk.nameLength.value(),
                  vk.flags.value() & VALUE_COMPRESSED_NAME);
}

std::optional<std::vector<Text>> Hive::valueNames(Key key) const {
  auto cells = valueCells(key);
  if (!cells) return std::nullopt;
  std::vector<Text> names;
  for (uint32_t offset : *cells) {
    auto name = valueName(offset);
    if (!name) return std::nullopt;
    names.push_back(*name);
  }
  return names;
}

std::optional<std::string> Hive::readData(uint32_t length, uint32_t offset) const {
  if (length > MAX_VALUE_BYTES) return std::nullopt;
  auto c = cell(offset);
  if (!c) return std::nullopt;
  if (length > BIG_DATA_SEGMENT && c->size >= sizeof(BigData) && signed2(c->data, "db")) {
    const auto db = loadAt<BigData>(c->data);
    const uint32_t segments = db.segmentCount.value();
    auto list = cell(db.segmentList.value());
    if (!list || segments > list->size / 4) return std::nullopt;
    std::string data;
    for (uint32_t i = 0; i < segments && data.size() < length; ++i) {
      auto segment = cell(le32(list->data + 4 * i));
      if (!segment) return std::nullopt;
      const size_t take = std::min<size_t>({length - data.size(), BIG_DATA_SEGMENT, segment->size});
      data.append(reinterpret_cast<const char*>(segment->data), take);
    }
    if (data.size() != length) return std::nullopt;
    return data;
  }
  if (length > c->size) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(c->data), length);
}

std::optional<Hive::Value> Hive::readValue(uint32_t vkCell) const {
  auto c = cell(vkCell);
  if (!c || c->size < sizeof(ValueKey) || !signed2(c->data, "vk")) return std::nullopt;
  const auto vk = loadAt<ValueKey>(c->data);
  Value v;
  v.type = vk.dataType.value();
  const uint32_t size = vk.dataSize.value();
  if (size & DATA_INLINE) {
    const uint32_t length = size & ~DATA_INLINE;
    if (length > 4) return std::nullopt;
    v.data.assign(reinterpret_cast<const char*>(c->data + 8), length);
    return v;
  }
  if (size == 0) return v;
  auto data = readData(size, vk.dataOffset.value());
  if (!data) return std::nullopt;
  v.data = std::move(*data);
  return v;
}

std::optional<Hive::Value> Hive::value(Key key, const Text& name) const {
  auto cells = valueCells(key);
  if (!cells) return std::nullopt;
  for (uint32_t offset : *cells) {
    auto c = cell(offset);
    if (!c || c->size < sizeof(ValueKey) || !signed2(c->data, "vk")) return std::nullopt;
    const auto vk = loadAt<ValueKey>(c->data);
    if (vk.nameLength.value() > c->size - sizeof(ValueKey)) return std::nullopt;
    if (nameMatches(c->data + sizeof(ValueKey), vk.nameLength.value(),
                    vk.flags.value() & VALUE_COMPRESSED_NAME, name)) {
      return readValue(offset);
    }
  }
  return std::nullopt;
}

std::optional<Text> Hive::stringValue(Key key, const Text& name) const {
  auto v = value(key, name);
  if (!v || (v->type != static_cast<uint32_t>(ValueType::String) &&
             v->type != static_cast<uint32_t>(ValueType::ExpandString))) {
    return std::nullopt;
  }
  return textFromUtf16(reinterpret_cast<const uint8_t*>(v->data.data()), v->data.size());
}

std::optional<uint32_t> Hive::dwordValue(Key key, const Text& name) const {
  auto v = value(key, name);
  if (!v || v->type != static_cast<uint32_t>(ValueType::Dword) || v->data.size() < 4) {
    return std::nullopt;
  }
  return le32(reinterpret_cast<const uint8_t*>(v->data.data()));
}

}  // namespace hive
