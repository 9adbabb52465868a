// BookViews: after every kind of change the spliced document equals one written from scratch,
// and a page that applies the change answer to the document it held has the new document.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/book_views.h"
#include "base/json_read.h"

namespace tv {
namespace {

Book book(const std::string& id, const std::string& title) {
  Book b;
  b.pairId = id;
  b.title = title;
  b.bookName = "book.epub";
  b.audioName = "audio.m4b";
  b.durationSec = 3600.5;
  return b;
}

// The books of a document as a test holds them: in order, each with what its view shows.
struct Model {
  std::vector<BookViews::Shown> books;
  std::uint64_t generation = 0;

  BookViews::Shown* find(const std::string& id) {
    for (auto& b : books) {
      if (b.record.book->pairId == id) return &b;
    }
    return nullptr;
  }
  // A changed record is a new one with a new generation, as the library hands them out.
  void put(Book b, std::size_t at) {
    Library::Entry e{std::make_shared<const Book>(std::move(b)), ++generation};
    books.insert(books.begin() + static_cast<std::ptrdiff_t>(at),
                 BookViews::Shown{e, std::nullopt, 0, std::nullopt, std::nullopt});
  }
  void change(const std::string& id, const std::function<void(Book&)>& edit) {
    BookViews::Shown* s = find(id);
    Book b = *s->record.book;
    edit(b);
    s->record = Library::Entry{std::make_shared<const Book>(std::move(b)), ++generation};
  }
};

BookViews::Frame frame(const std::string& computer) {
  return {"{\"address\":\"10.0.0.2:8765\",",
          "\"computer\":\"" + computer + "\",\"engine\":{\"job\":null,\"ready\":true},",
          "\"outcomes\":{},\"phones\":[],\"platform\":\"linux\",\"preparing\":[]}"};
}

// What the page does with a change answer: the views it names replace those of the same pair
// id; "ids" (or the ids held) give the list and its order.
Json applyChanges(const Json& held, const Json& changes) {
  std::map<std::string, Json> byId;
  std::vector<std::string> ids;
  for (const Json& b : held["books"]) {
    byId[b["pairId"].get<std::string>()] = b;
    ids.push_back(b["pairId"].get<std::string>());
  }
  for (const Json& b : changes["books"]) byId[b["pairId"].get<std::string>()] = b;
  if (changes.contains("ids")) ids = changes["ids"].get<std::vector<std::string>>();
  Json out = changes;
  out.erase("ids");
  out.erase("since");
  out["books"] = Json::array();
  for (const std::string& id : ids) out["books"].push_back(byId.at(id));
  return out;
}

// Runs every kind of change past views kept in chunks of about 2^chunkBits views.
void checkEveryChange(unsigned chunkBits) {
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
  Model model;
  model.put(book(a, "Alpha"), 0);
  model.put(book(b, "Beta"), 1);
  model.put(book(c, "Gamma"), 2);

  struct Step {
    const char* what;
    std::function<void(Model&)> change;
    std::vector<std::string> changed;  // the views the change answer must carry
    bool listChanged = false;
    std::string computer = "PC";
    bool reset = false;  // a failed build came before this one
  };
  const std::vector<Step> steps = {
      {"nothing", [](Model&) {}, {}},
      {"a job appears",
       [&](Model& m) {
         m.find(b)->status = JobStatus{JobState::kTranscribing, 0.25, "About 1 h left", ""};
       },
       {b}},
      {"its progress", [&](Model& m) { m.find(b)->status->progress = 0.5; }, {b}},
      {"the same report again",
       [&](Model& m) {
         m.find(b)->status = JobStatus{JobState::kTranscribing, 0.5, "About 1 h left", ""};
       },
       {}},
      {"a place in line",
       [&](Model& m) {
         m.find(c)->status = JobStatus{};
         m.find(c)->place = 1;
       },
       {c}},
      {"the place moves", [&](Model& m) { m.find(c)->place = 2; }, {c}},
      {"a delivery",
       [&](Model& m) {
         m.find(a)->delivery = Deliveries::Delivery{"Ann's iPhone", *parseRfc3339("2026-12-31T10:00:00.5Z")};
       },
       {a}},
      {"a later delivery", [&](Model& m) { m.find(a)->delivery->at = *parseRfc3339("2026-12-31T11:00:00Z"); }, {a}},
      {"a read-aloud export starts",
       [&](Model& m) {
         m.find(a)->readAloud = JobStatus{JobState::kWaiting, 0, "", ""};
       },
       {a}},
      {"its place in line", [&](Model& m) { m.find(a)->readAloudPlace = 2; }, {a}},
      {"its place moves", [&](Model& m) { m.find(a)->readAloudPlace = 1; }, {a}},
      {"its progress",
       [&](Model& m) {
         m.find(a)->readAloud = JobStatus{JobState::kTranscribing, 0.4, "About 2 min left", ""};
         m.find(a)->readAloudPlace = 0;
       },
       {a}},
      {"it ends", [&](Model& m) { m.find(a)->readAloud.reset(); }, {a}},
      {"a record change", [&](Model& m) { m.change(b, [](Book& r) { r.error = "The speech tool stopped."; }); }, {b}},
      {"a record saved as it was", [&](Model& m) { m.change(c, [](Book&) {}); }, {c}},
      {"the job ends with the record",
       [&](Model& m) {
         m.find(b)->status.reset();
         m.change(b, [](Book& r) {
           r.error.clear();
           r.wordsSha = std::string(64, 'f');
           r.wordsBytes = 99;
         });
       },
       {b}},
      {"an addition", [&](Model& m) { m.put(book(d, "Delta <&>"), 1); }, {d}, true},
      {"a removal", [&](Model& m) { m.books.erase(m.books.begin()); }, {}, true},
      {"a new title moves the book",
       [&](Model& m) {
         m.change(c, [](Book& r) { r.title = "Aardvark"; });
         std::rotate(m.books.begin(), m.books.begin() + 2, m.books.end());
       },
       {c},
       true},
      {"the rest of the document only", [](Model&) {}, {}, false, "PC 2"},
      {"everything goes", [](Model& m) { m.books.clear(); }, {}, true},
      {"a book again", [&](Model& m) { m.put(book(a, "Alpha"), 0); }, {a}, true},
      {"the last book goes with a failed build", [](Model& m) { m.books.clear(); }, {}, true, "PC", true},
  };

  BookViews views(chunkBits);
  std::uint64_t number = 1;
  std::string held = views.build(number, model.books, frame("PC"))->str();
  ASSERT_EQ(held, BookViews().build(number, model.books, frame("PC"))->str());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(model);
    if (step.reset) views.reset();
    const std::uint64_t before = number++;
    const std::string doc = views.build(number, model.books, frame(step.computer))->str();
    EXPECT_EQ(doc, BookViews().build(number, model.books, frame(step.computer))->str());

    const BookViews::Changes changes = views.changes(before);
    ASSERT_TRUE(changes.body);
    EXPECT_EQ(changes.number, number);
    ASSERT_EQ(changes.body->str().back(), '\n');
    const Json answer = *parseJson(changes.body->str());
    std::vector<std::string> sent;
    for (const Json& v : answer["books"]) sent.push_back(v["pairId"].get<std::string>());
    EXPECT_EQ(sent, step.changed);
    EXPECT_EQ(answer.contains("ids"), step.listChanged);
    EXPECT_EQ(applyChanges(*parseJson(held), answer), *parseJson(doc));
    // A page that missed polls catches up in one answer too.
    EXPECT_EQ(applyChanges(*parseJson(BookViews().build(1, {}, frame("PC"))->str()),
                           *parseJson(views.changes(0).body->str())),
              *parseJson(doc));
    held = doc;
  }
}

// Where chunks end moves with the books around them: one view a chunk, a few, all in one.
TEST(BookViews, EveryChangeShowsAndTheSplicedDocumentIsTheFreshOne) {
  for (const unsigned bits : {0u, 1u, 9u}) {
    SCOPED_TRACE("chunk bits " + std::to_string(bits));
    checkEveryChange(bits);
  }
}

// A change of one view writes its chunk again and shares every other with the last document,
// which pollers may still be sending.
TEST(BookViews, AChangeSharesTheUnchangedChunks) {
  Model m;
  for (char id = 'a'; id <= 'f'; ++id) m.put(book(std::string(32, id), std::string("Title ") + id), m.books.size());
  BookViews views(0);  // a chunk for each view
  const auto first = views.build(1, m.books, frame("PC"));
  ASSERT_EQ(first->pieces().size(), m.books.size() + 2) << "the head, a chunk for each view, the rest";
  m.find(std::string(32, 'c'))->status = JobStatus{JobState::kTranscribing, 0.5, "", ""};
  const auto second = views.build(2, m.books, frame("PC"));
  ASSERT_EQ(second->pieces().size(), first->pieces().size());
  for (std::size_t i = 1; i + 1 < first->pieces().size(); ++i) {
    EXPECT_EQ(first->pieces()[i] == second->pieces()[i], i != 3) << "chunk " << i;
  }
  const auto third = views.build(3, m.books, frame("PC 2"));
  for (std::size_t i = 1; i + 1 < first->pieces().size(); ++i) {
    EXPECT_EQ(second->pieces()[i], third->pieces()[i]) << "only the rest of the document changed; chunk " << i;
  }
  EXPECT_EQ(third->str(), BookViews().build(1, m.books, frame("PC 2"))->str());

  // A book added moves the rest, but their chunks stay the last document's.
  m.put(book(std::string(32, 'z'), "Title z"), 2);
  const auto fourth = views.build(4, m.books, frame("PC 2"));
  ASSERT_EQ(fourth->pieces().size(), m.books.size() + 2);
  const auto& held = third->pieces();
  for (std::size_t i = 1; i + 1 < fourth->pieces().size(); ++i) {
    const bool kept = std::find(held.begin(), held.end(), fourth->pieces()[i]) != held.end();
    EXPECT_EQ(kept, i != 3) << "chunk " << i;
  }
  EXPECT_EQ(fourth->str(), BookViews().build(1, m.books, frame("PC 2"))->str());
}

TEST(BookViews, ChangeAnswersForEveryVersion) {
  const std::string a(32, 'a'), b(32, 'b');
  BookViews views;
  EXPECT_FALSE(views.changes(0).body) << "nothing before the first build";
  Model m;
  m.put(book(a, "Alpha"), 0);
  m.put(book(b, "Beta"), 1);
  views.build(1, m.books, frame("PC"));
  m.find(a)->status = JobStatus{JobState::kTranscribing, 0.5, "", ""};
  const std::string doc = views.build(2, m.books, frame("PC"))->str();

  const auto count = [](const BookViews::Changes& c) { return (*parseJson(c.body->str()))["books"].size(); };
  EXPECT_EQ(count(views.changes(0)), 2u);
  EXPECT_TRUE((*parseJson(views.changes(0).body->str())).contains("ids"));
  EXPECT_FALSE((*parseJson(views.changes(0).body->str())).contains("since")) << "a whole document";
  EXPECT_EQ(count(views.changes(1)), 1u);
  EXPECT_EQ((*parseJson(views.changes(1).body->str()))["since"], 1) << "the views left out are those of build 1";
  EXPECT_EQ(count(views.changes(2)), 0u) << "the page is up to date";
  EXPECT_EQ(count(views.changes(7)), 2u) << "a version not yet made is taken as none";
  EXPECT_EQ(views.changes(1).body, views.changes(1).body) << "pollers at one version share one answer";

  // After a failed build every view is new again.
  views.reset();
  EXPECT_FALSE(views.changes(2).body);
  EXPECT_EQ(views.build(3, m.books, frame("PC"))->str(), BookViews().build(3, m.books, frame("PC"))->str());
  EXPECT_EQ(count(views.changes(2)), 2u);
  EXPECT_TRUE((*parseJson(views.changes(2).body->str())).contains("ids"));
}

// Pollers ask for changes while builds go on: every answer is a whole document of the build it
// names, never older than a build that had ended before it was asked for.
TEST(BookViews, ChangeAnswersBesideBuilds) {
  const std::string a(32, 'a'), b(32, 'b');
  Model m;
  m.put(book(a, "Alpha"), 0);
  m.put(book(b, "Beta"), 1);
  BookViews views;
  views.build(1, m.books, frame("PC"));
  std::atomic<std::uint64_t> built{1};
  std::atomic<bool> done{false};
  std::vector<std::jthread> pollers;
  std::atomic<int> faults{0};
  for (int t = 0; t < 4; ++t) {
    pollers.emplace_back([&, t] {
      std::uint64_t since = 0;
      while (!done) {
        const std::uint64_t ended = built;
        const BookViews::Changes c = views.changes(since);
        const auto doc = parseJson(c.body->str());
        if (!doc || c.number < ended || !(*doc)["books"].is_array()) ++faults;
        since = (t % 2) ? c.number : 0;
      }
    });
  }
  for (std::uint64_t n = 2; n < 300; ++n) {
    m.find(a)->status = JobStatus{JobState::kTranscribing, static_cast<double>(n) / 1000, "", ""};
    if (n % 50 == 0) m.change(b, [n](Book& r) { r.title = "Beta " + std::to_string(n); });
    views.build(n, m.books, frame("PC"));
    built = n;
  }
  done = true;
  pollers.clear();
  EXPECT_EQ(faults, 0);
}

}  // namespace
}  // namespace tv
