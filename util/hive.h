// A reader of registry hive files (regf), for the SOFTWARE hive of a restored
// system: hostile input. Every offset and size is checked against the hive
// bin it lies in, walks are bounded by a depth limit and a step budget (a
// cycle in the subkey lists ends the walk, it never loops), and a whole hive
// is refused above a size cap. Nothing is written and nothing is trusted:
// checksums and sequence numbers are not examined (a hive with unflushed
// logs still reads as it stands on disk).
//
// Names and strings are UTF-16LE in the hive (key names may be stored as
// Latin-1, the "compressed" flag). Texts handed out are the program's Text:
// ASCII kept, every other character becomes '?' (no conversion table here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/text.h"

namespace hive {

using text::Text;

// A larger hive is refused before it is read (a SOFTWARE hive is some 100 MB).
constexpr size_t MAX_HIVE_BYTES = 512u * 1024 * 1024;
// Deepest key path followed, and the most entries one key's lists may hold.
constexpr int MAX_DEPTH = 64;
constexpr uint32_t MAX_LIST_ENTRIES = 1u << 20;
// Value data above this are not read (strings are short; db data is split).
constexpr uint32_t MAX_VALUE_BYTES = 1u << 20;

enum class ValueType : uint32_t {
  None = 0,
  String = 1,        // REG_SZ
  ExpandString = 2,  // REG_EXPAND_SZ
  Binary = 3,
  Dword = 4,  // REG_DWORD, little-endian
};

// A key: the offset of its nk cell, relative to the first hive bin.
struct Key {
  uint32_t cell = 0;
};

class Hive {
 public:
  // The hive in bytes: a regf base block and at least one hive bin; nullopt
  // when the layout is not that of a hive or it is over the cap.
  static std::optional<Hive> open(std::string bytes);

  Key root() const { return Key{root_}; }
  // A key by a backslash-separated path from the root ("Microsoft\\Windows NT"),
  // its parts compared ignoring the case of A-Z; nullopt when absent or when
  // the way there is malformed.
  std::optional<Key> findKey(const Text& path) const;
  std::optional<Key> subkey(Key parent, const Text& name) const;

  // The names of a key's subkeys and values, in stored order; nullopt when a
  // list is malformed.
  std::optional<std::vector<Text>> subkeyNames(Key key) const;
  std::optional<std::vector<Text>> valueNames(Key key) const;

  // A value's type and raw data, by name (ignoring the case of A-Z; the empty
  // name is the default value).
  struct Value {
    uint32_t type = 0;
    std::string data;
  };
  std::optional<Value> value(Key key, const Text& name) const;
  // REG_SZ or REG_EXPAND_SZ up to the first NUL; nullopt for another type.
  std::optional<Text> stringValue(Key key, const Text& name) const;
  // REG_DWORD; nullopt for another type or a short datum.
  std::optional<uint32_t> dwordValue(Key key, const Text& name) const;

 private:
  struct Bin {
    uint32_t start;  // relative to the first bin, like cell offsets
    uint32_t end;
  };
  struct Cell {
    const uint8_t* data;  // after the size field
    uint32_t size;        // bytes after the size field
  };

  Hive() = default;
  std::optional<Cell> cell(uint32_t offset) const;
  std::optional<Cell> keyCell(Key key) const;
  std::optional<std::vector<uint32_t>> subkeyCells(Key key) const;
  std::optional<std::vector<uint32_t>> valueCells(Key key) const;
  std::optional<Text> keyName(uint32_t nkCell) const;
  std::optional<Text> valueName(uint32_t vkCell) const;
  std::optional<Value> readValue(uint32_t vkCell) const;
  std::optional<std::string> readData(uint32_t length, uint32_t offset) const;

  std::string bytes_;
  std::vector<Bin> bins_;
  uint32_t root_ = 0;
};

// UTF-16LE to Text: ASCII kept, anything else '?'; stops at the first NUL.
Text textFromUtf16(const uint8_t* data, size_t bytes);

}  // namespace hive
