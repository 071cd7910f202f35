#include "lister/image_view.h"

namespace lister {
namespace {

// 64-bit positions on both hosts (long is 32 bits on Windows).
bool seekTo(std::FILE* file, uint64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), origin) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
#endif
}

int64_t position(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

}  // namespace

std::unique_ptr<FileSectorSource> FileSectorSource::open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  const int64_t size = seekTo(file, 0, SEEK_END) ? position(file) : -1;
  if (size < 0) {
    std::fclose(file);
    return nullptr;
  }
  return std::unique_ptr<FileSectorSource>(
      new FileSectorSource(file, static_cast<uint64_t>(size) / 512));
}

FileSectorSource::~FileSectorSource() { std::fclose(file_); }

bool FileSectorSource::readSector(uint64_t lba, uint8_t* out) {
  if (lba >= sectors_ || !seekTo(file_, lba * 512, SEEK_SET)) return false;
  return std::fread(out, 1, 512, file_) == 512;
}

std::unique_ptr<SectorSource> ImageSystemView::openDisk(unsigned number) {
  if (number >= paths_.size()) return nullptr;
  return FileSectorSource::open(paths_[number]);
}

}  // namespace lister
