// wqdir: one tab-separated line per partition of every physical disk, with
// the disk:partition number Ghost gives it and its drive letter.
//   wqdir -varnel [--image FILE]... [--sector-size N]
// Without -varnel as the first argument it prints nothing and exits with 1.
// Images stand for the disks; only a refused argument or image file (not a
// regular file) is told, in one line on stderr.
#include <cstdio>
#include <memory>
#include <string>

#include "lister/image_view.h"
#include "lister/lister.h"
#ifdef _WIN32
#include "lister/system_view_win.h"
#endif

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "wqdir: %s\n", why.c_str());
  return lister::EXIT_REFUSED;
}

}  // namespace

int main(int argc, char** argv) {
  lister::Arguments args;
  if (!lister::parseArguments(argc, argv, args)) return lister::EXIT_NO_SWITCH;
  if (!args.error.empty()) return refuse(args.error);
  std::unique_ptr<lister::SystemView> system;
#ifdef _WIN32
  if (args.images.empty()) system = std::make_unique<lister::WinSystemView>();
#endif
  if (!system) {
    auto images = std::make_unique<lister::ImageSystemView>();
    std::string error;
    if (!images->open(args.images, args.sectorBytes, error)) return refuse(error);
    system = std::move(images);
  }
  return lister::listPartitions(*system, stdout);
}
