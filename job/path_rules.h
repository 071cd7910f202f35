// Rules for the paths a job is given and the one it makes.
#pragma once

#include <cstddef>
#include <functional>

#include "util/text.h"

namespace job {

using text::Text;

// Characters that cmd.exe would still expand inside double quotes; a path
// holding one is refused before a job starts.
bool safeForCommandLine(const Text& path);
// Wildcards and characters no Windows name holds ('?' is also what a file
// dialog gives for a character the ANSI code page lacks).
bool hasInvalidPathCharacter(const Text& path);
// What is wrong with one of the path's names, for "<field>中<fault>！"; empty
// when each name can be made. Windows drops a name's trailing spaces and
// dots (the file made is not the one named) and opens a device for CON, NUL,
// COM1… whatever the extension.
Text pathNameFault(const Text& path);

// The ANSI calls take at most 259 bytes and the ending NUL.
constexpr size_t ANSI_PATH_LIMIT = 259;

// Where ImageX writes before DISM exports the ESD: beside the output, a name
// for which taken(name) is false.
Text temporaryWimPath(const Text& outputPath, const std::function<bool(const Text&)>& taken);

}  // namespace job
