#include "app/one_instance_win.h"

// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace app {
namespace {

constexpr char INSTANCE_NAMESPACE[] = "G2W_Ghost2Wim";
constexpr char INSTANCE_FALLBACK_MUTEX[] = "Global\\G2W_Ghost2Wim_OneInstance";
constexpr char MUTEX_IN_NAMESPACE[] = "\\OneInstance";

// Boundary descriptors, freed by DeleteBoundaryDescriptor (no answer).
struct BoundaryDescriptorTraits {
  using Handle = HANDLE;
  static Handle empty() { return nullptr; }
  static bool isEmpty(Handle h) { return h == nullptr; }
  static bool close(Handle h) {
    const auto remove = win::kernel32Export<VOID(WINAPI*)(HANDLE)>("DeleteBoundaryDescriptor");
    if (remove) remove(h);
    return remove != nullptr;
  }
};
using AutoBoundaryDescriptor = win::UniqueHandle<BoundaryDescriptorTraits>;

// The namespace calls of Vista and later; all or none.
struct NamespaceCalls {
  HANDLE(WINAPI* createBoundary)
  (LPCWSTR,
   ULONG) = win::kernel32Export<HANDLE(WINAPI*)(LPCWSTR, ULONG)>("CreateBoundaryDescriptorW");
  BOOL(WINAPI* addSid)
  (HANDLE*, PSID) = win::kernel32Export<BOOL(WINAPI*)(HANDLE*, PSID)>("AddSIDToBoundaryDescriptor");
  HANDLE(WINAPI* createNamespace)
  (LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR) =
      win::kernel32Export<HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR)>(
          "CreatePrivateNamespaceW");
  HANDLE(WINAPI* openNamespace)
  (LPVOID,
   LPCWSTR) = win::kernel32Export<HANDLE(WINAPI*)(LPVOID, LPCWSTR)>("OpenPrivateNamespaceW");
  bool complete() const {
    return createBoundary && addSid && createNamespace && openNamespace &&
           win::kernel32Export<FARPROC>("ClosePrivateNamespace") &&
           win::kernel32Export<FARPROC>("DeleteBoundaryDescriptor");
  }
};

// INSTANCE_OBJECT_SDDL as security attributes, its descriptor freed by
// LocalFree.
class InstanceSecurity {
 public:
  InstanceSecurity() {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(INSTANCE_OBJECT_SDDL, SDDL_REVISION_1,
                                                             &made, nullptr)) {
      descriptor_.reset(made);
    }
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_.get(), FALSE};
  }
  bool valid() const { return descriptor_.valid(); }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  win::AutoLocalMemory<void> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// The private namespace bounded by the Administrators group, made or
// opened; empty where the system lacks the calls or refuses.
AutoPrivateNamespace adminsNamespace(const Text& name, InstanceSecurity& security) {
  const NamespaceCalls calls;
  if (!calls.complete()) return AutoPrivateNamespace();
  const std::wstring wide(name.begin(), name.end());  // ASCII
  AutoBoundaryDescriptor boundary(calls.createBoundary(wide.c_str(), 0));
  if (!boundary) return AutoPrivateNamespace();
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize)) {
    return AutoPrivateNamespace();
  }
  // It may move the descriptor to grow it.
  HANDLE grown = boundary.release();
  const BOOL added = calls.addSid(&grown, sid);
  boundary.reset(grown);
  if (!added) return AutoPrivateNamespace();
  AutoPrivateNamespace made(
      calls.createNamespace(security.attributes(), boundary.get(), wide.c_str()));
  if (!made && GetLastError() == ERROR_ALREADY_EXISTS) {
    made.reset(calls.openNamespace(boundary.get(), wide.c_str()));
  }
  return made;
}

Text ownerSidOf(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &raw) != ERROR_SUCCESS) {
    return Text();
  }
  const win::AutoLocalMemory<void> descriptor(raw);
  char* text = nullptr;
  // Wine leaves an object made without a descriptor ownerless.
  if (!owner || !ConvertSidToStringSidA(owner, &text)) return Text();
  const win::AutoLocalMemory<char> sidText(text);
  return Text(sidText.get());
}

InstanceNameFound foundOf(HANDLE mutex, DWORD error) {
  if (mutex)
    return error == ERROR_ALREADY_EXISTS ? InstanceNameFound::Existing : InstanceNameFound::Created;
  // ERROR_INVALID_HANDLE: the name belongs to an object of another kind.
  if (error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE) {
    return InstanceNameFound::Refused;
  }
  return InstanceNameFound::Failed;
}

}  // namespace

InstanceClaim claimOneInstance() {
  return claimOneInstance(INSTANCE_NAMESPACE, INSTANCE_FALLBACK_MUTEX);
}

InstanceClaim claimOneInstance(const Text& namespaceName, const Text& fallbackMutexName) {
  InstanceClaim claim;
  InstanceSecurity security;
  // Without its descriptor the object would get the default one; the
  // program goes on unguarded as where no object can be made.
  if (!security.valid()) return claim;
  claim.privateNamespace = adminsNamespace(namespaceName, security);
  claim.inPrivateNamespace = claim.privateNamespace.valid();
  const Text name =
      claim.inPrivateNamespace ? namespaceName + MUTEX_IN_NAMESPACE : fallbackMutexName;
  const HANDLE mutex = CreateMutexA(security.attributes(), FALSE, name.c_str());
  const DWORD error = GetLastError();
  claim.mutex.reset(mutex);
  const InstanceNameFound found = foundOf(mutex, error);
  if (found == InstanceNameFound::Existing) claim.ownerSid = ownerSidOf(mutex);
  claim.holder = instanceHolder(found, claim.ownerSid);
  // Held only when it is this process's own.
  if (claim.holder != InstanceHolder::Nobody) {
    claim.mutex.reset();
    claim.privateNamespace.reset();
  }
  return claim;
}

Text securityDescriptorSddl(HANDLE object) {
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, &raw) !=
      ERROR_SUCCESS) {
    return Text();
  }
  const win::AutoLocalMemory<void> descriptor(raw);
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.get(), SDDL_REVISION_1,
                                                            parts, &text, nullptr)) {
    return Text();
  }
  const win::AutoLocalMemory<char> sddl(text);
  return Text(sddl.get());
}

}  // namespace app
