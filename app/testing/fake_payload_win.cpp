// The payload functions for the window tests: the button images and the
// spinner font are read from the files the program carries (the repository's
// images, the font built from its script); no programs are carried.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "app/testing/fake_payload.h"
#include "payload/payload.h"
#include "util/handle_win.h"

namespace payload {
namespace testing {
bool standIns = false;
}  // namespace testing

namespace {

std::vector<uint8_t> readFile(const std::string& unixPath) {
  std::vector<uint8_t> bytes;
  const win::AutoHandle h(CreateFileA(("Z:" + unixPath).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) return bytes;
  const DWORD size = GetFileSize(h.get(), nullptr);
  bytes.resize(size);
  DWORD got = 0;
  if (size == INVALID_FILE_SIZE || !ReadFile(h.get(), bytes.data(), size, &got, nullptr)) got = 0;
  bytes.resize(got);
  return bytes;
}

const char* nameOf(Image image) {
  switch (image) {
    case Image::CloseImage:
      return "CloseImage";
    case Image::CloseHotImage:
      return "CloseHotImage";
    case Image::ExitImage:
      return "ExitImage";
    case Image::ExitHoverImage:
      return "ExitHoverImage";
    case Image::ExitPressedImage:
      return "ExitPressedImage";
    case Image::ConfirmImage:
      return "ConfirmImage";
    case Image::ConfirmHoverImage:
      return "ConfirmHoverImage";
    case Image::ConfirmPressedImage:
      return "ConfirmPressedImage";
    case Image::BrowseImage:
      return "BrowseImage";
  }
  return "";
}

Bytes bytesOf(const std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

}  // namespace

Bytes GhostPayload() { return {nullptr, 0}; }
Bytes ImagexPayload() { return {nullptr, 0}; }
Bytes ListerPayload() { return {nullptr, 0}; }

Bytes IconFontPayload() {
  static const std::vector<uint8_t> font = readFile(G2W_TEST_FONT);
  return bytesOf(font);
}

Bytes imageBytes(Image image) {
  static std::map<Image, std::vector<uint8_t>> cache;
  auto it = cache.find(image);
  if (it == cache.end()) {
    it = cache.emplace(image, readFile(std::string(G2W_TEST_IMAGES) + "/" + nameOf(image) + ".png"))
             .first;
  }
  return bytesOf(it->second);
}

bool carriesStandIns() { return testing::standIns; }

win::AutoHandle writeProgramPayload(Bytes, const text::Text&) { return {}; }

}  // namespace payload
