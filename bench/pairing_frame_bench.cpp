// Relay frames per second: header encoding alone, sealing a payload for the
// agent-model lane and framing it (in two allocations, and in one with
// sealFrame), and decoding a frame and opening its payload, for 4 KiB and 256 KiB payloads. items_per_second is frames per
// second; bytes_per_second counts payload bytes.
//
//   bench_pairing_frame --benchmark_filter=Frame
//
// The *_Ratio benchmarks compare each sealing path with a raw AES-256-GCM
// seal of the same bytes (the bare OpenSSL calls on a kept context, the same
// nonce source, into a buffer the caller keeps) in one run, and report x_raw,
// the path's time over the raw seal's (bench/bench_ratio.h).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <variant>

#include "bench/bench_ratio.h"

#include "crypto/random_bytes.h"
#include "pairing/agent_model_lane_wire.h"
#include "pairing/relay_frame.h"

namespace pairing_frame_bench {

namespace pairing = varn::pairing;
namespace Lane = pairing::AgentModelLaneWire;
using varn::support::Bytes;

void sizes(benchmark::internal::Benchmark* b) { b->Arg(4 * 1024)->Arg(256 * 1024); }

void finish(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

pairing::RelayFrameHeader header(std::uint32_t seq) {
  return pairing::RelayFrameHeader{1, pairing::RelayFrameType::data, varn::support::Uuid::random(), seq};
}

Bytes laneKey() {
  return Lane::key(varn::crypto::randomBytes(32), varn::support::Uuid::random(), varn::support::Uuid::random());
}

void BM_FrameEncode(benchmark::State& state) {
  const Bytes payload = varn::crypto::randomBytes(static_cast<std::size_t>(state.range(0)));
  pairing::RelayFrameHeader h = header(0);
  for (auto _ : state) {
    ++h.seq;
    benchmark::DoNotOptimize(pairing::RelayFrame::encode(h, payload));
  }
  finish(state);
}

void BM_FrameSealAndEncode(benchmark::State& state) {
  const Bytes payload = varn::crypto::randomBytes(static_cast<std::size_t>(state.range(0)));
  const Bytes key = laneKey();
  pairing::RelayFrameHeader h = header(0);
  for (auto _ : state) {
    ++h.seq;
    const Bytes sealed = Lane::seal(payload, h, Lane::Direction::response, key);
    benchmark::DoNotOptimize(pairing::RelayFrame::encode(h, sealed));
  }
  finish(state);
}

// The same in one allocation: the frame is built around the sealed payload.
void BM_FrameSealFrame(benchmark::State& state) {
  const Bytes payload = varn::crypto::randomBytes(static_cast<std::size_t>(state.range(0)));
  const Bytes key = laneKey();
  pairing::RelayFrameHeader h = header(0);
  for (auto _ : state) {
    ++h.seq;
    benchmark::DoNotOptimize(Lane::sealFrame(payload, h, Lane::Direction::response, key));
  }
  finish(state);
}

void BM_FrameDecodeAndOpen(benchmark::State& state) {
  const Bytes payload = varn::crypto::randomBytes(static_cast<std::size_t>(state.range(0)));
  const Bytes key = laneKey();
  const pairing::RelayFrameHeader h = header(7);
  const Bytes frame = pairing::RelayFrame::encode(h, Lane::seal(payload, h, Lane::Direction::request, key));
  for (auto _ : state) {
    const auto decoded = pairing::RelayFrame::decodeView(frame);
    const auto& view = std::get<pairing::RelayFrameView>(decoded);
    benchmark::DoNotOptimize(Lane::open(view.payload, view.header, Lane::Direction::request, key));
  }
  finish(state);
}

// A raw AES-256-GCM seal: nonce, additional data, ciphertext and tag into a
// buffer kept between calls.
class RawSeal {
 public:
  RawSeal(const Bytes& key, const Bytes& plaintext) : key_(key), plaintext_(plaintext), box_(plaintext.size() + 28) {}
  RawSeal(const RawSeal&) = delete;
  RawSeal& operator=(const RawSeal&) = delete;
  ~RawSeal() { EVP_CIPHER_CTX_free(ctx_); }

  void operator()(const std::uint8_t* associated, std::size_t associatedBytes) {
    int n = 0;
    randombytes_buf(box_.data(), 12);
    EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, key_.data(), box_.data());
    EVP_EncryptUpdate(ctx_, nullptr, &n, associated, static_cast<int>(associatedBytes));
    EVP_EncryptUpdate(ctx_, box_.data() + 12, &n, plaintext_.data(), static_cast<int>(plaintext_.size()));
    EVP_EncryptFinal_ex(ctx_, box_.data() + 12 + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, box_.data() + 12 + plaintext_.size());
    benchmark::DoNotOptimize(box_.data());
  }

 private:
  const Bytes& key_;
  const Bytes& plaintext_;
  Bytes box_;
  EVP_CIPHER_CTX* ctx_ = EVP_CIPHER_CTX_new();
};

template <class Path>
void compareWithRawSeal(benchmark::State& state, Path path) {
  const Bytes payload = varn::crypto::randomBytes(static_cast<std::size_t>(state.range(0)));
  const Bytes key = laneKey();
  pairing::RelayFrameHeader h = header(0);
  RawSeal raw(key, payload);
  const Bytes associated = Lane::associatedData(h, Lane::Direction::response);
  varn::bench::compareWithFloors(
      state,
      [&] {
        ++h.seq;
        path(payload, h, key);
      },
      varn::bench::Floor{"raw", [&] { raw(associated.data(), associated.size()); }});
}

void BM_FrameSealAndEncode_Ratio(benchmark::State& state) {
  compareWithRawSeal(state, [](const Bytes& payload, const pairing::RelayFrameHeader& h, const Bytes& key) {
    benchmark::DoNotOptimize(pairing::RelayFrame::encode(h, Lane::seal(payload, h, Lane::Direction::response, key)));
  });
}

void BM_FrameSealFrame_Ratio(benchmark::State& state) {
  compareWithRawSeal(state, [](const Bytes& payload, const pairing::RelayFrameHeader& h, const Bytes& key) {
    benchmark::DoNotOptimize(Lane::sealFrame(payload, h, Lane::Direction::response, key));
  });
}

// The frame built in a buffer the caller keeps from frame to frame.
void BM_FrameSealFrameInto_Ratio(benchmark::State& state) {
  Bytes frame;
  compareWithRawSeal(state, [&](const Bytes& payload, const pairing::RelayFrameHeader& h, const Bytes& key) {
    Lane::sealFrameInto(payload, h, Lane::Direction::response, key, frame);
    benchmark::DoNotOptimize(frame.data());
  });
}

BENCHMARK(BM_FrameSealAndEncode_Ratio)->Apply(sizes);
BENCHMARK(BM_FrameSealFrameInto_Ratio)->Apply(sizes);
BENCHMARK(BM_FrameSealFrame_Ratio)->Apply(sizes);

BENCHMARK(BM_FrameEncode)->Apply(sizes);
BENCHMARK(BM_FrameSealAndEncode)->Apply(sizes);
BENCHMARK(BM_FrameSealFrame)->Apply(sizes);
BENCHMARK(BM_FrameDecodeAndOpen)->Apply(sizes);

}  // namespace pairing_frame_bench
