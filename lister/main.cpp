// wqdir: one tab-separated line per partition of every physical disk, with
// the disk:partition number Ghost gives it and its drive letter.
//   wqdir -varnel [--image FILE]...
// Without -varnel as the first argument it prints nothing and exits with 1.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lister/image_view.h"
#include "lister/lister.h"
#ifdef _WIN32
#include "lister/system_view_win.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> images;
  if (!lister::parseArguments(argc, argv, images)) return lister::kExitNoSwitch;
  std::unique_ptr<lister::SystemView> system;
#ifdef _WIN32
  if (images.empty()) system = std::make_unique<lister::WinSystemView>();
#endif
  if (!system) system = std::make_unique<lister::ImageSystemView>(images);
  return lister::listPartitions(*system, stdout);
}
