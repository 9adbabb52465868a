/*
 * Turns the audio parts of a recording into one file. The parts are put in natural name order; a
 * single part of a listed type is handed back untouched, and anything else is measured and then
 * joined by FFmpeg into one AAC file. The measured lengths have to come first, because their sum
 * is what turns FFmpeg's progress lines into a fraction.
 */
#include "transcribe/prepare.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/file_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/narrow_argument.h"
#include "transcribe/tool.h"

namespace tv {

namespace fs = std::filesystem;

namespace {

// Uploaded names may come from either kind of system, so both separators end a path element.
std::string fileName(const fs::path& p) {
  std::string s = pathToUtf8(p);
  if (const auto at = s.find_last_of("/\\"); at != std::string::npos) s.erase(0, at + 1);
  return s;
}

bool usedAsItIs(const fs::path& p) {
  static constexpr std::array<std::string_view, 8> kKeep = {".mp3",  ".m4a", ".m4b", ".aac",
                                                            ".flac", ".wav", ".aif", ".aiff"};
  const std::string name = fileName(p);
  const std::string ext = toLower(fileExtension(name));
  if (ext.empty()) return false;
  return std::find(kKeep.begin(), kKeep.end(), ext) != kKeep.end();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Cuts s into runs of digits and runs of other characters: "ch10b" gives "ch", "10", "b". No token
// is empty, so naturalLess may read its first character.
std::vector<std::string_view> tokens(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    const bool digits = isDigit(s[i]);
    std::size_t j = i + 1;
    while (j < s.size() && isDigit(s[j]) == digits) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::int64_t> value(std::string_view digits) {
  std::int64_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
  // The tokens are views into these two strings, so the lower-cased copies must outlive ta and tb.
  const std::string la = toLower(a), lb = toLower(b);
  const auto ta = tokens(la), tb = tokens(lb);
  for (std::size_t i = 0; i < ta.size() && i < tb.size(); ++i) {
    if (ta[i] == tb[i]) continue;
    if (isDigit(ta[i][0]) && isDigit(tb[i][0])) {
      const auto va = value(ta[i]), vb = value(tb[i]);
      // "2" sorts before "10" here. Runs of equal value, such as "01" and "1", go on to the byte
      // comparison, which puts "01" first.
      if (va && vb && *va != *vb) return *va < *vb;
    }
    // Unsigned bytes, so that UTF-8 letters sort after ASCII.
    const auto ua = std::string_view(ta[i]), ub = std::string_view(tb[i]);
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  }
  // No shared token differs, so the shorter name leads: "ch1" before "ch1b". Names that differ
  // only in ASCII case count as equal.
  return ta.size() < tb.size();
}

// For two parts the filter reads "[0:a:0][1:a:0]concat=n=2:v=0:a=1[a]": the first audio stream of
// each input, in the order of parts, with no video.
std::vector<std::string> joinArgs(const std::vector<fs::path>& parts, const fs::path& out) {
  std::vector<std::string> args = {"-hide_banner", "-y", "-nostdin"};
  std::string filter;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    args.push_back("-i");
    args.push_back(platform::fileArgument(parts[k]));
    filter += "[" + std::to_string(k) + ":a:0]";
  }
  filter += "concat=n=" + std::to_string(parts.size()) + ":v=0:a=1[a]";
  for (std::string a : {"-filter_complex", filter.c_str(), "-map", "[a]", "-c:a", "aac", "-b:a", "96k", "-progress",
                        "pipe:1", "-nostats"}) {
    args.push_back(std::move(a));
  }
  args.push_back(platform::fileArgument(out));
  return args;
}

// With a total of 120 seconds, "out_time_us=30000000" gives 0.25.
std::optional<double> joinProgress(std::string_view line, double totalSec) {
  constexpr std::string_view kKey = "out_time_us=";
  if (!line.starts_with(kKey) || !(totalSec > 0)) return std::nullopt;
  const std::string_view rest = line.substr(kKey.size());
  double us = 0;
  const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), us);
  // "N/A" before FFmpeg has written anything.
  if (r.ec != std::errc{} || r.ptr != rest.data() + rest.size() || !std::isfinite(us)) {
    return std::nullopt;
  }
  // The output can run slightly past the sum of the measured lengths, hence the cap.
  return std::min(us / 1000000 / totalSec, 1.0);
}

// Sorts the caller's vector in place. The result is not always in outDir: a part used as it is
// keeps its own path, and progress is then never called.
Result<fs::path> prepareAudio(const Engine& engine, std::stop_token stop, const std::function<void(double)>& progress,
                              std::vector<fs::path>& parts, const fs::path& outDir) {
  if (parts.empty()) return fail("there are no audio parts to prepare");
  std::stable_sort(parts.begin(), parts.end(),
                   [](const fs::path& a, const fs::path& b) { return naturalLess(fileName(a), fileName(b)); });
  // A lone part of another type still goes through the join, with n=1, to be converted.
  if (parts.size() == 1 && usedAsItIs(parts[0])) return parts[0];

  double total = 0;
  for (const fs::path& part : parts) {
    auto length = duration(engine, stop, part);
    // Built by hand rather than with Error::wrap, whose "%w" could be found in the file name;
    // a measuring error never carries a cancellation.
    if (!length) return fail(fileName(part) + ": " + length.error().text());
    total += *length;
  }
  const fs::path out = outDir / "joined.m4a";
  auto onLine = [&](std::string_view line) {
    if (auto f = joinProgress(line, total); f && progress) progress(*f);
  };
  if (auto ok = runTool(stop, engine.ffmpeg, joinArgs(parts, out), onLine); !ok) {
    return fail(ok.error());
  }
  return out;
}

}  // namespace tv
