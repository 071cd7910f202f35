// Rules for the paths a job is given and the one it makes.
#pragma once

#include <cstddef>
#include <cstdint>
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
// The first character of the path that no call can hand on as the user gave
// it, or empty. Every Unicode character travels (W calls, the session's
// environment) but a lone surrogate, which Windows allows in a name and the
// program's text holds as U+FFFD: the file named would be another.
Text uncarriedCharacter(const Text& path);
// What is wrong with one of the path's names, for "<field>中<fault>！"; empty
// when each name can be made. Windows drops a name's trailing spaces and
// dots (the file made is not the one named) and opens a device for CON, NUL,
// COM1… whatever the extension.
Text pathNameFault(const Text& path);

// The ANSI calls take at most 259 bytes and the ending NUL.
constexpr size_t ANSI_PATH_LIMIT = 259;

// Where a tool writes before its file becomes the output: beside the output,
// named for the run ("D:\\a.esd", "1f2e3d4c", ".wim" give
// "D:\\a.esd.~1f2e3d4c.wim", then "...~1f2e3d4c-2.wim"...), a name for which
// taken(name) is false; empty when none of RUN_FILE_TRIES is free.
Text runFilePath(const Text& outputPath, const Text& runTag, const Text& extension,
                 const std::function<bool(const Text&)>& taken);
constexpr int RUN_FILE_TRIES = 9;
// The most bytes runFilePath adds to the output's path for a tag of
// RUN_TAG_LENGTH characters.
constexpr size_t RUN_TAG_LENGTH = 8;
constexpr size_t RUN_FILE_SUFFIX_MAX = 2 + RUN_TAG_LENGTH + 2 + 4;
// A run's tag: eight hex digits from two numbers that differ between runs
// (the process id and the tick count).
Text runTagOf(uint32_t a, uint32_t b);

}  // namespace job
