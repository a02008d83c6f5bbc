// The relay client's costs, each beside the floor it is read against in the
// same run:
//
//   - a sealed read round trip through the test relay (a device's read, the
//     connector's claim, open, seal and publish) against a bare HTTPS request
//     to the same relay on the same kind of session;
//   - sealing and opening one message with a channel cipher against bare
//     AES-256-GCM of the same bytes (the cipher's key and context are made
//     once, as a caller makes them once per operation);
//   - parsing a timeline's event stream fed in chunks, byte semantics kept,
//     against base64-decoding the same payload bytes.
//
// Each benchmark times its subject and its floor in alternating rounds
// (bench/bench_ratio.h) and reports "x_<floor>", the subject's best time over
// the floor's: the client's overhead, steady under load.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <boost/asio/io_context.hpp>

#include "bench/bench_ratio.h"
#include "crypto/random_bytes.h"
#include "net/https_session.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_read_channel.h"
#include "relay/relay_timeline_frames.h"
#include "relay/testing/test_relay.h"
#include "support/base64.h"
#include "support/task_handle.h"

namespace relay_bench {

using varn::support::Bytes;
using varn::support::Task;
using varn::support::Uuid;
namespace relay = varn::relay;
namespace net = varn::net;

// --- round trips through the test relay ---------------------------------------------

struct RelayFixture {
  relay::testing::TestRelay server;
  boost::asio::io_context ioc;
  std::shared_ptr<relay::RelaySessions> sessions = std::make_shared<relay::RelaySessions>(
      relay::RelayHTTPEnvironment{ioc.get_executor(), nullptr, server.trust()});

  // Runs `task` to its end on this thread.
  template <class T>
  void run(Task<T> task) {
    bool done = false;
    varn::support::spawn(ioc.get_executor(), [&]() -> Task<void> {
      co_await std::move(task);
      done = true;
    });
    while (!done) {
      ioc.restart();
      ioc.run_one();
    }
  }
};

void BM_RelaySealedReadRoundTrip(benchmark::State& state) {
  RelayFixture fixture;
  const Bytes sessionKey = varn::crypto::randomBytes(32);
  const relay::RelayReadCipher cipher(sessionKey, "conn", "dev", "fp", relay::RelayReadLane::provider);
  const relay::RelayReadChannel channel(fixture.sessions, fixture.server.origin(), "conn",
                                        relay::RelayReadLane::provider);
  const Bytes request = varn::crypto::randomBytes(512);
  const Bytes reply = varn::crypto::randomBytes(4096);
  // The connector serves reads until the benchmark ends.
  bool serving = true;
  varn::support::spawn(fixture.ioc.get_executor(), [&]() -> Task<void> {
    const Uuid consumer = Uuid::random();
    while (serving) {
      auto claim = co_await channel.claim(consumer, "kiv-token", false, std::nullopt);
      if (!claim) continue;
      const Bytes plain = cipher.open(claim->ciphertext, claim->operation, relay::RelayReadCipher::Direction::request);
      benchmark::DoNotOptimize(plain.data());
      Bytes sealed = cipher.seal(reply, claim->operation, relay::RelayReadCipher::Direction::reply);
      co_await channel.publish(std::move(sealed), *claim, "kiv-token", std::nullopt);
    }
  });
  const auto bare = fixture.sessions->makeSession({});
  varn::bench::compareWithFloors(
      state,
      [&] {
        const Uuid operation = Uuid::random();
        Bytes sealed = cipher.seal(request, operation, relay::RelayReadCipher::Direction::request);
        fixture.run([&]() -> Task<void> {
          const Bytes answer = co_await channel.read("dev", "fp", "device-token", operation, sealed, 10.0);
          benchmark::DoNotOptimize(cipher.open(answer, operation, relay::RelayReadCipher::Direction::reply));
        }());
      },
      varn::bench::Floor{"bare_https", [&] {
                           fixture.run([&]() -> Task<void> {
                             net::HTTPRequest get{.method = "GET",
                                                  .url = fixture.server.origin() + "/pairing/v1/conn/device/dev"};
                             get.headers.add("Authorization", "Bearer token");
                             const net::HTTPResponse response = co_await bare->load(std::move(get), 1024);
                             benchmark::DoNotOptimize(response.head.status);
                           }());
                         }});
  serving = false;
  fixture.sessions->cancelAll();
  bare->cancelAll();
  fixture.ioc.restart();
  fixture.ioc.run_for(std::chrono::seconds(3));
}

// --- seal and open per message ------------------------------------------------------------

// Bare AES-256-GCM with authenticated data of the cipher's length: seal, then
// open and check the tag, into buffers made once.
struct RawAesGcm {
  explicit RawAesGcm(std::size_t size)
      : key(varn::crypto::randomBytes(32)),
        plaintext(varn::crypto::randomBytes(size)),
        sealed(28 + size),
        opened(size),
        ctx(EVP_CIPHER_CTX_new()) {}
  ~RawAesGcm() { EVP_CIPHER_CTX_free(ctx); }
  RawAesGcm(const RawAesGcm&) = delete;
  RawAesGcm& operator=(const RawAesGcm&) = delete;

  void sealOpen() {
    const auto* aadBytes = reinterpret_cast<const unsigned char*>(aad.data());
    int n = 0;
    const Bytes nonce = varn::crypto::randomBytes(12);
    std::copy(nonce.begin(), nonce.end(), sealed.begin());
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data());
    EVP_EncryptUpdate(ctx, nullptr, &n, aadBytes, static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, sealed.data() + 12, &n, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, sealed.data() + 12 + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + 12 + plaintext.size());
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data());
    EVP_DecryptUpdate(ctx, nullptr, &n, aadBytes, static_cast<int>(aad.size()));
    EVP_DecryptUpdate(ctx, opened.data(), &n, sealed.data() + 12, static_cast<int>(plaintext.size()));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + 12 + plaintext.size());
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(ctx, opened.data() + n, &n));
  }

  const Bytes key, plaintext;
  const std::string aad = std::string(120, 'a');
  Bytes sealed, opened;
  EVP_CIPHER_CTX* ctx;
};

void BM_RelayCipherSealOpen(benchmark::State& state) {
  const relay::RelayOperationCipher cipher(varn::crypto::randomBytes(32), "conn", "dev", "fp", Uuid::random());
  const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024;
  const Bytes plaintext = varn::crypto::randomBytes(size);
  RawAesGcm raw(size);
  std::uint32_t sequence = 0;
  varn::bench::compareWithFloors(
      state,
      [&] {
        const Bytes sealed = cipher.sealEvent(plaintext, sequence % 128, false);
        benchmark::DoNotOptimize(cipher.openEvent(sealed, sequence % 128, false));
        ++sequence;
      },
      varn::bench::Floor{"aes_gcm_raw", [&] { raw.sealOpen(); }});
}

// --- the timeline's event stream ----------------------------------------------------------

// A feed of records of about `size` sealed bytes each, and the base64 of
// their bytes alone.
struct Feed {
  std::string text;
  std::vector<std::string> payloads;
};

Feed feedOf(std::size_t recordBytes, std::size_t records) {
  Feed feed;
  for (std::size_t i = 1; i <= records; ++i) {
    const std::string data = varn::support::base64Encode(varn::crypto::randomBytes(recordBytes));
    feed.text += "id: " + std::to_string(i) + "\ndata: " + data + "\n\n";
    feed.payloads.push_back(data);
  }
  return feed;
}

void BM_TimelineEventStreamChunks(benchmark::State& state) {
  const Feed feed = feedOf(static_cast<std::size_t>(state.range(0)) * 1024, 16);
  const std::size_t chunk = 1024;
  varn::bench::compareWithFloors(
      state,
      [&] {
        relay::TimelineEventFrame frame;
        std::size_t records = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(feed.text.data());
        for (std::size_t offset = 0; offset < feed.text.size(); offset += chunk) {
          const std::size_t length = std::min(chunk, feed.text.size() - offset);
          records += frame.append(varn::support::ByteView(bytes + offset, length)).size();
        }
        benchmark::DoNotOptimize(records);
      },
      varn::bench::Floor{"base64", [&] {
                           for (const auto& payload : feed.payloads) {
                             benchmark::DoNotOptimize(varn::support::base64Decode(payload));
                           }
                         }});
}

BENCHMARK(BM_RelaySealedReadRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_RelayCipherSealOpen)->Arg(1)->Arg(16)->Arg(64);
BENCHMARK(BM_TimelineEventStreamChunks)->Arg(1)->Arg(64);

}  // namespace relay_bench
