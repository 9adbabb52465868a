// An audiobook whose length FFmpeg estimates short (a VBR MP3 without a Xing header that opens
// loud) is heard to its end by the running program, and the length it really has reaches the
// state document and the pairs document the phone fetches.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/intake_fixture.h"

namespace tv {
namespace {

using test::kControl;

class LongAudioE2E : public test::IntakeE2E {};

TEST_F(LongAudioE2E, XinglessVbrMp3IsHeardToItsEndAndItsTrueLengthTravels) {
  // 1300 s: two seconds of loud noise (a high first bit rate), then tone bursts in silence.
  const auto mp3 = file("long.mp3");
  std::filesystem::create_directories(mp3.parent_path());
  test::ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=22050:duration=1300 -f lavfi -i "
               "anoisesrc=d=1300:r=22050:a=0.5 -filter_complex \"[1]volume=enable='gt(t,2)':volume=0[n];"
               "[0]volume=enable='not(between(t,600,600.5)+between(t,1290,1290.5))':volume=0[s];"
               "[s][n]amix=inputs=2:normalize=0\" -c:a libmp3lame -q:a 0 -write_xing 0 '" +
               mp3.string() + "'");
  startWithEngine();
  uploadAll("long", {{"Long.epub", epub("long.epub", "The Long Book", "Ada Lovelace")}, {"Long.mp3", mp3}});
  ASSERT_EQ(add("long").status, 200);

  nlohmann::json book;
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto b = books();
        if (b.size() == 1) book = b[0];
        return b.size() == 1 && book.value("wordsSha", "") != "";
      },
      std::chrono::seconds(120)))
      << book.dump() << program->err();
  EXPECT_NEAR(book["durationSec"].get<double>(), 1300, 0.3) << "the decoded length, not FFmpeg's estimate";
  const std::string id = book["pairId"];
  auto words = parseJson(test::readAll(data() / "library" / id / "words.json"));
  ASSERT_TRUE(words && words->is_array() && !words->empty());
  EXPECT_NEAR(words->back()["start"].get<double>(), 1290, 0.2) << "the last burst, in the second chunk";

  test::writeFile(tmp / "send.json", "{\"phone\":\"\",\"books\":[\"" + id + "\"]}");
  const auto sent = test::curl("-H 'Content-Type: application/json' --data-binary @'" + (tmp / "send.json").string() +
                               "' " + kControl + "/api/send");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(sent.body, m, std::regex(R"re(\{"url":"([^"]*)"\}\n)re"))) << sent.body;
  auto pairs = parseJson(test::curl(m[1].str() + "pairs").body);
  ASSERT_TRUE(pairs && (*pairs)["pairs"].size() == 1) << (pairs ? pairs->dump() : "");
  EXPECT_EQ((*pairs)["pairs"][0]["durationSec"], book["durationSec"]);
}

}  // namespace
}  // namespace tv
