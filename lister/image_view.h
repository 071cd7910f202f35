// Disk image files standing for PhysicalDrive0, 1, ... in their order: how
// Ghost would number the partitions of any image, with no letters (images are
// not mounted).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lister/system_view.h"

namespace lister {

// A file read in 512-byte sectors; the last partial sector is not one.
class FileSectorSource : public SectorSource {
 public:
  static std::unique_ptr<FileSectorSource> open(const std::string& path);
  ~FileSectorSource() override;
  uint32_t bytesPerSector() const override { return 512; }
  uint64_t totalSectors() const override { return sectors_; }
  bool readSector(uint64_t lba, uint8_t* out) override;

 private:
  FileSectorSource(std::FILE* file, uint64_t sectors) : file_(file), sectors_(sectors) {}
  std::FILE* file_;
  uint64_t sectors_;
};

class ImageSystemView : public SystemView {
 public:
  explicit ImageSystemView(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  std::unique_ptr<SectorSource> openDisk(unsigned number) override;

 private:
  std::vector<std::string> paths_;
};

}  // namespace lister
