// The sizes the job reports, in megabytes.
#pragma once

#include <cstdint>

#include "util/text.h"

namespace job {

using text::Text;

// Megabytes with two decimals, halves away from zero: 3 GiB gives 3072.00.
Text megabytesText(int64_t bytes);
// The final report: the image's size and the output's.
Text sizesReportText(int64_t ghoBytes, int64_t outputBytes);

}  // namespace job
