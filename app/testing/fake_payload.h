// A stand-in for the payload library in the window tests: button images drawn
// at run time after their descriptions, no programs and no icon font.
#pragma once

namespace payload::testing {

// What carriesStandIns() answers.
extern bool standIns;

}  // namespace payload::testing
