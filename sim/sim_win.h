// Shared pieces of the stand-in programs (DiskPart, Ghost32, ImageX, the
// lister): they exist only to let the converter run under Wine, so each of them
// refuses to run anywhere else.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/handle_win.h"
#include "util/text.h"

namespace sim {

using Handle = win::AutoHandle;

// Ends the process with a one-line reason (exit code 125) unless ntdll
// exports wine_get_version.
void requireWine(const char* program);

// Bytes to standard output as they are, unbuffered (callers write "\r\n").
void out(const std::string& bytes);
void outLine(const std::string& line);

// The command line after the program's own name, as the ANSI text the process
// got (GetCommandLineA), leading blanks removed.
std::string argumentsText();
// Splits at blanks outside double quotes and drops the quotes; a quoted empty
// pair is an empty argument. Backslashes are plain characters.
std::vector<std::string> splitArguments(const std::string& line);

using text::equalsIgnoreCase;
using text::lower;
bool startsWithIgnoreCase(const std::string& t, const std::string& prefix);
// Reads a whole decimal number (digits only); false for anything else.
bool parseNumber(const std::string& t, uint64_t* value);

// Code-page conversions (ANSI is the process code page, 936 in the tests).
std::wstring wideFromAnsi(const std::string& t);
std::string ansiFromWide(const std::wstring& t);
std::string utf8FromAnsi(const std::string& t);
std::string ansiFromUtf8(const std::string& t);

// Wine's kernel32 exports: Windows path -> Unix path (empty when it cannot be
// converted, e.g. a missing parent directory) and back.
std::string unixPathOf(const std::string& windowsPath);
std::string windowsPathOfUnix(const std::string& unixPath);

std::string fullPathOf(const std::string& path);
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// Joins with exactly one backslash.
std::string joinPath(const std::string& dir, const std::string& name);
// True when path lies strictly inside root (both full paths, case ignored).
bool isInside(const std::string& path, const std::string& root);
bool readWholeFile(const std::string& path, std::string* bytes);
bool writeWholeFile(const std::string& path, const std::string& bytes);
// Deletes everything below dir, keeping dir itself. Refuses (false) unless dir
// lies inside the stand-ins' own area, so a wrong record never wipes more.
bool clearDirectory(const std::string& dir);
// clearDirectory, then the directory itself.
bool removeDirectoryTree(const std::string& dir);
// Bytes of all files below dir, each rounded up to 4 KiB clusters.
uint64_t treeBytes(const std::string& dir);

// <windows directory>\g2w-sim: the disk world and the volumes' backing
// directories live here.
std::string simArea();

// The environment variable as a non-negative number, or fallback.
uint64_t numberFromEnvironment(const char* name, uint64_t fallback);

}  // namespace sim
