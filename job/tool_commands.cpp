/*
 * Builds the text each tool is given: DiskPart scripts as CRLF-joined commands, a per-job volume
 * label, the restore tool's arguments, and the ImageX and DISM lines. One private builder makes
 * each ImageX or DISM line in one of two modes. In plain mode every quoted value is typed as it
 * is. In carried mode a non-ASCII value becomes a %NAME% reference, returned beside the line. Both
 * public forms call the same builder, so expanding a session line's variables gives back the plain
 * line.
 */
#include "job/tool_commands.h"

#include <string>

#include "job/tool_output.h"

namespace job {

Text creationScript(const Text& q, const Text& letter, int64_t maximumMB, const Text& label) {
  // No CRLF follows the last command. "attach vdisk noerr" lets DiskPart run on if attaching
  // reports an error. The maximum is printed in decimal megabytes, e.g. 20416 gives
  // "maximum=20416".
  return "Create vdisk file=" + q + " maximum=" + std::to_string(maximumMB) +
         " type=expandable\r\n" + "select vdisk file=" + q + "\r\n" +
         "attach vdisk noerr\r\n"
         "clean\r\n"
         "create partition primary \r\n"
         "format quick fs=ntfs label=\"" +
         label +
         "\"\r\n"
         "select partition 1\r\n"
         "assign letter=" +
         letter;
}

Text cacheVolumeLabel(uint64_t n) {
  static const char HEX[] = "0123456789ABCDEF";
  Text label = "G2W";
  // Sixteen nibbles, most significant first, with leading zeros kept: 0x1 gives fifteen '0' then
  // '1', so the label is 19 characters for every n.
  for (int shift = 60; shift >= 0; shift -= 4) label += HEX[(n >> shift) & 0xF];
  return label;
}

Text detachScript(const Text& q) { return "select vdisk file=" + q + "\r\ndetach vdisk"; }

Text leftoverDetachScript(const Text& q) { return detachScript(q) + " noerr"; }

Text ghostArguments(const JobState& s) {
  return "-clone,mode=pload,src=\"" + s.ghoPath + "\":1,dst=" + s.ghostTarget +
         " -sure -fx -fro -BATCH ";
}

Text ghostCommandLine(const JobState& s) { return s.ghostPath + " " + ghostArguments(s); }

const char DEFAULT_IMAGE_NAME[] = " 蓝岳Ghost镜像一键转换WIM/ESD ";

namespace {

bool isAscii(const Text& t) {
  for (const char c : t) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Builds a line whose quoted values are typed as they are (plain) or, when
// carried, named by their variable where they hold a non-ASCII byte.
class LineBuilder {
 public:
  explicit LineBuilder(bool carried) : carried_(carried) {}
  LineBuilder& operator<<(const Text& plain) {
    line_.typed += plain;
    return *this;
  }
  // The value between double quotes.
  LineBuilder& quoted(const char* variable, const Text& value) {
    // An empty value counts as ASCII and is typed as "".
    if (carried_ && !isAscii(value)) {
      line_.typed += "\"%" + Text(variable) + "%\"";
      line_.variables.push_back({variable, value});
    } else {
      line_.typed += "\"" + value + "\"";
    }
    return *this;
  }
  SessionLine done() { return std::move(line_); }

 private:
  bool carried_;
  SessionLine line_;
};

SessionLine imagexLine(const JobState& s, bool carried) {
  const Text target = s.captureTarget.empty() ? s.outputPath : s.captureTarget;
  const Text name = s.imageName.empty() ? Text(DEFAULT_IMAGE_NAME) : s.imageName;
  // /append takes no /compress: the image gets the file's own compression.
  const bool append = s.appendToOutput && !s.exportToEsd;
  LineBuilder b(carried);
  b << s.imagexPath + (append ? " /append " : " /capture ") + s.cacheRoot + " ";
  b.quoted("G2W_TARGET", target) << " ";
  b.quoted("G2W_NAME", name) << "  ";
  // The description is quoted even when empty (""), and /compress Maximum follows only for
  // /capture.
  b.quoted("G2W_DESCRIPTION", s.imageDescription) << (append ? " " : "  /compress Maximum ");
  if (!s.imageFlags.empty()) {
    b << "/flags ";
    b.quoted("G2W_FLAGS", s.imageFlags) << " ";
  }
  return b.done();
}

SessionLine dismLine(const JobState& s, bool carried) {
  LineBuilder b(carried);
  b << s.dismPath + " /Export-Image /SourceImageFile:";
  b.quoted("G2W_SOURCE", s.captureTarget) << " /SourceIndex:1 /DestinationImageFile:";
  b.quoted("G2W_TARGET", s.exportTarget) << " /Compress:recovery";
  return b.done();
}

}  // namespace

Text imagexCommandLine(const JobState& s) { return imagexLine(s, false).typed; }

Text dismCommandLine(const JobState& s) { return dismLine(s, false).typed; }

SessionLine imagexSessionLine(const JobState& s) { return imagexLine(s, true); }

SessionLine dismSessionLine(const JobState& s) { return dismLine(s, true); }

// %ERRORLEVEL% is left for cmd.exe to expand when the line runs, so the printed line carries the
// exit code of the command run before it.
Text exitCodeLine() { return Text("echo ") + CAPTURE_EXIT_MARKER + "%ERRORLEVEL%"; }

}  // namespace job
