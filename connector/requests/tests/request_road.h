#pragma once
// The whole road of a device request: a device seals a request with its
// session key on the LAN hub; the real frame ingress opens, admits and routes
// it through the scheduler into the production handler table
// (connector/handlers/), over the engine's real host page cache; the reply
// goes back through the send order and the sealed write. The engine's request
// handlers (the push tap) are the production ones too.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/tests/transport_road.h"
#include "host-testing/fake_tolm_host.h"

namespace request_road {

using namespace transport_road;

// The road with the real ingress and the production handler table; a Paseo
// bridge tunnel over a conversation store attached to the fake host when
// asked for. Without `recordIngress` the frames reach the real ingress
// directly (benchmarks): nothing counts them, and `sendPayload` only sends.
class RequestRoad {
 public:
  explicit RequestRoad(std::function<void(Harness::Options&)> configure = nullptr, bool recordIngress = true);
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
  HandlerServices& slots() { return road.slots(); }
  Harness& harness() { return *road.h; }

  std::shared_ptr<host_testing::FakeTolmHost> host;
  std::shared_ptr<BridgeTunnel> tunnel;

 private:
  void settleAfter(std::size_t count);

 public:
  Road road;
};

}  // namespace request_road
