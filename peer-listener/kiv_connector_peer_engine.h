#pragma once
// The listener's engine contract filled by the connector engine: every
// operation of the engine's local peer interface (`ConnectorEngine::peer()`)
// passed on, its values translated into the listener's own terms. This is the
// object the application attaches to the listener once the engine exists
// (`KivIrohProjects::attachEngine`, or `KivListenerEnvironment::production`
// with the engine).
//
// Push control, the push host id and a revoked phone's push state go to the
// engine's push control of the peer path (`ConnectorEngine::irohPush()`).
// The service tier goes to the engine's Paseo service tier answer
// (`IrohPeerOperations::irohServiceTier`), held to the phone's grant.
//
// Keeps the engine alive while it lives. Thread-safety: as the contract (any
// task, concurrently).

#include <memory>

#include "peer-listener/kiv_peer_engine.h"

namespace varn::connector {
class ConnectorEngine;
}

namespace varn::peer_listener {

// Fails with std::invalid_argument for no engine, or an engine built without
// its peer operations or its push control (the production makers always add
// them).
std::shared_ptr<KivPeerEngine> makeConnectorPeerEngine(std::shared_ptr<connector::ConnectorEngine> engine);

}  // namespace varn::peer_listener
