#include "app/job_status.h"

namespace tv {

void writeJobStatus(JsonWriter& w, const JobStatus& s, std::string_view batch) {
  w.beginObject();
  w.key("state").string(s.state);
  w.key("progress").number(s.progress);
  if (!s.message.empty()) w.key("message").string(s.message);
  if (!s.title.empty()) w.key("title").string(s.title);
  if (!batch.empty()) w.key("batch").string(batch);
  w.endObject();
}

}  // namespace tv
