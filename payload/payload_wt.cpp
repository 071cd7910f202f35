#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "payload/payload.h"
#include "util/handle_win.h"

namespace payload {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string tempPath(const char* name) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + name;
}

TEST(Payload, WrittenOverALongerFileLeavesExactlyThePayload) {
  const std::string path = tempPath("g2w_payload_test.exe");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(ListerPayload().size + 100000, 'x');
  }
  for (Bytes b : {ListerPayload(), GhostPayload(), ImagexPayload()}) {
    const win::AutoHandle held = writeProgramPayload(b, path);
    ASSERT_TRUE(held);
    // Held for the tool: readable, not writable.
    EXPECT_FALSE(
        win::AutoHandle(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr)));
    const std::string written = readAll(path);
    ASSERT_EQ(written.size(), b.size);
    EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(b.data), b.size));
    EXPECT_EQ(written.substr(0, 2), "MZ");
  }
  DeleteFileA(path.c_str());
}

TEST(Payload, AFileHeldOpenIsLeftAlone) {
  const std::string path = tempPath("g2w_payload_busy.exe");
  {
    std::ofstream out(path, std::ios::binary);
    out << "old";
  }
  win::AutoHandle busy(
      CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(busy);
  EXPECT_FALSE(writeProgramPayload(ListerPayload(), path));
  busy.reset();
  EXPECT_EQ(readAll(path), "old");
  DeleteFileA(path.c_str());
}

uint32_t bigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

TEST(Payload, ImagesArePngsOfTheirSizes) {
  struct Case {
    Image image;
    uint32_t width, height;
  } cases[] = {
      {Image::CloseImage, 30, 30},        {Image::CloseHotImage, 30, 30},
      {Image::ExitImage, 84, 28},         {Image::ExitHoverImage, 84, 28},
      {Image::ExitPressedImage, 84, 28},  {Image::ConfirmImage, 84, 28},
      {Image::ConfirmHoverImage, 84, 28}, {Image::ConfirmPressedImage, 84, 28},
      {Image::BrowseImage, 59, 22},
  };
  for (const Case& c : cases) {
    const Bytes b = imageBytes(c.image);
    ASSERT_GT(b.size, 33u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data) + 1, 3), "PNG");
    EXPECT_EQ(bigEndian(b.data + 16), c.width);
    EXPECT_EQ(bigEndian(b.data + 20), c.height);
    EXPECT_EQ(b.data[24], 8);  // bit depth
    EXPECT_EQ(b.data[25], 6);  // RGBA
  }
}

TEST(Payload, FontIsTrueType) {
  const Bytes f = IconFontPayload();
  ASSERT_GT(f.size, 12u);
  EXPECT_EQ(bigEndian(f.data), 0x00010000u);
  DWORD installed = 0;
  HANDLE h = AddFontMemResourceEx(const_cast<uint8_t*>(f.data), static_cast<DWORD>(f.size), nullptr,
                                  &installed);
  EXPECT_NE(h, nullptr);
  EXPECT_GE(installed, 1u);  // one per character set the font claims
}

}  // namespace
}  // namespace payload
