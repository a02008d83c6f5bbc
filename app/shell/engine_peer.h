#pragma once
// The connector engine as the Kiv listener's request handlers reach it
// (peer-listener/'s `KivPeerEngine`), answered from the engine's local peer
// interface (the facade's `peer()`): thread creation with its options and
// statuses, projects, the catalog and skills, the home directory, composer
// settings, approvals, questions, interrupts, git diffs, workspace files,
// timelines with their history, the Dodiv turn and the fork context, image
// permission and message sends. The interface has no peer-path push and no
// service tier: push control and the service tier answer the wire's
// "unavailable", as does leaving plan mode (the engine admits it only for a
// named device, which the listener's contract does not pass). The engine is
// held weakly: a request after it is gone is refused with
// `TolmError::controlUnavailable`.

#include <memory>

namespace varn::connector {
class ConnectorEngine;
}

namespace varn::peer_listener {
class KivPeerEngine;
}

namespace varn::app {

std::shared_ptr<peer_listener::KivPeerEngine> makeEnginePeer(std::weak_ptr<connector::ConnectorEngine> engine);

}  // namespace varn::app
