// Tavrune for PC: start-up. Chooses the data folder, claims the control port, opens the library,
// builds the App record, starts the background tasks, prints the banner, opens the browser
// and serves the control API on this thread until the process ends. There is no orderly
// shutdown: what must survive is on disk.

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/computer_name.h"
#include "app/routes.h"
#include "base/paths.h"
#include "base/thread.h"
#include "base/time.h"
#include "engine/engine.h"
#include "http/server.h"
#include "log/log.h"
#include "platform/allocator.h"
#include "platform/console.h"
#include "platform/data_folder.h"
#include "platform/digest.h"
#include "platform/local_time.h"
#include "platform/system.h"
#include "share/phones.h"
#include "share/sharer.h"

namespace {

constexpr std::uint16_t kControlPort = 8766;
const std::string kControlAddress = "http://127.0.0.1:8766/";

[[noreturn]] void fatal(const std::string& text) {
  tv::logEvent("fatal", text);
  // Started by double-click, the console window would close with the process before anyone
  // could read the line.
  tv::platform::showFatal(tv::formatLogStamp(tv::platform::localTimeNow()) + ' ' + text,
                          tv::platform::consoleOwnedAlone(), std::cerr, std::cin);
  // Other threads may be running; end at once rather than run destructors under them.
  std::_Exit(1);
}

bool envSet(const char* name) { return !tv::platform::getEnv(name).value_or("").empty(); }

}  // namespace

int main() {
  tv::platform::boundAllocator();
  tv::initCrypto();
  tv::platform::useUtf8Console();
  const auto dataDir = tv::platform::dataFolder();
  // The control port is claimed before anything touches the data folder: a second copy then
  // never repairs, clears or deletes anything of the running copy's (the library's repairs at
  // open would take away the work folder of a re-sync in progress), nor starts a share server,
  // a browse loop or a sync of its own; it only opens the page and ends.
  auto control = tv::http::listen("127.0.0.1", kControlPort);
  if (!control) {
    tv::platform::openBrowser(kControlAddress);
    return 0;
  }
  tv::platform::holdRunningSign();
  // The folder may not exist yet: the library's creation below makes it, and a line that
  // cannot be written before then is lost like any other.
  tv::setLog(std::make_shared<tv::LogFile>(dataDir / "log.txt"));
  if (auto usable = tv::platform::prepareDataFolder(dataDir); !usable) fatal(usable.error().text());
  auto lib = tv::openLibrary(dataDir / "library");
  if (!lib) fatal(lib.error().text());

  const std::string computer = tv::computerName(tv::platform::hostName());
  const auto engineDir = dataDir / "engine";
  auto sharer = std::make_shared<tv::Sharer>(*lib, computer);
  auto phones = std::make_shared<tv::Phones>();
  auto app =
      std::make_unique<tv::App>(tv::App::Parts{dataDir, engineDir, *lib, sharer, phones, tv::findEngine(engineDir)});

  sharer->setOnDeliver(
      [&app = *app](const std::string& code, const std::string& pairId) { app.deliveries().delivered(code, pairId); });

  const tv::Engine engine = app->installation().engine();
  tv::logEvent("start", "Tavrune for PC " TV_VERSION " started; data folder " + tv::pathToUtf8(dataDir) + ", library " +
                            tv::pathToUtf8(dataDir / "library") + ", engine folder " + tv::pathToUtf8(engineDir) +
                            "; " + (engine.ready() ? "the engine is ready" : tv::notReadyText(engine)));

  if (auto st = sharer->start(); !st) fatal(st.error().text());
  auto browse = tv::startThread([phones](std::stop_token stop) { phones->browse(stop); });
  if (!browse) fatal(browse.error().text());
  // The incoming folder, the queue worker and the resumed books: the App's own life.
  if (auto st = app->start(); !st) fatal(st.error().text());

  std::cout << "Tavrune for PC is running at " << kControlAddress << "\n"
            << "Keep this window open while syncing or sending. Close it to quit.\n"
            << std::flush;
  if (!envSet("TAVRUNE_PC_NO_BROWSER")) tv::platform::openBrowser(kControlAddress);

  auto served = tv::http::serve(std::move(*control), tv::routes(*app));
  fatal(served ? "the control server stopped" : served.error().text());
}
