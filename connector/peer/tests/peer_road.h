/*
 * Builds the fixture the peer tests share and the records they feed it. The constructor starts the
 * engine, connects a tunnel to the fake host and then tells the host's store that no agent has a
 * turn under way; the tunnel reaches the engine only when a test calls attach. The helpers agree
 * on fixed ids, host "host-1" and agent "a1", by which permissions, attention facts and agents
 * find each other. Host and tunnel take the harness's clock, so a test moves their time by
 * advancing the harness.
 */
#pragma once
// The road of the peer operations' tests: an engine with the peer operations
// among its services and a real delivery journal on disk, and a Paseo bridge
// tunnel over a conversation store on the fake host.

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/peer/peer_operations.h"
#include "connector/requests/push_control.h"
#include "host-testing/fake_tolm_host.h"
#include "peer-engine/peer_engine.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace peer_road {

namespace fs = std::filesystem;
using namespace varn;
using namespace varn::connector;
using domain::ReceiptState;
using engine_fakes::Harness;

// `read` fails with a `support::Error` of `code`.
template <class Code>
void expectRaises(const std::function<void()>& read, Code code) {
  EXPECT_RAISES(code, read()) << "no failure";
}

struct TempRoot {
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "varn-peer-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's in the buffer, so path can be taken from
    // pattern only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempRoot() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal instead of throwing, which inside a
    // destructor would end the program.
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The makers refer to slots of the same options object, which is how the peer operations reach the
// push control although it comes later in the list.
inline Harness::Options peerOptions(const fs::path& root) {
  Harness::Options options;
  // Gives the delivery journal its place on disk; without it a write is refused, as the settings
  // test checks.
  options.config.messageWriteDirectory = root / "MessageOperations";
  options.services = {
      options.slots.peer.filledBy(PeerOperations::maker(
          {options.slots.pairing, options.slots.paseoPlanWrites, options.slots.push.face<IrohPushControl>()})),
      options.slots.push.filledBy(PushControl::maker(options.slots.pairing))};
  return options;
}

// Without a provider the composer binding stays unset; the default road's "plain-agent" is such an
// agent.
inline domain::AgentSummary agent(std::string id, std::optional<std::string> provider) {
  domain::AgentSummary a;
  a.id = std::move(id);
  a.hostID = "host-1";
  a.status = domain::AgentStatus::idle;
  if (provider) a.paseoComposerBinding = domain::PaseoThinkingWire::Binding{*provider, "model-1", std::nullopt};
  return a;
}

inline domain::TolmSnapshot snapshotOf(std::vector<domain::AgentSummary> agents) {
  domain::TolmSnapshot initial;
  initial.agents = std::move(agents);
  return initial;
}

// The Paseo host's approval modes: "default" and "auto".
inline std::vector<domain::ApprovalMode> twoApprovalModes() {
  std::vector<domain::ApprovalMode> listed;
  for (const char* id : {"default", "auto"}) {
    domain::ApprovalMode m;
    m.id = id;
    m.label = id;
    m.colorTier = domain::ApprovalColorTier::safe;
    listed.push_back(m);
  }
  return listed;
}

// A permission request of agent "a1" (a question carries one about a color),
// and the attention fact the store tracks it under.
inline domain::PermissionRequest permission(std::string id, domain::PermissionKind kind) {
  domain::PermissionRequest p;
  p.id = std::move(id);
  p.agentID = "a1";
  p.title = "Allow?";
  p.kind = kind;
  p.actions = {{"allow", "Allow", domain::PermissionActionStyle::approve},
               {"deny", "Deny", domain::PermissionActionStyle::deny}};
  if (kind == domain::PermissionKind::question) {
    domain::PermissionQuestion q;
    q.id = "q-color";
    q.header = "Color";
    q.prompt = "Which color?";
    q.options = {{"Red", std::nullopt}, {"Blue", std::nullopt}};
    p.questions = std::vector<domain::PermissionQuestion>{q};
  }
  return p;
}

// The object id is the permission's id and the key names the same agent, which ties the fact to
// its request.
inline domain::AttentionFact fact(const std::string& requestID, std::int64_t version = 1) {
  domain::AttentionFact f;
  f.source.id.key = {"host-1", "a1"};
  f.source.id.kind = domain::AttentionKind::approval;
  f.source.id.objectID = requestID;
  f.source.id.generation = "g1";
  f.source.version = domain::TranscriptCoordinate{"v", version};
  f.target = domain::AttentionTargetPermission{};
  f.eventAt = support::Date{5};
  return f;
}

// A tool approval "p1" and a question "q1", both pending.
inline domain::TolmSnapshot pendingApprovals() {
  domain::TolmSnapshot s = snapshotOf({agent("a1", "claude")});
  s.permissions = {permission("p1", domain::PermissionKind::tool),
                   permission("q1", domain::PermissionKind::question)};
  s.attentionFacts = std::vector<domain::AttentionFact>{fact("p1"), fact("q1")};
  return s;
}

struct PeerRoad {
  explicit PeerRoad(std::vector<domain::AgentSummary> agents = {agent("claude-agent", "claude"),
                                                                agent("plain-agent", std::nullopt)})
      : PeerRoad(snapshotOf(std::move(agents))) {}
  // The root is declared before h, so the directory exists when the options are built and is
  // removed only after the engine is gone.
  explicit PeerRoad(domain::TolmSnapshot initial) : h(peerOptions(root.path)) {
    h.engine->start();
    h.poll();
    domain::HostDescriptor descriptor;
    descriptor.id = "host-1";
    descriptor.name = "Paseo";
    descriptor.payload = domain::pairing::DirectWebSocket{"ws://127.0.0.1:7777/daemon"};
    host = host_testing::FakeTolmHost::make(descriptor, std::move(initial), {}, {},
                                            domain::HostCapabilities::structuredPermissions, h.clock);
    tunnel = h.run(BridgeTunnel::make(h.ioc.get_executor(), h.clock, host,
                                      [](const std::string&, const std::map<std::string, std::string>&) {}));
    // The host's connect pause runs on the harness's clock, so it is passed by advancing that
    // clock and not by waiting.
    h.advance(host_testing::FakeTolmHost::kConnectPause);
    h.poll();
    // The agents are idle: no turn under way, nothing awaiting an answer.
    domain::ThreadControlState idle;
    // An empty set says there is nothing under way; left unset it would not say that.
    idle.activeTurnIDs.emplace();
    idle.pendingPermissionIDs.emplace();
    for (const domain::AgentSummary& a : host->snapshot().agents) {
      domain::ThreadControlState control = idle;
      for (const domain::PermissionRequest& p : host->snapshot().permissions) {
        // With pendingApprovals, agent "a1" gets "p1" and "q1" here, so its control state agrees
        // with the snapshot's permissions.
        if (p.agentID == a.id) control.pendingPermissionIDs->insert(p.id);
      }
      host->push(domain::SyncEvent{domain::sync_event::ControlObserved{a.id, control}});
    }
    h.poll();
  }
  ~PeerRoad() {
    // Stopping the tunnel is a task the harness has to run, so it comes before h.stop.
    h.run(tunnel->stop());
    tunnel.reset();
    h.stop();
  }
  // Kept out of the constructor so that a test can register a bridge of its own instead, or none.
  void attach() {
    h.engine->registerBridge(Ecosystem::paseo, tunnel);
    h.poll();
  }
  peer_engine::PeerEngine& peer() {
    peer_engine::PeerEngine* found = h.engine->peer();
    if (!found) throw std::logic_error("the engine has no peer operations");
    return *found;
  }
  ReceiptState send(const std::string& messageID, const std::string& device, const std::string& payload = "p",
                    std::vector<domain::PreparedImagePayload> attachments = {}, const std::string& agentID = "claude-agent") {
    return h.run(peer().sendIrohMessage(agentID, messageID, "hello", std::move(attachments),
                                        support::toBytes(payload), device));
  }
  std::size_t sent() { return static_cast<std::size_t>(host->recordedCommandCount()); }

  TempRoot root;
  Harness h;
  std::shared_ptr<host_testing::FakeTolmHost> host;
  std::shared_ptr<BridgeTunnel> tunnel;
};

}  // namespace peer_road
