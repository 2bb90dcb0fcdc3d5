// Envelope sealing and opening of the largest records, beside bare OpenSSL AES-256-GCM over the
// same plaintext, so the cost of the record layer shows as a ratio.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "wire/records.h"

namespace pelicove {
namespace {

// Times sealing and opening of a full-size record twice, once through sealEnvelope and
// openEnvelope and once through a bare EVP context using the same key and session. The four
// benchmark functions count the same plaintext bytes per iteration, so their times compare
// directly. main registers them by name, runs them through RatioReporter, which keeps one time per
// name, then looks those times up to print a ratio for seal and for open.
constexpr std::string_view kSession = "session-0123456789abcdef";
constexpr size_t kPlainSize = 1 + kMaxPayloadSize;  // type byte and the largest payload

Bytes benchKey() {
  return Bytes(32, 0x42);
}

Bytes payload() {
  Bytes p(kMaxPayloadSize);
  // The cast keeps the low byte, so i = 9 gives 279 - 256 = 23, and the pattern repeats every 256
  // bytes.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 31);
  return p;
}

std::unique_ptr<platform::Aes256Gcm> cipher() {
  auto c = platform::Aes256Gcm::create(benchKey());
  if (!c) std::abort();
  return std::move(c).value();
}

void envelopeSeal(benchmark::State& state) {
  auto aead = cipher();
  const Bytes p = payload();
  uint64_t seq = 0;
  for (auto _ : state) {
    auto env = sealEnvelope(*aead, kSession, ++seq, 30, p);
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

void envelopeOpen(benchmark::State& state) {
  auto aead = cipher();
  // Sealed once, outside the timed loop; openEnvelope is handed no expected sequence number, so
  // the same envelope serves each iteration.
  const Bytes env = sealEnvelope(*aead, kSession, 1, 30, payload()).value();
  for (auto _ : state) {
    auto opened = openEnvelope(*aead, kSession, env);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

// Bare EVP: one context with the key set once, a preallocated output, nonce and AAD per call.
class RawGcm {
 public:
  // enc is 1 to seal and 0 to open. The nonce stays null here because run() supplies one per call,
  // which keeps the key setup out of the measured loop.
  explicit RawGcm(int enc) : ctx_(EVP_CIPHER_CTX_new()) {
    const Bytes key = benchKey();
    if (!ctx_ ||
        EVP_CipherInit_ex2(ctx_, EVP_aes_256_gcm(), key.data(), nullptr, enc, nullptr) != 1)
      std::abort();
  }
  ~RawGcm() { EVP_CIPHER_CTX_free(ctx_); }
  // A copy would free the same context twice.
  RawGcm(const RawGcm&) = delete;
  RawGcm& operator=(const RawGcm&) = delete;

  // Needs the constructor's enc and room in out for in.size() bytes, as GCM does not pad. tag is
  // written when sealing and read when opening. When opening, out is filled before the tag is
  // checked, so its contents count only if this returns true.
  bool run(const std::array<uint8_t, 12>& nonce, ByteView in, uint8_t* out, uint8_t* tag, int enc) {
    int len = 0;
    // Null cipher and key keep those already set; only the nonce changes.
    if (EVP_CipherInit_ex2(ctx_, nullptr, nullptr, nonce.data(), enc, nullptr) != 1) return false;
    const ByteView aad = asBytes(kSession);
    // A null output marks the input as additional authenticated data, which must go in before the
    // plaintext or ciphertext.
    if (EVP_CipherUpdate(ctx_, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
      return false;
    if (EVP_CipherUpdate(ctx_, out, &len, in.data(), static_cast<int>(in.size())) != 1)
      return false;
    // Final does the comparison when opening, so the expected tag has to be set before it; when
    // sealing, the tag exists only after Final.
    if (!enc && EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, 16, tag) != 1) return false;
    if (EVP_CipherFinal_ex(ctx_, out + len, &len) != 1) return false;
    return !enc || EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
};

void rawSeal(benchmark::State& state) {
  RawGcm gcm(1);
  Bytes plain = payload();
  // Stands for the type byte, the same 30 given to sealEnvelope, and brings the input to
  // kPlainSize.
  plain.insert(plain.begin(), 30);
  Bytes out(kPlainSize);
  std::array<uint8_t, 16> tag{};
  std::array<uint8_t, 12> nonce{};
  for (auto _ : state) {
    ++nonce[11];
    if (!gcm.run(nonce, plain, out.data(), tag.data(), 1)) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

void rawOpen(benchmark::State& state) {
  Bytes plain = payload();
  plain.insert(plain.begin(), 30);
  Bytes sealed(kPlainSize);
  std::array<uint8_t, 16> tag{};
  const std::array<uint8_t, 12> nonce{};
  {
    RawGcm sealer(1);
    if (!sealer.run(nonce, plain, sealed.data(), tag.data(), 1)) std::abort();
  }
  RawGcm gcm(0);
  // Separate from sealed, which must stay intact for the next iteration.
  Bytes out(kPlainSize);
  for (auto _ : state) {
    if (!gcm.run(nonce, sealed, out.data(), tag.data(), 0)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

// Prints as usual and keeps each benchmark's time per iteration (the median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const std::string name = run.run_name.function_name;
      // Single runs overwrite each other until a median arrives, which then stays: runs of 5, 4
      // and 6 leave 6, then the median 5 replaces it.
      if (median || (run.run_type == Run::RT_Iteration && !medians_.count(name)))
        times_[name] = run.GetAdjustedRealTime();
      if (median) medians_[name] = true;
    }
  }
  // Returns 0 for a benchmark that was filtered out or failed, which main takes as no result.
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

}  // namespace
}  // namespace pelicove

int main(int argc, char** argv) {
  using namespace pelicove;
  // The names must stay "envelope_" or "raw_gcm_" plus "seal" or "open", since main rebuilds them
  // for the lookup.
  benchmark::RegisterBenchmark("envelope_seal", envelopeSeal);
  benchmark::RegisterBenchmark("raw_gcm_seal", rawSeal);
  benchmark::RegisterBenchmark("envelope_open", envelopeOpen);
  benchmark::RegisterBenchmark("raw_gcm_open", rawOpen);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nplaintext per record: %zu bytes\n", kPlainSize);
  for (const char* op : {"seal", "open"}) {
    const double env = reporter.time(std::string("envelope_") + op);
    const double raw = reporter.time(std::string("raw_gcm_") + op);
    // Both times cover equal bytes, so throughput is the inverse of time: raw 90 against envelope
    // 100 gives 0.900.
    if (env > 0 && raw > 0)
      std::printf("%s: envelope/raw throughput ratio %.3f (goal >= 0.9)\n", op, raw / env);
  }
  return 0;
}
