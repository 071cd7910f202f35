#include "job/report.h"

#include <cmath>
#include <cstdio>

namespace job {

Text megabytesText(int64_t bytes) {
  const double mb = static_cast<double>(bytes) / 1048576.0;
  const double hundredths = std::floor(std::fabs(mb) * 100.0 + 1e-12 + 0.5);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", std::copysign(hundredths / 100.0, mb));
  return buf;
}

Text sizesReportText(int64_t ghoBytes, int64_t outputBytes) {
  return "转换GHO执行完成！\r\n转换前大小:" + megabytesText(ghoBytes) +
         "MB\r\n转换后大小:" + megabytesText(outputBytes) + "MB";
}

}  // namespace job
