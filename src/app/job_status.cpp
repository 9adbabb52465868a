/*
 * Writes a job record as one JSON object, leaving out optional fields that are empty or zero. The
 * hint is worked out from the message at each writing and isn't stored in the record.
 */
#include "app/job_status.h"

#include "app/error_words.h"

namespace tv {

std::string_view jobStateText(JobState s) {
  switch (s) {
    case JobState::kWaiting: return "waiting";
    case JobState::kTranscribing: return "transcribing";
    case JobState::kPreparing: return "preparing";
    case JobState::kDownloading: return "downloading";
    case JobState::kFailed: return "failed";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // about an unhandled new state.
  return "failed";
}

void writeJobStatus(JsonWriter& w, const JobStatus& s, std::string_view batch, std::size_t place) {
  w.beginObject();
  w.key("state").string(jobStateText(s.state));
  w.key("progress").number(s.progress);
  if (!s.message.empty()) w.key("message").string(s.message);
  if (!s.title.empty()) w.key("title").string(s.title);
  if (!batch.empty() && s.state == JobState::kFailed) {
    if (const std::string hint = preparationWords(s.message); !hint.empty()) w.key("hint").string(hint);
  }
  if (!batch.empty()) w.key("batch").string(batch);
  if (place != 0) w.key("place").number(static_cast<double>(place));
  w.endObject();
}

}  // namespace tv
