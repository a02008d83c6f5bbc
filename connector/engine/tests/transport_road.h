#pragma once
// The engine road of the transports component with real parts: a real engine
// whose transports component is the real one, over the LAN hub and its engine
// legs, with devices on in-memory socket pairs that seal and open with their
// session keys, and a recording stand-in for frame ingress. A scripted leg
// (stalling, failing, recording) stands between the engine and the hub where
// a test needs to steer a write.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/tests/engine_fakes.h"
#include "connector/engine/transports/engine_transports.h"
#include "connector/lan/lan_hub.h"
#include "connector/lan/lan_socket.h"

namespace transport_road {

using namespace engine_fakes;

// Frame ingress that records what the pump hands it (and hands it on to
// `inner` when one is set). While `gate` is closed
// it holds each frame until the test opens it; with `takeOver` it releases
// the frame's bytes itself (lowering the hold). With `answerNow` (and no
// `inner`) it takes data frames in the caller's turn (handleDataNow), past
// the gate, which then holds only what reaches handleData and handleControl.
class RecordingIngress final : public FrameIngress {
 public:
  struct Handled {
    pairing::RelayFrameHeader header;
    support::Bytes payload;
    std::uint64_t legGeneration = 0;
  };
  void scheduleAdmitted(ScheduledIngress item) override;
  void expireAdmitted(ScheduledIngress item, bool running) override;
  support::Task<void> handleData(pairing::RelayFrameHeader header, support::Bytes payload, support::Instant at,
                                 std::uint64_t legGeneration, std::shared_ptr<RawHold> hold) override;
  support::Task<void> handleControl(pairing::RelayFrameHeader header, support::Bytes payload, support::Instant at,
                                    std::uint64_t legGeneration, std::shared_ptr<RawHold> hold) override;
  bool handleDataNow(const pairing::RelayFrameHeader& header, support::Bytes& payload, support::Instant at,
                     std::uint64_t legGeneration, const std::shared_ptr<RawHold>& hold) override;

  void closeGate();
  void openGate();
  std::vector<Handled> handled() const;
  std::size_t count() const;

  EngineCore* core = nullptr;  // for `takeOver`
  bool takeOver = false;
  bool answerNow = false;
  // False: count frames only (benchmarks): nothing is copied or kept per
  // frame, and `handled` stays empty.
  bool keepPayloads = true;
  // When set, every frame and callback goes on to it after being recorded
  // (the real frame ingress of the ingress library's tests).
  std::unique_ptr<FrameIngress> inner;

 private:
  support::Task<void> record(pairing::RelayFrameHeader header, support::Bytes payload, support::Instant at,
                             std::uint64_t legGeneration, std::shared_ptr<RawHold> hold, bool control);
  // Records the frame; `keep` also takes its bytes over with `takeOver`.
  void note(const pairing::RelayFrameHeader& header, const support::Bytes& payload, std::uint64_t legGeneration);
  void keep(const pairing::RelayFrameHeader& header, const support::Bytes& payload, std::uint64_t legGeneration,
            RawHold& hold);

  mutable std::mutex mutex_;
  std::vector<Handled> handled_;
  std::size_t count_ = 0;
  bool gateClosed_ = false;
  std::vector<support::StreamContinuation<int>> gateWaiters_;
};

// A leg in front of another (or of nothing): records every frame sent, can
// hold sends until released, can fail them with a scripted error, and can
// claim a write deadline of its own.
class ScriptedLeg final : public RelayLeg {
 public:
  explicit ScriptedLeg(std::shared_ptr<RelayLeg> inner = nullptr);
  support::Task<void> send(pairing::RelayFrameHeader header, support::Bytes payload) override;
  support::AsyncStream<RelayLegFrame>& frames() override;
  support::Task<void> close() override;
  bool keepsWriteDeadline() const override { return ownDeadline; }
  void setObservationHook(ObservationHook hook) override;

  void deliver(RelayLegFrame frame);  // only without an inner leg
  void end();                         // likewise: the frames end
  void stall();                       // later sends wait until `releaseStalled`
  void releaseStalled();
  std::vector<RelayLegFrame> sent() const;
  std::size_t sentCount() const;
  std::vector<RelayLegFrame> sentFrom(std::size_t index) const;  // the frames sent after the first `index`
  int closeCount() const { return closes_.load(); }
  std::size_t waiting() const;

  std::exception_ptr failWith;  // sends throw this (after stalling)
  bool ownDeadline = false;
  ObservationHook hook;

 private:
  std::shared_ptr<RelayLeg> inner_;
  mutable std::mutex mutex_;
  std::vector<RelayLegFrame> sent_;
  bool stalled_ = false;
  std::vector<support::StreamContinuation<int>> waiters_;
  std::optional<support::AsyncStream<RelayLegFrame>> own_;
  support::StreamContinuation<RelayLegFrame> ownInput_;
  std::atomic<int> closes_{0};
};

// One device on a socket pair attached to the hub; a reader task collects
// every frame the engine sends it.
struct Device {
  std::shared_ptr<InMemoryLanSocket> socket;  // the device's end
  Session session;                            // its session in the engine
  std::shared_ptr<std::vector<pairing::DecodedRelayFrame>> inbox =
      std::make_shared<std::vector<pairing::DecodedRelayFrame>>();
  // Called on the loop's thread after each frame lands in the inbox (a driver
  // that waits for its reply inside the loop); empty: nothing is told.
  std::shared_ptr<std::function<void()>> onReceived = std::make_shared<std::function<void()>>();

  // The plaintexts of the data frames received, opened with the session key.
  std::vector<std::string> opened() const;
  std::vector<std::uint32_t> dataSeqs() const;
  // The payloads of the control frames received, as text.
  std::vector<std::string> controlTexts() const;
};

struct RoadOptions {
  bool scripted = false;  // a ScriptedLeg in front of each hub leg
  // Adjusts each scripted leg as it is opened (its index counts from 0).
  std::function<void(ScriptedLeg&, std::size_t)> onLeg;
  std::optional<double> heartbeatInterval;
  std::function<void(Harness::Options&)> configure;
  // The frame ingress behind the recording one; none: frames stop there.
  EngineParts::Make<FrameIngress> ingress;
  // False: the engine gets `ingress` itself, with no recording layer in the
  // frames' way (benchmarks: production has none); `Road::ingress` stays null.
  bool recordIngress = true;

  // Scripted legs in front of the hub's, each adjusted by `onLeg` when opened.
  static RoadOptions scriptedLegs(std::function<void(ScriptedLeg&, std::size_t)> onLeg = nullptr) {
    RoadOptions options;
    options.scripted = true;
    options.onLeg = std::move(onLeg);
    return options;
  }
};

class Road {
 public:
  explicit Road(RoadOptions options = {});
  ~Road();

  // Starts the engine and waits for the first connector leg.
  void start();
  // A device with a session on the current leg generation; it has sent one
  // control frame so that the hub routes its connection id to it.
  Device& addDevice(const std::function<void(Session&)>& configure = nullptr);
  // A device whose connection id has no session in the engine.
  Device& addStranger();
  std::uint64_t generation();
  EngineTransports& transports() { return *transports_; }
  EngineCore& core() { return h->core(); }
  HandlerServices& slots() { return h->slots; }
  void settle();  // runs the loop until nothing is ready (bounded)
  void waitUntil(const std::function<bool()>& done) { h->waitUntil(done); }
  template <class T>
  T run(support::Task<T> task) {
    return h->run(std::move(task));
  }
  void run(support::Task<void> task) { h->run(std::move(task)); }
  std::int64_t retainedBytes() { return core().scheduler().snapshot().processBytes; }
  std::shared_ptr<ScriptedLeg> scriptedLeg(std::size_t index);  // legs in the order they were opened
  // Sends one frame from the device (the first one claims its connection id
  // at the hub).
  void send(Device& device, pairing::RelayFrameHeader header, support::Bytes payload);
  void sendData(Device& device, support::Bytes payload, std::uint32_t seq = 0);

  std::shared_ptr<LanHub> hub;
  std::shared_ptr<FakeTransport> legs = std::make_shared<FakeTransport>();
  RecordingIngress* ingress = nullptr;  // owned by the engine; null without `recordIngress`
  std::unique_ptr<Harness> h;
  std::deque<Device> devices;

 private:
  void scriptNextLeg();
  Device& attach(Device& device);

  RoadOptions options_;
  EngineTransports* transports_ = nullptr;
  std::mutex mutex_;
  std::vector<std::shared_ptr<ScriptedLeg>> scripted_;
};

support::Bytes bytesOf(const std::string& text);
pairing::RelayFrameHeader controlHeaderOf(const support::Uuid& connID);
pairing::RelayFrameHeader dataHeaderOf(const support::Uuid& connID, std::uint32_t seq);
std::string textOf(support::ByteView bytes);

}  // namespace transport_road
