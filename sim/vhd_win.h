// Empty expandable (dynamic) VHD files, as Windows' own "create vdisk" writes
// them: footer copy, dynamic header, block allocation table, footer. All fields
// are big-endian.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t VHD_BLOCK_BYTES = 2u << 20;

// The bytes of an empty dynamic VHD of the given virtual size (a multiple of
// 512). 10 GiB gives 22 KiB.
std::string emptyDynamicVhd(uint64_t virtualBytes, uint32_t timestamp, const uint8_t id[16]);

// The virtual size recorded in a VHD's footer (its last 512 bytes, or the
// footer copy at the start of a dynamic disk); false when the file is no VHD.
bool vhdVirtualSize(const std::string& path, uint64_t* bytes);

}  // namespace sim
