// The one-instance object under Wine. Wine lacks private namespaces, so the
// Global named mutex runs here; it keeps the descriptors of kernel objects
// (not of files), so owners and descriptors can be read back. A name taken
// by another process is the same as one taken by this test: one namespace
// of named objects.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/one_instance_win.h"
// After windows.h, which it needs.
#include <sddl.h>

#include <string>

namespace app {
namespace {

// Names of this test process alone (ctest may run lanes side by side).
struct Names {
  explicit Names(const char* what)
      : privateNamespace(std::string("G2W_Test_") + what + "_" +
                         std::to_string(GetCurrentProcessId())),
        fallback("Global\\" + privateNamespace) {}
  Text privateNamespace;
  Text fallback;
};

// The SID of the user this test runs as: the owner a standard user's object
// gets.
Text currentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Text();
  const win::AutoHandle token(raw);
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, &info, sizeof info, &size)) return Text();
  char* text = nullptr;
  if (!ConvertSidToStringSidA(info.user.User.Sid, &text)) return Text();
  const win::AutoLocalMemory<char> sid(text);
  return Text(sid.get());
}

TEST(OneInstance, ASecondClaimFindsAnotherCopyAndTheNameIsFreeAfterTheFirst) {
  const Names names("copy");
  {
    const InstanceClaim first = claimOneInstance(names.privateNamespace, names.fallback);
    EXPECT_EQ(first.holder, InstanceHolder::Nobody);
    EXPECT_TRUE(first.mutex);
    const InstanceClaim second = claimOneInstance(names.privateNamespace, names.fallback);
    EXPECT_EQ(second.holder, InstanceHolder::AnotherCopy);
    EXPECT_EQ(second.ownerSid, ADMINISTRATORS_SID);
    // It holds nothing of the first's.
    EXPECT_FALSE(second.mutex);
    EXPECT_FALSE(second.privateNamespace);
  }
  EXPECT_EQ(claimOneInstance(names.privateNamespace, names.fallback).holder,
            InstanceHolder::Nobody);
}

TEST(OneInstance, TheMutexCarriesItsDescriptor) {
  const Names names("descriptor");
  const InstanceClaim claim = claimOneInstance(names.privateNamespace, names.fallback);
  ASSERT_TRUE(claim.mutex);
  EXPECT_EQ(securityDescriptorSddl(claim.mutex.get()), INSTANCE_OBJECT_SDDL);
}

TEST(OneInstance, ANameAnotherUserTookFirstIsForeign) {
  const Names names("squatted");
  const Text user = currentUserSid();
  ASSERT_FALSE(user.empty());
  ASSERT_NE(user, ADMINISTRATORS_SID);
  // A standard user's mutex: owned by that user, open to everyone.
  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      ("O:" + user + "D:(A;;GA;;;WD)").c_str(), SDDL_REVISION_1, &raw, nullptr));
  const win::AutoLocalMemory<void> descriptor(raw);
  SECURITY_ATTRIBUTES squatting{sizeof squatting, descriptor.get(), FALSE};
  const win::AutoHandle squatter(CreateMutexA(&squatting, FALSE, names.fallback.c_str()));
  ASSERT_TRUE(squatter);

  const InstanceClaim claim = claimOneInstance(names.privateNamespace, names.fallback);
  if (claim.inPrivateNamespace) {
    // Out of the user's reach: the name the user took is not looked at.
    EXPECT_EQ(claim.holder, InstanceHolder::Nobody);
  } else {
    EXPECT_EQ(claim.holder, InstanceHolder::Foreign);
    EXPECT_EQ(claim.ownerSid, user);
    EXPECT_FALSE(claim.mutex);
  }
}

TEST(OneInstance, ANameHeldByAnotherKindOfObjectIsForeign) {
  const Names names("event");
  const win::AutoHandle squatter(CreateEventA(nullptr, TRUE, FALSE, names.fallback.c_str()));
  ASSERT_TRUE(squatter);
  const InstanceClaim claim = claimOneInstance(names.privateNamespace, names.fallback);
  if (claim.inPrivateNamespace) {
    EXPECT_EQ(claim.holder, InstanceHolder::Nobody);
  } else {
    EXPECT_EQ(claim.holder, InstanceHolder::Foreign);
    EXPECT_EQ(claim.ownerSid, "");
  }
}

}  // namespace
}  // namespace app
