// The program's one-instance object (one_instance.h), made and held.
//
// Where the system has private namespaces (Vista on; resolved at run time,
// Wine lacks them) the mutex lives in one bounded by the Administrators
// group: only a process whose token holds that group enabled can create or
// open it, so no standard user can take its name. Elsewhere, and where the
// namespace cannot be had, it is the Global named mutex, made with
// INSTANCE_OBJECT_SDDL. Either way an object that exists already is judged
// by its owner (GetSecurityInfo on the handle).
#pragma once

#include <windows.h>

#include "app/one_instance.h"
#include "util/handle_win.h"
#include "util/late_bound_win.h"

namespace app {

// Private namespaces, closed by ClosePrivateNamespace (not CloseHandle),
// without destroying them: another copy may hold the namespace open.
struct PrivateNamespaceTraits {
  using Handle = HANDLE;
  static Handle empty() { return nullptr; }
  static bool isEmpty(Handle h) { return h == nullptr; }
  static bool close(Handle h) {
    // Only ever made where the call exists.
    const auto closeNamespace =
        win::kernel32Export<BOOLEAN(WINAPI*)(HANDLE, ULONG)>("ClosePrivateNamespace");
    return closeNamespace && closeNamespace(h, 0);
  }
};
using AutoPrivateNamespace = win::UniqueHandle<PrivateNamespaceTraits>;

// What claimOneInstance found; it holds the object for as long as it lives
// when the holder is Nobody, and holds nothing otherwise.
struct InstanceClaim {
  InstanceHolder holder = InstanceHolder::Nobody;
  Text ownerSid;                    // the existing object's owner, when read
  bool inPrivateNamespace = false;  // where the mutex was looked for
  AutoPrivateNamespace privateNamespace;
  win::AutoHandle mutex;
};

// The program's object: namespace G2W_Ghost2Wim, mutex
// G2W_Ghost2Wim\OneInstance; fallback Global\G2W_Ghost2Wim_OneInstance.
InstanceClaim claimOneInstance();
// For tests: the same under other names (ASCII).
InstanceClaim claimOneInstance(const Text& namespaceName, const Text& fallbackMutexName);

// An object's owner and DACL in SDDL (empty when unreadable): what the
// object carries, not what it was made from.
Text securityDescriptorSddl(HANDLE object);

}  // namespace app
