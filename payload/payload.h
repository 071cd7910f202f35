// The files the program carries: Ghost, ImageX, the partition lister, the
// spinner's icon font and the button images. Immutable bytes linked into the
// executable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/handle_win.h"
#include "util/text.h"

namespace payload {

struct Bytes {
  const uint8_t* data;
  size_t size;
};

Bytes GhostPayload();
Bytes ImagexPayload();
Bytes ListerPayload();
Bytes IconFontPayload();

enum class Image {
  CloseImage,
  CloseHotImage,
  ExitImage,
  ExitHoverImage,
  ExitPressedImage,
  ConfirmImage,
  ConfirmHoverImage,
  ConfirmPressedImage,
  BrowseImage,
};
Bytes imageBytes(Image image);

// True when the build carries the stand-in tools instead of the real Ghost32
// and ImageX; the windows then say so, so a simulated result cannot pass for a
// real one.
bool carriesStandIns();

// Written as a file for a tool (fs::writeCheckedFile): made anew, checked and
// held read-only, sharing only reading, until the handle closes. Empty when
// it cannot be made so.
win::AutoHandle writeProgramPayload(Bytes payload, const text::Text& path);

}  // namespace payload
