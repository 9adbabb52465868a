#include "app/job_status.h"

namespace tv {

void writeJobStatus(JsonWriter& w, const JobStatus& s) {
  w.beginObject();
  w.key("state").string(s.state);
  w.key("progress").number(s.progress);
  if (!s.message.empty()) w.key("message").string(s.message);
  if (!s.title.empty()) w.key("title").string(s.title);
  w.endObject();
}

}  // namespace tv
