// The About line's routes: what the page says of the program (its version, the data folder,
// where the licences are) and the opening of the data folder in the file manager.
//
// The folder opened is always the App's data folder: nothing in the request names a path.
// Both run on their connection's thread, behind the control API's guard, and hold no lock.
#pragma once

#include <string>

#include "http/message.h"

namespace tv {

class App;

// The words of the About line about licences, for the system the program was built for.
std::string licenceWords();

// "GET /api/about": {"dataFolder": PATH, "licences": TEXT, "version": VERSION}.
void handleAbout(App& app, http::Request& req, http::Response& res);
// "POST /api/open-folder": opens the data folder in the system's file manager; 204, or 500
// with the system's text and a sentence for the page (Tavrune-Hint) when there is no opener.
void handleOpenFolder(App& app, http::Request& req, http::Response& res);

}  // namespace tv
