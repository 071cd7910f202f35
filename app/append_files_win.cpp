#include "app/append_files_win.h"

#include <cstdio>
#include <string>
#include <vector>

#include "util/text_code_win.h"

namespace app {

namespace {

constexpr DWORD COPY_CHUNK = 1u << 20;

bool readAt(HANDLE file, uint64_t offset, std::string& out, size_t count) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
  out.assign(count, '\0');
  size_t done = 0;
  while (done < count) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, COPY_CHUNK));
    if (!ReadFile(file, &out[done], want, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

// A plain file: no link of any kind, one name only.
bool plainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         info.nNumberOfLinks == 1;
}

}  // namespace

std::optional<job::FileFacts> fileFactsAt(const Text& path) {
  // Only the attributes: a holder that shares no writing does not refuse it.
  win::AutoHandle file(CreateFileW(text::wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return std::nullopt;
  return factsOf(file.get());
}

std::optional<job::FileFacts> factsOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    return std::nullopt;
  }
  job::FileFacts f;
  // Volume serial and file index, written as fs::EntryState's id is.
  char id[32];
  std::snprintf(id, sizeof id, "%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                info.nFileIndexLow);
  f.id = id;
  f.size =
      static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  f.lastWrite = static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                info.ftLastWriteTime.dwLowDateTime;
  return f;
}

win::AutoHandle openUnshared(const Text& path) {
  win::AutoHandle file(CreateFileW(text::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file || !plainFile(file.get())) return win::AutoHandle();
  return file;
}

win::AutoHandle createNew(const Text& path) {
  // CREATE_NEW fails on anything standing there, a dangling link included.
  // Deleting is shared: the run's record takes the file's identity through
  // an open that asks for DELETE, while this handle still writes it.
  return win::AutoHandle(CreateFileW(text::wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool copyData(const Text& from, HANDLE to) {
  // The original is held without write sharing: this reader shares reading.
  win::AutoHandle source(CreateFileW(text::wide(from).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source || !plainFile(source.get())) return false;
  std::vector<char> buffer(COPY_CHUNK);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source.get(), buffer.data(), COPY_CHUNK, &got, nullptr)) return false;
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(to, buffer.data(), got, &written, nullptr) || written != got) return false;
  }
  return SetEndOfFile(to) != 0;
}

std::optional<job::WimFacts> wimFactsAt(const Text& path) {
  win::AutoHandle file(CreateFileW(text::wide(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file || !plainFile(file.get())) return std::nullopt;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return std::nullopt;
  std::string head;
  if (!readAt(file.get(), 0, head, job::WIM_HEADER_BYTES)) return std::nullopt;
  const std::optional<job::WimHeader> header =
      job::loadWimHeader(head, static_cast<uint64_t>(size.QuadPart));
  if (!header) return std::nullopt;
  std::string xml;
  if (!readAt(file.get(), header->xmlOffset, xml, static_cast<size_t>(header->xmlSize))) {
    return std::nullopt;
  }
  const auto toText = [](const std::u16string& s) {
    return text::narrow(std::wstring(s.begin(), s.end()));
  };
  std::optional<std::vector<job::WimImage>> images = job::wimImagesOfXml(xml, toText);
  if (!images) return std::nullopt;
  return job::WimFacts{*header, std::move(*images)};
}

bool replaceWith(const Text& original, const Text& replacement) {
  // No REPLACEFILE_IGNORE_MERGE_ERRORS: a file that cannot keep the
  // original's descriptor is not put in its place.
  return ReplaceFileW(text::wide(original).c_str(), text::wide(replacement).c_str(), nullptr, 0,
                      nullptr, nullptr) != 0;
}

}  // namespace app
