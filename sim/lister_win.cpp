// Partition lister stand-in: Wine has no disks to read, so this prints what the
// real lister would print for the disk world: the system disk (PhysicalDrive0,
// C:) and every partition of an attached virtual disk, in the real lister's
// line format. "-varnel" is required as with the real one. The label column
// is what GetVolumeInformation tells of the letter, as the real lister reads
// it (the stand-in DiskPart's label under Wine), else the disk world's.
// G2W_SIM_LISTER_LABEL=wrong: every virtual disk's line carries the label of
// another volume, as a line of the wrong partition would.
#include <cstdio>
#include <cstring>

#include "sim/disk_world_win.h"
#include "sim/sim_win.h"

namespace {

constexpr double GIB = 1073741824.0;
// Space NTFS keeps for itself on a fresh volume (MFT, log file, bitmap).
constexpr uint64_t NTFS_METADATA_BYTES = 10ull << 20;

void printLine(unsigned disk, int position, const char* letter, uint64_t total, uint64_t free,
               const char* fileSystem, const char* label, unsigned active) {
  // The real lister's two formats, by whether the free space is known.
  if (free != 0) {
    printf("%u:%d\t%s\t%.2lfGB\t%.2lfGB\t%s\t%s%s\t%s\t%s\t%u\n", disk, position, letter,
           static_cast<double>(total) / GIB, static_cast<double>(free) / GIB, "Primary", "",
           fileSystem, label, "MBR", active);
  } else {
    printf("%u:%d\t%s\t%.2lfGB\tunknown\t%s\t%s%s\t%s\t%s\t%u\n", disk, position, letter,
           static_cast<double>(total) / GIB, "Primary", "", fileSystem, label, "MBR", active);
  }
}

void printSystemDisk() {
  ULARGE_INTEGER avail, total, free;
  if (!GetDiskFreeSpaceExA("C:\\", &avail, &total, &free)) return;
  char label[MAX_PATH] = "", fs[MAX_PATH] = "";
  DWORD serial = 0, maxName = 0, flags = 0;
  if (!GetVolumeInformationA("C:\\", label, sizeof label, &serial, &maxName, &flags, fs,
                             sizeof fs)) {
    strcpy(fs, "NTFS");
  }
  // The real lister cuts both to 25 characters.
  label[25] = fs[25] = '\0';
  printLine(1, 1, "C:", total.QuadPart, free.QuadPart, fs, label, 1);
}

// The real lister cuts labels to 25 characters.
std::string labelOf(const sim::VirtualDisk& d) {
  char label[MAX_PATH] = "";
  if (d.letter != 0) {
    const char root[4] = {d.letter, ':', '\\', '\0'};
    if (GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) {
      return std::string(label).substr(0, 25);
    }
  }
  return d.label.substr(0, 25);
}

}  // namespace

int main(int argc, char** argv) {
  sim::requireWine("SimLister");
  if (argc < 2 || strcmp(argv[1], "-varnel") != 0) return 1;
  char setting[8] = "";
  const DWORD n = GetEnvironmentVariableA("G2W_SIM_LISTER_LABEL", setting, sizeof setting);
  const bool wrongLabel = n < sizeof setting && strcmp(setting, "wrong") == 0;
  // A misspelt setting never passes for the right listing.
  if (n != 0 && !wrongLabel && strcmp(setting, "0") != 0) {
    fputs("G2W_SIM_LISTER_LABEL must be empty, 0 or wrong.\n", stderr);
    return 1;
  }
  sim::DiskWorld world;
  {
    sim::WorldLock lock;
    if (!sim::loadWorld(&world)) world = sim::DiskWorld();
  }
  printSystemDisk();
  for (const auto& d : world.disks) {
    if (d.partition != 1) continue;
    char letter[4] = "  ";
    uint64_t free = 0;
    if (d.letter != 0) {
      snprintf(letter, sizeof letter, "%c:", d.letter);
      if (d.formatted) {
        uint64_t used = NTFS_METADATA_BYTES + sim::treeBytes(d.volume);
        free = d.partitionBytes > used ? d.partitionBytes - used : 0;
      }
    }
    const std::string label = wrongLabel ? "Data" : labelOf(d);
    printLine(static_cast<unsigned>(d.number + 1), 1, letter, d.partitionBytes, free, "NTFS",
              label.c_str(), 0);
  }
  fflush(stdout);
  return 0;
}
