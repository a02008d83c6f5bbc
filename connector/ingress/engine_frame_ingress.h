#pragma once
// The engine's frame ingress component (`FrameIngress`): what happens to each
// frame a device sent once the leg pump has charged it, up to the handler that
// serves it.
//
//   data frames    revoked and unknown sessions dropped; the sealed box opened
//                  with the session key (the third failure in a row sends the
//                  key-mismatch feedback); replayed boxes dropped; the sequence
//                  checked (a gap raises a resync signal and a re-projection);
//                  the charge moved to the plaintext; semantic responses
//                  resolved; everything else queued in the scheduler;
//   control frames peer-closed notices, hellos (admitted into the hello lane,
//                  run one at a time under the hello serializer), ping, pong,
//                  resync; anything else recorded and dropped;
//   admitted work  the lane by kind (cancel, notice, business under a hold
//                  key), then routing into the handler table or the answers
//                  routing gives itself; timeout answers for expired work;
//                  cancels of queued and running creations.
//
// Replay window: a relay or LAN peer can capture a sealed frame and send it
// again (the header is not bound into the box). Every accepted box's nonce is
// remembered under its session key (across the key's sessions, at most
// `replayWindowNonces` per key and `replayWindowKeys` keys, oldest forgotten
// first); a box whose nonce is already there is dropped ("replayDrop") unless
// the request is a read (hold key "read:"), which is served again within the
// session's budget. Commands that come back after the window are answered by
// the delivery journal. The sequence detector sees only boxes that opened and
// were not dropped.
//
// Thread-safety: every entry may be called from any task. The engine's state
// lock, the scheduler's lock, the cancel-fan lock and the replay window's own
// lock are each taken for one short section, never together, never across a
// suspension. Callbacks handed to the scheduler hold the engine weakly.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/engine/components/frame_ingress.h"
#include "connector/engine/engine_config.h"
#include "connector/engine/engine_service.h"
#include "connector/engine/ingress_engine.h"
#include "connector/ingress/device_request_handlers.h"
#include "connector/ingress/request_context.h"
#include "connector/transport/relay_signal.h"
#include "domain/thread_creation_status.h"
#include "support/bytes.h"
#include "support/json_fwd.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class PairingBook;

// Makes the handler table over the engine, once, after the pairing book.
using DeviceRequestHandlersMaker = std::function<std::unique_ptr<DeviceRequestHandlers>(EngineCore&)>;

class EngineFrameIngress final : public FrameIngress {
 public:
  static constexpr std::size_t replayWindowNonces = 4096;
  static constexpr std::size_t replayWindowKeys = 1024;

  // Over the engine's face, which it owns.
  EngineFrameIngress(std::unique_ptr<IngressEngine> engine, PairingBook& book,
                     std::unique_ptr<DeviceRequestHandlers> handlers);
  ~EngineFrameIngress() override;
  EngineFrameIngress(const EngineFrameIngress&) = delete;
  EngineFrameIngress& operator=(const EngineFrameIngress&) = delete;

  // --- FrameIngress ---
  void scheduleAdmitted(ScheduledIngress item) override;
  void expireAdmitted(ScheduledIngress item, bool running) override;
  support::Task<void> handleData(pairing::RelayFrameHeader header, support::Bytes payload,
                                 support::Instant enqueuedAt, std::uint64_t legGeneration,
                                 std::shared_ptr<RawHold> hold) override;
  // Every data frame is handled in the caller's turn (the path never waits).
  bool handleDataNow(const pairing::RelayFrameHeader& header, support::Bytes& payload, support::Instant enqueuedAt,
                     std::uint64_t legGeneration, const std::shared_ptr<RawHold>& hold) override;
  support::Task<void> handleControl(pairing::RelayFrameHeader header, support::Bytes payload,
                                    support::Instant enqueuedAt, std::uint64_t legGeneration,
                                    std::shared_ptr<RawHold> hold) override;

  // --- the steps, each usable on its own ---
  // A decrypted "semanticResponse": a bad frame when it does not parse, else
  // recorded as unmatched and dropped. Nothing here forwards a semantic
  // request (the control socket refuses them), so no answer has a waiter.
  void resolveSemanticResponse(const support::Uuid& connID, support::ByteView data);
  // Queues a decrypted frame whose plaintext bytes are charged for it; a
  // frame whose session is gone or replaced is released and counted.
  // `document` is the plaintext already parsed, when it was; `decoded` the
  // command decoded from it in the same pass instead (readCommandFrame).
  // `sessionSeenCurrent`: the caller found the session current in a section
  // of its own since the frame opened, and it is not looked up again.
  void admitDecrypted(const pairing::RelayFrameHeader& header, support::Bytes plaintext,
                      const support::Uuid& generation, std::uint64_t legGeneration, pairing::SeqGapEvent gap,
                      support::Instant enqueuedAt, std::shared_ptr<const support::Json> document = nullptr,
                      BoxNonce boxNonce = {}, std::shared_ptr<void> decoded = nullptr,
                      bool sessionSeenCurrent = false);
  // Routes one admitted request to the handler that serves it (or answers it
  // in place); `workID` is the scheduler work item serving it, if any;
  // `decoded`, when given, the command ingress read it as (admitDecrypted):
  // such a request is routed by it alone, and `data` is not read; when this is
  // its last reference the request is moved out of it. `held`, when given,
  // holds the engine until the routed run ends.
  support::Task<void> routeDecrypted(pairing::RelayFrameHeader header, support::Bytes data,
                                     support::Uuid generation, std::uint64_t legGeneration,
                                     pairing::SeqGapEvent gap, support::Instant enqueuedAt,
                                     std::optional<support::Uuid> workID,
                                     std::shared_ptr<const support::Json> document = nullptr,
                                     BoxNonce boxNonce = {}, std::shared_ptr<void> decoded = nullptr,
                                     std::shared_ptr<void> held = nullptr);
  // A "threadCancel" frame leaving its ingress queue.
  void scheduleCancel(ScheduledIngress item);
  // Removes a cancel fan and answers its waiters, once.
  void finishCancelFan(const std::string& key, domain::HostCreationCancellationResult result);

  // The maker the engine's parts take: the ingress over the engine's face
  // (`ingressEngine`) with the handler table `handlers` makes.
  static EngineParts::Make<FrameIngress> maker(ServiceSlot<PairingBook> book, DeviceRequestHandlersMaker handlers);

  DeviceRequestHandlers& handlers() { return *handlers_; }
  IngressEngine& engine() { return *engine_; }

 private:
  struct ReplayWindow;

  // Admits a hello into the scheduler's hello lane.
  void admitHello(RelaySignal::DeviceHello hello, const support::Uuid& connID, support::Instant enqueuedAt,
                  std::uint64_t legGeneration, std::size_t bytes, RawHold& hold);
  // The hello lane's body of one admitted hello attempt.
  support::Task<void> runHello(RelaySignal::DeviceHello hello, support::Uuid connID, std::uint64_t legGeneration,
                               std::uint64_t authEpoch, support::Uuid attempt);
  // The timeout answer of one expired request, in a task of its own.
  support::Task<void> sendTimeoutAnswer(ScheduledIngress item, RoutedRequest request, bool running,
                                        std::uint64_t legGeneration);

  const std::unique_ptr<IngressEngine> engine_;
  PairingBook& book_;
  std::unique_ptr<DeviceRequestHandlers> handlers_;
  std::unique_ptr<ReplayWindow> replay_;
};

}  // namespace varn::connector
