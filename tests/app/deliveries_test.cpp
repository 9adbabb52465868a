// Deliveries kept on disk and the progress of the latest send, with a real library folder.
#include <gtest/gtest.h>

#include <fstream>

#include "app/deliveries.h"
#include "base/files.h"
#include "support/book_fixture.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

class DeliveriesTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::shared_ptr<Library> lib = *openLibrary(tmp / "library");
  std::filesystem::path file = tmp / "deliveries.json";
  Book a = test::TestBook("Anna's book").synced().fileIn(*lib);
  Book b = test::TestBook("Bertil's book").synced().fileIn(*lib);
  Book c = test::TestBook("Clara's book").synced().fileIn(*lib);
  Book waiting = test::TestBook("Not synced yet").fileIn(*lib);
};

TEST_F(DeliveriesTest, TheLatestDeliveryOfEachBookOutlivesTheTable) {
  {
    Deliveries d(*lib, file);
    d.offered("code1", "Anna's iPhone", {a.pairId, b.pairId});
    d.delivered("code1", a.pairId);
    d.offered("code2", "", {b.pairId});
    d.delivered("code2", b.pairId);
    // A notice for a book the library does not hold is not kept.
    d.delivered("code2", "0123456789abcdef0123456789abcdef");
  }
  Deliveries again(*lib, file);
  const auto got = again.of({a.pairId, b.pairId, c.pairId});
  ASSERT_TRUE(got[0] && got[1]);
  EXPECT_EQ(got[0]->phone, "Anna's iPhone");
  EXPECT_EQ(got[1]->phone, "");
  EXPECT_FALSE(got[2]);
  EXPECT_GT(got[0]->at.unixSeconds, 0);
  // The file holds nothing but the table, and the table of a text reads back the same.
  auto text = readFile(file);
  ASSERT_TRUE(text);
  auto table = Deliveries::decode(*text);
  ASSERT_TRUE(table) << table.error().text();
  EXPECT_EQ(table->size(), 2u);
  EXPECT_EQ(Deliveries::encode(*table), *text);
  EXPECT_FALSE(std::filesystem::exists(tmp / "deliveries.json.tmp"));
}

TEST_F(DeliveriesTest, ARemovedBooksDeliveryIsForgotten) {
  {
    Deliveries d(*lib, file);
    d.offered("code1", "Anna's iPhone", {a.pairId, b.pairId});
    d.delivered("code1", a.pairId);
    d.delivered("code1", b.pairId);
    d.forget(a.pairId);
    d.forget(c.pairId);  // never delivered
    const auto got = d.of({a.pairId, b.pairId});
    EXPECT_FALSE(got[0]);
    EXPECT_TRUE(got[1]);
  }
  const auto got = Deliveries(*lib, file).of({a.pairId, b.pairId});
  EXPECT_FALSE(got[0]) << "gone from the file too";
  EXPECT_TRUE(got[1]);
}

TEST_F(DeliveriesTest, AFileThatCannotBeReadCountsAsNone) {
  for (const char* text :
       {"{not json", R"({"deliveries":{"x":{"phone":"p","at":"yesterday"}}})", R"({"deliveries":[]})"}) {
    std::ofstream(file, std::ios::trunc) << text;
    Deliveries d(*lib, file);
    EXPECT_FALSE(d.of({a.pairId})[0]) << text;
    // The next delivery replaces the unreadable file.
    d.offered("c", "Pixel", {a.pairId});
    d.delivered("c", a.pairId);
    Deliveries again(*lib, file);
    EXPECT_TRUE(again.of({a.pairId})[0]) << text;
  }
}

TEST_F(DeliveriesTest, TheLatestSendCountsTheBooksThePhoneReports) {
  Deliveries d(*lib, file);
  EXPECT_FALSE(d.latestSend());
  d.offered("old", "Old iPad", {a.pairId});
  // Repeats, a book not synced and one not in the library are not books the phone can fetch.
  d.offered("new", "Anna's iPhone",
            {a.pairId, b.pairId, c.pairId, a.pairId, waiting.pairId, "0123456789abcdef0123456789abcdef"});
  auto send = d.latestSend();
  ASSERT_TRUE(send);
  EXPECT_EQ(send->number, 2u);
  EXPECT_EQ(send->phone, "Anna's iPhone");
  EXPECT_EQ(send->books, 3u);
  EXPECT_EQ(send->received, 0u);

  d.delivered("new", a.pairId);
  d.delivered("new", a.pairId);  // a notice sent twice counts once
  d.delivered("old", b.pairId);  // the earlier send's notice is not this send's
  d.delivered("new", b.pairId);
  EXPECT_EQ(d.latestSend()->received, 2u);
  d.delivered("new", c.pairId);
  EXPECT_EQ(d.latestSend()->received, 3u);
  // The earlier send's notice still counts as a delivery of its book.
  EXPECT_EQ(d.of({b.pairId})[0]->phone, "Anna's iPhone");
}

}  // namespace
}  // namespace tv
