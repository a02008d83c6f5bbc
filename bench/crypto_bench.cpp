// Secret box and AES-GCM seal and open, through the crypto library and as the
// bare library calls that do the same work, so the wrapper's cost shows as the
// ratio of the two times. Sizes are in KiB; bytes_per_second gives the time
// per KiB.
//
//   bench_crypto --benchmark_filter='SecretBox|AesGcm'
//
// The AesGcm*_Ratio benchmarks run the wrapper and the bare calls in
// alternating rounds and report x_raw, the wrapper's time over the bare
// calls' (bench/bench_ratio.h): 1.05 is 5 % of overhead.
//
// The bare calls make the key schedule once and count their nonces (see
// RawSeal), so the ratio is the wrapper's own work: the result vector's
// allocation, its nonce and its checks.
#include <benchmark/benchmark.h>

#include "bench/bench_ratio.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/aes_gcm.h"
#include "crypto/random_bytes.h"
#include "crypto/secret_box.h"

namespace crypto_bench {

using varn::support::Bytes;
namespace crypto = varn::crypto;

void sizes(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(16)->Arg(64); }

std::size_t bytesOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) * 1024; }

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytesOf(state)));
}

// --- secret box: nonce, then box ---------------------------------------------

void BM_SecretBoxSeal_Wrapper(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32), plaintext = crypto::randomBytes(bytesOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(crypto::secretBoxSeal(plaintext, key));
  finish(state);
}

void BM_SecretBoxSeal_Raw(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32), plaintext = crypto::randomBytes(bytesOf(state));
  Bytes bundle(24 + 16 + plaintext.size());
  for (auto _ : state) {
    randombytes_buf(bundle.data(), 24);
    crypto_secretbox_easy(bundle.data() + 24, plaintext.data(), plaintext.size(), bundle.data(), key.data());
    benchmark::DoNotOptimize(bundle.data());
  }
  finish(state);
}

void BM_SecretBoxOpen_Wrapper(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32);
  const Bytes bundle = crypto::secretBoxSeal(crypto::randomBytes(bytesOf(state)), key);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::secretBoxOpen(bundle, key));
  finish(state);
}

void BM_SecretBoxOpen_Raw(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32);
  const Bytes bundle = crypto::secretBoxSeal(crypto::randomBytes(bytesOf(state)), key);
  Bytes plaintext(bundle.size() - 40);
  for (auto _ : state) {
    if (crypto_secretbox_open_easy(plaintext.data(), bundle.data() + 24, bundle.size() - 24, bundle.data(),
                                   key.data()) != 0) {
      state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(plaintext.data());
  }
  finish(state);
}

// --- AES-256-GCM data-key envelope: version, nonce, ciphertext, tag -----------

// The bare calls of a data-key envelope seal, into a buffer the caller keeps:
// the floor of the wrapper's work. The key schedule is made once (as the
// wrapper's cached context keeps it from call to call) and the nonce is a
// counter, drawn without a system call; a floor that re-keyed and asked the
// kernel for a nonce on every call did work the wrapper does not do, which
// made the wrapper look cheaper than the bare calls below 256 KiB. A nonce
// never repeats under the key: the counter only grows.
struct RawSeal {
  const Bytes& plaintext;
  Bytes envelope = Bytes(29 + plaintext.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::uint64_t counter = 0;
  RawSeal(const Bytes& key, const Bytes& p) : plaintext(p) {
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  }
  ~RawSeal() { EVP_CIPHER_CTX_free(ctx); }
  RawSeal(const RawSeal&) = delete;
  RawSeal& operator=(const RawSeal&) = delete;
  void operator()() {
    int n = 0;
    envelope[0] = 0;
    ++counter;
    std::memcpy(envelope.data() + 1, &counter, sizeof counter);
    std::memset(envelope.data() + 1 + sizeof counter, 0, 12 - sizeof counter);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, envelope.data() + 1);
    EVP_EncryptUpdate(ctx, envelope.data() + 13, &n, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, envelope.data() + 13 + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, envelope.data() + 13 + plaintext.size());
    benchmark::DoNotOptimize(envelope.data());
  }
};

// The bare calls of an open, the key schedule made once as above.
struct RawOpen {
  const Bytes& envelope;
  Bytes plaintext = Bytes(envelope.size() - 29 + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  RawOpen(const Bytes& key, const Bytes& e) : envelope(e) {
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  }
  ~RawOpen() { EVP_CIPHER_CTX_free(ctx); }
  RawOpen(const RawOpen&) = delete;
  RawOpen& operator=(const RawOpen&) = delete;
  void operator()() {
    const std::size_t size = envelope.size() - 29;
    int n = 0;
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, envelope.data() + 1);
    EVP_DecryptUpdate(ctx, plaintext.data(), &n, envelope.data() + 13, static_cast<int>(size));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(envelope.data() + 13 + size));
    if (EVP_DecryptFinal_ex(ctx, plaintext.data() + n, &n) != 1) std::abort();
    benchmark::DoNotOptimize(plaintext.data());
  }
};

void BM_AesGcmSeal_Wrapper(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32), plaintext = crypto::randomBytes(bytesOf(state));
  for (auto _ : state) benchmark::DoNotOptimize(crypto::aesGCMSeal(plaintext, key));
  finish(state);
}

void BM_AesGcmSeal_Raw(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32), plaintext = crypto::randomBytes(bytesOf(state));
  RawSeal raw(key, plaintext);
  for (auto _ : state) raw();
  finish(state);
}

void BM_AesGcmOpen_Wrapper(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32);
  const Bytes envelope = crypto::aesGCMSeal(crypto::randomBytes(bytesOf(state)), key);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::aesGCMOpen(envelope, key));
  finish(state);
}

void BM_AesGcmOpen_Raw(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32);
  const Bytes envelope = crypto::aesGCMSeal(crypto::randomBytes(bytesOf(state)), key);
  RawOpen raw(key, envelope);
  for (auto _ : state) raw();
  finish(state);
}

// --- the wrapper against the bare calls, in one run ---------------------------

// Besides the bare calls into a kept buffer ("raw"), the same calls into a
// buffer made for each call as the wrapper returns one ("raw_fresh", a
// zero-filled vector): what separates the wrapper from "raw" at large sizes
// is that buffer, which the by-value interface must make.
void BM_AesGcmSeal_Ratio(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32), plaintext = crypto::randomBytes(bytesOf(state));
  RawSeal raw(key, plaintext);
  RawSeal fresh(key, plaintext);
  varn::bench::compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(crypto::aesGCMSeal(plaintext, key)); },
      varn::bench::Floor{"raw", [&] { raw(); }}, varn::bench::Floor{"raw_fresh", [&] {
                           fresh.envelope = Bytes(29 + plaintext.size());
                           fresh();
                         }});
}

void BM_AesGcmOpen_Ratio(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32);
  const Bytes envelope = crypto::aesGCMSeal(crypto::randomBytes(bytesOf(state)), key);
  RawOpen raw(key, envelope);
  RawOpen fresh(key, envelope);
  varn::bench::compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(crypto::aesGCMOpen(envelope, key)); },
      varn::bench::Floor{"raw", [&] { raw(); }}, varn::bench::Floor{"raw_fresh", [&] {
                           fresh.plaintext = Bytes(envelope.size() - 29 + 16);
                           fresh();
                         }});
}

// The combined form sealed into the caller's buffer (one the caller keeps
// and reuses, as the frame encoder's), against the bare calls into a kept
// buffer: the wrapper's own cost, without a returned buffer.
void BM_AesGcmSealInto_Ratio(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32), plaintext = crypto::randomBytes(bytesOf(state));
  RawSeal raw(key, plaintext);
  Bytes sealed(crypto::kAesGcmCombinedOverhead + plaintext.size());
  varn::bench::compareWithFloors(
      state, [&] {
        crypto::aesGCMSealCombinedInto(plaintext, key, {}, sealed);
        benchmark::DoNotOptimize(sealed.data());
      },
      varn::bench::Floor{"raw", [&] { raw(); }});
}

// The data-key envelope sealed and opened into buffers the caller keeps,
// against the same bare calls: no result vector to allocate, zero and fault
// in, which is what keeps the returning forms above 1.05 at 256 KiB.
void BM_AesGcmEnvelopeSealInto_Ratio(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32), plaintext = crypto::randomBytes(bytesOf(state));
  RawSeal raw(key, plaintext);
  Bytes envelope(crypto::kDataKeyEnvelopeOverhead + plaintext.size());
  varn::bench::compareWithFloors(
      state, [&] {
        crypto::aesGCMSealInto(plaintext, key, envelope);
        benchmark::DoNotOptimize(envelope.data());
      },
      varn::bench::Floor{"raw", [&] { raw(); }});
}

void BM_AesGcmOpenInto_Ratio(benchmark::State& state) {
  const Bytes key = crypto::randomBytes(32);
  const Bytes envelope = crypto::aesGCMSeal(crypto::randomBytes(bytesOf(state)), key);
  RawOpen raw(key, envelope);
  Bytes plaintext(envelope.size() - crypto::kDataKeyEnvelopeOverhead);
  varn::bench::compareWithFloors(
      state, [&] {
        crypto::aesGCMOpenInto(envelope, key, plaintext);
        benchmark::DoNotOptimize(plaintext.data());
      },
      varn::bench::Floor{"raw", [&] { raw(); }});
}

void ratioSizes(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(256); }

BENCHMARK(BM_AesGcmSeal_Ratio)->Apply(ratioSizes);
BENCHMARK(BM_AesGcmOpen_Ratio)->Apply(ratioSizes);
BENCHMARK(BM_AesGcmSealInto_Ratio)->Apply(ratioSizes);
BENCHMARK(BM_AesGcmEnvelopeSealInto_Ratio)->Apply(ratioSizes);
BENCHMARK(BM_AesGcmOpenInto_Ratio)->Apply(ratioSizes);

BENCHMARK(BM_SecretBoxSeal_Wrapper)->Apply(sizes);
BENCHMARK(BM_SecretBoxSeal_Raw)->Apply(sizes);
BENCHMARK(BM_SecretBoxOpen_Wrapper)->Apply(sizes);
BENCHMARK(BM_SecretBoxOpen_Raw)->Apply(sizes);
BENCHMARK(BM_AesGcmSeal_Wrapper)->Apply(sizes);
BENCHMARK(BM_AesGcmSeal_Raw)->Apply(sizes);
BENCHMARK(BM_AesGcmOpen_Wrapper)->Apply(sizes);
BENCHMARK(BM_AesGcmOpen_Raw)->Apply(sizes);

}  // namespace crypto_bench
