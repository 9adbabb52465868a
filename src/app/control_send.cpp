// Sending to a phone: offer the ticked books under a new code, then either answer the share
// address for the user to type, or tell the chosen phone with the hello.
#include "app/app.h"
#include "app/control_handlers.h"
#include "app/control_hint.h"
#include "app/control_json.h"
#include "app/error_words.h"
#include "base/json_read.h"
#include "log/log.h"
#include "share/local_ip.h"
#include "share/phones.h"
#include "share/sharer.h"

namespace tv {

namespace {

struct SendRequest {
  std::string phone;
  std::vector<std::string> books;
  std::string address;  // picks one of the devices that call themselves "phone"; "" for any
};

// The send request, or nullopt when the body is not an object with a list of strings "books".
std::optional<SendRequest> readSendRequest(http::Request& req) {
  auto body = req.readBody(kMaxJsonBody);
  if (!body) return std::nullopt;
  auto v = parseJson(*body);
  if (!v || !v->is_object()) return std::nullopt;
  SendRequest r;
  if (!readField(*v, "phone", r.phone) || !readField(*v, "address", r.address)) return std::nullopt;
  const Json* books = member(*v, "books");
  if (!books || books->is_null()) return r;
  if (!books->is_array()) return std::nullopt;
  for (const Json& id : *books) {
    if (!id.is_string()) return std::nullopt;
    r.books.push_back(id.get<std::string>());
  }
  return r;
}

// text with every occurrence of name replaced by what.
std::string replaceAll(std::string text, std::string_view name, std::string_view what) {
  if (name.empty()) return text;
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + what.size())) {
    text.replace(at, name.size(), what);
  }
  return text;
}

std::string objectWith(std::string_view key, std::string_view value) {
  JsonWriter w;
  w.beginObject().key(key).string(value).endObject();
  return w.take();
}

}  // namespace

void handleSend(App& app, http::Request& req, http::Response& res) {
  auto send = readSendRequest(req);
  if (!send || send->books.empty()) {
    http::errorReply(res, 400, "Pick at least one synced book.");
    return;
  }
  auto code = app.sharer().offer(send->books);
  if (!code) {
    logEvent("send", "500 answer: the books couldn't be offered: " + code.error().text());
    hintedErrorReply(res, 500, code.error().text(), sendWords(code.error().text(), send->phone));
    return;
  }
  if (send->phone.empty()) {
    app.deliveries().offered(*code, "", send->books);
    writeJson(res, objectWith("url", app.sharer().url(*code, bestLocalIp())));
    return;
  }
  const auto phones = app.phones().named(send->phone, send->address);
  if (phones.empty()) {
    logEvent("send", "sending failed: the phone isn't showing Receive any more");
    http::errorReply(res, 409,
                     send->phone + " isn't showing Receive any more. Open Receive on the phone and try again.");
    return;
  }
  // Another device on the network may call itself by the user's phone name: the hello goes
  // only to the one the user picked by its address.
  if (phones.size() > 1) {
    logEvent("send", "sending failed: two devices call themselves by the phone's name");
    http::errorReply(res, 409,
                     "Two devices call themselves " + send->phone + ". Pick the one at your phone's address.");
    return;
  }
  const Phone* phone = &phones.front();
  // Before the hello: the phone may start, and finish, a small download at once.
  app.deliveries().offered(*code, phone->name, send->books);
  if (auto st = app.sharer().sayHello(phone->name, phone->host, phone->port, *code); !st) {
    // The phone's name is the user's own text; the log names no phone.
    logEvent("send", "sending failed: " + replaceAll(st.error().text(), phone->name, "the phone"));
    hintedErrorReply(res, 502, st.error().text(), sendWords(st.error().text(), phone->name));
    return;
  }
  writeJson(res, objectWith("sent", phone->name));
}

}  // namespace tv
