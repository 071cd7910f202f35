// Reading what the program shows: the texts of its labels and messages taken
// apart, and the order in which they changed. Pure functions over the ANSI
// bytes (GBK) the program writes.
#pragma once

#include <string>
#include <vector>

namespace e2e {

using Text = std::string;

bool startsWith(const Text& t, const Text& prefix);
// The last component of a Windows path.
Text fileNameOf(const Text& path);
// The path less its last 4 bytes, then ext (the main window's format rule).
Text withExtension(const Text& path, const Text& ext);

// The whole number between prefix and a final "%" ("正在恢复镜像,已完成 42%"),
// or -1 when the text is not of that form.
int percentAfter(const Text& t, const Text& prefix);
// Seconds shown by the clock label "已用时间:HH:MM:SS", or -1.
int clockSeconds(const Text& t);

// The numbers of the success report "转换GHO执行完成！\r\n转换前大小:X.XXMB\r\n
// 转换后大小:Y.YYMB", as printed; ok only when the whole text has that form.
// The sizes, then the line on the edition found ("镜像版本:...").
struct SizesReport {
  bool ok = false;
  Text before, after;
  Text edition;      // the line after the sizes, without its label
  int appended = 0;  // "已追加为第N个镜像" after them: the image's index N
};
SizesReport parseSizesReport(const Text& t);

// A text for a log line: in double quotes, CR and LF written as \r and \n.
Text shown(const Text& t);

// Distinct values in the order they were seen.
class Sequence {
 public:
  void add(const Text& v);
  bool contains(const Text& v) const;
  // The wanted texts appear in this order (others may lie between).
  bool inOrder(const std::vector<Text>& wanted) const;
  const std::vector<Text>& values() const { return values_; }
  Text joined() const;

 private:
  std::vector<Text> values_;
};

}  // namespace e2e
