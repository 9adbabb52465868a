// JobStatus: the state of one job as the control page shows it ("state", "progress",
// "message", "title"). A plain value: the board stores copies and readers copy them out under
// the board's lock, so a record is never changed in place.
#pragma once

#include <string>
#include <string_view>

#include "base/json_writer.h"

namespace tv {

// What a job is doing; written as its text ("waiting", ...) only in the JSON.
enum class JobState { kWaiting, kTranscribing, kPreparing, kDownloading, kFailed };

// "waiting", "transcribing", "preparing", "downloading" or "failed".
std::string_view jobStateText(JobState s);

struct JobStatus {
  JobState state = JobState::kWaiting;
  double progress = 0;  // 0 to 1
  std::string message;  // left out of the JSON when empty
  std::string title;    // intake jobs only; left out when empty

  friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

// {"state":..,"progress":..[,"message":..][,"title":..][,"hint":..][,"batch":..][,"place":..]}:
// batch, the key of an intake job, only where the page needs to tell its own upload's record
// apart; hint, for a failed intake job with a batch, the failure in words a person can act on
// (error_words.h); place, when not 0, the job's place in the queue's line (1 is the next to run).
void writeJobStatus(JsonWriter& w, const JobStatus& s, std::string_view batch = {}, std::size_t place = 0);

}  // namespace tv
