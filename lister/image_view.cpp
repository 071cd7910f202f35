#include "lister/image_view.h"

#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "util/handle_win.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// Opens path for reading if it is a regular file. Opening a FIFO for reading
// waits for a writer, so the type is known before anything could wait.
std::FILE* openRegular(const std::string& path, FileSectorSource::Opened& why) {
  using Opened = FileSectorSource::Opened;
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    why = Opened::kMissing;
    return nullptr;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    why = Opened::kNotAFile;
    return nullptr;
  }
  win::AutoHandle handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    why = Opened::kMissing;
    return nullptr;
  }
  // Pipes, consoles and NUL are not disk files.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    why = Opened::kNotAFile;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    why = Opened::kMissing;
    return nullptr;
  }
  handle.release();  // the descriptor closes it now
  std::FILE* file = _fdopen(fd, "rb");
  if (file == nullptr) _close(fd);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = Opened::kMissing;
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = Opened::kNotAFile;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
#endif
  why = file != nullptr ? Opened::kOk : Opened::kMissing;
  return file;
}

bool gptHeaderAt(std::FILE* file, uint64_t offset) {
  char signature[8];
  return seekTo(file, offset, SEEK_SET) &&
         std::fread(signature, 1, sizeof signature, file) == sizeof signature &&
         std::memcmp(signature, "EFI PART", sizeof signature) == 0;
}

}  // namespace

FileSectorSource::Opened FileSectorSource::open(const std::string& path, uint32_t sectorBytes,
                                                std::unique_ptr<FileSectorSource>& out) {
  out.reset();
  Opened why = Opened::kMissing;
  std::FILE* file = openRegular(path, why);
  if (file == nullptr) return why;
  const int64_t size = seekTo(file, 0, SEEK_END) ? position(file) : -1;
  if (size < 0) {
    std::fclose(file);
    return Opened::kMissing;
  }
  if (sectorBytes == 0) {
    // The header is in sector 1 whatever the size; an MBR alone tells nothing.
    sectorBytes = gptHeaderAt(file, 4096) && !gptHeaderAt(file, 512) ? 4096 : 512;
  }
  out.reset(new FileSectorSource(file, sectorBytes, static_cast<uint64_t>(size) / sectorBytes));
  return Opened::kOk;
}

FileSectorSource::~FileSectorSource() { std::fclose(file_); }

bool FileSectorSource::readSector(uint64_t lba, uint8_t* out) {
  if (lba >= sectors_ || !seekTo(file_, lba * bytesPerSector_, SEEK_SET)) return false;
  return std::fread(out, 1, bytesPerSector_, file_) == bytesPerSector_;
}

bool ImageSystemView::open(const std::vector<std::string>& paths, uint32_t sectorBytes,
                           std::string& error) {
  disks_.clear();
  for (const std::string& path : paths) {
    std::unique_ptr<FileSectorSource> disk;
    if (FileSectorSource::open(path, sectorBytes, disk) == FileSectorSource::Opened::kNotAFile) {
      disks_.clear();
      error = path + ": not a regular file";
      return false;
    }
    disks_.push_back(std::move(disk));
  }
  return true;
}

std::unique_ptr<SectorSource> ImageSystemView::openDisk(unsigned number) {
  if (number >= disks_.size()) return nullptr;
  return std::move(disks_[number]);
}

}  // namespace lister
