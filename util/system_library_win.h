// DLLs from the system directory only.
//
// The program runs elevated from wherever it was saved, often a Downloads
// folder that any program of the user can write to. For a DLL that is no
// KnownDLL the loader looks in the program's own folder first, and in the
// current folder before PATH: a planted DLL of the right name would run with
// the program's rights. So the import table names KnownDLLs only
// (scripts/test.d/imports.sh), every other DLL is loaded here by its full
// path, and the search for names without a path is cut down at start.
#pragma once

#include <windows.h>

#include <string>

#include "util/handle_win.h"

namespace win {

// How the search for DLLs named without a path was left.
enum class DllSearch {
  SystemOnly,         // SetDefaultDllDirectories: the system directory alone
  WithoutCurrentDir,  // SetDllDirectoryA(""): the usual order less the current folder
  Unchanged,          // neither call took
};

// Called first in the program, before anything loads a DLL. Takes
// SetDefaultDllDirectories where the system has it (8 and later; Vista and 7
// with KB2533623), found at run time; otherwise SetDllDirectoryA(""), which
// only takes the current folder out: the program's own folder stays.
DllSearch restrictDllSearch();
// For tests: the fallback of a system without SetDefaultDllDirectories.
DllSearch restrictDllSearchWithoutDefaultDirectories();

// The folder of the system's DLLs for this 32-bit program, without a
// trailing backslash: SysWOW64 on 64-bit Windows, where the window thread
// turns file system redirection off and system32 would name the 64-bit DLLs
// (which a 32-bit process cannot load); the system directory otherwise.
std::string systemLibraryDirectory();

// A DLL of the system loaded by its full path, freed when the owner goes.
class SystemLibrary {
 public:
  // fileName without a folder, e.g. "version.dll".
  explicit SystemLibrary(const char* fileName);

  bool loaded() const { return module_.valid(); }
  HMODULE module() const { return module_.get(); }

  // The export as Fn (declare it with decltype(&Function), which imports
  // nothing); nullptr when the DLL was not loaded or lacks it.
  template <typename Fn>
  Fn function(const char* name) const {
    if (!module_) return nullptr;
    // Through void*: GCC warns on a cast between unrelated function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
  }

 private:
  AutoModule module_;
};

}  // namespace win
