#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/one_instance.h"

namespace app {
namespace {

// The ACEs of a DACL in SDDL, each "(...)", in order.
std::vector<std::string> acesOf(const std::string& dacl) {
  std::vector<std::string> aces;
  for (size_t open = dacl.find('('); open != std::string::npos; open = dacl.find('(', open + 1)) {
    aces.push_back(dacl.substr(open, dacl.find(')', open) - open + 1));
  }
  return aces;
}

TEST(InstanceObject, OwnedByTheAdministratorsOpenToThemAndSystemOnly) {
  const std::string sddl = INSTANCE_OBJECT_SDDL;
  EXPECT_EQ(sddl, "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)");
  // Read by its parts: what each one grants is what keeps the name ours.
  ASSERT_EQ(sddl.rfind("O:BA", 0), 0u) << "owner: the Administrators";
  const size_t dacl = sddl.find("D:");
  ASSERT_NE(dacl, std::string::npos);
  EXPECT_EQ(sddl.compare(dacl, 3, "D:P"), 0) << "protected: nothing inherited";
  EXPECT_EQ(sddl.find("S:"), std::string::npos);
  EXPECT_EQ(acesOf(sddl.substr(dacl)), (std::vector<std::string>{"(A;;GA;;;SY)", "(A;;GA;;;BA)"}));
}

TEST(InstanceObject, WhoHoldsIt) {
  struct Case {
    InstanceNameFound found;
    const char* owner;
    InstanceHolder holder;
  } cases[] = {
      {InstanceNameFound::Created, "", InstanceHolder::Nobody},
      {InstanceNameFound::Failed, "", InstanceHolder::Nobody},
      {InstanceNameFound::Existing, "S-1-5-32-544", InstanceHolder::AnotherCopy},
      {InstanceNameFound::Existing, "S-1-5-18", InstanceHolder::AnotherCopy},
      // A user's own object, Users, Everyone, an unread owner: not ours.
      {InstanceNameFound::Existing, "S-1-5-21-1004336348-1177238915-682003330-1001",
       InstanceHolder::Foreign},
      {InstanceNameFound::Existing, "S-1-5-32-545", InstanceHolder::Foreign},
      {InstanceNameFound::Existing, "S-1-1-0", InstanceHolder::Foreign},
      {InstanceNameFound::Existing, "", InstanceHolder::Foreign},
      // Only a whole SID counts.
      {InstanceNameFound::Existing, "S-1-5-32-5440", InstanceHolder::Foreign},
      {InstanceNameFound::Existing, "S-1-5-18-1", InstanceHolder::Foreign},
      // No access, or an event of that name: whatever its owner.
      {InstanceNameFound::Refused, "", InstanceHolder::Foreign},
      {InstanceNameFound::Refused, "S-1-5-32-544", InstanceHolder::Foreign},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instanceHolder(c.found, c.owner), c.holder)
        << static_cast<int>(c.found) << " " << c.owner;
  }
}

TEST(InstanceObject, ForeignHolderIsToldPlainly) {
  const Text named = foreignInstanceMessage("S-1-5-21-1-2-3-1001");
  EXPECT_EQ(named,
            "本程序的单实例标记被其他程序抢先占用(所有者:S-1-5-21-1-2-3-1001),"
            "它不是本程序的副本,程序无法继续！");
  EXPECT_EQ(foreignInstanceMessage(""),
            "本程序的单实例标记被其他程序抢先占用,它不是本程序的副本,程序无法继续！");
  // The program's style: ASCII commas, a full-width ！ at the end, no 。
  for (const Text& message : {named, foreignInstanceMessage("")}) {
    EXPECT_EQ(message.find("，"), Text::npos);
    EXPECT_EQ(message.find("。"), Text::npos);
    EXPECT_EQ(text::right(message, 2), Text("！"));
  }
}

}  // namespace
}  // namespace app
