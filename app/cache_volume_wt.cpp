// A create/release cycle of the cache volume through the stand-in DiskPart.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>

#include "app/startup_win.h"
#include "app/system_win.h"
#include "job/environment.h"
#include "job/stages.h"
#include "job/tool_commands.h"
#include "util/fs.h"

namespace app {
namespace {

struct QuietView : job::ProgressView {
  std::vector<Text> status;
  void setText(job::Label, const Text& t) override { status.push_back(t); }
  Text text(job::Label) override { return ""; }
  void setCaption(const Text&) override {}
  void hide() override {}
  void destroy() override {}
  void setTimer(job::Timer, int32_t) override {}
  void setProgressPercent(int32_t) override {}
  Text capturedText() override { return ""; }
};

Text readAll(const Text& path) {
  std::ifstream in(path, std::ios::binary);
  return Text(std::istreambuf_iterator<char>(in), {});
}

WindowsSystem quietSystem() {
  return WindowsSystem({[] { return HWND(nullptr); }, [] { return 0; }, [] { return Text(); },
                        [] { return Text(); }});
}

bool isFolder(const Text& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(CacheVolume, CreateThenRelease) {
  ASSERT_EQ(prepareAndCheckEnvironment(), "");
  // An empty VHD folder an earlier version left: Wine keeps no descriptors,
  // so it would read as someone else's and the VHD would go inside it.
  RemoveDirectoryA("Y:\\VHD");
  job::JobState& s = job::jobState();
  QuietView view;
  WindowsSystem system = quietSystem();
  job::JobStages stages(s, view, system);

  // The letter search leaves the current folder where it is, on every drive
  // it tries.
  char before[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, before), 0u);
  const auto currentFolder = [] {
    char now[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, now);
    return Text(now);
  };

  const Text expected = stages.firstFreeLetter();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(currentFolder(), before);
  stages.createCacheVolume();
  EXPECT_EQ(stages.preparationFailure(), "");
  EXPECT_TRUE(stages.cacheVolumeReady());
  EXPECT_EQ(s.cacheLetter, expected);
  const Text root = s.cacheLetter + ":\\";
  EXPECT_EQ(GetDriveTypeA(root.c_str()), UINT(DRIVE_FIXED));
  EXPECT_EQ(GetFileAttributesA(s.vhdPath.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // The maximum follows the host's free space: at least 10240 MB, no more
  // than is free.
  const Text script = readAll("C:\\LnyZEB\\VHD.txt");
  const int64_t maximum = text::integerFrom(text::textBetween(script, "maximum=", " "));
  EXPECT_GE(maximum, job::VHD_LEAST_MB);
  EXPECT_LE(maximum, fs::freeBytes(text::left(s.vhdPath, 3)) / 1048576);
  const Text label = text::textBetween(script, "label=\"", "\"");
  EXPECT_EQ(label.size(), 19u);
  EXPECT_EQ(script, job::creationScript(s.vhdPath, s.cacheLetter, maximum, label));
  // The volume carries the label DiskPart was given, read back by the
  // system's own query of the letter.
  EXPECT_EQ(system.volumeLabel(root), std::optional<Text>(label));
  // The lister the job carries names the new partition, and the job takes it
  // only because the label is this job's.
  EXPECT_EQ(stages.ghostTargetOf(root), "2:1");
  EXPECT_EQ(stages.preparationFailure(), "");

  // The letter is taken now: the next search skips it, and does not enter
  // the volume (a current folder on it would keep the drive alive past the
  // detach).
  EXPECT_NE(stages.firstFreeLetter(), expected);
  EXPECT_EQ(currentFolder(), before);

  stages.releaseCacheVolume(true);
  EXPECT_EQ(view.status.back(), "正在卸载VHD虚拟磁盘,请稍后....");
  EXPECT_EQ(GetDriveTypeA(root.c_str()), UINT(DRIVE_NO_ROOT_DIR));
  EXPECT_EQ(GetFileAttributesA(s.vhdPath.c_str()), INVALID_FILE_ATTRIBUTES);
  // The folder made for the VHD goes with it, and so does its record.
  EXPECT_EQ(s.vhdPath, "Y:\\VHD\\VIDIDERE.VHD");
  EXPECT_FALSE(isFolder("Y:\\VHD"));
  EXPECT_TRUE(system.recordedFolderIds().empty());
  EXPECT_EQ(readAll("C:\\LnyZEB\\VHD.txt"), job::detachScript(s.vhdPath));
  EXPECT_FALSE(SetCurrentDirectoryA((expected + ":").c_str()));
  EXPECT_EQ(stages.firstFreeLetter(), expected);
}

// The host's queries as the choice uses them: Wine's folder drive Y: reads as
// NTFS and uncompressed, so it can hold the VHD; a letter without a drive
// has no file system to read. (Wine never reports a compressed file: that
// side is the job tests' alone.)
TEST(CacheVolume, TheHostsFileSystemAndCompressionAreRead) {
  const VolumeFacts y = volumeFactsOf("Y:\\");
  EXPECT_TRUE(y.read);
  EXPECT_EQ(y.fileSystem, "NTFS");
  EXPECT_EQ(compressedAt("Y:\\"), std::optional<bool>(false));
  EXPECT_EQ(compressedAt("Y:\\no such folder"), std::nullopt);
  EXPECT_EQ(job::vhdHostFault("Y:", y.fileSystem, compressedAt), "");

  char none = 0;
  for (char c = 'W'; c >= 'P' && !none; --c) {
    const char root[4] = {c, ':', '\\', '\0'};
    if (GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) none = c;
  }
  ASSERT_NE(none, 0);
  const Text drive = Text(1, none) + ":";
  const VolumeFacts missing = volumeFactsOf(drive + "\\");
  EXPECT_FALSE(missing.read);
  EXPECT_EQ(missing.fileSystem, "");
  EXPECT_EQ(job::vhdHostFault(drive, missing.fileSystem, compressedAt), drive + "的文件系统未知");
}

// A run killed while its disk was attached: the next one finds the VHD by
// the id it recorded (Wine keeps no descriptors), on whatever drive.
TEST(CacheVolume, AKilledRunsDiskIsFoundAndRemoved) {
  ASSERT_EQ(prepareAndCheckEnvironment(), "");
  RemoveDirectoryA("Y:\\VHD");
  job::JobState& s = job::jobState();
  QuietView view;
  Text killedVhd;
  {
    WindowsSystem killed = quietSystem();
    job::JobStages stages(s, view, killed);
    stages.createCacheVolume();
    ASSERT_TRUE(stages.cacheVolumeReady()) << stages.preparationFailure();
    killedVhd = s.vhdPath;
    SetCurrentDirectoryA("C:\\");
    // Killed: nothing released, its handles closed by the end of the process.
  }
  ASSERT_EQ(GetFileAttributesA(killedVhd.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  const Text letter = s.cacheLetter + ":\\";
  ASSERT_EQ(GetDriveTypeA(letter.c_str()), UINT(DRIVE_FIXED));

  WindowsSystem next = quietSystem();
  EXPECT_FALSE(next.recordedFolderIds().empty());
  job::JobStages stages(s, view, next);
  EXPECT_EQ(stages.removeLeftoverVolume(), "");
  EXPECT_EQ(GetFileAttributesA(killedVhd.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetDriveTypeA(letter.c_str()), UINT(DRIVE_NO_ROOT_DIR));
  EXPECT_FALSE(isFolder("Y:\\VHD"));
  EXPECT_TRUE(next.recordedFolderIds().empty());
}

// A VHD folder someone made: the program's own folder goes inside it, a file
// of the VHD's name in it is never touched, and it stays as it was.
TEST(CacheVolume, SomeoneElsesVhdFolderIsLeftAsItWas) {
  ASSERT_EQ(prepareAndCheckEnvironment(), "");
  ASSERT_TRUE(CreateDirectoryA("Y:\\VHD", nullptr) || isFolder("Y:\\VHD"));
  {
    std::ofstream theirs("Y:\\VHD\\VIDIDERE.VHD", std::ios::binary);
    theirs << "someone's own";
  }
  job::JobState& s = job::jobState();
  QuietView view;
  WindowsSystem system = quietSystem();
  job::JobStages stages(s, view, system);
  EXPECT_EQ(stages.removeLeftoverVolume(), "");
  stages.createCacheVolume();
  EXPECT_EQ(s.vhdPath, "Y:\\VHD\\LnyZEB\\VIDIDERE.VHD");
  EXPECT_TRUE(stages.cacheVolumeReady());
  // Nobody swaps either folder while the VHD is in it.
  EXPECT_FALSE(MoveFileA("Y:\\VHD\\LnyZEB", "Y:\\VHD\\swapped"));
  EXPECT_FALSE(MoveFileA("Y:\\VHD", "Y:\\swapped"));
  SetCurrentDirectoryA("C:\\");
  stages.releaseCacheVolume(false);
  EXPECT_FALSE(isFolder("Y:\\VHD\\LnyZEB"));
  EXPECT_EQ(readAll("Y:\\VHD\\VIDIDERE.VHD"), "someone's own");
  EXPECT_TRUE(DeleteFileA("Y:\\VHD\\VIDIDERE.VHD"));
  EXPECT_TRUE(RemoveDirectoryA("Y:\\VHD"));
}

}  // namespace
}  // namespace app
