#include "util/own_fs_win.h"

// windows.h first: the others need its types.
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "util/late_bound_win.h"
#include "util/text_code_win.h"

namespace fs {
namespace {

// ntdll's file calls are in every NT; kernel32 has no handle-based rename or
// delete before Vista (SetFileInformationByHandle), and none that creates a
// folder and hands back its handle. ntdll is not imported: see imports.sh.
template <typename Fn>
Fn ntdllExport(const char* name) {
  return win::lateBound<Fn>("ntdll.dll", name);
}

constexpr int FILE_RENAME_INFORMATION_CLASS = 10;
constexpr int FILE_DISPOSITION_INFORMATION_CLASS = 13;

struct RenameInformation {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  ULONG fileNameLength;  // bytes
  WCHAR fileName[1];
};

// "\\??\\C:\\dir": the NT form of a full DOS path.
std::wstring ntPathOf(const Text& path) { return L"\\??\\" + text::wide(path); }

bool setInformation(HANDLE h, const void* info, size_t size, int infoClass) {
  using SetInformation = decltype(&NtSetInformationFile);
  static const SetInformation set = ntdllExport<SetInformation>("NtSetInformationFile");
  if (!set || !h) return false;
  IO_STATUS_BLOCK io{};
  return set(h, &io, const_cast<void*>(info), static_cast<ULONG>(size),
             static_cast<FILE_INFORMATION_CLASS>(infoClass)) >= 0;
}

Text idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  char id[32];
  std::snprintf(id, sizeof id, "%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                info.nFileIndexLow);
  return id;
}

EntryState stateOf(HANDLE h, uint32_t& links) {
  EntryState s;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    s.kind = EntryKind::Unreadable;
    return s;
  }
  links = info.nNumberOfLinks;
  s.kind = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? EntryKind::Link
           : info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY   ? EntryKind::Folder
                                                                : EntryKind::File;
  s.id = idOf(info);
  PSECURITY_DESCRIPTOR raw = nullptr;
  // Needs READ_CONTROL; without it the descriptor stays unknown.
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, nullptr, nullptr, &raw) == ERROR_SUCCESS) {
    const SecurityDescriptor descriptor(raw);
    s.descriptor = sddlOf(descriptor.get());
  }
  return s;
}

bool writeAll(HANDLE h, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD count and may write less than asked.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

bool holdsExactly(HANDLE h, const void* data, size_t size) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      info.nNumberOfLinks != 1 ||
      ((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) != size) {
    return false;
  }
  const char* expected = static_cast<const char*>(data);
  std::string buffer(1u << 20, '\0');
  size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, buffer.size()));
    if (!ReadFile(h, &buffer[0], chunk, &got, nullptr) || got == 0) return false;
    if (std::memcmp(buffer.data(), expected + done, got) != 0) return false;
    done += got;
  }
  DWORD extra = 0;
  char probe;
  return ReadFile(h, &probe, 1, &extra, nullptr) && extra == 0;
}

}  // namespace

bool volumeKeepsAccessRights(const Text& path) {
  const Text root = text::fullPathRoot(path);
  DWORD flags = 0;
  return !root.empty() &&
         GetVolumeInformationW(text::wide(root).c_str(), nullptr, 0, nullptr, nullptr, &flags,
                               nullptr, 0) &&
         (flags & FILE_PERSISTENT_ACLS);
}

SecurityDescriptor securityDescriptorOf(const Text& sddl) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr)) {
    return SecurityDescriptor();
  }
  return SecurityDescriptor(raw);
}

Text sddlOf(PSECURITY_DESCRIPTOR descriptor) {
  LPSTR raw = nullptr;
  if (!descriptor || !ConvertSecurityDescriptorToStringSecurityDescriptorA(
                         descriptor, SDDL_REVISION_1,
                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &raw, nullptr)) {
    return Text();
  }
  const win::AutoLocalMemory<char> text(raw);
  return Text(text.get());
}

HeldEntry openEntry(const Text& path) {
  // Sharing reading and writing but not deleting: while this is open nobody
  // can rename or delete the entry. DELETE is asked for to move or remove it
  // later; READ_CONTROL for its descriptor. An administrator may be denied
  // either by the entry's own DACL: then with less.
  const DWORD tries[] = {
      DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_READ_ATTRIBUTES | SYNCHRONIZE,
  };
  for (DWORD access : tries) {
    win::AutoHandle h(CreateFileW(
        text::wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h) {
      uint32_t links = 0;
      EntryState state = stateOf(h.get(), links);
      if (state.kind == EntryKind::Unreadable) return HeldEntry({}, path, state, 0);
      return HeldEntry(std::move(h), path, std::move(state), links);
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return HeldEntry();
    if (error != ERROR_ACCESS_DENIED) break;
  }
  EntryState unreadable;
  unreadable.kind = EntryKind::Unreadable;
  return HeldEntry({}, path, unreadable, 0);
}

HeldEntry createProtectedFolder(const Text& path, uint32_t attributes) {
  using CreateFile = decltype(&NtCreateFile);
  static const CreateFile create = ntdllExport<CreateFile>("NtCreateFile");
  if (!create || !volumeKeepsAccessRights(path)) return HeldEntry();
  SecurityDescriptor descriptor = securityDescriptorOf(protectedFolderSddl());
  if (!descriptor) return HeldEntry();
  std::wstring name = ntPathOf(path);
  UNICODE_STRING unicodeName{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                             static_cast<USHORT>(name.size() * sizeof(WCHAR)), &name[0]};
  OBJECT_ATTRIBUTES object{};
  object.Length = sizeof object;
  object.ObjectName = &unicodeName;
  object.Attributes = OBJ_CASE_INSENSITIVE;
  object.SecurityDescriptor = descriptor.get();
  IO_STATUS_BLOCK io{};
  HANDLE made = nullptr;
  // FILE_CREATE fails on anything standing there, a link included; the
  // handle is to the very folder made, so nothing can come in between.
  const NTSTATUS status = create(
      &made, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
      &object, &io, nullptr, attributes & ~FILE_ATTRIBUTE_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) return HeldEntry();
  win::AutoHandle h(made);
  uint32_t links = 0;
  EntryState state = stateOf(h.get(), links);
  if (state.kind != EntryKind::Folder) return HeldEntry();
  return HeldEntry(std::move(h), path, std::move(state), links);
}

bool moveEntry(HeldEntry& entry, const Text& newPath) {
  if (!entry.held() || entry.pinned_) return false;
  const std::wstring name = ntPathOf(newPath);
  std::string buffer(offsetof(RenameInformation, fileName) + name.size() * sizeof(WCHAR), '\0');
  RenameInformation* info = reinterpret_cast<RenameInformation*>(&buffer[0]);
  info->replaceIfExists = FALSE;
  info->rootDirectory = nullptr;
  info->fileNameLength = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  std::memcpy(info->fileName, name.data(), info->fileNameLength);
  if (!setInformation(entry.handle(), buffer.data(), buffer.size(),
                      FILE_RENAME_INFORMATION_CLASS)) {
    return false;
  }
  entry.path_ = newPath;
  return true;
}

bool pinEntry(HeldEntry& entry) {
  if (!entry.held()) return false;
  // Between the two handles only an administrator could swap a folder of
  // the program's own; the id tells if anything did.
  entry.release();
  // Reading data (listing, for a folder): a handle with no access to data or
  // deleting takes no part in sharing, and would stop nothing.
  win::AutoHandle held(CreateFileW(
      text::wide(entry.path_).c_str(), FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  uint32_t links = 0;
  if (!held || stateOf(held.get(), links).id != entry.state_.id) return false;
  entry.handle_ = std::move(held);
  entry.pinned_ = true;
  return true;
}

bool removeEntry(HeldEntry& entry) {
  if (entry.pinned_) {
    const Text id = entry.state_.id;
    entry.release();
    entry = openEntry(entry.path_);
    if (entry.state_.id != id) {
      entry.release();
      return false;
    }
  }
  const BOOLEAN remove = TRUE;
  // Marked through the handle, gone when it closes: a folder that is not
  // empty refuses the mark.
  const bool marked =
      setInformation(entry.handle(), &remove, sizeof remove, FILE_DISPOSITION_INFORMATION_CLASS);
  entry.release();
  return marked;
}

win::AutoHandle writeCheckedFile(const Text& path, const void* data, size_t size) {
  {
    HeldEntry old = openEntry(path);
    switch (old.state().kind) {
      case EntryKind::Absent:
        break;
      case EntryKind::File:
      case EntryKind::Link:
        if (!removeEntry(old)) return {};
        break;
      case EntryKind::Folder:
      case EntryKind::Unreadable:
        return {};
    }
  }
  {
    win::AutoHandle out(CreateFileW(text::wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!out || !writeAll(out.get(), data, size) || !out.close()) return {};
  }
  // Read-only: a handle with write access would stop the program starting
  // from the file (sharing violation), on Windows as under Wine.
  win::AutoHandle held(
      CreateFileW(text::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!held || !holdsExactly(held.get(), data, size)) return {};
  return held;
}

bool writeLog(const Text& path, const Text& bytes, bool append) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    win::AutoHandle log(CreateFileW(
        text::wide(path).c_str(),
        (append ? FILE_APPEND_DATA : GENERIC_WRITE) | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (log && GetFileInformationByHandle(log.get(), &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
        info.nNumberOfLinks == 1) {
      if (!append &&
          (SetFilePointer(log.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
           !SetEndOfFile(log.get()))) {
        return false;
      }
      return writeAll(log.get(), bytes.data(), bytes.size()) && log.close();
    }
    log.reset();
    // Something planted in the log's place: a link goes as a link, and the
    // log is made anew; anything else (a folder) is left alone.
    HeldEntry planted = openEntry(path);
    const bool link = planted.state().kind == EntryKind::Link ||
                      (planted.state().kind == EntryKind::File && planted.links() > 1);
    if (!link || !removeEntry(planted)) return false;
  }
  return false;
}

}  // namespace fs
