#include "job/append_step.h"

#include <string>

#include "job/path_rules.h"
#include "job/tool_commands.h"

namespace job {

namespace {

bool esdName(const Text& path) { return text::equalsIgnoreCase(text::right(path, 4), ".esd"); }

}  // namespace

bool AppendStep::fail(const Text& why) {
  failure_ = why;
  return false;
}

bool AppendStep::prepare() {
  failure_.clear();
  s_.appendCopy.clear();
  s_.appendedIndex = 0;
  const Text& original = s_.outputPath;
  const std::optional<FileFacts> facts = sys_.holdUnshared(original);
  if (!facts) return fail("无法打开" + original + ",它可能正被其他程序使用");
  held_ = true;
  heldFacts_ = *facts;
  // Judged again on what is held now: the file may have changed since the
  // start's checks.
  const std::optional<WimFacts> wim = sys_.wimFacts(original);
  if (!wim) return fail(original + "不是有效的WIM/ESD文件");
  before_ = *wim;
  const Text refusal = appendRefusal(before_.header, esdName(original), s_.exportToEsd);
  if (!refusal.empty()) return fail(refusal);

  // Same folder: the swap is a rename on one volume.
  const Text copy = runFilePath(original, s_.runTag, esdName(original) ? ".esd" : ".wim",
                                [this](const Text& p) { return sys_.fileExists(p); });
  if (copy.empty() || !sys_.createNewFile(copy)) return fail("无法创建临时文件" + copy);
  s_.appendCopy = copy;
  made_.note(copy);
  if (!sys_.copyFileData(original, copy)) {
    return fail("无法将" + original + "复制为" + copy + ",请检查剩余空间");
  }

  std::vector<Text> taken;
  for (const WimImage& image : before_.images) taken.push_back(image.name);
  const Text name = s_.imageName.empty() ? Text(DEFAULT_IMAGE_NAME) : s_.imageName;
  const Text unique = uniqueImageName(name, taken);
  if (unique != name) s_.imageName = unique;
  return true;
}

bool AppendStep::complete() {
  failure_.clear();
  const Text& original = s_.outputPath;
  const std::optional<WimFacts> after = sys_.wimFacts(s_.appendCopy);
  if (!after) return fail("追加后的文件不是有效的WIM/ESD文件");
  const Text fault =
      appendResultFault(before_.header, before_.images, after->header, after->images);
  if (!fault.empty()) return fail("追加后的文件有误:" + fault);
  // Released just before the swap, which needs the file without a handle of
  // ours; it must still be the file the copy was made of.
  release();
  const std::optional<FileFacts> now = sys_.fileFacts(original);
  if (!now || !(*now == heldFacts_)) return fail(original + "在转换期间被改动,未将其替换");
  if (!sys_.replaceFile(original, s_.appendCopy)) return fail("无法用追加后的文件替换" + original);
  s_.appendedIndex = after->header.imageCount;
  return true;
}

void AppendStep::release() {
  if (!held_) return;
  sys_.releaseUnshared(s_.outputPath);
  held_ = false;
}

Text appendReportLine(uint32_t index) {
  if (index == 0) return Text();
  return "\r\n已追加为第" + std::to_string(index) + "个镜像";
}

}  // namespace job
