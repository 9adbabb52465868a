// A stand-in for whisper.cpp's command-line tool, for tests and benchmarks on machines that have
// neither the real tool nor its model.
//
// It takes the real tool's command line, reads the 16 kHz mono 16-bit WAV it is given, and
// speaks like the real tool: diagnostics and "-pp" progress lines on standard error, one line
// per segment on standard output, the transcript as OUTBASE.json in the real tab-indented form,
// and the real exit statuses (unknown argument: 0 after the usage text; input missing: 2; model
// missing: 3; inference failure: 10; undecodable audio: 0 without a transcript).
//
// Its words come from the audio itself: every run of 10 ms windows louder than a threshold (a
// tone burst) becomes one word whose offsets are where the burst lies in the chunk; a silent
// chunk gives one " [BLANK_AUDIO]" segment, as the real tool does. A test scripts it through
//   TAVRUNE_FAKE_WHISPER_SCRIPT  path of a script file, one directive a line ('#' comments):
//     word FROM_MS TO_MS TEXT   a segment, in place of the detected ones (TEXT verbatim to the
//                               line's end, \xHH escapes decoded, so " And" or "caf\xc3")
//     burst-text TEXT           the text of each detected word (default " tone")
//     progress P...             the progress percentages to print (default 5, 10, ... 100)
//     pause-at P SECONDS        sleep after printing progress P (a test cancels meanwhile)
//     hold-at P PATH            after printing progress P, make PATH.held and wait until PATH
//                               exists (a test acts meanwhile, then lets the run go on; at
//                               most 5 minutes)
//     say TEXT                  print TEXT on standard error at the end (escapes decoded)
//     exit N                    end with status N (10 prints the real "failed to process
//                               audio" line); non-zero statuses write no transcript
//     fail-decode               behave as for audio it cannot decode
//     transcript-raw PATH       write PATH's bytes as the transcript instead
//     no-transcript             write no transcript but exit as scripted
//   TAVRUNE_FAKE_WHISPER_LOG    path of a file to which each run appends one line: the number
//                               of samples read (-1 when none), then every argument, all
//                               separated by tabs.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Segment {
  std::int64_t from = 0;  // milliseconds, multiples of 10
  std::int64_t to = 0;
  std::string text;
};

struct Script {
  std::vector<Segment> words;
  bool scriptedWords = false;
  std::string burstText = " tone";
  std::vector<int> progress;
  int pauseAt = -1;
  double pauseSeconds = 0;
  int holdAt = -1;
  std::string holdUntil;
  std::vector<std::string> say;
  int exitStatus = 0;
  bool failDecode = false;
  bool noTranscript = false;
  std::string transcriptRaw;
};

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string readAll(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::string data(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

Script loadScript() {
  Script s;
  const char* path = std::getenv("TAVRUNE_FAKE_WHISPER_SCRIPT");
  std::ifstream in(path && *path ? path : "");
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    std::istringstream args(rest);
    if (key == "word") {
      Segment seg;
      args >> seg.from >> seg.to;
      // TEXT starts after the one blank that follows TO.
      std::size_t at = rest.find(' ');
      at = at == std::string::npos ? rest.size() : rest.find(' ', at + 1);
      seg.text = at == std::string::npos ? "" : unescape(rest.substr(at + 1));
      s.words.push_back(seg);
      s.scriptedWords = true;
    } else if (key == "burst-text") {
      s.burstText = unescape(rest);
    } else if (key == "progress") {
      for (int p; args >> p;) s.progress.push_back(p);
    } else if (key == "pause-at") {
      args >> s.pauseAt >> s.pauseSeconds;
    } else if (key == "hold-at") {
      args >> s.holdAt >> s.holdUntil;
    } else if (key == "say") {
      s.say.push_back(unescape(rest));
    } else if (key == "exit") {
      args >> s.exitStatus;
    } else if (key == "fail-decode") {
      s.failDecode = true;
    } else if (key == "no-transcript") {
      s.noTranscript = true;
    } else if (key == "transcript-raw") {
      bool ok = false;
      s.transcriptRaw = readAll(rest, ok);
    }
  }
  if (s.progress.empty()) {
    for (int p = 5; p <= 100; p += 5) s.progress.push_back(p);
  }
  return s;
}

void usage(const char* argv0) {
  std::fprintf(stderr,
               "\nusage: %s [options] file0 file1 ...\n"
               "supported audio formats: flac, mp3, ogg, wav\n\n"
               "options:\n"
               "  -h,        --help              [default] show this help message and exit\n"
               "  -t N,      --threads N         [4      ] number of threads to use during "
               "computation\n"
               "  -ml N,     --max-len N         [0      ] maximum segment length in characters\n"
               "  -sow,      --split-on-word     [false  ] split on word rather than on token\n"
               "  -oj,       --output-json       [false  ] output result in a JSON file\n"
               "  -of FNAME, --output-file FNAME [       ] output file path (without file "
               "extension)\n"
               "  -pp,       --print-progress    [false  ] print progress\n"
               "  -l LANG,   --language LANG     [en     ] spoken language ('auto' for "
               "auto-detect)\n"
               "  -m FNAME,  --model FNAME       [models/ggml-base.en.bin] model path\n"
               "  -f FNAME,  --file FNAME        [       ] input audio file path\n\n",
               argv0);
}

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The samples of a 16 kHz mono 16-bit PCM WAV file, or false for anything else (the real tool
// decodes more formats; the program only ever hands it this one, and being strict here proves
// that it does).
bool readWav(const std::string& path, std::vector<std::int16_t>& samples) {
  bool ok = false;
  const std::string data = readAll(path, ok);
  const auto* b = reinterpret_cast<const unsigned char*>(data.data());
  if (!ok || data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) {
    return false;
  }
  bool formatOk = false;
  for (std::size_t at = 12; at + 8 <= data.size();) {
    const std::string id = data.substr(at, 4);
    std::size_t size = le32(b + at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= data.size()) {
      const unsigned tag = b[body] | (b[body + 1] << 8);
      formatOk = (tag == 1 || tag == 0xFFFE) && (b[body + 2] | (b[body + 3] << 8)) == 1 &&
                 le32(b + body + 4) == 16000 && (b[body + 14] | (b[body + 15] << 8)) == 16;
    } else if (id == "data") {
      if (!formatOk) return false;
      if (size > data.size() - body) size = data.size() - body;
      samples.resize(size / 2);
      // An empty data chunk (a cut past the audio's end) leaves samples without storage.
      if (!samples.empty()) std::memcpy(samples.data(), b + body, samples.size() * 2);
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// One word per run of loud 10 ms windows.
std::vector<Segment> detectBursts(const std::vector<std::int16_t>& pcm, const std::string& text) {
  constexpr std::size_t kWindow = 160;
  std::vector<Segment> out;
  std::int64_t start = -1;
  const std::size_t windows = pcm.size() / kWindow;
  for (std::size_t w = 0; w <= windows; ++w) {
    bool loud = false;
    if (w < windows) {
      std::int64_t sum = 0;
      for (std::size_t k = 0; k < kWindow; ++k) sum += std::abs(pcm[w * kWindow + k]);
      loud = sum / static_cast<std::int64_t>(kWindow) > 1000;
    }
    if (loud && start < 0) start = static_cast<std::int64_t>(w);
    if (!loud && start >= 0) {
      out.push_back({start * 10, static_cast<std::int64_t>(w) * 10, text});
      start = -1;
    }
  }
  return out;
}

std::string stamp(std::int64_t ms, char sep) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60), sep,
                static_cast<long long>(ms % 1000));
  return buf;
}

// The real tool's writer escapes only '"' and '\\'; every other byte goes out as it is.
std::string escapeLikeWhisper(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string transcriptJson(const std::vector<Segment>& segs, const std::string& model) {
  std::string j = "{\n\t\"systeminfo\": \"AVX = 1 | AVX2 = 1 | AVX512 = 0 | FMA = 1 | NEON = 0 | F16C = 1\",\n"
                  "\t\"model\": {\n\t\t\"type\": \"base\",\n\t\t\"multilingual\": false,\n"
                  "\t\t\"vocab\": 51864,\n"
                  "\t\t\"audio\": {\n\t\t\t\"ctx\": 1500,\n\t\t\t\"state\": 512,\n\t\t\t\"head\": 8,\n"
                  "\t\t\t\"layer\": 6\n\t\t},\n"
                  "\t\t\"text\": {\n\t\t\t\"ctx\": 448,\n\t\t\t\"state\": 512,\n\t\t\t\"head\": 8,\n"
                  "\t\t\t\"layer\": 6\n\t\t},\n"
                  "\t\t\"mels\": 80,\n\t\t\"ftype\": 1\n\t},\n"
                  "\t\"params\": {\n\t\t\"model\": \"" +
                  escapeLikeWhisper(model) +
                  "\",\n\t\t\"language\": \"en\",\n\t\t\"translate\": false\n\t},\n"
                  "\t\"result\": {\n\t\t\"language\": \"en\"\n\t},\n"
                  "\t\"transcription\": [\n";
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const Segment& s = segs[i];
    j += "\t\t{\n\t\t\t\"timestamps\": {\n\t\t\t\t\"from\": \"" + stamp(s.from, ',') + "\",\n\t\t\t\t\"to\": \"" +
         stamp(s.to, ',') + "\"\n\t\t\t},\n" + "\t\t\t\"offsets\": {\n\t\t\t\t\"from\": " + std::to_string(s.from) +
         ",\n\t\t\t\t\"to\": " + std::to_string(s.to) + "\n\t\t\t},\n" + "\t\t\t\"text\": \"" +
         escapeLikeWhisper(s.text) + "\"\n\t\t}" + (i + 1 < segs.size() ? ",\n" : "\n");
  }
  j += "\t]\n}\n";
  return j;
}

void logRun(long long samples, int argc, char** argv) {
  const char* path = std::getenv("TAVRUNE_FAKE_WHISPER_LOG");
  if (!path || !*path) return;
  std::ofstream log(path, std::ios::app | std::ios::binary);
  log << samples;
  for (int i = 1; i < argc; ++i) log << '\t' << argv[i];
  log << '\n';
}

void timings() {
  std::fprintf(stderr, "\nwhisper_print_timings:     load time =    61.53 ms\n"
                       "whisper_print_timings:   encode time =   412.03 ms /     1 runs\n"
                       "whisper_print_timings:    total time =   528.14 ms\n");
}

}  // namespace

int main(int argc, char** argv) {
  static const std::set<std::string> withValue = {
      "-t",  "--threads",     "-p",       "--processors",  "-ot",         "--offset-t", "-on", "--offset-n",
      "-d",  "--duration",    "-mc",      "--max-context", "-ml",         "--max-len",  "-bo", "--best-of",
      "-bs", "--beam-size",   "-l",       "--language",    "-m",          "--model",    "-f",  "--file",
      "-of", "--output-file", "--prompt", "-wt",           "--word-thold"};
  static const std::set<std::string> flags = {
      "-sow",  "--split-on-word", "-oj",   "--output-json",  "-pp", "--print-progress", "-otxt", "--output-txt",
      "-osrt", "--output-srt",    "-ovtt", "--output-vtt",   "-tr", "--translate",      "-nt",   "--no-timestamps",
      "-ps",   "--print-special", "-pc",   "--print-colors", "-np", "--no-prints",      "-ng",   "--no-gpu",
      "-fa",   "--flash-attn"};
  std::string model = "models/ggml-base.en.bin", outBase, language = "en";
  std::vector<std::string> inputs;
  std::vector<std::string> missing;
  int threads = 4;
  bool progress = false, json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(argv[0]);
      return 0;
    }
    if (arg == "-" || arg[0] != '-') {
      inputs.push_back(arg);
      continue;
    }
    if (withValue.count(arg)) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "error: argument %s requires value\n", arg.c_str());
        usage(argv[0]);
        return 0;
      }
      const std::string v = argv[++i];
      if (arg == "-m" || arg == "--model") model = v;
      if (arg == "-f" || arg == "--file") inputs.push_back(v);
      if (arg == "-of" || arg == "--output-file") outBase = v;
      if (arg == "-l" || arg == "--language") language = v;
      if (arg == "-t" || arg == "--threads") threads = std::atoi(v.c_str());
      continue;
    }
    if (!flags.count(arg)) {
      std::fprintf(stderr, "error: unknown argument: %s\n", arg.c_str());
      usage(argv[0]);
      return 0;
    }
    if (arg == "-pp" || arg == "--print-progress") progress = true;
    if (arg == "-oj" || arg == "--output-json") json = true;
  }
  // Missing inputs are dropped with a complaint while the command line is read.
  for (auto it = inputs.begin(); it != inputs.end();) {
    std::ifstream probe(*it);
    if (*it != "-" && !probe) {
      std::fprintf(stderr, "error: input file not found '%s'\n", it->c_str());
      missing.push_back(*it);
      it = inputs.erase(it);
    } else {
      ++it;
    }
  }
  if (inputs.empty()) {
    if (!missing.empty()) usage(argv[0]);
    std::fprintf(stderr, "error: no input files specified\n");
    logRun(-1, argc, argv);
    return 2;
  }

  const Script script = loadScript();
  std::fprintf(stderr,
               "whisper_init_from_file_with_params_no_state: loading model from '%s'\n"
               "whisper_init_with_params_no_state: use gpu    = 0\n",
               model.c_str());
  if (!std::ifstream(model)) {
    std::fprintf(stderr, "whisper_model_load: failed to open '%s'\n", model.c_str());
    std::fprintf(stderr, "error: failed to initialize whisper context\n");
    logRun(-1, argc, argv);
    return 3;
  }
  std::fprintf(stderr,
               "whisper_model_load: loading model\nwhisper_model_load: n_vocab       = 51864\n"
               "whisper_model_load: n_audio_ctx   = 1500\nwhisper_model_load: n_mels        = 80\n"
               "whisper_model_load: type          = 2 (base)\n"
               "whisper_model_load: model size    =  147.37 MB\n"
               "system_info: n_threads = %d / %u | AVX = 1 | AVX2 = 1 | FMA = 1 | F16C = 1 |\n",
               threads, std::thread::hardware_concurrency());

  long long logged = -1;
  for (const std::string& input : inputs) {
    std::vector<std::int16_t> pcm;
    if (script.failDecode || !readWav(input, pcm)) {
      std::fprintf(stderr, "read_audio_data: failed to read audio data\nerror: failed to read audio file '%s'\n",
                   input.c_str());
      continue;
    }
    logged = static_cast<long long>(pcm.size());
    std::fprintf(stderr,
                 "\nmain: processing '%s' (%zu samples, %.1f sec), %d threads, 1 processors, 5 "
                 "beams + best of 5, lang = %s, task = transcribe, timestamps = 1 ...\n\n",
                 input.c_str(), pcm.size(), static_cast<double>(pcm.size()) / 16000, threads, language.c_str());
    std::vector<Segment> segs = script.scriptedWords ? script.words : detectBursts(pcm, script.burstText);
    if (!script.scriptedWords && segs.empty()) {
      segs.push_back({0, static_cast<std::int64_t>(pcm.size() / 160) * 10, " [BLANK_AUDIO]"});
    }
    // Segments are printed as they are found: those in the part of the audio a step covers.
    const std::int64_t lengthMs = static_cast<std::int64_t>(pcm.size() / 16);
    std::size_t printed = 0;
    for (int p : script.progress) {
      for (; printed < segs.size() && (segs[printed].from * 100 < lengthMs * p || p >= 100); ++printed) {
        std::printf("[%s --> %s]  %s\n", stamp(segs[printed].from, '.').c_str(), stamp(segs[printed].to, '.').c_str(),
                    segs[printed].text.c_str());
      }
      std::fflush(stdout);
      if (progress) std::fprintf(stderr, "whisper_print_progress_callback: progress = %3d%%\n", p);
      if (p == script.pauseAt) {
        std::this_thread::sleep_for(std::chrono::duration<double>(script.pauseSeconds));
      }
      if (p == script.holdAt) {
        std::ofstream(script.holdUntil + ".held").put('\n');
        for (int i = 0; i < 3000 && !std::ifstream(script.holdUntil); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    }
    if (script.exitStatus == 10) {
      std::fprintf(stderr, "%s: failed to process audio\n", argv[0]);
      logRun(logged, argc, argv);
      return 10;
    }
    if (json && !script.noTranscript && script.exitStatus == 0) {
      const std::string path = outBase.empty() ? input + ".json" : outBase + ".json";
      std::fprintf(stderr, "\noutput_json: saving output to '%s'\n", path.c_str());
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << (script.transcriptRaw.empty() ? transcriptJson(segs, model) : script.transcriptRaw);
      if (!out) std::fprintf(stderr, "output_json: failed to open '%s' for writing\n", path.c_str());
    }
  }
  timings();
  for (const std::string& line : script.say) std::fprintf(stderr, "%s\n", line.c_str());
  logRun(logged, argc, argv);
  return script.exitStatus;
}
