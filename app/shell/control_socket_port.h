#pragma once
// The connector's control socket server (connector/control/) behind the
// model's `ControlSocketPort`: the model loads the read-budget trial, starts
// and stops it and hands it the shell's state and the window opener; and the
// Kiv listener's part of the socket's wiring.

#include <memory>

#include "app/model/model_ports.h"
#include "connector/control/control_socket_server.h"

namespace varn::app {

class CompanionKivListener;

std::shared_ptr<ControlSocketPort> controlSocketPort(std::shared_ptr<connector::ControlSocketServer> server);

// The control socket's "pair", "pairInviteStatus", "devicesList" and
// "devicesRevoke" answered by the Kiv listener (its invitations and paired
// devices take the engine's place), and the listener's state in "doctor".
void fillListenerHooks(connector::ControlSocketServer::Wiring& wiring,
                       const std::shared_ptr<CompanionKivListener>& listener);

}  // namespace varn::app
