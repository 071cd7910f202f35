// The files of an append at the Win32 edge: the original held against
// writers, the copy made new and filled through the handle that made it, a
// WIM's header and XML read, the swap by ReplaceFile.
#pragma once

#include <windows.h>

#include <optional>

#include "job/system.h"
#include "job/wim_file.h"
#include "util/handle_win.h"

namespace app {

using text::Text;

// Identity, size and last write time of the file at path (no link followed),
// or of an open file.
std::optional<job::FileFacts> fileFactsAt(const Text& path);
std::optional<job::FileFacts> factsOf(HANDLE file);
// Opened for reading, others allowed only to read: no writer, no rename,
// no deletion while held. Empty for a link or anything but a file.
win::AutoHandle openUnshared(const Text& path);
// CREATE_NEW, held (others may read it or delete it, never write) until the
// copy is written.
win::AutoHandle createNew(const Text& path);
// Copies all of from's data into to (a handle createNew gave), then ends it there.
bool copyData(const Text& from, HANDLE to);
// The header and the images of the WIM at path; nullopt when it is none.
std::optional<job::WimFacts> wimFactsAt(const Text& path);
// ReplaceFile without a backup: replacement takes original's place and
// keeps original's descriptor, attributes and streams.
bool replaceWith(const Text& original, const Text& replacement);

}  // namespace app
