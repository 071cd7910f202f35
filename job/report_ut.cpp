#include <gtest/gtest.h>

#include "job/report.h"

namespace job {
namespace {

TEST(SizesReport, Megabytes) {
  const int64_t GiB = 1024LL * 1024 * 1024;
  EXPECT_EQ(megabytesText(3 * GiB), "3072.00");
  EXPECT_EQ(megabytesText(4 * GiB), "4096.00");
  EXPECT_EQ(megabytesText(5 * GiB / 2), "2560.00");
  EXPECT_EQ(megabytesText(0), "0.00");
  EXPECT_EQ(megabytesText(5243), "0.01");  // 0.005000... rounds up
  EXPECT_EQ(megabytesText(5242), "0.00");  // 0.004999... rounds down
  EXPECT_EQ(megabytesText(1048576LL * 1000 + 5243), "1000.01");
  EXPECT_EQ(sizesReportText(4 * GiB, 5 * GiB / 2),
            "转换GHO执行完成！\r\n转换前大小:4096.00MB\r\n转换后大小:2560.00MB");
}

}  // namespace
}  // namespace job
