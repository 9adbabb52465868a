// The state document that the control page polls every 2 seconds.
#include "app/app.h"
#include "share/local_ip.h"
#include "share/phones.h"
#include "share/sharer.h"

namespace tv {

// The board and the library are copied out (written) under the application lock, which takes
// the library lock inside it; the phones, the address and the computer's name come after it is
// released, each under its own lock or none.
std::string App::stateDocument() const {
  JsonWriter w;
  w.beginObject();
  std::string books, preparing, engine;
  {
    std::lock_guard lock(mu_);
    JsonWriter e;
    e.beginObject().key("job");
    if (engineJob_) {
      writeJobStatus(e, *engineJob_);
    } else {
      e.null();
    }
    e.key("ready").boolean(engine_.Ready()).endObject();
    engine = e.take();

    JsonWriter p;
    p.beginArray();
    for (const auto& [key, job] : jobs_) {
      if (!lib_->Get(key)) writeJobStatus(p, job);
    }
    p.endArray();
    preparing = p.take();

    JsonWriter b;
    b.beginArray();
    for (const Book& book : lib_->List()) {
      b.beginObject();
      writeBookFields(b, book);
      if (auto it = jobs_.find(book.pairId); it != jobs_.end()) {
        b.key("status");
        writeJobStatus(b, it->second);
      }
      b.endObject();
    }
    b.endArray();
    books = b.take();
  }
  w.key("address").string(BestLocalIP() + ":" + std::to_string(sharer_->port()));
  w.key("books").raw(books);
  w.key("computer").string(sharer_->computer());
  w.key("engine").raw(engine);
  w.key("phones").beginArray();
  for (const Phone& phone : phones_->List()) w.beginObject().key("name").string(phone.name).endObject();
  w.endArray();
  w.key("preparing").raw(preparing);
  w.endObject();
  return w.take();
}

}  // namespace tv
