#pragma once
// The whole road of a device request: a device seals a request with its
// session key on the LAN hub; the real frame ingress opens, admits and routes
// it through the scheduler into a handler table whose entries are this
// library's handlers (and the lane's catalog and git facts reads, the latter
// over a real host page cache wired to the engine); the reply goes back
// through the send order and the sealed write. Entries of handlers not built
// yet (options reads) are recorded only.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/tests/transport_road.h"
#include "connector/ingress/device_request_handlers.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/lane/reads/catalog_reads.h"
#include "connector/lane/reads/git_facts_reads.h"
#include "connector/page_cache/host_page_cache.h"
#include "connector/requests/command_requests.h"
#include "connector/requests/creation_requests.h"
#include "connector/requests/git_requests.h"
#include "connector/requests/history_requests.h"
#include "connector/requests/pane_requests.h"
#include "connector/requests/paseo_plan_requests.h"
#include "connector/requests/provisioning_requests.h"
#include "connector/requests/push_requests.h"
#include "host-testing/fake_tolm_host.h"

namespace request_road {

using namespace transport_road;

class RoadHandlers final : public DeviceRequestHandlers {
 public:
  explicit RoadHandlers(EngineCore& core)
      : commands(core),
        creations(core),
        history(core),
        panes(core),
        git(core),
        provisioning(core),
        push(core),
        plans(core),
        catalogs(core),
        gitPages(wiredGitPages(core)),
        gitFacts(core, gitPages) {}
  ~RoadHandlers() override { gitPages->close(); }

  // A host page cache on the engine's executor and clock, with the engine's
  // fetches (creation sources, git through the engine's gated probe) and sinks.
  static std::shared_ptr<page_cache::HostPageCache> wiredGitPages(EngineCore& core);

  support::Task<void> handleCommandRequest(RequestContext c, DataPlaneCodec::request::Command r) override {
    return commands.handleCommandRequest(std::move(c), std::move(r));
  }
  support::Task<void> handleCreationRequest(RequestContext c, DataPlaneCodec::request::ThreadCreate r) override {
    return creations.handleCreationRequest(std::move(c), std::move(r));
  }
  support::Task<void> handleLookupRequest(RequestContext c, DataPlaneCodec::request::ThreadLookup r) override {
    return creations.handleLookupRequest(std::move(c), std::move(r));
  }
  support::Task<void> handleCancelRequest(RequestContext c, DataPlaneCodec::request::ThreadCancel r) override {
    return creations.handleCancelRequest(std::move(c), std::move(r));
  }
  support::Task<void> handleHistoryPageRequest(RequestContext c, DataPlaneCodec::request::HistoryPage r) override {
    return history.handleHistoryPageRequest(std::move(c), std::move(r));
  }
  support::Task<void> handlePaneList(RequestContext c, DataPlaneCodec::request::PaneList r) override {
    return panes.handlePaneList(std::move(c), std::move(r));
  }
  support::Task<void> handlePaneRead(RequestContext c, DataPlaneCodec::request::PaneRead r) override {
    return panes.handlePaneRead(std::move(c), std::move(r));
  }
  support::Task<void> handlePaneSendText(RequestContext c, DataPlaneCodec::request::PaneSendText r) override {
    return panes.handlePaneSendText(std::move(c), std::move(r));
  }
  support::Task<void> handleProvisioningRequest(RequestContext c, DataPlaneCodec::request::Provisioning r) override {
    return provisioning.handleProvisioningRequest(std::move(c), std::move(r));
  }
  support::Task<void> handleAuthDecision(RequestContext c, DataPlaneCodec::request::AuthDecision r) override {
    return provisioning.handleAuthDecision(std::move(c), std::move(r));
  }
  support::Task<void> handleAuthCredential(RequestContext c, DataPlaneCodec::request::AuthCredential r) override {
    return provisioning.handleAuthCredential(std::move(c), std::move(r));
  }
  support::Task<void> handleGitDiffRequest(RequestContext c, support::Bytes p) override {
    return git.handleGitDiffRequest(std::move(c), std::move(p));
  }
  support::Task<void> handleGitBranchCatalogRequest(RequestContext c, support::Bytes p) override {
    return git.handleGitBranchCatalogRequest(std::move(c), std::move(p));
  }
  support::Task<void> handlePushCapability(RequestContext c, DataPlaneCodec::request::PushCapability r) override {
    return push.handlePushCapability(std::move(c), std::move(r));
  }
  support::Task<void> dispatchPaseoPlanMode(RequestContext c, pairing::PaseoPlanModeWire::Request r) override {
    return plans.dispatchPaseoPlanMode(std::move(c), std::move(r));
  }
  // Served elsewhere: recorded only.
  support::Task<void> handleCatalogRequest(RequestContext c, DataPlaneCodec::request::ThreadCatalog r) override {
    return catalogs.handleCatalogRequest(std::move(c), std::move(r));
  }
  support::Task<void> handleGitFactsRequest(RequestContext c, support::Bytes p) override {
    return gitFacts.handleGitFactsRequest(std::move(c), std::move(p));
  }
  support::Task<void> dispatchCreationOptionsRead(RequestContext, support::Bytes) override {
    return other("dispatchCreationOptionsRead");
  }
  support::Task<void> handleProviderStatusRequest(RequestContext, support::Bytes) override {
    return other("handleProviderStatusRequest");
  }

  requests::CommandRequests commands;
  requests::CreationRequests creations;
  requests::HistoryRequests history;
  requests::PaneRequests panes;
  requests::GitRequests git;
  requests::ProvisioningRequests provisioning;
  requests::PushRequests push;
  requests::PaseoPlanRequests plans;
  lane::CatalogReads catalogs;
  std::shared_ptr<page_cache::HostPageCache> gitPages;
  lane::GitFactsReads gitFacts;
  std::mutex mutex;
  std::vector<std::string> others;

 private:
  support::Task<void> other(std::string entry) {
    std::lock_guard lock(mutex);
    others.push_back(std::move(entry));
    co_return;
  }
};

// The road with the real ingress and this library's handlers; a Paseo bridge
// tunnel over a conversation store attached to the fake host when asked for.
class RequestRoad {
 public:
  explicit RequestRoad(std::function<void(Harness::Options&)> configure = nullptr);
  ~RequestRoad();

  void start();
  // Attaches the fake host through a bridge tunnel and registers it for Paseo.
  void attachPaseoHost();
  Device& addDevice(const std::function<void(Session&)>& configure = nullptr);
  // Seals `plaintext` with the device's key and sends it with `seq`; answers
  // the sealed payload (to replay it).
  support::Bytes sendSealed(Device& device, const std::string& plaintext, std::uint32_t seq);
  void sendPayload(Device& device, support::Bytes payload, std::uint32_t seq);
  std::vector<std::string> replies(Device& device, std::size_t expected);
  EngineCore& core() { return road.core(); }
  Harness& harness() { return *road.h; }

  std::shared_ptr<host_testing::FakeTolmHost> host;
  std::shared_ptr<BridgeTunnel> tunnel;
  RoadHandlers* handlers = nullptr;

 private:
  void settleAfter(std::size_t count);

 public:
  Road road;
};

}  // namespace request_road
