// Routing of the share server: which request reaches which endpoint, read from the raw path.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "share_fixture.h"

namespace tv {
namespace {

using test::BookFiles;

// Sends raw request targets to a running share server and checks which endpoint, if any, answers.
// The Routing tests share a set-up that files four books and offers three of them under one code;
// they then vary the path, the method, the library or the files on disk. The delivery test runs a
// server of its own and records what its callback receives, under a mutex because the callback and
// the test both touch the record.
constexpr const char* kNotFound = "404 page not found\n";
// Goes with status 403, for a code the server does not know when another segment follows it. With
// nothing after the code the answer is kNotFound, known code or not.
constexpr const char* kExpired = "this code has expired\n";

// Each book stands for one case: a_ and b_ are synced and offered, unsynced_ is offered but has no
// words, and notOffered_ has words but is in no offer. A 404 for one of the last two therefore has
// a single cause.
class Routing : public test::ShareFixture {
 protected:
  void SetUp() override {
    ShareFixture::SetUp();
    start();
    a_ = addBook("A", {"ebook A", "audio A", "words A"});
    // B's audio has the same bytes as A's ebook: one digest, two files.
    b_ = addBook("B", {"ebook B", "ebook A", "words B"}, "book.epub", "audio.mp3");
    unsynced_ = addBook("U", {"ebook U", "audio U", ""});
    notOffered_ = addBook("N", {"ebook N", "audio N", "words N"});
    // B is offered before A on purpose of the shared digest: a search book by book would meet B's
    // audio first, while the table expects A's ebook, so the ebooks of all offered books are tried
    // before any audio.
    code_ = offer({b_.pairId, a_.pairId, unsynced_.pairId});
  }

  // Copies taken at set-up, so their ids and digests can still be used in requests after the book
  // has left the library.
  Book a_, b_, unsynced_, notOffered_;
  std::string code_;
};

// The code is judged before the rest of the path: an unknown code gives 403 whatever follows it,
// and a known one gives 404 when the rest fits no endpoint. Slashes at either end of the path are
// ignored, but a doubled one inside it makes an empty segment, so "//pairs" after the code is a
// 404 and "/t//pairs" has an empty code. Words, digests and ids must match in case.
TEST_F(Routing, Table) {
  const std::string K = "/t/" + code_;
  const std::string unknown = "/t/" + std::string(24, '0');  // the right form, never issued
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // "" = not checked (a file or the pairs document)
    // Left empty, the type is not checked, except for 403 and 404, where the loop expects plain
    // text without the row saying so.
    std::string contentType = "";
  } cases[] = {
      {"GET", K + "/", 404, kNotFound},
      {"GET", K, 404, kNotFound},
      {"GET", unknown + "/", 404, kNotFound},
      {"GET", unknown, 404, kNotFound},
      {"GET", "/", 404, kNotFound},
      {"GET", "/t", 404, kNotFound},
      {"GET", "/x/" + code_ + "/pairs", 404, kNotFound},
      {"GET", "/T/" + code_ + "/pairs", 404, kNotFound},
      {"GET", unknown + "/pairs", 403, kExpired},
      {"GET", unknown + "/file/" + a_.bookSha, 403, kExpired},
      {"POST", unknown + "/delivered", 403, kExpired},
      {"GET", unknown + "/anything/at/all", 403, kExpired},
      {"GET", "/t/" + code_.substr(0, 23) + "/pairs", 403, kExpired},
      {"GET", "/t/" + code_ + "0/pairs", 403, kExpired},
      {"GET", "/t//pairs", 403, kExpired},  // the empty code
      {"GET", "/t/%2e%2e/pairs", 403, kExpired},
      {"GET", "/t/../pairs", 403, kExpired},
      {"GET", K + "/pairs", 200, "", "application/json"},
      {"GET", K + "/pairs/", 200, "", "application/json"},
      {"GET", K + "/pairs?x=1", 200, "", "application/json"},
      {"GET", "//t/" + code_ + "/pairs//", 200, "", "application/json"},
      {"GET", K + "//pairs", 404, kNotFound},
      {"GET", K + "/PAIRS", 404, kNotFound},
      {"GET", K + "/pairs/x", 404, kNotFound},
      {"POST", K + "/pairs", 404, kNotFound},
      {"PUT", K + "/pairs", 404, kNotFound},
      {"GET", K + "/delivered", 404, kNotFound},
      {"POST", K + "/delivered", 204, ""},
      {"POST", K + "/delivered/more/and/more", 204, ""},
      {"GET", K + "/file/" + a_.bookSha, 200, "ebook A", "application/epub+zip"},
      {"GET", K + "/file/" + a_.bookSha + "/", 200, "ebook A", "application/epub+zip"},
      {"GET", K + "/file/" + a_.audioSha, 200, "audio A", "audio/mp4"},
      {"GET", K + "/file/" + b_.audioSha, 200, "ebook A", "application/epub+zip"},  // ebooks first
      {"GET", K + "/file/" + b_.bookSha, 200, "ebook B", "application/epub+zip"},
      {"HEAD", K + "/file/" + b_.bookSha, 200, "", "application/epub+zip"},
      {"GET", K + "/file/" + test::upper(a_.audioSha), 404, kNotFound},
      {"GET", K + "/file/" + notOffered_.bookSha, 404, kNotFound},
      {"GET", K + "/file/" + unsynced_.bookSha, 404, kNotFound},
      {"GET", K + "/file", 404, kNotFound},
      {"GET", K + "/file/" + a_.bookSha + "/x", 404, kNotFound},
      {"POST", K + "/file/" + a_.bookSha, 404, kNotFound},
      {"GET", K + "/file/..", 404, kNotFound},
      {"GET", K + "/file/%2e%2e", 404, kNotFound},
      {"GET", K + "/file/..%2f" + a_.pairId + "%2fmeta.json", 404, kNotFound},
      {"GET", K + "/file/%2e%2e%2f%2e%2e%2flibrary%2f" + a_.pairId + "%2fbook.epub", 404, kNotFound},
      {"GET", K + "/../../" + a_.pairId + "/book.epub", 404, kNotFound},
      // The path is decoded before it is split, so an encoded slash separates segments.
      {"GET", K + "/file%2F" + a_.bookSha, 200, "ebook A", "application/epub+zip"},
      {"GET", "/t%2F" + code_ + "%2Fpairs", 200, "", "application/json"},
      {"GET", K + "/transcript/" + a_.pairId, 200, "words A", "application/json"},
      {"GET", K + "/transcript/" + a_.pairId + ".json", 200, "words A", "application/json"},
      {"GET", K + "/transcript/" + a_.pairId + ".JSON", 404, kNotFound},
      {"GET", K + "/transcript/" + a_.pairId + ".json.json", 404, kNotFound},
      {"GET", K + "/transcript/" + test::upper(a_.pairId), 404, kNotFound},
      {"GET", K + "/transcript/" + notOffered_.pairId, 404, kNotFound},
      {"GET", K + "/transcript/" + unsynced_.pairId, 404, kNotFound},
      {"GET", K + "/transcript/.json", 404, kNotFound},
      {"GET", K + "/Transcript/" + a_.pairId, 404, kNotFound},
  };
  for (const auto& c : cases) {
    const std::string row = c.method + " " + c.target;
    const auto got = get(c.target, c.method);
    EXPECT_EQ(got.status, c.status) << row;
    // An empty body in a row means "not checked", but a 204 must really have none, so the two
    // delivered rows are compared all the same.
    if (!c.body.empty() || c.status == 204) {
      EXPECT_EQ(got.body, c.method == "HEAD" ? "" : c.body) << row;
    }
    if (c.status == 403 || c.status == 404) {
      EXPECT_EQ(got.header("content-type"), "text/plain; charset=utf-8") << row;
      EXPECT_EQ(got.header("x-content-type-options"), "nosniff") << row;
    } else if (!c.contentType.empty()) {
      EXPECT_EQ(got.header("content-type"), c.contentType) << row;
    }
  }
}

// Offering the same ids again makes a new code instead of returning the earlier one, and both stay
// usable. A code is 24 lower-case hex digits, the form that `unknown` in the table copies.
TEST_F(Routing, RepeatedIdsAndTwoOffers) {
  const std::string twice = offer({a_.pairId, a_.pairId});
  const std::string other = offer({a_.pairId, a_.pairId});
  EXPECT_NE(twice, other);
  EXPECT_EQ(twice.size(), 24u);
  EXPECT_EQ(twice.find_first_not_of("0123456789abcdef"), std::string::npos) << twice;
  for (const auto& code : {twice, other}) {
    const auto body = get("/t/" + code + "/pairs").body;
    // The opening brace ties the match to the start of an entry. Searching again from first + 1
    // can then only succeed on a second entry for the same book.
    const std::string entry = R"({"pairId":")" + a_.pairId + "\"";
    const auto first = body.find(entry);
    ASSERT_NE(first, std::string::npos) << body;
    EXPECT_NE(body.find(entry, first + 1), std::string::npos) << "listed twice: " << body;
  }
}

TEST_F(Routing, RemovedBookIsNoLongerOffered) {
  // Shows that the transcript was being served, so the 404 after the removal can only come from
  // the removal.
  ASSERT_EQ(get("/t/" + code_ + "/transcript/" + a_.pairId).status, 200);
  ASSERT_TRUE(lib_->remove(a_.pairId));
  EXPECT_EQ(get("/t/" + code_ + "/transcript/" + a_.pairId).status, 404);
  EXPECT_EQ(get("/t/" + code_ + "/file/" + a_.audioSha).status, 404);
  // B's audio, the same bytes as A's ebook, is still served under that digest, from B.
  const auto got = get("/t/" + code_ + "/file/" + b_.audioSha);
  EXPECT_EQ(got.status, 200);
  // The table gets application/epub+zip for this same digest, from A's ebook. With A gone the type
  // follows B's stored name, audio.mp3, which shows whose file was sent.
  EXPECT_EQ(got.header("content-type"), "audio/mpeg");
  EXPECT_EQ(get("/t/" + code_ + "/pairs").body.find(a_.pairId), std::string::npos);
}

// Four threads each make 50 offers and send two requests per offer, so 200 offers are filed while
// 400 requests are read. One request uses the code just made, which must work at once; the other
// uses the code from set-up, which must not be disturbed by the new ones.
TEST_F(Routing, OffersFiledWhileRequestsAreServed) {
  std::vector<std::jthread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const std::string code = offer({a_.pairId});
        if (get("/t/" + code + "/transcript/" + a_.pairId).body != "words A") ++wrong;
        if (get("/t/" + code_ + "/file/" + b_.bookSha).body != "ebook B") ++wrong;
      }
    });
  }
  // Destroying a jthread joins it, so this waits for all four threads. It has to come before
  // `wrong` is read, and before `wrong` goes out of scope, since the threads hold a reference to
  // it.
  threads.clear();
  EXPECT_EQ(wrong, 0);
}

// The library still lists the book here; only its files are gone from the disk. The digest and the
// id are thus found, and the failure to open the file has to end in the ordinary 404.
TEST_F(Routing, FileMissingFromTheFolderIs404) {
  std::filesystem::remove(lib_->audioPath(a_));
  EXPECT_EQ(get("/t/" + code_ + "/file/" + a_.audioSha).body, kNotFound);
  std::filesystem::remove(lib_->wordsPath(a_));
  EXPECT_EQ(get("/t/" + code_ + "/transcript/" + a_.pairId).body, kNotFound);
}

// No books are filed in this library, so ids such as "p1" name nothing in it. A notice is checked
// against the ids of the offer, not against the library.
TEST(DeliveryNotice, CallsTheCallbackOnlyWithAPairId) {
  test::TempDir dir;
  auto lib = *openLibrary(dir / "library");
  auto sharer = std::make_shared<Sharer>(lib, "PC");
  std::mutex mu;
  std::vector<std::string> got;
  std::vector<std::string> codes;
  sharer->setOnDeliver([&](const std::string& code, const std::string& id) {
    std::lock_guard lock(mu);
    got.push_back(id);
    codes.push_back(code);
  });
  ASSERT_TRUE(sharer->start());
  // Every id a row may name is offered: the notice's reading is what is tested here.
  const std::string code = *sharer->offer({"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "no"});
  // "no" is among the offered ids too. If the wrong key or a second value were read, the callback
  // would receive "no" and the row would fail, instead of the id being dropped as not offered.
  struct Case {
    const char* row;
    std::string body;
    std::string want;  // "" = not called
  } cases[] = {
      {"plain", R"({"pairId":"p1"})", "p1"},
      {"key in another case", R"({"PAIRID":"p2"})", "p2"},
      {"exact key wins", R"({"pairid":"no","pairId":"p3"})", "p3"},
      {"only the first value", R"({"pairId":"p4"} {"pairId":"no"} junk)", "p4"},
      {"other keys ignored", R"({"x":1,"pairId":"p5"})", "p5"},
      {"empty id", R"({"pairId":""})", ""},
      {"number", R"({"pairId":5})", ""},
      {"null", R"({"pairId":null})", ""},
      {"not an object", R"(["p6"])", ""},
      {"not JSON", "pairId=p7", ""},
      {"no body", "", ""},
      {"too large to be a notice", R"({"pairId":"p8","pad":")" + std::string(100000, 'x') + "\"}", ""},
  };
  for (const auto& c : cases) {
    {
      // The lock covers only the clearing and is released before the request. The callback needs
      // the same mutex, and the checks after the request rely on it having run by the time the
      // answer arrives; holding the lock across the request could leave each waiting for the
      // other.
      std::lock_guard lock(mu);
      got.clear();
      codes.clear();
    }
    const auto a = test::rawRequest(sharer->port(), "POST", "/t/" + code + "/delivered", c.body);
    // The answer is 204 with no body for every row, so a phone cannot tell from it whether its
    // notice was counted. Only the callback shows that.
    EXPECT_EQ(a.status, 204) << c.row;
    EXPECT_EQ(a.body, "") << c.row;
    std::lock_guard lock(mu);
    // Comparing whole vectors also catches a callback that runs twice for one notice.
    EXPECT_EQ(got, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want}) << c.row;
    EXPECT_EQ(codes, c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{code}) << c.row;
  }
  // A notice counts only for a book of the offer it came under: the code of one offer does not
  // vouch for the books of another.
  const std::string other = *sharer->offer({"b1"});
  // The first code covers "p1" to "p8" and "no", the second only "b1". The two crossed rows use an
  // id that is valid under the other code, so they fail if ids are looked up across all offers.
  const struct {
    const char* row;
    std::string code, pairId;
    bool counted;
  } offers[] = {
      {"a book of another offer", code, "b1", false},
      {"a book of no offer", code, "zz", false},
      {"its own book", other, "b1", true},
      {"a book of the first offer under the second code", other, "p1", false},
  };
  for (const auto& o : offers) {
    {
      std::lock_guard lock(mu);
      got.clear();
      codes.clear();
    }
    const auto body = R"({"pairId":")" + o.pairId + "\"}";
    EXPECT_EQ(test::rawRequest(sharer->port(), "POST", "/t/" + o.code + "/delivered", body).status, 204) << o.row;
    std::lock_guard lock(mu);
    EXPECT_EQ(got, o.counted ? std::vector<std::string>{o.pairId} : std::vector<std::string>{}) << o.row;
    // The code handed to the callback must be the one in the request path, which tells the
    // receiver which offer the delivery belongs to.
    EXPECT_EQ(codes, o.counted ? std::vector<std::string>{o.code} : std::vector<std::string>{}) << o.row;
  }
  // Without a callback a notice is still answered.
  auto quiet = std::make_shared<Sharer>(lib, "PC");
  ASSERT_TRUE(quiet->start());
  // "x" is offered, so the notice is a valid one and gets as far as the point where the callback
  // would be called.
  const std::string code2 = *quiet->offer({"x"});
  EXPECT_EQ(test::rawRequest(quiet->port(), "POST", "/t/" + code2 + "/delivered", R"({"pairId":"x"})").status, 204);
}

}  // namespace
}  // namespace tv
