// The control API's handlers that read a request body or its query: each checks and parses
// the request, calls the App's parts with plain values and writes the answer. Bound to their
// routes by routes(); each runs on its connection's thread.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace tv {

class App;
class Intake;

// "POST /api/upload?batch=ID&name=NAME": stores one file of an upload batch.
void handleUpload(Intake& intake, http::Request& req, http::Response& res);
// "POST /api/books" {"batch": ID}: checks the batch and queues its preparation.
void handleAddBook(Intake& intake, http::Request& req, http::Response& res);
// "DELETE /api/upload?batch=ID": the user gave up on a batch. Its preparation is stopped
// (FFmpeg killed) or, still queued, never runs; its board record and folder go, and a file
// of it still arriving is deleted once stored. 204 whatever the batch's state.
void handleCancelUpload(Intake& intake, http::Request& req, http::Response& res);
// "GET /api/books/{id}/cover": the cover picture from inside the book's ebook (epubCover),
// with the manifest's media type, a strong ETag made of the ebook's digest and the picture's
// entry (304 for an If-None-Match that names it) and "Cache-Control: private, no-cache": the
// browser keeps the picture and asks again each time, so a cover never outlives its book.
// 404 "404 page not found" for an unknown id and a book without a cover.
void handleCover(App& app, http::Request& req, http::Response& res);
// "POST /api/send": offers the ticked books and tells the phone, or returns the address. The
// phone is picked by its name, and by its "address" too when two devices claim the name.
void handleSend(App& app, http::Request& req, http::Response& res);
// "POST /api/books/{id}/readaloud": queues the making of the book's read-aloud EPUB; 204, or
// 404 for a book not in the library and 409 for one not synced, each with a sentence.
void handleMakeReadAloud(App& app, http::Request& req, http::Response& res);
// "GET /api/books/{id}/readaloud.epub": the read-aloud EPUB once it is made (404 until then),
// through the content server (ranges, HEAD, conditions), as an attachment named after the book.
void handleReadAloudFile(App& app, http::Request& req, http::Response& res);
// The download's file name: the title as the pairs document makes file names of it, ".epub".
std::string readAloudFileName(std::string_view title);

}  // namespace tv
