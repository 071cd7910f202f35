#include "app/png_win.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace app {

Picture decodePng(const uint8_t* data, size_t size, COLORREF matte) {
  Picture pic;
  if (!data || size == 0) return pic;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) return pic;
  image.format = PNG_FORMAT_BGRA;
  // Guard against absurd sizes before allocating (buttons are tiny).
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    png_image_free(&image);
    return pic;
  }
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return pic;
  }

  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down, as the PNG rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Bitmap bmp(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bmp || !bits) return pic;

  const unsigned matteChannel[3] = {GetBValue(matte), GetGValue(matte), GetRValue(matte)};
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    const uint8_t* p = &pixels[i * 4];
    const unsigned a = p[3];
    for (int c = 0; c < 3; ++c) {
      out[i * 4 + c] = static_cast<uint8_t>((p[c] * a + matteChannel[c] * (255 - a) + 127) / 255);
    }
    out[i * 4 + 3] = 255;
  }
  GdiFlush();
  pic.bitmap = std::move(bmp);
  pic.width = w;
  pic.height = h;
  return pic;
}

}  // namespace app
