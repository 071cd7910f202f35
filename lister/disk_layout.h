// On-disk structures of MBR, extended boot records and GPT, as they lie in a
// sector: fixed-width little-endian fields, byte offsets in the comments. The
// integer fields are byte arrays, so the structures have no padding, need no
// alignment and read the same on any host. Copy them out of a sector with
// loadAt(); never cast a buffer pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lister {

template <size_t N>
struct LittleEndian {
  uint8_t bytes[N];
  uint64_t value() const {
    uint64_t v = 0;
    for (size_t i = N; i-- > 0;) v = (v << 8) | bytes[i];
    return v;
  }
};
using Le16 = LittleEndian<2>;
using Le32 = LittleEndian<4>;
using Le64 = LittleEndian<8>;
static_assert(sizeof(Le32) == 4 && sizeof(Le64) == 8 && alignof(Le64) == 1);

// A GUID in its on-disk byte order: the first three groups little-endian.
struct Guid {
  uint8_t bytes[16];
  bool operator==(const Guid& o) const { return std::memcmp(bytes, o.bytes, 16) == 0; }
};
static_assert(sizeof(Guid) == 16);

constexpr uint8_t hexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : throw "not a hex digit";
}

// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" in the usual text form to disk order.
constexpr Guid guidFromText(const char (&t)[37]) {
  constexpr int TEXT_POSITIONS[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  Guid g{};
  for (int i = 0; i < 16; ++i) {
    g.bytes[i] = static_cast<uint8_t>(hexDigit(t[TEXT_POSITIONS[i]]) << 4 |
                                      hexDigit(t[TEXT_POSITIONS[i] + 1]));
  }
  return g;
}

struct MbrEntry {
  uint8_t bootIndicator;  // 0: 00, or 80 (hex) for the active partition
  uint8_t chsFirst[3];    // 1
  uint8_t type;           // 4
  uint8_t chsLast[3];     // 5
  Le32 firstLba;          // 8: relative to the table's base for boot records
  Le32 sectorCount;       // 12
};
static_assert(sizeof(MbrEntry) == 16);

// Sector 0, and every extended boot record of a chain.
struct MasterBootRecord {
  uint8_t bootCode[446];  // 0
  MbrEntry entries[4];    // 446
  uint8_t signature[2];   // 510: 55 AA
  bool signed55AA() const { return signature[0] == 0x55 && signature[1] == 0xAA; }
};
static_assert(sizeof(MasterBootRecord) == 512);

// Sector 1 of a GPT disk. Only the entry array's place and step are used; the
// signature and the checksums are not examined.
struct GptHeader {
  uint8_t signature[8];  // 0: "EFI PART"
  Le32 revision;         // 8
  Le32 headerSize;       // 12
  Le32 headerCrc;        // 16
  Le32 reserved;         // 20
  Le64 currentLba;       // 24
  Le64 backupLba;        // 32
  Le64 firstUsableLba;   // 40
  Le64 lastUsableLba;    // 48
  Guid diskGuid;         // 56
  Le64 entryLba;         // 72
  Le32 entryCount;       // 80
  Le32 entrySize;        // 84
  Le32 entryArrayCrc;    // 88
};
static_assert(sizeof(GptHeader) == 92);

struct GptEntry {
  Guid typeGuid;     // 0
  Guid uniqueGuid;   // 16
  Le64 firstLba;     // 32
  Le64 lastLba;      // 40: inclusive
  Le64 attributes;   // 48
  uint8_t name[72];  // 56: UTF-16LE
};
static_assert(sizeof(GptEntry) == 128);

template <typename T>
T loadAt(const uint8_t* bytes) {
  T t;
  std::memcpy(&t, bytes, sizeof t);
  return t;
}

}  // namespace lister
