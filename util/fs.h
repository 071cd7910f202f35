// Files and directories through the ANSI Win32 calls (built for Windows only).
// Paths are texts in the ANSI code page; see util/text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/text.h"

namespace fs {

using text::Text;

// Whether a file or a directory of that name exists.
bool exists(const Text& path);

// Creates every missing level of the directory path (see text::directoryChainOf)
// and rewrites path to the form it used. A name that exists as a file counts as
// present. Stops with false at the first level it cannot create; the levels
// made before it stay. Attributes, when given, are set on each level it creates,
// masked to read-only, hidden, system and archive. The levels it made, when
// asked for, are added to made.
bool createDirectoryChain(Text& path, std::optional<uint32_t> attributes = std::nullopt,
                          std::vector<Text>* made = nullptr);

// The fully qualified form of path (PathSearchAndQualifyA, 260 bytes at most);
// the empty text when it cannot be qualified.
Text qualifyPath(const Text& path);

// Creates or truncates the file, writes all bytes and closes it. The file is
// opened without sharing. False when any step fails.
bool writeWholeFile(const Text& path, const void* data, size_t size);
inline bool writeWholeFile(const Text& path, const Text& bytes) {
  return writeWholeFile(path, bytes.data(), bytes.size());
}

bool deleteFile(const Text& path);

// GetFullPathNameA: the path made absolute against the current drive and
// directory, "." and ".." resolved; the empty text when that fails.
Text fullPath(const Text& path);

// Whether the system knows a volume or share of this root ("J:\\",
// "\\\\server\\share\\").
bool rootExists(const Text& root);

// Bytes free to this user on the volume of root; -1 when it cannot be read.
int64_t freeBytes(const Text& root);
// "NTFS", "FAT32"…; empty when it cannot be read.
Text fileSystemName(const Text& root);

// Whether a file could be created in dir once its missing levels are made:
// its nearest existing level is a directory in which a file can be created
// now (tried with a temporary file that is gone again at once).
bool canCreateFileIn(const Text& dir);

}  // namespace fs
