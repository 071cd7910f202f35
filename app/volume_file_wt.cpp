// Files of a restored volume read by WindowsSystem: every folder on the way
// and the file opened without following a link, a size cap. (Wine 8's
// CreateSymbolicLinkA leaves a link that openEntry cannot open at all, so the
// refusal of a link on the way is not shown here.)
#include <gtest/gtest.h>
#include <windows.h>

#include "app/system_win.h"
#include "app/testing/system_test_win.h"
#include "util/handle_win.h"

namespace app {
namespace {

class VolumeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    root = Text(temp) + "g2w-volume-" + std::to_string(GetCurrentProcessId()) + "\\";
    for (const char* d : {"", "Windows", "Windows\\System32", "Windows\\System32\\config",
                          "Windows\\SysWOW64", "Other"}) {
      CreateDirectoryA((root + d).c_str(), nullptr);
    }
    writeFile(root + "Windows\\System32\\config\\SOFTWARE", hive);
    writeFile(root + "Other\\SysWOW64", "a file, not a folder");
  }
  void TearDown() override {
    for (const char* f : {"Windows\\System32\\config\\SOFTWARE", "Other\\SysWOW64"}) {
      DeleteFileA((root + f).c_str());
    }
    for (const char* d : {"Windows\\System32\\config", "Windows\\System32", "Windows\\SysWOW64",
                          "Windows", "Other", ""}) {
      RemoveDirectoryA((root + d).c_str());
    }
  }
  Text root;
  const std::string hive = std::string("regf\0\x01", 6) + std::string(5000, 'h');
};

TEST_F(VolumeFile, ReadWholeUnderTheCapOnly) {
  WindowsSystem system = quietSystem();
  const Text path = "Windows\\System32\\config\\SOFTWARE";
  EXPECT_EQ(system.readVolumeFile(root, path, 1 << 20), hive);
  EXPECT_EQ(system.readVolumeFile(root, path, hive.size()), hive);
  EXPECT_FALSE(system.readVolumeFile(root, path, hive.size() - 1));
  EXPECT_FALSE(system.readVolumeFile(root, "Windows\\System32\\config\\SYSTEM", 1 << 20));
  EXPECT_FALSE(system.readVolumeFile(root, "Windows\\System32\\config", 1 << 20));
  EXPECT_FALSE(
      system.readVolumeFile(root, "Windows\\..\\Windows\\System32\\config\\SOFTWARE", 1 << 20));
  EXPECT_FALSE(system.readVolumeFile(root, "Other\\SysWOW64\\x", 1 << 20));

  EXPECT_TRUE(system.volumeFolderExists(root, "Windows\\SysWOW64"));
  EXPECT_FALSE(system.volumeFolderExists(root, "Other\\SysWOW64"));  // a file
  EXPECT_FALSE(system.volumeFolderExists(root, "Windows\\Nothing"));
}

}  // namespace
}  // namespace app
