// A synthetic book and what an engine heard of it, for the match-rate benchmarks: words drawn
// from a 30,000-word vocabulary with Zipf frequencies (as in natural text, a few words make up
// much of it), written as an EPUB of 5,000-word chapters, and the same words heard with every
// tenth one wrong, as a word list file and as the speech tool's transcript.
#pragma once

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "transcribe/words.h"

namespace tv::bench {

// The same vocabulary for every seed: another seed is another book in the same language.
inline std::vector<std::string> zipfWords(std::size_t count, unsigned seed) {
  std::mt19937_64 letters(7);
  std::vector<std::string> vocabulary(30000);
  for (auto& w : vocabulary) {
    const int length = 2 + static_cast<int>(letters() % 9);
    for (int i = 0; i < length; ++i) w.push_back(static_cast<char>('a' + letters() % 26));
  }
  std::mt19937_64 random(seed);
  std::vector<double> cumulative(vocabulary.size());
  double sum = 0;
  for (std::size_t r = 0; r < vocabulary.size(); ++r) cumulative[r] = sum += 1.0 / static_cast<double>(r + 1);
  std::uniform_real_distribution<double> pick(0, sum);
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), pick(random)) - cumulative.begin();
    std::string w = vocabulary[static_cast<std::size_t>(at)];
    if (i % 12 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (i % 9 == 8) w += ",";
    out.push_back(std::move(w));
  }
  return out;
}

inline std::vector<std::string> heardWithEveryTenthWrong(std::vector<std::string> words) {
  for (std::size_t i = 9; i < words.size(); i += 10) words[i] = "qx" + std::to_string(i);
  return words;
}

inline void writeEpub(const std::filesystem::path& file, const std::vector<std::string>& words) {
  std::vector<std::string> docs;  // kept alive until the archive is written
  docs.push_back("<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>");
  std::string opf = "<?xml version=\"1.0\"?><package><metadata/><manifest>", spine = "<spine>";
  for (std::size_t start = 0, n = 0; start < words.size(); start += 5000, ++n) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html><head><title>x</title></head><body><p>";
    for (std::size_t i = start; i < std::min(words.size(), start + 5000); ++i) {
      doc += words[i];
      doc += (i % 100 == 99) ? "</p><p>" : " ";
    }
    docs.push_back(doc + "</p></body></html>");
    opf += "<item id=\"c" + std::to_string(n) + "\" href=\"c" + std::to_string(n) + ".xhtml\"/>";
    spine += "<itemref idref=\"c" + std::to_string(n) + "\"/>";
  }
  docs.push_back(opf + "</manifest>" + spine + "</spine></package>");
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  auto add = [&](const std::string& name, const std::string& data) {
    zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_ENC_UTF_8);
  };
  add("META-INF/container.xml", docs.front());
  add("OEBPS/content.opf", docs.back());
  for (std::size_t i = 1; i + 1 < docs.size(); ++i) add("OEBPS/c" + std::to_string(i - 1) + ".xhtml", docs[i]);
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

inline std::string wordList(const std::vector<std::string>& heard) {
  std::vector<TimedWord> words;
  words.reserve(heard.size());
  for (std::size_t i = 0; i < heard.size(); ++i) words.push_back({heard[i], static_cast<double>(i) * 0.31, static_cast<double>(i) * 0.31 + 0.27});
  return formatWords(words);
}

// The speech tool's tab-indented transcript, one word per segment.
inline std::string transcript(const std::vector<std::string>& heard) {
  std::string s = "{\n\t\"systeminfo\": \"AVX = 1\",\n\t\"transcription\": [\n";
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const std::string from = std::to_string(i * 310), to = std::to_string(i * 310 + 270);
    s += "\t\t{\n\t\t\t\"timestamps\": {\n\t\t\t\t\"from\": \"00:00:00,000\",\n\t\t\t\t\"to\": "
         "\"00:00:00,000\"\n\t\t\t},\n\t\t\t\"offsets\": {\n\t\t\t\t\"from\": " + from +
         ",\n\t\t\t\t\"to\": " + to + "\n\t\t\t},\n\t\t\t\"text\": \" " + heard[i] + "\"\n\t\t}" +
         (i + 1 < heard.size() ? ",\n" : "\n");
  }
  return s + "\t]\n}\n";
}

}  // namespace tv::bench
