#!/usr/bin/env bash
# imports.sh ROOT: the import tables of ghost2wim.exe and wqdir.exe (in
# build/windows). Both run elevated, ghost2wim.exe from wherever it was saved
# (a Downloads folder), wqdir.exe from the work folder. The loader resolves
# the import table before the program's first line runs: a DLL that is no
# KnownDLL is looked for beside the program first, so one planted there runs
# with administrator rights, and an import the system lacks stops the program
# before it can refuse an old Windows itself. Wine has a builtin for nearly
# everything (zlib1.dll, version.dll, every post-XP function) and one user
# who may write anywhere: only this check sees it. Fails on
#  - a DLL outside the KnownDLLs of Windows 7 that XP has too (e.g.
#    version.dll, zlib1.dll from an import library picked instead of a static
#    one, libwinpthread-1.dll): those are loaded at run time by full path
#    (util/system_library_win.h), never imported;
#  - comctl32.dll without the manifest's Common-Controls 6 dependency;
#  - a function newer than XP: those are looked up with GetProcAddress
#    (util/late_bound_win.h), never imported.
# It first runs the same check on binaries it must refuse: two DLLs of the
# toolchain and two small programs it builds.
set -euo pipefail
root=$1
objdump=i686-w64-mingw32-objdump

# The KnownDLLs of Windows 7 (HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs) that every Windows from XP on has: those come from the
# system's own section objects, never from a folder. Left out: normaliz,
# iertutil, nsi, sechost and difxapi (not on every XP). psapi.dll's functions
# must come from psapi itself, not as K32* from kernel32 (what psapi.h gives
# for _WIN32_WINNT >= 0x0601), see the deny list.
known_dlls=(advapi32 clbcatq comdlg32 gdi32 imagehlp imm32 kernel32 lpk msctf msvcrt ole32
  oleaut32 psapi rpcrt4 setupapi shell32 shlwapi urlmon user32 usp10 wininet wldap32 ws2_32)
# comctl32.dll is no KnownDLL. A program whose manifest asks for
# Microsoft.Windows.Common-Controls 6.0 gets it from WinSxS through its
# activation context, before any folder is searched (the manifest is embedded,
# which Windows prefers over a .manifest file beside the program, and a
# program with a manifest ignores .local redirection). Without that
# dependency the loader searches for it like any other DLL.
side_by_side_dll=comctl32
side_by_side_manifest='name="Microsoft.Windows.Common-Controls"'
allowed_dlls=("${known_dlls[@]}" "$side_by_side_dll")

# Functions that XP SP3 lacks (extended regular expressions, whole names).
# Fibre-local storage (Fls*) came with 2003 and Vista: not in XP. The Wow64
# redirection calls are missing from 32-bit XP. msvcrt's *_s came with Vista's
# msvcrt.dll.
denied_functions=(
  GetTickCount64 CancelSynchronousIo CancelIoEx
  'InitializeSRWLock' '(Acquire|Release|TryAcquire)SRWLock(Exclusive|Shared)'
  InitializeConditionVariable 'SleepConditionVariable(CS|SRW)' WakeConditionVariable
  WakeAllConditionVariable 'InitOnce[A-Za-z]*'
  GetFileInformationByHandleEx SetFileInformationByHandle 'CreateSymbolicLink[AW]?'
  'GetFinalPathNameByHandle[AW]?' 'QueryFullProcessImageName[AW]?'
  GetLocaleInfoEx CompareStringEx CompareStringOrdinal LCMapStringEx GetUserDefaultLocaleName
  LocaleNameToLCID LCIDToLocaleName
  'Fls(Alloc|GetValue|SetValue|Free)'
  'ShutdownBlockReason(Create|Destroy|Query)' 'ChangeWindowMessageFilter(Ex)?'
  SetProcessDPIAware 'SetProcessDpiAwareness(Context)?' GetSystemTimePreciseAsFileTime
  'Create(Event|Mutex|Semaphore|WaitableTimer)Ex[AW]?' InitializeCriticalSectionEx
  'Wow64[A-Za-z]*' 'K32[A-Za-z]*'
  GetThreadId GetErrorMode SetThreadErrorMode GetProductInfo GetCurrentProcessorNumber
  '(Initialize|Update|Delete)ProcThreadAttributeList|UpdateProcThreadAttribute'
  '[A-Za-z]*Threadpool[A-Za-z]*' 'RegGetValue[AW]' 'RegDeleteTree[AW]' SHGetKnownFolderPath
  'TaskDialog(Indirect)?' 'AddDllDirectory|SetDefaultDllDirectories'
  'RegisterApplication(Restart|RecoveryCallback)'
  '_?[a-z0-9]+_s'
)

join() {
  local IFS='|'
  echo "$*"
}
dll_pattern="^($(join "${allowed_dlls[@]}"))\.dll$"
function_pattern="^($(join "${denied_functions[@]}"))$"

# "DLL<TAB>" for each imported DLL, "DLL<TAB>function" for each name imported
# from it (imports by ordinal have no name and are left out).
imports_of() {
  "$objdump" -p "$1" | awk '
    /^[^\t]/ { dll = "" }
    /^\tDLL Name: / { dll = $3; print dll "\t"; next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+$/ { print dll "\t" $NF }'
}

# check FILE: prints what it found; returns 1 on any refused import.
check() {
  local file=$1 imports bad_dlls bad_functions
  imports=$(imports_of "$file")
  if [ -z "$imports" ]; then
    echo "  $file: no import table read"
    return 1
  fi
  bad_dlls=$(awk -F'\t' '$2 == "" { print $1 }' <<<"$imports" | grep -viE "$dll_pattern" || true)
  if awk -F'\t' '$2 == "" { print $1 }' <<<"$imports" | grep -qix "$side_by_side_dll\.dll" &&
    ! grep -aq "$side_by_side_manifest" "$file"; then
    bad_dlls="$bad_dlls${bad_dlls:+$'\n'}$side_by_side_dll.dll(no Common-Controls manifest)"
  fi
  bad_functions=$(awk -F'\t' -v denied="$function_pattern" \
    '$2 != "" && $2 ~ denied { print $1 ":" $2 }' <<<"$imports")
  echo "  $(basename "$file"): $(awk -F'\t' '$2 == ""' <<<"$imports" | wc -l) DLLs" \
    "($(awk -F'\t' '$2 == "" { printf "%s%s", sep, $1; sep = " " }' <<<"$imports"))," \
    "$(awk -F'\t' '$2 != ""' <<<"$imports" | wc -l) functions"
  if [ -z "$bad_dlls" ] && [ -z "$bad_functions" ]; then return 0; fi
  if [ -n "$bad_dlls" ]; then
    echo "    DLLs outside the list: $(tr '\n' ' ' <<<"$bad_dlls")"
  fi
  if [ -n "$bad_functions" ]; then
    echo "    functions newer than XP: $(tr '\n' ' ' <<<"$bad_functions")"
  fi
  return 1
}

# Two programs that must be refused: one imports version.dll, one imports
# comctl32.dll without a manifest.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/version.c" <<'C'
#include <windows.h>
int main(void) { DWORD h; return (int)GetFileVersionInfoSizeA("x", &h); }
C
cat >"$scratch/comctl.c" <<'C'
#include <windows.h>
#include <commctrl.h>
int main(void) { InitCommonControls(); return 0; }
C
i686-w64-mingw32-gcc -O1 "$scratch/version.c" -o "$scratch/imports_version.exe" -lversion
i686-w64-mingw32-gcc -O1 "$scratch/comctl.c" -o "$scratch/imports_comctl32.exe" -lcomctl32

# The check must refuse, and name why: the C++ runtime DLL imports DLLs of its
# own, the pthread DLL imports GetTickCount64.
echo "self-check on binaries that must be refused:"
self_ok=1
for case in libstdc++-6.dll:libgcc_s_dw2-1.dll libwinpthread-1.dll:KERNEL32.dll:GetTickCount64 \
  "$scratch/imports_version.exe:VERSION.dll" \
  "$scratch/imports_comctl32.exe:comctl32.dll(no Common-Controls manifest)"; do
  dll=${case%%:*}
  reason=${case#*:}
  case $dll in
    /*) bad=$dll ;;
    *) bad=$(i686-w64-mingw32-g++-posix -print-file-name="$dll") ;;
  esac
  if [ ! -f "$bad" ]; then
    echo "  $bad: missing"
    self_ok=0
  elif found=$(check "$bad"); then
    echo "$found"
    echo "  FAIL: $(basename "$dll") passed the check"
    self_ok=0
  else
    echo "$found"
    if ! grep -E "outside the list:|newer than XP:" <<<"$found" | grep -qiF -- "$reason"; then
      echo "  FAIL: $(basename "$dll") refused, but not for $reason"
      self_ok=0
    fi
  fi
done
if [ $self_ok = 0 ]; then
  echo "imports: the self-check failed; the check itself is broken"
  exit 1
fi

echo "the programs:"
status=0
for exe in build/windows/app/ghost2wim.exe build/windows/lister/wqdir.exe; do
  if [ ! -f "$root/$exe" ]; then
    echo "  $exe: missing (build build/windows first)"
    status=1
  elif ! check "$root/$exe"; then
    status=1
  fi
done
if [ $status != 0 ]; then
  echo "imports: FAILED"
  exit 1
fi
echo "imports: both programs import only KnownDLLs (and comctl32 side by side) and nothing newer than XP"
