// The control API over real HTTP: the guard, the routing, the state document, retry and
// remove, and bodies that are not what they should be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "support/wait_for.h"
#include "e2e/running_program.h"

namespace tv {
namespace {

using test::curl;
using test::headerOf;
using test::kControl;

// Drives the running program with curl on its control port and checks the status, headers and
// bytes of each answer. Books a test needs are filed into the library before start(), so the
// program finds them when it loads; later steps then go through HTTP. Where an answer alone proves
// too little, a test also reads the library folder itself, because a 204 says nothing about what
// reached the disk. State answers are parsed for their values and searched as raw text where the
// exact writing matters.
class ControlApi : public test::RunningProgram {};

TEST_F(ControlApi, GuardRefusesForeignHostsAndOrigins) {
  start();
  struct Case {
    const char* args;
    int status;
  } cases[] = {
      {"http://127.0.0.1:8766/api/state", 200},
      {"-H 'Host: localhost:8766' http://127.0.0.1:8766/api/state", 200},
      {"-H 'Host: localhost:8766' -H 'Origin: http://localhost:8766' http://127.0.0.1:8766/api/state", 200},
      {"-H 'Host: attacker.example:8766' http://127.0.0.1:8766/api/state", 403},  // DNS rebinding
      {"-H 'Host: 127.0.0.1' http://127.0.0.1:8766/api/state", 403},
      {"-H 'Host: [::1]:8766' http://127.0.0.1:8766/api/state", 403},
      {"-H 'Host: LOCALHOST:8766' http://127.0.0.1:8766/", 403},
      {"-H 'Origin: http://localhost:8766' http://127.0.0.1:8766/api/state", 403},
      // A cross-site form post from another origin, on a route and on an unlisted path.
      {"-X POST -H 'Origin: http://evil.example' -d x http://127.0.0.1:8766/api/send", 403},
      {"-X DELETE -H 'Origin: http://evil.example' http://127.0.0.1:8766/api/books/x", 403},
      {"-H 'Origin: http://evil.example' http://127.0.0.1:8766/nothing", 403},
  };
  for (const auto& c : cases) {
    const auto a = curl(c.args);
    // EXPECT and not ASSERT, so that one failing row does not hide the rows after it; the
    // arguments in the message tell which row it was.
    EXPECT_EQ(a.status, c.status) << c.args;
    if (c.status == 403) {
      EXPECT_EQ(a.body, "forbidden\n") << c.args;
      EXPECT_EQ(headerOf(a, "Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(headerOf(a, "X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(ControlApi, RoutingAnswers) {
  start();
  auto page = curl(kControl + "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(headerOf(page, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  auto head = curl("-I " + kControl + "/");
  EXPECT_EQ(head.status, 200);
  // curl -I writes the head where the body would go: nothing may follow it.
  EXPECT_EQ(head.body, head.headers);
  // HEAD must announce the length that GET would send, so this compares it with the page fetched
  // above, not with the empty body of the HEAD answer.
  EXPECT_EQ(headerOf(head, "Content-Length"), std::to_string(page.body.size()));

  auto missing = curl(kControl + "/index.html");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  auto post = curl("-X POST " + kControl + "/");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "Method Not Allowed\n");
  EXPECT_EQ(headerOf(post, "Allow"), "GET, HEAD");
  // No book has the id abc, yet the answer is 405: the method is judged by the route's shape
  // before anyone looks for the book. Allow lists GET and HEAD beside DELETE for the same path.
  auto put = curl("-X PUT " + kControl + "/api/books/abc");
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(headerOf(put, "Allow"), "DELETE, GET, HEAD");
  // A method name that HTTP does not define is treated like a known one the route does not take.
  auto brew = curl("-X BREW " + kControl + "/api/state");
  EXPECT_EQ(brew.status, 405);
}

TEST_F(ControlApi, EmptyStateDocument) {
  start();
  auto a = curl(kControl + "/api/state");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(headerOf(a, "Content-Type"), "application/json");
  // Has to stop the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(a.body.empty());
  EXPECT_EQ(a.body.back(), '\n');
  auto v = parseJson(a.body);
  ASSERT_TRUE(v);
  // Empty lists must be written as [], not as null and not left out: a missing key would read as
  // null here and fail the comparison.
  EXPECT_EQ((*v)["books"], Json::array());
  EXPECT_EQ((*v)["phones"], Json::array());
  EXPECT_EQ((*v)["preparing"], Json::array());
  EXPECT_TRUE((*v)["engine"]["job"].is_null());
  EXPECT_EQ((*v)["engine"]["ready"], false);
  EXPECT_TRUE((*v)["computer"].is_string());
  EXPECT_TRUE((*v)["address"].is_string());
  // Keys in sorted order, as written.
  EXPECT_EQ(a.body.rfind(R"({"address":)", 0), 0u) << a.body;
  // Pins the whole tail of the document as text. The is_null() check above would also pass if
  // "job" were missing, because operator[] adds a null for an absent key; the literal "job":null
  // settles it.
  EXPECT_NE(a.body.find(
                R"("engine":{"job":null,"ready":false},"outcomes":{},"phones":[],"platform":"linux","preparing":[]})"),
            std::string::npos)
      << a.body;
}

TEST_F(ControlApi, BooksRetryAndRemove) {
  const Book synced = fileBook("Synced <b>&</b>", true);
  const Book failed = fileBook("Failed", false, "the speech engine stopped: boom");
  start();
  auto v = parseJson(curl(kControl + "/api/state").body);
  ASSERT_TRUE(v);
  ASSERT_EQ((*v)["books"].size(), 2u);
  // Failed was filed second and is listed first, so the order is not that of filing. In these
  // tests the books come out by title.
  EXPECT_EQ((*v)["books"][0]["title"], "Failed");
  EXPECT_EQ((*v)["books"][0]["error"], "the speech engine stopped: boom");
  EXPECT_EQ((*v)["books"][1]["title"], "Synced <b>&</b>");
  EXPECT_FALSE((*v)["books"][1].contains("status"));
  EXPECT_NE(curl(kControl + "/api/state").body.find(R"("title":"Synced \u003cb\u003e\u0026\u003c/b\u003e")"),
            std::string::npos);

  // Try again clears the error; without an engine the sync ends at once and leaves no job.
  auto retry = curl("-X POST " + kControl + "/api/books/" + failed.pairId + "/retry");
  EXPECT_EQ(retry.status, 204);
  EXPECT_EQ(retry.body, "");
  // Read from the disk right after the answer, with no waiting: the cleared error has to be saved
  // by the time the 204 arrives.
  auto onDisk = decodeBook(test::readAll(lib->pairDir(failed.pairId) / "meta.json"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->error, "");

  EXPECT_EQ(curl("-X DELETE " + kControl + "/api/books/" + synced.pairId).status, 204);
  EXPECT_FALSE(std::filesystem::exists(lib->pairDir(synced.pairId)));
  auto after = parseJson(curl(kControl + "/api/state").body);
  ASSERT_TRUE(after);
  ASSERT_EQ((*after)["books"].size(), 1u);

  // Unknown ids, and ids that try to leave the library, change nothing and answer 204.
  test::writeFile(data() / "outside", "keep");
  // The first id is well formed but names no book; the others decode to ../../outside and .., or
  // hold a dot. The slashes are escaped so that each id stays one path segment: curl itself folds
  // a plain ../ away before it sends the request.
  for (const char* id : {"0123456789abcdef0123456789abcdef", "..%2F..%2Foutside", "%2e%2e", "a.b"}) {
    EXPECT_EQ(curl("-X DELETE " + kControl + "/api/books/" + id).status, 204) << id;
    EXPECT_EQ(curl("-X POST " + kControl + "/api/books/" + id + "/retry").status, 204) << id;
  }
  EXPECT_TRUE(std::filesystem::exists(data() / "outside"));
  EXPECT_TRUE(std::filesystem::exists(data() / "library" / failed.pairId / "meta.json"));
}

// The page's form of the state document: what changed after the document whose tag it names.
TEST_F(ControlApi, StateChangesSinceATag) {
  const Book synced = fileBook("Synced", true);
  const Book failed = fileBook("Failed", false, "the speech engine stopped: boom");
  const Book other = fileBook("Other", true);
  start();
  // Strips the first and last character, as the query takes the tag without its quotes:
  // "0123abcd-7" in quotes becomes 0123abcd-7. An empty tag stays empty and gives a bare since=,
  // while junk is sent as un, which is no tag either.
  const auto unquoted = [](std::string tag) { return tag.size() > 2 ? tag.substr(1, tag.size() - 2) : tag; };
  // The tag goes out in two forms: bare in the query, and with its quotes in If-None-Match.
  // Without the second argument no condition is sent, so the answer is a document even when
  // nothing has changed.
  const auto since = [&](const std::string& tag, const std::string& ifNoneMatch = "") {
    return curl((ifNoneMatch.empty() ? "" : "-H 'If-None-Match: " + ifNoneMatch + "' ") + "'" + kControl +
                "/api/state?since=" + unquoted(tag) + "'");
  };
  const auto ids = [](const Json& books) {
    std::vector<std::string> out;
    for (const Json& b : books) out.push_back(b["pairId"].get<std::string>());
    return out;
  };
  // What the page does: the views sent replace those it holds; "ids" gives the list.
  const auto merge = [&](Json held, const Json& changes) {
    std::map<std::string, Json> byId;
    // A page that holds nothing is passed as an empty object: held["books"] then becomes null, and
    // looping over null runs zero times. Held views go in first so that the views sent overwrite
    // them in the next loop.
    for (const Json& b : held["books"]) byId[b["pairId"].get<std::string>()] = b;
    for (const Json& b : changes["books"]) byId[b["pairId"].get<std::string>()] = b;
    std::vector<std::string> list =
        changes.contains("ids") ? changes["ids"].get<std::vector<std::string>>() : ids(held["books"]);
    // Starts from the changes and not from the held document, so everything except the books must
    // come in full in each answer. "ids" and "since" are dropped because the whole document has
    // neither.
    Json out = changes;
    out.erase("ids");
    out.erase("since");
    out["books"] = Json::array();
    // at() throws for an id that has a view on neither side, so a list naming a book whose view
    // was not sent fails the test.
    for (const std::string& id : list) out["books"].push_back(byId.at(id));
    return out;
  };

  // Kept to the end as the document of a page that never refreshed; the later merges start from it
  // or from a newer one.
  const auto full = curl(kControl + "/api/state");
  const std::string tag = headerOf(full, "ETag");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(full.body.find("\"ids\""), std::string::npos) << "the whole document is as it was";

  // Everything, for a page that holds nothing or a document of another run.
  for (const std::string& from : {std::string(), std::string("\"0123abcd-7\""), std::string("junk")}) {
    const auto all = since(from);
    EXPECT_EQ(all.status, 200) << from;
    EXPECT_EQ(headerOf(all, "ETag"), tag) << from;
    EXPECT_EQ(headerOf(all, "Cache-Control"), "no-store") << from;
    EXPECT_EQ(headerOf(all, "Content-Type"), "application/json") << from;
    const Json v = *parseJson(all.body);
    EXPECT_EQ(ids(v["books"]), (std::vector<std::string>{failed.pairId, other.pairId, synced.pairId})) << from;
    EXPECT_EQ(v["ids"], Json(ids(v["books"]))) << from;
    EXPECT_FALSE(v.contains("since")) << from;
    // Merging into nothing must give exactly the whole document, which shows that the answer
    // leaves nothing out.
    EXPECT_EQ(merge(Json::object(), v), *parseJson(full.body)) << from;
  }

  // Up to date: 304 with the tag; without the condition, no book and no list.
  const auto same = since(tag, tag);
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(headerOf(same, "ETag"), tag);
  EXPECT_EQ(headerOf(same, "Cache-Control"), "no-store");
  const Json none = *parseJson(since(tag).body);
  EXPECT_EQ(none["books"], Json::array());
  EXPECT_FALSE(none.contains("ids"));

  // A record changes: only its view comes, under a new tag, and the page's merge is the
  // document. The retry's sync may still change the record again: the two answers are
  // compared once they are of the same build.
  ASSERT_EQ(curl("-X POST " + kControl + "/api/books/" + failed.pairId + "/retry").status, 204);
  // Declared outside the lambda so that the pair of answers that ended the wait is the pair
  // checked below.
  test::CurlAnswer changed, now;
  ASSERT_TRUE(test::waitFor(
      [&] {
        // Two requests cannot be made at one instant. Equal tags show that both answers describe
        // the same state; a 304, or a change between the two, means asking again after 50 ms.
        changed = since(tag, tag);
        now = curl(kControl + "/api/state");
        return changed.status == 200 && headerOf(changed, "ETag") == headerOf(now, "ETag");
      },
      test::kWaitLimit, std::chrono::milliseconds(50)));
  EXPECT_NE(headerOf(changed, "ETag"), tag);
  const Json delta = *parseJson(changed.body);
  EXPECT_EQ(ids(delta["books"]), std::vector<std::string>{failed.pairId});
  // The set of books and their order are as before, so no list is sent and merge falls back on the
  // order the page holds.
  EXPECT_FALSE(delta.contains("ids"));
  EXPECT_TRUE(delta["since"].is_number());
  EXPECT_EQ(merge(*parseJson(full.body), delta), *parseJson(now.body));
  EXPECT_EQ(since(headerOf(now, "ETag"), headerOf(now, "ETag")).status, 304);

  // A removal: no view, the list of those left.
  const std::string before = headerOf(now, "ETag");
  ASSERT_EQ(curl("-X DELETE " + kControl + "/api/books/" + synced.pairId).status, 204);
  const auto gone = since(before, before);
  ASSERT_EQ(gone.status, 200);
  const Json left = *parseJson(gone.body);
  EXPECT_EQ(left["books"], Json::array());
  EXPECT_EQ(left["ids"], Json(std::vector<std::string>{failed.pairId, other.pairId}));
  const auto after = curl(kControl + "/api/state");
  EXPECT_EQ(headerOf(after, "ETag"), headerOf(gone, "ETag"));
  // The page still holds the removed book's view, but merge builds its books from "ids", so the
  // view is left behind. That is how a removal reaches the page without an entry of its own.
  EXPECT_EQ(merge(*parseJson(now.body), left), *parseJson(after.body));
  // An older page catches up in one answer.
  EXPECT_EQ(merge(*parseJson(full.body), *parseJson(since(tag).body)), *parseJson(after.body));
}

// A book's cover from inside its ebook (a pandoc EPUB 3 with --epub-cover-image), as the
// page's thumbnails ask for it: the picture with its type and tag, then only "not modified";
// HEAD alike without the body; 404 without a cover or a book; the guard as everywhere.
TEST_F(ControlApi, CoverOfABook) {
  const auto work = tmp / "cover";
  std::filesystem::create_directories(work);
  test::writeFile(work / "text.md", "---\ntitle: Covered\n---\n\nCall me Ishmael.\n");
  // Draws a 60x90 JPEG and makes two ebooks from the same text, one with the picture as its cover
  // and one without. Joined by &&, the commands give 0 only if all three succeed, so a missing
  // tool stops the test here.
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=teal:s=60x90 -frames:v 1 '" +
                         (work / "front.jpg").string() + "' && pandoc '" + (work / "text.md").string() +
                         "' --to epub3 --epub-cover-image='" + (work / "front.jpg").string() + "' -o '" +
                         (work / "covered.epub").string() + "' && pandoc '" + (work / "text.md").string() +
                         "' --to epub3 -o '" + (work / "bare.epub").string() + "'")
                            .c_str()),
            0);
  const std::string picture = test::readAll(work / "front.jpg");
  const Book covered = test::TestBook("Covered").ebook(test::readAll(work / "covered.epub")).fileIn(*lib);
  const Book bare = test::TestBook("Bare").ebook(test::readAll(work / "bare.epub")).fileIn(*lib);
  start();
  const std::string url = kControl + "/api/books/" + covered.pairId + "/cover";

  const auto got = curl(url);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(headerOf(got, "Content-Type"), "image/jpeg");
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the binary data. The
  // bytes must be those of front.jpg: the picture is neither scaled nor encoded again.
  EXPECT_TRUE(got.body == picture) << got.body.size() << " bytes, not " << picture.size();
  EXPECT_EQ(headerOf(got, "Content-Length"), std::to_string(picture.size()));
  // no-cache lets the browser keep the picture but makes it ask before each use, which is what the
  // tag and the 304 below serve; private keeps it out of shared caches.
  EXPECT_EQ(headerOf(got, "Cache-Control"), "private, no-cache");
  EXPECT_EQ(headerOf(got, "X-Content-Type-Options"), "nosniff");
  const std::string tag = headerOf(got, "ETag");
  // 32 characters and two quotes make 34. It stops the test on failure because front() and back()
  // below need a non-empty tag, and the later requests are built from it.
  ASSERT_EQ(tag.size(), 34u) << tag;
  EXPECT_TRUE(tag.front() == '"' && tag.back() == '"') << "a strong tag: " << tag;
  EXPECT_EQ(curl(url).headers.find(tag) != std::string::npos, true) << "the same tag each time";

  // The ways a tag can match: alone, in its weak form, as a later entry of a list, and by the
  // wildcard. The weak form counts because If-None-Match compares tags without regard to W/.
  for (const std::string& ask : {tag, "W/" + tag, "\"other\", " + tag, std::string("*")}) {
    const auto again = curl("-H 'If-None-Match: " + ask + "' " + url);
    EXPECT_EQ(again.status, 304) << ask;
    EXPECT_EQ(again.body, "") << ask;
    EXPECT_EQ(headerOf(again, "ETag"), tag) << ask;
    EXPECT_EQ(headerOf(again, "Content-Type"), "") << ask;
  }
  EXPECT_EQ(curl("-H 'If-None-Match: \"other\"' " + url).status, 200);

  const auto head = curl("-I " + url);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, head.headers) << "no body after the head";
  EXPECT_EQ(headerOf(head, "Content-Type"), "image/jpeg");
  EXPECT_EQ(headerOf(head, "Content-Length"), std::to_string(picture.size()));
  EXPECT_EQ(headerOf(head, "ETag"), tag);

  // A book without a cover, an unknown id and an id with escaped slashes must all get the same
  // answer as a path that does not exist.
  for (const std::string& id : {bare.pairId, std::string("0123456789abcdef0123456789abcdef"), std::string("..%2F..")}) {
    const auto missing = curl(kControl + "/api/books/" + id + "/cover");
    EXPECT_EQ(missing.status, 404) << id;
    EXPECT_EQ(missing.body, "404 page not found\n") << id;
    EXPECT_EQ(curl("-I " + kControl + "/api/books/" + id + "/cover").status, 404) << id;
  }
  EXPECT_EQ(curl("-H 'Origin: http://evil.example' " + url).status, 403);
  EXPECT_EQ(curl("-X POST " + url).status, 405);
}

TEST_F(ControlApi, BadBodies) {
  start();
  // With -d or --data-binary curl sends a POST, so no row names the method. The batch ".." is
  // refused for its form, while "nope" is well formed and fails only when its files are looked
  // for, hence the different message.
  struct Case {
    const char* what;
    std::string args;
    int status;
    const char* body;
  } cases[] = {
      {"add: not JSON", "-d 'not json' " + kControl + "/api/books", 400, "bad request\n"},
      {"add: wrong shape", "-d '[\"batch\"]' " + kControl + "/api/books", 400, "bad request\n"},
      {"add: batch not a string", "-d '{\"batch\":7}' " + kControl + "/api/books", 400, "bad request\n"},
      {"add: batch with a dot", "-d '{\"batch\":\"..\"}' " + kControl + "/api/books", 400, "bad request\n"},
      {"add: never uploaded", "-d '{\"batch\":\"nope\"}' " + kControl + "/api/books", 400, "the files didn't arrive\n"},
      {"send: not JSON", "-d 'x' " + kControl + "/api/send", 400, "Pick at least one synced book.\n"},
      {"send: no books", "-d '{\"books\":[]}' " + kControl + "/api/send", 400, "Pick at least one synced book.\n"},
      {"upload: no batch", "--data-binary x '" + kControl + "/api/upload?name=a.mp3'", 400, "bad request\n"},
      {"upload: name ..", "--data-binary x '" + kControl + "/api/upload?batch=b1&name=..'", 400, "bad request\n"},
  };
  for (const auto& c : cases) {
    const auto a = curl(c.args);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
  }
  // A JSON body of many megabytes is refused without being read whole.
  test::writeFile(tmp / "big.json", "{\"batch\":\"" + std::string(8 << 20, 'a') + "\"}");
  // The body comes from a file because some 8 MB would not fit in a command-line argument. It is
  // valid JSON with a string as its batch, so neither of the shape errors in the table explains
  // the 400.
  EXPECT_EQ(curl("--data-binary @" + (tmp / "big.json").string() + " " + kControl + "/api/books").status, 400);
  EXPECT_EQ(curl(kControl + "/api/state").status, 200) << "and the server goes on";
}

}  // namespace
}  // namespace tv
