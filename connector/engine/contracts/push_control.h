#pragma once
// The engine's push control of the direct peer link: what the Kiv peer
// listener's push calls of the peer interface (peer-engine/peer_engine.h)
// reach when a paired phone steers its pushes, when the listener learns its
// push host id and when it revokes a phone. Built in connector/requests/
// (`PushControl`, an engine service); the peer operations (connector/peer/)
// pass those calls on to it, and `ConnectorEngine::irohPush()` finds it. A
// peer phone's push state is kept under "iroh:" and its id, apart from the
// devices of the relay.

#include <functional>
#include <string>

#include "pairing/push_control_wire.h"
#include "support/task.h"

namespace varn::connector {

class IrohPushControl {
 public:
  virtual ~IrohPushControl() = default;
  // The host id push events of peer-paired slots carry; replaces the last.
  virtual void setIrohPushHostID(std::string hostID) = 0;
  // The phone was revoked: its visibility lease goes, and with a push store
  // its slot entry too (the extractor is rebuilt). Never throws but for a
  // cancellation.
  virtual support::Task<void> revokeIrohPush(std::string device) = 0;
  // One push control request of a peer phone; `authorized` is asked before
  // and during the action. Every failure is an outcome of the reply.
  virtual support::Task<pairing::PushControlWire::Reply> executeIrohPushControl(
      pairing::PushControlWire::Request request, std::string peer, std::function<bool()> authorized) = 0;
};

}  // namespace varn::connector
