#include "connector/ingress/tests/ingress_road.h"

#include <stdexcept>

#include "connector/engine/engine_state.h"
#include "connector/ingress/response_send.h"
#include "connector/scheduling/transport_scheduler.h"
#include "connector/transport/session_crypto.h"

namespace ingress_road {

support::Task<void> RecordingHandlers::record(std::string entry, RequestContext context, std::string detail) {
  Call call{entry, context, std::move(detail)};
  std::function<support::Task<void>(Call)> hook;
  bool answer = true;
  {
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
std::string caseOf(const DataPlaneCodec::DeviceRequest& request) { return std::string(DataPlaneCodec::caseName(request)); }
}  // namespace

support::Task<void> RecordingHandlers::handleCommandRequest(RequestContext context,
                                                            DataPlaneCodec::request::Command request) {
  return record("handleCommandRequest", context, caseOf(request));
}
support::Task<void> RecordingHandlers::handleCreationRequest(RequestContext context,
                                                             DataPlaneCodec::request::ThreadCreate request) {
  return record("handleCreationRequest", context, request.operationID);
}
support::Task<void> RecordingHandlers::handleLookupRequest(RequestContext context,
                                                           DataPlaneCodec::request::ThreadLookup request) {
  return record("handleLookupRequest", context, request.operationID);
}
support::Task<void> RecordingHandlers::handleCancelRequest(RequestContext context,
                                                           DataPlaneCodec::request::ThreadCancel request) {
  return record("handleCancelRequest", context, request.operationID);
}
support::Task<void> RecordingHandlers::handleHistoryPageRequest(RequestContext context,
                                                                DataPlaneCodec::request::HistoryPage request) {
  return record("handleHistoryPageRequest", context, request.requestID);
}
support::Task<void> RecordingHandlers::handlePaneList(RequestContext context,
                                                      DataPlaneCodec::request::PaneList request) {
  return record("handlePaneList", context, request.requestID);
}
support::Task<void> RecordingHandlers::handlePaneRead(RequestContext context,
                                                      DataPlaneCodec::request::PaneRead request) {
  return record("handlePaneRead", context, request.requestID);
}
support::Task<void> RecordingHandlers::handlePaneSendText(RequestContext context,
                                                          DataPlaneCodec::request::PaneSendText request) {
  return record("handlePaneSendText", context, request.requestID);
}
support::Task<void> RecordingHandlers::handlePushCapability(RequestContext context,
                                                            DataPlaneCodec::request::PushCapability request) {
  return record("handlePushCapability", context, request.action);
}
support::Task<void> RecordingHandlers::handleProvisioningRequest(RequestContext context,
                                                                 DataPlaneCodec::request::Provisioning request) {
  return record("handleProvisioningRequest", context, request.grantType);
}
support::Task<void> RecordingHandlers::handleAuthDecision(RequestContext context,
                                                          DataPlaneCodec::request::AuthDecision request) {
  return record("handleAuthDecision", context, request.decision);
}
support::Task<void> RecordingHandlers::handleAuthCredential(RequestContext context,
                                                            DataPlaneCodec::request::AuthCredential request) {
  return record("handleAuthCredential", context, request.requestID);
}
support::Task<void> RecordingHandlers::dispatchPaseoPlanMode(RequestContext context,
                                                             pairing::PaseoPlanModeWire::Request request) {
  return record("dispatchPaseoPlanMode", context, request.agentID);
}
support::Task<void> RecordingHandlers::handleCatalogRequest(RequestContext context,
                                                            DataPlaneCodec::request::ThreadCatalog request) {
  return record("handleCatalogRequest", context, request.requestID);
}
support::Task<void> RecordingHandlers::handleGitDiffRequest(RequestContext context, support::Bytes payload) {
  return record("handleGitDiffRequest", context, textOf(payload));
}
support::Task<void> RecordingHandlers::handleGitBranchCatalogRequest(RequestContext context, support::Bytes payload) {
  return record("handleGitBranchCatalogRequest", context, textOf(payload));
}
support::Task<void> RecordingHandlers::handleGitFactsRequest(RequestContext context, support::Bytes payload) {
  return record("handleGitFactsRequest", context, textOf(payload));
}
support::Task<void> RecordingHandlers::dispatchCreationOptionsRead(RequestContext context, support::Bytes payload) {
  return record("dispatchCreationOptionsRead", context, textOf(payload));
}
support::Task<void> RecordingHandlers::handleProviderStatusRequest(RequestContext context, support::Bytes payload) {
  return record("handleProviderStatusRequest", context, textOf(payload));
}

IngressRoad::IngressRoad(std::function<void(Harness::Options&)> configure)
    : road([this, configure] {
        RoadOptions options;
        options.configure = configure;
        options.ingress = [this](EngineCore& core) -> std::unique_ptr<FrameIngress> {
          auto made = std::make_unique<EngineFrameIngress>(core, std::make_unique<RecordingHandlers>(core, table));
          ingress_ = made.get();
          return made;
        };
        return options;
      }()) {}

Device& IngressRoad::addDevice(const std::function<void(Session&)>& configure) {
  Device& device = road.addDevice(configure);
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
  return core().withState([](EngineBox& box) { return box.stats; });
}

std::string fieldOf(const observability::LogRecord& record, const std::string& key) {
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
