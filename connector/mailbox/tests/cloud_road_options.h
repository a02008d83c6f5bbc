#pragma once
// The options of a real engine on the cloud transport for the mailbox road
// tests: the transport points at a test relay on loopback, the relay
// client's sessions run on the harness's executor and clock, and the device
// streams are the production ones.

#include <memory>
#include <string>

#include "connector/engine/relay_service_clients.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/handlers/stream_parts.h"
#include "relay/relay_sessions.h"
#include "relay/testing/test_relay.h"

namespace varn::connector::mailbox_testing {

inline engine_fakes::Harness::Options cloudRoadOptions(const relay::testing::TestRelay& relay,
                                                       const std::shared_ptr<engine_fakes::FakeCloudTransport>& transport,
                                                       const std::string& connector) {
  transport->origin = relay.origin();
  transport->connector = connector;
  engine_fakes::Harness::Options options;
  options.transport = transport;
  options.relayClientsOn = [trust = relay.trust()](support::Executor executor, std::shared_ptr<support::Clock> clock) {
    auto sessions = std::make_shared<relay::RelaySessions>(relay::RelayHTTPEnvironment{executor, clock, trust});
    return std::make_shared<RelayServiceClients>(std::move(sessions));
  };
  options.timelineStreams = timelineStreamsMaker();
  options.hostSetup = hostSetupMaker();
  return options;
}

}  // namespace varn::connector::mailbox_testing
