#pragma once
// The production faces of the model's ports over the connector: the engine
// (`ConnectorEngine`), its resync broadcaster and a bridge tunnel.

#include <memory>

#include "app/model/model_ports.h"

namespace varn::connector {
class ConnectorEngine;
class ResyncSignalBroadcaster;
class BridgeTunnel;
}  // namespace varn::connector

namespace varn::app {

// The engine as the model drives it; the adapter holds it for good.
std::shared_ptr<AppEngine> makeEnginePort(std::shared_ptr<connector::ConnectorEngine> engine);
// The broadcaster's book (made over the engine with a buffer of 16 signals).
std::shared_ptr<ResyncFeed> makeResyncFeed(std::shared_ptr<connector::ResyncSignalBroadcaster> broadcaster);
// One tunnel with its store.
std::shared_ptr<BridgeHandle> makeBridgeHandle(std::shared_ptr<connector::BridgeTunnel> tunnel);

}  // namespace varn::app
