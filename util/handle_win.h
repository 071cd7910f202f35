// Owners for Win32 handles: each closes what it holds when it goes away.
// Move-only; an owner holding nothing closes nothing.
#pragma once

#include <windows.h>

namespace win {

// Traits give the handle type, the empty value, the test for emptiness and
// the call that closes (true when it succeeded).
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle get() const { return h_; }
  bool valid() const { return !Traits::isEmpty(h_); }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  Handle release() {
    Handle h = h_;
    h_ = Traits::empty();
    return h;
  }
  // Closes now. True when it held something and the close succeeded: for a
  // file just written, the close may be where the last write fails.
  bool close() { return valid() && Traits::close(release()); }
  // Closes what it holds and takes h.
  void reset(Handle h = Traits::empty()) {
    if (valid() && h != h_) Traits::close(h_);
    h_ = h;
  }
  // For calls that return a handle through a pointer (CreatePipe and the like):
  // closes what it holds and hands out the empty slot.
  Handle* receive() {
    reset();
    return &h_;
  }

 private:
  Handle h_ = Traits::empty();
};

// Kernel objects closed by CloseHandle. Some calls fail with NULL, others with
// INVALID_HANDLE_VALUE (CreateFile, CreateToolhelp32Snapshot): both mean empty.
// GetCurrentProcess's pseudo-handle equals INVALID_HANDLE_VALUE and is never closed.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle empty() { return nullptr; }
  static bool isEmpty(Handle h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static bool close(Handle h) { return CloseHandle(h) != 0; }
};
using AutoHandle = UniqueHandle<KernelHandleTraits>;

// Directory searches of FindFirstFile, closed by FindClose.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle empty() { return INVALID_HANDLE_VALUE; }
  static bool isEmpty(Handle h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static bool close(Handle h) { return FindClose(h) != 0; }
};
using AutoFindHandle = UniqueHandle<FindHandleTraits>;

// Volume searches of FindFirstVolume, closed by FindVolumeClose.
struct FindVolumeHandleTraits {
  using Handle = HANDLE;
  static Handle empty() { return INVALID_HANDLE_VALUE; }
  static bool isEmpty(Handle h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static bool close(Handle h) { return FindVolumeClose(h) != 0; }
};
using AutoFindVolumeHandle = UniqueHandle<FindVolumeHandleTraits>;

// Registry keys. RegCloseKey answers an error code, not a BOOL.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle empty() { return nullptr; }
  static bool isEmpty(Handle h) { return h == nullptr; }
  static bool close(Handle h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};
using AutoRegistryKey = UniqueHandle<RegistryKeyTraits>;

// Modules loaded by LoadLibraryEx, given back by FreeLibrary. Never for
// GetModuleHandle's answers: those hold no reference of their own.
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle empty() { return nullptr; }
  static bool isEmpty(Handle h) { return h == nullptr; }
  static bool close(Handle h) { return FreeLibrary(h) != 0; }
};
using AutoModule = UniqueHandle<ModuleTraits>;

// Memory a call allocated for its caller with LocalAlloc (CommandLineToArgvW
// and the like), given back by LocalFree, which answers NULL on success.
template <typename T>
struct LocalMemoryTraits {
  using Handle = T*;
  static Handle empty() { return nullptr; }
  static bool isEmpty(Handle h) { return h == nullptr; }
  static bool close(Handle h) { return LocalFree(h) == nullptr; }
};
template <typename T>
using AutoLocalMemory = UniqueHandle<LocalMemoryTraits<T>>;

}  // namespace win
