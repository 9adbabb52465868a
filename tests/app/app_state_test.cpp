// "GET /api/state" over HTTP with entity tags: an unchanged state answers 304 with no body,
// and every kind of change (board, engine, library, phone list, a phone ageing out) answers 200
// with the new document and a new tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/routes.h"
#include "base/json_read.h"
#include "http/support.h"
#include "share/phones.h"
#include "share/phones_seams.h"
#include "share/sharer.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using mdns::ServiceEntry;

// Hands over whatever the test has put on the air, then ends its window.
class OnAir : public mdns::Browser {
 public:
  explicit OnAir(std::vector<ServiceEntry> entries) : entries_(std::move(entries)) {}
  Status browse(std::string_view, std::string_view, Phones::Clock::time_point, std::stop_token stop,
                mdns::EntryQueue& out) override {
    // Waits for the consumer however long it takes, so a loaded machine drops no sighting.
    for (auto& e : entries_) out.put(e, stop, Phones::Clock::now() + std::chrono::hours(1));
    out.close();
    return {};
  }

 private:
  std::vector<ServiceEntry> entries_;
};

class StateEtag : public ::testing::Test {
 protected:
  StateEtag() {
    browse = std::jthread([this](std::stop_token st) { phones->browse(st); });
  }

  // Puts the phones on the air (or takes them off) and waits until the browse loop has taken
  // a whole window in since.
  void announce(std::vector<std::string> names) {
    {
      std::lock_guard lock(airMu);
      air.clear();
      for (auto& n : names) air.push_back({std::move(n), 8080, {{10, 0, 0, 7}}, {}});
    }
    maker.waitForCalls(maker.calls() + 2);
  }

  http::test::Answer poll(const std::string& ifNoneMatch = "") {
    http::test::RawClient c(server.port());
    std::string req = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    if (!ifNoneMatch.empty()) req += "If-None-Match: " + ifNoneMatch + "\r\n";
    c.send(req + "Connection: close\r\n\r\n");
    return c.read();
  }

  test::TempDir tmp;
  std::shared_ptr<Library> lib = *openLibrary(tmp / "library");
  test::ShiftedClock clock;
  std::mutex airMu;  // guards air
  std::vector<ServiceEntry> air;
  test::CountingMaker maker{[this]() -> Result<std::unique_ptr<mdns::Browser>> {
    std::lock_guard lock(airMu);
    return std::make_unique<OnAir>(air);
  }};
  std::shared_ptr<Phones> phones = std::make_shared<Phones>(Phones::Options{clock.fn(), maker.fn(), 5ms, 1ms});
  std::jthread browse;
  App app{{tmp.path(), tmp / "engine", lib, std::make_shared<Sharer>(lib, "PC"), phones, Engine{}}};
  http::test::TestServer server{routes(app)};
};

TEST_F(StateEtag, UnchangedIs304AndEveryChangeIs200WithTheNewDocument) {
  Book walden;
  walden.pairId = "p1";
  walden.title = "Walden";
  const auto engineFile = tmp / "engine-file";
  test::writeFile(engineFile, "x");

  struct Step {
    const char* row;
    std::function<void()> change;
    std::string shows;     // text the new document holds
    std::string notShown;  // text it no longer holds
  } steps[] = {
      {"a book filed", [&] { ASSERT_TRUE(lib->save(walden)); }, R"("title":"Walden")", ""},
      {"a job on the board",
       [&] {
         app.board().setBook("p1", JobStatus{JobState::kTranscribing, 0.25, "About 3 min left", ""});
       },
       R"("state":"transcribing")", ""},
      {"the job's progress",
       [&] {
         app.board().setBook("p1", JobStatus{JobState::kTranscribing, 0.5, "About 2 min left", ""});
       },
       R"("progress":0.5)", R"("progress":0.25)"},
      {"the job gone", [&] { app.board().removeBook("p1"); }, R"("title":"Walden")", "transcribing"},
      {"a phone seen", [&] { announce({"Anna"}); }, R"("phones":[{"name":"Anna","address":"10.0.0.7"}])", ""},
      {"a second phone seen",
       [&] {
         announce({"Anna", "Ben"});
       },
       R"({"name":"Ben","address":"10.0.0.7"})", ""},
      {"the phones leave and age out",
       [&] {
         announce({});
         clock.shift(21s);
       },
       R"("phones":[])", "Anna"},
      {"the engine installed",
       [&] {
         app.installation().setEngine(Engine{engineFile, engineFile, engineFile});
       },
       R"("ready":true)", R"("ready":false)"},
      {"an engine file deleted", [&] { std::filesystem::remove(engineFile); }, R"("ready":false)", ""},
      {"the book removed", [&] { ASSERT_TRUE(lib->remove("p1")); }, R"("books":[])", "Walden"},
  };

  auto first = poll();
  ASSERT_EQ(first.status, 200);
  std::string tag = first.header("ETag");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(first.body, app.stateDocument() + "\n");
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  // Book titles and phone names stay out of the browser's cache; the tag keeps polling cheap.
  EXPECT_EQ(first.header("Cache-Control"), "no-store");

  for (const Step& step : steps) {
    auto same = poll(tag);
    EXPECT_EQ(same.status, 304) << "before: " << step.row;
    EXPECT_EQ(same.body, "") << "before: " << step.row;
    EXPECT_FALSE(same.has("Content-Length")) << "before: " << step.row;
    EXPECT_EQ(same.header("ETag"), tag) << "before: " << step.row;
    EXPECT_EQ(same.header("Cache-Control"), "no-store") << "before: " << step.row;

    step.change();
    auto changed = poll(tag);
    ASSERT_EQ(changed.status, 200) << step.row;
    EXPECT_NE(changed.header("ETag"), tag) << step.row;
    EXPECT_NE(changed.body.find(step.shows), std::string::npos) << step.row << ": " << changed.body;
    if (!step.notShown.empty()) {
      EXPECT_EQ(changed.body.find(step.notShown), std::string::npos) << step.row;
    }
    EXPECT_EQ(changed.body, app.stateDocument() + "\n") << step.row;
    tag = changed.header("ETag");
  }
}

// The document goes out in pieces: its length, its headers in their order, HEAD without the
// body, and the connection kept for the next request, as for an answer sent whole.
TEST_F(StateEtag, TheDocumentInPiecesOnOneConnection) {
  for (const char* id : {"aaaa", "bbbb", "cccc"}) {
    Book b;
    b.pairId = id;
    b.title = std::string("Title ") + id;
    ASSERT_TRUE(lib->save(b));
  }
  app.board().setBook("bbbb", JobStatus{JobState::kTranscribing, 0.5, "About 2 min left", ""});
  const std::string doc = app.stateDocument() + "\n";
  http::test::RawClient c(server.port());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const auto names = [](const http::test::Answer& a) {
    std::vector<std::string> out;
    for (const auto& [name, value] : a.headers) out.push_back(name);
    return out;
  };
  // A change answer is one piece, sent whole: the headers it carries are the reference.
  c.send("GET /api/state?since= HTTP/1.1\r\n" + host + "\r\n");
  const http::test::Answer whole = c.read();
  ASSERT_EQ(whole.status, 200);
  const std::vector<std::string> expected = names(whole);
  ASSERT_NE(std::find(expected.begin(), expected.end(), "Content-Length"), expected.end());
  for (const bool head : {false, true, false}) {
    SCOPED_TRACE(head ? "HEAD" : "GET");
    c.send(std::string(head ? "HEAD" : "GET") + " /api/state HTTP/1.1\r\n" + host + "\r\n");
    const http::test::Answer a = c.read(head);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(names(a), expected);
    EXPECT_EQ(a.header("Content-Length"), std::to_string(doc.size()));
    EXPECT_EQ(a.body, head ? "" : doc);
  }
  EXPECT_FALSE(c.closedWithin(50)) << "kept for the next request";
}

TEST_F(StateEtag, IfNoneMatchListsAndForms) {
  const std::string tag = poll().header("ETag");
  ASSERT_GE(tag.size(), 3u);
  struct Case {
    std::string header;
    int status;
  } cases[] = {
      {tag, 304},
      {"W/" + tag, 304},  // If-None-Match compares weakly
      {"\"other\", " + tag, 304},
      {"*", 304},
      {"\"other\"", 200},
      {tag.substr(0, tag.size() - 1) + "x\"", 200},
      {"garbage " + tag, 200},  // a malformed list ends the walk
  };
  for (const auto& c : cases) {
    auto a = poll(c.header);
    EXPECT_EQ(a.status, c.status) << "If-None-Match: " << c.header;
    EXPECT_EQ(a.header("ETag"), tag) << "If-None-Match: " << c.header;
  }
}

// Syncs and preparations wait in one line, in the order the worker will take them, and the
// document says where each stands; the line as a whole shows while any wait.
TEST_F(StateEtag, OneLineForSyncsAndPreparations) {
  for (const char* id : {"aaaa", "bbbb"}) {
    Book b;
    b.pairId = id;
    b.title = id;
    b.durationSec = 600;
    ASSERT_TRUE(lib->save(b));
  }
  auto doc = [&] { return *parseJson(app.stateDocument()); };
  EXPECT_FALSE(doc().contains("line")) << "nothing queued";
  app.books().enqueueSync("bbbb");
  ASSERT_EQ(app.intake().batches().accept("b1", JobStatus{JobState::kPreparing, 0, "Getting the audio ready", "New"}),
            Batches::Accepted::kFirst);
  app.books().enqueueSync("aaaa");
  Json v = doc();
  EXPECT_EQ(v["books"][0]["pairId"], "aaaa");
  EXPECT_EQ(v["books"][0]["place"], 3);
  EXPECT_EQ(v["books"][1]["place"], 1);
  ASSERT_EQ(v["preparing"].size(), 1u);
  EXPECT_EQ(v["preparing"][0]["place"], 2);
  EXPECT_EQ(v["preparing"][0]["batch"], "b1");
  EXPECT_EQ(v["line"], Json::parse(R"({"syncing":0,"of":2})")) << "nothing runs, no speed known";

  // Its preparation under way, the batch leaves the line and the book behind it moves up.
  (void)app.intake().batches().start("b1");
  v = doc();
  EXPECT_FALSE(v["preparing"][0].contains("place"));
  EXPECT_EQ(v["books"][0]["place"], 2);
  app.intake().batches().cancel("b1");
  EXPECT_EQ(doc()["preparing"].size(), 0u);
}

// A read-aloud making waits in the same line, between the syncs queued before and after it; its
// job says its place, and a page that asks for the changes since sees each view whose place moved.
TEST_F(StateEtag, AReadAloudMakingWaitsInTheSameLine) {
  for (const char* id : {"aaaa", "bbbb", "cccc"}) {
    Book b;
    b.pairId = id;
    b.title = id;
    b.durationSec = 600;
    if (b.pairId == "cccc") b.wordsSha = std::string(64, 'c');
    ASSERT_TRUE(lib->save(b));
  }
  auto doc = [&] { return *parseJson(app.stateDocument()); };
  // The pair ids of the views that a page holding the document tagged tag lacks.
  auto changedSince = [&](const std::string& tag) {
    const Json answer = *parseJson(app.stateChanges(tag.substr(1, tag.size() - 2)).body->str());
    std::vector<std::string> ids;
    for (const Json& view : answer["books"]) ids.push_back(view["pairId"]);
    return ids;
  };
  app.books().enqueueSync("bbbb");
  ASSERT_EQ(app.intake().batches().accept("b1", JobStatus{JobState::kPreparing, 0, "Getting the audio ready", "New"}),
            Batches::Accepted::kFirst);
  ASSERT_EQ(app.readAlouds().ask("cccc"), ReadAloudJobs::Ask::kQueue);
  app.books().enqueueSync("aaaa");
  Json v = doc();
  EXPECT_EQ(v["books"][1]["place"], 1);
  EXPECT_EQ(v["preparing"][0]["place"], 2);
  EXPECT_EQ(v["books"][2]["readAloudJob"], Json::parse(R"({"state":"waiting","progress":0,"place":3})"));
  EXPECT_FALSE(v["books"][2].contains("place")) << "no sync of its own waits";
  EXPECT_EQ(v["books"][0]["place"], 4);
  EXPECT_EQ(v["line"], Json::parse(R"({"syncing":0,"of":2})")) << "the line of syncs counts syncs alone";

  // The preparation starts: the making and the sync behind it move up, and only their views change.
  std::string tag = app.stateAnswer().etag;
  (void)app.intake().batches().start("b1");
  v = doc();
  EXPECT_EQ(v["books"][2]["readAloudJob"]["place"], 2);
  EXPECT_EQ(v["books"][0]["place"], 3);
  EXPECT_EQ(changedSince(tag), (std::vector<std::string>{"aaaa", "cccc"}));

  // The making cancelled leaves the line; the sync behind it moves up again.
  tag = app.stateAnswer().etag;
  app.readAlouds().cancel("cccc");
  v = doc();
  EXPECT_FALSE(v["books"][2].contains("readAloudJob"));
  EXPECT_EQ(v["books"][0]["place"], 2);
  EXPECT_EQ(v["books"][1]["place"], 1);
  EXPECT_EQ(changedSince(tag), (std::vector<std::string>{"aaaa", "cccc"}));
  app.intake().batches().cancel("b1");
}

}  // namespace
}  // namespace tv
