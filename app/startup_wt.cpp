// Start-up against the prepared test prefix: C: and Y: are fixed drives, Z: is
// not, the native cmd.exe carries a version and the stand-in DiskPart exists.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/startup_win.h"
#include "job/job_state.h"
#include "payload/payload.h"
#include "util/fs.h"
#include "util/handle_win.h"

namespace app {
namespace {

// The names in a folder, sorted, without . and ..; "(none)" without it.
Text namesIn(const Text& dir) {
  WIN32_FIND_DATAA data;
  win::AutoFindHandle search(FindFirstFileA((dir + "\\*").c_str(), &data));
  if (!search) return "(none)";
  std::vector<Text> names;
  do {
    const Text name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search.get(), &data));
  std::sort(names.begin(), names.end());
  Text all;
  for (const Text& n : names) all += n + " ";
  return all;
}

Text readAll(const Text& path) {
  std::ifstream in(path, std::ios::binary);
  return Text(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const Text& path, const Text& bytes) {
  win::AutoHandle f(
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD done = 0;
  ASSERT_TRUE(f &&
              WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
}

// An aside folder the test made the program leave, with what it holds.
void removeAside(const Text& aside) {
  const Text names = namesIn(aside);
  for (const Text& name : text::split(text::trim(names), " ")) {
    if (!name.empty()) DeleteFileA((aside + "\\" + name).c_str());
  }
  RemoveDirectoryA(aside.c_str());
  DeleteFileA(aside.c_str());
}

int64_t sizeOf(const Text& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TEST(Startup, QueriesOfThePrefix) {
  const std::vector<Text> drives = fixedDrives();
  EXPECT_NE(std::find(drives.begin(), drives.end(), "C:"), drives.end());
  EXPECT_NE(std::find(drives.begin(), drives.end(), "Y:"), drives.end());
  EXPECT_EQ(std::find(drives.begin(), drives.end(), "Z:"), drives.end());
  EXPECT_GT(driveFreeKiB("c:"), 0);
  EXPECT_EQ(driveFreeKiB("Q:"), -1);
  EXPECT_EQ(systemDriveRoot(), "C:\\");
  EXPECT_EQ(fileVersionText("C:\\no\\such.exe"), "");
}

TEST(Startup, PreparesWorkDirAndPassesTheChecks) {
  // A longer leftover from an earlier run is truncated to the payload.
  Text dir = "C:\\LnyZEB\\";
  fs::createDirectoryChain(dir);
  fs::writeWholeFile("C:\\LnyZEB\\Zeb32.exe", Text(payload::GhostPayload().size + 999, 'x'));
  DeleteFileA("C:\\LnyZEB\\wqdir.exe");

  EXPECT_EQ(prepareAndCheckEnvironment(), "");
  job::JobState& s = job::jobState();
  EXPECT_EQ(s.workDir, "C:\\LnyZEB\\");
  EXPECT_EQ(s.ghostPath, "C:\\LnyZEB\\Zeb32.exe");
  EXPECT_EQ(s.imagexPath, "C:\\LnyZEB\\WqImagex.EXE");
  EXPECT_EQ(s.listerPath, "C:\\LnyZEB\\wqdir.exe");
  EXPECT_EQ(text::lower(s.diskPartPath), "c:\\windows\\system32\\diskpart.exe");
  EXPECT_EQ(s.vhdPath, "Y:\\VHD\\VIDIDERE.VHD");  // the highest fixed drive over 10 GiB

  EXPECT_EQ(GetFileAttributesA("C:\\LnyZEB") & FILE_ATTRIBUTE_HIDDEN, DWORD(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(sizeOf(s.ghostPath), int64_t(payload::GhostPayload().size));
  EXPECT_EQ(sizeOf(s.imagexPath), int64_t(payload::ImagexPayload().size));
  EXPECT_EQ(sizeOf(s.listerPath), -1);  // written only when a job needs it
  EXPECT_TRUE(isSupportedSystem("C:\\"));
  EXPECT_EQ(text::left(fileVersionText("C:\\windows\\system32\\cmd.exe"), 3), "10.");
  EXPECT_EQ(vhdHostDrive(), "Y:");
}

// Wine keeps no descriptors: every folder found at C:\\LnyZEB reads as
// someone else's and is moved aside, as on Windows a folder a user made.
TEST(WorkFolder, ARunAfterARunLeavesNothingAside) {
  job::JobState& s = job::jobState();
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(prepareAndCheckEnvironment(), "") << run;
    EXPECT_EQ(namesIn("C:\\LnyZEB"), "WqImagex.EXE Zeb32.exe ") << run;
    // What a job adds: the lister and the script.
    writeFile(s.listerPath, "lister");
    writeFile(s.workDir + "VHD.txt", "script");
  }
  EXPECT_EQ(namesIn("C:\\LnyZEB.old1"), "(none)");
  EXPECT_EQ(namesIn("C:\\LnyZEB.old2"), "(none)");
}

TEST(WorkFolder, HeldWhileTheProgramRuns) {
  ASSERT_EQ(prepareAndCheckEnvironment(), "");
  const job::JobState& s = job::jobState();
  const payload::Bytes ghost = payload::GhostPayload();
  EXPECT_EQ(readAll(s.ghostPath), Text(reinterpret_cast<const char*>(ghost.data), ghost.size));
  EXPECT_FALSE(MoveFileA("C:\\LnyZEB", "C:\\LnyZEB.swapped"));
  for (const Text& tool : {s.ghostPath, s.imagexPath}) {
    EXPECT_FALSE(DeleteFileA(tool.c_str())) << tool;
    EXPECT_FALSE(
        win::AutoHandle(CreateFileA(tool.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr)))
        << tool;
  }
  // A file can still be added (the lister, the script) and a listing made.
  writeFile(s.listerPath, "lister");
  EXPECT_EQ(namesIn("C:\\LnyZEB"), "WqImagex.EXE Zeb32.exe wqdir.exe ");
}

// The same steps on folders of the test's own.
job::JobState stateFor(const Text& folder) {
  job::JobState s;
  s.workDir = folder + "\\";
  s.ghostPath = s.workDir + "Zeb32.exe";
  s.imagexPath = s.workDir + "WqImagex.EXE";
  return s;
}

TEST(WorkFolder, WhatOthersPutThereIsMovedAsideAsItWas) {
  // A DLL the carried tools would load from their own folder, and an old
  // tool, in a folder someone made before the start.
  const Text planted = "C:\\g2w_work_planted";
  ASSERT_TRUE(CreateDirectoryA(planted.c_str(), nullptr));
  writeFile(planted + "\\version.dll", "not a DLL");
  writeFile(planted + "\\Zeb32.exe", "old");
  job::JobState s = stateFor(planted);
  EXPECT_EQ(prepareWorkFolder(s), "");
  EXPECT_EQ(namesIn(planted), "WqImagex.EXE Zeb32.exe ");
  // The program's own files went; the rest stays as it was, moved aside.
  EXPECT_EQ(namesIn(planted + ".old1"), "version.dll ");
  EXPECT_EQ(readAll(planted + ".old1\\version.dll"), "not a DLL");

  // A file in the folder's place is moved aside whole.
  const Text file = "C:\\g2w_work_file";
  writeFile(file, "someone's file");
  job::JobState t = stateFor(file);
  EXPECT_EQ(prepareWorkFolder(t), "");
  EXPECT_EQ(namesIn(file), "WqImagex.EXE Zeb32.exe ");
  EXPECT_EQ(readAll(file + ".old1"), "someone's file");

  // Where no folder can be made, the program does not go on.
  job::JobState u = stateFor("C:\\no\\such\\LnyZEB");
  EXPECT_EQ(prepareWorkFolder(u),
            "无法创建仅管理员可修改的工作文件夹C:\\no\\such\\LnyZEB,程序无法继续！");

  // The program's own folder again; the test's go.
  ASSERT_EQ(prepareAndCheckEnvironment(), "");
  for (const Text& folder : {planted, file}) removeAside(folder);
  removeAside(planted + ".old1");
  DeleteFileA((file + ".old1").c_str());
}

}  // namespace
}  // namespace app
