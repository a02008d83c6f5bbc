// The connector's data-plane codec, each as a ratio to a floor measured in the
// same run ("ratio" counter; "floor_ns" is the floor's time per call):
//
//   BM_DecodeDeviceRequest/<kind>   decoding a common device request, against
//                                   support::parseJson of the same bytes: the
//                                   decode should add little to the parse
//   BM_EncodeBatches/<budget>       a 10,000-message upsert split at the history
//                                   (64 KiB) or live (512 KiB) budget, against
//                                   one envelope of the same messages: each
//                                   message is encoded once alone and once in
//                                   its batch, yet small batches encode faster
//                                   per message than one large envelope, so the
//                                   ratio stays between 1 and 2 at both budgets
//                                   (53 and 7 envelopes); a ratio that grows
//                                   with the number of envelopes means
//                                   re-encoding
//   BM_SnapshotBurst                the burst of a 50,000-message snapshot
//                                   (500 threads of 100), against one envelope
//                                   of the same messages
//
//   BM_DecodeGitFacts               a "gitFacts" request, against
//                                   support::parseJson of the same bytes
//   BM_EncodeGitFacts/<branches>    the "gitFactsResponse" of a repository's
//                                   facts at 10, 500 and 5,000 branches,
//                                   against writing the same document from
//                                   its parsed tree: building the tree costs
//                                   about what writing it does, the same at
//                                   every size (a ratio that grows with the
//                                   branches means work that is not linear)
//
//   bench_connector --benchmark_filter=EncodeBatches
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "connector/model/data_plane_changes.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/git_facts_wire.h"
#include "support/json_codec.h"

namespace connector_codec_bench {

namespace connector = varn::connector;
namespace Codec = connector::DataPlaneCodec;
namespace domain = varn::domain;
namespace support = varn::support;
using Clock = std::chrono::steady_clock;

// Nanoseconds per call of `f`: the best of three windows of at least 50 ms
// and 3 calls each, so a busy machine inflates the floor less.
template <class F>
double nanosPerCall(F&& f) {
  double best = 0;
  for (int window = 0; window < 3; ++window) {
    const auto start = Clock::now();
    long calls = 0;
    do {
      f();
      ++calls;
    } while (calls < 3 || Clock::now() - start < std::chrono::milliseconds(50));
    const double nanos =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls);
    if (window == 0 || nanos < best) best = nanos;
  }
  return best;
}

// Runs the benchmark loop and reports its time per iteration against the floor.
template <class F>
void runAgainstFloor(benchmark::State& state, double floorNanos, F&& f) {
  const auto start = Clock::now();
  for (auto _ : state) f();
  const double nanos = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                       static_cast<double>(state.iterations());
  state.counters["floor_ns"] = floorNanos;
  state.counters["ratio"] = nanos / floorNanos;
}

const std::vector<std::string>& requests() {
  static const std::vector<std::string> payloads = {
      R"({"v":1,"eco":"paseo","command":{"case":"sendMessage","agentID":"agent-17","messageID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"Please refactor the parser so that it handles nested blocks, then run the tests and summarise what changed."}})",
      R"({"kind":"threadCatalog","v":1,"eco":"paseo","requestID":"r-1842","read":"force","remainingMs":2500})",
      R"({"kind":"historyPage","v":1,"eco":"happy","requestID":"r-1843","agentID":"agent-17","beforeMessageID":"m-120","beforePosition":{"scope":"epoch-3","value":120},"limit":50})",
      R"({"kind":"timelineHead","v":1,"eco":"paseo","requestID":"r-1844","agentID":"agent-17","snapshotOnly":false,"acceptsCompressedSnapshot":true,"timelineMode":"compact-watch/v1"})",
      R"({"kind":"paneRead","v":1,"eco":"herdr","requestID":"r-1845","paneID":"%12","lines":200})",
      R"({"kind":"threadCreate","v":2,"eco":"paseo","operationID":"op-77","selection":{"mode":"worktree","machineID":"mac","projectID":"/Users/me/src/app","baseRef":"main","newBranchName":"feature/parser","providerID":"claude","modelID":"claude-opus","thinkingOptionID":"high"}})",
  };
  return payloads;
}

void BM_DecodeDeviceRequest(benchmark::State& state) {
  const std::string& payload = requests().at(static_cast<std::size_t>(state.range(0)));
  const support::Bytes bytes(payload.begin(), payload.end());
  const double floor = nanosPerCall([&] { benchmark::DoNotOptimize(support::parseJson(payload)); });
  runAgainstFloor(state, floor, [&] { benchmark::DoNotOptimize(Codec::decodeDeviceRequest(bytes)); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeDeviceRequest)->DenseRange(0, 5)->ArgNames({"kind"});

domain::ChatMessage benchMessage(int index, int threads) {
  domain::ChatMessage m;
  m.id = "message-" + std::to_string(index);
  m.agentID = "agent-" + std::to_string(index % threads);
  m.role = index % 2 == 0 ? domain::MessageRole::user : domain::MessageRole::agent;
  m.turnID = "turn-" + std::to_string(index / 2);
  m.parts = {domain::MessagePart::text("A reply of moderate length that explains one step of the work, number " +
                                       std::to_string(index) + ", with a path /Users/me/src/app/main.cpp.")};
  m.state = domain::MessageState::done;
  m.createdAt = support::Date{736214400.0 + index};
  m.position = domain::TranscriptCoordinate{"epoch-1", index};
  return m;
}

std::vector<domain::ChatMessage> benchMessages(int count, int threads) {
  std::vector<domain::ChatMessage> list;
  list.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) list.push_back(benchMessage(i, threads));
  return list;
}

void BM_EncodeBatches(benchmark::State& state) {
  const auto source = state.range(0) == 0 ? domain::MessageSource::history : domain::MessageSource::live;
  const domain::TolmChange change = domain::change::MessagesUpserted{benchMessages(10000, 50), source};
  const double floor = nanosPerCall([&] { benchmark::DoNotOptimize(Codec::encodeChange(change, connector::Ecosystem::paseo)); });
  std::size_t envelopes = 0;
  runAgainstFloor(state, floor, [&] {
    const auto batches = Codec::encodeBatches(change, connector::Ecosystem::paseo);
    envelopes = batches.size();
    benchmark::DoNotOptimize(batches.data());
  });
  state.counters["envelopes"] = static_cast<double>(envelopes);
}
BENCHMARK(BM_EncodeBatches)->Arg(0)->Arg(1)->ArgNames({"live"})->Unit(benchmark::kMillisecond);

void BM_SnapshotBurst(benchmark::State& state) {
  domain::TolmSnapshot snapshot;
  snapshot.messages = benchMessages(50000, 500);
  const domain::TolmChange all = domain::change::MessagesUpserted{snapshot.messages, domain::MessageSource::history};
  const double floor = nanosPerCall([&] { benchmark::DoNotOptimize(Codec::encodeChange(all, connector::Ecosystem::paseo)); });
  runAgainstFloor(state, floor, [&] {
    benchmark::DoNotOptimize(Codec::snapshotBurst(snapshot, connector::Ecosystem::paseo, true).data());
  });
}
BENCHMARK(BM_SnapshotBurst)->Unit(benchmark::kMillisecond);

void BM_DecodeGitFacts(benchmark::State& state) {
  const support::Bytes bytes = connector::GitFactsWire::encodeUplink(
      connector::Ecosystem::paseo, "machine-4F2A", "/Users/me/src/app", "r-1846", varn::git::GitFactsRead::force, 2500);
  const std::string payload(bytes.begin(), bytes.end());
  const double floor = nanosPerCall([&] { benchmark::DoNotOptimize(support::parseJson(payload)); });
  runAgainstFloor(state, floor, [&] { benchmark::DoNotOptimize(connector::GitFactsWire::decodeUplink(bytes)); });
}
BENCHMARK(BM_DecodeGitFacts);

void BM_EncodeGitFacts(benchmark::State& state) {
  namespace git = varn::git;
  git::GitFactsCases::Git facts;
  facts.currentBranch = "main";
  for (int i = 0; i < state.range(0); ++i) {
    const std::string name = "feature/topic-" + std::to_string(i);
    facts.branches.push_back({"refs/heads/" + name, name, i % 7 == 0 ? std::optional<bool>(true) : std::nullopt,
                              i == 0 ? std::optional<bool>(true) : std::nullopt});
  }
  const git::GitFactsLife life{"7D3F", 4, "paseo:/Users/me/src/app", "entry-9", 12, 13, 2, 150, 29850, "probe",
                               git::GitFactsAuthority::authoritative, false};
  const auto encode = [&] {
    return connector::GitFactsWire::encodeDownlink("r-1846", connector::Ecosystem::paseo, facts, life, 77);
  };
  const support::Bytes encoded = encode();
  const support::Json tree = support::parseJson(std::string(encoded.begin(), encoded.end()));
  const double floor = nanosPerCall([&] { benchmark::DoNotOptimize(support::writeJson(tree)); });
  runAgainstFloor(state, floor, [&] { benchmark::DoNotOptimize(encode()); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_EncodeGitFacts)->Arg(10)->Arg(500)->Arg(5000)->ArgNames({"branches"});

}  // namespace connector_codec_bench
