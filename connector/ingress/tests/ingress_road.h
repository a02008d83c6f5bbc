#pragma once
// The road of frame ingress with real parts: a real engine with the real
// transports and the real frame ingress over the LAN hub, devices on in-memory
// socket pairs that seal their requests with their session keys, and a
// recording handler table that answers through the real response send.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/tests/transport_road.h"
#include "connector/ingress/device_request_handlers.h"
#include "connector/ingress/engine_frame_ingress.h"

namespace ingress_road {

using namespace transport_road;

// One call of the handler table.
struct Call {
  std::string entry;        // the table entry's name ("handleCommandRequest")
  RequestContext context;
  std::string detail;       // the plaintext, or the decoded request's case name
};

// Records every call; by default answers {"answer":"<entry>"} through the
// response send with the call's binding. `hook`, when set, runs first (and may
// hold the call); `answer` false leaves the call unanswered.
class RecordingHandlers final : public DeviceRequestHandlers {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<Call> calls;
    std::function<support::Task<void>(Call)> hook;
    bool answer = true;
  };

  RecordingHandlers(EngineCore& core, std::shared_ptr<Shared> shared) : core_(core), shared_(std::move(shared)) {}

  support::Task<void> handleCommandRequest(RequestContext context, DataPlaneCodec::request::Command request) override;
  support::Task<void> handleCreationRequest(RequestContext context,
                                            DataPlaneCodec::request::ThreadCreate request) override;
  support::Task<void> handleLookupRequest(RequestContext context, DataPlaneCodec::request::ThreadLookup request) override;
  support::Task<void> handleCancelRequest(RequestContext context, DataPlaneCodec::request::ThreadCancel request) override;
  support::Task<void> handleHistoryPageRequest(RequestContext context,
                                               DataPlaneCodec::request::HistoryPage request) override;
  support::Task<void> handlePaneList(RequestContext context, DataPlaneCodec::request::PaneList request) override;
  support::Task<void> handlePaneRead(RequestContext context, DataPlaneCodec::request::PaneRead request) override;
  support::Task<void> handlePaneSendText(RequestContext context, DataPlaneCodec::request::PaneSendText request) override;
  support::Task<void> handlePushCapability(RequestContext context,
                                           DataPlaneCodec::request::PushCapability request) override;
  support::Task<void> handleProvisioningRequest(RequestContext context,
                                                DataPlaneCodec::request::Provisioning request) override;
  support::Task<void> handleAuthDecision(RequestContext context, DataPlaneCodec::request::AuthDecision request) override;
  support::Task<void> handleAuthCredential(RequestContext context,
                                           DataPlaneCodec::request::AuthCredential request) override;
  support::Task<void> dispatchPaseoPlanMode(RequestContext context, pairing::PaseoPlanModeWire::Request request) override;
  support::Task<void> handleCatalogRequest(RequestContext context, DataPlaneCodec::request::ThreadCatalog request) override;
  support::Task<void> handleGitDiffRequest(RequestContext context, support::Bytes payload) override;
  support::Task<void> handleGitBranchCatalogRequest(RequestContext context, support::Bytes payload) override;
  support::Task<void> handleGitFactsRequest(RequestContext context, support::Bytes payload) override;
  support::Task<void> dispatchCreationOptionsRead(RequestContext context, support::Bytes payload) override;
  support::Task<void> handleProviderStatusRequest(RequestContext context, support::Bytes payload) override;

 private:
  support::Task<void> record(std::string entry, RequestContext context, std::string detail);

  EngineCore& core_;
  std::shared_ptr<Shared> shared_;
};

class IngressRoad {
 public:
  explicit IngressRoad(std::function<void(Harness::Options&)> configure = nullptr);

  void start() { road.start(); }
  // Starts the engine and adds one ready device.
  Device& startWithDevice(const std::function<void(Session&)>& configure = nullptr) {
    start();
    return addDevice(configure);
  }
  // Runs what is ready, then answers the bytes still charged for devices.
  std::int64_t retainedAfterSettle() {
    road.settle();
    return road.retainedBytes();
  }
  // A device with a ready session on the current leg.
  Device& addDevice(const std::function<void(Session&)>& configure = nullptr);
  // Seals `plaintext` with the device's key and sends it; answers the sealed
  // payload (to replay it).
  support::Bytes sendSealed(Device& device, const std::string& plaintext, std::uint32_t seq);
  void sendPayload(Device& device, support::Bytes payload, std::uint32_t seq);
  void sendControl(Device& device, const std::string& payload);
  // The number of frames the pump handed to ingress so far.
  std::size_t handled() const { return road.ingress->count(); }
  // Waits until ingress has taken `count` frames in all, then runs what is ready.
  void settleAfter(std::size_t count);

  std::vector<Call> calls() const;
  std::vector<std::string> entries() const;
  ConnectorStats stats();
  EngineCore& core() { return road.core(); }
  Harness& harness() { return *road.h; }
  EngineFrameIngress& ingress() { return *ingress_; }

  FakePairing* pairing() { return road.h->pairing; }

  // Both set before the road builds the engine (which makes the ingress).
  std::shared_ptr<RecordingHandlers::Shared> table = std::make_shared<RecordingHandlers::Shared>();

 private:
  EngineFrameIngress* ingress_ = nullptr;

 public:
  Road road;
};

std::string fieldOf(const observability::LogRecord& record, const std::string& key);
// The header of a data frame of the connection (seq 0).
pairing::RelayFrameHeader dataHeaderOf(const support::Uuid& connID);


}  // namespace ingress_road
