// Writes a small random-weight English speech model in whisper.cpp's ggml file format, for
// running the real whisper-cli on machines that have no real model.
//
//   make-whisper-model OUT [SEED]
//
// The file has the English vocabulary's size (51864 tokens), the real context lengths (audio
// 1500, text 448), 80 mels, a state of 64, one head and one layer in each half, f16 weights:
// about 8 MB. Most weights are small random numbers drawn from SEED (default 1), so the same
// seed gives the same file on every machine.
//
// Random weights alone make the decoder loop on one word through every fallback temperature.
// So the decoder is shaped: its attention outputs are zero, and each token in a short chain has
// a reserved direction of the state, which the decoder's MLP turns into the next token's. Every
// 30-second window thus decodes, with near certainty, to
//   <|0.00|> " Once" " upon" " a" " time" "," <|30.00|> <|endoftext|>
// and any other token leads straight to end-of-text, so that the tool's other beams end at
// once. The words do not depend on the audio; everything else (progress, timestamps, JSON,
// exit statuses) is the real tool's.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kVocab = 51864;  // English-only
constexpr std::int32_t kAudioCtx = 1500, kTextCtx = 448, kState = 64, kHeads = 1, kLayers = 1, kMels = 80;
constexpr std::int32_t kFtypeF16 = 1;
constexpr std::int32_t kFft = 201;
constexpr std::int32_t kTypeF32 = 0, kTypeF16 = 1;
// Special tokens of the English vocabulary.
constexpr std::int32_t kEot = 50256, kSot = 50257, kBeg = 50363;
constexpr std::int32_t kLastTimestamp = kVocab - 1;  // <|30.00|>: the whole window is done

// The written vocabulary: " " must exist (the tool suppresses it at the start of a window);
// tokens past these are named by the tool itself.
const char* const kWords[] = {" ", " Once", " upon", " a", " time", ","};

// The decoded chain, each token with its own direction of the state (its index here).
const std::int32_t kChain[] = {kSot, kBeg, 1, 2, 3, 4, 5, kLastTimestamp, kEot};
constexpr int kChainLength = sizeof kChain / sizeof kChain[0];
constexpr int kEotDirection = kChainLength - 1;
constexpr int kReserved = 16;  // directions kept free of random weights

constexpr float kScale = 5;       // length of a chain token's embedding
constexpr float kEotBias = 4;     // pull towards end-of-text from any state
constexpr float kRandom = 0.02f;  // half-range of the random weights

std::uint16_t toHalf(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, sizeof x);
  const std::uint32_t sign = (x >> 16) & 0x8000;
  const int exponent = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
  std::uint32_t mantissa = x & 0x7fffff;
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);  // too small: zero
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00);
  const auto e = static_cast<std::uint32_t>(exponent);
  mantissa += 0x1000;  // round to nearest
  if (mantissa & 0x800000) return static_cast<std::uint16_t>(sign | ((e + 1) << 10));
  return static_cast<std::uint16_t>(sign | (e << 10) | (mantissa >> 13));
}

class Writer {
 public:
  Writer(std::FILE* out, std::uint32_t seed) : out_(out), rng_(seed) {}

  void i32(std::int32_t v) { std::fwrite(&v, sizeof v, 1, out_); }
  void f32(float v) { std::fwrite(&v, sizeof v, 1, out_); }
  void bytes(const std::string& s) { std::fwrite(s.data(), 1, s.size(), out_); }
  float random() { return (static_cast<float>(rng_()) / 4294967296.0f - 0.5f) * 2 * kRandom; }

  // One named tensor: ne[0] is the fastest-varying dimension; values[i] in memory order.
  void tensor(const std::string& name, std::vector<std::int32_t> ne, const std::vector<float>& values, bool half) {
    i32(static_cast<std::int32_t>(ne.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? kTypeF16 : kTypeF32);
    for (auto n : ne) i32(n);
    bytes(name);
    if (half) {
      std::vector<std::uint16_t> h(values.size());
      for (std::size_t i = 0; i < values.size(); ++i) h[i] = toHalf(values[i]);
      std::fwrite(h.data(), sizeof h[0], h.size(), out_);
    } else {
      std::fwrite(values.data(), sizeof values[0], values.size(), out_);
    }
  }

  std::vector<float> randoms(std::size_t n) {
    std::vector<float> v(n);
    for (auto& x : v) x = random();
    return v;
  }
  static std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

 private:
  std::FILE* out_;
  std::mt19937 rng_;
};

// Weights of one attention block whose output is zero: random projections, zero output.
void silentAttention(Writer& w, const std::string& prefix) {
  const std::size_t s = kState;
  w.tensor(prefix + ".query.weight", {kState, kState}, w.randoms(s * s), true);
  w.tensor(prefix + ".query.bias", {kState}, w.randoms(s), false);
  w.tensor(prefix + ".key.weight", {kState, kState}, w.randoms(s * s), true);
  w.tensor(prefix + ".value.weight", {kState, kState}, w.randoms(s * s), true);
  w.tensor(prefix + ".value.bias", {kState}, w.randoms(s), false);
  w.tensor(prefix + ".out.weight", {kState, kState}, Writer::filled(s * s, 0), true);
  w.tensor(prefix + ".out.bias", {kState}, Writer::filled(s, 0), false);
}

void norm(Writer& w, const std::string& prefix) {
  w.tensor(prefix + ".weight", {kState}, Writer::filled(kState, 1), false);
  w.tensor(prefix + ".bias", {kState}, Writer::filled(kState, 0), false);
}

void encoder(Writer& w) {
  const std::size_t s = kState;
  w.tensor("encoder.positional_embedding", {kState, kAudioCtx}, w.randoms(s * kAudioCtx), false);
  w.tensor("encoder.conv1.weight", {3, kMels, kState}, w.randoms(3 * kMels * s), true);
  w.tensor("encoder.conv1.bias", {1, kState}, w.randoms(s), false);
  w.tensor("encoder.conv2.weight", {3, kState, kState}, w.randoms(3 * s * s), true);
  w.tensor("encoder.conv2.bias", {1, kState}, w.randoms(s), false);
  w.tensor("encoder.ln_post.weight", {kState}, Writer::filled(s, 1), false);
  w.tensor("encoder.ln_post.bias", {kState}, Writer::filled(s, 0), false);
  const std::string b = "encoder.blocks.0";
  norm(w, b + ".mlp_ln");
  w.tensor(b + ".mlp.0.weight", {kState, 4 * kState}, w.randoms(4 * s * s), true);
  w.tensor(b + ".mlp.0.bias", {4 * kState}, w.randoms(4 * s), false);
  w.tensor(b + ".mlp.2.weight", {4 * kState, kState}, w.randoms(4 * s * s), true);
  w.tensor(b + ".mlp.2.bias", {kState}, w.randoms(s), false);
  norm(w, b + ".attn_ln");
  w.tensor(b + ".attn.query.weight", {kState, kState}, w.randoms(s * s), true);
  w.tensor(b + ".attn.query.bias", {kState}, w.randoms(s), false);
  w.tensor(b + ".attn.key.weight", {kState, kState}, w.randoms(s * s), true);
  w.tensor(b + ".attn.value.weight", {kState, kState}, w.randoms(s * s), true);
  w.tensor(b + ".attn.value.bias", {kState}, w.randoms(s), false);
  w.tensor(b + ".attn.out.weight", {kState, kState}, w.randoms(s * s), true);
  w.tensor(b + ".attn.out.bias", {kState}, w.randoms(s), false);
}

void decoder(Writer& w) {
  const std::size_t s = kState;
  // Positions add nothing in the reserved directions, so only the token decides the next one.
  std::vector<float> positions(s * kTextCtx, 0);
  for (std::size_t p = 0; p < static_cast<std::size_t>(kTextCtx); ++p) {
    for (std::size_t d = kReserved; d < s; ++d) positions[p * s + d] = w.random();
  }
  w.tensor("decoder.positional_embedding", {kState, kTextCtx}, positions, false);

  std::vector<float> embedding(s * kVocab, 0);
  for (std::size_t t = 0; t < static_cast<std::size_t>(kVocab); ++t) {
    for (std::size_t d = kReserved; d < s; ++d) embedding[t * s + d] = w.random();
  }
  for (int k = 0; k < kChainLength; ++k) {
    float* row = &embedding[static_cast<std::size_t>(kChain[k]) * s];
    std::fill(row, row + s, 0.0f);
    row[k] = kScale;
  }
  w.tensor("decoder.token_embedding.weight", {kState, kVocab}, embedding, true);

  // The final norm leans every state towards end-of-text; a chain token's pull is far stronger.
  std::vector<float> finalBias(s, 0);
  finalBias[kEotDirection] = kEotBias;
  w.tensor("decoder.ln.weight", {kState}, Writer::filled(s, 1), false);
  w.tensor("decoder.ln.bias", {kState}, finalBias, false);

  const std::string b = "decoder.blocks.0";
  norm(w, b + ".mlp_ln");
  // Hidden unit k fires for chain token k (its normalised state is about 7.9 in direction k and
  // -0.13 elsewhere) and replaces direction k by the next token's.
  constexpr float kThreshold = 4;
  const float fired = 7.9f - kThreshold;
  std::vector<float> up(4 * s * s, 0), upBias(4 * s, 0), down(4 * s * s, 0);
  for (std::size_t h = 0; h < 4 * s; ++h) upBias[h] = -kThreshold;
  for (std::size_t k = 0; k + 1 < kChainLength; ++k) {
    up[k * s + k] = 1;
    down[k * 4 * s + k] = -kScale / fired;
    down[(k + 1) * 4 * s + k] = 2 * kScale / fired;
  }
  w.tensor(b + ".mlp.0.weight", {kState, 4 * kState}, up, true);
  w.tensor(b + ".mlp.0.bias", {4 * kState}, upBias, false);
  w.tensor(b + ".mlp.2.weight", {4 * kState, kState}, down, true);
  w.tensor(b + ".mlp.2.bias", {kState}, Writer::filled(s, 0), false);
  norm(w, b + ".attn_ln");
  silentAttention(w, b + ".attn");
  norm(w, b + ".cross_attn_ln");
  silentAttention(w, b + ".cross_attn");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make-whisper-model OUT [SEED]\n");
    return 2;
  }
  const auto seed = static_cast<std::uint32_t>(argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 1);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  Writer w(out, seed);
  w.i32(0x67676d6c);  // "ggml"
  for (auto v : {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers, kMels, kFtypeF16}) {
    w.i32(v);
  }
  // Mel filters: each band an even share of the spectrum's bins.
  w.i32(kMels);
  w.i32(kFft);
  for (int m = 0; m < kMels; ++m) {
    for (int f = 0; f < kFft; ++f) w.f32(f * kMels / kFft == m ? 1.0f : 0.0f);
  }
  w.i32(static_cast<std::int32_t>(sizeof kWords / sizeof kWords[0]));
  for (const char* word : kWords) {
    w.i32(static_cast<std::int32_t>(std::strlen(word)));
    w.bytes(word);
  }
  encoder(w);
  decoder(w);
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
