/*
 * Builds the bytes of an empty expandable VHD and reads back a VHD's virtual size. emptyDynamicVhd
 * fills a 512-byte footer and a 1024-byte dynamic header field by field with big-endian writers
 * and checksums each one. It then appends an all-ones block allocation table and a second copy of
 * the footer. vhdVirtualSize checks the file's last sector, then its first, for a footer whose
 * cookie and checksum match, and returns that footer's current-size field.
 */
#include "sim/vhd_win.h"

#include <cstring>

#include "sim/sim_win.h"

namespace sim {

namespace {

constexpr size_t SECTOR = 512;

// Offsets in the 512-byte footer.
constexpr size_t FOOTER_COOKIE = 0;         // "conectix"
constexpr size_t FOOTER_FEATURES = 8;       // u32, 2 = reserved bit always set
constexpr size_t FOOTER_VERSION = 12;       // u32, 1.0
constexpr size_t FOOTER_DATA_OFFSET = 16;   // u64, the dynamic header
constexpr size_t FOOTER_TIMESTAMP = 24;     // u32, seconds since 2000-01-01 UTC
constexpr size_t FOOTER_CREATOR = 28;       // char[4]
constexpr size_t FOOTER_CREATOR_VER = 32;   // u32
constexpr size_t FOOTER_CREATOR_HOST = 36;  // u32, "Wi2k"
constexpr size_t FOOTER_ORIGINAL = 40;      // u64
constexpr size_t FOOTER_CURRENT = 48;       // u64
constexpr size_t FOOTER_GEOMETRY = 56;      // u16 cylinders, u8 heads, u8 sectors
constexpr size_t FOOTER_TYPE = 60;          // u32, 3 = dynamic
constexpr size_t FOOTER_CHECKSUM = 64;      // u32, one's complement of the byte sum
constexpr size_t FOOTER_ID = 68;            // 16 bytes

// Offsets in the 1024-byte dynamic header.
constexpr size_t DYN_COOKIE = 0;         // "cxsparse"
constexpr size_t DYN_DATA_OFFSET = 8;    // u64, unused: all ones
constexpr size_t DYN_TABLE_OFFSET = 16;  // u64, the block allocation table
constexpr size_t DYN_VERSION = 24;       // u32, 1.0
constexpr size_t DYN_MAX_ENTRIES = 28;   // u32
constexpr size_t DYN_BLOCK_SIZE = 32;    // u32
constexpr size_t DYN_CHECKSUM = 36;      // u32
constexpr size_t DYN_HEADER_BYTES = 1024;

void put32(std::string& b, size_t at, uint32_t v) {
  // Writes the most significant byte first, so 0x00010000 becomes the bytes 00 01 00 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

void put64(std::string& b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v >> 32));
  put32(b, at + 4, static_cast<uint32_t>(v));
}

uint64_t get64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Sums the bytes as unsigned values with 32-bit wraparound and returns the complement. The
// checksum field must be zero while summing; in emptyDynamicVhd it still is, since both buffers
// start as all zeros.
uint32_t checksum(const std::string& b, size_t from, size_t n) {
  uint32_t sum = 0;
  for (size_t i = from; i < from + n; ++i) sum += static_cast<unsigned char>(b[i]);
  return ~sum;
}

// The CHS geometry rule of the VHD format.
uint32_t geometryOf(uint64_t bytes) {
  uint64_t total = bytes / SECTOR;
  if (total > 65535ull * 16 * 255) total = 65535ull * 16 * 255;
  uint64_t spt, heads, cth;
  if (total >= 65535ull * 16 * 63) {
    spt = 255;
    heads = 16;
    cth = total / spt;
  } else {
    spt = 17;
    cth = total / spt;
    heads = (cth + 1023) / 1024;
    if (heads < 4) heads = 4;
    if (cth >= heads * 1024 || heads > 16) {
      spt = 31;
      heads = 16;
      cth = total / spt;
    }
    if (cth >= heads * 1024) {
      spt = 63;
      heads = 16;
      cth = total / spt;
    }
  }
  uint64_t cylinders = cth / heads;
  // Cylinders go in the high 16 bits, then heads, then sectors, matching the u16/u8/u8 footer
  // layout once put32 writes it big-endian.
  return static_cast<uint32_t>((cylinders << 16) | (heads << 8) | spt);
}

bool isFooter(const char* p) {
  std::string f(p, SECTOR);
  uint32_t stored = 0;
  // Reads the stored checksum before zeroing it in the copy, because the sum was taken with that
  // field zero.
  for (int i = 0; i < 4; ++i) stored = (stored << 8) | static_cast<unsigned char>(p[64 + i]);
  for (int i = 0; i < 4; ++i) f[FOOTER_CHECKSUM + i] = 0;
  return memcmp(p, "conectix", 8) == 0 && stored == checksum(f, 0, SECTOR);
}

}  // namespace

std::string emptyDynamicVhd(uint64_t virtualBytes, uint32_t timestamp, const uint8_t id[16]) {
  std::string footer(SECTOR, '\0');
  memcpy(&footer[FOOTER_COOKIE], "conectix", 8);
  put32(footer, FOOTER_FEATURES, 2);
  put32(footer, FOOTER_VERSION, 0x00010000);
  // The dynamic header starts right after the leading footer copy.
  put64(footer, FOOTER_DATA_OFFSET, SECTOR);
  put32(footer, FOOTER_TIMESTAMP, timestamp);
  memcpy(&footer[FOOTER_CREATOR], "g2ws", 4);
  put32(footer, FOOTER_CREATOR_VER, 0x00010000);
  put32(footer, FOOTER_CREATOR_HOST, 0x5769326B);
  put64(footer, FOOTER_ORIGINAL, virtualBytes);
  put64(footer, FOOTER_CURRENT, virtualBytes);
  put32(footer, FOOTER_GEOMETRY, geometryOf(virtualBytes));
  put32(footer, FOOTER_TYPE, 3);
  memcpy(&footer[FOOTER_ID], id, 16);
  put32(footer, FOOTER_CHECKSUM, checksum(footer, 0, SECTOR));

  // Rounds up to whole 2 MiB blocks; 10 GiB gives 5120 entries.
  uint32_t entries = static_cast<uint32_t>((virtualBytes + VHD_BLOCK_BYTES - 1) / VHD_BLOCK_BYTES);
  std::string header(DYN_HEADER_BYTES, '\0');
  memcpy(&header[DYN_COOKIE], "cxsparse", 8);
  put64(header, DYN_DATA_OFFSET, ~0ull);
  // The table follows the footer copy and the header, at byte 1536.
  put64(header, DYN_TABLE_OFFSET, SECTOR + DYN_HEADER_BYTES);
  put32(header, DYN_VERSION, 0x00010000);
  put32(header, DYN_MAX_ENTRIES, entries);
  put32(header, DYN_BLOCK_SIZE, VHD_BLOCK_BYTES);
  put32(header, DYN_CHECKSUM, checksum(header, 0, DYN_HEADER_BYTES));

  // Pads the table to whole sectors: 5120 entries times 4 is 20480 bytes. The total is
  // 512+1024+20480+512, which is 22 KiB.
  size_t tableBytes = (entries * 4 + SECTOR - 1) / SECTOR * SECTOR;
  // Every table entry is 0xFFFFFFFF, so no block is allocated yet.
  return footer + header + std::string(tableBytes, '\xff') + footer;
}

bool vhdVirtualSize(const std::string& path, uint64_t* bytes) {
  Handle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  // Files smaller than one sector cannot hold a footer.
  if (!f.valid() || !GetFileSizeEx(f.get(), &size) || size.QuadPart < static_cast<LONGLONG>(SECTOR))
    return false;
  char buf[SECTOR];
  DWORD got = 0;
  LARGE_INTEGER at;
  at.QuadPart = size.QuadPart - SECTOR;
  if (SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN) &&
      ReadFile(f.get(), buf, SECTOR, &got, nullptr) && got == SECTOR && isFooter(buf)) {
    *bytes = get64(buf + FOOTER_CURRENT);
    return true;
  }
  // Falls back to the footer copy that a dynamic disk keeps at offset 0.
  at.QuadPart = 0;
  if (SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN) &&
      ReadFile(f.get(), buf, SECTOR, &got, nullptr) && got == SECTOR && isFooter(buf)) {
    *bytes = get64(buf + FOOTER_CURRENT);
    return true;
  }
  return false;
}

}  // namespace sim
