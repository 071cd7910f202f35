// The files of an append through WindowsSystem: the original held against
// writers, renames and deletion; the copy made new, recorded while it is
// written, filled; a WIM's header and XML; the swap by ReplaceFile.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/system_win.h"
#include "app/testing/system_test_win.h"
#include "job/wim_file.h"
#include "util/handle_win.h"
#include "util/own_fs_win.h"

namespace app {
namespace {

// Reads at most the first 64 KiB with a single ReadFile call, sharing reading and writing so it
// still works while a test holds the file; a file that cannot be opened reads as "<unreadable>",
// so such a failure shows up as a mismatched expectation.
std::string readFile(const Text& path) {
  win::AutoHandle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return "<unreadable>";
  std::string bytes(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(h.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr);
  bytes.resize(got);
  return bytes;
}

// Encodes the low n bytes of v with the lowest byte first; for example, le(0x1234, 2) gives the
// bytes 0x34 then 0x12. It is called only with n of 8 or less.
std::string le(uint64_t v, size_t n) {
  std::string b;
  for (size_t i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

// A WIM of header and XML only, as a tool writes them: LZX, the XML after the
// header, uncompressed UTF-16LE with its byte order mark.
std::string wimBytes(const std::u16string& xml, uint32_t images) {
  // The byte order mark comes first, then each UTF-16 unit as two bytes, low byte first.
  std::string x = le(0xFEFF, 2);
  for (char16_t c : xml) x += le(c, 2);
  // The header's fields are joined in order into one string; the caller's image count goes into
  // the header, so the cut case can pair an empty XML with zero images.
  std::string h = std::string("MSWIM\0\0\0", 8) + le(208, 4) + le(job::WIM_VERSION_DEFAULT, 4) +
                  le(job::WIM_FLAG_COMPRESSION | job::WIM_FLAG_LZX, 4) + le(32768, 4) +
                  std::string(16, '\x22') + le(1, 2) + le(1, 2) + le(images, 4) +
                  std::string(24, '\0') + le(x.size(), 7) + '\0' + le(208, 8) + le(x.size(), 8) +
                  std::string(24, '\0') + le(0, 4) + std::string(24, '\0') + std::string(60, '\0');
  // The XML follows straight after the header bytes.
  return h + x;
}

// Each test works in its own folder under the temp path, named with the process id so that two
// test processes never share files.
class AppendFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    dir = Text(temp) + "g2w-append-" + std::to_string(GetCurrentProcessId()) + "\\";
    // The result is ignored: if the folder is already there, the test goes on inside it.
    CreateDirectoryA(dir.c_str(), nullptr);
  }
  void TearDown() override {
    // Only the names the tests use are removed. The attributes are reset first, because DeleteFile
    // refuses a read-only file.
    for (const char* f : {"original.wim", "copy.wim", "moved.wim", "other.wim"}) {
      SetFileAttributesA((dir + f).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA((dir + f).c_str());
    }
    // RemoveDirectory removes only an empty folder, so the inner folder goes first and anything
    // left over keeps the parent.
    RemoveDirectoryA((dir + "folder").c_str());
    RemoveDirectoryA(dir.c_str());
  }
  Text dir;
  WindowsSystem system = quietSystem();
};

TEST_F(AppendFiles, TheHeldOriginalCanBeReadButNotWrittenRenamedOrDeleted) {
  const Text original = dir + "original.wim";
  writeFile(original, "the user's image");
  const std::optional<job::FileFacts> held = system.holdUnshared(original);
  ASSERT_TRUE(held);
  // 16 is the length of "the user's image".
  EXPECT_EQ(held->size, 16);
  EXPECT_EQ(held, system.fileFacts(original)) << "facts by path while held";

  // The writer shares everything, so only the hold's read-only sharing can refuse it, and it does
  // so with a sharing violation.
  win::AutoHandle writer(CreateFileA(original.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Deleting and renaming fail as well, because the hold shares no deletion.
  EXPECT_FALSE(DeleteFileA(original.c_str()));
  EXPECT_FALSE(MoveFileA(original.c_str(), (dir + "moved.wim").c_str()));
  EXPECT_EQ(readFile(original), "the user's image");

  // After the release, the file can be written again; the new text is longer, so its size changes.
  system.releaseUnshared(original);
  writeFile(original, "changed meanwhile, and longer");
  const std::optional<job::FileFacts> after = system.fileFacts(original);
  ASSERT_TRUE(after);
  // The id stays the same across the rewrite, while the FileFacts comparison also covers size and
  // last write time.
  EXPECT_EQ(after->id, held->id) << "the same file";
  EXPECT_FALSE(*after == *held) << "its size and last write differ";

  // Neither a folder nor anything absent is held.
  ASSERT_TRUE(CreateDirectoryA((dir + "folder").c_str(), nullptr));
  // A folder is neither held nor described, and a missing path is not held.
  EXPECT_FALSE(system.holdUnshared(dir + "folder"));
  EXPECT_FALSE(system.holdUnshared(dir + "absent.wim"));
  EXPECT_FALSE(system.fileFacts(dir + "folder"));
}

TEST_F(AppendFiles, TheCopyIsMadeNewRecordedWhileWrittenAndFilled) {
  const Text original = dir + "original.wim", copy = dir + "copy.wim";
  // The data runs to several megabytes and ends in a marker, so the copy must carry more than a
  // single read's worth of data.
  const std::string data = std::string(3 << 20, 'd') + "end";
  writeFile(original, data);
  ASSERT_TRUE(system.holdUnshared(original));
  writeFile(dir + "other.wim", "someone's");
  // Creating a file fails where a file already stands, and that file keeps its content.
  EXPECT_FALSE(system.createNewFile(dir + "other.wim")) << "never over a file";
  EXPECT_EQ(readFile(dir + "other.wim"), "someone's");

  ASSERT_TRUE(system.createNewFile(copy));
  // The record's open (DELETE, read attributes) works while it is written.
  const fs::HeldEntry entry = fs::openEntry(copy);
  EXPECT_EQ(entry.state().kind, fs::EntryKind::File);
  EXPECT_FALSE(entry.state().id.empty());
  EXPECT_TRUE(system.copyFileData(original, copy));
  EXPECT_FALSE(system.copyFileData(original, copy)) << "only into a file it has just made";
  const std::optional<job::FileFacts> facts = system.fileFacts(copy);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, static_cast<int64_t>(data.size()));
  // The identity read by the record's open matches the facts read after filling, so both name the
  // same file.
  EXPECT_EQ(facts->id, entry.state().id);
  // Released so that TearDown can delete the original.
  system.releaseUnshared(original);
}

TEST_F(AppendFiles, WimFactsFromTheHeaderAndXml) {
  const Text original = dir + "original.wim";
  // The two IMAGE elements match the image count of 2 given to the header; the first name is
  // written as UTF-16 escapes.
  writeFile(original, wimBytes(u"<WIM><IMAGE INDEX=\"1\"><NAME>\u6837\u672C</NAME>"
                               u"<FILECOUNT>3</FILECOUNT></IMAGE>"
                               u"<IMAGE INDEX=\"2\"><NAME>two</NAME></IMAGE></WIM>",
                               2));
  const std::optional<job::WimFacts> facts = system.wimFacts(original);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->header.imageCount, 2u);
  EXPECT_EQ(facts->header.compression, job::WimCompression::Lzx);
  ASSERT_EQ(facts->images.size(), 2u);
  EXPECT_EQ(facts->images[0].name, "样本") << "in the program's code page";
  // The file count stays as text; the second image has no FILECOUNT at all.
  EXPECT_EQ(facts->images[0].fileCount, "3");
  EXPECT_EQ(facts->images[1].name, "two");
  // Readable while held, as the append reads it.
  ASSERT_TRUE(system.holdUnshared(original));
  EXPECT_TRUE(system.wimFacts(original));
  system.releaseUnshared(original);

  std::string cut = wimBytes(u"<WIM></WIM>", 0);
  // Dropping the last two bytes leaves the XML size in the header larger than what follows it, so
  // reading the XML fails.
  cut.resize(cut.size() - 2);  // the XML runs past the end
  writeFile(original, cut);
  EXPECT_FALSE(system.wimFacts(original));
  // Plain text with no WIM header is refused as well.
  writeFile(original, "not a WIM at all");
  EXPECT_FALSE(system.wimFacts(original));
}

// Wine 8's ReplaceFile keeps neither the original's attributes nor (no
// descriptors at all) its rights: only the swap itself is shown here.
TEST_F(AppendFiles, TheCopyTakesTheOriginalsPlace) {
  const Text original = dir + "original.wim", copy = dir + "copy.wim";
  writeFile(original, "before");
  writeFile(copy, "after, one image more");
  EXPECT_TRUE(system.replaceFile(original, copy));
  // The original's name now holds the copy's content, and the copy's own name is gone.
  EXPECT_EQ(readFile(original), "after, one image more");
  EXPECT_EQ(GetFileAttributesA(copy.c_str()), INVALID_FILE_ATTRIBUTES);
  // Nothing to replace: nothing moves.
  writeFile(copy, "again");
  // Replacing a missing original fails and leaves the replacement where it was.
  EXPECT_FALSE(system.replaceFile(dir + "absent.wim", copy));
  EXPECT_EQ(readFile(copy), "again");
}

}  // namespace
}  // namespace app
