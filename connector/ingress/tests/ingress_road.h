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

  support::Task<void> serve(RequestContext context, HandedRequest request) override;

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
  HandlerServices& slots() { return road.slots(); }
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
