/*
 * Answers the page's questions about the installed program as JSON and opens its data folder on
 * this PC, with both handlers taking the folder from the App and the failure reply spelling out
 * its path.
 */
#include "app/control_about.h"

#include "app/app.h"
#include "app/control_hint.h"
#include "app/control_json.h"
#include "base/json_writer.h"
#include "base/paths.h"
#include "log/log.h"
#include "platform/system.h"

namespace tv {

std::string licenceWords() {
  // Any name but "windows" falls through to the wording for libraries that the system itself
  // provides.
  if (platform::systemName() == "windows") {
    return "Tavrune for PC includes Expat, libzip, zlib, utf8proc, libcurl, nlohmann/json, Boost and the "
           "MinGW-w64 runtime; their licences are in THIRD-PARTY-NOTICES.txt beside tavrune-pc.exe. The speech "
           "engine (whisper.cpp, FFmpeg) comes with its own.";
  }
  return "Tavrune for PC uses the system's libraries (Boost, Expat, libzip, utf8proc, libcurl, OpenSSL, "
         "nlohmann/json); their licences are in /usr/share/doc. The speech engine (whisper.cpp, FFmpeg) "
         "comes with its own.";
}

void handleAbout(App& app, http::Request&, http::Response& res) {
  JsonWriter w;
  w.beginObject();
  w.key("dataFolder").string(pathToUtf8(app.dataDir()));
  w.key("licences").string(licenceWords());
  w.key("version").string(TV_VERSION);
  w.endObject();
  writeJson(res, w.take());
}

void handleOpenFolder(App& app, http::Request&, http::Response& res) {
  // Nothing of the request is read or used: the folder opened is always the data folder.
  if (auto st = platform::openFolder(app.dataDir()); !st) {
    logEvent("about", "the data folder couldn't be opened: " + st.error().text());
    // The system's text is both logged and sent as the message; the path goes in the hint, where
    // percent-encoding lets a folder name outside ASCII travel in a header.
    hintedErrorReply(
        res, 500, st.error().text(),
        "This PC has no program set up to open folders. Open the folder yourself: " + pathToUtf8(app.dataDir()));
    return;
  }
  res.send(204);
}

}  // namespace tv
