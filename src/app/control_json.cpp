/*
 * Builds the whole body, line feed included, so that one send carries it all.
 */
#include "app/control_json.h"

namespace tv {

void writeJson(http::Response& res, std::string_view json) {
  res.setHeader("Content-Type", "application/json");
  res.setHeader("Cache-Control", "no-store");
  std::string body(json);
  body.push_back('\n');
  res.send(200, body);
}

}  // namespace tv
