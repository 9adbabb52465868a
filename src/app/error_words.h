// Error words: for an error text of the program (which stays as it is, in the log and behind
// Details), the sentence a person reads first: what went wrong, named by its file or phone,
// and what to do next. Pure functions of their arguments; any thread.
//
// Each function answers "" when the text is already such a sentence (it starts with a capital
// and ends with a period, "Pick an EPUB ebook.") or is the user's own Stop: the page then
// shows the text itself.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// A refused upload or add (the error reply's text); fileName is the file the refusal is about
// when the handler knows it ("" otherwise).
std::string refusalWords(std::string_view error, std::string_view fileName = {});

// A failed preparation of an uploaded batch (the failed intake job's message).
std::string preparationWords(std::string_view error);

// A book's failed sync (the record's error).
std::string syncWords(std::string_view error);

// A failed send to the phone named phone: the hello's error, or a refusal of the phone.
std::string sendWords(std::string_view error, std::string_view phone);

}  // namespace tv
