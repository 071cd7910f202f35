// Under Wine: the handles hold what they should. Wine keeps no descriptor
// (every file reads back as its default), so a descriptor is proven where it
// is built, never by reading it back from a folder.
#include <gtest/gtest.h>

#include <string>

#include "util/own_fs_win.h"

namespace fs {
namespace {

Text readWholeFile(const Text& path) {
  win::AutoHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  Text bytes;
  char buffer[4096];
  DWORD got = 0;
  while (file && ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

bool isFolder(const Text& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A fresh folder of its own under the temp directory.
class OwnFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = Text(temp) + "g2w_own_fs_" + info->name() + "_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
  }
  void TearDown() override {
    for (const Text& name : made_) {
      DeleteFileA(name.c_str());
      RemoveDirectoryA(name.c_str());
    }
    RemoveDirectoryA(dir_.c_str());
  }
  // A path in the test's folder, removed afterwards (latest first).
  Text at(const Text& name) {
    made_.insert(made_.begin(), dir_ + "\\" + name);
    return made_.front();
  }
  Text dir_;
  std::vector<Text> made_;
};

TEST(OwnFsDescriptor, BuiltAsTheProtectedOne) {
  const SecurityDescriptor built = securityDescriptorOf(protectedFolderSddl());
  ASSERT_TRUE(built);
  const Text back = sddlOf(built.get());
  EXPECT_EQ(back, protectedFolderSddl());
  EXPECT_TRUE(isProtectedDescriptor(back));
  EXPECT_FALSE(securityDescriptorOf("O:BAD:P(A;OICI;FA;;;SY"));
}

TEST_F(OwnFsTest, EntriesAsTheyAre) {
  const Text file = at("file.txt"), folder = at("folder");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  {
    win::AutoHandle f(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(f);
  }
  HeldEntry absent = openEntry(at("none"));
  EXPECT_EQ(absent.state().kind, EntryKind::Absent);
  EXPECT_FALSE(absent.held());
  EXPECT_EQ(openEntry(dir_ + "\\no\\such").state().kind, EntryKind::Absent);

  HeldEntry f = openEntry(file), d = openEntry(folder);
  EXPECT_EQ(f.state().kind, EntryKind::File);
  EXPECT_EQ(d.state().kind, EntryKind::Folder);
  EXPECT_EQ(f.links(), 1u);
  EXPECT_TRUE(f.held() && d.held());
  EXPECT_FALSE(f.state().id.empty());
  EXPECT_NE(f.state().id, d.state().id);
  // Wine's made-up descriptor, but read: owner and DACL.
  EXPECT_EQ(descriptorOf(d.state().descriptor).valid, true) << d.state().descriptor;
  // Held: nobody renames or deletes it meanwhile.
  EXPECT_FALSE(MoveFileA(folder.c_str(), at("elsewhere").c_str()));
  EXPECT_FALSE(DeleteFileA(file.c_str()));
  const Text id = d.state().id;
  d.release();
  EXPECT_EQ(openEntry(folder).state().id, id);
}

TEST_F(OwnFsTest, AProtectedFolderIsMadeOnceHeldMovedAndRemoved) {
  const Text path = at("own"), aside = at("own.old1");
  HeldEntry own = createProtectedFolder(path, FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(own.held());
  EXPECT_EQ(own.state().kind, EntryKind::Folder);
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // Anything in its place stops a second one, a folder or a file.
  EXPECT_FALSE(createProtectedFolder(path).held());
  const Text file = at("a file");
  win::AutoHandle f(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  EXPECT_FALSE(createProtectedFolder(file).held());
  EXPECT_FALSE(createProtectedFolder(dir_ + "\\missing\\level").held());
  EXPECT_FALSE(MoveFileA(path.c_str(), at("taken").c_str()));

  // Moved through its handle, it stays held under the new name.
  ASSERT_TRUE(moveEntry(own, aside));
  EXPECT_FALSE(isFolder(path));
  EXPECT_TRUE(isFolder(aside));
  EXPECT_FALSE(MoveFileA(aside.c_str(), path.c_str()));
  EXPECT_FALSE(moveEntry(own, file));  // never over something

  // Removed only when empty.
  const Text inside = aside + "\\x";
  made_.insert(made_.begin(), inside);
  ASSERT_TRUE(CreateDirectoryA(inside.c_str(), nullptr));
  EXPECT_FALSE(removeEntry(own));
  EXPECT_FALSE(own.held());
  EXPECT_TRUE(isFolder(aside));
  ASSERT_TRUE(RemoveDirectoryA(inside.c_str()));
  own = openEntry(aside);
  EXPECT_TRUE(removeEntry(own));
  EXPECT_EQ(GetFileAttributesA(aside.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(OwnFsTest, APinnedFolderStaysButCanBeListedAndEntered) {
  const Text path = at("pinned");
  HeldEntry own = createProtectedFolder(path);
  ASSERT_TRUE(own.held());
  const Text id = own.state().id;
  // Held with the right to delete, it stops anyone who enters it without
  // sharing deletion, as a process does with its current folder.
  const auto enter = [&] {
    return win::AutoHandle(CreateFileA(path.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr))
        .valid();
  };
  EXPECT_FALSE(enter());
  ASSERT_TRUE(pinEntry(own));
  EXPECT_TRUE(own.held());
  EXPECT_EQ(own.state().id, id);
  EXPECT_TRUE(enter());
  WIN32_FIND_DATAA found;
  EXPECT_TRUE(win::AutoFindHandle(FindFirstFileA((path + "\\*").c_str(), &found)));
  char current[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, current), 0u);
  EXPECT_TRUE(SetCurrentDirectoryA(path.c_str()));
  EXPECT_TRUE(SetCurrentDirectoryA(current));
  EXPECT_FALSE(MoveFileA(path.c_str(), at("pinned.old1").c_str()));
  EXPECT_FALSE(moveEntry(own, at("pinned.old2")));
  EXPECT_TRUE(removeEntry(own));
  EXPECT_FALSE(isFolder(path));

  // Swapped between the two handles: not pinned.
  HeldEntry first = createProtectedFolder(path);
  ASSERT_TRUE(first.held());
  first.release();
  // Moved away, not deleted: Linux gives a new folder the number of one just
  // deleted, NTFS would not (its ids carry a sequence number).
  ASSERT_TRUE(MoveFileA(path.c_str(), at("pinned.away").c_str()));
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
  HeldEntry stale(win::AutoHandle(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)),
                  path, {EntryKind::Folder, "", id}, 1);
  EXPECT_FALSE(pinEntry(stale));
  EXPECT_FALSE(stale.held());
}

TEST_F(OwnFsTest, ACheckedFileIsHeldReadOnly) {
  const Text path = at("tool.exe");
  // An old, longer one goes first.
  {
    win::AutoHandle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(f.get(), "old and longer", 14, &done, nullptr));
  }
  // Wine's cmd.exe, to start from the held file.
  const Text program = readWholeFile("C:\\windows\\system32\\cmd.exe");
  ASSERT_GT(program.size(), 1000u);
  win::AutoHandle held = writeCheckedFile(path, program.data(), program.size());
  ASSERT_TRUE(held);
  EXPECT_EQ(readWholeFile(path), program);  // a reader sharing writing too (DiskPart's way)
  EXPECT_FALSE(win::AutoHandle(CreateFileA(path.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, 0, nullptr)));
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_FALSE(MoveFileA(path.c_str(), at("swapped.exe").c_str()));

  const auto exitCodeOfRun = [&] {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = "\"" + path + "\" /c exit 7";
    if (!CreateProcessA(path.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
      return -1L;
    }
    win::AutoHandle process(pi.hProcess), thread(pi.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(process.get(), 30000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.get(), &code)) {
      return -2L;
    }
    return static_cast<long>(code);
  };
  EXPECT_EQ(exitCodeOfRun(), 7);
  // Why read-only: a handle that may write stops the start.
  held.reset();
  win::AutoHandle writable(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writable);
  EXPECT_EQ(exitCodeOfRun(), -1);
}

TEST_F(OwnFsTest, ACheckedFileThatCannotBeMade) {
  // A folder of that name is not removed.
  const Text folder = at("VHD.txt");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_FALSE(writeCheckedFile(folder, "x", 1));
  EXPECT_TRUE(isFolder(folder));
  // An old one held open by someone else cannot go.
  const Text busy = at("wqdir.exe");
  win::AutoHandle other(
      CreateFileA(busy.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  ASSERT_TRUE(other);
  EXPECT_FALSE(writeCheckedFile(busy, "new", 3));
  other.reset();
  EXPECT_EQ(readWholeFile(busy), "");
  // Empty content is a file too.
  EXPECT_TRUE(writeCheckedFile(busy, "", 0));
}

TEST_F(OwnFsTest, LogsAreWrittenAnewOrAppendedNeverThroughALink) {
  const Text log = at("DuDeraZebError.log");
  EXPECT_TRUE(writeLog(log, "first\r\n", false));
  EXPECT_TRUE(writeLog(log, "second\r\n", true));
  EXPECT_EQ(readWholeFile(log), "first\r\nsecond\r\n");
  EXPECT_TRUE(writeLog(log, "anew\r\n", false));
  EXPECT_EQ(readWholeFile(log), "anew\r\n");

  // A hard link planted in its place: the other name's file stays as it was.
  const Text target = at("system file"), planted = at("Ghost2WimCmd.log");
  {
    win::AutoHandle f(
        CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(f.get(), "keep", 4, &done, nullptr));
  }
  ASSERT_TRUE(CreateHardLinkA(planted.c_str(), target.c_str(), nullptr));
  EXPECT_TRUE(writeLog(planted, "line\r\n", true));
  EXPECT_EQ(readWholeFile(target), "keep");
  EXPECT_EQ(readWholeFile(planted), "line\r\n");

  // A folder in its place: nothing is written, the folder stays.
  const Text folder = at("folder.log");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_FALSE(writeLog(folder, "x", true));
  EXPECT_TRUE(isFolder(folder));
}

}  // namespace
}  // namespace fs
