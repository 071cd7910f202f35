#include <windows.h>

#include "payload/payload.h"
#include "util/own_fs_win.h"

// Each carried file is linked in whole with .incbin; the paths come from the
// build (real tools or stand-ins). i686 C symbols carry a leading underscore.
#define G2W_STR2(x) #x
#define G2W_STR(x) G2W_STR2(x)
#define G2W_CARRY(name, file)                                                                \
  __asm__(                                                                                   \
      ".section .rdata,\"dr\"\n"                                                             \
      ".balign 16\n"                                                                         \
      ".globl _g2w_" #name                                                                   \
      "_begin\n"                                                                             \
      "_g2w_" #name                                                                          \
      "_begin:\n"                                                                            \
      ".incbin \"" file                                                                      \
      "\"\n"                                                                                 \
      ".globl _g2w_" #name                                                                   \
      "_end\n"                                                                               \
      "_g2w_" #name                                                                          \
      "_end:\n"                                                                              \
      ".byte 0\n"                                                                            \
      ".text\n");                                                                            \
  extern "C" const uint8_t g2w_##name##_begin[];                                             \
  extern "C" const uint8_t g2w_##name##_end[];                                               \
  static payload::Bytes name##Bytes() {                                                      \
    return {g2w_##name##_begin, static_cast<size_t>(g2w_##name##_end - g2w_##name##_begin)}; \
  }

G2W_CARRY(ghost, G2W_STR(G2W_GHOST_FILE))
G2W_CARRY(imagex, G2W_STR(G2W_IMAGEX_FILE))
G2W_CARRY(lister, G2W_STR(G2W_LISTER_FILE))
G2W_CARRY(font, G2W_STR(G2W_FONT_FILE))
G2W_CARRY(closeImg, G2W_STR(G2W_IMAGES_DIR) "/CloseImage.png")
G2W_CARRY(closeHot, G2W_STR(G2W_IMAGES_DIR) "/CloseHotImage.png")
G2W_CARRY(exitImg, G2W_STR(G2W_IMAGES_DIR) "/ExitImage.png")
G2W_CARRY(exitHover, G2W_STR(G2W_IMAGES_DIR) "/ExitHoverImage.png")
G2W_CARRY(exitPressed, G2W_STR(G2W_IMAGES_DIR) "/ExitPressedImage.png")
G2W_CARRY(confirmImg, G2W_STR(G2W_IMAGES_DIR) "/ConfirmImage.png")
G2W_CARRY(confirmHover, G2W_STR(G2W_IMAGES_DIR) "/ConfirmHoverImage.png")
G2W_CARRY(confirmPressed, G2W_STR(G2W_IMAGES_DIR) "/ConfirmPressedImage.png")
G2W_CARRY(browse, G2W_STR(G2W_IMAGES_DIR) "/BrowseImage.png")

namespace payload {

Bytes GhostPayload() { return ghostBytes(); }
Bytes ImagexPayload() { return imagexBytes(); }
Bytes ListerPayload() { return listerBytes(); }
Bytes IconFontPayload() { return fontBytes(); }

Bytes imageBytes(Image image) {
  switch (image) {
    case Image::CloseImage:
      return closeImgBytes();
    case Image::CloseHotImage:
      return closeHotBytes();
    case Image::ExitImage:
      return exitImgBytes();
    case Image::ExitHoverImage:
      return exitHoverBytes();
    case Image::ExitPressedImage:
      return exitPressedBytes();
    case Image::ConfirmImage:
      return confirmImgBytes();
    case Image::ConfirmHoverImage:
      return confirmHoverBytes();
    case Image::ConfirmPressedImage:
      return confirmPressedBytes();
    case Image::BrowseImage:
      return browseBytes();
  }
  return {nullptr, 0};
}

bool carriesStandIns() { return G2W_STAND_INS != 0; }

win::AutoHandle writeProgramPayload(Bytes payload, const text::Text& path) {
  return fs::writeCheckedFile(path, payload.data, payload.size);
}

}  // namespace payload
