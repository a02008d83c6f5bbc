// The Happy service bridge's costs, each beside the floor it is read against
// in the same run:
//
//   - translating a 10,000-message session (user messages, turns, agent text,
//     tool calls with file edits) with a fresh transcript translator, against
//     decoding the same 10,000 sealed messages alone: opening each and
//     parsing its document (goal: at most 2x; the
//     translator looks messages and turns up by id, never by a scan);
//   - a full rebuild of 100 sessions from the scripted Happy service, against
//     ten rebuilds of 10 sessions with the same messages each (goal: the cost
//     per message grows at most 1.5x, "x_ten_small").
//
// Each benchmark times its subject and its floor in alternating rounds
// (bench/bench_ratio.h) and reports "x_<floor>", the subject's best time over
// the floor's.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "bridges/happy/bridge/happy_bridge.h"
#include "bridges/happy/bridge/happy_transcript_translator.h"
#include "bridges/happy/client/testing/happy_test_service.h"
#include "domain/host_descriptor.h"
#include "net/https_session.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/json_library.h"
#include "support/task_handle.h"

namespace happy_bridge_bench {

namespace happy = varn::happy;
namespace support = varn::support;
namespace domain = varn::domain;
using support::Json;

// One document of a long session: every fourth message starts a turn, the
// agent answers with text and tool calls, and the turn ends.
Json document(std::int64_t seq) {
  const auto agent = [&](Json ev) { return Json{{"role", "agent"}, {"content", {{"turn", "T" + std::to_string(seq / 8)}, {"ev", ev}}}}; };
  switch (seq % 8) {
    case 0:
      return Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", "please do step " + std::to_string(seq)}}}};
    case 1:
      return agent({{"t", "turn-start"}});
    case 2:
    case 5:
      return agent({{"t", "text"}, {"text", "working on it, part " + std::to_string(seq)}});
    case 3:
      return agent({{"t", "tool-call-start"},
                    {"name", "Edit"},
                    {"args", {{"file_path", "src/a.cpp"}, {"old_string", "x"}, {"new_string", "y"}}}});
    case 4:
      return agent({{"t", "tool-call-end"}, {"name", "Edit"}});
    case 6:
      return agent({{"t", "service"}, {"text", "ran the tests"}});
    default:
      return Json{{"role", "agent"},
                  {"content", {{"turn", "T" + std::to_string(seq / 8)}, {"ev", {{"t", "turn-end"}, {"status", "completed"}}}}},
                  {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}};
  }
}

const happy::SessionEncryption& key() {
  static const happy::SessionEncryption encryption = happy::SessionEncryption::legacy(support::Bytes(32, 7));
  return encryption;
}

void BM_TranslateTenThousandMessages(benchmark::State& state) {
  constexpr std::int64_t kMessages = 10'000;
  std::vector<support::Bytes> sealed;
  std::vector<happy::HappyEnvelope> envelopes;
  for (std::int64_t seq = 1; seq <= kMessages; ++seq) {
    const support::Bytes payload = support::toBytes(support::writeJson(document(seq)));
    sealed.push_back(key().seal(payload));
    const support::Date at{static_cast<double>(seq)};
    envelopes.push_back(happy::HappyEnvelope{"m" + std::to_string(seq), seq, at, at, payload});
  }
  std::size_t messages = 0;
  varn::bench::compareWithFloors(
      state,
      [&] {
        happy::HappyTranscriptTranslator translator("session-1", "host-1");
        for (const happy::HappyEnvelope& envelope : envelopes) {
          benchmark::DoNotOptimize(translator.feed(envelope, domain::AttentionFactOrigin::history));
        }
        messages = translator.messages().size();
      },
      varn::bench::Floor{"decode", [&] {
                           for (const support::Bytes& box : sealed) {
                             const support::Bytes plain = key().open(box);
                             benchmark::DoNotOptimize(support::parseJson(support::toString(plain)));
                           }
                         }});
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_TranslateTenThousandMessages)->Iterations(1)->Unit(benchmark::kMillisecond);

// The scripted service with `sessions` sessions of `perSession` messages, and
// a bridge over it.
struct Service {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{0}, support::Instant{});
  happy::testing::HappyTestService service{ioc};
  std::shared_ptr<varn::net::HTTPSession> session;
  std::shared_ptr<happy::HappyBridge> bridge;

  Service(int sessions, int perSession) {
    varn::net::HTTPSessionConfiguration config;
    config.trust = service.trust();
    config.clock = clock;
    session = varn::net::HTTPSession::make(ioc.get_executor(), config);
    const support::Bytes secret(32, 7);
    auto client = happy::HappyClient::make(service.origin(), secret, std::nullopt, session, clock);
    domain::HostDescriptor descriptor{"host", "Happy",
                                      domain::PairingPayload{domain::pairing::HappySecret{support::base64Encode(secret)}}, true};
    happy::HappyBridge::Options options;
    options.socket = happy::HappySocket::Options{service.trust(), clock};
    options.clock = clock;
    bridge = happy::HappyBridge::make(ioc.get_executor(), descriptor, client, std::nullopt, nullptr, options);
    const happy::SessionEncryption encryption = happy::SessionEncryption::legacy(secret);
    const auto seal = [&](const Json& json) {
      return support::base64Encode(encryption.seal(support::asBytes(support::writeJson(json))));
    };
    for (int s = 0; s < sessions; ++s) {
      const std::string id = "s" + std::to_string(s);
      service.addSession(Json{{"id", id}, {"seq", 0}, {"active", true}, {"createdAt", 1}, {"updatedAt", 2},
                              {"metadata", seal({{"title", id}, {"path", "/p/" + id}})}});
      for (int m = 1; m <= perSession; ++m) {
        service.addMessage(id, Json{{"id", id + "-m" + std::to_string(m)},
                                    {"seq", m},
                                    {"createdAt", 1000 + m},
                                    {"content", {{"c", seal(document(m))}}}});
      }
    }
    run([this]() -> support::Task<void> { co_await bridge->client()->authenticate(); });
  }

  ~Service() {
    bridge.reset();
    session.reset();
    service.closeSockets();
    for (int i = 0; i < 100; ++i) {
      ioc.restart();
      if (ioc.poll() == 0) break;
    }
  }

  template <class F>
  void run(F make) {
    auto handle = support::spawn(ioc.get_executor(), make);
    while (!handle.isDone()) {
      ioc.restart();
      ioc.run_one();
    }
  }
  void rebuild() {
    run([this]() -> support::Task<void> { benchmark::DoNotOptimize(co_await bridge->bootstrap()); });
  }
};

void BM_RebuildHundredSessions(benchmark::State& state) {
  constexpr int kPerSession = 40;
  Service large(100, kPerSession);
  Service small(10, kPerSession);
  varn::bench::compareWithFloors(state, [&] { large.rebuild(); },
                                 varn::bench::Floor{"ten_small", [&] {
                                                      for (int i = 0; i < 10; ++i) small.rebuild();
                                                    }});
}
BENCHMARK(BM_RebuildHundredSessions)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace happy_bridge_bench
