// Pairing, key stores and push extraction, each beside a floor measured in
// the same run (bench/bench_ratio.h):
//
//   BM_HelloToAck        a known device's hello on the engine's real road (the
//                        LAN hub, frame ingress, scheduling, the production
//                        device pairing, a memory key store) until its
//                        "hello_ack" arrives, against the floor of the work no
//                        hello can skip: the X25519 agreement, HKDF and one
//                        AES-GCM seal.
//   BM_FileKeyStoreWrite one pending-nonce write of the file key store (a
//                        temporary file, fsync, rename, the folder's fsync),
//                        against a bare write, fsync and rename of the same
//                        bytes in the same folder.
//   BM_PushExtraction    the push events of one permission change with two
//                        requests, against decoding that change from JSON.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "bench/bench_ratio.h"
#include "connector/handlers/pairing_faces.h"
#include "connector/ingress/tests/ingress_road.h"
#include "connector/keys/file_device_key_store.h"
#include "connector/keys/in_memory_device_key_store.h"
#include "connector/push/push_events.h"
#include "connector/scheduling/hello_serializer.h"
#include "connector/transport/session_crypto.h"
#include "crypto/key_agreement.h"
#include "domain/host_descriptor.h"
#include "domain/tolm_change.h"
#include "pairing/pairing_crypto.h"
#include "support/base64.h"
#include "support/json_codec.h"

namespace connector_pairing_bench {

using namespace varn;
using namespace varn::connector;
using namespace ingress_road;
using bench::compareWithFloors;
using bench::Floor;

void BM_HelloToAck(benchmark::State& state) {
  auto keys = std::make_shared<InMemoryDeviceKeyStore>();
  IngressRoad road([keys](Harness::Options& options) {
    options.pairing = pairingMaker(options.slots);
    options.keyStore = keys;
  });
  road.start();
  const crypto::X25519KeyPair phone = crypto::x25519GenerateKeyPair();
  const support::Bytes nonce(32, 7);
  keys->upsert(DeviceRecord(phone.publicKey, "Phone", support::Date{}));
  keys->storePairingNonce(DeviceRecord::fingerprint(phone.publicKey), nonce);
  Device& device = road.road.addStranger();
  const std::string hello = R"({"publicKey":")" + support::base64Encode(phone.publicKey) + R"(","deviceName":"Phone"})";
  const support::Bytes connectorKey = keys->connectorPrivateKey();
  const support::Bytes ack(160, 'a');
  compareWithFloors(
      state,
      [&] {
        const std::size_t before = device.controlTexts().size();
        road.sendControl(device, hello);
        road.road.waitUntil([&] {
          return device.controlTexts().size() > before && !road.core().helloSerializer().isHeld();
        });
      },
      Floor{"agreeSeal", [&] {
              const support::Bytes key = pairing::PairingCrypto::connectorSessionKey(connectorKey, phone.publicKey, nonce);
              benchmark::DoNotOptimize(SessionCrypto::seal(ack, key));
            }});
}
BENCHMARK(BM_HelloToAck)->Iterations(40);

void BM_FileKeyStoreWrite(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "varn-keys-bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string dir = pattern;
  FileDeviceKeyStore store(dir, nullptr);
  const support::Bytes nonce(32, 5);
  const std::string text = support::base64Encode(nonce);
  store.setPendingPairingNonce(nonce);
  const std::string bare = dir + "/bare";
  const std::string temporary = dir + "/.bare-tmp";
  compareWithFloors(state, [&] { store.setPendingPairingNonce(nonce); },
                    Floor{"writeFsyncRename", [&] {
                            const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                            benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
                            ::fsync(fd);
                            ::close(fd);
                            ::rename(temporary.c_str(), bare.c_str());
                          }});
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_FileKeyStoreWrite)->Iterations(20);

void BM_PushExtraction(benchmark::State& state) {
  domain::PermissionRequest first;
  first.id = "p1";
  first.agentID = "thread-1";
  first.title = "Run the tests?";
  first.detailText = "npm test -- --watch=false";
  domain::PermissionRequest second = first;
  second.id = "p2";
  second.agentID = "thread-2";
  const domain::TolmChange change = domain::change::PermissionsAdded{{first, second}};
  const std::string text = support::encodeJsonText(change);
  domain::HostDescriptor host;
  host.id = "opencode";
  host.name = "opencode";
  host.payload = domain::pairing::Opencode{"", std::nullopt, ""};
  // A window of 0: every change is let through, so every round does the whole work.
  PushEventExtractor extractor(PushPrivacy::showDetails, 0, support::systemClock());
  compareWithFloors(state, [&] { benchmark::DoNotOptimize(extractAll(extractor, change, host)); },
                    Floor{"decodeChange",
                          [&] { benchmark::DoNotOptimize(support::decodeJsonText<domain::TolmChange>(text)); }});
}
BENCHMARK(BM_PushExtraction)->Iterations(200);

}  // namespace connector_pairing_bench
