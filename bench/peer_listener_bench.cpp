// The Kiv request server against floors measured in the same run
// (bench_ratio.h), over a direct peer link on loopback with the phone-side
// client (peer-client/) on the other end:
//
//   - ChunkedReply: a reply of exactly 1 MiB read as 32 frames of 32,768
//     bytes, the phone's grant looked up before each, against the same bytes
//     (the same catalog, encoded the same way) in one unary reply: x_one_reply
//     (the goal: at most 1.3); and against the same 32 frames sent after one
//     grant check (a workspace read): x_same_frames_one_check, what the
//     checks themselves cost;
//   - ImageDownload: an archived picture of about 450 KB read window by window
//     (65,536 bytes in 16,384-byte frames, the grant checked before each
//     frame, the digest at the end), and ImageUpload: the same picture
//     uploaded into staging with its acknowledgements, both against the same
//     bytes sent through one duplex of the peer transport itself and
//     acknowledged by its end (x_transport_duplex; MBps and the floor's
//     MBps beside it);
//   - PreviewPrepare: the preview of a 16,000 x 4,000 PNG and of a 12 MP HEIC
//     (4,000 x 3,000) at 512 pixels, against libvips decoding the same image
//     completely (x_full_decode), and PreviewPeakMemory: the process's peak
//     resident memory above its level before, for one render and for four
//     at once on four threads (x_one_render).
//
// The Mac's session is the product's (KivPairingSession::listen) with the
// listener's handlers over the tests' engine and its grant in the approval
// store of the tests' rig; nothing on the link is stubbed. Everything but
// the relay and the peer library's runtime runs on this thread.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <thread>

#include "bench_ratio.h"
#include "crypto/key_agreement.h"
#include "history-images/history_thumbnail.h"
#include "history-images/image_archive.h"
#include "history-images/image_codec.h"
#include "history-images/image_staging.h"
#include "history-images/testing/test_images.h"
#include "peer-bindings/irpc_client.h"
#include "peer-bindings/irpc_server.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-client/projects_client.h"
#include "peer-listener/testing/fake_peer_engine.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/chunked_read.h"
#include "peer-protocol/message_json_impl.h"
#include "peer_bench_setup.h"

namespace peer_listener_bench {

using namespace std::chrono_literals;
using namespace varn;
using peer_bench_setup::PeerSetup;
using peer_bench_setup::run;
using peer_bench_setup::runVoid;
using support::Bytes;
using support::Task;

constexpr std::size_t kChunkedBytes = 1'048'576;

// A skills catalog whose reply, as the server encodes it, is exactly 1 MiB.
peer_protocol::SkillCatalogReply catalogOfOneMiB(const support::Uuid& attemptID) {
  const auto item = [](std::size_t i) {
    return peer_protocol::SkillCatalogReply::Item{"skill-" + std::to_string(i), std::string(200, 's'),
                                                  "/skills/" + std::to_string(i), "h", false};
  };
  peer_protocol::SkillCatalogReply reply{attemptID, {}};
  const auto size = [&] { return peer_protocol::encodeMessageBytes(reply, peer_protocol::Slashes::escaped).size(); };
  const std::size_t empty = size();
  reply.items.push_back(item(1'000));
  const std::size_t each = size() - empty + 1;  // with its comma
  reply.items.clear();
  for (std::size_t i = 0; i < (kChunkedBytes - empty) / each; ++i) reply.items.push_back(item(i));
  while (size() > kChunkedBytes) reply.items.pop_back();
  reply.items.back().summary += std::string(kChunkedBytes - size(), 's');
  if (size() != kChunkedBytes) throw std::runtime_error("the catalog is not 1 MiB");
  return reply;
}

// The Mac's session listening on a direct link, a paired phone's client on
// the other end, and the raw transport (its own server and client) for the
// floor; one io_context for all.
struct KivLink {
  PeerSetup transport{varn::peer_transport::PathMode::directOnly};
  boost::asio::io_context& io = transport.io;
  peer_listener::testing::SessionRig rig{io};
  peer_bindings::testing::TempDir dir;
  peer_listener::KivPairingSession session = rig.makeSession();
  std::shared_ptr<history_images::IrohImageArchive> archive =
      std::make_shared<history_images::IrohImageArchive>(dir.path() / "HistoryImages");
  peer_listener::testing::Identity phone;
  const support::Uuid attemptID = support::Uuid::random();
  const peer_protocol::SkillCatalogReply catalog = catalogOfOneMiB(attemptID);
  std::shared_ptr<peer_listener::testing::FakePeerEngine> engine =
      std::make_shared<peer_listener::testing::FakePeerEngine>();
  peer_bindings::IRPCServer server;
  std::shared_ptr<peer_bindings::IRPCClient> irpc;
  std::unique_ptr<peer_client::ProjectsClient> client;

  KivLink() {
    rig.store->write(phone.id, "claim-1");
    // The skills the catalog lists; the same catalog's bytes as a composer
    // setting's answer (one reply) and as a workspace read's frames.
    for (const auto& item : catalog.items) {
      domain::HostSkillEntry entry;
      entry.name = item.name;
      entry.summary = item.summary;
      entry.path = item.path;
      entry.bodyHash = item.bodyHash;
      engine->skillEntries.push_back(std::move(entry));
    }
    const Bytes encoded = peer_protocol::encodeMessageBytes(catalog, peer_protocol::Slashes::escaped);
    engine->composerReply = encoded;
    engine->workspaceChunks = peer_protocol::replySlices(encoded, peer_protocol::kReplySliceBytes);
    server = run(io, session.listen(rig.mac.secret, transport.relay->url(), rig.handlers(engine, archive)));
    const std::string direct = peer_bindings::testing::loopbackOf(run(io, server.addresses()));
    irpc = std::make_shared<peer_bindings::IRPCClient>(
        io.get_executor(), peer_bindings::IRPCConfiguration{phone.secret, {rig.mac.id, transport.relay->url(), {direct}},
                                                            peer_bindings::IrohPathMode::directOnly});
    client = std::make_unique<peer_client::ProjectsClient>(irpc, std::string("claim-1"),
                                                           peer_client::ProjectsClientServices{rig.clock, nullptr, nullptr});
  }
  ~KivLink() {
    runVoid(io, irpc->close());
    runVoid(io, server.close());
    for (int i = 0; i < 100; ++i) {
      io.restart();
      io.poll();
    }
  }

  // The floor of a transfer: `bytes` through one duplex of the peer
  // transport in frames of its largest payload, until the server's end has
  // read them all and finished its direction.
  void transportDuplex(const Bytes& bytes) {
    const auto duplex = run(io, transport.connection->duplex({}, 30'000));
    runVoid(io, [&]() -> Task<void> {
      for (std::size_t at = 0; at < bytes.size(); at += varn::peer_transport::kMaxDuplexPayloadBytes) {
        Bytes frame(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(
                                        std::min(bytes.size(), at + varn::peer_transport::kMaxDuplexPayloadBytes)));
        co_await duplex->send(std::move(frame), 30'000);
      }
      co_await duplex->finishSending();
      const auto end = co_await duplex->next(30'000);
      if (end) throw std::runtime_error("the sink answered");
    }());
  }
};

// A picture of about 450 KB that compresses badly (noise).
Bytes picture() {
  Bytes png = history_images::testing::makePng({560, 560, history_images::testing::Fill::noise});
  if (png.size() > 524'288) throw std::runtime_error("the picture is over the archive's limit");
  return png;
}

void BM_KivChunkedReply(benchmark::State& state) {
  KivLink link;
  const Bytes skills = peer_protocol::encodeMessageBytes(peer_protocol::SkillCatalogRequest(std::nullopt, link.attemptID));
  const Bytes setting = peer_protocol::encodeMessageBytes(peer_protocol::ComposerOptionsRPC(
      peer_protocol::ComposerOption::approvalMode, support::toBytes("{}"), false));
  if (run(link.io, link.client->readChunks(skills, kChunkedBytes, 15s)).size() != kChunkedBytes ||
      run(link.io, link.irpc->call(setting, 30'000)).bytes.size() != kChunkedBytes) {
    throw std::runtime_error("the replies are not 1 MiB");
  }
  const Bytes files = peer_protocol::encodeMessageBytes(
      peer_protocol::WorkspaceFilesReadRPC(link.attemptID, "agent", std::nullopt, false));
  if (run(link.io, link.client->readChunks(files, kChunkedBytes, 15s)).size() != kChunkedBytes) {
    throw std::runtime_error("the frames are not 1 MiB");
  }
  bench::compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(run(link.io, link.client->readChunks(skills, kChunkedBytes, 15s))); },
      bench::Floor{"one_reply", [&] { benchmark::DoNotOptimize(run(link.io, link.irpc->call(setting, 30'000))); }},
      bench::Floor{"same_frames_one_check",
                   [&] { benchmark::DoNotOptimize(run(link.io, link.client->readChunks(files, kChunkedBytes, 15s))); }});
  state.counters["frames"] = static_cast<double>(kChunkedBytes / peer_protocol::kReplySliceBytes);
}
BENCHMARK(BM_KivChunkedReply)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Throughput counters of a transfer of `bytes` whose best time is `seconds`.
void reportThroughput(benchmark::State& state, std::size_t bytes, double seconds) {
  state.counters["MBps"] = static_cast<double>(bytes) / seconds / 1e6;
  state.counters["transport_duplex_MBps"] =
      static_cast<double>(bytes) / (state.counters["transport_duplex_ns"] / 1e9) / 1e6;
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_KivImageDownload(benchmark::State& state) {
  KivLink link;
  const Bytes image = picture();
  std::vector<history_images::IrohUploadedImage> saved{{"d1", "image/png", image}};
  runVoid(link.io, link.archive->save("agent", "m-download", std::move(saved)));
  const auto reference = run(link.io, link.archive->references("agent", "m-download")).at(0);
  const auto download = [&] {
    return run(link.io, link.client->downloadImage(
                            peer_protocol::AttachmentDownloadRPC(reference, support::Uuid::random(), 0), {}, {}, {}));
  };
  if (download() != image) throw std::runtime_error("the download is not the picture");
  const double best = bench::compareWithFloors(state, [&] { benchmark::DoNotOptimize(download()); },
                                               bench::Floor{"transport_duplex", [&] { link.transportDuplex(image); }});
  reportThroughput(state, image.size(), best);
}
BENCHMARK(BM_KivImageDownload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_KivImageUpload(benchmark::State& state) {
  KivLink link;
  const Bytes image = picture();
  const auto digest = crypto::sha256(image);
  std::size_t uploads = 0;
  const auto upload = [&] {
    const std::string n = std::to_string(uploads++);
    const peer_protocol::AttachmentUploadRPC request("agent", "m-" + n, {"u" + n, digest}, "image/png",
                                                     static_cast<std::int64_t>(image.size()), support::Uuid::random());
    runVoid(link.io, link.client->uploadImage(request, image, {}));
    // Its lease ends: the staging area never fills up.
    link.rig.clock->advance(121s);
  };
  upload();
  if (run(link.io, link.session.images()->entryCount()) > 1) throw std::runtime_error("staging keeps its leases");
  const double best = bench::compareWithFloors(state, upload, bench::Floor{"transport_duplex", [&] { link.transportDuplex(image); }});
  reportThroughput(state, image.size(), best);
}
BENCHMARK(BM_KivImageUpload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- previews ---

const Bytes& previewSource(int which) {
  static const Bytes png = history_images::testing::makePng({16'000, 4'000, history_images::testing::Fill::gradient});
  static const Bytes heic = history_images::testing::makeHeic({4'000, 3'000, history_images::testing::Fill::gradient});
  return which == 0 ? png : heic;
}

void BM_PreviewPrepare(benchmark::State& state, int which) {
  const Bytes& image = previewSource(which);
  support::ManualClock clock;
  bench::compareWithFloors(
      state, [&] { benchmark::DoNotOptimize(history_images::IrohHistoryThumbnail::prepare(image, 512, clock)); },
      bench::Floor{"full_decode", [&] { benchmark::DoNotOptimize(history_images::image_codec::decodesCompletely(image)); }});
  state.counters["source_bytes"] = static_cast<double>(image.size());
}
BENCHMARK_CAPTURE(BM_PreviewPrepare, png_16000x4000, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PreviewPrepare, heic_12mp, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A field of /proc/self/status, in KiB.
double statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  throw std::runtime_error("no " + field + " in /proc/self/status");
}

// The peak resident memory above the level before, in MiB, of `renders`
// previews made at once on threads of their own (glibc's allocator).
double peakMiB(const Bytes& image, int renders) {
  // Freed memory goes back to the system first, so that a render's memory
  // is new memory and not what an earlier render left in the allocator.
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again at the current level
  const double before = statusKiB("VmRSS");
  std::vector<std::thread> threads;
  for (int i = 0; i < renders; ++i) {
    threads.emplace_back([&image] {
      support::ManualClock clock;
      benchmark::DoNotOptimize(history_images::IrohHistoryThumbnail::prepare(image, 512, clock));
    });
  }
  for (auto& thread : threads) thread.join();
  return (statusKiB("VmHWM") - before) / 1024.0;
}

void BM_PreviewPeakMemory(benchmark::State& state, int which) {
  const Bytes& image = previewSource(which);
  peakMiB(image, 1);  // libvips' own start-up memory is not the render's
  double one = 0;
  double four = 0;
  for (auto _ : state) {
    one = std::max(one, peakMiB(image, 1));
    four = std::max(four, peakMiB(image, 4));
  }
  state.counters["one_render_MiB"] = one;
  state.counters["four_renders_MiB"] = four;
  state.counters["x_one_render"] = four / std::max(one, 1e-9);
}
BENCHMARK_CAPTURE(BM_PreviewPeakMemory, png_16000x4000, 0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_PreviewPeakMemory, heic_12mp, 1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace peer_listener_bench
