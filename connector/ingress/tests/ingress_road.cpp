/*
 * Builds an engine whose frame ingress hands its requests to a recording handler table, and gives
 * tests the calls to send frames and look at what came of them. A sealed or control frame goes
 * from a device through the road to the ingress, then to serve, which records the call, runs the
 * hook and answers through sendResponse. The table is shared between the handlers and the test and
 * is read and written under its mutex. The send helpers wait until ingress has taken the frame,
 * while a handler that waits may finish later.
 */
#include "connector/ingress/tests/ingress_road.h"

#include <stdexcept>

#include "connector/ingress/response_send.h"
#include "connector/scheduling/transport_scheduler.h"
#include "connector/transport/session_crypto.h"

namespace ingress_road {

support::Task<void> RecordingHandlers::record(std::string entry, RequestContext context, std::string detail) {
  // The entry is copied, not moved, because the answer below names it again; the context is copied
  // because its binding and connID address that answer.
  Call call{entry, context, std::move(detail)};
  std::function<support::Task<void>(Call)> hook;
  bool answer = true;
  {
    // The hook and the answer flag are copied out under the lock, which ends before the co_await.
    // A hook may hold its call for long, and calls() would block on a mutex held across that wait.
    // A change to either takes effect from the next call on.
    std::lock_guard lock(shared_->mutex);
    shared_->calls.push_back(call);
    hook = shared_->hook;
    answer = shared_->answer;
  }
  if (hook) co_await hook(call);
  if (answer) {
    sendResponse(core_, context.binding, context.connID, bytesOf(R"({"answer":")" + entry + R"("})"));
  }
}

namespace {

// The plaintext of the cases that carry it, else the case name.
std::string detailOf(const HandedRequest& request) {
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::remove_cvref_t<decltype(r)>;
        // The case is chosen by shape: a request type with a `payload` member gives its text, and
        // one without gives its kCaseName. A new type needs one of the two, or this does not
        // compile.
        if constexpr (requires { r.payload; }) {
          return textOf(r.payload);
        } else {
          return std::string(R::kCaseName);
        }
      },
      request);
}

}  // namespace

support::Task<void> RecordingHandlers::serve(RequestContext context, HandedRequest request) {
  return record(std::string(handlerEntryName(request)), std::move(context), detailOf(request));
}

IngressRoad::IngressRoad(std::function<void(Harness::Options&)> configure)
    : road([this, configure] {
        RoadOptions options;
        // The ingress is made while the harness is built: it takes the
        // harness's services from the slots handed to it.
        HandlerServices slots;
        options.configure = [configure, slots](Harness::Options& harness) {
          harness.slots = slots;
          if (configure) configure(harness);
        };
        // The factory keeps `this` and writes ingress_, so the road must be declared after table
        // and ingress_, and the object must stay at its address while the factory can run.
        options.ingress = [this, slots](EngineCore& core) -> std::unique_ptr<FrameIngress> {
          auto made = std::make_unique<EngineFrameIngress>(ingressEngine(core), *slots.pairing,
                                                           std::make_unique<RecordingHandlers>(core, table));
          // The engine owns the ingress; this plain pointer is valid only as long as the road
          // keeps it.
          ingress_ = made.get();
          return made;
        };
        return options;
      }()) {}

Device& IngressRoad::addDevice(const std::function<void(Session&)>& configure) {
  Device& device = road.addDevice(configure);
  // Without this mark the device would have a session the scheduler has not been told is ready.
  core().scheduler().markReady(device.session.connID, device.session.generation);
  road.settle();
  return device;
}

support::Bytes IngressRoad::sendSealed(Device& device, const std::string& plaintext, std::uint32_t seq) {
  support::Bytes sealed = SessionCrypto::seal(bytesOf(plaintext), device.session.key.bytes());
  sendPayload(device, sealed, seq);
  return sealed;
}

void IngressRoad::sendPayload(Device& device, support::Bytes payload, std::uint32_t seq) {
  // The count is read before the send. Read afterwards, it could already include this frame, and
  // the wait would then be for one more that never comes.
  const std::size_t before = handled();
  road.sendData(device, std::move(payload), seq);
  settleAfter(before + 1);
}

void IngressRoad::sendControl(Device& device, const std::string& payload) {
  const std::size_t before = handled();
  road.send(device, controlHeaderOf(device.session.connID), bytesOf(payload));
  settleAfter(before + 1);
}

void IngressRoad::settleAfter(std::size_t count) {
  // The comparison is >=, since frames of other devices may be taken meanwhile and carry the count
  // past the target.
  road.waitUntil([&] { return handled() >= count; });
  road.settle();
}

std::vector<Call> IngressRoad::calls() const {
  std::lock_guard lock(table->mutex);
  return table->calls;
}

std::vector<std::string> IngressRoad::entries() const {
  std::vector<std::string> out;
  for (const Call& call : calls()) out.push_back(call.entry);
  return out;
}

ConnectorStats IngressRoad::stats() {
  return engine_fakes::EngineProbe(core()).stats();
}

std::string fieldOf(const observability::LogRecord& record, const std::string& key) {
  // A missing key gives a marker text, so tests can tell it from an empty field. A field that is
  // not public makes std::get throw, which fails the test.
  auto it = record.fields.find(key);
  if (it == record.fields.end()) return "<absent>";
  return std::get<observability::PublicValue>(it->second).text;
}

pairing::RelayFrameHeader dataHeaderOf(const support::Uuid& connID) {
  pairing::RelayFrameHeader header;
  header.type = pairing::RelayFrameType::data;
  header.connID = connID;
  return header;
}

}  // namespace ingress_road
