/*
 * Builds a road whose harness and ingress are made over the same handler slots, then drives sealed
 * device requests through it on a clock that tests move by hand. Attaching a host is optional;
 * once attached, its tunnel is registered with the engine and has to be taken down in order before
 * the road goes. When the ingress is recorded, each send waits for its frame to be counted, so a
 * test can go on without racing it.
 */
#include "connector/requests/tests/request_road.h"

#include "connector/handlers/handler_parts.h"
#include "connector/transport/session_crypto.h"
#include "domain/sync_event.h"

namespace request_road {

RequestRoad::RequestRoad(std::function<void(Harness::Options&)> configure, bool recordIngress)
    : road([configure, recordIngress] {
        RoadOptions options;
        // The ingress is made while the harness is built, over the slots
        // handed to it.
        HandlerServices slots;
        options.configure = [configure, slots](Harness::Options& harness) {
          harness.slots = slots;
          harness.hostPageCache = varn::connector::hostPageCacheMaker();
          harness.requestHandlers = varn::connector::requestHandlersMaker();
          // Runs last, so a test's own settings win over the ones made above.
          if (configure) configure(harness);
        };
        options.ingress = varn::connector::ingressMaker(slots);
        options.recordIngress = recordIngress;
        return options;
      }()) {}

RequestRoad::~RequestRoad() {
  // The tunnel exists only after attachPaseoHost, so without it nothing was registered or started.
  if (!tunnel) return;
  road.h->engine->unregisterBridge(Ecosystem::paseo);
  road.run(tunnel->stop());
  // The tunnel and the host hold strands of the road's executor: they go first.
  tunnel.reset();
  road.settle();
  host.reset();
}

void RequestRoad::start() { road.start(); }

void RequestRoad::attachPaseoHost() {
  domain::HostDescriptor descriptor;
  descriptor.id = "host-1";
  descriptor.name = "Paseo";
  descriptor.payload = domain::pairing::DirectWebSocket{"ws://127.0.0.1:7777/daemon"};
  domain::TolmSnapshot initial;
  domain::AgentSummary agent;
  agent.id = "a1";
  agent.hostID = "host-1";
  agent.status = domain::AgentStatus::idle;
  initial.agents.push_back(agent);
  host = host_testing::FakeTolmHost::make(descriptor, std::move(initial), {}, {},
                                          domain::HostCapabilities::structuredPermissions, road.h->clock);
  tunnel = road.run(BridgeTunnel::make(road.h->ioc.get_executor(), road.h->clock, host,
                                       [](const std::string&, const std::map<std::string, std::string>&) {}));
  // The tunnel waits on the manual clock, so the host's connect pause passes only through this
  // step.
  road.h->advance(host_testing::FakeTolmHost::kConnectPause);
  road.settle();
  // The agent is idle: no turn under way, nothing awaiting an answer.
  domain::ThreadControlState idle;
  // emplace() makes each set present but empty, which is not the same as leaving it unset.
  idle.activeTurnIDs.emplace();
  idle.pendingPermissionIDs.emplace();
  host->push(domain::SyncEvent{domain::sync_event::ControlObserved{"a1", idle}});
  road.settle();
  // Registered last, once the connection and the agent's idle state have settled, so the first
  // request already meets both.
  road.h->engine->registerBridge(Ecosystem::paseo, tunnel);
  road.settle();
}

Device& RequestRoad::addDevice(const std::function<void(Session&)>& configure) {
  Device& device = road.addDevice(configure);
  core().scheduler().markReady(device.session.connID, device.session.generation);
  road.settle();
  return device;
}

support::Bytes RequestRoad::sendSealed(Device& device, const std::string& plaintext, std::uint32_t seq) {
  support::Bytes sealed = SessionCrypto::seal(bytesOf(plaintext), device.session.key.bytes());
  // Passes a copy, so the bytes returned are exactly those sent, nonce included.
  sendPayload(device, sealed, seq);
  return sealed;
}

void RequestRoad::sendPayload(Device& device, support::Bytes payload, std::uint32_t seq) {
  if (!road.ingress) {
    road.sendData(device, std::move(payload), seq);
    return;
  }
  // Read before sending: with 2 frames counted, the wait is for 3. Read afterwards, it could
  // already include this frame and wait for one that never comes.
  const std::size_t before = road.ingress->count();
  road.sendData(device, std::move(payload), seq);
  settleAfter(before + 1);
}

void RequestRoad::settleAfter(std::size_t count) {
  road.waitUntil([&] { return road.ingress->count() >= count; });
  road.settle();
}

std::vector<std::string> RequestRoad::replies(Device& device, std::size_t expected) {
  // `expected` is only a floor. Settling afterwards lets surplus replies in, so a caller comparing
  // the whole list notices them.
  road.waitUntil([&] { return device.opened().size() >= expected; });
  road.settle();
  return device.opened();
}

}  // namespace request_road
