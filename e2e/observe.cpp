#include "e2e/observe.h"

#include <cstdio>
#include <cstdlib>

namespace e2e {

namespace {

const Text CLOCK_PREFIX = "已用时间:";

bool allDigits(const Text& t) {
  return !t.empty() && t.find_first_not_of("0123456789") == Text::npos;
}

// "1234.56": digits, a point, exactly two digits.
bool isSize(const Text& t) {
  const size_t point = t.find('.');
  return point != Text::npos && allDigits(t.substr(0, point)) && t.size() - point == 3 &&
         allDigits(t.substr(point + 1));
}

}  // namespace

bool startsWith(const Text& t, const Text& prefix) {
  return t.compare(0, prefix.size(), prefix) == 0;
}

Text fileNameOf(const Text& path) {
  const size_t slash = path.find_last_of('\\');
  return slash == Text::npos ? path : path.substr(slash + 1);
}

Text withExtension(const Text& path, const Text& ext) {
  return path.size() <= 4 ? ext : path.substr(0, path.size() - 4) + ext;
}

int percentAfter(const Text& t, const Text& prefix) {
  if (!startsWith(t, prefix) || t.size() <= prefix.size() || t.back() != '%') return -1;
  const Text digits = t.substr(prefix.size(), t.size() - prefix.size() - 1);
  return allDigits(digits) && digits.size() <= 3 ? std::atoi(digits.c_str()) : -1;
}

int clockSeconds(const Text& t) {
  if (!startsWith(t, CLOCK_PREFIX)) return -1;
  const Text rest = t.substr(CLOCK_PREFIX.size());
  const size_t c1 = rest.find(':'), c2 = rest.rfind(':');
  if (c1 == Text::npos || c1 == c2) return -1;
  const Text h = rest.substr(0, c1), m = rest.substr(c1 + 1, c2 - c1 - 1), s = rest.substr(c2 + 1);
  if (!allDigits(h) || h.size() < 2 || m.size() != 2 || s.size() != 2 || !allDigits(m) ||
      !allDigits(s) || h.size() > 6) {
    return -1;
  }
  return std::atoi(h.c_str()) * 3600 + std::atoi(m.c_str()) * 60 + std::atoi(s.c_str());
}

SizesReport parseSizesReport(const Text& reported) {
  // An append's line comes last: "\r\n已追加为第2个镜像".
  Text whole = reported;
  int appended = 0;
  const Text appendedLabel = "\r\n已追加为第", appendedEnd = "个镜像";
  const size_t appendedAt = whole.rfind(appendedLabel);
  if (appendedAt != Text::npos &&
      whole.size() > appendedAt + appendedLabel.size() + appendedEnd.size() &&
      whole.compare(whole.size() - appendedEnd.size(), appendedEnd.size(), appendedEnd) == 0) {
    const Text n =
        whole.substr(appendedAt + appendedLabel.size(),
                     whole.size() - appendedEnd.size() - appendedAt - appendedLabel.size());
    if (!n.empty() && n.find_first_not_of("0123456789") == Text::npos && n.size() < 6) {
      appended = std::stoi(n);
      whole.resize(appendedAt);
    }
  }
  const Text label = "\r\n镜像版本:";
  const size_t line = whole.find(label);
  if (line == Text::npos || whole.find("\r\n", line + label.size()) != Text::npos) return {};
  const Text t = whole.substr(0, line);
  const Text edition = whole.substr(line + label.size());
  const Text head = "转换GHO执行完成！\r\n转换前大小:";
  const Text middle = "MB\r\n转换后大小:";
  SizesReport r;
  if (!startsWith(t, head) || t.size() < head.size() + 2 || t.compare(t.size() - 2, 2, "MB") != 0) {
    return r;
  }
  const size_t at = t.find(middle, head.size());
  if (at == Text::npos) return r;
  r.before = t.substr(head.size(), at - head.size());
  const size_t from = at + middle.size();
  r.after = t.substr(from, t.size() - 2 - from);
  r.ok = isSize(r.before) && isSize(r.after) && !edition.empty();
  if (r.ok) r.edition = edition;
  if (r.ok) r.appended = appended;
  return r;
}

Text shown(const Text& t) {
  Text v = "\"";
  for (char c : t) {
    if (c == '\r') {
      v += "\\r";
    } else if (c == '\n') {
      v += "\\n";
    } else {
      v += c;
    }
  }
  return v + "\"";
}

void Sequence::add(const Text& v) {
  if (values_.empty() || values_.back() != v) values_.push_back(v);
}

bool Sequence::contains(const Text& v) const {
  for (const Text& x : values_) {
    if (x == v) return true;
  }
  return false;
}

bool Sequence::inOrder(const std::vector<Text>& wanted) const {
  size_t i = 0;
  for (const Text& v : values_) {
    if (i < wanted.size() && v == wanted[i]) ++i;
  }
  return i == wanted.size();
}

Text Sequence::joined() const {
  Text s;
  for (const Text& v : values_) s += (s.empty() ? "" : " | ") + shown(v);
  return s;
}

}  // namespace e2e
