// Adding a book to the running program as the control page does: batches refused at adding,
// a batch accepted without an engine, a batch prepared with FFmpeg and synced by the fake speech
// tool, the same pair added twice, a part that is not audio, and an add held after reading the
// ebook while the rest of the program answers.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using test::namesIn;
using test::readAll;
using Json = nlohmann::json;

class AddBookE2E : public test::IntakeE2E {
 protected:
  // The one intake job on the board, or null when there is none.
  Json onlyJob() {
    const Json p = preparing();
    EXPECT_LE(p.size(), 1u) << p.dump();
    return p.empty() ? Json() : p[0];
  }
};

TEST_F(AddBookE2E, RefusedBatchesLeaveNothingBehind) {
  start();
  const auto book = epub("book.epub", "The Tone Book", "Ada Lovelace");
  const auto drm = withEntry(book, "drm.epub", "META-INF/rights.xml");
  const auto lcp = withEntry(book, "lcp.epub", "META-INF/license.lcpl", "{}");
  const auto encrypted =
      withEntry(book, "encrypted.epub", "META-INF/encryption.xml",
                "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><EncryptedData "
                "xmlns=\"http://www.w3.org/2001/04/xmlenc#\"><EncryptionMethod Algorithm=\""
                "http://www.w3.org/2001/04/xmlenc#aes256-cbc\"/><CipherData><CipherReference "
                "URI=\"EPUB/text/ch001.xhtml\"/></CipherData></EncryptedData></encryption>");
  const auto plainZip = file("plain.epub");
  run("cd '" + file("").string() + "' && echo notes > notes.txt && zip -q plain.epub notes.txt");
  const auto mp3 = tones("a.mp3", 1, {{0.2, 0.5}});
  const auto cover = text("cover.jpg", "not really a picture");
  // An ebook is checked as soon as it is stored, so a refused one is answered by its upload
  // (and the files after it are not sent, as the page does); the rest by the add.
  struct Case {
    const char* row;
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    const char* message;
    bool atUpload;
  } cases[] = {
      {"no ebook", {{"Part 1.mp3", mp3}, {"cover.jpg", cover}}, "Pick an EPUB ebook.", false},
      {"ebook that is a plain ZIP", {{"Book.epub", plainZip}, {"a.mp3", mp3}}, "That isn't an EPUB ebook.", true},
      {"ebook that is text", {{"Book.epub", cover}, {"a.mp3", mp3}}, "That isn't an EPUB ebook.", true},
      {"ebook named in capitals", {{"BOOK.EPUB", cover}, {"a.mp3", mp3}}, "That isn't an EPUB ebook.", true},
      {"DRM ebook",
       {{"Book.epub", drm}, {"a.mp3", mp3}},
       "This ebook is DRM-protected, so Tavrune can't read it.",
       true},
      {"no audio",
       {{"Book.epub", book}, {"cover.jpg", cover}},
       "Pick the audiobook's audio file (or all its parts).",
       false},
      {"audio only by a name without an extension",
       {{"Book.epub", book}, {"mp3", mp3}},
       "Pick the audiobook's audio file (or all its parts).",
       false},
      {"LCP ebook",
       {{"Book.epub", lcp}, {"a.mp3", mp3}},
       "This ebook is DRM-protected, so Tavrune can't read it.",
       true},
      {"ebook with its chapters encrypted",
       {{"Book.epub", encrypted}, {"a.mp3", mp3}},
       "This ebook is DRM-protected, so Tavrune can't read it.",
       true},
      {"DRM ebook and no audio", {{"Book.epub", drm}}, "This ebook is DRM-protected, so Tavrune can't read it.", true},
      {"bad ebook after a good one",
       {{"A.epub", book}, {"B.epub", plainZip}, {"a.mp3", mp3}},
       "That isn't an EPUB ebook.",
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string batch = "refused" + std::to_string(n++);
    std::optional<test::CurlAnswer> refused;
    for (const auto& [name, src] : c.files) {
      auto a = upload(batch, name, src);
      if (a.status != 204) {
        refused = a;
        break;
      }
    }
    EXPECT_EQ(refused.has_value(), c.atUpload) << c.row;
    if (!refused) {
      EXPECT_EQ(namesIn(incoming() / batch).size(), c.files.size()) << c.row;
    }
    const auto a = refused ? *refused : add(batch);
    EXPECT_EQ(a.status, 400) << c.row;
    EXPECT_EQ(a.body, std::string(c.message) + "\n") << c.row;
    EXPECT_EQ(headerOf(a, "Content-Type"), "text/plain; charset=utf-8") << c.row;
    EXPECT_FALSE(std::filesystem::exists(incoming() / batch)) << c.row << ": the batch folder stays";
  }

  const auto never = add("neverUploaded");
  EXPECT_EQ(never.status, 400);
  EXPECT_EQ(never.body, "the files didn't arrive\n");

  // A folder that a bad id would name is not touched.
  uploadAll("kept", {{"Book.epub", book}, {"a.mp3", mp3}});
  std::filesystem::create_directories(incoming() / "x.y");
  test::writeFile(incoming() / "x.y" / "a.mp3", "bytes");
  for (const std::string body : {R"({"batch":"x.y"})", R"({"batch":"../incoming/kept"})", R"({"batch":"kept\\"})",
                                 R"({"batch":""})", R"({"batch":null})", R"({"batch":5})", R"({"batch":["kept"]})",
                                 R"({})", R"(["kept"])", R"("kept")", "not json", "", R"({"batch":"kept")"}) {
    const auto a = postBooks(body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "bad request\n") << body;
  }
  EXPECT_EQ(namesIn(incoming()), (std::vector<std::string>{"kept", "x.y"}));
  EXPECT_EQ(namesIn(incoming() / "kept").size(), 2u);
  EXPECT_TRUE(preparing().empty()) << "a refused batch puts nothing on the board";
  EXPECT_TRUE(books().empty());
}

// Names that the file system would cut short (a NUL ends the name at the system call, so "\0"
// named the incoming folder itself), reserve or alter are refused before they reach it, and
// the other uploads waiting in the incoming folder stay as they were.
TEST_F(AddBookE2E, HostileNamesAreRefusedAndTouchNothing) {
  using namespace std::string_literals;
  start();
  const auto mp3 = tones("a.mp3", 1, {{0.2, 0.5}});
  uploadAll("kept", {{"Book.epub", epub("book.epub", "Kept", "Ada Lovelace")}, {"a.mp3", mp3}});
  const std::pair<std::string, std::string> uploads[] = {
      {"\0"s, "a.mp3"},
      {"kept\0"s, "a.mp3"},
      {"kept", "z\0.epub"s},
      {"kept", "a\x01.mp3"},
      {"kept", "CON.mp3"},
      {"kept", "a.mp3:x"},
      {"kept", "a.mp3."},
      {"kept", "a.mp3 "},
      {"kept", "a?.mp3"},
      {"NUL", "a.mp3"},
      {"a:b", "a.mp3"},
      {std::string(201, 'k'), "a.mp3"},
      {"kept", std::string(197, 'x') + ".mp3"},
  };
  for (const auto& [batch, name] : uploads) {
    const auto a = upload(batch, name, mp3);
    EXPECT_EQ(a.status, 400) << ::testing::PrintToString(batch) << " " << ::testing::PrintToString(name);
    EXPECT_EQ(a.body, "bad request\n");
  }
  for (const std::string body :
       {R"({"batch":"\u0000"})", R"({"batch":"kept\u0000"})", R"({"batch":"\u001f"})", R"({"batch":"con"})",
        R"({"batch":"lpt1"})", R"({"batch":"kept:x"})", R"({"batch":"kept "})"}) {
    const auto a = postBooks(body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "bad request\n") << body;
  }
  EXPECT_EQ(namesIn(incoming()), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(namesIn(incoming() / "kept"), (std::vector<std::string>{"Book.epub", "a.mp3"}));
  EXPECT_TRUE(preparing().empty());
}

TEST_F(AddBookE2E, AnAddHeldAfterReadingTheEbookLeavesTheProgramAnswering) {
  start({{"TAVRUNE_PC_HOLD_AT", "read ebook title"}});
  uploadAll("b1", {{"Book.epub", epub("book.epub", "Held", "Ada")}, {"Part.mp3", tones("p.mp3", 1, {})}});
  // Its answer never comes: the request's thread stays at the hold point until the kill, which
  // comes before the wait for that answer however the test ends.
  auto held = std::async(std::launch::async, [&] { return add("b1"); });
  struct KillFirst {
    test::Program& program;
    ~KillFirst() { program.kill(); }
  } killFirst{*program};
  ASSERT_TRUE(waitUntil([&] { return program->err().find("held at read ebook title\n") != std::string::npos; }))
      << program->err();
  // Both take the application lock; the bound only keeps a held lock from hanging the run.
  const auto polled = test::curl("--max-time 30 " + test::kControl + "/api/state");
  ASSERT_EQ(polled.status, 200) << "the state document waits for the held add";
  EXPECT_EQ(preparing(), Json::array()) << "not accepted yet";
  const auto cancelled = test::curl("--max-time 30 -X DELETE -H 'Origin: " + test::kControl + "' '" + test::kControl +
                                    "/api/upload?batch=b1'");
  EXPECT_EQ(cancelled.status, 204) << "the cancel waits for the held add";
}

TEST_F(AddBookE2E, EngineMissingShowsOnTheBoardThenTheBatchGoes) {
  start();
  // Two ebooks: the one whose name sorts last is used. Extensions count in any letter case.
  uploadAll("b1", {{"a.epub", epub("a.epub", "Wrong Book", "X")},
                   {"b.EPUB", epub("b.epub", "Right Book", "Y")},
                   {"Chapter.MP3", tones("c.mp3", 1, {})},
                   {"cover.jpg", text("cover.jpg", "jpeg")}});
  // Only the first JSON value counts, the key in any letter case, other keys ignored.
  const auto a = postBooks(R"({"BATCH":"b1","other":1} and more)");
  const auto added = std::chrono::steady_clock::now();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"batch\":\"b1\"}\n");
  EXPECT_EQ(headerOf(a, "Content-Type"), "application/json");

  Json job;
  ASSERT_TRUE(waitUntil([&] {
    job = onlyJob();
    return job.is_object() && job["state"] == "failed";
  })) << job.dump();
  EXPECT_EQ(job, Json::parse(R"({"state":"failed","progress":0,"message":"Download the speech engine first.",)"
                             R"("title":"Right Book","batch":"b1"})"));
  ASSERT_TRUE(waitUntil([&] { return preparing().empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - added, 7500ms) << "shown for 8 seconds";
  EXPECT_FALSE(std::filesystem::exists(incoming() / "b1"));
  EXPECT_TRUE(books().empty());
  EXPECT_EQ(namesIn(data() / "library"), std::vector<std::string>{});
}

TEST_F(AddBookE2E, PartsAreJoinedInNaturalOrderFiledAndSynced) {
  // Real FFmpeg, held while hold files exist: before measuring a part (three arguments:
  // -hide_banner -i PART) and after the join has written its progress, so the test can look
  // at the board at both moments.
  const auto hold = tmp / "hold";
  std::filesystem::create_directories(hold);
  test::writeFile(hold / "measure", "");
  test::writeFile(hold / "join", "");
  const auto ffmpeg =
      test::shellTool(tmp / "ffmpeg", "case \" $* \" in *' -filter_complex '*) join=1 ;; *) join= ;; esac\n"
                                      "if [ -z \"$join\" ] && [ $# -eq 3 ]; then while [ -e '" +
                                          (hold / "measure").string() +
                                          "' ]; do sleep 0.01; done; fi\n"
                                          "'" TV_FFMPEG "' \"$@\"\nstatus=$?\n"
                                          "if [ -n \"$join\" ]; then while [ -e '" +
                                          (hold / "join").string() +
                                          "' ]; do sleep 0.01; done; fi\n"
                                          "exit $status");
  startWithEngine(ffmpeg);
  // Byte order of the names is 1, 10, 2, 9; natural order 1, 2, 9, 10. Each part has one tone
  // of its own length, so the word list shows the order the parts were joined in.
  uploadAll("b1", {{"My Story.Final.EPUB", untitledEpub("untitled.epub")},
                   {"Part 1.wav", tones("p1.wav", 2, {{0.5, 0.8}})},
                   {"Part 10.mp3", tones("p10.mp3", 3, {{1.0, 2.2}})},
                   {"Part 2.m4a", tones("p2.m4a", 2, {{0.5, 1.1}})},
                   {"Part 9.ogg", tones("p9.ogg", 3, {{1.0, 1.9}})}});
  ASSERT_EQ(add("b1").status, 200);

  // The title falls back to the file name without its extension.
  Json job = onlyJob();
  EXPECT_EQ(job, Json::parse(R"({"state":"preparing","progress":0,"message":"Getting the audio ready",)"
                             R"("title":"My Story.Final","batch":"b1"})"));
  std::filesystem::remove(hold / "measure");
  ASSERT_TRUE(waitUntil([&] {
    job = onlyJob();
    return job.is_object() && job["message"] == "Joining the audio parts" && job["progress"].get<double>() > 0.9;
  })) << "the join's last progress report: "
      << job.dump();
  EXPECT_EQ(job["state"], "preparing");
  EXPECT_EQ(job["title"], "My Story.Final");
  EXPECT_LE(job["progress"].get<double>(), 1);
  EXPECT_TRUE(books().empty()) << "filed only after the join";
  std::filesystem::remove(hold / "join");

  Json book;
  ASSERT_TRUE(waitUntil([&] {
    const Json b = books();
    if (b.size() == 1) book = b[0];
    return b.size() == 1 && book.value("wordsSha", "") != "";
  })) << book.dump()
      << program->err();
  EXPECT_TRUE(preparing().empty());
  EXPECT_FALSE(std::filesystem::exists(incoming() / "b1"));
  EXPECT_EQ(book["title"], "My Story.Final");
  EXPECT_EQ(book["author"], "Ada Byron");
  EXPECT_EQ(book["bookName"], "book.epub");
  EXPECT_EQ(book["audioName"], "audio.m4a");
  EXPECT_NEAR(book["durationSec"].get<double>(), 10, 0.2) << "the sum of the parts' lengths";
  const std::string id = book["pairId"];
  EXPECT_EQ(namesIn(data() / "library" / id),
            (std::vector<std::string>{"audio.m4a", "book.epub", "meta.json", "words.json"}));

  // One tone per part: in natural order, each where its part lies in the joined audio.
  auto words = parseJson(readAll(data() / "library" / id / "words.json"));
  ASSERT_TRUE(words && words->is_array() && words->size() == 4) << readAll(data() / "library" / id / "words.json");
  const double want[4][2] = {{0.5, 0.8}, {2.5, 3.1}, {5.0, 5.9}, {8.0, 9.2}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR((*words)[i]["start"].get<double>(), want[i][0], 0.1) << "word " << i << ": " << words->dump();
    EXPECT_NEAR((*words)[i]["end"].get<double>(), want[i][1], 0.1) << "word " << i << ": " << words->dump();
  }
}

TEST_F(AddBookE2E, SamePairAddedTwiceStoresNothingNewAndQueuesNoSync) {
  startWithEngine();
  const auto book = epub("book.epub", "Spoken", "Ada Lovelace");
  const auto voice = speech("speech.mp3", "Call me Ishmael. Some years ago, never mind how long precisely.");
  uploadAll("first", {{"Spoken.epub", book}, {"Spoken.mp3", voice}});
  ASSERT_EQ(add("first").status, 200);
  Json first;
  ASSERT_TRUE(waitUntil([&] {
    const Json b = books();
    if (b.size() == 1) first = b[0];
    return b.size() == 1 && first.value("wordsSha", "") != "";
  })) << program->err();
  const std::string id = first["pairId"];
  const auto dir = data() / "library" / id;
  EXPECT_EQ(first["audioName"], "audio.mp3") << "one MP3 part is kept as it is";
  const std::string meta = readAll(dir / "meta.json"), words = readAll(dir / "words.json");
  const auto runs = fake.runs().size();

  // The same bytes under other names, then a new pair behind it on the queue: once that one is
  // synced, anything the second batch queued would have run before it.
  uploadAll("again", {{"Other name.EPUB", book}, {"Other.MP3", voice}});
  const auto again = add("again");
  EXPECT_EQ(again.status, 200) << again.body;
  uploadAll("third", {{"Spoken.epub", book}, {"Tones.mp3", tones("t.mp3", 3, {{1.0, 1.5}})}});
  ASSERT_EQ(add("third").status, 200);
  ASSERT_TRUE(waitUntil([&] {
    const Json b = books();
    return b.size() == 2 && b[0].value("wordsSha", "") != "" && b[1].value("wordsSha", "") != "";
  })) << books().dump();

  EXPECT_EQ(fake.runs().size(), runs + 1) << "only the new pair was transcribed";
  EXPECT_EQ(readAll(dir / "meta.json"), meta);
  EXPECT_EQ(readAll(dir / "words.json"), words);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"audio.mp3", "book.epub", "meta.json", "words.json"}));
  EXPECT_EQ(namesIn(data() / "library").size(), 2u);
  EXPECT_EQ(namesIn(incoming()), std::vector<std::string>{});
  for (const Json& b : books()) EXPECT_FALSE(b.contains("status")) << b.dump();
  EXPECT_TRUE(preparing().empty());
  // The page tells the user that the second batch was a book already there.
  EXPECT_EQ(state()["outcomes"], Json::parse(R"({"again":"exists","first":"added","third":"added"})"));
}

TEST_F(AddBookE2E, PartThatIsNotAudioFailsOnTheBoard) {
  startWithEngine();
  uploadAll("b1", {{"Book.epub", epub("book.epub", "Broken Parts", "Ada Lovelace")},
                   {"Part 1.mp3", tones("p1.mp3", 1, {})},
                   {"Part 2.mp3", text("p2.mp3", "this is a text file, not audio\n")},
                   {"Part 3.mp3", tones("p3.mp3", 1, {})}});
  ASSERT_EQ(add("b1").status, 200);
  const auto added = std::chrono::steady_clock::now();
  Json job;
  ASSERT_TRUE(waitUntil([&] {
    job = onlyJob();
    return job.is_object() && job["state"] == "failed";
  })) << job.dump();
  const std::string message = job["message"];
  const std::string prefix = "Part 2.mp3: couldn't read the audio: ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
  EXPECT_GT(message.size(), prefix.size()) << "FFmpeg's own reason follows";
  EXPECT_EQ(job["title"], "Broken Parts");
  EXPECT_EQ(job["progress"], 0);
  EXPECT_TRUE(std::filesystem::exists(incoming() / "b1")) << "the batch stays while the failure is shown";

  ASSERT_TRUE(waitUntil([&] { return preparing().empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - added, 14500ms) << "shown for 15 seconds";
  EXPECT_FALSE(std::filesystem::exists(incoming() / "b1"));
  EXPECT_TRUE(books().empty());
  EXPECT_EQ(fake.runs().size(), 0u);
}

}  // namespace
}  // namespace tv
