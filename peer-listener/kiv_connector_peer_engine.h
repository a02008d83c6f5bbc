#pragma once
// The listener's engine contract filled by the connector engine: every
// operation of the engine's local peer interface (`ConnectorEngine::peer()`)
// passed on, its values translated into the listener's own terms. This is the
// object the application attaches to the listener once the engine exists
// (`KivIrohProjects::attachEngine`, or `KivListenerEnvironment::production`
// with the engine).
//
// Push and the service tier: the engine has no peer-path push control and no
// source that serves Paseo service tiers, so `executeIrohPushControl` and
// `paseoServiceTierResponse` answer `unavailable` (the engine's own answer
// when it cannot serve the request), `revokeIrohPush` has no push state of a
// peer-path device to drop, and the push host id is kept here for the engine
// push events that will carry it.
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
// its peer operations (the production makers always add them).
std::shared_ptr<KivPeerEngine> makeConnectorPeerEngine(std::shared_ptr<connector::ConnectorEngine> engine);

}  // namespace varn::peer_listener
