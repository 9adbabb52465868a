/*
 * Turns sentence clips in seconds into the clock values of a SMIL document, rounding each time to
 * milliseconds once and doing the clamping and summing in whole milliseconds after that.
 */
#include "readaloud/smil_document.h"

#include <algorithm>
#include <cmath>

#include "readaloud/xml_tags.h"

namespace tv {

std::int64_t toMillis(double seconds) {
  // Written as a negation so that NaN gives 0 as well.
  if (!(seconds > 0)) return 0;
  return static_cast<std::int64_t>(std::llround(seconds * 1000));
}

// 3725007 gives "1:02:05.007". Hours are neither padded nor wrapped at 24.
std::string clockValue(std::int64_t millis) {
  millis = std::max<std::int64_t>(millis, 0);
  const std::int64_t h = millis / 3'600'000;
  const std::int64_t m = millis / 60'000 % 60;
  const std::int64_t s = millis / 1000 % 60;
  const std::int64_t ms = millis % 1000;
  auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  auto three = [](std::int64_t v) { return std::string(v < 100 ? (v < 10 ? "00" : "0") : "") + std::to_string(v); };
  return std::to_string(h) + ":" + two(m) + ":" + two(s) + "." + three(ms);
}

SmilDocument smilDocument(const std::vector<SpanClip>& clips, std::string_view textHref, std::string_view audioHref,
                          std::int64_t audioMs) {
  SmilDocument out;
  std::string& x = out.xml;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<smil xmlns=\"http://www.w3.org/ns/SMIL\" xmlns:epub=\"http://www.idpf.org/2007/ops\" version=\"3.0\">\n";
  x += "<body>\n";
  const std::string text = xmlEscape(textHref);
  const std::string audio = xmlEscape(audioHref);
  std::int64_t floor = 0;  // begins never go back
  for (const SpanClip& clip : clips) {
    // With audioMs 10000, a clip from 9.5 to 10.4 s becomes 9500 to 10000 and adds 500; a next one
    // from 10.4 s begins and ends at 10000 and is left out. Only the begins are held in order, so
    // clips may overlap, and each then counts in full.
    const std::int64_t begin = std::min(std::max(toMillis(clip.clipBegin), floor), audioMs);
    const std::int64_t end = std::min(std::max(toMillis(clip.clipEnd), begin), audioMs);
    floor = begin;
    // A clip of no length says nothing to play, and readers may stall on it.
    if (end == begin) continue;
    ++out.pars;
    out.durationMs += end - begin;
    x += "<par id=\"par" + std::to_string(out.pars) + "\"><text src=\"" + text + "#" + xmlEscape(clip.spanId) +
         "\"/><audio src=\"" + audio + "\" clipBegin=\"" + clockValue(begin) + "\" clipEnd=\"" + clockValue(end) +
         "\"/></par>\n";
  }
  x += "</body>\n</smil>\n";
  return out;
}

}  // namespace tv
