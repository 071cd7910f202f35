// PNG images from memory into bitmaps for the picture buttons.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/ui_win.h"

namespace app {

struct Picture {
  Bitmap bitmap;  // empty when the bytes are no readable PNG
  int width = 0;
  int height = 0;
};

// Decodes the PNG and composes every pixel over the matte colour, so the
// bitmap is opaque and semi-transparent pixels take on the matte.
Picture decodePng(const uint8_t* data, size_t size, COLORREF matte);

}  // namespace app
