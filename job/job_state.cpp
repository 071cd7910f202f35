/*
 * Hands out the one process-wide JobState, made on first use.
 */
#include "job/job_state.h"

namespace job {

JobState& jobState() {
  static JobState state;
  return state;
}

}  // namespace job
