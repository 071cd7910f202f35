#include <gtest/gtest.h>

#include "util/own_folder.h"

namespace fs {
namespace {

TEST(OwnFolder, TheProtectedDescriptor) {
  EXPECT_EQ(protectedFolderSddl(), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_TRUE(isProtectedDescriptor(protectedFolderSddl()));
  // What a file made inside (the VHD, the tools, the script) and a folder
  // made inside get: every entry passes to both, and there is no other.
  const Descriptor d = descriptorOf(protectedFolderSddl());
  ASSERT_TRUE(d.valid);
  EXPECT_EQ(d.owner, "BA");
  EXPECT_TRUE(d.daclProtected);
  ASSERT_EQ(d.entries.size(), 2u);
  for (const AccessEntry& e : d.entries) {
    EXPECT_EQ(e.type, "A");
    EXPECT_EQ(e.flags, (std::vector<Text>{"OI", "CI"})) << e.trustee;
    EXPECT_EQ(e.rights, "FA") << e.trustee;
  }
  EXPECT_EQ(d.entries[0].trustee, "SY");
  EXPECT_EQ(d.entries[1].trustee, "BA");
}

TEST(OwnFolder, DescriptorsTrustedOrNot) {
  struct Case {
    const char* sddl;
    bool trusted;
  } cases[] = {
      {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
      // As the system may print the same: auto-inherit flag, other order,
      // SYSTEM as owner, numeric SIDs and rights.
      {"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
      {"O:SYD:P(A;CIOI;FA;;;BA)(A;OICI;FA;;;SY)", true},
      {"O:S-1-5-32-544D:P(A;OICI;0x1f01ff;;;S-1-5-18)(A;OICI;0x1F01FF;;;S-1-5-32-544)", true},
      {"O:BAG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
      // A standard user's folder (the owner can change its rights at will).
      {"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
      // Made directly under a drive's root: inherits the root's rights.
      {"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;SDGXGWGR;;;AU)"
       "(A;ID;0x1301bf;;;AU)",
       false},
      {"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},  // not protected
      {"O:BAD:P(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)", false},
      {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", false},
      {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;CO)", false},
      {"O:BAD:P(A;OICI;FA;;;SY)", false},                    // no Administrators
      {"O:BAD:P(A;OICI;FA;;;BA)", false},                    // no SYSTEM
      {"O:BAD:P(A;OICI;FA;;;SY)(A;OICIIO;FA;;;BA)", false},  // not on the folder
      {"O:BAD:P(A;OI;FA;;;SY)(A;OI;FA;;;BA)", false},        // not for sub-folders
      {"O:BAD:P(A;OICI;FR;;;SY)(A;OICI;FA;;;BA)", false},    // not full control
      {"O:BAD:P(D;OICI;FA;;;WD)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
      {"O:BAD:NO_ACCESS_CONTROL", false},              // a null DACL lets everyone in
      {"O:BAD:P", false},                              // empty: nobody, not even the program
      {"O:BA", false},                                 // no DACL read
      {"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},  // no owner read
      // Wine's answer for every file: it keeps no descriptor.
      {"O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)", false},
      {"", false},
      {"O:BAD:P(A;OICI;FA;;;SY", false},
      {"O:BAD:P(A;OIC;FA;;;SY)(A;OICI;FA;;;BA)", false},
      {"garbage", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isProtectedDescriptor(c.sddl), c.trusted) << c.sddl;
}

TEST(OwnFolder, WhatBecomesOfTheWorkFolder) {
  const Text ours = protectedFolderSddl();
  const Text foreignOwner = "O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  const Text inherited = "O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;ID;0x1301bf;;;AU)";
  struct Case {
    const char* what;
    EntryState state;
    WorkFolderStep step;
  } cases[] = {
      {"absent", {EntryKind::Absent, "", ""}, WorkFolderStep::Create},
      {"ours", {EntryKind::Folder, ours, "1-2"}, WorkFolderStep::Trust},
      {"foreign owner", {EntryKind::Folder, foreignOwner, "1-2"}, WorkFolderStep::MoveAside},
      {"inherited rights", {EntryKind::Folder, inherited, "1-2"}, WorkFolderStep::MoveAside},
      {"descriptor unreadable", {EntryKind::Folder, "", "1-2"}, WorkFolderStep::MoveAside},
      {"link", {EntryKind::Link, ours, "1-2"}, WorkFolderStep::RemoveLink},
      {"a file in its place", {EntryKind::File, ours, "1-2"}, WorkFolderStep::MoveAside},
      {"cannot be opened", {EntryKind::Unreadable, "", ""}, WorkFolderStep::Refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(workFolderStep(c.state), c.step) << c.what;
}

TEST(OwnFolder, OwnVhdFoldersByDescriptorOrRecordedId) {
  const std::vector<Text> recorded = {"43000000-00000000005aa071", "43000000-0000000000000002"};
  const Text wine = "O:S-1-5-21-0-0-0-1000D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)";
  struct Case {
    const char* what;
    EntryState state;
    bool own;
  } cases[] = {
      {"protected", {EntryKind::Folder, protectedFolderSddl(), "9-9"}, true},
      {"recorded", {EntryKind::Folder, wine, "43000000-0000000000000002"}, true},
      {"neither", {EntryKind::Folder, wine, "43000000-0000000000000003"}, false},
      {"no id", {EntryKind::Folder, wine, ""}, false},
      {"a recorded file", {EntryKind::File, protectedFolderSddl(), recorded[0]}, false},
      {"a recorded link", {EntryKind::Link, protectedFolderSddl(), recorded[0]}, false},
      {"absent", {EntryKind::Absent, "", ""}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOwnFolder(c.state, recorded), c.own) << c.what;
  EXPECT_FALSE(isOwnFolder({EntryKind::Folder, wine, ""}, {""}));
}

TEST(OwnFolder, AsideNames) {
  EXPECT_EQ(asideNameOf("C:\\LnyZEB", 1), "C:\\LnyZEB.old1");
  EXPECT_EQ(asideNameOf("C:\\LnyZEB\\", 12), "C:\\LnyZEB.old12");
}

}  // namespace
}  // namespace fs
