// The Media Overlay of one content document: a SMIL document with one <par> for each sentence
// span, in reading order, that names the span (<text src="DOC#ID"/>) and the stretch of the
// audio that reads it (<audio src clipBegin clipEnd/>).
//
// Times are kept in whole milliseconds, so that the durations the package states add up
// exactly to the sums a validator works out from the clock values. Pure functions; safe on any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/overlaid_document.h"

namespace tv {

// Seconds as whole milliseconds, rounded to the nearest, never below 0.
std::int64_t toMillis(double seconds);
// A SMIL full clock value "H:MM:SS.mmm" ("0:01:02.500").
std::string clockValue(std::int64_t millis);

struct SmilDocument {
  std::string xml;
  std::int64_t durationMs = 0;  // the sum of the clips' lengths
  std::size_t pars = 0;         // clips of no length (past the audio's end, say) are left out
};

// textHref: the content document relative to the SMIL document; audioHref: the audio likewise.
// Clips are kept in order: a begin never goes back before the one before it, an end never
// before its begin, neither past audioMs.
SmilDocument smilDocument(const std::vector<SpanClip>& clips, std::string_view textHref, std::string_view audioHref,
                          std::int64_t audioMs);

}  // namespace tv
